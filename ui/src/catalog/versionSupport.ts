// Which installed versions the page can connect. Automatic setup of a few tools only works with
// the release lines their writers know; every other tool is supported whatever its version, also
// when the version could not be read.

const ANTIGRAVITY = /^1\.5\.(\d+)$/;

/** True when the installed `version` (null or empty when unknown) of `type` can be connected. */
export function isVersionSupported(type: string, version: string | null | undefined): boolean {
  const text = version ?? "";
  switch (type) {
    case "antigravity-cli": {
      const m = ANTIGRAVITY.exec(text);
      return m !== null && Number(m[1]) >= 15;
    }
    case "deepseek-harness":
      return text === "0.2.3-alpha.2";
    case "opencode":
    case "opencode-desktop":
    case "kimi-cli":
      return text.startsWith("2.");
    default:
      return true;
  }
}
