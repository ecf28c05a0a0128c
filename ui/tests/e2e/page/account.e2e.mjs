// Browser tests of the sign-in and registration dialogs, the release dialog and the Usage page,
// against the test bridge (real registry) and the fake service, inside scripts/with_keyring.sh.
// Usage: bash scripts/with_keyring.sh node tests/e2e/page/account.e2e.mjs
import assert from "node:assert/strict";
import { startStack, tests } from "../stack.mjs";

const t = tests();
const { test } = t;

test("the stack: a browser sign-in through the bridge played in the fake's browser, password sign-in, a release", async (stack) => {
  const start = await stack.invoke("desktop_login_start", { mode: "google" });
  assert.equal(start.ok, true, JSON.stringify(start));
  const url = await stack.nextOpenUrl();
  assert.ok(url.startsWith(stack.fake.url + "/desktop/authorize?"), url);
  assert.equal((await stack.invoke("desktop_login_poll")).value.status, "pending");
  assert.equal((await stack.playBrowser(url)).status, 200);
  let poll;
  for (let i = 0; i < 50; i++) {
    poll = await stack.invoke("desktop_login_poll");
    if (!poll.ok || poll.value.status !== "pending") break;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.deepEqual(poll, { ok: true, value: { status: "authorized" } });
  assert.equal((await stack.invoke("desktop_account")).value.user.username, "alice");
  await stack.signOut();
  assert.deepEqual(await stack.invoke("desktop_account"), { ok: false, error: "DESKTOP_AUTH_REQUIRED" });
  await stack.signIn("bob");
  assert.equal((await stack.invoke("desktop_account")).value.user.username, "bob");
  await stack.signOut();
  await stack.fake.publishRelease({ version: "9.0.0", mandatory: true, notes: "Fixes" });
  const release = await stack.invoke("desktop_check_release");
  assert.deepEqual(release.value, { version: "9.0.0", currentVersion: release.value.currentVersion, notes: "Fixes", mandatory: true });
  await stack.fake.clearRelease();
});

const stack = await startStack({ keyring: true });
await t.run(stack);
