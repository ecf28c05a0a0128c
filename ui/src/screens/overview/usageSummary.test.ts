import { afterAll, describe, expect, it } from "vitest";
import type { UsageItem } from "../../bridge/types";
import { axisTop, dayBoundaries, formatMoney, ringSegments, shareLabel, summariseUsage, tickLabel } from "./usageSummary";

// Local calendar days are the point of these tests: run them in a zone with clock changes. Set
// before any date of the tables below is made.
const savedTz = process.env.TZ;
process.env.TZ = "America/New_York";
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

const HOUR = 3600_000;
let serial = 0;
function item(at: Date, amountUsd: number, model = "m"): UsageItem {
  serial++;
  return {
    id: `u${serial}`,
    createdAt: Math.floor(at.getTime() / 1000),
    model,
    source: "test",
    amountUsd,
    inputTokens: 1,
    outputTokens: 1,
  };
}
function reply(items: UsageItem[], total = items.length) {
  return { items, total, page: 1, pageSize: 100 };
}

describe("the usage reply check", () => {
  const now = new Date(2026, 5, 10, 12);
  const many = (n: number) => Array.from({ length: n }, () => item(new Date(2026, 5, 10, 9), 0.5));

  it.each([
    ["99 items of 250", reply(many(99), 250), "Invalid usage response"],
    ["101 items", reply(many(101)), "Invalid usage response"],
    ["a total below the items", reply(many(3), 2), "Invalid usage response"],
    ["a fractional total", reply(many(3), 3.5), "Invalid usage response"],
    ["an unsafe total", reply(many(100), 2 ** 53), "Invalid usage response"],
    ["a text amount", reply([{ ...item(now, 1), amountUsd: "1" as unknown as number }]), "Invalid usage response"],
    ["an infinite amount", reply([item(now, Infinity)]), "Invalid usage response"],
    ["a time beyond any date", reply([{ ...item(now, 1), createdAt: 9e15 }]), "Invalid usage response"],
    ["items that are not a list", { items: {}, total: 0 }, "Invalid usage response"],
    ["no reply", null, "Invalid usage response"],
    ["a sum that overflows", reply([item(now, 1e308), item(now, 1e308)]), "Invalid usage amount"],
  ])("refuses %s", (_, value, message) => {
    expect(() => summariseUsage(value, now)).toThrow(message);
  });

  it("takes a full page of 100 out of 250 as a partial sample", () => {
    const s = summariseUsage(reply(many(100), 250), now);
    expect(s.partial).toBe(true);
    expect(s.sampled).toBe(100);
    expect(s.spent).toBeCloseTo(50);
  });

  it("takes 100 items of 100 and an empty page as complete", () => {
    expect(summariseUsage(reply(many(100)), now).partial).toBe(false);
    const empty = summariseUsage(reply([]), now);
    expect(empty).toMatchObject({ partial: false, sampled: 0, spent: 0, models: [], modelCount: 0, recent: [] });
    expect(empty.days).toHaveLength(7);
  });
});

describe("day buckets", () => {
  it.each([
    // Spring forward on 8 March 2026: that day has 23 hours.
    ["spring", new Date(2026, 2, 10, 12), 4, 23],
    // Fall back on 1 November 2026: that day has 25 hours.
    ["autumn", new Date(2026, 10, 3, 0, 30), 4, 25],
  ])("start at local midnights across the %s clock change", (_, now, day, hours) => {
    const bounds = dayBoundaries(now);
    expect(bounds).toHaveLength(8);
    for (const b of bounds) expect([new Date(b).getHours(), new Date(b).getMinutes()]).toEqual([0, 0]);
    expect(new Date(bounds[6] as number).getDate()).toBe(now.getDate());
    expect(((bounds[day + 1] as number) - (bounds[day] as number)) / HOUR).toBe(hours);
  });

  it("puts each charge into its local day, across the clock change", () => {
    const now = new Date(2026, 2, 10, 12);
    const items = [
      item(new Date(2026, 2, 8, 23, 59), 1), // 8 March, the short day
      item(new Date(2026, 2, 9, 0, 0), 2), // 9 March at midnight
      item(new Date(2026, 2, 9, 23, 59), 4), // yesterday 23:59
      item(new Date(2026, 2, 10, 0, 0), 8), // today 00:00
      item(new Date(2026, 2, 3, 23, 59), 16), // before the seven days
      item(new Date(2026, 2, 11, 0, 0), 32), // tomorrow
      item(new Date(2026, 2, 4, 0, 0), 64), // the first day's midnight
    ];
    const s = summariseUsage(reply(items), now);
    expect(s.days.map((d) => d.amount)).toEqual([64, 0, 0, 0, 1, 6, 8]);
    expect(s.sampled).toBe(5);
    expect(s.spent).toBe(79);
    // Recent charges are the newest records whatever their day.
    expect(s.recent.map((i) => i.amountUsd)).toEqual([32, 8, 4, 2, 1]);
  });

  it("counts refunds and free requests as sampled but not as charges", () => {
    const now = new Date(2026, 5, 10, 12);
    const s = summariseUsage(reply([item(now, -3, "a"), item(now, 0, "b"), item(now, 2, "c")]), now);
    expect(s.sampled).toBe(3);
    expect(s.spent).toBe(2);
    expect(s.modelCount).toBe(1);
    expect(s.models).toEqual([{ name: "c", amount: 2, key: "model:c" }]);
  });
});

