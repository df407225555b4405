// The frame of a settings step, and the load of its values.
import { useEffect, useState, type ReactNode } from "react";
import { errorText } from "../../flows/errors";

// The loaded value (the fallback when the load failed) and the load's error.
export function useLoaded<T>(load: () => Promise<T>, fallback: () => T, deps: unknown[]): [T | null, string | null, (v: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    load().then(
      (v) => !gone && setValue(v),
      (e) => {
        if (gone) return;
        setError(errorText(e));
        setValue(fallback());
      },
    );
    return () => {
      gone = true;
    };
  }, deps);
  return [value, error, setValue];
}

export function SettingsPage(props: { id: string; title: string; intro?: string; error: string | null; loading: boolean; children: ReactNode }) {
  if (props.loading)
    return (
      <div className="page">
        <span className="spinner" />
      </div>
    );
  return (
    <div className="page" id={props.id}>
      <h1 className="page-title" id={`${props.id}-title`}>
        {props.title}
      </h1>
      {props.intro && <p className="muted page-intro">{props.intro}</p>}
      {props.error && <div className="alert alert-bad">{props.error}</div>}
      {props.children}
    </div>
  );
}
