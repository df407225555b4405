// The interface object that the framework injects into the top frame of the
// interface's own pages, before their scripts run. The framework fills in the
// webview's secret and the window's label, each as a JSON string, and the
// program's local time (a JSON object, or null), where the three
// placeholders stand below.
//
// Events wait in the page until the first listener for their name
// subscribes, so an event sent before the page's code listens still reaches it.
//
// Messages to the program carry no reply: the program answers an invoke by
// calling answer() here with the call's number, the way it sends events and
// channel messages, so that no value of a script context crosses into the
// program; answer() says only whether the call was this document's.
(() => {
  if (window.__TALLOWICK__) return;
  const token = __TOKEN__;
  const label = __LABEL__;
  const localTime = __LOCAL_TIME__;
  const handler = window.webkit.messageHandlers.tallowick;
  const post = (message) => handler.postMessage(JSON.stringify(message));
  const report = (error) => console.error(error);

  // Each document numbers its calls from a point of its own, so that an
  // answer to the document before it, which can reach this one while the
  // program still takes the other for shown, finds no call of its number
  // here; the program then keeps it for this document to ask for.
  const calls = new Map();
  let nextCall = 1 + crypto.getRandomValues(new Uint32Array(1))[0] * 2 ** 20;

  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage || (() => {});
      channels.set(this.id, this);
    }
    // The program refuses the channel's messages from then on.
    close() { if (channels.delete(this.id)) post({ token, kind: "close", id: this.id }); }
    toJSON() { return "__CHANNEL__:" + this.id; }
  }

  const listeners = new Map();
  const held = new Map();
  const HELD_MAX = 256;
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (set && set.size) {
      for (const fn of Array.from(set)) { try { fn(payload); } catch (e) { report(e); } }
      return;
    }
    let list = held.get(event);
    if (!list) held.set(event, (list = []));
    if (list.length >= HELD_MAX) list.shift();
    list.push(payload);
  };
  Object.defineProperty(window, "__TALLOWICK_IPC__", {
    value: Object.freeze({
      event: deliver,
      channel(id, message) {
        const c = channels.get(id);
        if (c) { try { c.onmessage(message); } catch (e) { report(e); } }
      },
      // True where the answer was this document's.
      answer(id, answer) {
        const settle = calls.get(id);
        if (!settle) return false;
        calls.delete(id);
        settle(answer);
        return true;
      },
    }),
  });

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      const message = { token, kind: "invoke", cmd, id };
      if (args instanceof ArrayBuffer) message.raw = Array.from(new Uint8Array(args));
      else if (ArrayBuffer.isView(args)) message.raw = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else message.payload = args === undefined ? {} : args;
      calls.set(id, (answer) => (answer.ok ? resolve(answer.value) : reject(answer.error)));
      try {
        post(message);
      } catch (e) {
        calls.delete(id);
        reject(e);
      }
    });
  }

  async function listen(event, fn) {
    await invoke("plugin:event|listen", { event });
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(fn);
    const waiting = held.get(event);
    if (waiting) {
      held.delete(event);
      for (const payload of waiting) { try { fn(payload); } catch (e) { report(e); } }
    }
    return () => { set.delete(fn); };
  }

  window.__TALLOWICK__ = Object.freeze({
    invoke,
    Channel,
    listen,
    convertFileSrc: (path) => "asset://localhost/" + encodeURIComponent(path),
    metadata: Object.freeze({ label, localTime: localTime && Object.freeze(localTime) }),
  });
  post({ token, kind: "ready" });
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => post({ token, kind: "painted" })));
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", painted, { once: true });
  else painted();
})();
