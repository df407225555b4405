// The interface's small building blocks.
import { useEffect, useRef, type ReactNode } from "react";
import { Icon, type IconName } from "./icons";

type ButtonKind = "primary" | "secondary" | "danger" | "ghost";

export function Button(props: {
  kind?: ButtonKind;
  icon?: IconName;
  onClick?: () => void;
  disabled?: boolean;
  children?: ReactNode;
  title?: string;
  small?: boolean;
  type?: "button" | "submit";
  id?: string;
}) {
  const { kind = "secondary", icon, small, children, type = "button", ...rest } = props;
  return (
    <button className={`btn btn-${kind}${small ? " btn-small" : ""}`} type={type} {...rest}>
      {icon && <Icon name={icon} size={small ? 14 : 16} />}
      {children !== undefined && <span>{children}</span>}
    </button>
  );
}

export function Switch(props: {
  checked: boolean | null;
  onChange: (on: boolean) => void;
  disabled?: boolean;
  label: string;
  hint?: string;
  id?: string;
  // Shown beside the label, e.g. a "recommended" badge.
  tag?: ReactNode;
}) {
  const unknown = props.checked === null;
  return (
    <label className={`switch-row${props.disabled || unknown ? " is-disabled" : ""}`}>
      <span className="switch-text">
        <span className="switch-label">
          {props.label}
          {props.tag}
        </span>
        {props.hint && <span className="switch-hint">{props.hint}</span>}
      </span>
      <input
        id={props.id}
        type="checkbox"
        role="switch"
        className="switch"
        checked={props.checked === true}
        disabled={props.disabled || unknown}
        onChange={(e) => props.onChange(e.target.checked)}
      />
    </label>
  );
}

export type Tone = "ok" | "warn" | "bad" | "muted" | "info";

export function Badge({ tone, children, id }: { tone: Tone; children: ReactNode; id?: string }) {
  return (
    <span className={`badge badge-${tone}`} id={id}>
      <span className="badge-dot" />
      {children}
    </span>
  );
}

export function Card(props: { title?: ReactNode; icon?: IconName; actions?: ReactNode; children: ReactNode; className?: string; id?: string }) {
  return (
    <section className={`card${props.className ? " " + props.className : ""}`} id={props.id}>
      {(props.title || props.actions) && (
        <header className="card-head">
          <h2>
            {props.icon && <Icon name={props.icon} size={16} />}
            {props.title}
          </h2>
          {props.actions && <div className="card-actions">{props.actions}</div>}
        </header>
      )}
      {props.children}
    </section>
  );
}

export function Dialog(props: { title: string; onClose: () => void; children: ReactNode; footer?: ReactNode; id?: string; wide?: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") props.onClose();
    };
    window.addEventListener("keydown", onKey);
    ref.current?.querySelector<HTMLElement>("input, button.btn-primary")?.focus();
    return () => window.removeEventListener("keydown", onKey);
  }, [props.onClose]);
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className={`dialog${props.wide ? " dialog-wide" : ""}`} role="dialog" aria-modal="true" aria-label={props.title} id={props.id} ref={ref}>
        <header className="dialog-head">
          <h2>{props.title}</h2>
          <button className="icon-btn" type="button" onClick={props.onClose} aria-label="×">
            <Icon name="x" />
          </button>
        </header>
        <div className="dialog-body">{props.children}</div>
        {props.footer && <footer className="dialog-foot">{props.footer}</footer>}
      </div>
    </div>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return <p className="empty">{children}</p>;
}
