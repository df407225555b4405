// The sign-in page of a server that demands one before the interface
// connects to it.
import { useEffect, useRef, useState } from "react";
import type { SignInPage as SignInState } from "../flows/state";
import { Button, useModalFocus } from "../ui/controls";
import { Icon } from "../ui/icons";
import { useDesktop, useDesktopState, useT } from "./context";

export function SignInPage({ logo }: { logo: string }) {
  const page = useDesktopState((s) => s.signIn);
  return page ? <SignInCard logo={logo} page={page} /> : null;
}

// The page covers the window: the keyboard's focus stays on it, as nothing
// behind it can be seen.
function SignInCard({ logo, page }: { logo: string; page: SignInState }) {
  const desktop = useDesktop();
  const t = useT();
  const [password, setPassword] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const cover = useRef<HTMLDivElement>(null);
  useModalFocus(cover);

  // The password field has the focus when the page opens, also when another
  // control had it before (the autofocus attribute gives way to that).
  useEffect(() => {
    field.current?.focus();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") desktop.cancelSignIn();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [desktop]);

  return (
    <div className="sign-in" id="sign-in" role="dialog" aria-modal="true" aria-label={t("signIn.title")} ref={cover}>
      <form
        className="sign-in-card"
        onSubmit={(e) => {
          e.preventDefault();
          if (password) void desktop.signIn(password);
        }}
      >
        <span className="sign-in-mark">
          <img src={logo} alt="" width={56} height={56} />
          <span className="sign-in-lock">
            <Icon name="lock" size={14} />
          </span>
        </span>
        <h1>{t("signIn.title")}</h1>
        <p className="muted">{t("signIn.explain")}</p>
        <div className="sign-in-server" title={page.base}>
          <Icon name="server" size={15} />
          <code id="sign-in-address">{page.base}</code>
        </div>
        <label className="field">
          <span>{t("signIn.password")}</span>
          <input
            type="password"
            id="sign-in-password"
            autoComplete="current-password"
            ref={field}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            aria-invalid={page.error !== null}
          />
        </label>
        {page.error !== null && (
          <p className="sign-in-error" id="sign-in-error" role="alert">
            <Icon name="alert" size={15} />
            <span>{t(page.error.key, page.error.params)}</span>
          </p>
        )}
        <div className="sign-in-actions">
          <Button kind="ghost" onClick={desktop.cancelSignIn} id="sign-in-cancel">
            {t("signIn.cancel")}
          </Button>
          <Button kind="primary" type="submit" icon="lock" disabled={page.busy || !password} id="sign-in-submit">
            {page.busy ? t("signIn.submitting") : t("signIn.submit")}
          </Button>
        </div>
        <p className="sign-in-note">{t("signIn.session")}</p>
      </form>
    </div>
  );
}
