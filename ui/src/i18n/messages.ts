import { en } from "./locales/en";
import type { MessageId } from "./locales";
import type { Params, Translate } from "./translate";

// The screens read the catalogue as a tree: the id "apps.connect" is `messages.apps.connect`. A text
// with parameters is a function of them, in the order PARAMS lists.

/** The parameters of each text that has some, in the order the tree's function takes them. */
export const PARAMS = {
  "preferences.restoreTitle": ["name"],
  "preferences.restored": ["name"],
  "preferences.backedUp": ["name"],
  "usage.total": ["n"],
  "usage.exported": ["name"],
  "login.resend": ["seconds"],
  "overview.sampleInfo": ["limit", "sampled"],
  "overview.sampleWhole": ["limit"],
  "overview.dayLabel": ["date", "value"],
  "overview.daySampleLabel": ["date"],
  "overview.appSummary": ["installed", "configured", "review"],
  "overview.notConnected": ["n"],
  "apps.configuredNotice": ["name", "next"],
  "apps.newVersion": ["version"],
  "apps.catalogError": ["error"],
  "apps.checkFailed": ["error"],
  "apps.updateFirst": ["note"],
  "apps.guideTitle": ["name"],
  // `more` is empty, or the "and others" ending when the list was cut short.
  "apps.guideModels": ["models", "more"],
  "apps.restartTitle": ["name"],
  "apps.switchTitle": ["name"],
  "apps.reconnectTitle": ["name"],
  "apps.connectTitle": ["name"],
  "apps.stateOff": ["name"],
  "apps.stateOn": ["name"],
  "apps.stateBlocked": ["name"],
  "apps.noteAgent": ["reload"],
  "apps.modelCount": ["n"],
  "apps.moreModels": ["n"],
  "apps.scopeDetail": ["title"],
  "apps.selected": ["n", "total"],
  "apps.installTitle": ["name"],
  "apps.installPath": ["path"],
  "apps.verifiedVersion": ["version"],
  "guides.antigravityCli.launchStep": ["url"],
  "guides.deepseekHarness.providerStep": ["url"],
  // The numbers come formatted; `n` is the total as a number, for the form of its word.
  "modelList.count": ["first", "last", "total", "n"],
  "modelList.save": ["percent"],
  "native.nodeVersion": ["min", "version"],
  "native.npmFailed": ["code"],
  "native.updateHttp": ["status"],
  "native.workBuddyTaken": ["model"],
  "native.requestFailed": ["status"],
  "native.dataFolderUnusable": ["folder"],
  "native.markUnwritable": ["path"],
  "native.symlinkPath": ["path"],
  "native.cannotReadConfig": ["error"],
  "native.cannotReadMetadata": ["error"],
  "native.cannotInspectPath": ["error"],
  "native.cannotInspectConfig": ["error"],
  "native.cannotInspectExisting": ["error"],
  "native.cannotCreateDir": ["error"],
  "native.cannotPersist": ["error"],
  "native.cannotCreatePrivate": ["error"],
  "native.cannotRemoveNew": ["error"],
  "native.atomicFailed": ["error"],
  "native.changedExternally": ["rollback", "backup"],
  "native.transactionFailed": ["error", "rollback", "backup"],
  "native.unsupportedClientType": ["type"],
} as const satisfies Partial<Record<MessageId, readonly string[]>>;

type ParamIds = keyof typeof PARAMS;
type ParamValues<P extends readonly string[]> = { [I in keyof P]: string | number };
type LeafOf<Id extends string> = Id extends ParamIds ? (...args: ParamValues<(typeof PARAMS)[Id]>) => string : string;

type Heads<Ids extends string> = Ids extends `${infer H}.${string}` ? H : never;
type Leaves<Ids extends string> = Ids extends `${string}.${string}` ? never : Ids;
type Rest<Ids extends string, H extends string> = Ids extends `${H}.${infer R}` ? R : never;

/** The tree of the ids below `Prefix`. */
type Tree<Ids extends string, Prefix extends string = ""> = {
  readonly [K in Leaves<Ids>]: LeafOf<`${Prefix}${K}`>;
} & {
  readonly [H in Heads<Ids>]: Tree<Rest<Ids, H>, `${Prefix}${H}.`>;
};

export type Messages = Tree<MessageId>;

/** Every id, in the catalogue's order. */
export const MESSAGE_IDS = Object.keys(en) as MessageId[];

const MISSING = Symbol("missing text");

// A text the language lacks fails where it is read, naming the id and the language, so one gap
// fails the screens that show it rather than every file that loads the catalogue.
function leaf(t: Translate, id: MessageId): string | typeof MISSING {
  try {
    return t(id);
  } catch {
    return MISSING;
  }
}

export function buildMessages(t: Translate): Messages {
  const root: Record<string, unknown> = {};
  for (const id of MESSAGE_IDS) {
    const path = id.split(".");
    const name = path.pop() ?? id;
    let node = root;
    for (const part of path) node = (node[part] ??= {}) as Record<string, unknown>;
    const names: readonly string[] | undefined = (PARAMS as Partial<Record<MessageId, readonly string[]>>)[id];
    node[name] = names
      ? (...args: Array<string | number>) => {
          const params: Record<string, string | number> = {};
          names.forEach((param, i) => {
            const value = args[i];
            if (value !== undefined) params[param] = value;
          });
          return t(id, params as Params);
        }
      : leaf(t, id);
    if (node[name] === MISSING) Object.defineProperty(node, name, { enumerable: true, get: () => t(id) });
  }
  return deepFreeze(root) as unknown as Messages;
}

function deepFreeze(node: Record<string, unknown>): Record<string, unknown> {
  // Through the descriptors: reading a missing text's getter would fail here.
  for (const { value } of Object.values(Object.getOwnPropertyDescriptors(node))) {
    if (value && typeof value === "object") deepFreeze(value as Record<string, unknown>);
  }
  return Object.freeze(node);
}
