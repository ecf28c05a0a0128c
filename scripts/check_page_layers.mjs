// Fails when a module of the page (ui/src) imports one of a higher layer. Layers, lowest first:
//   (storage.ts site.ts format.ts navigation.ts), i18n, bridge, (catalog stores), components, screens,
//   routes.ts, App.tsx, main.tsx
// Entries in parentheses share a level and never import each other; a screen's folder imports only
// itself and the screens' shared files (screens/*.tsx). Test files (*.test.ts, *.test.tsx, testing/)
// may reach any layer. Run by scripts/check_layers.sh: node scripts/check_page_layers.mjs
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, normalize, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const src = resolve(dirname(fileURLToPath(import.meta.url)), "../ui/src");
const LEVELS = {
  "storage.ts": 0, "site.ts": 0, "format.ts": 0, "navigation.ts": 0,
  i18n: 1, bridge: 2, catalog: 3, stores: 3, components: 4, screens: 5,
  "routes.ts": 6, "App.tsx": 7, "main.tsx": 8,
};

function* modules(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* modules(path);
    else if (/\.tsx?$/.test(name)) yield relative(src, path);
  }
}

// The entry (top folder or top-level file) a path below ui/src belongs to; "./storage" is storage.ts.
function entryOf(path) {
  const [head] = path.split("/");
  if (head !== path) return head;
  return [".ts", ".tsx", ""].map((ext) => path + ext).find((name) => existsSync(join(src, name))) ?? path;
}

const problems = [];
for (const file of modules(src)) {
  if (/\.test\.tsx?$/.test(file) || file.startsWith("testing/")) continue;
  const text = readFileSync(join(src, file), "utf8");
  // Every static import and re-export, also those spread over several lines.
  for (const m of text.matchAll(/^(?:import|export)\b[^;]*?\bfrom\s+"(\.{1,2}\/[^"]*)"/gms)) {
    const line = text.slice(0, m.index).split("\n").length;
    const target = normalize(join(dirname(file), m[1]));
    const where = `${file}:${line}: ${m[1]}`;
    if (target.startsWith("..")) {
      problems.push(`import from outside ui/src: ${where}`);
      continue;
    }
    const from = entryOf(file);
    const to = entryOf(target);
    const lf = LEVELS[from];
    const lt = LEVELS[to];
    // A module missing from the list above is an error, so a new one gets its place.
    if (lf === undefined) problems.push(`unknown layer: ${file}`);
    else if (lt === undefined) problems.push(`unknown layer: ${where}`);
    else if (lt > lf || (lt === lf && from !== to)) problems.push(`upward import: ${where}`);
    else if (from === "screens" && to === "screens") {
      const [, a] = file.split("/");
      const [, b] = target.split("/");
      const folder = (name) => name !== undefined && existsSync(join(src, "screens", name)) && statSync(join(src, "screens", name)).isDirectory();
      if (a !== b && folder(a) && folder(b)) problems.push(`import between screens: ${where}`);
    }
  }
}
for (const p of problems) console.log(p);
if (problems.length === 0) console.log("page layers: no upward import");
process.exit(problems.length === 0 ? 0 : 1);
