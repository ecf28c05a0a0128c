// @vitest-environment node
// The wrappers against the real command registry (the headless driver): every argument the page
// sends must be accepted, the names without a handler are refused as not found, and any other
// not-found answer fails the case. Runs when QUORIX_INVOKE names the driver (scripts/test_ui.sh
// sets it).
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

const driver = process.env.QUORIX_INVOKE;

const bridge = vi.hoisted(() => ({ send: undefined as undefined | ((cmd: string, args: object) => Promise<unknown>) }));
vi.mock("./invoke", () => ({
  isDesktopShell: true,
  invoke: (cmd: string, args: object) => bridge.send!(cmd, args),
}));

import { wrapperCases } from "./commands.table";

describe.skipIf(!driver)("wrappers against the real registry", () => {
  let child: ChildProcessWithoutNullStreams;
  let home: string;
  const waiting: Array<(line: string) => void> = [];

  beforeAll(() => {
    home = mkdtempSync(join(tmpdir(), "quorix-ui-registry-"));
    const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share") };
    child = spawn(driver!, ["--lines"], { env });
    createInterface({ input: child.stdout }).on("line", (line) => waiting.shift()?.(line));
    bridge.send = (cmd, args) =>
      new Promise((resolve, reject) => {
        waiting.push((line) => {
          const reply = JSON.parse(line) as { ok: boolean; value?: unknown; error?: string };
          if (reply.ok) resolve(reply.value);
          else reject(reply.error);
        });
        child.stdin.write(JSON.stringify({ cmd, args }) + "\n");
      });
  });

  afterAll(() => {
    child.stdin.end();
    rmSync(home, { recursive: true, force: true });
  });

  const live = wrapperCases.filter((c) => !c.sideEffects);

  it.each(live.map((c) => [c.name, c] as const))("%s: the registry accepts its arguments", async (_name, c) => {
    const outcome = await c.run().then(
      () => "ok",
      (e: unknown) => e,
    );
    const notFound = `Command ${c.command} not found`;
    if (c.unregistered) {
      expect(outcome).toBe(notFound);
      return;
    }
    // Every command the page calls must reach its handler.
    expect(outcome).not.toBe(notFound);
    expect(String(outcome)).not.toMatch(/^invalid args/);
  }, 30_000);
});
