import { LOCALES, messagesFor, type Locale } from "../i18n";
import type { UpdateProgress } from "../bridge/types";

// The release dialog's texts (catalogue ids `release.*`), looked up by the current language directly.
export interface ReleaseTexts {
  ready: string;
  required: string;
  description: string;
  optional: string;
  update: string;
  later: string;
  retry: string;
  installed: string;
  latest: string;
  downloading: string;
  verifying: string;
  installing: string;
  restarting: string;
  verified: string;
  downloadError: string;
  installError: string;
  verifyError: string;
  startError: string;
  restoreError: string;
}

export const releaseTexts: Readonly<Record<Locale, ReleaseTexts>> = Object.fromEntries(
  LOCALES.map((code) => [code, { ...messagesFor(code).release }]),
) as Record<Locale, ReleaseTexts>;

const MEGABYTE = 1_000_000;

/** A byte count in megabytes, at most one fraction digit, in the language's number format. */
export function megabytes(bytes: number, locale: Locale): string {
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(bytes / MEGABYTE)} MB`;
}

/**
 * The byte line while downloading, e.g. "2% · 1.2 MB / 50 MB"; without a known total only the received
 * amount. Null for the other stages.
 */
export function progressLine(progress: UpdateProgress, locale: Locale): string | null {
  if (progress.stage !== "downloading") return null;
  const { received, total } = progress;
  let line = "";
  if (total !== null && total !== undefined && total > 0) {
    line += `${Math.min(100, Math.floor((received / total) * 100))}% · `;
  }
  line += megabytes(received, locale);
  if (total !== null && total !== undefined) line += ` / ${megabytes(total, locale)}`;
  return line;
}
