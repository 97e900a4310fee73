// Programas over the fake bridge: grouping of installations, the not-used texts, sorting, the
// retry rules of the first load, moves through the queue, uninstalls through the tracker and the
// requests that arrive as query parameters.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, emit, reply, resetBridge } from '../test/fakeBridge.js';
import { resetMoveQueue } from '../stores/moveQueue.js';
import { resetToasts, toastStore } from '../stores/toasts.js';
import { resetUninstalls, uninstallStore } from '../stores/uninstalls.js';
import Programas, { failureAlert } from './Programas.jsx';
import { filterPrograms, groupPrograms, notUsedText } from './programsModel.js';

vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));
// The placeholder icon of a program without one counts how often a row is drawn.
const drawn = vi.hoisted(() => ({ rows: 0 }));
vi.mock('lucide-react', async (original) => {
  const icons = await original();
  const Real = icons.AppWindow;
  return {
    ...icons,
    AppWindow: (props) => {
      drawn.rows += 1;
      return <Real {...props} />;
    },
  };
});

const DAY_MS = 86_400_000;
const BUSY = 'Quib está terminando otra pasada. Vuelve a intentarlo en un momento.';
const BUSY_LINE = 'Un momento: estoy terminando una pasada. Sigo en cuanto acabe.';
const GROUP_BODY =
  'Quib ejecutará los desinstaladores que Windows registró para quitar la instalación completa. Si Windows muestra una confirmación, sigue sus pasos.';
const DESKTOP_BODY =
  'Quib lo desinstalará y quitará todo lo que deje (carpetas, datos y accesos directos). Si el programa abre su propio desinstalador, sigue sus pasos. Lo quitado se puede recuperar durante 30 días.';

const program = (key, over = {}) => ({
  key,
  installationGroup: null,
  name: key,
  publisher: null,
  drive: 'C:',
  bytes: 1000,
  approx: false,
  lastUsed: null,
  installed: null,
  origin: 'desktop',
  canUninstall: true,
  advice: 'ok',
  icon: null,
  essential: null,
  ...over,
});
const overview = (programs, over = {}) => ({
  programs,
  leftovers: [],
  installers: [],
  events: [],
  checkedAt: new Date(Date.now() - 5 * 60_000).toISOString(),
  applicationsDir: 'D:\\Aplicaciones',
  systemDrive: 'C:',
  actingOnReal: true,
  ...over,
});
const daysAgo = (n, now = Date.now()) => new Date(now - n * DAY_MS).toISOString();

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
// Runs the timers due now (the first load, the query) and lets their answers arrive.
const tick = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

async function show(path = '/programas') {
  const router = createMemoryRouter([{ path: '*', element: <Programas /> }], {
    initialEntries: [path],
  });
  render(<RouterProvider router={router} />);
  await tick();
  await settle();
  return router;
}

const rowNames = (label = 'Tus programas') =>
  within(screen.getByRole('list', { name: label }))
    .getAllByRole('listitem')
    .map((li) => li.querySelector('strong').textContent);

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  resetBridge();
  resetToasts();
  resetMoveQueue();
  resetUninstalls();
  reply('programs_movable', { movable: [], blocked: [] });
});
afterEach(() => vi.useRealTimers());

