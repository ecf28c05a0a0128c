import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/deferred";

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../bridge/invoke", async (original) => ({
  ...(await original<typeof import("../bridge/invoke")>()),
  isDesktopShell: true,
  invoke: bridge.invoke,
}));

import { accountStore, resetAccountStore } from "../stores/accountStore";
import { SignInForm } from "./AccountDialogs";
import { countDown, pollDelayMs } from "./signInRules";

describe("timing rules", () => {
  it.each([
    [0, 2000],
    [1, 2000],
    [2, 2000],
    [5, 5000],
    [60, 60000],
  ])("interval %i polls every %i ms", (interval, ms) => {
    expect(pollDelayMs(interval)).toBe(ms);
  });

  it.each([
    [60, 59],
    [1, 0],
    [0, 0],
  ])("the countdown goes from %i to %i", (from, to) => {
    expect(countDown(from)).toBe(to);
  });
});

type Handler = (args: Record<string, unknown>) => unknown;

const ACCOUNT = {
  user: { id: "u1", username: "alice", displayName: "Alice", email: "a@example.com" },
  catalogOwner: "o1",
  balanceUsd: 1,
  usedUsd: 0,
  requestCount: 0,
  quotaPerUnit: 1,
};
let calls: Array<[string, Record<string, unknown>]> = [];

function answer(handlers: Record<string, Handler>) {
  bridge.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const h = handlers[cmd];
    if (!h) return null;
    return h(args);
  });
}
const names = () => calls.map(([cmd]) => cmd);
const count = (cmd: string) => names().filter((n) => n === cmd).length;
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const settle = () => act(async () => {});

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));

