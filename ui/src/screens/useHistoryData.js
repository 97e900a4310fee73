// The history data read by Registro and Papelera: the newest runs and the trash, each with one
// loader shared by the screens that show it, read again on every "history" change.
import { historyRuns, trashItems } from '../api/index.js';
import { createLoader, useLoaded } from '../lib/loader.js';

const RUN_LIMIT = 200;
const SECTIONS = ['history'];

const runsLoader = createLoader(() => historyRuns(RUN_LIMIT), SECTIONS);
const trashLoader = createLoader(trashItems, SECTIONS);

// The runs, newest first: the loader state of "history_runs" {limit: 200}.
export const useHistoryRuns = () => useLoaded(runsLoader);

// The live trash entries: the loader state of "trash_items".
export const useTrashItems = () => useLoaded(trashLoader);

// Reads the trash again at once.
export const reloadTrash = () => trashLoader.reload();
