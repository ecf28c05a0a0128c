import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentMessages, localeStore, messagesFor, translators } from ".";
import { LOCALE_KEY } from "../storage";
import { LOCALES } from "./languages";
import { parseStoredPreference, resetLocaleStore } from "./localeStore";
import { catalogues, type LocaleTexts } from "./locales";
import { MESSAGE_IDS, PARAMS, type Messages } from "./messages";
import { matchSystemLocale } from "./systemLocale";
import { fillPlaceholders, makeTranslator, placeholdersOf } from "./translate";

function setBrowserLanguages(languages: string[], language = languages[0] ?? "") {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
  vi.spyOn(navigator, "language", "get").mockReturnValue(language);
}

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("system language match", () => {
  it.each([
    [["nb-NO", "de-AT", "en"], undefined, "de"],
    [["zh-TW", "en"], undefined, "zh-Hant"],
    [["zh-HK"], undefined, "zh-Hant"],
    [["zh-Hant"], undefined, "zh-Hant"],
    [["zh"], undefined, "zh-Hans"],
    [["zh-CN"], undefined, "zh-Hans"],
    [["zh-SG"], undefined, "zh-Hans"],
    [["zh_TW"], undefined, "zh-Hant"],
    [["pt-BR"], undefined, "pt"],
    [["en-GB", "fr"], undefined, "en"],
    [["!!", "ja-JP"], undefined, "ja"],
    [["nb-NO", "sv"], undefined, "en"],
    [[], "ko-KR", "ko"],
    [[], "", "en"],
  ])("%j (single language %s) gives %s", (languages, language, expected) => {
    expect(matchSystemLocale({ languages, language })).toBe(expected);
  });

  it("falls back to English without browser information", () => {
    expect(matchSystemLocale(undefined)).toBe("en");
  });
});

describe("language preference", () => {
  it.each([
    ["zh-CN", "zh-Hans"],
    ["zh-Hans", "zh-Hans"],
    ["system", "system"],
    ["de", "de"],
    ["fr-FR", "system"],
    ["EN", "system"],
    ["", "system"],
    [null, "system"],
  ])("stored %j reads as %s", (stored, preference) => {
    expect(parseStoredPreference(stored)).toBe(preference);
  });

  it("starts from storage: zh-CN becomes zh-Hans, an unknown code follows the system", () => {
    setBrowserLanguages(["de-DE"]);
    localStorage.setItem(LOCALE_KEY, "zh-CN");
    resetLocaleStore();
    expect(localeStore.getState()).toMatchObject({ preference: "zh-Hans", locale: "zh-Hans" });
    localStorage.setItem(LOCALE_KEY, "fr-FR");
    resetLocaleStore();
    expect(localeStore.getState()).toMatchObject({ preference: "system", locale: "de" });
  });

  it("stores the preference as plain text and follows the system only for 'system'", () => {
    setBrowserLanguages(["ja"]);
    const store = localeStore.getState();
    store.setPreference("fr");
    expect(localStorage.getItem(LOCALE_KEY)).toBe("fr");
    setBrowserLanguages(["ko"]);
    localeStore.getState().refreshSystemLocale();
    expect(localeStore.getState().locale).toBe("fr");
    localeStore.getState().setPreference("system");
    expect(localStorage.getItem(LOCALE_KEY)).toBe("system");
    expect(localeStore.getState().locale).toBe("ko");
    setBrowserLanguages(["es-MX"]);
    localeStore.getState().refreshSystemLocale();
    expect(localeStore.getState().locale).toBe("es");
  });

  it("keeps working when storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    setBrowserLanguages(["vi"]);
    resetLocaleStore();
    expect(localeStore.getState()).toMatchObject({ preference: "system", locale: "vi" });
    localeStore.getState().setPreference("th");
    expect(localeStore.getState().locale).toBe("th");
  });
});