describe("SignInForm", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    bridge.invoke.mockReset();
    resetAccountStore();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each([
    [1, 2000],
    [5, 5000],
  ])("with interval %i polls first after %i ms, then at that pace, until authorized", async (interval, ms) => {
    let polls = 0;
    answer({
      desktop_login_start: () => ({ verificationUri: "https://x", userCode: "1234-5678", expiresIn: 600, interval }),
      desktop_login_poll: () => ({ status: ++polls < 3 ? "pending" : "authorized" }),
      desktop_account: () => ACCOUNT,
    });
    render(<SignInForm />);
    press("Continue with Google");
    await settle();
    expect(screen.getByText("Waiting for browser sign-in")).toBeTruthy();
    expect(calls[0]).toEqual(["desktop_login_start", { mode: "google" }]);
    await advance(ms - 1);
    expect(count("desktop_login_poll")).toBe(0);
    await advance(1);
    expect(count("desktop_login_poll")).toBe(1);
    await advance(ms);
    expect(count("desktop_login_poll")).toBe(2);
    await advance(ms);
    expect(count("desktop_login_poll")).toBe(3);
    // Authorized: the account store refreshes; the form leaves the waiting view.
    expect(count("desktop_account")).toBe(1);
    expect(screen.queryByText("Waiting for browser sign-in")).toBeNull();
    await advance(ms * 3);
    expect(count("desktop_login_poll")).toBe(3);
  });

  it("ends an expired attempt with the expiry text and a cancel", async () => {
    answer({
      desktop_login_start: () => ({ verificationUri: "https://x", userCode: "c", expiresIn: 10, interval: 1 }),
      desktop_login_poll: () => ({ status: "pending" }),
    });
    render(<SignInForm />);
    press("Continue with Google");
    await settle();
    await advance(9999);
    expect(count("desktop_login_poll")).toBe(4);
    expect(count("desktop_login_cancel")).toBe(0);
    await advance(1);
    expect(count("desktop_login_poll")).toBe(4);
    expect(count("desktop_login_cancel")).toBe(1);
    expect(screen.getByRole("alert").textContent).toBe("This sign-in request expired. Sign in again.");
    expect(screen.getByRole("button", { name: "Continue with Google" })).toBeTruthy();
  });

  it("drops a poll reply that arrives after the user cancelled, and cancels again on close", async () => {
    const poll = deferred<unknown>();
    answer({
      desktop_login_start: () => ({ verificationUri: "https://x", userCode: "c", expiresIn: 600, interval: 2 }),
      desktop_login_poll: () => poll.promise,
    });
    const view = render(<SignInForm />);
    press("Continue with Google");
    await settle();
    await advance(2000);
    press("Cancel sign-in");
    await settle();
    expect(count("desktop_login_cancel")).toBe(1);
    poll.resolve({ status: "authorized" });
    await settle();
    expect(count("desktop_account")).toBe(0);
    expect(screen.queryByRole("alert")).toBeNull();
    await advance(10000);
    expect(count("desktop_login_poll")).toBe(1);
    view.unmount();
    expect(count("desktop_login_cancel")).toBe(2);
  });

  it("ends the attempt on a polling failure with the mapped text", async () => {
    answer({
      desktop_login_start: () => ({ verificationUri: "https://x", userCode: "c", expiresIn: 600, interval: 2 }),
      desktop_login_poll: () => {
        throw "request failed: DESKTOP_SLOW_DOWN";
      },
    });
    render(<SignInForm />);
    press("Continue with Google");
    await settle();
    await advance(2000);
    expect(screen.getByRole("alert").textContent).toBe("Too many attempts. Wait a moment and try again.");
    expect(count("desktop_login_cancel")).toBe(1);
  });

  it("asks for the second factor, keeps the step on a wrong code, then signs in", async () => {
    answer({
      desktop_login_password: () => ({ status: "two_factor_required" }),
      desktop_login_two_factor: (args) => {
        if (args.code !== "246810") throw "DESKTOP_INVALID_TWO_FACTOR";
        return { status: "authorized" };
      },
    });
    render(<SignInForm />);
    type("Email or username", "  bob ");
    type("Password", " secret ");
    press("Sign in");
    await settle();
    expect(calls[0]).toEqual(["desktop_login_password", { username: "bob", password: " secret " }]);
    expect(screen.queryByLabelText("Password")).toBeNull();
    expect(screen.queryByLabelText("Email or username")).toBeNull();
    type("Two-factor or backup code", "111111");
    press("Verify and sign in");
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("That verification or backup code isn't valid. Try again.");
    expect(screen.getByLabelText("Two-factor or backup code")).toBeTruthy();
    type("Two-factor or backup code", " 246810 ");
    press("Verify and sign in");
    await settle();
    expect(calls.at(-2)).toEqual(["desktop_login_two_factor", { code: "246810" }]);
    expect(calls.at(-1)?.[0]).toBe("desktop_account");
  });

  it("reads the account again when a refresh already in flight answered for the signed-out state", async () => {
    const early = deferred<unknown>();
    let accountCalls = 0;
    answer({
      desktop_login_password: () => ({ status: "authorized" }),
      desktop_account: () => (++accountCalls === 1 ? early.promise : ACCOUNT),
    });
    render(<SignInForm />);
    // A window focus started a refresh before the session existed.
    void accountStore.getState().refresh();
    type("Email or username", "alice");
    type("Password", "pw");
    press("Sign in");
    await settle();
    early.reject("DESKTOP_AUTH_REQUIRED");
    await settle();
    expect(count("desktop_account")).toBe(2);
    expect(accountStore.getState().status).toBe("authenticated");
  });

  it("shows the credentials text for a longer failure that holds the code", async () => {
    answer({
      desktop_login_password: () => {
        throw "登录失败：DESKTOP_INVALID_CREDENTIALS (401)";
      },
    });
    render(<SignInForm />);
    type("Email or username", "alice");
    type("Password", "wrong");
    press("Sign in");
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Check your username and password and try again.");
  });

  it("registers: code sent, 60 s countdown, account created, back to sign-in with the address kept", async () => {
    answer({});
    render(<SignInForm />);
    press("New to Quorix? Create an account");
    const send = () => screen.getByRole("button", { name: /Send code|Resend in|Sending/ });
    expect(send()).toHaveProperty("disabled", true);
    type("Email", " new@example.com ");
    press("Send code");
    await settle();
    expect(calls[0]).toEqual(["desktop_register_verification", { email: "new@example.com" }]);
    expect(send().textContent).toBe("Resend in 60s");
    expect(send()).toHaveProperty("disabled", true);
    expect(screen.getByRole("status").textContent).toBe(
      "Check your email for the code. You can request another in 60 seconds.",
    );
    await advance(1000);
    expect(send().textContent).toBe("Resend in 59s");
    for (let i = 0; i < 58; i++) await advance(1000);
    expect(send().textContent).toBe("Resend in 1s");
    await advance(1000);
    expect(send().textContent).toBe("Send code");
    expect(send()).toHaveProperty("disabled", false);

    type("Email verification code", "123456");
    type("Password", "long enough password");
    press("Create a Quorix account");
    await settle();
    expect(calls.at(-1)).toEqual([
      "desktop_register",
      { email: "new@example.com", password: "long enough password", code: "123456" },
    ]);
    expect(screen.getByRole("status").textContent).toBe("Account created. Sign in with your email and password.");
    expect((screen.getByLabelText("Email or username") as HTMLInputElement).value).toBe("new@example.com");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
  });

  it("drops a verification reply once another action started", async () => {
    const sent = deferred<unknown>();
    answer({ desktop_register_verification: () => sent.promise });
    render(<SignInForm />);
    press("New to Quorix? Create an account");
    type("Email", "new@example.com");
    press("Send code");
    await settle();
    expect(screen.getByRole("button", { name: "Sending…" })).toBeTruthy();
    // The Google sign-in is refused while sending; a submission is too.
    press("Continue with Google");
    await settle();
    expect(count("desktop_login_start")).toBe(0);
    sent.reject("DESKTOP_VERIFICATION_FAILED");
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("Couldn't send a verification code.");
  });
});

