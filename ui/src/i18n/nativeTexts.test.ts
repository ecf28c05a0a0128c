import { describe, expect, it } from "vitest";
import { LOCALES, translators } from ".";
import { catalogues } from "./locales";
import { NATIVE_ENDINGS, NATIVE_PATTERNS, NATIVE_TEXTS, nativeText } from "./nativeTexts";

const HAN = /[\u4e00-\u9fff]/;
const exact = Object.entries(NATIVE_TEXTS);

describe("native texts in the page's language", () => {
  it.each([...LOCALES])("%s shows every fixed native text as its own page text", (code) => {
    const t = translators[code];
    const wrong = exact.filter(([native, id]) => {
      const shown = nativeText(native, t);
      if (shown !== catalogues[code][id] || shown.trim() === "") return true;
      // A native text is shown byte for byte in its own language; only Chinese shows Chinese.
      if (code === "zh-Hans" && HAN.test(native)) return shown !== native;
      if (code === "en" && !HAN.test(native)) return shown !== native;
      return !code.startsWith("zh") && code !== "ja" && HAN.test(shown);
    });
    expect(wrong.map(([native]) => native)).toEqual([]);
  });

  it("keys each page text by one native text", () => {
    const ids = [...exact, ...NATIVE_PATTERNS, ...NATIVE_ENDINGS].map(([, id]) => id);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it.each([
    {
      received: "This application requires Node.js 20 or later (detected 18.19.0)",
      de: "Diese App braucht Node.js 20 oder neuer (gefunden: 18.19.0).",
      "zh-Hans": "此应用需要 Node.js 20 或以上版本（检测到 18.19.0）。",
    },
    {
      received:
        "npm installation failed (exit signal). Raw process output is withheld to avoid leaking credentials; check connectivity, Node compatibility and directory permissions",
      de: "Die npm-Installation ist fehlgeschlagen (Exit signal). Die Ausgabe wird nicht gezeigt, damit keine Zugangsdaten offenliegen; prüfen Sie Netzwerk, Node-Kompatibilität und Ordnerrechte.",
      "zh-Hans": "npm 安装失败（退出 signal）。为避免泄露凭据，不显示原始输出；请检查网络、Node 兼容性和目录权限。",
    },
    {
      received: "无法锁定 Quorix 数据文件夹「/home/ada/.local/share/quorix」，未改动任何配置。请确认它是当前用户可读写的普通文件夹（不是链接）后重试。",
      de: "Der Quorix-Datenordner „/home/ada/.local/share/quorix“ ließ sich nicht sperren, keine Einstellung wurde geändert. Prüfen Sie, ob es ein normaler Ordner (kein Link) ist, den Ihr Benutzer lesen und schreiben kann, und versuchen Sie es erneut.",
      "zh-Hans": "无法锁定 Quorix 数据文件夹「/home/ada/.local/share/quorix」，未改动任何配置。请确认它是当前用户可读写的普通文件夹（不是链接）后重试。",
    },
    {
      received: "无法写入接入标记「/home/ada/.config/quorix/backups/integrations/c1/connecting」，未改动客户端配置。请确认该位置可由 Quorix 写入普通文件（不是文件夹、链接或管道）后重试。",
      de: "Die Verbindungsmarke „/home/ada/.config/quorix/backups/integrations/c1/connecting“ ließ sich nicht schreiben, die Einstellungen der App wurden nicht geändert. Prüfen Sie, ob Quorix dort eine normale Datei (keinen Ordner, Link oder Pipe) schreiben kann, und versuchen Sie es erneut.",
      "zh-Hans": "无法写入接入标记「/home/ada/.config/quorix/backups/integrations/c1/connecting」，未改动客户端配置。请确认该位置可由 Quorix 写入普通文件（不是文件夹、链接或管道）后重试。",
    },
    {
      received: "Config transaction failed: Cannot persist file: No space left on device; rollback: Ok(()); backup /b/1.json",
      de: "Änderung der Einstellungen fehlgeschlagen: Datei nicht speicherbar: No space left on device; Zurücksetzen: Ok(()); Sicherung /b/1.json",
      "zh-Hans": "配置修改失败：无法保存文件：No space left on device；回滚：Ok(())；备份 /b/1.json",
    },
  ])("carries the variable part of $received", (c) => {
    expect(nativeText(c.received, translators.de)).toBe(c.de);
    expect(nativeText(c.received, translators["zh-Hans"])).toBe(c["zh-Hans"]);
  });

  // An update check's message: a sentence, then one or two notes.
  const AVAILABLE = "官方更新源发现新版本";
  const MANAGED = "；升级仅管理 Quorix 独立安装，执行前仍须通过安装环境检查及确认";
  const OPENCODE = "；OpenCode 官方包为 @opencode/cli，跨主版本不保证兼容；1.x 配置不可直接按 2.x 写入，当前自动接入仅支持 2.x";
  it.each([
    {
      received: AVAILABLE + MANAGED,
      en: "The official update source has a newer version; updating manages only Quorix's separate installation and still needs the installation checks and your confirmation",
    },
    {
      received: "官方更新源返回 HTTP 503，无法确认最新版本",
      en: "The official update source answered HTTP 503; the latest version couldn't be confirmed",
    },
    {
      received: AVAILABLE + MANAGED + OPENCODE,
      en: "The official update source has a newer version; updating manages only Quorix's separate installation and still needs the installation checks and your confirmation; the official OpenCode package is @opencode/cli and major versions may not be compatible; 1.x settings can't be written as 2.x, and automatic setup supports 2.x only",
    },
    { received: "something new" + MANAGED, en: "something new" + MANAGED },
    { received: MANAGED, en: MANAGED },
  ])("shows a sentence with its endings: $en", ({ received, en }) => {
    expect(nativeText(received, translators.en)).toBe(en);
    expect(nativeText(received, translators["zh-Hans"])).toBe(received);
  });

  it.each([
    ["an unknown text", "网络请求失败"],
    ["a known text with more after it", "此接入不属于当前账号。 "],
    ["a code", "DESKTOP_MODEL_FORBIDDEN"],
    ["an empty text", ""],
    ["a pattern's text without its ending", "This application requires Node.js 20 or later"],
  ])("shows %s as received", (_, received) => {
    for (const code of LOCALES) expect(nativeText(received, translators[code])).toBe(received);
  });

  it("shows a summary in English and Japanese, and as sent in Chinese", () => {
    const closed = "Quorix 接入已关闭，已恢复接入前配置。";
    expect(nativeText(closed, translators.en)).toBe("The Quorix integration is off. The settings from before it were restored.");
    expect(nativeText(closed, translators.ja)).toBe("Quorix の接続はオフです。接続前の設定に戻しました。");
    expect(nativeText(closed, translators["zh-Hans"])).toBe(closed);
  });
});
