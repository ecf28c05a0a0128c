import { currentMessages, currentTranslate, nativeText } from "../i18n";
import { isDesktopShell } from "./invoke";

/** The text a screen shows for a rejected call: a known native text in the page's language. */
export function errorText(failure: unknown): string {
  const common = currentMessages().common;
  if (!isDesktopShell) return common.desktopOnly;
  if (typeof failure === "string") return nativeText(failure, currentTranslate());
  if (failure instanceof Error) return failure.message;
  return common.operationFailed;
}

/** True when the failure is text that carries `code` anywhere in it. */
export function failureContains(failure: unknown, code: string): boolean {
  return typeof failure === "string" && failure.includes(code);
}

/** True when the failure is exactly `code`. */
export function failureEquals(failure: unknown, code: string): boolean {
  return failure === code;
}

/** A refresh that fails with this code means "not signed in", not an error. */
export function isAuthRequired(failure: unknown): boolean {
  return failureContains(failure, "DESKTOP_AUTH_REQUIRED");
}

// The native side's texts for a credential store it cannot use: reading the session (every account
// command) and writing it (the end of a sign-in). Without a store no session can be read or kept.
export const SESSION_STORE_UNREADABLE = "无法恢复本机登录会话，请检查系统凭据存储是否可用。";
export const SESSION_STORE_UNWRITABLE = "无法保存本机登录会话，请检查系统凭据存储是否可用。";

/** True when the failure says the credential store (the Secret Service) cannot be used. */
export function isStoreUnavailable(failure: unknown): boolean {
  return failureEquals(failure, SESSION_STORE_UNREADABLE) || failureEquals(failure, SESSION_STORE_UNWRITABLE);
}

type LoginKey =
  | "turnstile"
  | "credentials"
  | "invalidCode"
  | "slowDown"
  | "authRequired"
  | "registrationFailed"
  | "verificationFailed";

// Order matters: a text naming several codes shows the first row's text.
const SIGN_IN_CODES: ReadonlyArray<readonly [code: string, key: LoginKey]> = [
  ["DESKTOP_TURNSTILE_REQUIRED", "turnstile"],
  ["DESKTOP_INVALID_CREDENTIALS", "credentials"],
  ["DESKTOP_INVALID_TWO_FACTOR", "invalidCode"],
  ["DESKTOP_SLOW_DOWN", "slowDown"],
  ["DESKTOP_AUTH_REQUIRED", "authRequired"],
  ["DESKTOP_REGISTRATION_FAILED", "registrationFailed"],
  ["DESKTOP_VERIFICATION_FAILED", "verificationFailed"],
];

/** The sign-in dialog's text for a failure: its own texts for seven codes, else `errorText`. */
export function signInErrorText(failure: unknown): string {
  if (isDesktopShell) {
    const row = SIGN_IN_CODES.find(([code]) => failureContains(failure, code));
    if (row) return currentMessages().login[row[1]];
  }
  return errorText(failure);
}

/** The connect dialog's text for a failure. */
export function connectErrorText(failure: unknown): string {
  if (isDesktopShell && failureEquals(failure, "DESKTOP_MODEL_FORBIDDEN")) return currentMessages().apps.unavailable;
  return errorText(failure);
}

export type ReleaseFailure = "verifyError" | "installError" | "startError" | "restoreError" | "downloadError";

/** Which text the release dialog shows for a failed installation. */
export function releaseFailure(failure: unknown): ReleaseFailure {
  if (failureEquals(failure, "UPDATE_VERIFICATION_FAILED")) return "verifyError";
  if (failureEquals(failure, "UPDATE_INSTALL_FAILED")) return "installError";
  // The new version did not start: nothing was installed and the running version stays.
  if (failureEquals(failure, "UPDATE_START_FAILED")) return "startError";
  // It did not start and the running version could not be put back: the new one stays installed.
  if (failureEquals(failure, "UPDATE_RESTORE_FAILED")) return "restoreError";
  return "downloadError";
}
