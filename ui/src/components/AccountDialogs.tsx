import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { useMessages } from "../i18n";
import { accountStore } from "../stores/accountStore";
import { Modal } from "./Modal";

/** The sign-in dialog's frame; its form is created each time it opens. */
export function SignInDialog() {
  const messages = useMessages();
  const loginOpen = accountStore((s) => s.loginOpen);
  const account = accountStore((s) => s.account);
  const closeLogin = accountStore((s) => s.closeLogin);
  return (
    <Modal
      open={loginOpen && account === null}
      onClose={closeLogin}
      title={messages.common.signInQuorix}
      className="signin-dialog"
      artwork={
        <div className="signin-art" aria-hidden>
          <img src="/quorix.svg" width={46} height={46} alt="" />
        </div>
      }
    >
      <div className="signin-body" data-testid="signin-body" />
    </Modal>
  );
}

export function SignOutDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const messages = useMessages();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    if (open) setError("");
  }, [open]);

  const confirm = async () => {
    setBusy(true);
    try {
      await accountStore.getState().logout();
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      open={open}
      onClose={onClose}
      busy={busy}
      title={messages.nav.logoutTitle}
      description={messages.nav.logoutDescription}
    >
      {error && (
        <div className="notice error" role="alert">
          {error}
        </div>
      )}
      <div className="modal-actions">
        <button type="button" className="button quiet" onClick={onClose} disabled={busy}>
          {messages.common.cancel}
        </button>
        <button type="button" className="button danger" onClick={() => void confirm()} disabled={busy}>
          {busy && <Loader2 size={14} className="spin" aria-hidden />}
          {busy ? messages.nav.signingOut : messages.nav.confirmLogout}
        </button>
      </div>
    </Modal>
  );
}
