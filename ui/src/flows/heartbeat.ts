// The heartbeat: polls the server's health and moves between alive,
// suspect, degraded and dead; the tray hears of alive, degraded and dead.
import { healthVersion, probeHealth } from "./http";
import { serverBase, type Ctx, type HeartbeatState } from "./state";
import { unreachable } from "./status";

const VISIBLE_INTERVAL_MS = 5000;
const HIDDEN_INTERVAL_MS = 30000;
const PROBE_TIMEOUT_MS = 5000;
const RESUME_GRACE_MS = 10000;
const RESUME_MIN_GAP_MS = 3000;

export interface HeartbeatHooks {
  // The page became visible again after being hidden.
  onResumed?: () => void;
}

export class Heartbeat {
  private failures = 0;
  private successes = 0;
  // Failed polls are ignored from graceFrom until graceUntil; a clock set
  // back before graceFrom ends the grace rather than stretch it by the jump.
  private graceFrom = 0;
  private graceUntil = 0;
  private visible = true;
  private lastResume = -Infinity;
  private timer: ReturnType<Ctx["platform"]["timers"]["setTimeout"]> | null = null;
  private inFlight = false;
  private running = false;
  // What the tray was told last; it starts out showing a dead server.
  private reported: HeartbeatState = "dead";

  constructor(
    private readonly ctx: Ctx,
    private readonly hooks: HeartbeatHooks = {},
  ) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    this.schedule();
  }

  stop(): void {
    this.running = false;
    if (this.timer !== null) this.ctx.platform.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  // Failed polls are ignored for `ms` from now.
  grace(ms: number): void {
    const now = this.ctx.platform.timers.now();
    if (this.inGrace(now)) {
      this.graceUntil = Math.max(this.graceUntil, now + ms);
    } else {
      this.graceFrom = now;
      this.graceUntil = now + ms;
    }
  }

  private inGrace(now: number): boolean {
    return now >= this.graceFrom && now < this.graceUntil;
  }

  resetFailures(): void {
    this.failures = 0;
  }

  setVisible(visible: boolean): void {
    if (visible === this.visible) return;
    this.visible = visible;
    if (visible) {
      const now = this.ctx.platform.timers.now();
      // A clock set back since the last showing does not hold this one back.
      if (now - this.lastResume >= RESUME_MIN_GAP_MS || now < this.lastResume) {
        this.lastResume = now;
        this.grace(RESUME_GRACE_MS);
        this.failures = 0;
        this.hooks.onResumed?.();
      }
    }
    // The new pace takes effect at once.
    if (this.running) {
      if (this.timer !== null) this.ctx.platform.timers.clearTimeout(this.timer);
      this.schedule();
    }
  }

  private schedule(): void {
    const interval = this.visible ? VISIBLE_INTERVAL_MS : HIDDEN_INTERVAL_MS;
    this.timer = this.ctx.platform.timers.setTimeout(() => {
      this.timer = null;
      if (!this.running) return;
      const beat = this.beat();
      this.schedule();
      void beat;
    }, interval);
  }

  // One poll; skipped while the restart overlay shows, without a current
  // workspace, and while the previous poll is still out.
  async beat(): Promise<void> {
    const s = this.ctx.store.get();
    if (this.inFlight || s.overlay !== null || s.currentWorkspaceId === null) return;
    this.inFlight = true;
    try {
      const health = await probeHealth(this.ctx.platform, serverBase(s), PROBE_TIMEOUT_MS);
      if (health) this.succeeded(healthVersion(health));
      else await this.failed();
    } finally {
      this.inFlight = false;
    }
  }

  private succeeded(version: string | null): void {
    this.failures = 0;
    this.successes += 1;
    const state = this.ctx.store.get().heartbeat;
    const needed = state === "suspect" || state === "degraded" ? 2 : 1;
    const patch: Partial<ReturnType<Ctx["store"]["get"]>> = { serverRunning: true, backendVersion: version };
    if (this.successes >= needed) patch.heartbeat = "alive";
    this.ctx.store.set(patch);
    if (patch.heartbeat === "alive") this.report("alive");
  }

  private async failed(): Promise<void> {
    if (this.inGrace(this.ctx.platform.timers.now())) return;
    this.successes = 0;
    this.failures += 1;
    if (this.failures < 2) return;
    if (this.failures < 5) {
      this.ctx.store.set({ heartbeat: "suspect" });
      return;
    }
    const s = this.ctx.store.get();
    let alive = false;
    if (s.mode === "local" && s.currentWorkspaceId !== null) {
      try {
        alive = await this.ctx.platform.invoke("tallowick_check_pid_alive", {
          workspaceId: s.currentWorkspaceId,
        });
      } catch {
        alive = false;
      }
    }
    if (alive) {
      this.ctx.store.set({ heartbeat: "degraded", serverRunning: true });
      this.report("degraded");
    } else {
      this.ctx.store.set((cur) => ({ heartbeat: "dead", serverRunning: false, serverWorkspace: null, backendVersion: null, ...unreachable(cur.env) }));
      this.report("dead");
    }
  }

  private report(state: HeartbeatState): void {
    if (state === this.reported) return;
    this.reported = state;
    // Kept in the interface log too, where a diagnostic bundle shows when the
    // server stopped answering.
    if (state === "alive") this.ctx.log.info("heartbeat", "server alive");
    else this.ctx.log.warn("heartbeat", `server ${state}`);
    this.ctx.platform.invoke("set_tray_backend_status", { status: state }).catch(() => {});
  }
}
