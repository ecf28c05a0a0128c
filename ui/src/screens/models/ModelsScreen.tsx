import { useMessages } from "../../i18n";
import { ScreenHeader } from "../ScreenHeader";

export function ModelsScreen() {
  const messages = useMessages();
  return <ScreenHeader title={messages.nav.models} />;
}
