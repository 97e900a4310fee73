// Registro and Papelera over the fake bridge: paging, empty texts, days left, acting on
// normal and administrator items, and the confirmation texts.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, emit, reply, resetBridge } from '../test/fakeBridge.js';
import { resetToasts, toastStore } from '../stores/toasts.js';
import Papelera from './Papelera.jsx';
import Registro, { cleanReason, kindsLine, runTitle } from './Registro.jsx';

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

beforeEach(() => {
  resetBridge();
  resetToasts();
  reply('trash_items', []);
  reply('history_summary', { ordered: 1234, movedBytes: 1024, freedBytes: 0, recoverable: 0 });
});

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
    fireEvent.click(screen.getByRole('tab', { name: 'Programas' }));
    await settle();
    expect(screen.getByText('No se pudo consultar el registro de instalaciones.')).toBeTruthy();
    expect(callsOf('program_installations')).toHaveLength(1);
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

  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    reply('history_runs', []);
  });
  afterEach(() => vi.useRealTimers());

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
});
