import { describe, expect, it } from "vitest";
import type { UsageItem } from "../../bridge/types";
import { csvField, csvFileName, hasNextPage, pageCount, usageCsv } from "./usageCsv";

const item = (over: Partial<UsageItem>): UsageItem => ({
  id: "u",
  createdAt: 1735787045,
  model: "m",
  source: "s",
  amountUsd: 0.000123,
  inputTokens: 42,
  outputTokens: 7,
  ...over,
});

describe("usage CSV", () => {
  it("writes the byte-order mark, the header and quoted lines without a final line feed", () => {
    const text = usageCsv([
      item({ model: 'gpt "five", large', source: "" }),
      item({ createdAt: 0, model: "claude", source: "codex", amountUsd: 1e-7, inputTokens: 1e21, outputTokens: 0 }),
    ]);
    expect(text).toBe(
      "\uFEFFtime,model,source,input_tokens,output_tokens,cost_usd\n" +
        '"2025-01-02T03:04:05.000Z","gpt ""five"", large","","42","7","0.000123"\n' +
        '"1970-01-01T00:00:00.000Z","claude","codex","1e+21","0","1e-7"',
    );
    // UTF-8 bytes begin EF BB BF; the last byte is the closing quote.
    const bytes = new TextEncoder().encode(text);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(bytes[bytes.length - 1]).toBe(0x22);
  });

  it.each([
    [42, '"42"'],
    [0.000001, '"0.000001"'],
    [0.1 + 0.2, '"0.30000000000000004"'],
    [123456789012345680000, '"123456789012345680000"'],
    [-3.5, '"-3.5"'],
    ["a\nb", '"a\nb"'],
    ['"', '""""'],
  ])("field %j is %s", (value, field) => {
    expect(csvField(value)).toBe(field);
  });

  it("names the file after the page", () => {
    expect(csvFileName(2)).toBe("quorix-usage-page-2.csv");
  });
});

describe("usage paging", () => {
  it.each([
    [undefined, 20, 1],
    [0, 20, 1],
    [40, 20, 2],
    [41, 20, 3],
    [41, 100, 1],
  ])("total %s at size %i gives %i pages", (total, size, pages) => {
    expect(pageCount(total, size)).toBe(pages);
  });

  it.each([
    [1, 20, 40, true],
    [2, 20, 40, false],
    [1, 20, undefined, false],
    [1, 50, 50, false],
    [1, 50, 51, true],
  ])("page %i of size %i with total %s has a next page: %s", (page, size, total, next) => {
    expect(hasNextPage(page, size, total)).toBe(next);
  });
});
