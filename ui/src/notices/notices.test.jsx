// The notices column: which status items show, their texts and buttons, spheres and bubbles
// kept across restarts, and toasts.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, emit, reply, resetBridge } from '../test/fakeBridge.js';
import { resetToasts, showToast } from '../stores/toasts.js';
import { resetUninstalls } from '../stores/uninstalls.js';
import NoticeStack from './NoticeStack.jsx';
import { MINIMISED_KEY, OPENED_KEY, buildNotices, statusAlert } from './notices.js';

vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

function renderStack() {
  const router = createMemoryRouter([{ path: '*', element: <NoticeStack /> }]);
  return render(<RouterProvider router={router} />);
}

// A settings_overview reply as the core writes it.
const overview = (status) => ({
  thresholds: { minFreeGb: 20 },
  hour: '04:00',
  root: 'D:\\Datos',
  dataDir: 'C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop',
  version: '1.22.9',
  notifications: true,
  status,
});

beforeEach(() => {
  resetBridge();
  resetToasts();
  resetUninstalls();
});

describe('status items', () => {
  const titles = (status) =>
    buildNotices({ status, uninstalls: [], move: { current: null }, toasts: [] }).map((n) => [
      n.key,
      n.level,
      n.alert.title,
    ]);

  it('keeps errors and the known warnings, errors first', () => {
    expect(
      titles([
        { label: 'Última pasada', level: 'warning', detail: '' },
        { label: 'Espacio en C:', level: 'warning', detail: 'Mueve 2 programas', target: 'C' },
        { label: 'Todo bien', level: 'ok', detail: '' },
        { label: 'Última pasada', level: 'error', detail: '' },
        { label: 'Copia en marcha', level: 'warning', detail: 'Disco USB' },
        { label: 'Otra cosa', level: 'warning', detail: 'x' },
        { label: 'Otra cosa', level: 'error', detail: 'Detalle' },
      ]),
    ).toEqual([
      ['Última pasada', 'error', 'Quib no está trabajando'],
      ['Otra cosa', 'error', 'Otra cosa'],
      ['Espacio en C::C', 'warning', 'Queda poco espacio en C:'],
      ['Copia en marcha', 'info', 'Haciendo la copia de seguridad'],
    ]);
  });

  it.each([
    [{ label: 'Copia en marcha', detail: '' }, 'Haciendo la copia de seguridad', 'No desconectes el disco.'],
    [{ label: 'Copia de seguridad', level: 'error', detail: '' }, 'La copia de seguridad falló', 'Conecta el disco de copia y Quib lo volverá a intentar.'],
    [
      { label: 'Copia de seguridad', level: 'error', detail: 'La copia se ha detenido sin tocar nada: de los 4 archivos de la copia, 4 ya no están en D:\\.' },
      'La copia de seguridad se ha detenido',
      'No se ha tocado nada: de los 4 archivos de la copia, 4 ya no están en D:\\.',
    ],
    [{ label: 'Copia de seguridad', level: 'warning', detail: 'No hay disco de copia' }, 'Tus archivos no tienen copia', 'Conecta un disco externo y Quib la hará solo.'],
    [{ label: 'Copia de seguridad', level: 'warning', detail: 'Hace 9 días' }, 'Hace días que no hay copia', 'Conecta tu disco de copia y Quib la hará solo.'],
    [{ label: 'Disco Samsung SSD', detail: 'x' }, 'El disco Samsung SSD puede fallar', 'Haz una copia de tus archivos cuanto antes.'],
    [{ label: 'Programas sin usar', detail: '1 programa sin abrir en 6 meses' }, 'Un programa que no usas', '1 programa sin abrir en 6 meses'],
    [{ label: 'Programas sin usar', detail: 'Hay 12 sin abrir' }, '12 programas que no usas', 'Hay 12 sin abrir'],
    [{ label: 'Programas sin usar', detail: 'varios' }, '0 programas que no usas', 'varios'],
    [{ label: 'Puente del iPhone', detail: '1 foto' }, 'Una foto del iPhone no llega', 'Abre iCloud para que terminen de bajar; Quib las colocará solo.'],
    [{ label: 'Segundo plano', level: 'warning', detail: '' }, 'Quib está en modo prueba', 'Aún no ordena ni limpia tus carpetas.'],
  ])('%j reads %s', (item, title, detail) => {
    expect(statusAlert({ level: 'warning', ...item })).toMatchObject({ title, detail });
  });

  it('links space warnings to moving programs when the detail says so', () => {
    expect(statusAlert({ label: 'Espacio en D:', level: 'warning', detail: 'Mueve 3' }).link).toEqual({
      to: '/programas?mover=grandes',
      label: 'Moverlos',
    });
    expect(statusAlert({ label: 'Espacio en D:', level: 'warning', detail: 'Libera' }).link).toEqual({
      to: '/programas',
      label: 'Ver programas',
    });
  });
});

