// The data-change subscription: "quib-data-changed" carries the list of changed sections.
import { listen } from './bridge.js';

const DATA_CHANGED = 'quib-data-changed';

// Calls `callback` with the whole section list whenever an event names one of `sections`.
// Returns an unsubscribe function; calling it before the subscription is in place removes the
// subscription as soon as it arrives. A failure to subscribe is ignored.
export function onDataChanged(sections, callback) {
  let stopped = false;
  let unlisten = null;
  let subscribing;
  try {
    subscribing = listen(DATA_CHANGED, (payload) => {
      if (stopped || !Array.isArray(payload)) return;
      if (payload.some((name) => sections.includes(name))) callback(payload);
    });
  } catch {
    return () => {};
  }
  Promise.resolve(subscribing).then(
    (fn) => {
      if (stopped) fn();
      else unlisten = fn;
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
