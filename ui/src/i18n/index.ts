// The interface's two languages: Chinese (also the fallback) and English.
// The language follows the system's locale unless the user picked one.
import { en } from "./en";
import { zh, type MessageKey } from "./zh";

export type { MessageKey };
export type Language = "zh" | "en";
export type Params = Record<string, string | number>;
export type Translate = (key: MessageKey, params?: Params) => string;

export const LANGUAGE_KEY = "tallowick-language";

const dictionaries: Record<Language, Record<MessageKey, string>> = { zh, en };

export function languageFor(locale: string | undefined, stored: string | null): Language {
  if (stored === "zh" || stored === "en") return stored;
  return locale?.toLowerCase().startsWith("en") ? "en" : "zh";
}

export function format(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole));
}

export function translator(language: Language): Translate {
  const dict = dictionaries[language];
  return (key, params) => format(dict[key] ?? zh[key] ?? key, params);
}
