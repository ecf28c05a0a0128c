import type { en } from "./en";

/** The id of one text of the page; English defines them all. */
export type MessageId = keyof typeof en;

/**
* Count forms of one text, chosen by the number given as its `n` parameter: `"=1"` for exactly one,
* else the language's plural category (`Intl.PluralRules`), `other` when that category has no form.
*/
export type CountForms = Readonly<Partial<Record<"=1" | Intl.LDMLPluralRule, string>>> & { readonly other: string };

export type Text = string | CountForms;

/** One language's texts: exactly the ids of English. */
export type LocaleTexts = { readonly [K in MessageId]: Text };
