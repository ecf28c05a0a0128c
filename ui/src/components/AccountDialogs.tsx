import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { accountApi } from "../bridge/commands";
import { errorText, isStoreUnavailable, signInErrorText } from "../bridge/errors";
import { isDesktopShell } from "../bridge/invoke";
import type { LoginStart } from "../bridge/types";
import { currentMessages, useLocale, useMessages } from "../i18n";
import { accountStore } from "../stores/accountStore";
import { Modal } from "./Modal";
import { countDown, pollDeadline, pollDelayMs, RESEND_SECONDS } from "./signInRules";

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
      artwork={<SignInArtwork />}
    >
      <SignInForm />
    </Modal>
  );
}

/** The band above the sign-in title: a drifting grid, a pulsing glow, network lines and the logo. */
function SignInArtwork() {
  return (
    <div className="signin-art" aria-hidden>
      <div className="signin-grid" />
      <div className="signin-glow" />
      <svg className="signin-network" viewBox="0 0 420 124" preserveAspectRatio="none">
        <path d="M40 96 L128 58 L210 62" />
        <path d="M380 28 L292 66 L210 62" />
        <path d="M70 22 L150 40" />
        <path d="M350 104 L270 88" />
        <path className="signal" d="M40 96 L128 58 L210 62" />
        <path className="signal" d="M380 28 L292 66 L210 62" />
        <circle cx="128" cy="58" r="3" />
        <circle cx="292" cy="66" r="3" />
        <circle cx="150" cy="40" r="2.5" />
      </svg>
      <img src="/quorix.svg" width={46} height={46} alt="" />
    </div>
  );
}

function GoogleMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 48 48" aria-hidden>
      <path fill="#EA4335" d="M24 9.5c3.5 0 6.6 1.2 9.1 3.6l6.8-6.8C35.8 2.4 30.3 0 24 0 14.6 0 6.6 5.4 2.7 13.3l7.9 6.1C12.5 13.6 17.8 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.1 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.4c-.5 2.9-2.2 5.3-4.6 6.9l7.4 5.8c4.3-4 6.9-9.9 6.9-17.2z" />
      <path fill="#FBBC05" d="M10.6 28.6A14.5 14.5 0 0 1 9.5 24c0-1.6.3-3.2.8-4.6l-7.9-6.1A24 24 0 0 0 0 24c0 3.9.9 7.5 2.7 10.7l7.9-6.1z" />
      <path fill="#34A853" d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.4-5.8c-2.1 1.4-4.8 2.3-8.5 2.3-6.2 0-11.5-4.1-13.4-9.8l-7.9 6.1C6.6 42.6 14.6 48 24 48z" />
    </svg>
  );
}

/**
 * The account refresh after a sign-in step reported success. A refresh already in flight (started by a
 * window focus or the timer before the session was stored) is shared and may answer "signed out"; then
 * one more refresh reads the stored session.
 */
async function refreshAfterSignIn(): Promise<void> {
  await accountStore.getState().refresh();
  if (accountStore.getState().status === "guest") await accountStore.getState().refresh();
}

/**
 * The sign-in form: browser sign-in, password with an optional second factor, and registration. It
 * lives while the dialog is open. Every action takes a new generation; a reply is used only while its
 * generation is still the current one, so late replies of abandoned actions change nothing.
 */
