import { useEffect, useState } from "react";
import { getAppVersion } from "./commands";
import { isDesktopShell } from "./invoke";

/** The program's version once the window has answered; null outside the window or on failure. */
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!isDesktopShell) return;
    let live = true;
    getAppVersion().then(
      (v) => live && setVersion(v),
      () => {}, // no version shown
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}
