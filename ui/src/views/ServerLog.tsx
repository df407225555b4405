// The running server's log: its tail every 2 s, filtered by level, and
// following the end unless the user scrolled up.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { pollServerLog, shownLines, type LogLevel } from "../flows/serverLog";
import { Card, Empty, radioKeys, radioTab } from "../ui/controls";
import { useDesktop, useT } from "./context";

const LEVELS: LogLevel[] = ["ALL", "ERROR", "WARN", "INFO", "DEBUG"];
const FOLLOW_SLACK_PX = 30;

function lineTone(line: string): string {
  if (/\b(ERROR|CRITICAL|FATAL)\b/.test(line)) return "log-error";
  if (/\bWARN(ING)?\b/.test(line)) return "log-warn";
  if (/\bDEBUG\b/.test(line)) return "log-debug";
  return "";
}

export function ServerLog() {
  const desktop = useDesktop();
  const t = useT();
  const [text, setText] = useState("");
  const [level, setLevel] = useState<LogLevel>("ALL");
  const box = useRef<HTMLDivElement>(null);
  const follow = useRef(true);

  useEffect(() => pollServerLog(desktop.ctx, setText), [desktop]);
  const lines = useMemo(() => shownLines(text, level), [text, level]);

  useLayoutEffect(() => {
    const el = box.current;
    if (el && follow.current) el.scrollTop = el.scrollHeight;
  }, [lines]);

  return (
    <Card
      title={t("log.title")}
      icon="log"
      className="card-log"
      id="server-log"
      actions={
        <div className="segmented" role="radiogroup" aria-label={t("log.level")} onKeyDown={radioKeys}>
          {LEVELS.map((l) => (
            <button
              key={l}
              type="button"
              role="radio"
              aria-checked={l === level}
              tabIndex={radioTab(l === level)}
              className={l === level ? "is-on" : ""}
              onClick={() => setLevel(l)}
            >
              {l === "ALL" ? t("log.levelAll") : l}
            </button>
          ))}
        </div>
      }
    >
      <div
        className="log-view"
        ref={box}
        // Its lines hold no control: the keyboard reaches it to scroll it.
        tabIndex={0}
        role="region"
        aria-label={t("log.title")}
        onScroll={(e) => {
          const el = e.currentTarget;
          follow.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
        }}
      >
        {lines.length === 0 ? (
          // A log whose lines are all of other levels is no empty log.
          <Empty>{level !== "ALL" && text.trim() !== "" ? t("log.noneAtLevel", { level }) : t("log.empty")}</Empty>
        ) : (
          lines.map((line, i) => (
            <div key={i} className={`log-line ${lineTone(line)}`}>
              {line}
            </div>
          ))
        )}
      </div>
    </Card>
  );
}
