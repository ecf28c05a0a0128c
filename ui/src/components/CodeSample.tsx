import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useMessages } from "../i18n";

const COPIED_MS = 1800;

/** A code sample to paste elsewhere, with a button that copies it whole. */
export function CodeSample({ text, className = "" }: { text: string; className?: string }) {
  const messages = useMessages();
  const [state, setState] = useState<"idle" | "copied" | "failed">("idle");
  const reset = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(reset.current), []);

  const copy = async () => {
    window.clearTimeout(reset.current);
    try {
      await navigator.clipboard.writeText(text);
      setState("copied");
      reset.current = window.setTimeout(() => setState("idle"), COPIED_MS);
    } catch {
      setState("failed");
    }
  };

  return (
    <div className="code-sample">
      <pre className={`code-block ${className}`.trim()}>{text}</pre>
      <button type="button" className="button small code-copy" onClick={() => void copy()}>
        {state === "copied" ? <Check size={12} aria-hidden /> : <Copy size={12} aria-hidden />}
        {state === "copied" ? messages.common.copied : messages.common.copy}
      </button>
      <span className={state === "failed" ? "code-copy-error" : "visually-hidden"} role="status">
        {state === "failed" ? messages.common.copyFailed : state === "copied" ? messages.common.copied : ""}
      </span>
    </div>
  );
}
