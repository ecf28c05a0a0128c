// The browser-test stack: everything one test file needs to drive the page against real programs.
//
//   const stack = await startStack(options);   // once per test file
//   ... tests ...
//   await stack.close();                       // also run on process exit
//
// startStack(options) starts, in this order: a temporary HOME (stack.home), the fake service
// (quorix-fake-service with its own CA; skipped with `fake: false`), a release signing key (minisign,
// when `release` is not false), the test bridge (quorix-test-bridge) pointed at the fake by the test
// switches QUORIX_TEST_SITE_URL / QUORIX_TEST_CA_FILE, and one headless Chromium (Debian's, through
// playwright-core). Options:
//   fake      (default true)   start the fake service;
//   state     (object)         the fake's initial state (default: the fake's own, see
//                              tests/support/fake_service.cpp default_state: users alice / bob (second
//                              factor 246810) / carol (human check), 30 usage records for alice);
//   release   (default true)   make a release key and give the bridge its public key, so
//                              desktop_check_release asks the fake (without a key it answers null);
//   clients   ({stem: output}) fake command-line clients to seed before the bridge starts (see
//                              seedClient);
//   env       (object)         more variables for the bridge (e.g. QUORIX_TEST_LIMIT_*_MS); or a
//                              function of the fake's control (below) that returns them;
//   fakeHosts (list of names)  more host names on the fake's certificate, for connections that
//                              QUORIX_TEST_CONNECT_TO (in `env`) sends to the fake;
//   keyring   (default: when DBUS_SESSION_BUS_ADDRESS is set) the sign-in commands need a Secret
//                              Service: run the whole file inside scripts/with_keyring.sh. With
//                              `keyring: true` and no session bus, startStack fails at once.
//
// Programs: QUORIX_TEST_BRIDGE, QUORIX_FAKE_SERVICE (default: next to the bridge, in build/ci/tests),
// QUORIX_CHROMIUM (default /usr/bin/chromium). Artefacts: stack.artifacts (QUORIX_TEST_ARTIFACTS, default
// test-artifacts/ of the repository); stack.screenshot(page, name) writes NAME.png there.
//
// The stack object:
//   home, url(path), origin            the bridge's page origin
//   browser                            the one Chromium of the file; open contexts through openPage
//   openPage({doubles, preview, locale, viewport, colorScheme, clock}) -> session
//       A fresh context (own storage) with the window's message handler played over the bridge (not in
//       `preview`, which is a plain browser). `doubles` answer commands before the registry: a value is
//       the envelope ({ok:true,value} / {ok:false,error}), a function gets the arguments and returns
//       one (may be async). `clock`: a time (ms or Date) to install Playwright's fake clock at before the
//       page loads (session.page.clock then drives the page's timers).
//       session = {page, context, calls (command names, in order), args (parallel argument objects),
//                  replies (names of the calls answered so far), errors (page errors), url(path), close()}
//   invoke(cmd, args)                  one call through the bridge as the page makes it -> envelope
//   lines                              the bridge's JSON output lines after "listening …" ({openUrl},
//                                      {restartRequested,path}); channel events are not included
//   waitForLine(predicate, timeoutMs)  the first line (already seen or future) that matches
//   nextOpenUrl(timeoutMs)             the next {openUrl} line not taken before -> the URL
//   playBrowser(url)                   GETs a sign-in page as the system browser would (trusting the
//                                      fake's CA); the fake approves it as state.browserUser and calls
//                                      the loopback callback -> {status, body}
//   signIn(username)                   a password sign-in through the bridge (second factor too, when the
//                                      user has one); the session lands in the keyring
//   signOut()                          desktop_logout through the bridge
//   seedClient(stem, versionOutput, folder = ".local/bin")
//                                      writes HOME/FOLDER/STEM, a shell script printing versionOutput for
//                                      --version; detection finds it (HOME/.local/bin is searched)
//   writeHome(relative, text, mode)    any file below HOME
//   fake                               the fake service's control (all async):
//       url, ca                        its https origin and CA file
//       state(), setState(s), updateState(fn)   read / replace / change its whole state
//       script({method, path, reply, times})     scripted raw replies (RawReply control form:
//                                      status, json | body, headers, delayMs, stall, closeAfter, ...)
//       clearScripts(), releaseStalls()
//       requests(path?), clearRequests()          what reached it (method, target, headers, body)
//       approve(userCode?, username?)            approve a browser sign-in without a browser
//       verificationCode(email)                  the last code sent to an address, or null
//       token(username), expire(token), keys()
//       publishRelease({version, notes, mandatory, size, signature: "valid" | "invalid" | TEXT,
//                       total: true})            a signed release served at /downloads/quorix
//                                      (size bytes, default 4096); `signature` "invalid" signs other bytes
//       clearRelease()
//   screenshot(page, name)             PNG into the artefacts folder; returns its path
//   close()
//
// A small runner shares the pattern of the page tests: `const t = tests(); t.test(name, fn);
// await t.run(stack)` runs them in order, prints ok/FAIL lines, closes the stack and exits.
// QUORIX_E2E_ONLY=TEXT runs only the tests whose name contains TEXT.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installHttpBridge, PROJECT_VERSION } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../..");