describe('program groups', () => {
  it.each([
    [
      'an o365 group is Microsoft 365',
      [
        program('O365ProPlusRetail - es-es', {
          installationGroup: 'o365ProPlus|Microsoft Corporation|16.0',
          name: 'Microsoft 365 Apps para empresas - es-es',
          bytes: 900,
        }),
        program('O365ProPlusRetail - en-us', {
          installationGroup: 'o365ProPlus|Microsoft Corporation|16.0',
          name: 'Microsoft 365 Apps for business - en-us',
          bytes: 2000,
        }),
      ],
      { key: 'O365ProPlusRetail - en-us', name: 'Microsoft 365', canUninstall: true },
    ],
    [
      'the biggest entry names the group without its language suffix',
      [
        program('vs-es', { installationGroup: 'vs|Microsoft|17', name: 'Visual Studio - es-es', bytes: 5 }),
        program('vs-de', { installationGroup: 'vs|Microsoft|17', name: 'Visual Studio - de-de', bytes: 5 }),
      ],
      { key: 'vs-es', name: 'Visual Studio', canUninstall: true },
    ],
    [
      'one entry that cannot go keeps the group',
      [
        program('a', { installationGroup: 'g', name: 'Suite - es-es', bytes: 1 }),
        program('b', { installationGroup: 'g', name: 'Suite - en-us', bytes: 2, canUninstall: false }),
      ],
      { key: 'b', name: 'Suite', canUninstall: false },
    ],
    [
      'one essential entry keeps the group',
      [
        program('a', { installationGroup: 'g', name: 'Suite', bytes: 2 }),
        program('b', { installationGroup: 'g', name: 'Suite', bytes: 1, essential: 'Lo necesita Windows.' }),
      ],
      { key: 'a', name: 'Suite', canUninstall: false },
    ],
    [
      'a group text that only looks like o365 further in keeps its name',
      [
        program('x', { installationGroup: 'suite|o365|microsoft corporation|', name: 'Suite - es-es' }),
        program('y', { installationGroup: 'suite|o365|microsoft corporation|', name: 'Suite - en-us' }),
      ],
      { key: 'x', name: 'Suite', canUninstall: true },
    ],
  ])('%s', (_, entries, expected) => {
    const [shown] = groupPrograms(entries);
    expect({ key: shown.key, name: shown.name, canUninstall: shown.canUninstall }).toEqual(expected);
    expect(shown.entries).toHaveLength(2);
  });

  it('keeps single entries as they are, in order of first appearance, with the first icon of a group', () => {
    const shown = groupPrograms([
      program('solo', { name: 'Editor - es-es' }),
      program('g1', { installationGroup: 'g', bytes: 10 }),
      program('other'),
      program('g2', { installationGroup: 'g', bytes: 20, icon: null }),
      program('g3', { installationGroup: 'g', bytes: 5, icon: 'data:image/png;base64,AA' }),
    ]);
    expect(shown.map((p) => [p.key, p.name, p.icon])).toEqual([
      ['solo', 'Editor - es-es', null],
      ['g2', 'g2', 'data:image/png;base64,AA'],
      ['other', 'other', null],
    ]);
  });
});

describe('not used for a long time', () => {
  const now = Date.UTC(2025, 5, 30, 12);
  it.each([
    ['800 days', { lastUsed: daysAgo(800, now) }, 'Sin abrir desde hace 2 años'],
    ['179 days', { lastUsed: daysAgo(179, now) }, null],
    ['200 days', { lastUsed: daysAgo(200, now) }, 'Sin abrir desde hace 6 meses'],
    ['never', { lastUsed: null }, null],
    ['installed recently', { lastUsed: daysAgo(800, now), installed: daysAgo(10, now) }, null],
    ['a Store app', { lastUsed: daysAgo(800, now), origin: 'store' }, null],
    ['an essential one', { lastUsed: daysAgo(800, now), essential: 'Lo usa Windows.' }, null],
  ])('%s', (_, over, text) => {
    expect(notUsedText(program('p', over), now)).toBe(text);
  });
});

describe('searching', () => {
  const shown = groupPrograms([
    program('ed', { name: 'Editor de Vídeo Libre', publisher: 'Estudio Libre' }),
    program('vis', { name: 'Visor de Fotos Clásico', publisher: 'Fotos Abiertas' }),
    program('es', { name: 'Diccionario', publisher: 'Ñandú Ediciones' }),
  ]);
  it.each([
    ['video', ['ed']],
    ['VÍDEO', ['ed']],
    ['clasico', ['vis']],
    [' ESTUDIO ', ['ed']],
    ['nandu', ['es']],
    ['ñandú', ['es']],
    ['de', ['ed', 'vis']],
    ['', ['ed', 'vis', 'es']],
    ['vidéo', ['ed']],
    ['zzz', []],
  ])('"%s" finds %o', (search, keys) => {
    expect(filterPrograms(shown, search).map((p) => p.key)).toEqual(keys);
  });
});

