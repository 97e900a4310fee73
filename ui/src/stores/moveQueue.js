// MoveQueue: moves programs to another drive one at a time, waiting while a program is open.
import { programMove } from '../api/index.js';
import { errorText } from '../lib/errors.js';
import { createStore, useStore } from './store.js';
import { showToast } from './toasts.js';

const WAIT_MS = 15000;
const INITIAL = { current: null, waiting: false, total: 0, results: [] };

export const moveStore = createStore(INITIAL);

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Moves each program {key, name} in order (allowing a reinstall for the keys in reinstallKeys)
// and returns the results, each the "program_move" reply plus the key. While the reply says
// the program is open it asks again every 15 s. A batch already running, or an empty list,
// returns an empty list at once.
export async function moveProgramsInQueue(programs, reinstallKeys = []) {
  if (moveStore.get().current !== null || programs.length === 0) return [];
  const total = programs.length;
  const results = [];
  for (const program of programs) {
    moveStore.set({ current: program.name, total, results: [...results], waiting: false });
    const allowReinstall = reinstallKeys.includes(program.key);
    try {
      let reply = await programMove(program.key, allowReinstall);
      while (reply?.waiting) {
        moveStore.set({ ...moveStore.get(), waiting: true });
        await pause(WAIT_MS);
        reply = await programMove(program.key, allowReinstall);
      }
      results.push({ ...reply, key: program.key });
      showToast(reply.message, reply.ok ? 'success' : 'error');
    } catch (e) {
      const message = errorText(e);
      results.push({ ok: false, message, key: program.key });
      showToast(message, 'error');
    }
  }
  moveStore.set({ current: null, waiting: false, total, results: [...results] });
  return results;
}

export const useMoveState = () => useStore(moveStore);

// Back to the initial state (tests only).
export const resetMoveQueue = () => moveStore.set(INITIAL);
