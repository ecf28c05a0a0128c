import { BarChart3, Boxes, LayoutDashboard, Monitor, Settings, type LucideIcon } from "lucide-react";

// The page's places: what the sidebar, the top bar and the router share. The screens themselves are
// joined to these in routes.ts, above the layout, so the layout never imports a screen.

export type ScreenName = "dashboard" | "clients" | "models" | "stats" | "preferences";

export interface Place {
  /** The key of the nav message group that names the screen. */
  name: ScreenName;
  path: string;
  icon: LucideIcon;
  /** Where the sidebar links it: the main list, or its foot (with the version). */
  place: "nav" | "foot";
}

/** Every screen's place, in sidebar order. */
export const PLACES: readonly Place[] = [
  { name: "dashboard", path: "/dashboard", icon: LayoutDashboard, place: "nav" },
  { name: "clients", path: "/clients", icon: Monitor, place: "nav" },
  { name: "models", path: "/models", icon: Boxes, place: "nav" },
  { name: "stats", path: "/stats", icon: BarChart3, place: "nav" },
  { name: "preferences", path: "/settings", icon: Settings, place: "foot" },
];

export const START_PAGE = "/clients";

const REDIRECTS: Readonly<Record<string, string>> = {
  "/": START_PAGE,
  "/providers": "/models",
  "/gateway": "/clients",
};

/** The place a path shows, if any. */
export function placeFor(path: string): Place | undefined {
  return PLACES.find((s) => s.path === path);
}

/** Where an old or bare address (the start's "/") leads; undefined for any other path. */
export function namedRedirect(path: string): string | undefined {
  return Object.hasOwn(REDIRECTS, path) ? REDIRECTS[path] : undefined;
}

/** Where a path leads when it shows no screen of its own; null for a screen path. */
export function redirectFor(path: string): string | null {
  if (placeFor(path)) return null;
  return REDIRECTS[path] ?? "/dashboard";
}
