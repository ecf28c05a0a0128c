// Browser tests of the sign-in and registration dialogs, the release dialog and the Usage page,
// against the test bridge (real registry) and the fake service, inside scripts/with_keyring.sh.
// Usage: bash scripts/with_keyring.sh node tests/e2e/page/account.e2e.mjs
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { startStack, tests } from "../stack.mjs";

const t = tests();
const { test } = t;

const setTheme = (page, theme) =>
  page.evaluate((th) => {
    localStorage.setItem("quorix-storage", JSON.stringify({ state: { theme: th }, version: 0 }));
    document.documentElement.classList.toggle("dark", th === "dark");
  }, theme);

/** Both themes of what is on screen, as test-artifacts/NAME-light.png and NAME-dark.png. */
async function shoot(stack, page, name) {
  for (const theme of ["light", "dark"]) {
    await setTheme(page, theme);
    await page.waitForTimeout(250);
    await stack.screenshot(page, `${name}-${theme}`);
  }
  await setTheme(page, "light");
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits until `cmd` was answered `count` times, and a moment more for the page to take the reply. */
const waitForCall = async (s, cmd, count = 1) => {
  for (let i = 0; i < 200; i++) {
    if (s.replies.filter((c) => c === cmd).length >= count) return sleep(200);
    await sleep(50);
  }
  throw new Error(`${cmd} was not answered ${count} times; calls: ${s.calls}`);
};

/** The expected CSV of one page of a user's usage in the fake (newest first, as the fake pages it). */
function expectedCsv(records, page, size) {
  const q = (v) => `"${String(v).replaceAll('"', '""')}"`;
  const rows = [...records]
    .sort((a, b) => b.createdAt - a.createdAt)
    .slice((page - 1) * size, page * size)
    .map((r) =>
      [new Date(r.createdAt * 1000).toISOString(), r.model, r.source, r.inputTokens, r.outputTokens, r.amountUsd]
        .map(q)
        .join(","),
    );
  return "\uFEFFtime,model,source,input_tokens,output_tokens,cost_usd\n" + rows.join("\n");
}

test("a whole browser sign-in from the dialog, then the usage pages and their CSV export", async (stack) => {
  // One record carries a comma and a quote in its model and an empty source: exported as fields.
  await stack.fake.updateState((s) => {
    s.usage["user-alice"].push({
      id: "use-odd",
      createdAt: 1765000000 + 100 * 86400,
      model: 'odd "model", v2',
      source: "",
      amountUsd: 0.000123,
      inputTokens: 1234567,
      outputTokens: 0,
    });
  });
  const s = await stack.openPage();
  try {
    await s.page.goto(s.url("/stats"));
    await s.page.getByRole("heading", { name: "Sign in to see your usage" }).waitFor();
    await s.page.locator(".empty-panel").getByRole("button", { name: "Sign in" }).click();
    const dialog = s.page.getByRole("dialog", { name: "Sign in to Quorix" });
    await dialog.getByRole("button", { name: "Continue with Google" }).waitFor();
    await shoot(stack, s.page, "signin-dialog");

    await dialog.getByRole("button", { name: "Continue with Google" }).click();
    await dialog.getByText("Waiting for browser sign-in").waitFor();
    await shoot(stack, s.page, "signin-waiting");
    // Play the system browser: open the address the program asked to open.
    const url = await stack.nextOpenUrl();
    assert.ok(url.startsWith(stack.fake.url + "/desktop/authorize?"), url);
    assert.equal((await stack.playBrowser(url)).status, 200);
    // The next poll (2 s later) finds the sign-in; the refresh closes the dialog.
    await dialog.waitFor({ state: "detached", timeout: 15000 });
    await s.page.locator(".balance-amount", { hasText: "$12.50" }).waitFor();
    assert.ok(s.calls.includes("desktop_login_cancel"), "the closing form cancels");

    // Usage: 31 records, 20 per page.
    const rows = s.page.locator(".usage-table tbody tr");
    await s.page.getByText("31 total").waitFor();
    assert.equal(await rows.count(), 20);
    assert.equal(await s.page.locator(".usage-page").textContent(), "1 / 2");
    assert.equal(await rows.first().locator("td").nth(1).textContent(), 'odd "model", v2');
    assert.equal(await rows.first().locator("td").nth(2).textContent(), "—");
    assert.equal(await rows.first().locator("td").nth(5).textContent(), "$0.000123");
    assert.equal(await rows.first().locator("td").nth(3).textContent(), "1,234,567");
    await shoot(stack, s.page, "usage-page");

    await s.page.getByRole("button", { name: "Next" }).click();
    await s.page.locator(".usage-page", { hasText: "2 / 2" }).waitFor();
    await s.page.getByRole("button", { name: "Export this page" }).waitFor({ state: "visible" });
    await s.page.waitForFunction(() => document.querySelectorAll(".usage-table tbody tr").length === 11);
    assert.equal(await s.page.getByRole("button", { name: "Next" }).isDisabled(), true);
    const records = (await stack.fake.state()).usage["user-alice"];
    const [download] = await Promise.all([
      s.page.waitForEvent("download"),
      s.page.getByRole("button", { name: "Export this page" }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "quorix-usage-page-2.csv");
    const bytes = readFileSync(await download.path());
    assert.equal(bytes.toString("utf8"), expectedCsv(records, 2, 20));
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);

    // A new size starts again at page 1.
    await s.page.getByRole("combobox", { name: "Results per page" }).selectOption("50");
    await s.page.locator(".usage-page", { hasText: "1 / 1" }).waitFor();
    await s.page.waitForFunction(() => document.querySelectorAll(".usage-table tbody tr").length === 31);
    const usageArgs = s.args.filter((_, i) => s.calls[i] === "desktop_usage");
    assert.deepEqual(usageArgs.at(-1), { page: 1, pageSize: 50 });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await stack.signOut();
  }
});

/** Pauses the page's clock where it stands: the clock runs on between reading it and pausing, so a time
 * already passed is read again. */
async function pauseNow(page) {
  for (;;) {
    try {
      return await page.clock.pauseAt(await page.evaluate(() => Date.now() + 20));
    } catch (error) {
      if (!String(error).includes("fast-forward to the past")) throw error;
    }
  }
}

test("an expired browser sign-in, a cancel on close, and the password and second-factor texts", async (stack) => {
  await stack.fake.updateState((s) => {
    s.deviceExpiresIn = 10;
  });
  const s = await stack.openPage({ clock: new Date("2026-12-17T08:00:00Z") });
  try {
    await s.page.goto(s.url("/clients"));
    await s.page.getByRole("button", { name: "Sign in", exact: true }).click();
    const dialog = s.page.getByRole("dialog", { name: "Sign in to Quorix" });
    await dialog.getByRole("button", { name: "Continue with Google" }).click();
    await dialog.getByText("Waiting for browser sign-in").waitFor();
    await stack.nextOpenUrl();
    await pauseNow(s.page);
    // Polls every 2 s while pending; at 10 s the attempt ends with the expiry text and a cancel.
    for (let polls = 1; polls <= 4; polls++) {
      await s.page.clock.runFor(2000);
      await waitForCall(s, "desktop_login_poll", polls);
    }
    assert.equal(s.calls.includes("desktop_login_cancel"), false);
    await s.page.clock.runFor(2000);
    await dialog.getByRole("alert").filter({ hasText: "This sign-in request expired. Sign in again." }).waitFor();
    await waitForCall(s, "desktop_login_cancel");
    assert.equal(s.calls.filter((c) => c === "desktop_login_poll").length, 4);
    await s.page.clock.resume();

    // Started again and closed: the native sign-in is cancelled.
    await dialog.getByRole("button", { name: "Continue with Google" }).click();
    await dialog.getByText("Waiting for browser sign-in").waitFor();
    await stack.nextOpenUrl();
    await s.page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await waitForCall(s, "desktop_login_cancel", 2);
    assert.deepEqual(await stack.invoke("desktop_login_poll"), { ok: false, error: "DESKTOP_NO_PENDING_LOGIN" });

    // A wrong password, then bob's second factor: wrong code, right code.
    await s.page.getByRole("button", { name: "Sign in", exact: true }).click();
    await dialog.getByLabel("Email or username").fill("alice");
    await dialog.getByLabel("Password").fill("not the password");
    await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
    await dialog.getByRole("alert").filter({ hasText: "Check your username and password and try again." }).waitFor();
    await shoot(stack, s.page, "signin-error");
    await dialog.getByLabel("Email or username").fill("bob");
    await dialog.getByLabel("Password").fill("bob password 1");
    await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
    const code = dialog.getByLabel("Two-factor or backup code");
    await code.fill("000000");
    await dialog.getByRole("button", { name: "Verify and sign in" }).click();
    await dialog.getByRole("alert").filter({ hasText: "That verification or backup code isn't valid. Try again." }).waitFor();
    await shoot(stack, s.page, "signin-two-factor");
    await code.fill("246810");
    await dialog.getByRole("button", { name: "Verify and sign in" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await s.page.getByRole("button", { name: "Quorix account menu" }).textContent(), "B");
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await stack.fake.updateState((st) => {
      st.deviceExpiresIn = 600;
    });
    await stack.signOut();
  }
});

test("registration with an e-mailed code, then sign-in with the new password", async (stack) => {
  const s = await stack.openPage();
  try {
    await s.page.goto(s.url("/clients"));
    await s.page.getByRole("button", { name: "Sign in", exact: true }).click();
    const dialog = s.page.getByRole("dialog", { name: "Sign in to Quorix" });
    await dialog.getByRole("button", { name: "New to Quorix? Create an account" }).click();
    await dialog.getByLabel("Email", { exact: true }).fill("dana@example.com");
    await dialog.getByRole("button", { name: "Send code" }).click();
    await dialog.getByRole("button", { name: "Resend in 60s" }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Resend in 60s" }).isDisabled(), true);
    const sent = await stack.fake.verificationCode("dana@example.com");
    assert.match(sent, /^\d{6}$/);
    await dialog.getByLabel("Email verification code").fill(sent);
    await dialog.getByLabel("Password").fill("dana's new password");
    await shoot(stack, s.page, "signin-register");
    await dialog.getByRole("button", { name: "Create a Quorix account" }).click();
    await dialog.getByText("Account created. Sign in with your email and password.").waitFor();
    assert.equal(await dialog.getByLabel("Email or username").inputValue(), "dana@example.com");
    assert.equal(await dialog.getByLabel("Password").inputValue(), "");
    await dialog.getByLabel("Password").fill("dana's new password");
    await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    const avatar = s.page.getByRole("button", { name: "Quorix account menu" });
    assert.equal(await avatar.textContent(), "D");

    // A refresh that fails for another reason than the sign-in keeps the account; the page says so
    // above the list, and no raw banner runs across the top.
    await stack.fake.script({ method: "GET", path: "/api/desktop/account", reply: { status: 503, json: { error: "maintenance" } } });
    await s.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    const banner = s.page.getByText("Couldn't connect to your account. Try again later.");
    await banner.waitFor();
    assert.equal(await s.page.locator(".notice.banner").count(), 0);
    assert.equal(await avatar.textContent(), "D");
    // One state: the account shown, its rows usable (no sign-in button that opens nothing), a retry.
    assert.equal(await s.page.getByRole("button", { name: "Sign in to connect to Quorix" }).count(), 0);
    await s.page.locator(`tr.app-row[data-type="claude-code"]`).getByRole("button", { name: /^(Connect|Reconnect|Switch model)$/ }).first().waitFor();
    await shoot(stack, s.page, "account-error");
    await s.page.locator(".notice", { hasText: "Couldn't connect to your account." }).getByRole("button", { name: "Retry" }).click();
    await banner.waitFor({ state: "detached" });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await stack.signOut();
  }
});

test("a mandatory release cannot be dismissed; a bad signature fails, a good one installs and restarts", async (stack) => {
  await stack.fake.publishRelease({ version: "9.0.0", mandatory: true, notes: "Security fixes.\nPlease update.", signature: "invalid" });
  let s = await stack.openPage();
  try {
    await s.page.goto(s.url("/clients"));
    const dialog = s.page.getByRole("dialog", { name: "Update required" });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Later" }).count(), 0);
    assert.equal(await dialog.getByRole("button", { name: "Close dialog" }).isVisible(), false);
    await s.page.keyboard.press("Escape");
    await s.page.mouse.click(5, 5);
    assert.equal(await dialog.isVisible(), true);
    await shoot(stack, s.page, "release-mandatory");

    await dialog.getByRole("button", { name: "Update now" }).click();
    await dialog.getByRole("alert").filter({ hasText: "The update couldn’t be verified. Nothing was installed." }).waitFor();
    await dialog.getByRole("button", { name: "Try again" }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Later" }).count(), 0);
    assert.equal(s.calls.filter((c) => c === "desktop_check_release").length, 1);
    await shoot(stack, s.page, "release-failed");
    assert.equal(readFileSync(`${stack.home}/bin/quorix`, "utf8"), "#!/bin/sh\necho old\n");
  } finally {
    await s.close();
  }

  // A download that stalls part-way shows the byte line (the program reports the first piece, then at
  // most one message each 100 ms, so the line may still read 0 MB); its failure reads as the download
  // text.
  await stack.fake.publishRelease({ version: "9.0.1", size: 2048 });  // optional this time
  const part = "Q".repeat(1_234_567);
  await stack.fake.script({
    method: "GET",
    path: "/downloads/quorix",
    reply: { status: 200, body: part, declaredLength: 50_000_000, closeAfter: part.length, stallAfter: true, headers: [["Content-Type", "application/octet-stream"]] },
  });
  s = await stack.openPage();
  try {
    await s.page.goto(s.url("/clients"));
    const dialog = s.page.getByRole("dialog", { name: "Quorix update available" });
    await dialog.getByRole("button", { name: "Later" }).waitFor();
    await dialog.getByRole("button", { name: "Update now" }).click();
    const bytes = dialog.locator(".release-bytes");
    await s.page.waitForFunction(() => /^\d+% · [\d.]+ MB \/ 50 MB$/.test(document.querySelector(".release-bytes")?.textContent ?? ""));
    assert.match(await bytes.textContent(), /^\d+% · [\d.]+ MB \/ 50 MB$/);
    assert.equal(await dialog.getByRole("button", { name: "Update now" }).count(), 0);
    await shoot(stack, s.page, "release-progress");
    await stack.fake.releaseStalls();
    await dialog.getByRole("alert").filter({ hasText: "The update couldn’t be downloaded. Check your connection and try again." }).waitFor();

    // Try again: the whole file arrives, verifies, is installed and the program asks to restart.
    await dialog.getByRole("button", { name: "Try again" }).click();
    await stack.waitForLine((l) => l.restartRequested === true, 20000);
    assert.equal(readFileSync(`${stack.home}/bin/quorix`).length, 2048);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await stack.fake.clearScripts();
    await stack.fake.clearRelease();
  }
});

const stack = await startStack({ keyring: true });
await t.run(stack);
