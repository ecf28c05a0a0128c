// What every window test script shares: named steps with a pass/fail record, assertions, shell quoting
// and the fake service started as a program.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";

/** The outcome of each named step, in order; a failing step is reported and the run goes on. */
export const results = [];
export async function test(name, fn) {
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}\n     ${e instanceof Error ? (e.stack ?? e.message) : String(e)}`);
  }
}
export function assert(cond, message) {
  if (!cond) throw new Error(message);
}
/** One shell word, single-quoted. */
export const q = (s) => `'${s.replaceAll("'", "'\\''")}'`;

/** Starts the fake service (its CA under HOME/fake-ca) and resolves with its child and first line. */
export function startFake(fakePath, home) {
  const child = spawn(fakePath, ["--ca-dir", join(home, "fake-ca")], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((ready, fail) => {
    const timer = setTimeout(() => fail(new Error("the fake service did not start")), 15000);
    child.on("exit", (code) => fail(new Error(`the fake service ended with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      ready({ child, ...JSON.parse(line) });
    });
  });
}

/** The body of a fake `xdg-open`: notes the address in `opened` and requests it as a browser would,
 *  trusting the fake's CA, so the fake service calls the program's loopback callback. */
export function fakeBrowserScript(fake, opened, logFile) {
  return (
    `printf '%s\\n' "$1" >> ${q(opened)}\n` +
    `NODE_EXTRA_CA_CERTS=${q(fake.ca)} exec ${q(process.execPath)} -e ` +
    q("fetch(process.argv[1]).then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1))") +
    ` "$1" >> ${q(logFile)} 2>&1\n`
  );
}
