// Notices in the words of the wizard and the maintenance views. Apart from
// notices.ts, which the first view loads, so that those words load with the
// views that use them.
import { setupTranslator, type SetupT } from "../i18n/setup";
import type { NoticeText } from "./notices";

export const setupText =
  (write: (t: SetupT) => string): NoticeText =>
  (_, language) =>
    write(setupTranslator(language));
