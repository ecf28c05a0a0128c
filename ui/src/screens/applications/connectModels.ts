// The connect dialog's model lists, derived step by step from the account's catalogue, the tool's
// protocols and the user's selection. Recomputed on every render; pure, so it reads as a table.
import type { DesktopModel, Protocol } from "../../bridge/types";
import type { ApplicationEntry } from "../../catalog/applications";

export const MAX_MODELS = 100;
export const PREVIEW_NAMES = 6;

export type Scope = "matched" | "all" | "custom";

export interface Selection {
  modelId: string;
  protocol: Protocol | "";
  scope: Scope;
  /** The custom list, in the order of choosing. */
  modelIds: string[];
}

const PROTOCOLS: ReadonlySet<string> = new Set(["openai", "anthropic", "gemini"]);

// Which model ids belong to the tool's own vendor, by tool type.
const VENDOR_PATTERNS: Readonly<Record<string, RegExp>> = (() => {
  const anthropic = /^(anthropic\/)?claude-/i;
  const openai = /^(openai\/)?(?:gpt-|chatgpt-|o\d+(?:-|$)|codex(?:-|$))/i;
  const google = /^(google\/)?gemini-/i;
  const deepseek = /^(?:deepseek\/)?deepseek-/i;
  const moonshot = /^(?:moonshot(?:ai|-ai)?\/)?(?:kimi|moonshot)(?:-|$)/i;
  const tencent = /^(tencent\/)?(?:hunyuan|hy[34])(?:-|$)/i;
  return {
    "claude-code": anthropic,
    "claude-desktop": anthropic,
    codex: openai,
    "codex-desktop": openai,
    "gemini-cli": google,
    "antigravity-cli": google,
    "deepseek-harness": deepseek,
    "kimi-cli": moonshot,
    workbuddy: tencent,
    "workbuddy-ai": tencent,
  };
})();

export const GOOGLE_PATTERN = VENDOR_PATTERNS["gemini-cli"]!;

export function vendorPattern(type: string): RegExp | undefined {
  return VENDOR_PATTERNS[type];
}

function matchesVendor(type: string, model: DesktopModel): boolean {
  return VENDOR_PATTERNS[type]?.test(model.id) ?? false;
}

// The model ids a tool's settings can hold, by tool type; any id for the others.
const MODEL_IDS: Readonly<Record<string, RegExp>> = { "antigravity-cli": /^[A-Za-z0-9_.:-]+$/ };

/** The tool's protocols, in its order, that the model lists. */
export function sharedProtocols(app: ApplicationEntry, model: DesktopModel): Protocol[] {
  if (Object.hasOwn(MODEL_IDS, app.type) && !MODEL_IDS[app.type]!.test(model.id)) return [];
  const listed = Array.isArray(model.protocols) ? model.protocols : [];
  return app.protocols.filter((p) => PROTOCOLS.has(p) && listed.includes(p));
}

export interface ModelLists {
  compatible: DesktopModel[];
  offered: Protocol[];
  effectiveProtocol: Protocol | "";
  all: DesktopModel[];
  matched: DesktopModel[];
  effectiveScope: Scope;
  selected: DesktopModel[];
  /** The protocol to send; empty when the selected models share none. */
  protocol: Protocol | "";
  defaultModel: DesktopModel | undefined;
}

/** The selection the dialog starts from, before the user changes anything. */
export function initialSelection(
  app: ApplicationEntry,
  catalog: readonly DesktopModel[],
  connectedModel: string | null | undefined,
): Selection {
  const compatible = catalog.filter((m) => sharedProtocols(app, m).length > 0);
  const first =
    compatible.find((m) => connectedModel != null && m.id === connectedModel) ??
    compatible.find((m) => matchesVendor(app.type, m)) ??
    compatible[0];
  if (!first) return { modelId: "", protocol: "", scope: "matched", modelIds: [] };
  return {
    modelId: first.id,
    protocol: sharedProtocols(app, first)[0] ?? "",
    scope: matchesVendor(app.type, first) ? "matched" : "all",
    modelIds: [first.id],
  };
}

export function deriveModelLists(app: ApplicationEntry, catalog: readonly DesktopModel[], selection: Selection): ModelLists {
  const compatible = catalog.filter((m) => sharedProtocols(app, m).length > 0);
  const lists = (m: DesktopModel, p: string) => Array.isArray(m.protocols) && m.protocols.includes(p);
  const offered = app.protocols.filter((p) => PROTOCOLS.has(p) && compatible.some((m) => lists(m, p)));
  const effectiveProtocol: Protocol | "" =
    selection.protocol && offered.includes(selection.protocol) ? selection.protocol : (offered[0] ?? "");
  const all = effectiveProtocol ? compatible.filter((m) => lists(m, effectiveProtocol)) : [];
  const matched = all.filter((m) => matchesVendor(app.type, m));
  const effectiveScope: Scope = selection.scope === "matched" && matched.length === 0 ? "all" : selection.scope;

  let selected: DesktopModel[];
  if (effectiveScope === "matched") selected = matched;
  else if (effectiveScope === "all") selected = all;
  else selected = compatible.filter((m) => selection.modelIds.includes(m.id));

  let protocol: Protocol | "" = "";
  if (effectiveScope !== "custom") protocol = effectiveProtocol;
  else if (selected.length > 0) {
    const everyLists = (p: string) => selected.every((m) => lists(m, p));
    if (effectiveProtocol && everyLists(effectiveProtocol)) protocol = effectiveProtocol;
    else protocol = offered.find(everyLists) ?? "";
  }

  const defaultModel = selected.find((m) => m.id === selection.modelId) ?? selected[0];
  return { compatible, offered, effectiveProtocol, all, matched, effectiveScope, selected, protocol, defaultModel };
}

/** The name a model is shown by. */
export function modelLabel(model: DesktopModel): string {
  return model.name?.trim() || model.id;
}

/** The custom list's search: name, a space and id, lower-cased, contain the trimmed search. */
export function searchModels(models: readonly DesktopModel[], search: string): DesktopModel[] {
  const needle = search.trim().toLowerCase();
  return models.filter((m) => `${m.name} ${m.id}`.toLowerCase().includes(needle));
}
