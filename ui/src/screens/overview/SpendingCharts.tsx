// The two Overview charts as plain SVG and boxes: seven day bars and a ring of model groups.
import { useState } from "react";
import { useLocale, useMessages } from "../../i18n";
import { axisTop, formatMoney, ringSegments, shareLabel, tickLabel, type UsageSummary } from "./usageSummary";

/** Ring colours, in group order. */
export const RING_COLOURS = ["hsl(var(--primary))", "#289a97", "#8b9fba", "#c99b52", "#64748b"] as const;

const RING_SIZE = 112;
const RING_RADIUS = 46;
const RING_STROKE = 12;
const CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

export function DailyChart({ summary }: { summary: UsageSummary }) {
  const messages = useMessages();
  const locale = useLocale();
  const t = messages.overview;
  const [selected, setSelected] = useState<number | null>(null);
  const dateFormat = new Intl.DateTimeFormat(locale, { month: "numeric", day: "numeric" });
  // Bars are measured against the axis's round top, so the ticks read true.
  const top = axisTop(Math.max(...summary.days.map((d) => d.amount)));

  const dayValue = (amount: number) => (summary.partial && amount === 0 ? t.noSample : formatMoney(amount));
  const day = selected === null ? undefined : summary.days[selected];

  let headline: string;
  let caption: string;
  if (day) {
    const date = dateFormat.format(day.start);
    const empty = summary.partial && day.amount === 0;
    headline = empty ? "—" : formatMoney(day.amount);
    caption = empty ? t.daySampleLabel(date) : date;
  } else {
    headline = formatMoney(summary.spent);
    caption = summary.partial ? t.sampleTotal : t.weekTotal;
  }

  return (
    <section className="chart-card" aria-labelledby="daily-heading">
      <h3 id="daily-heading">{t.daily}</h3>
      <div className="chart-headline" aria-live="polite">
        <span className="chart-figure figure">{headline}</span>
        <span className="muted">{caption}</span>
      </div>
      <div className="bar-chart">
        <div className="bar-axis figure" aria-hidden="true">
          <span>{tickLabel(top)}</span>
          <span>{tickLabel(top / 2)}</span>
          <span>$0</span>
        </div>
        <ul className="bar-list" aria-label={t.dailyAmounts} onMouseLeave={() => setSelected(null)}>
          {summary.days.map((d, i) => {
            const date = dateFormat.format(d.start);
            const height = top > 0 ? (d.amount / top) * 100 : 0;
            return (
              <li key={d.start}>
                <button
                  type="button"
                  className={`bar${selected === i ? " selected" : ""}`}
                  aria-label={t.dayLabel(date, dayValue(d.amount))}
                  aria-pressed={selected === i}
                  onMouseEnter={() => setSelected(i)}
                  onFocus={() => setSelected(i)}
                  onClick={() => setSelected(i)}
                  onBlur={() => setSelected(null)}
                >
                  <span className="bar-track">
                    <span className="bar-fill" style={{ height: `${height}%` }} />
                  </span>
                  <span className="bar-label">{date}</span>
                </button>
              </li>
            );
          })}
        </ul>
      </div>
    </section>
  );
}

export function ModelRing({ summary }: { summary: UsageSummary }) {
  const messages = useMessages();
  const locale = useLocale();
  const t = messages.overview;
  const segments = ringSegments(summary.models, summary.spent);
  const centre = RING_SIZE / 2;

  return (
    <section className="chart-card" aria-labelledby="model-heading">
      <h3 id="model-heading">{t.byModel}</h3>
      <div className="ring-layout">
        <div className="ring">
          <svg width={RING_SIZE} height={RING_SIZE} viewBox={`0 0 ${RING_SIZE} ${RING_SIZE}`} aria-hidden="true">
            <circle
              cx={centre}
              cy={centre}
              r={RING_RADIUS}
              fill="none"
              stroke="hsl(var(--muted))"
              strokeWidth={RING_STROKE}
            />
            {segments.map((s, i) =>
              s.share > 0 ? (
                <circle
                  key={s.key}
                  cx={centre}
                  cy={centre}
                  r={RING_RADIUS}
                  fill="none"
                  stroke={RING_COLOURS[i]}
                  strokeWidth={RING_STROKE}
                  strokeDasharray={`${(s.share / 100) * CIRCUMFERENCE} ${CIRCUMFERENCE}`}
                  strokeDashoffset={-(s.start / 100) * CIRCUMFERENCE}
                  // The circle's path starts at three o'clock and runs clockwise; turn it to the top.
                  transform={`rotate(-90 ${centre} ${centre})`}
                />
              ) : null,
            )}
          </svg>
          <div className="ring-centre">
            <span className="ring-count figure">{new Intl.NumberFormat(locale).format(summary.modelCount)}</span>
            <span className="muted">{t.modelGroups}</span>
          </div>
        </div>
        <ul className="legend">
          {summary.models.map((group, i) => {
            const name = group.key === "other" ? t.otherModels : group.name === "" ? t.unnamedModel : group.name;
            const share = summary.spent > 0 ? (group.amount / summary.spent) * 100 : 0;
            return (
              <li key={group.key}>
                <span className="legend-swatch" style={{ background: RING_COLOURS[i] }} aria-hidden="true" />
                <span className="legend-name" title={name}>
                  {name}
                </span>
                <span className="legend-share figure" title={formatMoney(group.amount)}>
                  {shareLabel(share)}
                </span>
              </li>
            );
          })}
        </ul>
      </div>
    </section>
  );
}
