import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ desktop: true }));
vi.mock("./invoke", () => ({
  get isDesktopShell() {
    return bridge.desktop;
  },
  invoke: vi.fn(),
}));

import { localeStore } from "../i18n";
import { connectErrorText, errorText, isAuthRequired, releaseFailure, signInErrorText } from "./errors";

const DESKTOP_ONLY =
  "Open Quorix Desktop to use this feature. The browser preview can't access local settings or API keys.";

// Every code of the native side's error convention.
const CODES = [
  "DESKTOP_AUTH_REQUIRED",
  "DESKTOP_AUTH_EXPIRED_OR_INVALID",
  "DESKTOP_SLOW_DOWN",
  "DESKTOP_LOGIN_CANCELLED",
  "DESKTOP_NO_PENDING_LOGIN",
  "DESKTOP_NO_PENDING_TWO_FACTOR",
  "DESKTOP_TURNSTILE_REQUIRED",
  "DESKTOP_INVALID_CREDENTIALS",
  "DESKTOP_INVALID_TWO_FACTOR",
  "DESKTOP_REGISTRATION_FAILED",
  "DESKTOP_VERIFICATION_FAILED",
  "DESKTOP_MODEL_FORBIDDEN",
  "UPDATE_BUSY",
  "UPDATE_CHECK_FAILED",
  "UPDATE_VERIFICATION_FAILED",
  "UPDATE_DOWNLOAD_FAILED",
  "UPDATE_INSTALL_FAILED",
];

beforeEach(() => {
  bridge.desktop = true;
  localeStore.getState().setPreference("en");
});

describe("errorText", () => {
  it.each(CODES)("shows the code %s unchanged", (code) => {
    expect(errorText(code)).toBe(code);
  });

  it.each([
    ["a known native sentence, in the page's language", "客户端未安装，请重新检测。", "This app isn't installed. Rescan."],
    ["an unknown Chinese sentence", "网络请求失败", "网络请求失败"],
    ["an unknown code", "DESKTOP_SOMETHING_NEW", "DESKTOP_SOMETHING_NEW"],
    ["an empty text", "", ""],
    ["an error object", new Error("Quorix returned an invalid model catalog."), "Quorix returned an invalid model catalog."],
    ["a number", 42, "Something went wrong. Try again."],
    ["null", null, "Something went wrong. Try again."],
    ["a plain object", { message: "x" }, "Something went wrong. Try again."],
  ])("passes %s through as its text", (_name, failure, shown) => {
    expect(errorText(failure)).toBe(shown);
  });

  it("uses the current language for its own texts", () => {
    localeStore.getState().setPreference("zh-Hans");
    expect(errorText(undefined)).toBe("操作失败，请重试。");
  });

  it.each([...CODES, "any sentence", new Error("boom"), undefined])(
    "shows the desktop-only text for every failure in a preview (%s)",
    (failure) => {
      bridge.desktop = false;
      expect(errorText(failure)).toBe(DESKTOP_ONLY);
      expect(signInErrorText(failure)).toBe(DESKTOP_ONLY);
      expect(connectErrorText(failure)).toBe(DESKTOP_ONLY);
    },
  );
});

describe("error codes replaced by page texts", () => {
  it.each([
    ["DESKTOP_TURNSTILE_REQUIRED", "Quorix needs to verify that you're human. Continue with Google and complete verification in your browser."],
    ["DESKTOP_INVALID_CREDENTIALS", "Check your username and password and try again."],
    ["DESKTOP_INVALID_TWO_FACTOR", "That verification or backup code isn't valid. Try again."],
    ["DESKTOP_SLOW_DOWN", "Too many attempts. Wait a moment and try again."],
    ["DESKTOP_AUTH_REQUIRED", "Couldn't sign you in. Try again."],
    ["DESKTOP_REGISTRATION_FAILED", "Couldn't create your account. Check your email and verification code, or sign in if you already have an account."],
    ["DESKTOP_VERIFICATION_FAILED", "Couldn't send a verification code. Check your email address or try again later. If you already have an account, sign in instead."],
    ["service said: DESKTOP_SLOW_DOWN (429)", "Too many attempts. Wait a moment and try again."],
    // The first row of the table wins when a text names several codes.
    ["DESKTOP_SLOW_DOWN DESKTOP_TURNSTILE_REQUIRED", "Quorix needs to verify that you're human. Continue with Google and complete verification in your browser."],
    ["DESKTOP_LOGIN_CANCELLED", "DESKTOP_LOGIN_CANCELLED"],
    ["DESKTOP_AUTH_EXPIRED_OR_INVALID", "DESKTOP_AUTH_EXPIRED_OR_INVALID"],
    ["无效二次验证码。", "Invalid verification code."],
    ["登录失败", "登录失败"],
  ])("sign-in dialog shows %s as its text", (failure, shown) => {
    expect(signInErrorText(failure)).toBe(shown);
  });

  it("sign-in texts follow the language", () => {
    localeStore.getState().setPreference("zh-Hans");
    expect(signInErrorText("DESKTOP_INVALID_CREDENTIALS")).toBe("账号或密码错误，请检查后重试。");
  });

  it.each([
    ["DESKTOP_MODEL_FORBIDDEN", "The selected model is no longer available. Choose another model."],
    // Equality, not containment.
    ["x DESKTOP_MODEL_FORBIDDEN", "x DESKTOP_MODEL_FORBIDDEN"],
    ["DESKTOP_AUTH_REQUIRED", "DESKTOP_AUTH_REQUIRED"],
  ])("connect dialog shows %s as its text", (failure, shown) => {
    expect(connectErrorText(failure)).toBe(shown);
  });

  it.each([
    ["DESKTOP_AUTH_REQUIRED", true],
    ["request failed: DESKTOP_AUTH_REQUIRED (401)", true],
    ["DESKTOP_AUTH_EXPIRED_OR_INVALID", false],
    [new Error("DESKTOP_AUTH_REQUIRED"), false],
  ])("account refresh treats %s as guest: %s", (failure, guest) => {
    expect(isAuthRequired(failure)).toBe(guest);
  });

  it.each([
    ["UPDATE_VERIFICATION_FAILED", "verifyError"],
    ["UPDATE_INSTALL_FAILED", "installError"],
    ["UPDATE_START_FAILED", "startError"],
    ["UPDATE_RESTORE_FAILED", "restoreError"],
    ["UPDATE_DOWNLOAD_FAILED", "downloadError"],
    ["UPDATE_BUSY", "downloadError"],
    ["network down", "downloadError"],
    ["UPDATE_INSTALL_FAILED: disk full", "downloadError"],
  ])("release installation maps %s to %s", (failure, key) => {
    expect(releaseFailure(failure)).toBe(key);
  });
});