describe("model groups", () => {
  const now = new Date(2026, 5, 10, 12);
  const at = (minutesAgo: number) => new Date(now.getTime() - minutesAgo * 60_000);

  it("names the four largest and sums the rest as other", () => {
    const items = [
      item(at(1), 5, "e"),
      item(at(2), 1, "f"),
      item(at(3), 30, "a"),
      item(at(4), 20, " b "),
      item(at(5), 10, "c"),
      item(at(6), 8, "d"),
      item(at(7), 2, "e"),
    ];
    const s = summariseUsage(reply(items), now);
    expect(s.modelCount).toBe(6);
    expect(s.models).toEqual([
      { name: "a", amount: 30, key: "model:a" },
      { name: "b", amount: 20, key: "model:b" },
      { name: "c", amount: 10, key: "model:c" },
      { name: "d", amount: 8, key: "model:d" },
      { name: "", amount: 8, key: "other" },
    ]);
  });

  it("keeps equal totals in the order first met, newest first, and five models without other", () => {
    const items = [item(at(9), 1, "old"), item(at(1), 1, "new"), item(at(5), 1, ""), item(at(3), 1, "mid"), item(at(7), 1, "x")];
    const s = summariseUsage(reply(items), now);
    expect(s.models.map((g) => g.key)).toEqual(["model:new", "model:mid", "model:", "model:x", "other"]);
    const four = summariseUsage(reply(items.slice(0, 4)), now);
    expect(four.models.map((g) => g.key)).toEqual(["model:new", "model:mid", "model:", "model:old"]);
  });
});

describe("money and shares", () => {
  it.each([
    [1234.5, "$1,234.50"],
    [0, "$0.00"],
    [0.0000004, "<$0.000001"],
    [-0.0000004, "\u2212<$0.000001"],
    [0.000001, "$0.000001"],
    [0.0000015, "$0.000002"],
    [0.1234567, "$0.123457"],
    [-2.5, "\u2212$2.50"],
    [1e6, "$1,000,000.00"],
  ])("writes %s as %s", (amount, text) => {
    expect(formatMoney(amount)).toBe(text);
  });

  it.each([
    [3.9507, 4, "$4", "$2"],
    [1, 1, "$1", "$0.50"],
    [0.3, 0.3, "$0.30", "$0.15"],
    [7.2, 8, "$8", "$4"],
    [8.01, 10, "$10", "$5"],
    [1234, 2000, "$2,000", "$1,000"],
    [0.000123, 0.0002, "$0.0002", "$0.0001"],
    [0, 0, "$0", "$0"],
  ])("puts the axis over a largest day of %s at %s (%s, %s)", (largest, top, topText, halfText) => {
    expect(axisTop(largest)).toBe(top);
    expect(tickLabel(top)).toBe(topText);
    expect(tickLabel(top / 2)).toBe(halfText);
  });

  it.each([
    [0.05, "<0.1%"],
    [0.1, "0.1%"],
    [12.345, "12.3%"],
    [50, "50%"],
    [99.96, "100%"],
  ])("labels a share of %s as %s", (share, text) => {
    expect(shareLabel(share)).toBe(text);
  });

  it("lays ring arcs end to end and never past the full circle", () => {
    const groups = [
      { name: "a", amount: 0.7, key: "a" },
      { name: "b", amount: 0.2, key: "b" },
      { name: "c", amount: 0.1000001, key: "c" },
    ];
    const segs = ringSegments(groups, 1);
    expect(segs[0]).toEqual({ key: "a", start: 0, share: 70 });
    expect(segs[1]?.start).toBeCloseTo(70);
    const last = segs[2];
    expect(last && last.start + last.share).toBeLessThanOrEqual(100);
  });
});
