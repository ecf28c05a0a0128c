// Browser tests of the Applications page and its dialogs on Debian's Chromium, against the real
// registry (test bridge) in a temporary HOME with fake clients (small shell scripts), a desktop
// entry, a fake node and npm, and the fake service as the web site, the gateway's key service and
// the package registry. Run inside scripts/with_keyring.sh (the sign-in lands in the keyring).
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { startStack, tests } from "../stack.mjs";

// The native summary, shown in the page's language.
const NOT_MANAGED = "Not managed by Quorix. The current settings come from elsewhere; connecting asks you to confirm the provider and models.";
const ORIGINAL_CODEX = 'model = "o3"\n';

// The gateway origin the programs were built with, as the guides' samples must show it.
function builtGateway() {
  const bridge = process.env.QUORIX_TEST_BRIDGE ?? "";
  const cache = join(dirname(dirname(bridge)), "CMakeCache.txt");
  const m = existsSync(cache) ? /^QUORIX_GATEWAY_ORIGIN:STRING=(.*)$/m.exec(readFileSync(cache, "utf8")) : null;
  return m ? m[1] : "https://gateway.quorix.example";
}

const stack = await startStack({
  fakeHosts: ["registry.npmjs.org"],
  env: (fake) => ({ QUORIX_TEST_CONNECT_TO: `registry.npmjs.org:443:127.0.0.1:${new URL(fake.url).port}` }),
  // Installed: Claude Code, Codex CLI and an OpenCode 1.x (too old to connect). Everything else is missing.
  clients: { claude: "2.0.14 (Claude Code)", codex: "codex-cli 0.46.0", opencode: "1.4.0" },
});
stack.writeHome(".local/share/applications/wb.desktop", "[Desktop Entry]\nType=Application\nName=WorkBuddy\n", 0o644);
stack.writeHome(".local/share/applications/claude.desktop", "[Desktop Entry]\nType=Application\nName=Claude\n", 0o644);
stack.writeHome(".local/share/applications/codex.desktop", "[Desktop Entry]\nType=Application\nName=Codex\n", 0o644);
stack.writeHome(".codex/config.toml", ORIGINAL_CODEX, 0o644);
// A node and an npm of our own come first in the search folders: the managed installation runs
// them, never the machine's. The npm lays out the package and its bin link as npm does.
stack.writeHome(".local/bin/node", "#!/bin/sh\necho v22.3.0\n", 0o755);
stack.writeHome(
  ".local/bin/npm",
  `#!/bin/sh
if [ "$1" = --version ]; then echo 10.8.2; exit 0; fi
prefix=; pkg=
while [ $# -gt 0 ]; do
  case "$1" in --prefix) prefix="$2"; shift ;; *@latest) pkg="\${1%@latest}" ;; esac
  shift
done
dir="$prefix/lib/node_modules/$pkg"
mkdir -p "$dir/bin" "$prefix/bin"
printf '{"name":"%s","version":"0.9.0"}' "$pkg" > "$dir/package.json"
printf '#!/bin/sh\\necho 0.9.0\\n' > "$dir/bin/cli.js"
chmod 755 "$dir/bin/cli.js"
ln -sfn "../lib/node_modules/$pkg/bin/cli.js" "$prefix/bin/gemini"
`,
  0o755,
);
// The registry's latest Codex CLI; the other packages get the fake's "not found".
await stack.fake.script({
  method: "GET",
  path: "/@openai%2fcodex/latest",
  reply: { status: 200, json: { name: "@openai/codex", version: "0.47.0" } },
  times: 0,
});
await stack.signIn("alice");

const t = tests();
const row = (page, type) => page.locator(`tr.app-row[data-type="${type}"]`);
const text = async (locator) => (await locator.innerText()).replace(/\s+/g, " ").trim();
const codexFile = () => readFileSync(join(stack.home, ".codex/config.toml"), "utf8");
const owner = async () => (await stack.invoke("desktop_local_owner")).value;
// The screen is rebuilt once the account has loaded; act on it after that, and after detection.
const settled = async (page) => {
  await page.locator(".avatar").waitFor({ timeout: 60000 });
  await page.getByRole("button", { name: "Rescan apps" }).waitFor({ timeout: 60000 });
};
const rescan = async (page) => {
  const button = page.getByRole("button", { name: "Rescan apps" });
  await button.waitFor({ timeout: 60000 });
  await button.click();
  await button.waitFor({ timeout: 60000 });
};