describe('NoticeStack', () => {
  it('opens a connected disk as a bubble; "No" rejects it and reads the status again', async () => {
    reply('settings_overview', overview([{ label: 'Disco conectado', level: 'warning', detail: 'Disco USB (E:)', target: '1A2B' }]));
    reply('backup_reject', null);
    renderStack();
    await settle();
    expect(screen.getByText('Disco USB (E:). ¿Lo usamos para tus copias de seguridad?')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Usar para copias' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'No' }));
    await settle();
    expect(callsOf('backup_reject')[0].args).toEqual({ serial: '1A2B' });
    expect(callsOf('settings_overview')).toHaveLength(2);
  });

  // Files the copy keeps though they are gone from the data: the notice asks with the number the
  // core gave and confirms that very number.
  it('asks whether held-back files were deleted and confirms their number', async () => {
    const detail = 'La copia guarda 55 archivos que ya no están en tus datos. Si los has borrado tú, confírmalo y la próxima copia los pasará a «_Eliminados».';
    const item = { label: 'Copia de seguridad', level: 'warning', detail, target: '55' };
    expect(statusAlert(item)).toMatchObject({ title: '¿Has borrado 55 archivos?', detail });
    expect(statusAlert({ ...item, target: '1' }).run.label).toBe('Sí, lo he borrado');
    reply('settings_overview', overview([item]));
    reply('backup_confirm_deletions', null);
    localStorage.setItem(OPENED_KEY, JSON.stringify(['Copia de seguridad:55']));
    renderStack();
    await settle();
    expect(screen.getByText(detail)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sí, los he borrado' }));
    await settle();
    expect(callsOf('backup_confirm_deletions')[0].args).toEqual({ files: 55 });
    expect(callsOf('settings_overview')).toHaveLength(2);
  });

  it('shows a failing action inside its notice', async () => {
    reply('settings_overview', overview([{ label: 'Segundo plano', level: 'error', detail: '' }]));
    renderStack();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Reparar' }));
    await settle();
    expect(screen.getByText('Command background_repair not found')).toBeTruthy();
    expect(callsOf('settings_overview')).toHaveLength(1);
  });

  it('draws warnings as spheres, and remembers opened and minimised notices', async () => {
    reply('settings_overview', overview([
      { label: 'Espacio en C:', level: 'warning', detail: 'Libera algo' },
      { label: 'Errores de disco', level: 'error', detail: '' },
    ]));
    const first = renderStack();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Abrir: Queda poco espacio en C:' }));
    fireEvent.click(screen.getByRole('button', { name: 'Minimizar: Un disco está dando errores' }));
    expect(JSON.parse(localStorage.getItem(MINIMISED_KEY))).toEqual(['Errores de disco']);
    first.unmount();
    renderStack();
    await settle();
    expect(screen.getByRole('button', { name: 'Abrir: Un disco está dando errores' })).toBeTruthy();
    expect(screen.getByRole('status').textContent).toContain('Queda poco espacio en C:');
  });

  it('reloads on its sections only, keeps the list when the call fails, and shows toasts', async () => {
    reply('settings_overview', overview([{ label: 'Última pasada', level: 'error', detail: '' }]));
    renderStack();
    await settle();
    emit('quib-data-changed', ['history']);
    reply('settings_overview', () => Promise.reject('error de la base de datos: x'));
    emit('quib-data-changed', ['health']);
    await settle();
    expect(callsOf('settings_overview')).toHaveLength(2);
    expect(screen.getByRole('alert').textContent).toContain('Quib no está trabajando');
    act(() => showToast('Listo.'));
    act(() => showToast('Listo.'));
    expect(screen.getAllByText('Listo.')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar el aviso' }));
    expect(screen.queryByText('Listo.')).toBeNull();
  });

  it('draws nothing when nothing is left', async () => {
    const { container } = renderStack();
    await settle();
    expect(container.innerHTML).toBe('');
  });
});
