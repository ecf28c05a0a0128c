// A test bridge for the page: serves the built page from DIST with the entry-document fallback
// and forwards page calls to the real command registry through the headless driver
// (quorix-invoke --lines) in a temporary HOME. Calls the registry cannot answer yet can be
// answered by a double (Playwright's route) in the tests themselves.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

function registry(driver) {
  const home = mkdtempSync(join(tmpdir(), "quorix-e2e-home-"));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share") };
  const child = spawn(driver, ["--lines"], { env, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => waiting.shift()?.(line));
  return {
    call(body) {
      return new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(body.replace(/\n/g, " ") + "\n");
      });
    },
    close() {
      child.stdin.end();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function startBridge({ dist, driver }) {
  const native = registry(driver);
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (req.method === "POST" && url.pathname === "/__bridge/invoke") {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", async () => {
        const reply = await native.call(body);
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(reply);
      });
      return;
    }
    if (url.pathname === "/__bridge/events") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      res.write(": open\n\n");
      return;
    }
    let file = join(dist, normalize(url.pathname));
    try {
      if (!file.startsWith(dist) || !statSync(file).isFile()) file = join(dist, "index.html");
    } catch {
      file = join(dist, "index.html");
    }
    const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = CSP;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
        native.close();
      }),
  };
}