describe("SignInForm without a Secret Service", () => {
  const UNREADABLE = "无法恢复本机登录会话，请检查系统凭据存储是否可用。";
  const UNWRITABLE = "无法保存本机登录会话，请检查系统凭据存储是否可用。";
  const MISSING = /Signing in needs a running Secret Service provider \(gnome-keyring, KeePassXC/;
  const LOGIN_COMMANDS = ["desktop_login_start", "desktop_login_password"];

  beforeEach(() => {
    calls = [];
    bridge.invoke.mockReset();
    resetAccountStore();
  });
  afterEach(cleanup);

  /** The store as the start-up refresh left it: no provider answered. */
  async function startedWithoutStore() {
    answer({
      desktop_account: () => {
        throw UNREADABLE;
      },
    });
    await accountStore.getState().refresh();
    calls = [];
  }
  const button = (name: string | RegExp) => screen.getByRole<HTMLButtonElement>("button", { name });

  it("says why and starts no sign-in, looking for the store once as it opens", async () => {
    await startedWithoutStore();
    render(<SignInForm />);
    await settle();
    expect(screen.getByRole("alert").textContent).toMatch(MISSING);
    expect(screen.queryByText(UNREADABLE)).toBeNull();
    expect(names()).toEqual(["desktop_account"]);
    expect(button("Continue with Google").disabled).toBe(true);
    expect(button("Sign in").disabled).toBe(true);
    type("Email or username", "alice");
    type("Password", "pw");
    fireEvent.submit(button("Sign in").closest("form")!);
    press("Continue with Google");
    await settle();
    expect(names().filter((n) => LOGIN_COMMANDS.includes(n))).toEqual([]);
    // Registration keeps no session and stays open.
    press("New to Quorix? Create an account");
    expect(button("Create a Quorix account").disabled).toBe(false);
  });

  it("signs in on the next try once a provider runs, without a restart", async () => {
    await startedWithoutStore();
    render(<SignInForm />);
    await settle();
    expect(screen.getByRole("alert").textContent).toMatch(MISSING);
    // The user starts gnome-keyring: the store now answers that no one is signed in.
    answer({
      desktop_account: () => {
        throw "DESKTOP_AUTH_REQUIRED";
      },
      desktop_login_password: () => ({ status: "authorized" }),
    });
    press("Try again");
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(button("Continue with Google").disabled).toBe(false);
    answer({
      desktop_account: () => ACCOUNT,
      desktop_login_password: () => ({ status: "authorized" }),
    });
    type("Email or username", "alice");
    type("Password", "pw");
    press("Sign in");
    await settle();
    expect(names()).toContain("desktop_login_password");
    expect(accountStore.getState().status).toBe("authenticated");
  });

  it("keeps the message while the store is still missing after a try", async () => {
    await startedWithoutStore();
    const check = deferred<unknown>();
    render(<SignInForm />);
    await settle();
    answer({ desktop_account: () => check.promise });
    press("Try again");
    await settle();
    expect(button("Checking for a Secret Service…").disabled).toBe(true);
    check.reject(UNREADABLE);
    await settle();
    expect(button("Try again").disabled).toBe(false);
    expect(screen.getByRole("alert").textContent).toMatch(MISSING);
  });

  it.each([
    ["the browser start finds no store", "Continue with Google", "desktop_login_start", UNREADABLE],
    ["the password sign-in finds no store", "Sign in", "desktop_login_password", UNREADABLE],
    ["the session cannot be kept", "Sign in", "desktop_login_password", UNWRITABLE],
  ])("shows the message, not the raw text, when %s", async (_case, control, cmd, failure) => {
    answer({
      [cmd]: () => {
        throw failure;
      },
    });
    render(<SignInForm />);
    type("Email or username", "alice");
    type("Password", "pw");
    press(control);
    await settle();
    expect(screen.getByRole("alert").textContent).toMatch(MISSING);
    expect(screen.queryByText(failure)).toBeNull();
    expect(button("Continue with Google").disabled).toBe(true);
  });
});
