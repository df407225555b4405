// The pet page (/pet): the logo on a transparent page and what the
// assistant does; pressing on it drags its window.
import { useEffect, useState } from "react";
import { connectEvents, eventsUrl } from "../../flows/eventStream";
import { petMachine, petText, type PetStatus, type PetUpdate } from "../../flows/pet";
import { LOCAL_API } from "../../flows/state";
import { useDesktop, useT } from "../context";

export default function PetPage({ logo }: { logo: string }) {
  const desktop = useDesktop();
  const t = useT();
  const [state, setState] = useState<{ status: PetStatus; tool: string }>({ status: "idle", tool: "" });

  useEffect(() => {
    document.documentElement.classList.add("is-pet");
    const follow = petMachine(desktop.ctx.platform.timers, (status, tool) => setState({ status, tool }));
    const stream = connectEvents(eventsUrl(LOCAL_API, desktop.ctx.signIns.tokenFor(LOCAL_API)), (e) => {
      if (e.event === "pet-status-update") follow((e.data ?? {}) as PetUpdate);
    });
    return () => stream.close();
  }, [desktop]);

  return (
    <div
      className={`pet pet-${state.status}`}
      onMouseDown={(e) => {
        if (e.button === 0) desktop.ctx.platform.invoke("start_dragging").catch(() => {});
      }}
    >
      <img src={logo} alt="" draggable={false} />
      <div className="pet-bubble">{petText(t, state.status, state.tool)}</div>
    </div>
  );
}