describe("text function", () => {
  it.each([
    ["Hello {name}", { name: "Ada" }, "Hello Ada"],
    ["{a}{b}{a}", { a: "1", b: "2" }, "121"],
    ["Hello {missing}", { name: "Ada" }, "Hello {missing}"],
    ["Hello {name}", undefined, "Hello {name}"],
    ["{toString}", {}, "{toString}"],
    ["{not a name} {x_1}", { x_1: "ok" }, "{not a name} ok"],
    ["Total {n}", { n: 1234 }, "Total 1,234"],
  ])("fills %j with %j", (text, params, shown) => {
    expect(fillPlaceholders(text, params, "en")).toBe(shown);
  });

  it("formats numeric parameters in the language's number format", () => {
    expect(fillPlaceholders("{n}", { n: 1234 }, "de")).toBe("1.234");
  });

  it("shows the language's text of an id", () => {
    const de = makeTranslator("de", { ...catalogues.de, "login.resend": "Erneut senden in {seconds} s" });
    expect(de("login.resend", { seconds: 5 })).toBe("Erneut senden in 5 s");
    expect(de("usage.perPageUnit")).toBe("");
    expect(translators["zh-Hans"]("nav.clients")).toBe("应用管理");
    expect(translators.en("nav.clients")).toBe("Applications");
  });

  it("picks the count form by `n`: exactly one, then the plural category, else `other`", () => {
    const texts: LocaleTexts = {
      ...catalogues.ru,
      "apps.modelCount": { "=1": "ровно {n}", one: "{n} one", few: "{n} few", other: "{n} other" },
    };
    const ru = makeTranslator("ru", texts);
    const shown = (n: number | string | undefined) => ru("apps.modelCount", n === undefined ? undefined : { n });
    expect([1, 21, 3, 5, 1.5].map(shown)).toEqual(["ровно 1", "21 one", "3 few", "5 other", "1,5 other"]);
    // No number to count: the `other` form, placeholders left as they are.
    expect([shown("2"), shown(undefined)]).toEqual(["2 other", "{n} other"]);
  });

  it("chooses the English singular before the look-up", () => {
    expect(messagesFor("en").overview.notConnected(1)).toBe("1 app isn't connected");
    expect(messagesFor("en").overview.notConnected(2)).toBe("2 apps aren't connected");
    expect(messagesFor("zh-Hans").overview.notConnected(1)).toBe("1 项配置尚未接入");
    expect(messagesFor("en").apps.modelCount(1)).toBe("1 model");
    expect(messagesFor("en").apps.modelCount(1200)).toBe("1,200 models");
    expect(messagesFor("zh-Hans").apps.modelCount(3)).toBe("3 个");
    expect(messagesFor("en").login.resend(9)).toBe("Resend in 9s");
    expect(messagesFor("zh-Hans").usage.total(12345)).toBe("共 12,345 条");
    expect(messagesFor("de").usage.perPageUnit).toBe("");
  });

  it("switches the tree read by currentMessages with the language", () => {
    localeStore.getState().setPreference("zh-Hans");
    expect(currentMessages().nav.clients).toBe("应用管理");
    localeStore.getState().setPreference("en");
    expect(currentMessages().nav.clients).toBe("Applications");
  });
});

