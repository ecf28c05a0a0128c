import { describe, expect, it } from "vitest";
import { LOCALES, translators } from ".";
import { catalogues } from "./locales";
import { NATIVE_PATTERNS, NATIVE_TEXTS, nativeText } from "./nativeTexts";

const HAN = /[\u4e00-\u9fff]/;
const exact = Object.entries(NATIVE_TEXTS);

describe("native texts in the page's language", () => {
  it.each([...LOCALES])("%s shows every fixed native text as its own page text", (code) => {
    const t = translators[code];
    const wrong = exact.filter(([native, id]) => {
      const shown = nativeText(native, t);
      if (shown !== catalogues[code][id] || shown.trim() === "") return true;
      // Only Chinese shows Chinese; a Chinese native text is shown byte for byte there.
      if (code === "zh-Hans") return HAN.test(native) && shown !== native;
      return !code.startsWith("zh") && code !== "ja" && HAN.test(shown);
    });
    expect(wrong.map(([native]) => native)).toEqual([]);
  });

  it("keys each page text by one native text", () => {
    const ids = [...exact.map(([, id]) => id), ...NATIVE_PATTERNS.map(([, id]) => id)];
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
  ])("carries the variable part of $received", (c) => {
    expect(nativeText(c.received, translators.de)).toBe(c.de);
    expect(nativeText(c.received, translators["zh-Hans"])).toBe(c["zh-Hans"]);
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
