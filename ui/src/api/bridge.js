// The bridge to the host: invoke and listen over the page-side host object (window.__QUIB_HOST__).

function host() {
  const h = window.__QUIB_HOST__;
  if (!h) throw new Error('quib: no host object');
  return h;
}

// Calls the named command with one argument object (camelCase keys); resolves with its JSON
// reply, rejects with its error text.
export function invoke(cmd, args = {}) {
  try {
    return host().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(String(e.message ?? e));
  }
}

// Subscribes `handler` to the event `event`; the handler receives the event's payload.
// Resolves with an unsubscribe function.
export async function listen(event, handler) {
  const h = host();
  const callback = h.registerCallback(handler);
  let eventId;
  try {
    eventId = await h.invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: callback,
    });
  } catch (e) {
    h.unregisterCallback(callback);
    throw e;
  }
  return () => {
    h.unregisterCallback(callback);
    return h.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}
