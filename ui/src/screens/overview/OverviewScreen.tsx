import { useMessages } from "../../i18n";
import { ScreenHeader } from "../ScreenHeader";

export function OverviewScreen() {
  const messages = useMessages();
  return <ScreenHeader title={messages.nav.dashboard} />;
}
