// The sign-in form's timing rules, kept apart so they can be checked without a page.

/** The wait before each poll of a browser sign-in: the start reply's interval, never under 2 s. */
export function pollDelayMs(interval: number): number {
  return Math.max(2, Number.isFinite(interval) ? interval : 0) * 1000;
}

/** The poll deadline of a browser sign-in started at `now`. */
export function pollDeadline(now: number, expiresIn: number): number {
  return now + expiresIn * 1000;
}

export const RESEND_SECONDS = 60;

/** One tick of the resend countdown. */
export function countDown(seconds: number): number {
  return Math.max(0, seconds - 1);
}
