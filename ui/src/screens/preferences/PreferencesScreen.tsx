import { isLocalePreference, languageNames, localeStore, useMessages } from "../../i18n";
import { useAppVersion } from "../../bridge/useAppVersion";
import { appStore } from "../../stores/appStore";
import { ScreenHeader } from "../ScreenHeader";

export function PreferencesScreen() {
  const messages = useMessages();
  const theme = appStore((s) => s.theme);
  const setTheme = appStore((s) => s.setTheme);
  const preference = localeStore((s) => s.preference);
  const setPreference = localeStore((s) => s.setPreference);
  const version = useAppVersion();
  const t = messages.preferences;

  return (
    <>
      <ScreenHeader
        title={messages.nav.preferences}
        badge={version ? <span className="badge">Quorix {version}</span> : undefined}
      />
      <section className="panel" aria-labelledby="appearance-heading">
        <h2 id="appearance-heading" className="panel-heading">
          {t.appearance}
        </h2>
        <div className="panel-row">
          <span className="row-title">{t.theme}</span>
          <select
            aria-label={t.themeLabel}
            value={theme}
            onChange={(e) => setTheme(e.target.value === "dark" ? "dark" : "light")}
          >
            <option value="light">{t.light}</option>
            <option value="dark">{t.dark}</option>
          </select>
        </div>
        <div className="panel-row">
          <span className="row-title">{t.language}</span>
          <select
            name="language"
            aria-label={t.language}
            value={preference}
            onChange={(e) => {
              const value = e.target.value;
              if (isLocalePreference(value)) setPreference(value);
            }}
          >
            <option value="system">{t.system}</option>
            {languageNames.map(({ code, name }) => (
              <option key={code} value={code} lang={code} translate="no">
                {name}
              </option>
            ))}
          </select>
        </div>
      </section>
    </>
  );
}
