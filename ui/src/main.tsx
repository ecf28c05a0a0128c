import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./index.css";
import { appStore, applyTheme } from "./stores/appStore";

// The stored theme before the first paint, so a dark page does not flash light.
applyTheme(appStore.getState().theme);

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
