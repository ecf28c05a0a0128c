import * as Menu from "@radix-ui/react-dropdown-menu";
import { ExternalLink, LogIn, LogOut, Moon, PenLine, Sun, Wallet } from "lucide-react";
import { useEffect, useState } from "react";
import { NavLink, Outlet, useLocation, useSearchParams } from "react-router";
import { accountApi } from "../bridge/commands";
import { useAppVersion } from "../bridge/useAppVersion";
import type { DesktopAccount, WebsitePage } from "../bridge/types";
import { findApplication } from "../catalog/applications";
import { formatUsd } from "../format";
import { useMessages, type Messages } from "../i18n";
import { namedRedirect, PLACES, placeFor } from "../navigation";
import { accountStore } from "../stores/accountStore";
import { appStore, applyTheme } from "../stores/appStore";
import { SignInDialog, SignOutDialog } from "./AccountDialogs";

export const ACCOUNT_REFRESH_MS = 60_000;

/** The avatar letter: display name, else user name, else "U". */
export function avatarLetter(account: DesktopAccount): string {
  const name = account.user.displayName || account.user.username;
  return name ? Array.from(name)[0]!.toUpperCase() : "U";
}

/** The top bar's title for a path and query. */
export function topBarTitle(path: string, query: URLSearchParams, messages: Messages): string {
  if (path === "/clients") {
    const app = findApplication(query.get("app"));
    if (app) return app.name;
  }
  // An address on its way to its screen (the start's "/") already shows that screen's title; any
  // other path keeps the Preferences label.
  const place = placeFor(path) ?? placeFor(namedRedirect(path) ?? "");
  return messages.nav[place?.name ?? "preferences"];
}

/**
 * The account refresh rules while the layout is shown: once now, on every window focus, when the
 * document becomes visible, and every minute while it is visible. Returns the removal.
 */
export function installAccountRefresh(refresh: () => void): () => void {
  const whenVisible = () => {
    if (document.visibilityState === "visible") refresh();
  };
  refresh();
  window.addEventListener("focus", refresh);
  document.addEventListener("visibilitychange", whenVisible);
  const timer = window.setInterval(whenVisible, ACCOUNT_REFRESH_MS);
  return () => {
    window.removeEventListener("focus", refresh);
    document.removeEventListener("visibilitychange", whenVisible);
    window.clearInterval(timer);
  };
}

function useAccountRefresh() {
  useEffect(() => installAccountRefresh(() => void accountStore.getState().refresh()), []);
}

function Sidebar({ version }: { version: string | null }) {
  const messages = useMessages();
  const theme = appStore((s) => s.theme);
  const toggleTheme = appStore((s) => s.toggleTheme);
  const entryClass = ({ isActive }: { isActive: boolean }) => (isActive ? "nav-entry active" : "nav-entry");
  return (
    <aside className="sidebar">
      <NavLink to="/dashboard" className="brand" aria-label={messages.nav.brand}>
        <img src="/quorix.svg" width={36} height={36} alt="" />
        <span className="brand-text">
          <span className="brand-name">Quorix</span>
          <span className="brand-sub">DESKTOP</span>
        </span>
      </NavLink>
      <nav className="nav" aria-label={messages.nav.navigation}>
        {PLACES.filter((s) => s.place === "nav").map(({ name, path, icon: Icon }) => (
          <NavLink key={path} to={path} className={entryClass}>
            <Icon size={16} aria-hidden />
            <span>{messages.nav[name]}</span>
          </NavLink>
        ))}
        <button type="button" className="nav-entry" disabled>
          <PenLine size={16} aria-hidden />
          <span>{messages.nav.studio}</span>
          <span className="beta">{messages.nav.beta}</span>
        </button>
      </nav>
      <div className="sidebar-foot">
        {PLACES.filter((s) => s.place === "foot").map(({ name, path, icon: Icon }) => (
          <NavLink key={path} to={path} className={entryClass}>
            <Icon size={16} aria-hidden />
            <span>{messages.nav[name]}</span>
            {version && <span className="sidebar-version">{version}</span>}
          </NavLink>
        ))}
        <button type="button" className="nav-entry theme-toggle" onClick={toggleTheme}>
          {theme === "dark" ? <Sun size={16} aria-hidden /> : <Moon size={16} aria-hidden />}
          <span>{theme === "dark" ? messages.nav.light : messages.nav.dark}</span>
        </button>
      </div>
    </aside>
  );
}

