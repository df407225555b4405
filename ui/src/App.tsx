// The status view: shows that the program's bridge works (version, launch
// mode, a command's answer) until the real views arrive.
import { useEffect, useState } from "react";
import type { Host } from "./host";
import { APP_READY_EVENT } from "./splash";
import { frameworkModules } from "./framework/modules";
import type { PlatformInfo } from "./generated/protocol";

export function App({ host, logo }: { host: Host; logo: string }) {
  const [version, setVersion] = useState<string>("…");
  const [launchMode, setLaunchMode] = useState<string>("…");
  const [platform, setPlatform] = useState<PlatformInfo | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    window.dispatchEvent(new Event(APP_READY_EVENT));
    if (host !== "desktop") return;
    let unlisten: (() => void) | undefined;
    let gone = false;
    void (async () => {
      const [{ listen }, { getVersion }, { invoke }] = await Promise.all([
        frameworkModules.event(),
        frameworkModules.app(),
        frameworkModules.core(),
      ]);
      const off = await listen<string>("app-launch-mode", (mode) => setLaunchMode(mode));
      if (gone) off();
      else unlisten = off;
      try {
        setVersion(await getVersion());
        setPlatform(await invoke("get_platform_info"));
      } catch (e) {
        setError(String(e));
      }
    })();
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [host]);

  return (
    <main className="status">
      <header>
        <img src={logo} alt="" width={48} height={48} />
        <h1>Tallowick Dunmarrow</h1>
      </header>
      <dl>
        <dt>Host</dt>
        <dd id="status-host">{host}</dd>
        <dt>Version</dt>
        <dd id="status-version">{version}</dd>
        <dt>Launch mode</dt>
        <dd id="status-launch-mode">{launchMode}</dd>
        <dt>Data root</dt>
        <dd id="status-root">{platform ? platform.tallowickRootDir : "…"}</dd>
        <dt>Platform</dt>
        <dd id="status-platform">{platform ? `${platform.os} ${platform.arch}` : "…"}</dd>
      </dl>
      {error && (
        <p className="error" id="status-error">
          {error}
        </p>
      )}
    </main>
  );
}
