import { BarChart3, Boxes, LayoutDashboard, Monitor, Settings, type LucideIcon } from "lucide-react";
import type { ComponentType } from "react";
import { ApplicationsScreen } from "./screens/applications/ApplicationsScreen";
import { ModelsScreen } from "./screens/models/ModelsScreen";
import { OverviewScreen } from "./screens/overview/OverviewScreen";
import { PreferencesScreen } from "./screens/preferences/PreferencesScreen";
import { UsageScreen } from "./screens/usage/UsageScreen";

export interface ScreenRoute {
  /** The key of the nav message group that names the screen. */
  name: "dashboard" | "clients" | "models" | "stats" | "preferences";
  path: string;
  icon: LucideIcon;
  Screen: ComponentType;
  /** Where the sidebar links it: the main list, or its foot (with the version). */
  place: "nav" | "foot";
}

/** Every screen of the page, in sidebar order: the one table the router and the sidebar read. */
export const SCREENS: readonly ScreenRoute[] = [
  { name: "dashboard", path: "/dashboard", icon: LayoutDashboard, Screen: OverviewScreen, place: "nav" },
  { name: "clients", path: "/clients", icon: Monitor, Screen: ApplicationsScreen, place: "nav" },
  { name: "models", path: "/models", icon: Boxes, Screen: ModelsScreen, place: "nav" },
  { name: "stats", path: "/stats", icon: BarChart3, Screen: UsageScreen, place: "nav" },
  { name: "preferences", path: "/settings", icon: Settings, Screen: PreferencesScreen, place: "foot" },
];

export const START_PAGE = "/clients";

const REDIRECTS: Readonly<Record<string, string>> = {
  "/": START_PAGE,
  "/providers": "/models",
  "/gateway": "/clients",
};

/** The screen a path shows, if any. */
export function screenFor(path: string): ScreenRoute | undefined {
  return SCREENS.find((s) => s.path === path);
}

/** Where a path leads when it shows no screen of its own; null for a screen path. */
export function redirectFor(path: string): string | null {
  if (screenFor(path)) return null;
  return REDIRECTS[path] ?? "/dashboard";
}
