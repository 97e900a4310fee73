// ToastStore: the short-lived messages of every screen, shown by the notices column.
import { createStore, useStore } from './store.js';

const LIFETIME_MS = { success: 4500, error: 10000 };

export const toastStore = createStore([]);
let nextId = 1;
const timers = new Map();

// Shows `text` as a toast of `kind` ("success" or "error") unless the same text and kind is
// already shown (its timer is not renewed); it goes after its kind's lifetime.
export function showToast(text, kind = 'success') {
  if (toastStore.get().some((t) => t.text === text && t.kind === kind)) return;
  const id = nextId++;
  toastStore.set([...toastStore.get(), { id, text, kind }]);
  timers.set(
    id,
    setTimeout(() => dismissToast(id), LIFETIME_MS[kind] ?? LIFETIME_MS.success),
  );
}

// Removes the toast `id`.
export function dismissToast(id) {
  clearTimeout(timers.get(id));
  timers.delete(id);
  const list = toastStore.get();
  if (list.some((t) => t.id === id)) toastStore.set(list.filter((t) => t.id !== id));
}

export const useToasts = () => useStore(toastStore);

// Empties the store and restarts the ids (tests only).
export function resetToasts() {
  timers.forEach((t) => clearTimeout(t));
  timers.clear();
  nextId = 1;
  toastStore.set([]);
}
