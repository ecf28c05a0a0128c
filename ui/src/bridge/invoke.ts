// The page's only road to the native side. Every call is a command name with one JSON object of
// arguments; the reply is the envelope {"ok":true,"value":V} or {"ok":false,"error":"TEXT"}, so a
// rejected call rejects with the bare error string.
//
// The desktop window offers a script-message handler with reply (window.webkit.messageHandlers.quorix).
// A plain browser has none: every call fails at once and isDesktopShell is false. (Browser tests
// put a handler of their own in its place before the page loads; the page never knows.)

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

interface ReplyHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quorix?: ReplyHandler } };
    // Called by the native side to deliver one channel message (id, index, JSON text).
    __quorixChannel?: (id: number, index: number, message: string) => void;
    // The build facts the window defines before the page's program runs (read-only).
    __quorixNative?: { platform?: unknown };
  }
}

type Transport = { kind: "desktop"; handler: ReplyHandler } | { kind: "none" };

function pickTransport(): Transport {
  if (typeof window === "undefined") return { kind: "none" };
  const handler = window.webkit?.messageHandlers?.quorix;
  if (handler && typeof handler.postMessage === "function") return { kind: "desktop", handler };
  return { kind: "none" };
}

const transport: Transport = pickTransport();

/** True when the page runs inside the application. */
export const isDesktopShell: boolean = transport.kind !== "none";

/** The platform branch the native side was built for. */
export type NativePlatform = "windows" | "macos" | "linux";

function readNativePlatform(): NativePlatform | null {
  if (typeof window === "undefined") return null;
  const platform = window.__quorixNative?.platform;
  return platform === "windows" || platform === "macos" || platform === "linux" ? platform : null;
}

/**
 * The native side's platform branch, read once at load from the build facts the window injects
 * (window.__quorixNative); null outside the application. The page's platform rules follow this,
 * never the user agent.
 */
export const nativePlatform: NativePlatform | null = readNativePlatform();

/** The text of a call made outside the application. */
export const NO_BRIDGE_ERROR = "Quorix bridge is not available";

// ---- channels ---------------------------------------------------------------------------------

const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

/**
 * A page-made channel passed as one argument of a call. The native side sends messages with a
 * running index; the handler sees each message once and in index order, whatever order they
 * arrive in. A handler that throws does not stop later deliveries.
 */
export class Channel<T = unknown> {
  readonly id: number;
  #next = 0;
  #held = new Map<number, T>();
  #handler: ((message: T) => void) | undefined;

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    this.#handler = onmessage;
    channels.set(this.id, this as Channel<unknown>);
    ensureChannelReceiver();
  }

  set onmessage(handler: (message: T) => void) {
    this.#handler = handler;
  }

  get onmessage(): ((message: T) => void) | undefined {
    return this.#handler;
  }

  /** Hands over a message that arrived with this index (and any held ones that now follow). */
  receive(index: number, message: T): void {
    if (index < this.#next || this.#held.has(index)) return;
    this.#held.set(index, message);
    while (this.#held.has(this.#next)) {
      const m = this.#held.get(this.#next) as T;
      this.#held.delete(this.#next);
      this.#next++;
      try {
        this.#handler?.(m);
      } catch (e) {
        console.error(e);
      }
    }
  }

  /** Stops deliveries to this channel. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

function deliver(id: number, index: number, text: string): void {
  const channel = channels.get(id);
  if (!channel) return;
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  channel.receive(index, message);
}

let receiverReady = false;

function ensureChannelReceiver(): void {
  if (receiverReady || typeof window === "undefined" || transport.kind !== "desktop") return;
  receiverReady = true;
  Object.defineProperty(window, "__quorixChannel", { value: deliver, writable: false, configurable: false });
}

// ---- calls ------------------------------------------------------------------------------------

function unwrap<T>(reply: unknown): T {
  let envelope: unknown = reply;
  if (typeof reply === "string") envelope = JSON.parse(reply);
  const e = envelope as Envelope | null;
  if (e && typeof e === "object" && "ok" in e) {
    if (e.ok) return e.value as T;
    throw e.error;
  }
  throw "Malformed reply from the Quorix bridge";
}

// Members whose value is undefined are not sent: the command sees that optional argument as none.
function serialize(cmd: string, args: object): string {
  return JSON.stringify({ cmd, args });
}

/**
 * Calls one native command. Fulfils with its JSON value (null for a command that returns nothing)
 * or rejects with its error string exactly as the command produced it.
 */
export async function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  switch (transport.kind) {
    case "desktop":
      return unwrap<T>(await transport.handler.postMessage(serialize(cmd, args)));
    case "none":
      throw NO_BRIDGE_ERROR;
  }
}
