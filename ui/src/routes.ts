import type { ComponentType } from "react";
import { PLACES, type Place, type ScreenName } from "./navigation";
import { ApplicationsScreen } from "./screens/applications/ApplicationsScreen";
import { ModelsScreen } from "./screens/models/ModelsScreen";
import { OverviewScreen } from "./screens/overview/OverviewScreen";
import { PreferencesScreen } from "./screens/preferences/PreferencesScreen";
import { UsageScreen } from "./screens/usage/UsageScreen";

export { redirectFor, START_PAGE } from "./navigation";

export interface ScreenRoute extends Place {
  Screen: ComponentType;
}

const SCREEN_OF: Readonly<Record<ScreenName, ComponentType>> = {
  dashboard: OverviewScreen,
  clients: ApplicationsScreen,
  models: ModelsScreen,
  stats: UsageScreen,
  preferences: PreferencesScreen,
};

/** Every screen of the page, in sidebar order: the places of navigation.ts with their screens. */
export const SCREENS: readonly ScreenRoute[] = PLACES.map((place) => ({ ...place, Screen: SCREEN_OF[place.name] }));
