// Shared by the browser tests: the window's message handler played over the test bridge, and the
// project version the programs were built with.
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

/** The version CMakeLists.txt gives the build: what the window answers for "plugin:app|version". */
export const PROJECT_VERSION = /project\(quorix VERSION (\S+)/.exec(readFileSync(join(repo, "CMakeLists.txt"), "utf8"))[1];

/**
 * An init script (context.addInitScript(installHttpBridge)): before the page loads, puts in place
 * of the window's script-message handler one that carries each call to the test bridge's
 * /__bridge/invoke and hands the bridge's channel events (/__bridge/events) to the page, and
 * defines the build facts (window.__quorixNative, from /__bridge/native), as the window does. The page itself has no test transport.
 */
export function installHttpBridge() {
  // The bridge's event stream replays every channel message of its run, and each page load numbers its
  // channels from 1 again: each call's channel travels under an id of this load's own (unique in the
  // run), and only messages of those ids reach the page, under the page's id.
  const ids = new Map();
  let opened;
  const openEvents = () => {
    if (!opened) {
      const events = new EventSource("/__bridge/events");
      events.onmessage = (e) => {
        try {
          const m = JSON.parse(e.data);
          const pageId = ids.get(m.channel);
          if (pageId !== undefined) window.__quorixChannel?.(pageId, m.index, JSON.stringify(m.message));
        } catch {
          // A damaged event is dropped; the channel waits for the next index.
        }
      };
      opened = new Promise((ready) => events.addEventListener("open", () => ready(), { once: true }));
    }
    return opened;
  };
  const relabel = (value) => {
    if (Array.isArray(value)) return value.map(relabel);
    if (value === null || typeof value !== "object") return value;
    if (Object.keys(value).length === 1 && typeof value.__channel === "number") {
      const runId = Date.now() * 1000 + ids.size + Math.floor(Math.random() * 1000);
      ids.set(runId, value.__channel);
      return { __channel: runId };
    }
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, relabel(v)]));
  };
  const quorix = {
    async postMessage(message) {
      // A call that passes a channel waits until the channel's messages can arrive.
      if (message.includes('"__channel"')) {
        await openEvents();
        message = JSON.stringify(relabel(JSON.parse(message)));
      }
      const response = await fetch("/__bridge/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: message,
      });
      return response.text();
    },
  };
  Object.defineProperty(window, "webkit", { value: { messageHandlers: { quorix } }, configurable: true });
  // The build facts the window injects before the page's program runs, from the same native source.
  const facts = new XMLHttpRequest();
  facts.open("GET", "/__bridge/native", false);
  facts.send();
  if (facts.status === 200) {
    Object.defineProperty(window, "__quorixNative", { value: Object.freeze(JSON.parse(facts.responseText)) });
  }
}