function AccountArea({ onOpenPage, onSignOut }: { onOpenPage: (page: WebsitePage) => void; onSignOut: () => void }) {
  const messages = useMessages();
  const account = accountStore((s) => s.account);
  const requestLogin = accountStore((s) => s.requestLogin);
  const unknown = accountStore((s) => s.status === "loading" || s.status === "error");
  // Until the account is known to be signed out, no control: a signed-in user would see "Sign in"
  // first, and while the account cannot be reached the page's notice offers the retry instead.
  if (!account && unknown) return null;
  if (!account) {
    return (
      <button type="button" className="button primary" onClick={requestLogin}>
        <LogIn size={14} aria-hidden />
        {messages.common.signIn}
      </button>
    );
  }
  return (
    <div className="account-area">
      <div className="balance-chip">
        <Wallet size={14} aria-hidden />
        <span className="balance-label">{messages.nav.balance}</span>
        <span className="balance-amount">{formatUsd(account.balanceUsd)}</span>
      </div>
      <button type="button" className="button" onClick={() => onOpenPage("billing")}>
        {messages.nav.addFunds}
      </button>
      <Menu.Root>
        <Menu.Trigger asChild>
          <button type="button" className="avatar" aria-label={messages.nav.accountMenu}>
            {avatarLetter(account)}
          </button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content className="menu" align="end" sideOffset={8}>
            <div className="menu-identity">
              <strong>{account.user.displayName || account.user.username}</strong>
              <span>{account.user.email}</span>
            </div>
            <Menu.Separator className="menu-separator" />
            <Menu.Item className="menu-item" onSelect={() => onOpenPage("console")}>
              <ExternalLink size={14} aria-hidden />
              {messages.nav.console}
            </Menu.Item>
            <Menu.Item className="menu-item" onSelect={onSignOut}>
              <LogOut size={14} aria-hidden />
              {messages.nav.logout}
            </Menu.Item>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </div>
  );
}

export function Layout() {
  const messages = useMessages();
  const location = useLocation();
  const [query] = useSearchParams();
  const theme = appStore((s) => s.theme);
  const account = accountStore((s) => s.account);
  const version = useAppVersion();
  const [browserError, setBrowserError] = useState(false);
  const [signOutOpen, setSignOutOpen] = useState(false);

  useAccountRefresh();
  useEffect(() => applyTheme(theme), [theme]);

  const openPage = (page: WebsitePage) => {
    setBrowserError(false);
    accountApi.openWebsite(page).catch(() => setBrowserError(true));
  };

  const title = topBarTitle(location.pathname, query, messages);

  return (
    <div className="app-shell">
      <a className="skip-link" href="#main-content">
        {messages.nav.skip}
      </a>
      <Sidebar version={version} />
      <div className="workspace">
        <header className="topbar">
          <div className="topbar-title">
            <span className="muted">{messages.nav.workspace}</span>
            <span className="divider" aria-hidden>
              /
            </span>
            <span className="current-title" title={title}>
              {title}
            </span>
          </div>
          <AccountArea onOpenPage={openPage} onSignOut={() => setSignOutOpen(true)} />
        </header>
        {browserError && (
          <div className="notice error banner" role="alert">
            {messages.common.browserError}
          </div>
        )}
        <main id="main-content" className="main" tabIndex={-1} key={account?.user.id ?? "guest"}>
          <div className="screen">
            <Outlet />
          </div>
        </main>
      </div>
      <SignInDialog />
      <SignOutDialog open={signOutOpen} onClose={() => setSignOutOpen(false)} />
    </div>
  );
}
