import { useEffect } from "react";
import { BrowserRouter, Navigate, Route, Routes, useLocation } from "react-router";
import { Layout } from "./components/Layout";
import { localeStore, useLocale } from "./i18n";
import { redirectFor } from "./routes";
import { ApplicationsScreen } from "./screens/applications/ApplicationsScreen";
import { ModelsScreen } from "./screens/models/ModelsScreen";
import { OverviewScreen } from "./screens/overview/OverviewScreen";
import { PreferencesScreen } from "./screens/preferences/PreferencesScreen";
import { UsageScreen } from "./screens/usage/UsageScreen";

/** Every path without a screen: replaces the history entry, so Back skips it. */
function Redirect() {
  const { pathname } = useLocation();
  return <Navigate to={redirectFor(pathname) ?? "/dashboard"} replace />;
}

export function AppRoutes() {
  return (
    <Routes>
      <Route element={<Layout />}>
        <Route path="/dashboard" element={<OverviewScreen />} />
        <Route path="/clients" element={<ApplicationsScreen />} />
        <Route path="/models" element={<ModelsScreen />} />
        <Route path="/stats" element={<UsageScreen />} />
        <Route path="/settings" element={<PreferencesScreen />} />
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
    </BrowserRouter>
  );
}
