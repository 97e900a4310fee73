// A fake of the bridge for the interface's tests: scripted replies per command, a record of
// every call, and events pushed by hand. Tests install it with
//   vi.mock('<path>/api/bridge.js', () => import('<path>/test/fakeBridge.js'));
export const calls = [];
const replies = new Map();
const handlers = new Set();

// Sets the reply of `cmd`: a value, or a function of the arguments that may throw or reject.
export function reply(cmd, value) {
  replies.set(cmd, value);
}

// Invokes like the host: a command without a reply is unknown to the core.
export function invoke(cmd, args = {}) {
  calls.push({ cmd, args });
  if (!replies.has(cmd)) return Promise.reject(`Command ${cmd} not found`);
  const value = replies.get(cmd);
  return Promise.resolve().then(() => (typeof value === 'function' ? value(args) : value));
}

// Subscribes as the host does: the subscription is in place only once its answer has come, so an
// event emitted before that reaches nobody.
export async function listen(event, handler) {
  const entry = { event, handler };
  await Promise.resolve();
  handlers.add(entry);
  return () => handlers.delete(entry);
}

// Delivers an event to every subscribed handler.
export function emit(event, payload) {
  [...handlers].filter((h) => h.event === event).forEach((h) => h.handler(payload));
}

export const callsOf = (cmd) => calls.filter((c) => c.cmd === cmd);
export const subscriptions = (event) => [...handlers].filter((h) => h.event === event).length;

export function resetBridge() {
  calls.length = 0;
  replies.clear();
  handlers.clear();
}
