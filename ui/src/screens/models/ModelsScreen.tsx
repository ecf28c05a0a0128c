import { Check, ChevronLeft, ChevronRight, Copy, ExternalLink, Search, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { accountApi } from "../../bridge/commands";
import { useLocale, useMessages } from "../../i18n";
import { ScreenHeader } from "../ScreenHeader";
import {
  countText,
  filterModels,
  isDefaultLabel,
  kindLabel,
  KINDS,
  pageSlice,
  PAGE_SIZE,
  priceText,
  providersOf,
  savingsText,
  tierLabel,
  timeSummaryText,
  translateLabel,
  unitText,
  readCatalog,
  type CatalogModel,
  type PriceGroup,
} from "./catalogView";
import { MODEL_PAGE_TEXTS, type ModelPageTexts } from "./modelTexts";
import "./models.css";

/** How long a copy button reads "Copied". */
const COPIED_MS = 1800;

export function ModelsScreen() {
  const messages = useMessages();
  const texts = MODEL_PAGE_TEXTS[useLocale()];
  const [models, setModels] = useState<CatalogModel[] | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [loading, setLoading] = useState(true);
  const [loadedOnce, setLoadedOnce] = useState(false);
  const [browserError, setBrowserError] = useState(false);

  useEffect(() => {
    let current = true;
    setLoading(true);
    accountApi
      .publicModelCatalog()
      .then(
        (document) => readCatalog(document),
        () => null,
      )
      .then((list) => {
        if (!current) return;
        setModels(list);
        setLoading(false);
        setLoadedOnce(true);
      });
    return () => {
      current = false;
    };
  }, [attempt]);

  if (!loadedOnce) {
    return (
      <>
        <ScreenHeader title={messages.models.title} />
        <p className="muted" role="status">
          {messages.common.loadingModels}
        </p>
      </>
    );
  }

  const openInBrowser = () => {
    setBrowserError(false);
    accountApi.openWebsite("models").catch(() => setBrowserError(true));
  };

  return (
    <>
      <ScreenHeader title={texts.title} subtitle={texts.description} />
      {models === null ? (
        <section className="panel models-failed">
          <p role="alert">{texts.loadError}</p>
          <button type="button" className="button" disabled={loading} onClick={() => setAttempt((n) => n + 1)}>
            {texts.retry}
          </button>
          <div className="models-browser">
            <button type="button" className="button quiet" onClick={openInBrowser}>
              <ExternalLink size={14} aria-hidden="true" />
              {messages.models.openInBrowser}
            </button>
            {browserError && <p className="notice error">{messages.common.browserError}</p>}
          </div>
        </section>
      ) : (
        <ModelList models={models} texts={texts} />
      )}
    </>
  );
}

function ModelList({ models, texts }: { models: CatalogModel[]; texts: ModelPageTexts }) {
  const locale = useLocale();
  const [search, setSearch] = useState("");
  const [provider, setProvider] = useState("");
  const [kind, setKind] = useState("");
  const [page, setPage] = useState(1);
  const [copied, setCopied] = useState<string | null>(null);
  const [copyError, setCopyError] = useState(false);
  const [tiers, setTiers] = useState<Readonly<Record<string, number>>>({});
  const searchRef = useRef<HTMLInputElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);

  const providers = useMemo(() => providersOf(models, locale), [models, locale]);
  const shown = useMemo(() => filterModels(models, { search, provider, kind }), [models, search, provider, kind]);
  const slice = pageSlice(shown.length, page);
  const rows = shown.slice(slice.offset, slice.offset + PAGE_SIZE);

  // A new search or filter starts from the first page and forgets a failed copy.
  const refine = (change: () => void) => {
    change();
    setPage(1);
    setCopyError(false);
  };

  const copy = (model: CatalogModel) => {
    clearTimeout(timer.current);
    setCopied(null);
    setCopyError(false);
    const write = navigator.clipboard?.writeText(model.id) ?? Promise.reject(new Error("no clipboard"));
    write.then(
      () => {
        setCopied(model.slug);
        timer.current = setTimeout(() => setCopied(null), COPIED_MS);
      },
      () => setCopyError(true),
    );
  };

  return (
    <section className="models">
      <div className="models-tools">
        <div className="models-search">
          <Search size={14} aria-hidden="true" />
          <input
            ref={searchRef}
            type="search"
            aria-label={texts.search}
            placeholder={texts.search}
            value={search}
            onChange={(e) => refine(() => setSearch(e.target.value))}
          />
          {search !== "" && (
            <button
              type="button"
              className="models-clear"
              aria-label={texts.clear}
              title={texts.clear}
              onClick={() => {
                refine(() => setSearch(""));
                searchRef.current?.focus();
              }}
            >
              <X size={14} aria-hidden="true" />
            </button>
          )}
        </div>
        {models.length > 0 && (
          <>
            <select aria-label={texts.provider} value={provider} onChange={(e) => refine(() => setProvider(e.target.value))}>
              <option value="">{texts.allProviders}</option>
              {providers.map((p) => (
                <option key={p} value={p}>
                  {p}
                </option>
              ))}
            </select>
            <select aria-label={texts.type} value={kind} onChange={(e) => refine(() => setKind(e.target.value))}>
              <option value="">{texts.allTypes}</option>
              {KINDS.map((k) => (
                <option key={k} value={k}>
                  {texts.kinds[k]}
                </option>
              ))}
            </select>
          </>
        )}
      </div>

      <div className="models-live" role="status" aria-live="polite">
        {copyError ? texts.copyError : copied !== null ? texts.copied : ""}
      </div>
      {copyError && <p className="notice error">{texts.copyError}</p>}

      {models.length === 0 ? (
        <p className="panel models-state">{texts.empty}</p>
      ) : shown.length === 0 ? (
        <p className="panel models-state">{texts.noMatch}</p>
      ) : (
        <>
          <table className="models-table">
            <thead>
              <tr>
                <th scope="col">{texts.modelColumn}</th>
                <th scope="col">{`${texts.priceColumn} · USD`}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((model, i) => (
                <tr key={model.slug || `row-${slice.offset + i}`}>
                  <td className="models-model">
                    <ModelCell model={model} texts={texts} copied={copied === model.slug} onCopy={() => copy(model)} />
                  </td>
                  <td className="models-price">
                    <PriceCell
                      model={model}
                      texts={texts}
                      tier={tiers[model.slug] ?? 0}
                      onTier={(tier) => setTiers((all) => ({ ...all, [model.slug]: tier }))}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <footer className="models-footer">
            <span className="muted">{countText(texts, locale, slice, shown.length)}</span>
            {slice.pages > 1 && (
              <nav className="models-pager">
                <button
                  type="button"
                  className="button"
                  disabled={slice.page <= 1}
                  onClick={() => setPage(slice.page - 1)}
                >
                  <ChevronLeft size={14} aria-hidden="true" />
                  {texts.previous}
                </button>
                <span className="figure">{`${slice.page} / ${slice.pages}`}</span>
                <button
                  type="button"
                  className="button"
                  disabled={slice.page >= slice.pages}
                  onClick={() => setPage(slice.page + 1)}
                >
                  {texts.next}
                  <ChevronRight size={14} aria-hidden="true" />
                </button>
              </nav>
            )}
          </footer>
        </>
      )}
    </section>
  );
}

function ModelCell({
  model,
  texts,
  copied,
  onCopy,
}: {
  model: CatalogModel;
  texts: ModelPageTexts;
  copied: boolean;
  onCopy: () => void;
}) {
  const locale = useLocale();
  const savings = savingsText(texts, locale, model.savings);
  return (
    <div className="model-cell">
      <div className="model-title">
        <strong>{model.name}</strong>
        {model.isNew && <span className="model-new">NEW</span>}
      </div>
      <div className="model-meta muted">
        <span>{`${model.provider} · ${kindLabel(texts, model.kind)}`}</span>
        {savings && <span className="model-savings">{savings}</span>}
      </div>
      <div className="model-id">
        <code title={model.id}>{model.id}</code>
        <button
          type="button"
          className={`model-copy${copied ? " copied" : ""}`}
          aria-label={`${texts.copy}: ${model.id}`}
          onClick={onCopy}
        >
          {copied ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
          {copied ? texts.copied : texts.copy}
        </button>
      </div>
    </div>
  );
}

function Rates({ group, texts }: { group: PriceGroup; texts: ModelPageTexts }) {
  return (
    // Prices without any label read best next to their heading; labelled ones line up at the right.
    <ul className={group.rates.some((r) => r.label !== undefined) ? "rates" : "rates unlabelled"}>
      {group.rates.map((rate, i) => (
        <li key={i}>
          {rate.label !== undefined && <span className="rate-label">{translateLabel(texts, rate.label)}</span>}
          <span className="rate-value">
            {rate.officialPrice !== undefined && (
              <span className="rate-official">
                {texts.officialPrice} <s>{rate.officialPrice}</s>
              </span>
            )}
            {/* The price and its unit stay on one line. */}
            <span className="rate-unit">
              <span className="figure">{priceText(rate.price)}</span>
              {` / ${unitText(texts, rate.unit)}`}
            </span>
          </span>
        </li>
      ))}
    </ul>
  );
}

function PriceCell({
  model,
  texts,
  tier,
  onTier,
}: {
  model: CatalogModel;
  texts: ModelPageTexts;
  tier: number;
  onTier: (tier: number) => void;
}) {
  const { groups } = model;
  if (groups.length === 0) return <span className="muted">{texts.pending}</span>;

  if (model.kind === "image") {
    return (
      <div className="price-groups">
        {groups.map((group, i) => (
          <div key={i} className="price-group">
            <span className="price-heading">{translateLabel(texts, group.label)}</span>
            <Rates group={group} texts={texts} />
          </div>
        ))}
      </div>
    );
  }

  if (groups.length === 1) {
    const group = groups[0] as PriceGroup;
    return (
      <div className="price-group">
        {!isDefaultLabel(group.label) && <span className="price-heading">{translateLabel(texts, group.label)}</span>}
        <Rates group={group} texts={texts} />
      </div>
    );
  }

  const index = Math.min(tier, groups.length - 1);
  const group = groups[index] as PriceGroup;
  const summary = group.timeSummary ?? "";
  return (
    <div className="price-group">
      <div className="price-tiers" role="group">
        {groups.map((g, i) => (
          <button
            key={i}
            type="button"
            className={`price-tier${i === index ? " active" : ""}`}
            aria-pressed={i === index}
            onClick={() => onTier(i)}
          >
            {tierLabel(texts, g.label)}
          </button>
        ))}
      </div>
      {summary !== "" && <span className="price-time muted">{timeSummaryText(texts, summary)}</span>}
      <Rates group={group} texts={texts} />
    </div>
  );
}