// Every id of the catalogue by group, in catalogue order; "key(a,b)" takes parameters a and b.
const KEYS: Record<string, string> = {
  common:
    "cancel copy copied copyFailed close closeDialog retry refresh signIn signInQuorix actions model time delete saving loadingModels " +
    "browserError desktopOnly operationFailed invalidCatalog",
  nav:
    "dashboard clients models stats preferences skip brand navigation studio beta light dark workspace balance " +
    "addFunds accountMenu console logout logoutTitle logoutDescription signingOut confirmLogout",
  preferences: "appearance theme themeLabel light dark language system",
  models: "title openInBrowser",
  usage:
    "signIn exportPage exported(name) history timeZone source input output cost loading failed empty network total(n) perPage " +
    "perPageUnit pageSize previous next",
  login:
    "turnstile credentials invalidCode slowDown authRequired registrationFailed verificationFailed expired " +
    "registered codeSent waiting returnAfter cancel twoFactor twoFactorPlaceholder email username " +
    "usernamePlaceholder verificationCode codePlaceholder sending resend(seconds) sendCode password newPassword " +
    "passwordPlaceholder registering signingIn verify create or openingGoogle google back haveAccount noAccount " +
    "secretServiceMissing secretServiceRetry secretServiceChecking",
  overview:
    "accountUsage usageError scope details sampleInfo(limit,sampled) sampleWhole(limit) daily dayLabel(date,value) " +
    "daySampleLabel(date) noSample sampleTotal weekTotal dailyAmounts byModel modelGroups unnamedModel otherModels " +
    "noSampleWeek noWeek emptyFirst emptyLater recent amount description openApps loadingAccount accountFailed " +
    "signIn reconnect signInDescription totals available totalSpent requests localApps " +
    "appSummary(installed,configured,review) detect undetected goDetect unconfirmed viewConfig notConnected(n) " +
    "connectDescription viewApps caughtUp detectionFailed loadingApps",
  // Each with a description and a version note.
  applicationDetails:
    "claude-code codex gemini-cli kimi-cli antigravity-cli opencode kilo hermes openclaw deepseek-harness " +
    "claude-desktop codex-desktop opencode-desktop workbuddy workbuddy-ai",
  apps:
    "categories.all categories.desktop categories.cli categories.agent agentReload.openclaw agentReload.hermes " +
    "agentReload.kimi-cli signInToConnect signInFirst maxModels configuredNotice(name,next) reloadOpenCode " +
    "pairNext launchNext harnessNext workBuddyNext newSession geminiTrust unavailable restartCodexError restartClaudeError " +
    "updateInApp checking updateFailed notChecked versionChanged newVersion(version) latest updateUnsupported " +
    "versionUnknown description all detecting rescan check dismiss filterLabel searchLabel search installed " +
    "configured accountError catalogError(error) retryModels checkFailed(error) list application version " +
    "modelSettings modelActions busy desktopOnly detectingLocal installFirst updateFirst(note) reading " +
    "restoreFirst localVersion unknownInstalled notInstalled notDetected install updateManaged installSeparate " +
    "update installSeparateButton manual configuredStatus connected unknown notConnected review reconnect pair " +
    "launch guide switchModel connect noMatch tryOther clearSearch pairTitle pairDescription pairLink " +
    "guideTitle(name) guideDescription listSeparator guideModels(models,more) noGuideModels officialGuide openKeys " +
    "restartTitle(name) desktopApp restartCodex restartOther later restarting restart backupNote backups " +
    "switchTitle(name) reconnectTitle(name) connectTitle(name) signInForModels noteOpenCode noteOpenCodeDesktop " +
    "noteKimi noteAntigravity noteHarness noteAgent(reload) scope matched allModels custom modelCount(n) " +
    "moreModels(n) scopeDetail(title) customList availableSearch searchModels selected(n,total) selectResults " +
    "clear availableList noModelsMatch defaultModel selectOne noModels protocolConflict confirmSwitch " +
    "confirmReconnect confirmConnect installTitle(name) installDescription checkingInstall command " +
    "installPath(path) blockedInstall verifiedVersion(version) launchPath pathHelp installWarning done installing " +
    "confirmInstall guideMoreModels restartCodexDefault codexWindowsReopen codexWindowsDefault codexUseDefault " +
    "codexDefaultOn codexDefaultRestore codexLaunchOnly defaultSet modelAdded defaultChanged launchOnly " +
    "windowsUnavailable codexLinuxReopen codexLinuxDefault linuxUnavailable installLinuxShell",
  guides:
    "kimiCli.intro kimiCli.keyStep kimiCli.configStep kimiCli.closing antigravityCli.intro antigravityCli.keyStep " +
    "antigravityCli.launchStep(url) antigravityCli.closing deepseekHarness.keyStep deepseekHarness.providerStep(url) " +
    "deepseekHarness.modelStep deepseekHarness.closing",
  modelList:
    "title description search modelColumn priceColumn officialPrice copy copied copyError clear empty noMatch " +
    "loadError retry previous next pending count(first,last,total,n) provider allProviders type allTypes " +
    "kinds.general kinds.image kinds.video save(percent) peak offPeak monFri otherTimes rates.input rates.output " +
    "rates.cacheRead rates.cacheWrite rates.cacheWrite1h rates.cacheWrite12h rates.imageInput " +
    "rates.cachedImageInput rates.imageOutput rates.audioInput rates.audioOutput rates.imageCount rates.default " +
    "units.tokens units.image units.second units.request units.videoTokens",
  release:
    "ready required description optional update later retry installed latest downloading verifying installing " +
    "verified downloadError installError verifyError",
};

