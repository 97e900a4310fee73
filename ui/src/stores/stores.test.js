// The shared stores: toast de-duplication and lifetimes, the move batch, the uninstall tracker.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, emit, reply, resetBridge, subscriptions } from '../test/fakeBridge.js';
import { moveProgramsInQueue, moveStore, resetMoveQueue } from './moveQueue.js';
import { dismissToast, resetToasts, showToast, toastStore } from './toasts.js';
import {
  checkUninstall,
  resetUninstalls,
  trackUninstall,
  uninstallStore,
} from './uninstalls.js';

vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  resetBridge();
  resetToasts();
  resetMoveQueue();
  resetUninstalls();
});
afterEach(() => vi.useRealTimers());

describe('ToastStore', () => {
  it('shows a text and kind once while it is visible, and keeps its first timer', () => {
    showToast('Hecho.');
    vi.advanceTimersByTime(3000);
    showToast('Hecho.');
    showToast('Hecho.', 'error');
    expect(toastStore.get()).toEqual([
      { id: 1, text: 'Hecho.', kind: 'success' },
      { id: 2, text: 'Hecho.', kind: 'error' },
    ]);
    vi.advanceTimersByTime(1499);
    expect(toastStore.get()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(toastStore.get().map((t) => t.id)).toEqual([2]);
    vi.advanceTimersByTime(3000 + 10000 - 4500 - 1);
    expect(toastStore.get()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toastStore.get()).toEqual([]);
  });

  it('dismisses by id and tells the listeners', () => {
    const seen = vi.fn();
    toastStore.subscribe(seen);
    showToast('a');
    showToast('b');
    dismissToast(1);
    expect(toastStore.get().map((t) => t.text)).toEqual(['b']);
    expect(seen).toHaveBeenCalledTimes(3);
    showToast('a');
    expect(toastStore.get().map((t) => t.id)).toEqual([2, 3]);
  });
});

describe('MoveQueue', () => {
  it('asks again every 15 s while a program is open, goes on after a failure', async () => {
    const answers = { a: [{ ok: true, message: 'A movido.', waiting: true }, { ok: true, message: 'A movido.', waiting: false }] };
    reply('program_move', ({ key }) => {
      if (key === 'b') throw 'No se pudo mover B.';
      return answers[key].shift();
    });
    const batch = moveProgramsInQueue(
      [
        { key: 'a', name: 'Alfa' },
        { key: 'b', name: 'Beta' },
      ],
      ['b'],
    );
    await flush();
    expect(moveStore.get()).toMatchObject({ current: 'Alfa', waiting: true, total: 2 });
    expect(await moveProgramsInQueue([{ key: 'c', name: 'C' }])).toEqual([]);
    vi.advanceTimersByTime(14999);
    await flush();
    expect(callsOf('program_move')).toHaveLength(1);
    vi.advanceTimersByTime(1);
    const results = await batch;
    expect(callsOf('program_move').map((c) => c.args)).toEqual([
      { key: 'a', allowReinstall: false },
      { key: 'a', allowReinstall: false },
      { key: 'b', allowReinstall: true },
    ]);
    expect(results).toEqual([
      { ok: true, message: 'A movido.', waiting: false, key: 'a' },
      { ok: false, message: 'No se pudo mover B.', key: 'b' },
    ]);
    expect(moveStore.get()).toEqual({ current: null, waiting: false, total: 2, results });
    expect(toastStore.get().map((t) => [t.text, t.kind])).toEqual([
      ['A movido.', 'success'],
      ['No se pudo mover B.', 'error'],
    ]);
  });

  it('refuses an empty list', async () => {
    expect(await moveProgramsInQueue([])).toEqual([]);
    expect(callsOf('program_move')).toEqual([]);
  });
});

describe('UninstallTracker', () => {
  const entry = () => uninstallStore.get()[0];

  it('waits in its window, checks on program events, and removes one leftover', async () => {
    let gone = false;
    reply('program_uninstall_check', () =>
      gone ? { program: 'App', found: [{ path: 'C:\\App', bytes: 2048, kind: 'carpeta', needsAdmin: false }] } : null,
    );
    reply('program_cleanup', { waitingAdmin: 0, firstError: null });
    trackUninstall({ key: 'app', name: 'App' }, false);
    expect(entry()).toMatchObject({ phase: 'waiting', text: 'Termina en su ventana; Quib quitará lo que deje.' });
    expect(callsOf('program_uninstall_check')).toEqual([]);
    await flush();
    expect(subscriptions('quib-data-changed')).toBe(1);
    // One check once the subscription is in place, then one per program event.
    expect(callsOf('program_uninstall_check')).toHaveLength(1);
    emit('quib-data-changed', ['storage']);
    expect(callsOf('program_uninstall_check')).toHaveLength(1);
    emit('quib-data-changed', ['programs']);
    await flush();
    expect(entry().phase).toBe('waiting');
    gone = true;
    emit('quib-data-changed', ['inventory']);
    await flush();
    expect(callsOf('program_cleanup')[0].args).toEqual({ folders: ['C:\\App'] });
    expect(callsOf('program_cleanup_admin')).toEqual([]);
    expect(entry()).toMatchObject({ phase: 'done', ok: true, text: 'También he quitado lo que dejó: 1 resto (2 KB).' });
    expect(subscriptions('quib-data-changed')).toBe(0);
  });

  it('an uninstaller whose change event came before the tracker listened is still seen to end', async () => {
    reply('program_uninstall_check', { program: 'App', found: [] });
    trackUninstall({ key: 'app', name: 'App' }, false);
    // The event arrives while the subscription is still on its way.
    emit('quib-data-changed', ['programs']);
    await flush();
    expect(entry()).toMatchObject({ phase: 'done', ok: true, text: 'No ha dejado nada.' });
  });

  it('an event during a check is checked once more after it', async () => {
    let answer;
    reply('program_uninstall_check', () => new Promise((resolve) => (answer = resolve)));
    trackUninstall({ key: 'app', name: 'App' }, true);
    await flush();
    emit('quib-data-changed', ['programs']);
    emit('quib-data-changed', ['programs']);
    await flush();
    expect(callsOf('program_uninstall_check')).toHaveLength(1);
    reply('program_uninstall_check', { program: 'App', found: [] });
    answer(null);
    await flush();
    expect(callsOf('program_uninstall_check')).toHaveLength(2);
    expect(entry()).toMatchObject({ phase: 'done', ok: true });
  });

  it.each([
    ['nothing left', { found: [] }, null, null, { ok: true, text: 'No ha dejado nada.' }],
    [
      'admin leftovers removed elevated',
      { found: [{ path: 'a', bytes: 1 }, { path: 'b', bytes: 1 }] },
      { waitingAdmin: 1, firstError: null },
      null,
      { ok: true, text: 'También he quitado lo que dejó: 2 restos (2 B).' },
    ],
    [
      'elevation refused',
      { found: [{ path: 'a', bytes: 1 }] },
      { waitingAdmin: 1, firstError: null },
      'No se concedió el permiso de administrador: no se ha quitado nada.',
      { ok: true, text: 'Lo que dejó en Program Files se quitará en la próxima limpieza.' },
    ],
    [
      'a first error',
      { found: [{ path: 'a', bytes: 1 }] },
      { waitingAdmin: 0, firstError: 'Está en uso.' },
      null,
      { ok: false, text: 'No se pudo quitar todo lo que dejó: Está en uso.' },
    ],
  ])('a finished uninstall with %s', async (_, check, cleanup, adminError, outcome) => {
    reply('program_uninstall_check', check);
    if (cleanup) reply('program_cleanup', cleanup);
    reply('program_cleanup_admin', () => {
      if (adminError) throw adminError;
      return null;
    });
    trackUninstall({ key: 'k', name: 'K' }, true);
    await flush();
    expect(entry()).toMatchObject({ phase: 'done', ...outcome });
    if (!cleanup) expect(callsOf('program_cleanup')).toEqual([]);
  });

  it('gives up after 15 minutes at a check, and a failing check keeps waiting', async () => {
    reply('program_uninstall_check', () => {
      throw 'Quib está terminando otra pasada. Vuelve a intentarlo en un momento.';
    });
    trackUninstall({ key: 'k', name: 'K' }, true);
    trackUninstall({ key: 'k', name: 'K' }, true);
    await flush();
    expect(uninstallStore.get()).toHaveLength(1);
    expect(entry().phase).toBe('waiting');
    reply('program_uninstall_check', null);
    vi.advanceTimersByTime(900000);
    await checkUninstall('k');
    expect(uninstallStore.get()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await checkUninstall('k');
    expect(uninstallStore.get()).toEqual([]);
  });
});
