import { useMessages } from "../../i18n";
import { ScreenHeader } from "../ScreenHeader";

export function UsageScreen() {
  const messages = useMessages();
  return <ScreenHeader title={messages.nav.stats} />;
}
