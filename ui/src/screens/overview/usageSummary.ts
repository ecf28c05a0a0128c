// The Overview's spending figures, worked out in the page from one page of usage records: the
// newest records (at most SAMPLE_LIMIT) stand for the last seven local calendar days.
import type { UsageItem } from "../../bridge/types";

/** How many records the Overview asks for: page 1 of this size. */
export const SAMPLE_LIMIT = 100;
/** How many model groups are named before the rest is summed up as "other". */
const NAMED_GROUPS = 4;
const RECENT = 5;

export interface DayBucket {
  /** Local midnight that starts the day, as a time value in milliseconds. */
  start: number;
  amount: number;
}

export interface ModelGroup {
  /** The model name; empty for the rest group (and for records without a model). */
  name: string;
  amount: number;
  key: string;
}

export interface UsageSummary {
  days: DayBucket[];
  models: ModelGroup[];
  modelCount: number;
  spent: number;
  sampled: number;
  partial: boolean;
  recent: UsageItem[];
}

export const INVALID_RESPONSE = "Invalid usage response";
export const INVALID_AMOUNT = "Invalid usage amount";

/**
 * The eight local midnights from six days before `now`'s day to the day after it. Calendar
 * arithmetic in the computer's time zone, so a day across a clock change is 23 or 25 hours long.
 */
export function dayBoundaries(now: Date): number[] {
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  return Array.from({ length: 8 }, (_, k) => new Date(y, m, d + k - 6).getTime());
}

function isValidReply(reply: unknown): reply is { items: UsageItem[]; total: number } {
  if (typeof reply !== "object" || reply === null) return false;
  const { items, total } = reply as { items?: unknown; total?: unknown };
  if (!Array.isArray(items) || items.length > SAMPLE_LIMIT) return false;
  if (typeof total !== "number" || !Number.isSafeInteger(total) || total < items.length) return false;
  // A sample cut short must be a full page, or the records in between were lost.
  if (total > items.length && items.length !== SAMPLE_LIMIT) return false;
  return items.every((item: unknown) => {
    if (typeof item !== "object" || item === null) return false;
    const { amountUsd, createdAt } = item as { amountUsd?: unknown; createdAt?: unknown };
    return (
      typeof amountUsd === "number" &&
      Number.isFinite(amountUsd) &&
      typeof createdAt === "number" &&
      !Number.isNaN(new Date(createdAt * 1000).getTime())
    );
  });
}

/** The summary of one usage reply as seen at `now`; throws with a short reason for a bad reply. */
export function summariseUsage(reply: unknown, now: Date): UsageSummary {
  if (!isValidReply(reply)) throw new Error(INVALID_RESPONSE);
  const bounds = dayBoundaries(now);
  const days: DayBucket[] = bounds.slice(0, 7).map((start) => ({ start, amount: 0 }));
  const sorted = [...reply.items].sort((a, b) => b.createdAt - a.createdAt);
  const byModel = new Map<string, number>();
  let spent = 0;
  let sampled = 0;

  for (const item of sorted) {
    const at = item.createdAt * 1000;
    const day = days.findIndex((_, k) => at >= (bounds[k] as number) && at < (bounds[k + 1] as number));
    if (day < 0) continue;
    sampled++;
    // Refunds and free requests are sampled but are not charges.
    if (!(item.amountUsd > 0)) continue;
    (days[day] as DayBucket).amount += item.amountUsd;
    spent += item.amountUsd;
    const name = typeof item.model === "string" ? item.model.trim() : "";
    byModel.set(name, (byModel.get(name) ?? 0) + item.amountUsd);
  }
  if (!Number.isFinite(spent)) throw new Error(INVALID_AMOUNT);

  // Stable sort: equal totals keep the order in which the models were first met (newest first).
  const totals = [...byModel.entries()].sort((a, b) => b[1] - a[1]);
  const models: ModelGroup[] = totals
    .slice(0, NAMED_GROUPS)
    .map(([name, amount]) => ({ name, amount, key: `model:${name}` }));
  if (totals.length > NAMED_GROUPS) {
    const rest = totals.slice(NAMED_GROUPS).reduce((sum, [, amount]) => sum + amount, 0);
    models.push({ name: "", amount: rest, key: "other" });
  }

  return {
    days,
    models,
    modelCount: byModel.size,
    spent,
    sampled,
    partial: reply.total > reply.items.length,
    recent: sorted.slice(0, RECENT),
  };
}

const MINUS = "\u2212";
const dollars = new Intl.NumberFormat("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 6 });

/** Money in the chart and the tables: 2 to 6 decimals, a real minus sign, tiny amounts as "<$0.000001". */
export function formatMoney(amount: number): string {
  const sign = amount < 0 ? MINUS : "";
  const size = Math.abs(amount);
  if (size > 0 && size < 0.000001) return `${sign}<$0.000001`;
  return `${sign}$${dollars.format(size)}`;
}

const STEPS = [1, 2, 3, 4, 5, 6, 8, 10];

/**
 * The chart's top tick: the smallest round amount (1, 2, 3, 4, 5, 6 or 8 times a power of ten) at
 * or above the largest day, so the top and its half both read as round figures; 0 for no spending.
 */
export function axisTop(largest: number): number {
  if (!(largest > 0) || !Number.isFinite(largest)) return 0;
  const power = 10 ** Math.floor(Math.log10(largest));
  // The tiny slack keeps 3 from becoming 4 through 3 / 1 = 3.0000000000000004.
  const step = STEPS.find((s) => s * power >= largest * (1 - 1e-12)) ?? 10;
  // Rounding to 12 significant digits drops the binary noise of 0.1 * 3 and its kind.
  return Number((step * power).toPrecision(12));
}

/** An axis tick: whole dollars without decimals ("$4"), anything else as money ("$0.25"). */
export function tickLabel(amount: number): string {
  return Number.isInteger(amount) ? `$${amount.toLocaleString("en-US")}` : formatMoney(amount);
}

export interface RingSegment {
  key: string;
  /** Where the arc starts and how much it covers, in per cent of the circle. */
  start: number;
  share: number;
}

/** One arc per group, end to end from the top; rounding can never push the ring past 100 %. */
export function ringSegments(models: readonly ModelGroup[], spent: number): RingSegment[] {
  const out: RingSegment[] = [];
  let start = 0;
  for (const group of models) {
    const raw = spent > 0 ? (group.amount / spent) * 100 : 0;
    const share = Math.min(Math.max(raw, 0), 100 - start);
    out.push({ key: group.key, start, share });
    start += share;
  }
  return out;
}

/** A legend share: "<0.1" below a tenth of a per cent, else one decimal without trailing zeros. */
export function shareLabel(share: number): string {
  if (share < 0.1) return "<0.1%";
  return `${Math.round(share * 10) / 10}%`;
}
