// How the Models page reads the service's public catalogue document and turns its labels, prices
// and units into the page's texts. The native side hands the document over unchanged; this is the
// only place that interprets it.
import { DEFAULT_LABEL_INDEX, RATE_LABELS, UNIT_KEYS, type ModelPageTexts } from "./modelTexts";

export type ModelKind = "general" | "image" | "video";
export const KINDS: readonly ModelKind[] = ["general", "image", "video"];

export interface Rate {
  label?: string;
  price: string;
  officialPrice?: string;
  unit: string;
}

export interface PriceGroup {
  label: string;
  timeSummary?: string;
  rates: Rate[];
}

export interface CatalogModel {
  slug: string;
  id: string;
  name: string;
  provider: string;
  kind: string;
  isNew: boolean;
  savings: number | null;
  groups: PriceGroup[];
}

export const PAGE_SIZE = 20;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const optionalText = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function readRate(value: unknown): Rate | null {
  if (!isObject(value)) return null;
  const rate: Rate = { price: text(value.price), unit: text(value.unit) };
  const label = optionalText(value.label);
  const official = optionalText(value.officialPrice);
  if (label !== undefined) rate.label = label;
  if (official !== undefined) rate.officialPrice = official;
  return rate;
}

function readGroup(value: unknown): PriceGroup | null {
  if (!isObject(value)) return null;
  const group: PriceGroup = {
    label: text(value.label),
    rates: Array.isArray(value.rates) ? value.rates.map(readRate).filter((r): r is Rate => r !== null) : [],
  };
  const summary = optionalText(value.timeSummary);
  if (summary !== undefined) group.timeSummary = summary;
  return group;
}

function readModel(value: unknown): CatalogModel | null {
  if (!isObject(value)) return null;
  const savings = value.savings;
  return {
    slug: text(value.slug),
    id: text(value.id),
    name: text(value.name),
    provider: text(value.provider),
    kind: text(value.kind),
    isNew: value.isNew === true,
    savings: typeof savings === "number" && Number.isFinite(savings) ? savings : null,
    groups: Array.isArray(value.groups) ? value.groups.map(readGroup).filter((g): g is PriceGroup => g !== null) : [],
  };
}

/** The document's models, or null when it is not an object with a `models` list. */
export function readCatalog(document: unknown): CatalogModel[] | null {
  if (!isObject(document) || !Array.isArray(document.models)) return null;
  // An entry that is not an object cannot be shown; the rest of the list still is.
  return document.models.map(readModel).filter((m): m is CatalogModel => m !== null);
}

export interface Filters {
  search: string;
  provider: string;
  kind: string;
}

export function filterModels(models: readonly CatalogModel[], filters: Filters): CatalogModel[] {
  const needle = filters.search.trim().toLowerCase();
  return models.filter(
    (m) =>
      (filters.provider === "" || m.provider === filters.provider) &&
      (filters.kind === "" || m.kind === filters.kind) &&
      (needle === "" ||
        m.id.toLowerCase().includes(needle) ||
        m.name.toLowerCase().includes(needle) ||
        m.provider.toLowerCase().includes(needle)),
  );
}

/** The distinct providers in the language's collation order. */
export function providersOf(models: readonly CatalogModel[], locale: string): string[] {
  const collator = new Intl.Collator(locale);
  return [...new Set(models.map((m) => m.provider))].sort(collator.compare);
}

export interface PageSlice {
  page: number;
  pages: number;
  offset: number;
  /** One-based numbers of the first and last model shown. */
  first: number;
  last: number;
}

/** The page `requested` clamped into the pages that `shown` models fill. */
export function pageSlice(shown: number, requested: number): PageSlice {
  const pages = Math.max(1, Math.ceil(shown / PAGE_SIZE));
  const page = Math.min(Math.max(1, requested), pages);
  const offset = (page - 1) * PAGE_SIZE;
  return { page, pages, offset, first: offset + 1, last: Math.min(offset + PAGE_SIZE, shown) };
}

/** The count line of the footer, with the numbers in the language's format. */
export function countText(texts: ModelPageTexts, locale: string, slice: PageSlice, shown: number): string {
  const n = new Intl.NumberFormat(locale);
  return texts.count(n.format(slice.first), n.format(slice.last), n.format(shown), shown);
}

/** The savings badge, or null below half a per cent; never more than 99 %. */
export function savingsText(texts: ModelPageTexts, locale: string, savings: number | null): string | null {
  if (savings === null || savings < 0.005) return null;
  const percent = new Intl.NumberFormat(locale, { style: "percent" }).format(Math.min(savings, 0.99));
  return texts.save(percent);
}

function rateIndex(label: string): number {
  const lower = label.toLowerCase();
  if (lower === "default" || lower === "image") return DEFAULT_LABEL_INDEX;
  return (RATE_LABELS as readonly string[]).indexOf(label);
}

/** True for the labels that mean "the one price": such a single group gets no heading. */
export function isDefaultLabel(label: string): boolean {
  return rateIndex(label) === DEFAULT_LABEL_INDEX;
}

/** A rate or group label in the language: known labels from the table, others tidied up. */
export function translateLabel(texts: ModelPageTexts, label: string): string {
  const index = rateIndex(label);
  if (index >= 0) return texts.rates[index] ?? label;
  return label
    .replace(/^standard_/i, "")
    .replace(/^hd_/i, "HD ")
    .replace(/_/g, " ");
}

/** A tier button's label: peak and off-peak in the language, anything else as translated. */
export function tierLabel(texts: ModelPageTexts, label: string): string {
  const translated = translateLabel(texts, label);
  const bare = translated.toLowerCase().replace(/[\s_-]/g, "");
  if (bare === "peak") return texts.peak;
  if (bare === "offpeak") return texts.offPeak;
  return translated;
}

/** The price without a unit ending that the unit column repeats. */
export function priceText(price: string): string {
  return price.replace(/\s*\/\s*1m tokens$/i, "");
}

export function unitText(texts: ModelPageTexts, unit: string): string {
  const key = UNIT_KEYS[unit];
  if (key) return texts.units[key];
  return unit.startsWith("USD / ") ? unit.slice("USD / ".length) : unit;
}

/** A group's time note in the language. */
export function timeSummaryText(texts: ModelPageTexts, summary: string): string {
  if (summary === "Other times") return texts.otherTimes;
  return summary.replace("Mon–Fri", texts.monFri);
}

export function kindLabel(texts: ModelPageTexts, kind: string): string {
  return (KINDS as readonly string[]).includes(kind) ? texts.kinds[kind as ModelKind] : kind;
}