t.test("installed and missing clients with their versions, and an update note from the registry", async () => {
  const s = await stack.openPage({ viewport: { width: 1280, height: 860 } });
  try {
    await s.page.goto(s.url("/clients"));
    await row(s.page, "codex").locator(".app-version", { hasText: "0.46.0" }).waitFor({ timeout: 60000 });
    await row(s.page, "claude-code").locator(".app-version", { hasText: "2.0.14" }).waitFor();
    await row(s.page, "kilo").locator(".app-version", { hasText: "Not installed" }).waitFor();
    await row(s.page, "workbuddy").locator(".app-status", { hasText: "Not connected" }).waitFor();
    await settled(s.page);
    await row(s.page, "codex").locator(".app-status", { hasText: "Not connected" }).waitFor();
    assert.equal(await row(s.page, "codex").locator(".app-status").getAttribute("title"), NOT_MANAGED);
    // Installed rows come first, in catalogue order.
    const order = await s.page.locator("tr.app-row").evaluateAll((rows) => rows.map((r) => r.dataset.type));
    assert.deepEqual(order.slice(0, 6), ["claude-code", "codex", "opencode", "claude-desktop", "codex-desktop", "workbuddy"]);
    await s.page.getByRole("button", { name: "Rescan apps" }).waitFor({ timeout: 60000 });
    assert.equal(await text(s.page.locator(".apps-summary")), "6 installed 0 configured");
    // OpenCode 1.x is found but cannot be connected, and is never inspected.
    const opencode = row(s.page, "opencode");
    assert.equal(await text(opencode.locator(".app-reason")), "Supports OpenCode 2.x. Update the app, then rescan.");
    assert.equal(await opencode.getByRole("button", { name: "Connect" }).isDisabled(), true);
    const ids = await s.page.evaluate(() => JSON.parse(localStorage.getItem("quorix:app-installations:v1")));
    const inspected = new Set(s.args.filter((_, i) => s.calls[i] === "inspect_client_connection").map((a) => a.clientId));
    assert.deepEqual(
      [...inspected].sort(),
      [ids["claude-code"].id, ids.codex.id, ids["claude-desktop"].id, ids["codex-desktop"].id, ids.workbuddy.id].sort(),
    );
    await row(s.page, "codex").getByRole("button", { name: "Connect" }).waitFor();
    // A missing managed tool offers the install dialog, a missing vendor tool its download page.
    assert.equal(await row(s.page, "gemini-cli").getByRole("button", { name: "Install" }).count(), 1);
    assert.match(await row(s.page, "kilo").getByRole("link", { name: "Install" }).getAttribute("href"), /^https:\/\//);
    // Every row's icon loads from the embedded assets.
    await s.page.waitForFunction(() => [...document.querySelectorAll(".app-icon img")].every((i) => i.complete && i.naturalWidth > 0));

    await s.page.getByRole("button", { name: "Check for updates" }).click();
    await row(s.page, "codex").locator(".app-update", { hasText: "Update available: 0.47.0" }).waitFor({ timeout: 60000 });
    assert.equal(await row(s.page, "codex").getByRole("button", { name: "Install separate copy" }).count(), 1);
    assert.equal(await text(row(s.page, "claude-code").locator(".app-update")), "Couldn't check for updates");
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

t.test("replies read for the previous account are dropped when another account signs in", async () => {
  const alice = await owner();
  let hold = false;
  const held = [];
  const s = await stack.openPage({
    doubles: {
      // Alice's state reads wait; then they reach the registry, which refuses them for bob.
      get_client_integration_state: async ({ displayOwner }) => {
        if (hold && displayOwner === alice) await new Promise((release) => held.push(release));
        return undefined;
      },
    },
  });
  try {
    await s.page.goto(s.url("/clients"));
    await row(s.page, "codex").locator(".app-status", { hasText: "Not connected" }).waitFor({ timeout: 60000 });
    await s.page.getByRole("button", { name: "Rescan apps" }).waitFor({ timeout: 60000 });
    hold = true;
    await s.page.getByRole("button", { name: "Rescan apps" }).click();
    const deadline = Date.now() + 30000;
    while (held.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.ok(held.length > 0, "no state read was held");
    await s.page.evaluate((o) => localStorage.removeItem(`quorix:app-connections:v1:${o}`), alice);

    await stack.signOut();
    await stack.signIn("bob");
    const bob = await owner();
    await s.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await s.page.locator(".avatar", { hasText: "B" }).waitFor();
    await rescan(s.page);
    held.forEach((release) => release());
    await s.page.waitForFunction(
      (o) => localStorage.getItem(`quorix:app-connections:v1:${o}`)?.includes('"codex"'),
      bob,
      { timeout: 30000 },
    );
    await s.page.waitForTimeout(1000);
    // Alice's late replies (refused for bob) neither mark a row nor store anything.
    assert.equal(await text(row(s.page, "codex").locator(".app-status")), "Not connected");
    assert.equal(await s.page.locator(".app-reason", { hasText: "DESKTOP_AUTH_REQUIRED" }).count(), 0);
    assert.equal(await s.page.evaluate((o) => localStorage.getItem(`quorix:app-connections:v1:${o}`), alice), null);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await stack.signOut();
    await stack.signIn("alice");
  }
});

t.test("connecting Codex CLI from the dialog writes its files; reconnecting asks for confirmation; disabling restores them", async () => {
  const s = await stack.openPage({ viewport: { width: 1280, height: 900 } });
  try {
    await s.page.goto(s.url("/clients"));
    await settled(s.page);
    const codex = row(s.page, "codex");
    await codex.getByRole("button", { name: "Connect" }).click();
    const dialog = s.page.getByRole("dialog", { name: "Choose models for Codex CLI" });
    await dialog.waitFor();
    await dialog.getByRole("combobox", { name: "Default model" }).waitFor();
    await stack.screenshot(s.page, "apps-connect-dialog-light-en");
    // gpt-5-codex matches the tool's vendor; gemini-2.5-pro also speaks openai, so "All models" has both.
    await dialog.getByRole("radio", { name: /Matched models/ }).waitFor();
    assert.equal(await dialog.getByRole("radio", { name: /Matched models/ }).isChecked(), true);
    assert.match(await text(dialog.locator(".scope-option").nth(1)), /All models 2 models GPT-5 Codex, Gemini 2.5 Pro/);
    assert.equal(await dialog.getByRole("combobox", { name: "Default model" }).inputValue(), "gpt-5-codex");
    await dialog.getByRole("button", { name: "Connect models" }).click();
    await s.page.getByText("Codex CLI settings updated. Start a new session to use the new settings.").waitFor({ timeout: 60000 });
    await codex.locator(".app-status", { hasText: "Configured" }).waitFor({ timeout: 60000 });
    await codex.getByRole("button", { name: "Switch model" }).waitFor();
    await stack.screenshot(s.page, "apps-connected-light-en");
    const written = codexFile();
    assert.match(written, /gpt-5-codex/);
    assert.notEqual(written, ORIGINAL_CODEX);
    const connectArgs = () => s.args.filter((_, i) => s.calls[i] === "desktop_connect");
    assert.deepEqual(connectArgs()[0], {
      clientId: connectArgs()[0].clientId,
      modelId: "gpt-5-codex",
      protocol: "openai",
      modelIds: ["gpt-5-codex"],
      confirmedReconnect: false,
      owner: await owner(),
      setCodexDefault: false,
    });

    // Reconnecting: its own title and confirmation, sent as a confirmed reconnection; all models.
    await codex.getByRole("button", { name: "Reconnect" }).click();
    const again = s.page.getByRole("dialog", { name: "Reconnect Codex CLI" });
    await again.getByRole("radio", { name: /All models/ }).check();
    await again.getByRole("button", { name: "Reconnect" }).click();
    await again.waitFor({ state: "detached", timeout: 60000 });
    assert.equal(connectArgs()[1].confirmedReconnect, true);
    assert.deepEqual(connectArgs()[1].modelIds, ["gpt-5-codex", "gemini-2.5-pro"]);
    // The key issued for Codex CLI now covers both models.
    const keys = await stack.fake.keys();
    const key = [keys].flat().find((k) => k.clientType === "codex");
    assert.deepEqual(key?.modelIds, ["gpt-5-codex", "gemini-2.5-pro"], JSON.stringify(keys));
    assert.match(codexFile(), /model = "gpt-5-codex"/);

    // The page has no control to disable; another Quorix process on the same data folder does it
    // while this page still shows the tool connected. "Switch model" then reads the state again: the
    // dialog says what changed and offers to reconnect, and the rows are read again.
    const disable = async () => {
      const disabled = await stack.invoke("disable_client_integration", { clientId: connectArgs()[0].clientId });
      assert.equal(disabled.ok, true, JSON.stringify(disabled));
      assert.equal(codexFile(), ORIGINAL_CODEX);
    };
    await disable();
    await codex.getByRole("button", { name: "Switch model" }).click();
    const stale = s.page.getByRole("dialog", { name: "Reconnect Codex CLI" });
    await stale.getByText("Codex CLI is no longer connected", { exact: false }).waitFor({ timeout: 30000 });
    await codex.locator(".app-status", { hasText: "Not connected" }).waitFor({ timeout: 30000 });
    await stack.screenshot(s.page, "apps-changed-elsewhere-light-en");
    await stale.getByRole("button", { name: "Reconnect" }).click();
    await stale.waitFor({ state: "detached", timeout: 60000 });
    assert.equal(connectArgs()[2].confirmedReconnect, true);
    await codex.locator(".app-status", { hasText: "Configured" }).waitFor({ timeout: 60000 });
    assert.match(codexFile(), /gpt-5-codex/);

    // Disabled elsewhere again: the window regaining focus is enough for the row to show it.
    await disable();
    await s.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await codex.locator(".app-status", { hasText: "Not connected" }).waitFor({ timeout: 30000 });
    await codex.getByRole("button", { name: "Reconnect" }).first().waitFor();
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

t.test("desktop apps on the native platform branch: blocked types cannot connect, Codex Desktop gets the notice, a refused model reloads the catalogue", async () => {
  let refuse = true;
  const s = await stack.openPage({
    doubles: {
      desktop_connect: () => {
        if (!refuse) return undefined;
        refuse = false;
        return { ok: false, error: "DESKTOP_MODEL_FORBIDDEN" };
      },
    },
  });
  try {
    await s.page.goto(s.url("/clients?kind=desktop"));
    await settled(s.page);
    // The Linux build refuses Claude Desktop always: its Connect is disabled, saying why.
    const claude = row(s.page, "claude-desktop");
    await claude.getByText("Automatic setup is unavailable on Linux for this app.").waitFor({ timeout: 60000 });
    assert.equal(await claude.getByRole("button", { name: "Connect" }).isDisabled(), true);

    await row(s.page, "codex-desktop").getByRole("button", { name: "Connect" }).click();
    const dialog = s.page.getByRole("dialog", { name: "Choose models for Codex Desktop" });
    // The default is always on: a notice, no box to untick.
    await dialog
      .getByText("Use Quorix as the default for new Codex chats. The CLI shares this user configuration. Reopen Codex from your applications menu after saving.")
      .waitFor();
    assert.equal(await dialog.getByRole("checkbox", { name: "Use Quorix by default when opening Codex" }).count(), 0);
    await dialog.getByRole("combobox", { name: "Default model" }).waitFor();
    const catalogCalls = () => s.calls.filter((c) => c === "desktop_models").length;
    const before = catalogCalls();
    await dialog.getByRole("button", { name: "Connect models" }).click();
    await dialog.getByText("The selected model is no longer available. Choose another model.").waitFor();
    assert.ok(catalogCalls() > before, "the catalogue was not asked again");
    await dialog.getByRole("button", { name: "Connect models" }).click();
    await s.page
      .getByText("Save your work and reopen Codex from your applications menu. Use a new chat or branch an old chat to use the Quorix default.")
      .waitFor({ timeout: 60000 });
    assert.equal(await s.page.getByRole("dialog", { name: "Restart Codex Desktop" }).count(), 0);
    assert.equal(s.args.filter((_, i) => s.calls[i] === "desktop_connect").at(-1).setCodexDefault, true);
    await row(s.page, "codex-desktop").locator(".app-status", { hasText: "Default set" }).waitFor({ timeout: 60000 });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

t.test("the install dialog runs the managed installation and the row shows the new version", async () => {
  const s = await stack.openPage();
  try {
    await s.page.goto(s.url("/clients?kind=cli"));
    await settled(s.page);
    await row(s.page, "gemini-cli").getByRole("button", { name: "Install" }).click();
    const dialog = s.page.getByRole("dialog", { name: "Manage separate Gemini CLI installation" });
    await dialog.getByText("Command Quorix will run").waitFor({ timeout: 30000 });
    // Words without quotes they do not need, the program by its name.
    assert.match(await text(dialog.locator("code").first()), /^npm install --global --prefix /);
    await dialog.getByText("On Linux, Quorix starts npm directly, never through a shell.").waitFor();
    assert.equal(await dialog.getByText("当前不支持 Windows 内受控安装，不会执行 shell 或 npm.cmd。").count(), 0);
    await dialog.getByRole("button", { name: "Confirm installation" }).click();
    await dialog.getByText("Verified version: 0.9.0").waitFor({ timeout: 60000 });
    // The plan's warnings and the result, all in the page's language.
    assert.doesNotMatch(await text(dialog), /[\u4e00-\u9fff]/);
    await dialog.getByRole("button", { name: "Done" }).click();
    await row(s.page, "gemini-cli").locator(".app-version", { hasText: "0.9.0" }).waitFor({ timeout: 60000 });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

t.test("each setup guide shows its sample with the gateway's address", async () => {
  const gateway = builtGateway();
  const s = await stack.openPage();
  try {
    await s.page.goto(s.url("/clients?kind=all"));
    await settled(s.page);
    const guide = async (type, name) => {
      await row(s.page, type).getByRole("button", { name: "Setup guide" }).click({ timeout: 60000 });
      const dialog = s.page.getByRole("dialog", { name: `Set up Quorix in ${name}` });
      await dialog.waitFor();
      return dialog;
    };
    let dialog = await guide("kimi-cli", "Kimi CLI");
    assert.equal(
      await dialog.locator("pre").textContent(),
      `[providers.quorix-manual]\ntype = "anthropic"\nbase_url = "${gateway}"\napi_key_env = "QUORIX_API_KEY"\n\n` +
        `[models.quorix-manual]\nprovider = "quorix-manual"\nmodel = "MODEL_ID"\nmax_context_size = 32768`,
    );
    await dialog.getByText("Compatible models on this account: claude-sonnet-4-5.").waitFor({ timeout: 30000 });
    await dialog.getByRole("button", { name: "Close" }).first().click();

    dialog = await guide("antigravity-cli", "Antigravity CLI");
    assert.deepEqual(JSON.parse(await dialog.locator("pre").textContent()), {
      modelProvider: "gemini",
      customModelsConfig: {
        customModels: { quorix: { modelName: `gemini-api://${new URL(gateway).host}/models/MODEL_ID`, label: "Quorix" } },
      },
    });
    assert.match(await dialog.locator("pre").textContent(), /^\{\n {2}"modelProvider"/);
    await dialog.getByText("Compatible models on this account: gemini-2.5-pro.").waitFor();
    await dialog.getByText(`Set GEMINI_API_KEY and GOOGLE_GEMINI_BASE_URL=${gateway} in the terminal.`, { exact: false }).waitFor();
    await dialog.getByRole("button", { name: "Close" }).first().click();

    dialog = await guide("deepseek-harness", "DeepSeek Harness");
    await dialog.getByText(`enter ${gateway}/v1 and your Quorix key.`, { exact: false }).waitFor();
    assert.equal(await dialog.locator("pre").count(), 0);
    assert.equal(await dialog.getByRole("link", { name: "View official setup instructions" }).count(), 0);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

t.test("screenshots in light and dark, English and Chinese", async () => {
  const s = await stack.openPage({ viewport: { width: 1280, height: 860 } });
  try {
    await s.page.goto(s.url("/clients"));
    for (const [locale, theme] of [["en", "light"], ["en", "dark"], ["zh-Hans", "light"], ["zh-Hans", "dark"]]) {
      await s.page.evaluate(
        ([l, th]) => {
          localStorage.setItem("quorix:locale:v1", l);
          localStorage.setItem("quorix-storage", JSON.stringify({ state: { theme: th }, version: 0 }));
        },
        [locale, theme],
      );
      await s.page.reload();
      await row(s.page, "codex").locator(".app-status").waitFor({ timeout: 60000 });
      await s.page.waitForFunction(() => !document.querySelector(".apps-actions .spin"), null, { timeout: 60000 });
      await s.page.waitForTimeout(250);
      await stack.screenshot(s.page, `apps-${theme}-${locale === "en" ? "en" : "zh"}`);
    }
  } finally {
    await s.close();
  }
});

t.test("signed out, the rows stay without status labels and no state is read", async () => {
  await stack.signOut();
  const s = await stack.openPage();
  try {
    await s.page.goto(s.url("/clients?kind=cli"));
    await row(s.page, "codex").locator(".app-version", { hasText: "0.46.0" }).waitFor({ timeout: 60000 });
    await s.page.getByRole("button", { name: "Rescan apps" }).waitFor({ timeout: 60000 });
    assert.equal(await s.page.locator(".app-status").count(), 0);
    assert.equal(await row(s.page, "codex").getByRole("button", { name: "Sign in to connect to Quorix" }).isDisabled(), false);
    assert.equal(s.calls.filter((c) => c === "get_client_integration_state" || c === "inspect_client_connection").length, 0);
    // The command-line tools only; clearing a search without hits shows them all again.
    const shown = () => s.page.locator("tr.app-row").evaluateAll((rows) => rows.map((r) => r.dataset.type));
    const cli = await shown();
    assert.ok(cli.includes("codex") && !cli.includes("codex-desktop") && !cli.includes("hermes"), cli.join());
    await s.page.getByRole("searchbox", { name: "Search applications" }).fill("nothing like it");
    await s.page.getByText("No matching applications").waitFor();
    await s.page.getByRole("button", { name: "Clear search" }).click();
    assert.deepEqual(await shown(), cli);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

await t.run(stack);
