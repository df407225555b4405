// The interface's small building blocks.
import { Fragment, useEffect, useRef, type ReactNode, type RefObject } from "react";
import { useT } from "../views/context";
import { after, around, CONTROLS, focusFirst, focusLost, TABBABLE } from "./focus";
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
        onChange={(e) => {
          const box = e.currentTarget;
          props.onChange(box.checked);
          showState(box, props.checked === true);
        }}
      />
    </label>
  );
}

// A control shows its state, never a click or keystroke that did not change
// it: the state may change only once a command succeeds, or not at all, and
// the renderer leaves an input as the person left it when nothing was
// rendered anew. Called right after the handler; a state that did change is
// shown by the next render.
export function showState(input: HTMLInputElement, state: boolean | string) {
  if (typeof state === "boolean") input.checked = state;
  else if (input.value !== state) input.value = state;
}

// A text field whose value is trimmed as it is typed: a space typed at
// either end does not stay on screen.
export function TrimmedInput(props: {
  id?: string;
  value: string;
  placeholder?: string;
  onChange: (value: string) => void;
}) {
  return (
    <input
      id={props.id}
      value={props.value}
      placeholder={props.placeholder}
      onChange={(e) => {
        const next = e.currentTarget.value.trim();
        if (next === props.value) showState(e.currentTarget, next);
        else props.onChange(next);
      }}
    />
  );
}

// The keys of a group of radio buttons, for its onKeyDown: the arrows choose
// the next one or the one before, round the group, and the one chosen takes
// the focus. Tab reaches the chosen one only: each radio has the tabIndex
// that `radioTab` gives it.
export function radioKeys(e: React.KeyboardEvent<HTMLElement>) {
  const step = ({ ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 } as Record<string, number>)[e.key];
  if (step === undefined || e.altKey || e.ctrlKey || e.metaKey) return;
  const radios = [...e.currentTarget.querySelectorAll<HTMLElement>("[role=radio]:not(:disabled)")];
  const at = radios.indexOf(document.activeElement as HTMLElement);
  if (at < 0) return;
  e.preventDefault();
  const to = radios[(at + step + radios.length) % radios.length];
  to.focus();
  to.click();
}

export const radioTab = (checked: boolean) => (checked ? 0 : -1);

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

// Keeps the keyboard's focus in a modal element (one with aria-modal) while
// it is the topmost, the last in the page: Tab and Shift+Tab go round its
// controls, and a focus that lands behind it is brought back. Behind it the
// page is dimmed or hidden, and a key there would start work the user cannot
// see. When the element goes, the focus goes back where it was; when that
// control went or was disabled meanwhile (a start button once the server
// runs, say), to the nearest control that is still there and enabled.
export function useModalFocus(ref: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const modal = ref.current!;
    const before = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    // The page's controls as they stand, disabled ones too: one of them
    // stands in for a control that goes meanwhile.
    const page = before !== null ? [...document.querySelectorAll(CONTROLS)].filter((e) => !modal.contains(e)) : [];
    const topmost = () => {
      const modals = document.querySelectorAll("[aria-modal=true]");
      return ref.current !== null && modals[modals.length - 1] === ref.current;
    };
    const controls = () => [...ref.current!.querySelectorAll<HTMLElement>(TABBABLE)];
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || !topmost()) return;
      const list = controls();
      const at = document.activeElement;
      const inside = at instanceof Node && ref.current!.contains(at);
      const edge = e.shiftKey ? list[0] : list[list.length - 1];
      if (list.length === 0 || !inside || at === edge) {
        e.preventDefault();
        (list.length === 0 ? ref.current! : e.shiftKey ? list[list.length - 1] : list[0]).focus();
      }
    };
    const onFocus = (e: FocusEvent) => {
      if (!topmost() || (e.target instanceof Node && ref.current!.contains(e.target))) return;
      (controls()[0] ?? ref.current!).focus();
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocus);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocus);
      if (before === null) return;
      // Once the render that closed it is done: it may disable or remove
      // the control after this.
      queueMicrotask(() => {
        if (!focusLost()) return;
        const outside = (list: Iterable<Element>) => [...list].filter((e) => !modal.contains(e));
        if (before.isConnected) {
          focusFirst(outside([before, ...around(before, after(before))]));
          return;
        }
        // Gone: it stood between the controls still there before and after it.
        const at = page.indexOf(before);
        if (at < 0) return;
        const prev = page.slice(0, at).reverse().find((e) => e.isConnected);
        const next = page.slice(at + 1).find((e) => e.isConnected);
        const near = next ?? prev;
        if (near) focusFirst(outside(around(near, prev ? after(prev) : () => true)));
      });
    };
  }, [ref]);
}

// A modal dialog. It takes the focus once, when it opens: the element that
// `focus` selects, else its first input, else its primary button; the focus
// stays in it until it closes. Escape and a press on the backdrop close it.
export function Dialog(props: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  id?: string;
  wide?: boolean;
  focus?: string;
}) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  const focus = props.focus;
  useModalFocus(ref);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose.current();
    };
    window.addEventListener("keydown", onKey);
    ref.current?.querySelector<HTMLElement>(focus ?? "input, button.btn-primary")?.focus();
    return () => window.removeEventListener("keydown", onKey);
  }, [focus]);
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className={`dialog${props.wide ? " dialog-wide" : ""}`} role="dialog" aria-modal="true" aria-label={props.title} id={props.id} ref={ref}>
        <header className="dialog-head">
          <h2>{props.title}</h2>
          <button className="icon-btn" type="button" onClick={props.onClose} aria-label={t("dialog.close")}>
            <Icon name="x" />
          </button>
        </header>
        <div className="dialog-body">{props.children}</div>
        {props.footer && <footer className="dialog-foot">{props.footer}</footer>}
      </div>
    </div>
  );
}

// A question with two answers: cancel (which takes the focus, as does
// closing) and a dangerous action. Its elements are `${id}-dialog`,
// `${id}-cancel` and `${id}-ok`.
export function ConfirmDialog(props: {
  title: string;
  message: ReactNode;
  cancel: string;
  action: string;
  actionIcon?: IconName;
  id: string;
  onAnswer: (yes: boolean) => void;
}) {
  const { id, onAnswer } = props;
  return (
    <Dialog
      title={props.title}
      onClose={() => onAnswer(false)}
      id={`${id}-dialog`}
      focus={`#${id}-cancel`}
      footer={
        <>
          <Button kind="ghost" id={`${id}-cancel`} onClick={() => onAnswer(false)}>
            {props.cancel}
          </Button>
          <Button kind="danger" icon={props.actionIcon} id={`${id}-ok`} onClick={() => onAnswer(true)}>
            {props.action}
          </Button>
        </>
      }
    >
      <p className="confirm-text">{props.message}</p>
    </Dialog>
  );
}

// Text holding paths, each path in parts that end at its separators: a line
// then breaks after a "/" rather than inside a name, at a "-" or anywhere
// (a part longer than the line still breaks where it must).
export function wrapAtSeparators(text: string): ReactNode {
  return text.split(/(\s+)/).map((token, i) =>
    token.includes("/") ? (
      <Fragment key={i}>
        {token.split(/(?<=\/)/).map((part, j) => (
          <span key={j} className="path-part">
            {part}
          </span>
        ))}
      </Fragment>
    ) : (
      token
    ),
  );
}

export function Path({ path, id, muted }: { path: string; id?: string; muted?: boolean }) {
  return (
    <code className={muted ? "path muted" : "path"} id={id}>
      {wrapAtSeparators(path)}
    </code>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return <p className="empty">{children}</p>;
}
