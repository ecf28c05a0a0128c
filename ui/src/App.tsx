import { useEffect } from "react";
import { BrowserRouter, Navigate, Route, Routes, useLocation } from "react-router";
import { Layout } from "./components/Layout";
import { ReleaseDialog } from "./components/ReleaseDialog";
import { localeStore, useLocale } from "./i18n";
import { redirectFor, SCREENS } from "./routes";

/** Every path without a screen: replaces the history entry, so Back skips it. */
function Redirect() {
  const { pathname } = useLocation();
  return <Navigate to={redirectFor(pathname) ?? "/dashboard"} replace />;
}

export function AppRoutes() {
  return (
    <Routes>
      <Route element={<Layout />}>
        {SCREENS.map(({ path, Screen }) => (
          <Route key={path} path={path} element={<Screen />} />
        ))}
        <Route path="*" element={<Redirect />} />
      </Route>
    </Routes>
  );
}

export function App() {
  const locale = useLocale();

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  useEffect(() => {
    const follow = () => localeStore.getState().refreshSystemLocale();
    window.addEventListener("languagechange", follow);
    return () => window.removeEventListener("languagechange", follow);
  }, []);

  return (
    <BrowserRouter>
      <AppRoutes />
      <ReleaseDialog />
    </BrowserRouter>
  );
}
