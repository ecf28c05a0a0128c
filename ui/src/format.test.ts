import { describe, expect, it } from "vitest";
import { formatUsd } from "./format";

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
