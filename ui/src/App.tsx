import { useEffect, useState } from "react";
import { invoke, isDesktopShell } from "./bridge/invoke";

type Preset = { id: string | number; name: string; [key: string]: unknown };

type Load = { state: "loading" } | { state: "ready"; presets: Preset[] } | { state: "failed"; error: string };

// A minimal page that proves the bridge: it lists the model presets of the local store.
export function App() {
  const [load, setLoad] = useState<Load>({ state: "loading" });

  useEffect(() => {
    let live = true;
    invoke<Preset[]>("list_model_presets")
      .then((presets) => live && setLoad({ state: "ready", presets }))
      .catch((e: unknown) => live && setLoad({ state: "failed", error: typeof e === "string" ? e : String(e) }));
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="shell">
      <header>
        <img src="/quorix.svg" width={36} height={36} alt="" />
        <h1>Quorix</h1>
      </header>
      <p className="transport">{isDesktopShell ? "Connected to Quorix" : "Browser preview"}</p>
      {load.state === "loading" && <p>Loading…</p>}
      {load.state === "failed" && (
        <p role="alert" data-testid="bridge-error">
          {load.error}
        </p>
      )}
      {load.state === "ready" && (
        <ul data-testid="presets">
          {load.presets.map((p) => (
            <li key={String(p.id)}>{p.name}</li>
          ))}
        </ul>
      )}
    </main>
  );
}
