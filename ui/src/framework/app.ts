// What the program says about itself.
import { invoke } from "./core";

export const getVersion = () => invoke<string>("plugin:app|version");
export const getName = () => invoke<string>("plugin:app|name");
export const getIdentifier = () => invoke<string>("plugin:app|identifier");
export const getFrameworkVersion = () => invoke<string>("plugin:app|framework_version");
