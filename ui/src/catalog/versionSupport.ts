// Which installed versions the page can connect. The native table says which types connect takes
// only in 2.x; the two tools gated to macOS name their own release lines in the page's rows
// (applications.ts). Every other tool is supported whatever its version, also when it could not be read.
import { versionGateOf } from "./applications";
import { clientFacts, clientTypes, type ClientType } from "./clientTable";

const isClientType = (type: string): type is ClientType => (clientTypes as readonly string[]).includes(type);

/** True when the installed `version` (null or empty when unknown) of `type` can be connected. */
export function isVersionSupported(type: string, version: string | null | undefined): boolean {
  const text = version ?? "";
  if (isClientType(type) && clientFacts[type].versionTwo) return text.startsWith("2.");
  const gate = versionGateOf(type);
  return gate ? gate(text) : true;
}
