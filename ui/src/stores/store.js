// A minimal observable value: the shared stores keep their state in one and components read it
// through useStore as live state.
import { useSyncExternalStore } from 'react';

// Creates a store holding `initial`; listeners run synchronously after each change.
export function createStore(initial) {
  let value = initial;
  const listeners = new Set();
  return {
    get: () => value,
    set(next) {
      value = next;
      listeners.forEach((fn) => fn());
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}

// The store's current value, re-rendering the component on every change.
export const useStore = (store) => useSyncExternalStore(store.subscribe, store.get, store.get);
