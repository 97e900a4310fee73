// Registro and Papelera over the fake bridge: paging, grouping and badges, empty texts only
// once read, busy answers, the shared loads, days left, acting on normal and administrator
// items with the toasts that say what was done, the confirmation texts and where focus goes.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, emit, reply, resetBridge } from '../test/fakeBridge.js';
import { resetToasts, toastStore } from '../stores/toasts.js';
import Papelera, { LEAVE_MS } from './Papelera.jsx';
import Registro, { TEXT_EMPTY_JOURNAL, cleanReason, kindsLine, runTitle, runWarning } from './Registro.jsx';

vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

async function show(element) {
  const router = createMemoryRouter([{ path: '*', element }]);
  render(<RouterProvider router={router} />);
  await settle();
}

const run = (over) => ({
  id: 1,
  startedAt: new Date().toISOString(),
  finishedAt: null,
  origin: 'mantenimiento',
  description: 'Organizar fotos',
  ok: true,
  errors: 0,
  firstError: null,
  actions: 0,
  bytes: 0,
  undoable: 0,
  ...over,
});
const action = (id, over = {}) => ({
  id,
  date: '2025-05-10T08:00:00Z',
  kind: 'mover',
  status: 'hecha',
  from: `C:\\Users\\usuario\\Pictures\\f${id}.jpg`,
  to: `D:\\Datos\\Fotos\\2025\\f${id}.jpg`,
  isFolder: false,
  bytes: 10,
  reason: 'Foto de 2025',
  error: null,
  undoable: true,
  ...over,
});

const BUSY = 'Quib está terminando otra pasada. Vuelve a intentarlo en un momento.';
const BUSY_LINE = 'Un momento: estoy terminando una pasada. Sigo en cuanto acabe.';
const never = () => new Promise(() => {});

beforeEach(() => {
  resetBridge();
  resetToasts();
  reply('trash_items', []);
  reply('history_summary', { ordered: 1234, movedBytes: 1024, freedBytes: 0, recoverable: 0 });
});
afterEach(() => vi.useRealTimers());