export function SignInForm() {
  const messages = useMessages();
  const t = messages.login;
  const locale = useLocale();
  const storeError = accountStore((s) => s.error);
  const storeUnavailable = accountStore((s) => s.storeUnavailable);
  const [checkingStore, setCheckingStore] = useState(false);
  const [pending, setPending] = useState<LoginStart | null>(null);
  const [starting, setStarting] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [sendingCode, setSendingCode] = useState(false);
  const [registerMode, setRegisterMode] = useState(false);
  const [twoFactor, setTwoFactor] = useState(false);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [resendSeconds, setResendSeconds] = useState(0);
  const generation = useRef(0);
  const nextGeneration = () => ++generation.current;

  // Closing the form (by the user, or by the refresh that found the account) ends any sign-in step.
  useEffect(
    () => () => {
      generation.current++;
      accountApi.cancelLogin().catch(() => {});
    },
    [],
  );

  // Looks for the credential store again: a provider started since the last look is found without
  // restarting, and the sign-in buttons come back.
  const mounted = useRef(true);
  const checkStore = async () => {
    setCheckingStore(true);
    await accountStore.getState().refresh();
    if (mounted.current) setCheckingStore(false);
  };
  useEffect(() => {
    mounted.current = true;
    if (accountStore.getState().storeUnavailable) void checkStore();
    return () => {
      mounted.current = false;
    };
  }, []);

  // A sign-in step refused because no store can keep the session shows the dialog's own message.
  const failed = (failure: unknown): string => {
    if (!isStoreUnavailable(failure)) return signInErrorText(failure);
    accountStore.getState().markStoreUnavailable();
    return "";
  };

  // One polling run per browser sign-in; a new one, a cancel or closing ends it.
  useEffect(() => {
    if (!pending) return;
    const mine = nextGeneration();
    const deadline = pollDeadline(Date.now(), pending.expiresIn);
    const delay = pollDelayMs(pending.interval);
    const end = (text: string) => {
      setPending(null);
      setError(text);
      accountApi.cancelLogin().catch(() => {});
    };
    const poll = async () => {
      if (generation.current !== mine) return;
      if (Date.now() >= deadline) {
        end(currentMessages().login.expired);
        return;
      }
      try {
        const reply = await accountApi.pollLogin();
        if (generation.current !== mine) return;
        if (reply.status === "authorized") {
          setPending(null);
          void refreshAfterSignIn();
          return;
        }
        timer = window.setTimeout(() => void poll(), delay);
      } catch (failure) {
        if (generation.current === mine) end(failed(failure));
      }
    };
    let timer = window.setTimeout(() => void poll(), delay);
    return () => {
      generation.current++;
      window.clearTimeout(timer);
    };
  }, [pending]);

  // The resend countdown: one step a second down to 0.
  useEffect(() => {
    if (resendSeconds <= 0) return;
    const timer = window.setTimeout(() => setResendSeconds(countDown), 1000);
    return () => window.clearTimeout(timer);
  }, [resendSeconds]);

  const startGoogle = async () => {
    if (starting || submitting || sendingCode || storeUnavailable) return;
    setStarting(true);
    setError("");
    const mine = nextGeneration();
    try {
      const reply = await accountApi.startLogin("google");
      if (generation.current === mine) setPending(reply);
    } catch (failure) {
      if (generation.current === mine) setError(failed(failure));
    }
    if (generation.current === mine) setStarting(false);
  };

  const cancel = () => {
    nextGeneration();
    setPending(null);
    setStarting(false);
    accountApi.cancelLogin().catch((failure: unknown) => setError(errorText(failure)));
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (starting || submitting || sendingCode || pending) return;
    // Registration keeps no session; signing in does.
    if (storeUnavailable && !registerMode) return;
    const mine = nextGeneration();
    setSubmitting(true);
    setError("");
    setNotice("");
    try {
      if (registerMode) {
        await accountApi.register(username.trim(), password, code.trim());
        if (generation.current === mine) {
          setRegisterMode(false);
          setPassword("");
          setCode("");
          setNotice(currentMessages().login.registered);
        }
      } else {
        const reply = twoFactor
          ? await accountApi.twoFactor(code.trim())
          : await accountApi.password(username.trim(), password);
        if (generation.current === mine) {
          setPassword("");
          setCode("");
          if (reply.status === "two_factor_required") setTwoFactor(true);
          else void refreshAfterSignIn();
        }
      }
    } catch (failure) {
      if (generation.current === mine) setError(failed(failure));
    }
    if (generation.current === mine) setSubmitting(false);
  };

  const back = () => {
    accountApi.cancelLogin().then(
      () => {
        setTwoFactor(false);
        setCode("");
        setError("");
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  };

  const sendCode = async () => {
    if (sendingCode || submitting || resendSeconds > 0) return;
    setSendingCode(true);
    setError("");
    setNotice("");
    // Sending a code does not make earlier actions stale; any later action makes this reply stale.
    const mine = generation.current;
    try {
      await accountApi.sendVerification(username.trim());
      if (generation.current === mine) {
        setResendSeconds(RESEND_SECONDS);
        setNotice(currentMessages().login.codeSent);
      }
    } catch (failure) {
      if (generation.current === mine) setError(signInErrorText(failure));
    }
    if (generation.current === mine) setSendingCode(false);
  };

  const toggleMode = () => {
    setRegisterMode(!registerMode);
    setCode("");
    setPassword("");
    setError("");
    setNotice("");
  };

  const shownError = error || storeError;
  const alerts = (
    <>
      {storeUnavailable && (
        <div className="notice signin-store" role="alert">
          <span>{t.secretServiceMissing}</span>
          <button type="button" className="button small" disabled={checkingStore} onClick={() => void checkStore()}>
            {checkingStore && <Loader2 size={14} className="spin" aria-hidden />}
            {checkingStore ? t.secretServiceChecking : t.secretServiceRetry}
          </button>
        </div>
      )}
      {shownError && (
        <div className="notice error" role="alert">
          {shownError}
        </div>
      )}
      {notice && (
        <div className="notice" role="status">
          {notice}
        </div>
      )}
    </>
  );

  if (pending) {
    return (
      <div className="signin-body">
        <div className="signin-waiting">
          <Loader2 size={22} className="spin" aria-hidden />
          <strong>{t.waiting}</strong>
          <span className="muted">{t.returnAfter}</span>
          <button type="button" className="button" onClick={cancel}>
            {t.cancel}
          </button>
        </div>
      </div>
    );
  }

  const busyForm = submitting || starting || sendingCode;
  const submitDisabled = busyForm || !isDesktopShell || (storeUnavailable && !registerMode);
  const submitLabel = submitting
    ? registerMode
      ? t.registering
      : t.signingIn
    : twoFactor
      ? t.verify
      : registerMode
        ? t.create
        : messages.common.signIn;

  if (twoFactor) {
    return (
      <form className="signin-body signin-form" onSubmit={(e) => void submit(e)}>
        {alerts}
        <label className="field">
          <span>{t.twoFactor}</span>
          <input
            name="quorix-two-factor"
            autoComplete="one-time-code"
            spellCheck={false}
            required
            placeholder={t.twoFactorPlaceholder}
            value={code}
            disabled={submitting}
            onChange={(e) => setCode(e.target.value)}
          />
        </label>
        <button type="submit" className="button primary signin-submit" disabled={submitDisabled}>
          {submitting && <Loader2 size={14} className="spin" aria-hidden />}
          {submitLabel}
        </button>
        <button type="button" className="button quiet" onClick={back}>
          {t.back}
        </button>
      </form>
    );
  }

  const resendLabel = sendingCode
    ? t.sending
    : resendSeconds > 0
      ? t.resend(new Intl.NumberFormat(locale).format(resendSeconds))
      : t.sendCode;

  return (
    <form className="signin-body signin-form" onSubmit={(e) => void submit(e)}>
      {alerts}
      <label className="field">
        <span>{registerMode ? t.email : t.username}</span>
        <input
          name={registerMode ? "email" : "username"}
          type={registerMode ? "email" : "text"}
          autoComplete={registerMode ? "email" : "username"}
          required
          placeholder={registerMode ? "name@example.com" : t.usernamePlaceholder}
          value={username}
          disabled={busyForm}
          onChange={(e) => setUsername(e.target.value)}
        />
      </label>
      {registerMode && (
        <div className="field">
          <label htmlFor="signin-verification">{t.verificationCode}</label>
          <div className="signin-code-row">
            <input
              id="signin-verification"
              name="code"
              inputMode="numeric"
              autoComplete="one-time-code"
              pattern="[0-9]{6}"
              maxLength={6}
              required
              placeholder={t.codePlaceholder}
              value={code}
              disabled={submitting}
              onChange={(e) => setCode(e.target.value)}
            />
            <button
              type="button"
              className="button"
              disabled={sendingCode || submitting || resendSeconds > 0 || username.trim() === "" || !isDesktopShell}
              onClick={() => void sendCode()}
            >
              {sendingCode && <Loader2 size={14} className="spin" aria-hidden />}
              {resendLabel}
            </button>
          </div>
        </div>
      )}
      <label className="field">
        <span>{t.password}</span>
        <input
          name="password"
          type="password"
          autoComplete={registerMode ? "new-password" : "current-password"}
          required
          minLength={registerMode ? 8 : undefined}
          maxLength={registerMode ? 128 : undefined}
          placeholder={registerMode ? t.newPassword : t.passwordPlaceholder}
          value={password}
          disabled={submitting || starting}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      <button type="submit" className="button primary signin-submit" disabled={submitDisabled}>
        {submitting && <Loader2 size={14} className="spin" aria-hidden />}
        {submitLabel}
      </button>
      <div className="signin-divider">
        <span>{t.or}</span>
      </div>
      <button
        type="button"
        className="button signin-google"
        disabled={starting || submitting || !isDesktopShell || storeUnavailable}
        onClick={() => void startGoogle()}
      >
        {starting ? <Loader2 size={16} className="spin" aria-hidden /> : <GoogleMark />}
        {starting ? t.openingGoogle : t.google}
      </button>
      <button type="button" className="signin-switch" disabled={busyForm} onClick={toggleMode}>
        {registerMode ? t.haveAccount : t.noAccount}
      </button>
    </form>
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
