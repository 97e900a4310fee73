// The event subscriptions: "quib-data-changed" carries the list of changed sections;
// "quib-ia-token" one fragment of the assistant's answer being written;
// "organization://waiting" tells that an organization change waits for another pass to end.
import { listen } from './bridge.js';

const DATA_CHANGED = 'quib-data-changed';
const AI_TOKEN = 'quib-ia-token';
const PASS_WAIT = 'organization://waiting';

// Subscribes `handler` to `event` with the lifecycle every subscription here keeps: returns an
// unsubscribe function at once; calling it before the subscription is in place removes the
// subscription as soon as it arrives; `onReady` runs once it is in place (so that what happened
// before it can be looked at once); a failure to subscribe is ignored.
function subscribe(event, handler, onReady) {
  let stopped = false;
  let unlisten = null;
  let subscribing;
  try {
    subscribing = listen(event, (payload) => {
      if (!stopped) handler(payload);
    });
  } catch {
    return () => {};
  }
  Promise.resolve(subscribing).then(
    (fn) => {
      if (stopped) fn();
      else {
        unlisten = fn;
        onReady?.();
      }
    },
    () => {},
  );
  return () => {
    stopped = true;
    if (unlisten) {
      const fn = unlisten;
      unlisten = null;
      fn();
    }
  };
}

// Calls `callback` with the whole section list whenever an event names one of `sections`.
export function onDataChanged(sections, callback, onReady) {
  return subscribe(
    DATA_CHANGED,
    (payload) => {
      if (Array.isArray(payload) && payload.some((name) => sections.includes(name))) callback(payload);
    },
    onReady,
  );
}

// Calls `callback(true)` when an organization change starts waiting for the maintenance pass
// of another process, and `callback(false)` once it has taken its turn.
export const onPassWait = (callback) => subscribe(PASS_WAIT, (payload) => callback(payload === true));

// Calls `callback` with each fragment of the assistant's answer as it arrives.
export const onAiToken = (callback) =>
  subscribe(AI_TOKEN, (payload) => {
    if (typeof payload === 'string') callback(payload);
  });
