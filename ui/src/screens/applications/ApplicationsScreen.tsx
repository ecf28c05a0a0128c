import { Link, useSearchParams } from "react-router";
import {
  applicationCatalog,
  applicationDetails,
  categoryFilters,
  categoryOf,
  findApplication,
  type CategoryFilter,
} from "../../catalog/applications";
import { useMessages } from "../../i18n";
import { ScreenHeader } from "../ScreenHeader";

function filterOf(kind: string | null): CategoryFilter {
  return kind === "desktop" || kind === "cli" || kind === "agent" ? kind : "all";
}

/** The catalogue by category; detection and connection state come with the screen's own work. */
export function ApplicationsScreen() {
  const messages = useMessages();
  const [query] = useSearchParams();
  const single = findApplication(query.get("app"));
  const filter = filterOf(query.get("kind"));
  const shown = single
    ? [single]
    : applicationCatalog.filter((app) => filter === "all" || categoryOf(app) === filter);

  return (
    <>
      <ScreenHeader
        title={single ? single.name : messages.nav.clients}
        subtitle={single ? applicationDetails(single, messages)[0] : messages.apps.description}
      />
      {!single && (
        <nav className="category-filter" aria-label={messages.apps.filterLabel}>
          {categoryFilters.map(({ id, to }) => (
            <Link key={id} to={to} className={id === filter ? "chip active" : "chip"} aria-current={id === filter ? "page" : undefined}>
              {messages.apps.categories[id]}
            </Link>
          ))}
        </nav>
      )}
      <ul className="app-list" aria-label={messages.apps.list}>
        {shown.map((app) => {
          const [description, note] = applicationDetails(app, messages);
          return (
            <li key={app.type} className="app-row">
              <div className="app-name">
                <strong>{app.name}</strong>
                {!single && <span className="muted">{description}</span>}
              </div>
              <span className="app-note muted">{note}</span>
              {app.command && <code className="app-command">{app.command}</code>}
            </li>
          );
        })}
      </ul>
    </>
  );
}