export { PROJECT_VERSION };

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

function programs() {
  const bridge = process.env.QUORIX_TEST_BRIDGE ?? join(repo, "build/ci/tests/quorix-test-bridge");
  const fake = process.env.QUORIX_FAKE_SERVICE ?? join(dirname(bridge), "quorix-fake-service");
  return { bridge, fake, chromium: process.env.QUORIX_CHROMIUM ?? "/usr/bin/chromium" };
}

/** Spawns a program and resolves with its first stdout line, parsed by `parse` (throws when it does not match). */
function startProgram(path, args, env, parse, what) {
  const child = spawn(path, args, { env, stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolveStart, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 20000);
    child.once("error", (e) => reject(new Error(`${what}: ${e.message}`)));
    child.once("exit", (code) => reject(new Error(`${what} ended with ${code}`)));
    lines.once("line", (line) => {
      clearTimeout(timer);
      try {
        resolveStart({ child, lines, first: parse(line) });
      } catch (e) {
        reject(e);
      }
    });
  });
}

function passThrough(env) {
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  return env;
}

/** An https request to the fake, trusting its CA. Resolves with {status, body (text), json}. */
function fakeRequest(base, ca, method, path, body) {
  const url = new URL(path, base);
  const payload = body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body);
  return new Promise((resolveRequest, reject) => {
    const req = httpsRequest(
      url,
      {
        method,
        ca,
        headers: payload === undefined ? {} : { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(payload) },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          let json;
          try {
            json = JSON.parse(text);
          } catch {
            json = undefined;
          }
          resolveRequest({ status: res.statusCode, body: text, json, headers: res.headers });
        });
      },
    );
    req.on("error", reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

function makeFakeControl(url, caFile, home, releaseKey) {
  const ca = readFileSync(caFile);
  const ask = async (method, path, body, okStatuses = [200]) => {
    const r = await fakeRequest(url, ca, method, path, body);
    if (!okStatuses.includes(r.status)) throw new Error(`fake ${method} ${path}: ${r.status} ${r.body}`);
    return r.json;
  };
  const control = {
    url,
    ca: caFile,
    caPem: ca,
    request: (method, path, body) => fakeRequest(url, ca, method, path, body),
    state: () => ask("GET", "/__fake/state"),
    setState: (state) => ask("PUT", "/__fake/state", state),
    async updateState(change) {
      const state = await control.state();
      const next = (await change(state)) ?? state;
      await control.setState(next);
      return next;
    },
    script: ({ method, path, reply = {}, times = 1 }) => ask("POST", "/__fake/script", { method, path, reply, times }),
    clearScripts: () => ask("DELETE", "/__fake/script"),
    releaseStalls: () => ask("POST", "/__fake/release-stalls"),
    async requests(path) {
      const all = await ask("GET", "/__fake/requests");
      return path ? all.filter((r) => r.target.split("?")[0] === path) : all;
    },
    clearRequests: () => ask("DELETE", "/__fake/requests"),
    approve: async (userCode = "", username = "") =>
      (await ask("POST", "/__fake/approve", { userCode, username }, [200, 404])).approved,
    verificationCode: async (email) =>
      (await ask("GET", `/__fake/verification-code?email=${encodeURIComponent(email)}`, undefined, [200, 404])).code,
    token: async (username) => (await ask("POST", "/__fake/tokens", { username })).accessToken,
    expire: (token) => ask("POST", "/__fake/expire", { token }),
    keys: () => ask("GET", "/__fake/keys"),
    async publishRelease({ version = "9.0.0", notes = null, mandatory = false, size = 4096, signature = "valid" } = {}) {
      if (!releaseKey) throw new Error("the stack was started with release: false");
      const dir = join(home, ".release");
      mkdirSync(dir, { recursive: true });
      const artifact = join(dir, "quorix");
      // A program that answers the self-test an installation starts it with, padded to the size asked.
      const body = Buffer.alloc(size, 0x51);
      const program = '#!/bin/sh\n[ "$1" = --self-test ] && { echo quorix-ready; exit 0; }\necho new\n#';
      if (size > program.length + 1) {
        body.write(program, 0);
        body[size - 1] = 0x0a;
      }
      writeFileSync(artifact, body);
      let sig = signature;
      if (signature === "valid" || signature === "invalid") {
        const signed = signature === "valid" ? artifact : join(dir, "other");
        if (signature === "invalid") writeFileSync(signed, "other bytes");
        sig = releaseKey.sign(signed, `timestamp:1765000000 file:quorix version:${version}`);
      }
      const doc = { version, platforms: { "linux-x86_64": { url: `${url}/downloads/quorix`, signature: sig } } };
      if (notes !== null) doc.notes = notes;
      if (mandatory) doc.mandatory = true;
      await control.updateState((s) => {
        s.release = doc;
        s.downloads = { ...(s.downloads ?? {}), quorix: { file: artifact } };
      });
      return doc;
    },
    clearRelease: () =>
      control.updateState((s) => {
        s.release = null;
      }),
  };
  return control;
}

/** A minisign key pair in DIR; sign() gives the release document's Base64 signature of a file. */
function makeReleaseKey(dir) {
  mkdirSync(dir, { recursive: true });
  const pub = join(dir, "key.pub");
  const sec = join(dir, "key.sec");
  const gen = spawnSync("/usr/bin/minisign", ["-G", "-W", "-p", pub, "-s", sec], { encoding: "utf8" });
  if (gen.status !== 0) throw new Error(`minisign -G: ${gen.stderr}`);
  return {
    pubkey: readFileSync(pub).toString("base64"),
    sign(file, trusted) {
      const out = join(dir, "out.minisig");
      const r = spawnSync("/usr/bin/minisign", ["-S", "-s", sec, "-m", file, "-x", out, "-t", trusted], { encoding: "utf8" });
      if (r.status !== 0) throw new Error(`minisign -S: ${r.stderr}`);
      return readFileSync(out).toString("base64");
    },
  };
}

export async function startStack(options = {}) {
  const { fake: wantFake = true, state, release = true, clients = {}, env: extraEnv = {} } = options;
  const keyring = options.keyring ?? Boolean(process.env.DBUS_SESSION_BUS_ADDRESS);
  if (keyring && !process.env.DBUS_SESSION_BUS_ADDRESS) {
    throw new Error("this test file needs a Secret Service: run it inside scripts/with_keyring.sh");
  }
  const paths = programs();
  const home = mkdtempSync(join(tmpdir(), "quorix-e2e-home-"));
  const work = mkdtempSync(join(tmpdir(), "quorix-e2e-work-"));
  const children = [];
  let browser;
  let closed = false;
  const close = async () => {
    if (closed) return;
    closed = true;
    if (browser) await browser.close().catch(() => {});
    for (const c of children) c.kill("SIGTERM");
    rmSync(home, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  };
  // Never leave the programs behind, also when the file fails.
  process.on("exit", () => {
    for (const c of children) c.kill("SIGTERM");
  });

  try {
    const bridgeEnv = passThrough({ HOME: home, PATH: process.env.PATH ?? "/usr/bin:/bin", LANG: "C.UTF-8" });
    let fake;
    let releaseKey;
    if (wantFake) {
      const args = ["--ca-dir", join(work, "ca")];
      // More names on the fake's certificate (a release feed's host); the default name stays.
      if (options.fakeHosts?.length) for (const host of ["localhost", ...options.fakeHosts]) args.push("--host", host);
      if (state) {
        writeFileSync(join(work, "state.json"), JSON.stringify(state));
        args.push("--state", join(work, "state.json"));
      }
      const started = await startProgram(paths.fake, args, passThrough({ PATH: "/usr/bin:/bin" }), JSON.parse, "the fake service");
      children.push(started.child);
      if (release) releaseKey = makeReleaseKey(join(work, "release-key"));
      fake = makeFakeControl(started.first.url, started.first.ca, work, releaseKey);
      bridgeEnv.QUORIX_TEST_SITE_URL = started.first.url;
      bridgeEnv.QUORIX_TEST_CA_FILE = started.first.ca;
      if (releaseKey) bridgeEnv.QUORIX_TEST_UPDATER_PUBKEY = releaseKey.pubkey;
    }
    // A self-update in a test replaces this file, never the bridge itself.
    mkdirSync(join(home, "bin"), { recursive: true });
    writeFileSync(join(home, "bin/quorix"), "#!/bin/sh\necho old\n", { mode: 0o755 });
    bridgeEnv.QUORIX_TEST_SELF_EXECUTABLE = join(home, "bin/quorix");
    Object.assign(bridgeEnv, typeof extraEnv === "function" ? extraEnv(fake) : extraEnv);

    const writeHome = (relative, text, mode = 0o600) => {
      const p = join(home, relative);
      mkdirSync(dirname(p), { recursive: true });
      writeFileSync(p, text);
      chmodSync(p, mode);
      return p;
    };
    const seedClient = (stem, versionOutput, folder = ".local/bin") =>
      writeHome(`${folder}/${stem}`, `#!/bin/sh\necho '${String(versionOutput).replaceAll("'", "'\\''")}'\n`, 0o755);
    for (const [stem, output] of Object.entries(clients)) seedClient(stem, output);

    const bridge = await startProgram(
      paths.bridge,
      [],
      bridgeEnv,
      (line) => {
        const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
        if (!m) throw new Error(`unexpected bridge output: ${line}`);
        return m[1];
      },
      "the test bridge",
    );
    children.push(bridge.child);
    const origin = bridge.first;

    const lines = [];
    const waiters = new Set();
    bridge.lines.on("line", (line) => {
      let parsed;
      try {
        parsed = JSON.parse(line);
      } catch {
        return;
      }
      if (parsed && typeof parsed === "object" && "channel" in parsed) return;
      lines.push(parsed);
      for (const w of waiters) w();
    });
    const waitForLine = (predicate, timeoutMs = 15000, from = 0) =>
      new Promise((resolveLine, reject) => {
        const check = () => {
          for (let i = from; i < lines.length; i++) {
            if (predicate(lines[i])) {
              waiters.delete(check);
              clearTimeout(timer);
              resolveLine({ line: lines[i], index: i });
              return true;
            }
          }
          return false;
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no bridge line matched within ${timeoutMs} ms; lines: ${JSON.stringify(lines)}`));
        }, timeoutMs);
        if (!check()) waiters.add(check);
      });
    let openUrlCursor = 0;
    const nextOpenUrl = async (timeoutMs = 15000) => {
      const { line, index } = await waitForLine((l) => typeof l.openUrl === "string", timeoutMs, openUrlCursor);
      openUrlCursor = index + 1;
      return line.openUrl;
    };

    browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: CHROMIUM_FLAGS });

    const invoke = async (cmd, args = {}) => {
      const r = await fetch(origin + "/__bridge/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json", Origin: origin },
        body: JSON.stringify({ cmd, args }),
      });
      return r.json();
    };

    const artifacts = process.env.QUORIX_TEST_ARTIFACTS ?? join(repo, "test-artifacts");

    const stack = {
      home,
      origin,
      url: (path = "/") => origin + path,
      browser,
      fake,
      lines,
      waitForLine: (predicate, timeoutMs) => waitForLine(predicate, timeoutMs).then((r) => r.line),
      nextOpenUrl,
      invoke,
      writeHome,
      seedClient,
      artifacts,
      async playBrowser(url) {
        if (!fake) throw new Error("no fake service");
        const r = await fake.request("GET", url);
        return { status: r.status, body: r.body };
      },
      async signIn(username = "alice") {
        const s = await fake.state();
        const user = s.users.find((u) => u.username === username);
        if (!user) throw new Error(`no user ${username} in the fake's state`);
        let r = await invoke("desktop_login_password", { username, password: user.password });
        if (r.ok && r.value.status === "two_factor_required") {
          r = await invoke("desktop_login_two_factor", { code: user.twoFactorCode });
        }
        if (!r.ok || r.value.status !== "authorized") throw new Error(`sign-in of ${username}: ${JSON.stringify(r)}`);
      },
      async signOut() {
        const r = await invoke("desktop_logout");
        if (!r.ok) throw new Error(`sign-out: ${r.error}`);
      },
      async screenshot(page, name) {
        mkdirSync(artifacts, { recursive: true });
        const file = join(artifacts, `${name}.png`);
        await page.screenshot({ path: file });
        return file;
      },
      openPage: (pageOptions) => openPage(stack, pageOptions),
      close,
    };
    return stack;
  } catch (e) {
    await close();
    throw e;
  }
}

/**
 * A fresh browser context on the stack's bridge. See the file's head for the options. Every call
 * the page makes is recorded in `calls` (names) and `args` (argument objects).
 */
export async function openPage(stack, { doubles = {}, preview = false, locale = "en-US", viewport, colorScheme, clock } = {}) {
  const context = await stack.browser.newContext({
    locale,
    viewport: viewport ?? { width: 1200, height: 800 },
    colorScheme,
    acceptDownloads: true,
  });
  const calls = [];
  const args = [];
  const replies = [];
  let closing = false;
  if (!preview) await context.addInitScript(installHttpBridge);
  await context.route("**/__bridge/invoke", async (route) => {
    try {
      const { cmd, args: sent } = JSON.parse(route.request().postData() ?? "{}");
      calls.push(cmd);
      args.push(sent);
      const double = doubles[cmd];
      if (double) {
        const envelope = typeof double === "function" ? await double(sent) : double;
        if (envelope !== undefined) {
          return await route.fulfill({ contentType: "application/json", body: JSON.stringify(envelope) });
        }
      }
      return await route.continue();
    } catch (e) {
      // A call still running when its test closes the browser has nobody left to answer.
      if (!closing) throw e;
    }
  });
  // Calls whose reply has reached the page, in order (for tests that step a paused clock).
  context.on("requestfinished", (request) => {
    if (!request.url().endsWith("/__bridge/invoke")) return;
    try {
      replies.push(JSON.parse(request.postData() ?? "{}").cmd);
    } catch {
      // not a call
    }
  });
  const page = await context.newPage();
  if (clock !== undefined) await page.clock.install({ time: clock });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // As the window does, the page is told the name a download is saved under (the browser keeps
  // the one offered).
  if (!preview) {
    page.on("download", (download) => {
      page
        .evaluate((name) => dispatchEvent(new CustomEvent("quorix-download-saved", { detail: name })), download.suggestedFilename())
        .catch(() => {});
    });
  }
  return {
    page,
    context,
    calls,
    args,
    replies,
    errors,
    url: (path = "/") => stack.url(path),
    async close() {
      closing = true;
      await context.close();
    },
  };
}

/** The runner: register with test(name, fn(stack)), then run(stack) once; it exits the process. */
export function tests() {
  const list = [];
  return {
    test: (name, run) => list.push({ name, run }),
    async run(stack) {
      let passed = 0;
      let failed = 0;
      try {
        const only = process.env.QUORIX_E2E_ONLY;
        for (const t of list) {
          if (only && !t.name.includes(only)) continue;
          try {
            await t.run(stack);
            passed++;
            console.log(`ok   ${t.name}`);
          } catch (e) {
            failed++;
            console.log(`FAIL ${t.name}\n${e?.stack ?? e}`);
          }
        }
      } finally {
        await stack.close();
      }
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
}

/** True when the file exists (for optional programs). */
export const exists = existsSync;