describe('Registro', () => {
  it('pages a run of 125 actions by 30 and then 90', async () => {
    reply('history_runs', [run({ actions: 125, bytes: 1250 })]);
    reply('history_actions', ({ runId }) => (runId === 1 ? Array.from({ length: 125 }, (_, i) => action(i + 1)) : []));
    await show(<Registro />);
    expect(screen.getByRole('heading', { level: 1, name: 'Registro de Quib' })).toBeTruthy();
    expect(screen.getByText('1.234')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Organizar fotos' }));
    await settle();
    const list = () => screen.getByRole('list', { name: 'Acciones de Organizar fotos' });
    expect(within(list()).getAllByRole('listitem')).toHaveLength(30);
    expect(screen.getByText('125 movidos')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Ver 90 más de 95' }));
    expect(within(list()).getAllByRole('listitem')).toHaveLength(120);
    fireEvent.click(screen.getByRole('button', { name: 'Ver 5 más de 5' }));
    expect(within(list()).getAllByRole('listitem')).toHaveLength(125);
    expect(screen.queryByRole('button', { name: /^Ver / })).toBeNull();
    expect(callsOf('history_actions')[0].args).toEqual({ runId: 1 });
  });

  it('lists runs with actions or errors only, and says when there is nothing', async () => {
    reply('history_runs', [run({ id: 1 }), run({ id: 2, description: 'Copia', errors: 2, firstError: 'Sin permiso' })]);
    await show(<Registro />);
    expect(screen.queryByRole('button', { name: 'Organizar fotos' })).toBeNull();
    expect(screen.getByText('2 elementos no se pudieron tocar: Sin permiso')).toBeTruthy();
    expect(callsOf('history_runs')[0].args).toEqual({ limit: 200 });

    reply('history_runs', [run({ id: 1 })]);
    emit('quib-data-changed', ['storage']);
    await settle();
    expect(callsOf('history_runs')).toHaveLength(1);
    emit('quib-data-changed', ['history']);
    await settle();
    expect(callsOf('history_runs')).toHaveLength(2);
    expect(
      screen.getByText('Todavía no hay nada. Cuando Quib ordene, limpie o mueva algo, aparecerá aquí.'),
    ).toBeTruthy();
  });

  it('shows a failing load, and the installations tab while its command is missing', async () => {
    reply('history_runs', () => Promise.reject('error de la base de datos: disco lleno'));
    await show(<Registro />);
    expect(screen.getByRole('alert').textContent).toBe('error de la base de datos: disco lleno');
    const choice = within(screen.getByRole('group', { name: 'Qué ver' }));
    expect(choice.getByRole('button', { pressed: true }).textContent).not.toBe('Programas');
    fireEvent.click(choice.getByRole('button', { name: 'Programas', pressed: false }));
    await settle();
    expect(choice.getByRole('button', { name: 'Programas', pressed: true })).toBeTruthy();
    expect(screen.getByText('No se pudo consultar el registro de instalaciones.')).toBeTruthy();
    expect(callsOf('program_installations')).toHaveLength(1);
  });

  it('marks undone and failed actions with their badges', async () => {
    reply('history_runs', [run({ actions: 3 })]);
    reply('history_actions', [
      action(1, { status: 'deshecha' }),
      action(2, { status: 'fallida', error: 'Está en uso.' }),
      action(3),
    ]);
    await show(<Registro />);
    fireEvent.click(screen.getByRole('button', { name: 'Organizar fotos' }));
    await settle();
    const rows = within(screen.getByRole('list', { name: 'Acciones de Organizar fotos' })).getAllByRole('listitem');
    const badges = rows.map((r) => [...r.querySelectorAll('.badge')].map((b) => b.textContent));
    expect(badges).toEqual([['Deshecho'], ['No se pudo'], []]);
    expect(within(rows[1]).getByText('Está en uso.')).toBeTruthy();
  });

  it('groups the runs of one day under one heading', async () => {
    vi.useFakeTimers({ now: new Date(2025, 4, 10, 12, 0), toFake: ['Date'] });
    reply('history_runs', [
      run({ id: 3, actions: 1, description: 'Mover A', startedAt: new Date(2025, 4, 10, 11, 30).toISOString() }),
      run({ id: 2, actions: 1, description: 'Mover B', startedAt: new Date(2025, 4, 10, 0, 5).toISOString() }),
      run({ id: 1, actions: 1, description: 'Mover C', startedAt: new Date(2025, 4, 8, 23, 55).toISOString() }),
    ]);
    await show(<Registro />);
    const groups = [...document.querySelectorAll('section.day-group')].map((g) => [
      g.querySelector('h3').textContent,
      [...g.querySelectorAll('.run-title')].map((t) => t.textContent),
    ]);
    expect(groups).toEqual([
      ['Hoy', ['Mover A', 'Mover B']],
      ['8 de mayo', ['Mover C']],
    ]);
  });

  it.each([
    [{ errors: 1, firstError: null }, '1 elemento no se pudo tocar'],
    [{ errors: 1, firstError: '' }, '1 elemento no se pudo tocar'],
    [{ errors: 1, firstError: 'Sin permiso' }, '1 elemento no se pudo tocar: Sin permiso'],
    [{ errors: 1234, firstError: 'Sin permiso' }, '1.234 elementos no se pudieron tocar: Sin permiso'],
  ])('warns of %j as "%s"', (counts, text) => expect(runWarning(counts)).toBe(text));

  it.each([
    ['both loads are still on their way', never, never, 'status', 'Cargando…', false],
    ['both loads failed', () => Promise.reject('error de la base de datos: x'), () => Promise.reject('error de la base de datos: x'), 'alert', 'error de la base de datos: x', false],
    ['the runs are read and the trash is not yet', [], never, null, null, true],
  ])('says nothing is there, and counts the trash, only once read: %s', async (_, runs, trash, role, text, emptyShown) => {
    reply('history_runs', runs);
    reply('trash_items', trash);
    await show(<Registro />);
    if (role) expect(screen.getByRole(role).textContent).toContain(text);
    expect(!!screen.queryByText(TEXT_EMPTY_JOURNAL)).toBe(emptyShown);
    expect(screen.queryByText(/ahora en la papelera de Quib/)).toBeNull();
    expect(screen.queryByText('1.234')).toBeNull();
  });

  it('waits through a busy answer, asks again on its own, and clears the line on success', async () => {
    vi.useFakeTimers();
    let busy = true;
    reply('history_runs', () => (busy ? Promise.reject(BUSY) : [run({ actions: 1 })]));
    await show(<Registro />);
    expect(screen.getByRole('status').textContent).toBe(BUSY_LINE);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText(TEXT_EMPTY_JOURNAL)).toBeNull();
    busy = false;
    act(() => vi.advanceTimersByTime(2999));
    await settle();
    expect(callsOf('history_runs')).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    await settle();
    expect(callsOf('history_runs')).toHaveLength(2);
    expect(screen.queryByText(BUSY_LINE)).toBeNull();
    expect(screen.getByRole('button', { name: 'Organizar fotos' })).toBeTruthy();
  });

  it('keeps the list through a failed reload, and the next success ends the error', async () => {
    reply('history_runs', [run({ actions: 1 })]);
    await show(<Registro />);
    reply('history_runs', () => Promise.reject('error de la base de datos: x'));
    emit('quib-data-changed', ['history']);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('error de la base de datos: x');
    expect(screen.getByRole('button', { name: 'Organizar fotos' })).toBeTruthy();
    reply('history_runs', [run({ actions: 1 })]);
    emit('quib-data-changed', ['history']);
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('titles, kinds lines and reasons', () => {
    expect(runTitle('Limpieza: Capturas antiguas')).toBe('Capturas antiguas');
    expect(runTitle('Limpieza: Temporales de tu usuario')).toBe('Archivos basura de Windows');
    expect(runTitle('Restos de programas desinstalados')).toBe('Lo que dejaron los programas desinstalados');
    expect(kindsLine([{ kind: 'papelera' }, { kind: 'mover' }, { kind: 'mover' }, { kind: 'enlazar' }])).toBe(
      '2 movidos · 1 quitado · 1 añadido a un álbum',
    );
    expect(cleanReason('Foto de 2024 (D:\\Fotos) ')).toBe('Foto de 2024');
    expect(cleanReason('Captura (antigua)')).toBe('Captura (antigua)');
  });
});

describe('history data', () => {
  it('is loaded once for Registro and Papelera together, and once per change', async () => {
    reply('history_runs', []);
    await show(
      <>
        <Registro />
        <Papelera />
      </>,
    );
    expect([callsOf('history_runs').length, callsOf('trash_items').length]).toEqual([1, 1]);
    emit('quib-data-changed', ['history']);
    await settle();
    expect([callsOf('history_runs').length, callsOf('trash_items').length]).toEqual([2, 2]);
  });

  it('Papelera alone reads no runs', async () => {
    await show(<Papelera />);
    emit('quib-data-changed', ['history']);
    await settle();
    expect([callsOf('history_runs').length, callsOf('trash_items').length]).toEqual([0, 2]);
  });
});

describe('Papelera', () => {
  const NOW = new Date(2025, 4, 10, 12, 0, 0).getTime();
  const HOUR = 3600000;
  const item = (id, path, dueInMs, over = {}) => ({
    id,
    actionId: id + 100,
    originalPath: path,
    bytes: 1024,
    isFolder: false,
    addedAt: '2025-04-10T12:00:00Z',
    deleteAfter: new Date(NOW + dueInMs).toISOString(),
    needsAdmin: false,
    ...over,
  });
  const items = [
    item(1, 'C:\\Users\\usuario\\Downloads\\a.zip', -HOUR),
    item(2, 'D:\\b.jpg', 3 * HOUR),
    item(3, 'C:\\Users\\usuario\\Pictures\\c.png', 9.5 * 24 * HOUR),
  ];

  const admin = item(4, 'C:\\Program Files\\App\\x.dll', 5 * 24 * HOUR, { needsAdmin: true });

  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    reply('history_runs', []);
  });

  it('writes days left and places', async () => {
    reply('trash_items', items);
    await show(<Papelera />);
    expect(screen.getByText('usuario › Downloads · 1 KB · se borra hoy')).toBeTruthy();
    expect(screen.getByText('D: · 1 KB · queda 1 día')).toBeTruthy();
    expect(screen.getByText('usuario › Pictures · 1 KB · quedan 10 días')).toBeTruthy();
    expect(screen.getByText('3 cosas · 3 KB')).toBeTruthy();
  });

  it('keeps a recovered item in place for 1,850 ms while the bar counts the rest', async () => {
    reply('trash_items', items);
    reply('restore_trash_items', { runId: 5, done: 1, failed: 0, firstError: null });
    await show(<Papelera />);
    fireEvent.click(screen.getByRole('button', { name: 'Recuperar b.jpg' }));
    await settle();
    expect(callsOf('restore_trash_items')[0].args).toEqual({ ids: [2] });
    expect(screen.getByText('2 cosas · 2 KB')).toBeTruthy();
    const rows = [...screen.getByRole('list', { name: 'En la papelera de Quib' }).children];
    expect(rows.map((r) => r.getAttribute('role'))).toEqual([null, 'status', null]);
    expect(rows[1].textContent).toBe('Recuperadob.jpg ha vuelto a D:');
    act(() => vi.advanceTimersByTime(1849));
    expect(screen.getByText('Recuperado')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('Recuperado')).toBeNull();
  });

  it('confirms emptying, and sends administrator items through the elevated command', async () => {
    const admin = item(4, 'C:\\Program Files\\App\\x.dll', 5 * 24 * HOUR, { needsAdmin: true });
    reply('trash_items', [items[0], items[1]]);
    await show(<Papelera />);
    fireEvent.click(screen.getByRole('button', { name: 'Vaciar todo' }));
    expect(within(screen.getByRole('dialog', { name: 'Vaciar la papelera de Quib' })).getByText(
      'Se borrarán del todo 2 cosas (2 KB) y ya no se podrán recuperar.',
    )).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancelar' }));

    reply('trash_items', [items[0], admin]);
    reply('delete_trash_items', { runId: 6, done: 1, failed: 0, firstError: null });
    reply('delete_trash_items_as_admin', null);
    emit('quib-data-changed', ['history']);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Vaciar todo' }));
    const dialog = screen.getByRole('dialog', { name: 'Vaciar la papelera de Quib' });
    expect(within(dialog).getByText(
      'Se borrarán del todo 2 cosas (2 KB) y ya no se podrán recuperar. Windows te pedirá permiso para lo que venía de Program Files.',
    )).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Vaciar todo' }));
    await settle();
    expect(callsOf('delete_trash_items')[0].args).toEqual({ ids: [1] });
    expect(callsOf('delete_trash_items_as_admin')[0].args).toEqual({ ids: [4] });
    expect(screen.getAllByText('Eliminado del todo')).toHaveLength(2);
  });

  it('a partial failure shows its first error, hides nothing and skips the admin part', async () => {
    const admin = item(4, 'C:\\Program Files\\App\\x.dll', HOUR, { needsAdmin: true });
    reply('trash_items', [items[0], admin]);
    reply('restore_trash_items', { runId: 7, done: 0, failed: 1, firstError: null });
    await show(<Papelera />);
    fireEvent.click(screen.getByRole('button', { name: 'Recuperar todo' }));
    await settle();
    expect(toastStore.get().map((t) => [t.text, t.kind])).toEqual([['No se pudo recuperar todo.', 'error']]);
    expect(callsOf('restore_trash_items_as_admin')).toEqual([]);
    expect(screen.getByText('2 cosas · 2 KB')).toBeTruthy();
  });

  it('confirms deleting one item and says when the trash is empty', async () => {
    const admin = item(4, 'C:\\Program Files\\App\\x.dll', HOUR, { needsAdmin: true });
    reply('trash_items', [admin]);
    await show(<Papelera />);
    fireEvent.click(screen.getByRole('button', { name: 'Eliminar x.dll' }));
    expect(screen.getByText(
      '«x.dll» se borrará del todo y ya no se podrá recuperar. Windows te pedirá permiso porque venía de Program Files.',
    )).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Eliminar' }));
    await settle();
    expect(toastStore.get()[0].text).toBe('Command delete_trash_items_as_admin not found');
    reply('trash_items', []);
    emit('quib-data-changed', ['history']);
    await settle();
    expect(screen.getByText('La papelera de Quib está vacía.')).toBeTruthy();
  });

  it.each([
    ['still on its way', never, 'status', 'Cargando…'],
    ['failed', () => Promise.reject('error de la base de datos: x'), 'alert', 'error de la base de datos: x'],
  ])('says the trash is empty only once read: the first load %s', async (_, answer, role, text) => {
    reply('trash_items', answer);
    await show(<Papelera />);
    expect(screen.getByRole(role).textContent).toContain(text);
    expect(screen.queryByText('La papelera de Quib está vacía.')).toBeNull();
  });

  const REFUSED_DELETE = 'No se concedió el permiso de administrador: no se ha eliminado nada.';
  const REFUSED_RESTORE = 'No se concedió el permiso de administrador: no se ha restaurado nada.';
  const NOT_ALL_DELETED = 'No se pudo eliminar todo. Mira el Registro para ver qué pasó.';
  it.each([
    [
      'emptying with the elevation refused',
      'Vaciar todo',
      'delete_trash_items',
      REFUSED_DELETE,
      'He eliminado del todo 2 cosas, pero lo que venía de Program Files sigue en la papelera: no se concedió el permiso de administrador.',
    ],
    [
      'recovering everything with the elevation refused',
      'Recuperar todo',
      'restore_trash_items',
      REFUSED_RESTORE,
      'He recuperado 2 cosas, pero lo que venía de Program Files sigue en la papelera: no se concedió el permiso de administrador.',
    ],
    [
      'emptying when the elevated copy fails',
      'Vaciar todo',
      'delete_trash_items',
      NOT_ALL_DELETED,
      'He eliminado del todo 2 cosas. Con lo que venía de Program Files: No se pudo eliminar todo. Mira el Registro para ver qué pasó.',
    ],
  ])('%s: the toast names what was done, and the list is read again at once', async (_, button, cmd, adminError, toast) => {
    reply('trash_items', [items[0], items[1], admin]);
    reply(cmd, { runId: 8, done: 2, failed: 0, firstError: null });
    reply(`${cmd}_as_admin`, () => Promise.reject(adminError));
    await show(<Papelera />);
    reply('trash_items', [admin]);
    fireEvent.click(screen.getByRole('button', { name: button }));
    if (button === 'Vaciar todo') {
      fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Vaciar todo' }));
    }
    await settle();
    expect(callsOf(cmd)[0].args).toEqual({ ids: [1, 2] });
    expect(callsOf(`${cmd}_as_admin`)[0].args).toEqual({ ids: [4] });
    expect(toastStore.get().map((t) => [t.text, t.kind])).toEqual([[toast, 'error']]);
    expect(callsOf('trash_items')).toHaveLength(2);
    expect(screen.getByText('1 cosa · 1 KB')).toBeTruthy();
    expect(screen.getAllByRole('status')).toHaveLength(2);
    act(() => vi.advanceTimersByTime(LEAVE_MS));
    const rows = within(screen.getByRole('list', { name: 'En la papelera de Quib' })).getAllByRole('listitem');
    expect(rows).toHaveLength(1);
    expect(within(rows[0]).getByRole('button', { name: 'Recuperar x.dll' }).disabled).toBe(false);
  });

  it('with only administrator items a refusal is told in the core\'s own words', async () => {
    reply('trash_items', [admin]);
    reply('delete_trash_items_as_admin', () => Promise.reject(REFUSED_DELETE));
    await show(<Papelera />);
    fireEvent.click(screen.getByRole('button', { name: 'Vaciar todo' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Vaciar todo' }));
    await settle();
    expect(callsOf('delete_trash_items')).toEqual([]);
    expect(toastStore.get().map((t) => t.text)).toEqual([REFUSED_DELETE]);
  });
});

describe('Papelera focus', () => {
  const item = (id, name) => ({
    id,
    actionId: id + 100,
    originalPath: `C:\\Users\\usuario\\${name}`,
    bytes: 1024,
    isFolder: false,
    addedAt: '2025-04-10T12:00:00Z',
    deleteAfter: '2099-01-01T00:00:00Z',
    needsAdmin: false,
  });
  const three = [item(1, 'a.zip'), item(2, 'b.jpg'), item(3, 'c.png')];
  const done = (args) => ({ runId: 9, done: args.ids.length, failed: 0, firstError: null });

  beforeEach(() => {
    reply('trash_items', three);
    reply('restore_trash_items', done);
    reply('delete_trash_items', done);
  });

  // Presses `name` as a person does: the button takes focus, then the click.
  const press = (name, within_ = screen) => {
    const button = within_.getByRole('button', { name });
    button.focus();
    fireEvent.click(button);
    return button;
  };

  it('Escape cancels the confirmation, Tab stays inside it, and focus goes back to its opener', async () => {
    await show(<Papelera />);
    const opener = press('Vaciar todo');
    const dialog = screen.getByRole('dialog', { name: 'Vaciar la papelera de Quib' });
    const cancel = within(dialog).getByRole('button', { name: 'Cancelar' });
    const confirm = within(dialog).getByRole('button', { name: 'Vaciar todo' });
    expect(document.activeElement).toBe(cancel);
    const order = [];
    for (const shiftKey of [false, false, true, true]) {
      fireEvent.keyDown(document.activeElement, { key: 'Tab', shiftKey });
      order.push(document.activeElement.textContent);
    }
    expect(order).toEqual(['Vaciar todo', 'Cancelar', 'Vaciar todo', 'Cancelar']);
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    press('Eliminar b.jpg');
    press('Cancelar', within(screen.getByRole('dialog')));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Eliminar b.jpg' }));
    expect(callsOf('delete_trash_items')).toEqual([]);
  });

  it.each([
    ['recovering the first row', 'Recuperar a.zip', null, 'Recuperar b.jpg'],
    ['deleting the middle row', 'Eliminar b.jpg', 'Eliminar', 'Eliminar c.png'],
    ['deleting the last row', 'Eliminar c.png', 'Eliminar', 'Eliminar b.jpg'],
    ['emptying everything', 'Vaciar todo', 'Vaciar todo', null],
  ])('after %s focus goes to the next row, or to the title when none is left', async (_, button, confirmLabel, next) => {
    await show(<Papelera />);
    press(button);
    if (confirmLabel) press(confirmLabel, within(screen.getByRole('dialog')));
    await settle();
    const expected = next
      ? screen.getByRole('button', { name: next })
      : screen.getByRole('heading', { level: 1, name: 'Papelera de Quib' });
    expect(document.activeElement).toBe(expected);
  });
});
