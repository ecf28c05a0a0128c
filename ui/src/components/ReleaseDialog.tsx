import { ArrowRight, ArrowUpToLine, Download, ShieldCheck } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { checkRelease, installRelease } from "../bridge/commands";
import { releaseFailure, type ReleaseFailure } from "../bridge/errors";
import { Channel, isDesktopShell } from "../bridge/invoke";
import type { DesktopRelease, UpdateProgress } from "../bridge/types";
import { useLocale } from "../i18n";
import { Modal } from "./Modal";
import { progressLine, releaseTexts } from "./releaseTexts";

// One release check per page load, shared by every showing of the dialog; a failed check is no release.
let releaseCheck: Promise<DesktopRelease | null> | null = null;

export function sharedReleaseCheck(): Promise<DesktopRelease | null> {
  releaseCheck ??= checkRelease().catch(() => null);
  return releaseCheck;
}

/** Forgets the page load's check, as a new page load would (tests only). */
export function resetReleaseCheck(): void {
  releaseCheck = null;
}

export function ReleaseDialog() {
  const locale = useLocale();
  const texts = releaseTexts[locale];
  const [release, setRelease] = useState<DesktopRelease | null>(null);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [failure, setFailure] = useState<ReleaseFailure | null>(null);
  const installing = useRef(false);

  useEffect(() => {
    if (!isDesktopShell) return;
    let shown = true;
    void sharedReleaseCheck().then((r) => {
      if (shown) setRelease(r);
    });
    return () => {
      shown = false;
    };
  }, []);

  if (!release) return null;

  const install = async () => {
    if (installing.current) return;
    installing.current = true;
    setFailure(null);
    setProgress({ stage: "downloading", received: 0, total: null });
    const channel = new Channel<UpdateProgress>((message) => setProgress(message));
    try {
      await installRelease(release.version, channel);
      // Success: the application restarts; the last stage stays on screen until then.
    } catch (e) {
      channel.onmessage = () => {};
      channel.close();
      setProgress(null);
      setFailure(releaseFailure(e));
      installing.current = false;
    }
  };

  const busy = release.mandatory || progress !== null;
  const line = progress ? progressLine(progress, locale) : null;

  return (
    <Modal
      open
      onClose={() => setRelease(null)}
      busy={busy}
      title={release.mandatory ? texts.required : texts.ready}
      description={release.mandatory ? texts.description : texts.optional}
      className="release-dialog"
      artwork={
        <div className="release-emblem" aria-hidden>
          <ArrowUpToLine size={22} />
        </div>
      }
    >
      <div className="release-versions">
        <div>
          <span className="muted">{texts.installed}</span>
          <strong className="mono">{release.currentVersion}</strong>
        </div>
        <ArrowRight size={16} aria-hidden className="muted" />
        <div className="release-new">
          <span className="muted">{texts.latest}</span>
          <strong className="mono">{release.version}</strong>
        </div>
      </div>
      {release.notes !== null && release.notes !== "" && <pre className="release-notes">{release.notes}</pre>}
      {progress && (
        <div className="release-progress" role="status">
          <div className="release-stage">{texts[progress.stage]}</div>
          {progress.stage === "downloading" && (
            <>
              <div className="release-bytes mono">{line}</div>
              {progress.total !== null && progress.total !== undefined ? (
                <progress className="release-bar" aria-label={texts.downloading} max={progress.total} value={progress.received} />
              ) : (
                <progress className="release-bar indeterminate" aria-label={texts.downloading} />
              )}
            </>
          )}
        </div>
      )}
      {failure && (
        <div className="notice error" role="alert">
          {texts[failure]}
        </div>
      )}
      <div className="release-foot">
        <span className="release-trust muted">
          <ShieldCheck size={14} aria-hidden />
          {texts.verified}
        </span>
        {!progress && (
          <div className="release-buttons">
            {!release.mandatory && (
              <button type="button" className="button quiet" onClick={() => setRelease(null)}>
                {texts.later}
              </button>
            )}
            <button type="button" className="button primary" onClick={() => void install()}>
              <Download size={14} aria-hidden />
              {failure ? texts.retry : texts.update}
            </button>
          </div>
        )}
      </div>
    </Modal>
  );
}
