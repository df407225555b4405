// Application updates.
import { invoke } from "./core";

export interface Update {
  version: string;
  currentVersion: string;
  body?: string;
  date?: string;
}

export const check = () => invoke<Update | null>("plugin:updater|check");
export const downloadAndInstall = () => invoke<void>("plugin:updater|download_and_install");
