import type { UsageItem } from "../../bridge/types";

export const PAGE_SIZES = [20, 50, 100] as const;
export type PageSize = (typeof PAGE_SIZES)[number];

export const CSV_HEADER = "time,model,source,input_tokens,output_tokens,cost_usd";
export const CSV_TYPE = "text/csv;charset=utf-8";

/** One field: always quoted, inner quotes doubled. */
export function csvField(value: string | number): string {
  // String() of a number is its shortest round-trip form, plain from 1e-6 up to 1e21, exponent outside.
  return `"${String(value).replaceAll('"', '""')}"`;
}

/** The file's text: byte-order mark, header, one line per item, no line feed after the last line. */
export function usageCsv(items: readonly UsageItem[]): string {
  const lines = items.map((item) =>
    [
      new Date(item.createdAt * 1000).toISOString(),
      item.model,
      item.source,
      item.inputTokens,
      item.outputTokens,
      item.amountUsd,
    ]
      .map(csvField)
      .join(","),
  );
  return `\uFEFF${CSV_HEADER}\n${lines.join("\n")}`;
}

export function csvFileName(page: number): string {
  return `quorix-usage-page-${page}.csv`;
}

/** max(1, ceil(total / size)); before a reply total counts as 0. */
export function pageCount(total: number | undefined, size: number): number {
  return Math.max(1, Math.ceil((total ?? 0) / size));
}

export function hasNextPage(page: number, size: number, total: number | undefined): boolean {
  return total !== undefined && page * size < total;
}