/** The catalogue's ids of a group, "key(a,b)" for a text with parameters. */
function keysOf(group: string): string[] {
  const params = PARAMS as Partial<Record<string, readonly string[]>>;
  return MESSAGE_IDS.filter((id) => id.startsWith(`${group}.`)).map((id) => {
    const key = id.slice(group.length + 1);
    const names = params[id];
    return names ? `${key}(${names.join(",")})` : key;
  });
}

/** The English texts of an id, each count form included. */
function englishForms(id: keyof typeof PARAMS | (typeof MESSAGE_IDS)[number]): string[] {
  const text = catalogues.en[id];
  return typeof text === "string" ? [text] : Object.values(text);
}

// Texts that English leaves out on purpose.
const EMPTY_IN_ENGLISH = ["usage.perPageUnit"];
// Parameters a text may leave out of its words: the count that only picks the form.
const COUNT_ONLY: Record<string, string> = { "modelList.count": "n" };

describe("catalogue", () => {
  beforeEach(() => localeStore.getState().setPreference("en"));

  it("gives every text with placeholders its parameters, and every parameter a place", () => {
    const params = PARAMS as Partial<Record<string, readonly string[]>>;
    for (const id of MESSAGE_IDS) {
      for (const en of englishForms(id)) {
        if (!EMPTY_IN_ENGLISH.includes(id)) expect(en, id).not.toBe("");
        const names = (params[id] ?? []).filter((name) => COUNT_ONLY[id] !== name);
        expect([...new Set(placeholdersOf(en))].sort(), id).toEqual([...names].sort());
      }
    }
    expect(MESSAGE_IDS.length).toBeGreaterThan(400);
  });

  it("has every id in catalogue order, with its parameters in call order", () => {
    expect([...new Set(MESSAGE_IDS.map((id) => id.split(".")[0]))]).toEqual(Object.keys(KEYS));
    for (const [group, expected] of Object.entries(KEYS)) {
      const keys = keysOf(group);
      if (group === "preferences") {
        // The shown texts come first; the rest belong to the backups screen.
        expect(keys.slice(0, 7), group).toEqual(expected.split(" "));
        expect(keys, group).toHaveLength(7 + 23);
      } else if (group === "applicationDetails") {
        expect(keys, group).toEqual(expected.split(" ").flatMap((type) => [`${type}.description`, `${type}.note`]));
      } else {
        expect(keys, group).toEqual(expected.split(" "));
      }
    }
  });

  it.each<[string, (m: Messages) => string, string]>([
    [
      "overview.sampleInfo",
      (m) => m.overview.sampleInfo(100, 37),
      "The chart includes 37 of the most recent 100 records from the last 7 days. It may not reflect all spending.",
    ],
    ["overview.dayLabel", (m) => m.overview.dayLabel("5/12", "$3.00"), "5/12, $3.00"],
    ["overview.appSummary", (m) => m.overview.appSummary(4, 2, 1), "4 installed · 2 configured · 1 to review"],
    ["apps.configuredNotice", (m) => m.apps.configuredNotice("Kilo", "Go."), "Kilo settings updated. Go."],
    [
      "apps.guideModels",
      (m) => m.apps.guideModels("a, b", ", and others"),
      "Compatible models on this account: a, b, and others. Check which models your dedicated key can access.",
    ],
    ["apps.selected", (m) => m.apps.selected(3, 1200), "3 of 1,200 selected"],
    [
      "apps.updateFirst",
      (m) => m.apps.updateFirst("Supports OpenCode 2.x"),
      "Supports OpenCode 2.x. Update the app, then rescan.",
    ],
  ])("%s fills its parameters in call order", (_key, show, text) => {
    expect(show(messagesFor("en"))).toBe(text);
  });

  it("builds one tree per language", () => {
    for (const code of LOCALES) expect(messagesFor(code).nav.dashboard, code).toBeTruthy();
    expect(messagesFor("zh-Hans").applicationDetails.codex).toEqual({
      description: "Codex 命令行工具，独立配置与接入 Key",
      note: "仅修改 CLI 默认配置，不影响 Codex Desktop",
    });
  });
});
