// How the renderer runs the views' effects. Preact runs them after the next
// frame has been drawn; React runs those of a click or key press before it
// handles the next one. The views rely on the latter: a menu's Escape key and
// a dialog's focus are set up by effects, and a key pressed the moment the
// menu shows must find them. Here the effects run as soon as the render that
// scheduled them is done.
import { options } from "preact";

options.requestAnimationFrame = (flush) => queueMicrotask(flush);
