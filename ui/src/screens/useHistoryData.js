// The history data shared by Registro and Papelera: the newest runs and the trash, loaded
// together on mount and on every "history" change.
import { useEffect, useState } from 'react';
import { historyRuns, onDataChanged, trashItems } from '../api/index.js';
import { errorText } from '../lib/errors.js';

const RUN_LIMIT = 200;

// {runs, trash, loading, error, version}; version rises after each successful load, a failure
// keeps the lists and its text stays after later successes.
export function useHistoryData() {
  const [data, setData] = useState({ runs: [], trash: [], loading: true, error: null, version: 0 });
  useEffect(() => {
    let alive = true;
    const load = () =>
      Promise.all([historyRuns(RUN_LIMIT), trashItems()]).then(
        ([runs, trash]) => {
          if (alive) setData((d) => ({ ...d, runs, trash, loading: false, version: d.version + 1 }));
        },
        (e) => {
          if (alive) setData((d) => ({ ...d, loading: false, error: errorText(e) }));
        },
      );
    load();
    const stop = onDataChanged(['history'], load);
    return () => {
      alive = false;
      stop();
    };
  }, []);
  return data;
}
