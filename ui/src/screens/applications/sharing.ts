// Clients whose file sets share a file: a write through one of them (Codex Desktop rewrites the
// Codex CLI's config.toml) changes what the others read, so their state is read again with it.
import type { Installation } from "./rules";

/**
 * The types besides `type` whose configuration files (as the native side lists them) share at
 * least one path with those of `type`. A client whose paths cannot be read shares nothing.
 */
export async function typesSharingFiles(
  type: string,
  records: Record<string, Installation>,
  configPaths: (clientId: string) => Promise<string[]>,
): Promise<string[]> {
  const own = records[type];
  if (!own) return [];
  const read = (id: string) =>
    configPaths(id).then(
      (paths) => (Array.isArray(paths) ? paths : []),
      () => [] as string[],
    );
  const others = Object.values(records).filter((r) => r.client_type !== type);
  const [mine, ...theirs] = await Promise.all([read(own.id), ...others.map((r) => read(r.id))]);
  const files = new Set(mine);
  return others.filter((_, i) => (theirs[i] ?? []).some((p) => files.has(p))).map((r) => r.client_type);
}
