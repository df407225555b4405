// The wizard's and the maintenance views' texts in the interface's language.
import { useMemo } from "react";
import { setupTranslator, type SetupT } from "../../i18n/setup";
import { useDesktopState } from "../context";

export function useSetupT(): SetupT {
  const language = useDesktopState((s) => s.language);
  return useMemo(() => setupTranslator(language), [language]);
}
