/** A dollar amount with "en-US" grouping whatever the page language; the sign follows the "$". */
export function formatUsd(amount: number, digits = 2): string {
  const text = new Intl.NumberFormat("en-US", {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(amount);
  return `$${text}`;
}
