// UninstallTracker: follows uninstalls launched from Programas until their leftovers are gone.
import {
  onDataChanged,
  programCleanup,
  programCleanupAdmin,
  programUninstallCheck,
} from '../api/index.js';
import { errorText } from '../lib/errors.js';
import { formatBytes, formatCount, plural } from '../lib/format.js';
import { createStore, useStore } from './store.js';

const GIVE_UP_MS = 900000;
export const TEXT_CLEANING = 'Quitando lo que ha dejado…';
export const TEXT_IN_ITS_WINDOW = 'Termina en su ventana; Quib quitará lo que deje.';
const TEXT_NOTHING_LEFT = 'No ha dejado nada.';
const TEXT_ADMIN_LATER = 'Lo que dejó en Program Files se quitará en la próxima limpieza.';

export const uninstallStore = createStore([]);
const startedAt = new Map();
const checking = new Set();
// Keys asked to be checked while a check of theirs ran: checked once more when it ends, since
// what was asked about may have happened after the running check read it.
const checkAgain = new Set();
let unsubscribe = null;

const checkWaiting = () =>
  uninstallStore
    .get()
    .filter((e) => e.phase === 'waiting')
    .forEach((e) => checkUninstall(e.key));

function update(key, change) {
  setList(uninstallStore.get().map((e) => (e.key === key ? { ...e, ...change } : e)));
}

// Every change of the list keeps the data-change subscription alive exactly while some entry
// waits for its uninstaller. Once the subscription is in place every waiting entry is checked,
// for the change event of an uninstaller that ended before it came.
function setList(list) {
  uninstallStore.set(list);
  const waiting = list.some((e) => e.phase === 'waiting');
  if (waiting && !unsubscribe) {
    unsubscribe = onDataChanged(['programs', 'inventory'], checkWaiting, checkWaiting);
  } else if (!waiting && unsubscribe) {
    const stop = unsubscribe;
    unsubscribe = null;
    stop();
  }
}

// Starts following the uninstall of `program` {key, name}; `finished` is the reply's finished.
export function trackUninstall(program, finished) {
  if (uninstallStore.get().some((e) => e.key === program.key)) return;
  startedAt.set(program.key, Date.now());
  const text = finished ? TEXT_CLEANING : TEXT_IN_ITS_WINDOW;
  setList([
    ...uninstallStore.get(),
    { key: program.key, name: program.name, phase: 'waiting', ok: true, text },
  ]);
  if (finished) checkUninstall(program.key);
}

// Asks whether the program is gone; once it is, removes what it left behind.
export async function checkUninstall(key) {
  const entry = uninstallStore.get().find((e) => e.key === key);
  if (!entry || entry.phase !== 'waiting') return;
  if (checking.has(key)) {
    checkAgain.add(key);
    return;
  }
  checking.add(key);
  try {
    let reply;
    try {
      reply = await programUninstallCheck(key);
    } catch {
      return; // still waiting; the next event or "Ya he terminado" checks again
    }
    if (reply === null || reply === undefined) {
      if (Date.now() - (startedAt.get(key) ?? Date.now()) > GIVE_UP_MS) dismissUninstall(key);
      return;
    }
    const found = reply.found ?? [];
    if (found.length === 0) {
      update(key, { phase: 'done', ok: true, text: TEXT_NOTHING_LEFT });
      return;
    }
    await removeLeftovers(key, found);
  } finally {
    checking.delete(key);
    if (checkAgain.delete(key)) checkUninstall(key);
  }
}

async function removeLeftovers(key, found) {
  update(key, { phase: 'cleaning', text: TEXT_CLEANING });
  let result;
  try {
    result = await programCleanup(found.map((f) => f.path));
  } catch (e) {
    update(key, { phase: 'done', ok: false, text: errorText(e) });
    return;
  }
  let waitingAdmin = result?.waitingAdmin ?? 0;
  if (waitingAdmin > 0) {
    try {
      await programCleanupAdmin();
      waitingAdmin = 0;
    } catch {
      // left for the next cleanup
    }
  }
  if (result?.firstError) {
    update(key, {
      phase: 'done',
      ok: false,
      text: `No se pudo quitar todo lo que dejó: ${result.firstError}`,
    });
  } else if (waitingAdmin > 0) {
    update(key, { phase: 'done', ok: true, text: TEXT_ADMIN_LATER });
  } else {
    const n = found.length;
    const bytes = found.reduce((sum, f) => sum + (f.bytes ?? 0), 0);
    const word = plural(n, 'resto', 'restos');
    update(key, {
      phase: 'done',
      ok: true,
      text: `También he quitado lo que dejó: ${formatCount(n)} ${word} (${formatBytes(bytes)}).`,
    });
  }
}

// Stops following the uninstall of `key`.
export function dismissUninstall(key) {
  startedAt.delete(key);
  setList(uninstallStore.get().filter((e) => e.key !== key));
}

export const useUninstalls = () => useStore(uninstallStore);

// Forgets every entry (tests only).
export function resetUninstalls() {
  startedAt.clear();
  checking.clear();
  checkAgain.clear();
  setList([]);
}
