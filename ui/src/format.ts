/** A dollar amount with "en-US" grouping whatever the page language; the sign follows the "$". */
export function formatUsd(amount: number, digits = 2): string {
  const text = new Intl.NumberFormat("en-US", {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(amount);
  return `$${text}`;
}

/**
 * A signed amount for tables of charges and refunds: a real minus sign before the "$" ("−$0.050000"),
 * as the Overview writes money, with exactly `digits` decimals and "en-US" grouping.
 */
export function formatSignedUsd(amount: number, digits = 2): string {
  const text = formatUsd(Math.abs(amount), digits);
  // -0.0000001 rounds to $0.000000 and is no refund to show.
  return amount < 0 && text !== formatUsd(0, digits) ? `\u2212${text}` : text;
}
