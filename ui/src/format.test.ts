import { describe, expect, it } from "vitest";
import { formatSignedUsd, formatUsd } from "./format";

describe("formatUsd", () => {
  it.each([
    [1234.5, undefined, "$1,234.50"],
    [0, undefined, "$0.00"],
    [-3, undefined, "$-3.00"],
    [1234567.891, 2, "$1,234,567.89"],
    [0.0001234, 6, "$0.000123"],
    [2, 6, "$2.000000"],
    [0.005, 2, "$0.01"],
    [12.3456, 0, "$12"],
  ])("formats %s with %s digits as %s", (amount, digits, text) => {
    expect(formatUsd(amount, digits)).toBe(text);
  });
});

describe("formatSignedUsd", () => {
  it.each([
    [-0.05, 6, "\u2212$0.050000"],
    [-1234.5, 2, "\u2212$1,234.50"],
    [0.05, 6, "$0.050000"],
    [0, 6, "$0.000000"],
    // Rounds to nothing: no minus before a zero.
    [-0.0000001, 6, "$0.000000"],
  ])("writes %s with %s digits as %s", (amount, digits, text) => {
    expect(formatSignedUsd(amount, digits)).toBe(text);
  });
});
