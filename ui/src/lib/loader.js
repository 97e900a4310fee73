// Data read from the core and read again on its data-change sections, written once for every
// screen: a loader per data set, shared by all the components that read it.
import { useState } from 'react';
import { onDataChanged } from '../api/index.js';
import { createStore, useStore } from '../stores/store.js';
import { errorText, isBusyError } from './errors.js';

// How long a busy answer waits before the loader asks again on its own.
export const BUSY_RETRY_MS = 3000;

const INITIAL = { value: undefined, loaded: false, error: null, version: 0 };

// A loader of `fetch` (a call of a command wrapper), read again on every "quib-data-changed"
// naming one of `sections` while at least one component reads it. `fetch` is given the
// event's section list when an event asks for it, and an empty list otherwise (the first
// load, a reload, the retry after a busy answer), so a command whose arguments depend on what
// changed can say so.
// Its state is {value, loaded, error, version}: `loaded` once an answer has been read (so an
// empty list is a fact only then); `error` holds the text of the last failure until the next
// success; `version` rises with every success. A failure keeps the last value. Only the answer
// to the latest request is kept. A busy answer asks again after BUSY_RETRY_MS.
// The first reader starts it; when the last one leaves it stops and forgets what it read.
export function createLoader(fetch, sections = []) {
  const store = createStore(INITIAL);
  let readers = 0;
  let request = 0;
  let retry = null;
  let stopEvents = null;

  const update = (change) => store.set({ ...store.get(), ...change });

  function load(changed = []) {
    clearTimeout(retry);
    retry = null;
    const mine = ++request;
    Promise.resolve()
      .then(() => fetch(changed))
      .then(
        (value) => {
          if (mine !== request) return;
          update({ value, loaded: true, error: null, version: store.get().version + 1 });
        },
        (e) => {
          if (mine !== request) return;
          update({ error: errorText(e) });
          if (isBusyError(e)) retry = setTimeout(() => load(), BUSY_RETRY_MS);
        },
      );
  }

  function start() {
    load();
    if (sections.length > 0) stopEvents = onDataChanged(sections, load);
  }

  function stop() {
    request++;
    clearTimeout(retry);
    retry = null;
    stopEvents?.();
    stopEvents = null;
    store.set(INITIAL);
  }

  return {
    get: store.get,
    reload: () => load(),
    subscribe(listener) {
      const off = store.subscribe(listener);
      if (++readers === 1) start();
      return () => {
        off();
        if (--readers === 0) stop();
      };
    },
  };
}

// The live state of a loader; reading it starts the loader, unmounting stops reading.
export const useLoaded = (loader) => useStore(loader);

// A loader of the component's own, for as long as the component is mounted:
// [state, reload].
export function useOwnLoader(fetch, sections) {
  const [loader] = useState(() => createLoader(fetch, sections));
  return [useLoaded(loader), loader.reload];
}
