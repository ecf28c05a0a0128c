import { BarChart3, Boxes, LayoutDashboard, Monitor, type LucideIcon } from "lucide-react";

/** The sidebar entries in order; `name` is the key of the nav message group. */
export const navItems: ReadonlyArray<{ name: "dashboard" | "clients" | "models" | "stats"; route: string; icon: LucideIcon }> = [
  { name: "dashboard", route: "/dashboard", icon: LayoutDashboard },
  { name: "clients", route: "/clients", icon: Monitor },
  { name: "models", route: "/models", icon: Boxes },
  { name: "stats", route: "/stats", icon: BarChart3 },
];

export const START_PAGE = "/clients";

/** Paths that show a screen. */
export const SCREEN_PATHS = ["/dashboard", "/clients", "/models", "/stats", "/settings"] as const;

const REDIRECTS: Readonly<Record<string, string>> = {
  "/": START_PAGE,
  "/providers": "/models",
  "/gateway": "/clients",
};

/** Where a path leads when it shows no screen of its own; null for a screen path. */
export function redirectFor(path: string): string | null {
  if ((SCREEN_PATHS as readonly string[]).includes(path)) return null;
  return REDIRECTS[path] ?? "/dashboard";
}