describe('Programas', () => {
  it('lists the programs with their details, apart from the essential ones', async () => {
    reply(
      'programs_refresh',
      overview([
        program('big', { name: 'Juego', publisher: 'Estudio', bytes: 5 * 1024 ** 3, lastUsed: daysAgo(800) }),
        program('store', { name: 'Notas', origin: 'store', bytes: 2048, approx: true, drive: 'D:' }),
        program('sys', { name: 'Runtime', essential: 'Lo necesitan otros programas.' }),
      ]),
    );
    await show();
    expect(callsOf('programs_refresh')[0].args).toEqual({ automatic: true });
    expect(rowNames()).toEqual(['Juego', 'Notas']);
    const [game, notes] = within(screen.getByRole('list', { name: 'Tus programas' })).getAllByRole('listitem');
    expect(game.querySelector('.program-detail').textContent).toBe(
      'Estudio · Disco C · Sin abrir desde hace 2 años',
    );
    expect(within(notes).getByText('Microsoft Store')).toBeTruthy();
    expect(within(notes).getByTitle('Tamaño que indica el propio programa').textContent).toBe('≈ 2 KB');
    expect(screen.getByText('2 programas · Revisado hace 5 min')).toBeTruthy();
    expect(screen.getByText(' Fundamentales para Windows (1): Quib no los toca', { normalizer: (t) => t })).toBeTruthy();
    expect(rowNames('Fundamentales para Windows')).toEqual(['Runtime']);
    expect(within(screen.getByRole('list', { name: 'Fundamentales para Windows' })).queryByRole('button')).toBeNull();

    fireEvent.change(screen.getByRole('searchbox', { name: 'Buscar un programa' }), { target: { value: ' ESTUDIO ' } });
    expect(rowNames()).toEqual(['Juego']);
    fireEvent.change(screen.getByRole('searchbox', { name: 'Buscar un programa' }), { target: { value: 'zzz' } });
    expect(screen.getByText('No hay ninguno con ese nombre.')).toBeTruthy();
  });

  // What the count and the empty list say when there are one and zero programs to show.
  it.each([
    [[program('big', { name: 'Juego' })], '1 programa · Revisado hace 5 min', null],
    [
      [program('sys', { name: 'Runtime', essential: 'Lo necesitan otros programas.' })],
      '0 programas · Revisado hace 5 min',
      'No hay programas aparte de los fundamentales para Windows.',
    ],
    // A PC whose inventory is empty has no essential programs to speak of either.
    [[], '0 programas · Revisado hace 5 min', 'No hay programas instalados.'],
  ])('says one and none as they are (%#)', async (programs, status, empty) => {
    reply('programs_refresh', overview(programs));
    await show();
    expect(screen.getByText(status)).toBeTruthy();
    if (empty) expect(screen.getByText(empty)).toBeTruthy();
    for (const other of ['No hay programas aparte de los fundamentales para Windows.', 'No hay programas instalados.']) {
      if (other !== empty) expect(screen.queryByText(other)).toBeNull();
    }
    expect(screen.queryByText('No hay ninguno con ese nombre.')).toBeNull();
  });

  it('sorts by last use with the programs never used at the end', async () => {
    reply(
      'programs_refresh',
      overview([
        program('never', { bytes: 900 }),
        program('old', { bytes: 10, lastUsed: '2024-01-02T00:00:00Z' }),
        program('recent', { bytes: 500, lastUsed: '2025-03-01T00:00:00Z' }),
        program('older', { bytes: 20, lastUsed: '2023-05-01T00:00:00Z' }),
      ]),
    );
    await show();
    expect(rowNames()).toEqual(['never', 'recent', 'older', 'old']);
    fireEvent.click(screen.getByRole('button', { name: 'Tamaño, Ordenar por' }));
    fireEvent.click(screen.getByRole('button', { name: 'Último uso' }));
    expect(rowNames()).toEqual(['older', 'old', 'recent', 'never']);
  });

  it('asks again every 4 s while the core is busy, showing the waiting line', async () => {
    reply('programs_refresh', () => Promise.reject(BUSY));
    await show();
    expect(callsOf('programs_refresh')).toHaveLength(1);
    for (let n = 2; n <= 5; n++) {
      await act(() => vi.advanceTimersByTimeAsync(3999));
      expect(callsOf('programs_refresh')).toHaveLength(n - 1);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(callsOf('programs_refresh')).toHaveLength(n);
      expect(screen.getByRole('status').textContent).toBe(BUSY_LINE);
    }
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('retries another failure after 1.5, 3 and 4.5 s, then every 4.5 s, as its alert promises', async () => {
    const error = 'error de la base de datos: disco lleno';
    reply('programs_refresh', () => Promise.reject(error));
    reply('programs_overview', () => Promise.reject(error));
    await show();
    const alert = failureAlert(error);
    expect(alert).toBe(
      'No he podido leer tus programas: error de la base de datos: disco lleno Lo vuelvo a intentar solo.',
    );
    expect(screen.getByRole('alert').textContent).toBe(alert);
    for (const [wait, count] of [
      [1500, 2],
      [3000, 3],
      [4500, 4],
    ]) {
      await act(() => vi.advanceTimersByTimeAsync(wait - 1));
      expect(callsOf('programs_refresh')).toHaveLength(count - 1);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(callsOf('programs_refresh')).toHaveLength(count);
    }
    for (const count of [5, 6, 7]) {
      await act(() => vi.advanceTimersByTimeAsync(4499));
      expect(callsOf('programs_refresh')).toHaveLength(count - 1);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(callsOf('programs_refresh')).toHaveLength(count);
      expect(screen.getByRole('alert').textContent).toBe(alert);
    }

    // An event starts afresh, and a success ends the retries.
    reply('programs_overview', overview([program('p')]));
    emit('quib-data-changed', ['inventory']);
    await settle();
    expect(callsOf('programs_overview')).toHaveLength(1);
    expect(rowNames()).toEqual(['p']);
    await act(() => vi.advanceTimersByTimeAsync(600_000));
    expect(callsOf('programs_refresh')).toHaveLength(7);
  });

  it('ages "Revisado hace …" while the screen stays open', async () => {
    reply('programs_refresh', overview([program('p')], { checkedAt: new Date(Date.now() - 30_000).toISOString() }));
    await show();
    expect(screen.getByText('1 programa · Revisado hace un momento')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(screen.getByText('1 programa · Revisado hace 1 min')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(60 * 60_000));
    expect(screen.getByText('1 programa · Revisado hace 1 h')).toBeTruthy();
  });

  it('draws no row again when only the order of 300 programs changes', async () => {
    reply(
      'programs_refresh',
      overview(Array.from({ length: 300 }, (_, i) => program(`p${i}`, { bytes: 1000 + i, lastUsed: daysAgo(i % 50) }))),
    );
    await show();
    expect(rowNames()).toHaveLength(300);
    drawn.rows = 0;
    fireEvent.click(screen.getByRole('button', { name: 'Tamaño, Ordenar por' }));
    fireEvent.click(screen.getByRole('button', { name: 'Último uso' }));
    expect(rowNames()[0]).toBe('p49');
    expect(drawn.rows).toBe(0);
  });

  it('never shows a program the tracker has seen go, whatever an older overview says', async () => {
    const listed = overview([program('ed', { name: 'Editor' }), program('vis', { name: 'Visor' })]);
    reply('programs_refresh', listed);
    await show();
    const { trackUninstall } = await import('../stores/uninstalls.js');
    reply('program_uninstall_check', null);
    act(() => trackUninstall({ key: 'ed', name: 'Editor' }, false));
    await settle();
    // The uninstaller ends: the event starts a refresh that read the list before, and the check.
    let answerRefresh;
    reply('programs_refresh', () => new Promise((resolve) => (answerRefresh = resolve)));
    reply('program_uninstall_check', { program: 'Editor', found: [] });
    emit('quib-data-changed', ['programs']);
    await settle();
    expect(uninstallStore.get()[0]).toMatchObject({ key: 'ed', phase: 'done', ok: true });
    expect(rowNames()).toEqual(['Visor']);
    const refreshes = callsOf('programs_refresh').length;
    answerRefresh(listed);
    await settle();
    expect(rowNames()).toEqual(['Visor']);
    // One more refresh is asked for behind the one that was running.
    expect(callsOf('programs_refresh')).toHaveLength(refreshes + 1);
    answerRefresh(overview([program('vis', { name: 'Visor' })]));
    await settle();
    expect(rowNames()).toEqual(['Visor']);
  });

  it('remembers one load asked for while one runs, a refresh winning', async () => {
    let finish;
    reply('programs_refresh', () => new Promise((resolve) => (finish = resolve)));
    reply('programs_overview', overview([program('p')]));
    await show();
    emit('quib-data-changed', ['inventory']);
    emit('quib-data-changed', ['programs']);
    emit('quib-data-changed', ['inventory']);
    await settle();
    expect(callsOf('programs_refresh')).toHaveLength(1);
    expect(callsOf('programs_overview')).toHaveLength(0);
    finish(overview([program('p')]));
    await settle();
    expect(callsOf('programs_refresh')).toHaveLength(2);
    expect(callsOf('programs_overview')).toHaveLength(0);
  });

  it('queues a link move from the row and reads the overview once the batch ends', async () => {
    reply(
      'programs_refresh',
      overview([program('big', { name: 'Juego', advice: 'moveToApplications' }), program('small')]),
    );
    reply('programs_movable', {
      movable: [{ key: 'big', method: { kind: 'link', folder: 'C:\\Program Files\\Juego' } }],
      blocked: [],
    });
    reply('program_move', { ok: true, message: 'Juego está ahora en D:\\Aplicaciones.', waiting: false });
    reply('programs_overview', overview([program('big', { name: 'Juego', drive: 'D:' })]));
    await show();
    const row = screen.getByText('Juego').closest('li');
    expect(within(screen.getByText('small').closest('li')).queryByRole('button', { name: /^Mover/ })).toBeNull();
    fireEvent.click(within(row).getByRole('button', { name: 'Mover a D: Juego' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(callsOf('program_move').map((c) => c.args)).toEqual([{ key: 'big', allowReinstall: false }]);
    expect(callsOf('programs_overview')).toHaveLength(1);
    expect(within(screen.getByText('Juego').closest('li')).queryByRole('button', { name: /^Mover/ })).toBeNull();
    expect(screen.getByText('Juego').closest('li').querySelector('.program-detail').textContent).toBe('Disco D');
  });

  it('asks before a reinstalling move and allows the reinstall', async () => {
    reply('programs_refresh', overview([program('ed', { name: 'Editor', advice: 'moveToApplications' })]));
    reply('programs_movable', { movable: [{ key: 'ed', method: { kind: 'winget', id: 'X.Editor' } }], blocked: [] });
    reply('program_move', { ok: true, message: 'Editor se ha reinstalado en D:\\Aplicaciones\\Editor.', waiting: false });
    reply('programs_overview', overview([]));
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Mover a D: Editor' }));
    const dialog = screen.getByRole('dialog', { name: 'Mover Editor a D:\\Aplicaciones' });
    expect(dialog.querySelector('.dialog-body').textContent).toBe(
      'Quib lo desinstalará y lo volverá a instalar en D:\\Aplicaciones. La conservación de tus ajustes depende del desinstalador del programa.',
    );
    fireEvent.click(within(dialog).getByRole('button', { name: 'Mover' }));
    await settle();
    expect(callsOf('program_move').map((c) => c.args)).toEqual([{ key: 'ed', allowReinstall: true }]);
  });

  it('uninstalls from the row and tracks the uninstall, allowing no second one meanwhile', async () => {
    reply('programs_refresh', overview([program('ed', { name: 'Editor' }), program('vis', { name: 'Visor' })]));
    reply('program_uninstall', { method: { kind: 'normal' }, finished: false });
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Desinstalar Editor' }));
    const dialog = screen.getByRole('dialog', { name: 'Desinstalar Editor' });
    expect(dialog.querySelector('.dialog-body').textContent).toBe(DESKTOP_BODY);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Desinstalar' }));
    await settle();
    expect(callsOf('program_uninstall').map((c) => c.args)).toEqual([{ key: 'ed' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(uninstallStore.get()).toEqual([
      {
        key: 'ed',
        name: 'Editor',
        phase: 'waiting',
        ok: true,
        text: 'Termina en su ventana; Quib quitará lo que deje.',
      },
    ]);
    const other = screen.getByRole('button', { name: 'Desinstalar Visor' });
    expect(other.disabled).toBe(true);
    expect(other.title).toBe('Cierra antes el aviso de la desinstalación, a la derecha.');
  });

  it('Escape while the uninstall is on its way keeps the dialog and the uninstall it starts is followed', async () => {
    reply('programs_refresh', overview([program('ed', { name: 'Editor' })]));
    let started;
    reply('program_uninstall', () => new Promise((resolve) => (started = resolve)));
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Desinstalar Editor' }));
    const dialog = screen.getByRole('dialog', { name: 'Desinstalar Editor' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Desinstalar' }));
    await settle();
    fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(screen.getByRole('dialog', { name: 'Desinstalar Editor' })).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: 'Un momento…' }).disabled).toBe(true);
    expect(uninstallStore.get()).toEqual([]);
    started({ method: { kind: 'normal' }, finished: false });
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(callsOf('program_uninstall')).toHaveLength(1);
    expect(uninstallStore.get().map((e) => [e.key, e.phase])).toEqual([['ed', 'waiting']]);
  });

  it('gives the focus back to "Desinstalar" once the uninstall notice is closed', async () => {
    reply('programs_refresh', overview([program('ed', { name: 'Editor' })]));
    reply('program_uninstall', { method: { kind: 'normal' }, finished: false });
    reply('program_uninstall_check', null);
    await show();
    const button = screen.getByRole('button', { name: 'Desinstalar Editor' });
    button.focus();
    fireEvent.click(button);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Desinstalar' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(button.disabled).toBe(true);
    expect(document.activeElement).toBe(document.body);
    const { dismissUninstall } = await import('../stores/uninstalls.js');
    act(() => dismissUninstall('ed'));
    await settle();
    expect(button.disabled).toBe(false);
    expect(document.activeElement).toBe(button);
  });

  it('shows a failing uninstall as a toast and tracks nothing', async () => {
    reply('programs_refresh', overview([program('ed', { name: 'Editor' })]));
    reply('program_uninstall', () => Promise.reject('Ese programa ya no está instalado.'));
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Desinstalar Editor' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Desinstalar' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toastStore.get().map((t) => [t.text, t.kind])).toEqual([['Ese programa ya no está instalado.', 'error']]);
    expect(uninstallStore.get()).toEqual([]);
  });

  it('opens the group uninstall dialog for the key of one of its entries given in the query', async () => {
    reply(
      'programs_refresh',
      overview([
        program('vs-es', { installationGroup: 'vs', name: 'Visual Studio - es-es', bytes: 9 }),
        program('vs-en', { installationGroup: 'vs', name: 'Visual Studio - en-us', bytes: 1 }),
      ]),
    );
    const router = await show('/programas?desinstalar=vs-en');
    await tick();
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Desinstalar Visual Studio' });
    expect(dialog.querySelector('.dialog-body').textContent).toBe(GROUP_BODY);
    expect(router.state.location.search).toBe('');
  });

  it('offers no second uninstall from the query while one is tracked', async () => {
    reply('programs_refresh', overview([program('ed', { name: 'Editor' }), program('vis', { name: 'Visor' })]));
    reply('program_uninstall_check', null);
    const { trackUninstall } = await import('../stores/uninstalls.js');
    trackUninstall({ key: 'ed', name: 'Editor' }, false);
    await show('/programas?desinstalar=vis');
    await tick();
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Desinstalar Visor' });
    expect(within(dialog).getByRole('button', { name: 'Desinstalar' }).disabled).toBe(true);
  });

  it.each([
    [
      'two link-movable programs move at once',
      { movable: [link('a'), link('b')], blocked: [] },
      [],
      [
        { key: 'a', allowReinstall: false },
        { key: 'b', allowReinstall: false },
      ],
      [],
    ],
    [
      'none movable explains why',
      { movable: [], blocked: [{ key: 'a', reason: 'Lo usan Windows u otros programas desde su sitio: moverlo podría estropearlos.' }] },
      [],
      [],
      [
        'No puedo mover ningún programa sin riesgo. a: Lo usan Windows u otros programas desde su sitio: moverlo podría estropearlos. b. Por eso no lo muevo. Si te falta sitio, desinstala lo que no uses: abajo están los más grandes primero.',
      ],
    ],
    [
      'a failed movable list says so',
      null,
      [],
      [],
      [
        'No puedo mover ningún programa sin riesgo. No he podido comprobar qué programas se pueden mover. Lo vuelvo a intentar solo en un rato.',
      ],
    ],
    [
      'nothing big left',
      { movable: [link('a'), link('b')], blocked: [] },
      ['a', 'b'],
      [],
      [
        'No puedo mover ningún programa sin riesgo. Ya no quedan programas grandes que mover. Si te falta sitio, desinstala lo que no uses: abajo están los más grandes primero.',
      ],
    ],
  ])('"mover=grandes": %s', async (_, movable, alreadyMoved, moves, toasts) => {
    const big = (key) => program(key, { advice: 'moveToApplications' });
    reply('programs_refresh', overview([big('a'), big('b'), program('c')]));
    reply('programs_overview', overview([big('a'), big('b'), program('c')]));
    reply('programs_movable', movable ?? (() => Promise.reject('error de la base de datos: x')));
    reply('program_move', { ok: true, message: 'Movido.', waiting: false });
    if (alreadyMoved.length > 0) {
      const { moveProgramsInQueue } = await import('../stores/moveQueue.js');
      await moveProgramsInQueue(alreadyMoved.map((key) => ({ key, name: key })));
      resetBridge();
      reply('programs_refresh', overview([big('a'), big('b'), program('c')]));
      reply('programs_overview', overview([big('a'), big('b'), program('c')]));
      reply('programs_movable', movable);
      resetToasts();
    }
    await show('/programas?mover=grandes');
    await tick();
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(callsOf('program_move').map((c) => c.args)).toEqual(moves);
    expect(toastStore.get().filter((t) => t.kind === 'error').map((t) => t.text)).toEqual(toasts);
  });

  it('"mover=grandes" with several programs to reinstall asks once for all of them', async () => {
    const big = (key, name) => program(key, { name, advice: 'moveToApplications' });
    reply('programs_refresh', overview([big('a', 'Editor'), big('b', 'Visor')]));
    reply('programs_movable', {
      movable: [link('a'), { key: 'b', method: { kind: 'winget', id: 'X.Visor' } }],
      blocked: [],
    });
    reply('program_move', { ok: true, message: 'Movido.', waiting: false });
    reply('programs_overview', overview([]));
    await show('/programas?mover=grandes');
    await tick();
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Mover 2 programas a D:' });
    expect(within(dialog).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Editor', 'Visor']);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Mover' }));
    await settle();
    expect(callsOf('program_move').map((c) => c.args)).toEqual([
      { key: 'a', allowReinstall: false },
      { key: 'b', allowReinstall: true },
    ]);
  });
});

function link(key) {
  return { key, method: { kind: 'link', folder: `C:\\Program Files\\${key}` } };
}
