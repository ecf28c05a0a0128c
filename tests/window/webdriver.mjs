// A small WebDriver client over Node's built-in fetch: just the commands the window tests use.
// WebKitWebDriver starts the program itself from the session's capabilities.
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:net";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** A TCP port that was free a moment ago on 127.0.0.1. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ""} ${value?.message ?? JSON.stringify(value)}`);
    this.code = value?.error;
  }
}

/** The driver process and its HTTP root. */
export class Driver {
  constructor(child, root) {
    this.child = child;
    this.root = root;
    this.log = [];
  }

  /** Starts WebKitWebDriver on a free port with `env` (handed on to the program it starts). */
  static async start(binary, env) {
    const port = await freePort();
    // A process group of its own: the program it starts (and the program's web processes) stay in
    // it, so stop() ends them all.
    const child = spawn(binary, [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    for (const stream of [child.stdout, child.stderr]) stream.on("data", (d) => driver.log.push(String(d)));
    const deadline = Date.now() + 15000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${driver.log.join("")}`);
      try {
        const r = await fetch(`${driver.root}/status`);
        if (r.ok && (await r.json()).value?.ready) return driver;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    driver.stop();
    throw new Error("WebKitWebDriver did not start");
  }

  async request(method, path, body) {
    const r = await fetch(this.root + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new Error(`${method} ${path}: ${r.status} ${text.slice(0, 200)}`);
    }
    if (!r.ok) throw new WebDriverError(method, path, r.status, json.value);
    return json.value;
  }

  /** A new session whose browser is `binary` started with `args`. */
  async session(binary, args) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    return new Session(this, value.sessionId, value.capabilities);
  }

  /** The processes of the driver's group other than the driver itself (the program it started). */
  others() {
    const r = spawnSync("pgrep", ["-g", String(this.child.pid)], { encoding: "utf8" });
    return r.stdout
      .split("\n")
      .filter(Boolean)
      .map(Number)
      .filter((pid) => pid !== this.child.pid);
  }

  stop() {
    try {
      process.kill(-this.child.pid, "SIGTERM");
    } catch {
      // already gone
    }
  }
}

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  cmd(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.cmd("GET", "/url");
  }
  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }
  /** Runs a function body in the page with `args`; its return value comes back as JSON. */
  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  /** Runs an async function body; the last argument is the callback that answers. */
  executeAsync(script, args = []) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  async screenshot() {
    return Buffer.from(await this.cmd("GET", "/screenshot"), "base64");
  }
  async find(css) {
    const found = await this.cmd("POST", "/elements", { using: "css selector", value: css });
    return found.map((e) => new Element(this, e[ELEMENT]));
  }
  /**
   * The first element matching `css` whose text is `text` (a string: the whole text, trimmed; a
   * RegExp: a match; omitted: any).
   */
  async findWith(css, text) {
    return firstWith(await this.find(css), text);
  }
  /** Polls `probe` until it returns something truthy; fails with `what` after `ms`. */
  async waitFor(what, probe, ms = 15000) {
    const deadline = Date.now() + ms;
    let last;
    for (;;) {
      try {
        last = await probe();
        if (last) return last;
      } catch (e) {
        last = e;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
      await sleep(200);
    }
  }
  waitForElement(css, text, ms) {
    return this.waitFor(`${css}${text ? ` with "${text}"` : ""}`, () => this.findWith(css, text), ms);
  }
  /** Waits until no element matches `css`. */
  waitForNone(css, ms) {
    return this.waitFor(`no ${css}`, async () => (await this.find(css)).length === 0, ms);
  }
  close() {
    return this.cmd("DELETE", "");
  }
}

async function firstWith(elements, text) {
  for (const e of elements) {
    if (text === undefined) return e;
    const t = (await e.text()).trim();
    if (text instanceof RegExp ? text.test(t) : t === text) return e;
  }
  return null;
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  /** Elements matching `css` inside this one. */
  async find(css) {
    const found = await this.session.cmd("POST", `/element/${this.id}/elements`, { using: "css selector", value: css });
    return found.map((e) => new Element(this.session, e[ELEMENT]));
  }
  async findWith(css, text) {
    return firstWith(await this.find(css), text);
  }
  text() {
    return this.session.cmd("GET", `/element/${this.id}/text`);
  }
  click() {
    return this.session.cmd("POST", `/element/${this.id}/click`, {});
  }
  type(text) {
    return this.session.cmd("POST", `/element/${this.id}/value`, { text });
  }
  attribute(name) {
    return this.session.cmd("GET", `/element/${this.id}/attribute/${encodeURIComponent(name)}`);
  }
  enabled() {
    return this.session.cmd("GET", `/element/${this.id}/enabled`);
  }
}
