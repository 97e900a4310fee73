// The backup section of Ajustes over the fake bridge: the last copy's line, which buttons a disk
// that is not connected leaves usable, choosing a disk that is too small, the section without a
// disk, what a verification with problems tells, and a load error that ends with a good load.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, emit, reply, resetBridge } from '../test/fakeBridge.js';
import { resetToasts, toastStore } from '../stores/toasts.js';
import BackupSection, { lastCopyText, verifyText } from './BackupSection.jsx';

vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

const GiB = 1024 ** 3;
const NO_DISK = { serial: null, label: '', sizeGb: 0, registeredAt: null, rejected: [] };
const DISK = { serial: 'E5E5E5E5', label: 'Copias', sizeGb: 64, registeredAt: '2026-01-01T00:00:00Z', rejected: [] };
const E = { letter: 'E:', root: 'E:\\', label: 'Copias', serial: 'E5E5E5E5', freeBytes: 30 * GiB, totalBytes: 64 * GiB };
const overview = (over = {}) => ({
  disk: DISK,
  connected: E,
  candidates: [],
  options: { everyHours: 24, keepDays: 90, excluded: ['Aplicaciones'] },
  state: null,
  running: false,
  estimate: 2 * GiB,
  ...over,
});
const toasts = () => toastStore.get().map((t) => `${t.kind}: ${t.text}`);

async function show(value) {
  reply('backup_overview', value);
  render(<BackupSection />);
  await settle();
}

beforeEach(() => {
  resetBridge();
  resetToasts();
});
afterEach(() => vi.useRealTimers());

describe('the last copy line', () => {
  const now = new Date('2026-03-07T12:00:00Z');
  const state = (over) => ({
    ok: true,
    lastOk: '2026-03-07T10:00:00Z',
    copiedFiles: 1234,
    movedToDeleted: 5,
    bytesInCopy: 1536,
    firstError: null,
    ...over,
  });
  it.each([
    [overview({ state: state() }), 'Última copia hace 2 h: 1.234 archivos nuevos o cambiados, 5 a «_Eliminados»; la copia ocupa 1,5 KB.'],
    [overview({ state: state({ ok: false }), running: true }), 'Copiando…'],
    [overview({ running: true }), 'Copiando…'],
    [overview({ state: state({ ok: false, firstError: 'No cabe: …' }) }), 'La última copia falló: No cabe: …'],
    [
      overview({ state: state({ ok: false, firstError: 'La copia se ha detenido sin tocar nada: en E:\\ ya hay …' }) }),
      'La copia se ha detenido sin tocar nada: en E:\\ ya hay …',
    ],
    [overview({ state: state({ ok: true, lastOk: null }) }), 'La última copia falló: error desconocido'],
    [overview({ state: state({ ok: false }) }), 'La última copia falló: error desconocido'],
    [overview(), null],
  ])('%#', (o, text) => {
    expect(lastCopyText(o, now)).toBe(text);
  });

  it('titles the row by whether the copy needs attention', async () => {
    await show(overview({ state: state({ ok: false, firstError: 'sin sitio' }) }));
    expect(screen.getByText('La copia necesita atención')).toBeTruthy();
    expect(screen.getByText('La última copia falló: sin sitio')).toBeTruthy();
  });
});

describe('the backup section', () => {
  it('leaves only "Cambiar de disco" usable while the disk is not connected', async () => {
    await show(overview({ connected: null }));
    expect(screen.getByText('Disco de copia: Copias (64 GB)')).toBeTruthy();
    expect(screen.getByText('No está conectado.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Copiar ahora' }).disabled).toBe(true);
    expect(screen.getByRole('button', { name: /^Comprobar la copia/ }).disabled).toBe(true);
    expect(screen.getByRole('button', { name: /^Cambiar de disco/ }).disabled).toBe(false);
  });

  // A disk of 465.9 GiB with all of it free reads the same size twice; a copy not yet measured
  // asks no size of the disk.
  it('rounds the disk size as its free space, and asks no size before the data is measured', async () => {
    const whole = { ...E, freeBytes: 465.9 * GiB, totalBytes: 465.9 * GiB };
    await show(overview({ disk: { ...DISK, sizeGb: 465 }, connected: whole }));
    expect(screen.getByText('Disco de copia: Copias (466 GB)')).toBeTruthy();
    expect(screen.getByText('Conectado como E:, 466 GB libres.')).toBeTruthy();
    resetBridge();
    cleanup();
    await show(overview({ disk: NO_DISK, connected: null, estimate: 0 }));
    expect(screen.getByText('Conecta un disco externo y te preguntaré si quieres usarlo.')).toBeTruthy();
    expect(screen.queryByText(/al menos/)).toBeNull();
  });

  it('offers every connected disk, one without room for the copy too', async () => {
    const small = { ...E, label: '', letter: 'F:', serial: 'F0F0F0F0', freeBytes: GiB, totalBytes: 8 * GiB };
    await show(overview({ disk: NO_DISK, connected: null, candidates: [E, small] }));
    expect(screen.getByText('Aún no tienes disco de copia')).toBeTruthy();
    expect(
      screen.getByText('Conecta un disco externo de al menos 2 GB y te preguntaré si quieres usarlo.'),
    ).toBeTruthy();
    const list = screen.getByRole('list', { name: 'Discos conectados' });
    expect(within(list).getByText('30 GB libres de 64 GB')).toBeTruthy();
    expect(within(list).getByText('1 GB libres de 8 GB · no cabe la copia')).toBeTruthy();
    reply('backup_use_disk', null);
    const buttons = within(list).getAllByRole('button', { name: 'Usar este disco' });
    expect(buttons[1].disabled).toBe(false);
    fireEvent.click(buttons[1]);
    await settle();
    expect(callsOf('backup_use_disk')).toEqual([{ cmd: 'backup_use_disk', args: { serial: 'F0F0F0F0' } }]);
    expect(toasts()).toEqual(['success: F: será tu disco de copia. Pulsa «Copiar ahora» para la primera copia.']);
    expect(callsOf('backup_overview').length).toBe(2);
  });

  it('tells the count and the first three problems of a verification', async () => {
    const problems = [1, 2, 3, 4, 5, 6, 7].map((i) => `Falta en la copia: D:\\f${i}.jpg`);
    expect(verifyText({ checked: 1200, problems: [], totalProblems: 0 })).toBe(
      'Comprobados 1.200 archivos: la copia coincide con tus datos.',
    );
    await show(overview());
    reply('backup_verify', { checked: 1200, problems, totalProblems: 7 });
    fireEvent.click(screen.getByRole('button', { name: /^Comprobar la copia/ }));
    await settle();
    expect(toasts()).toEqual([
      'success: Comprobados 1.200 archivos: 7 no coinciden o faltan (se arreglan en la próxima copia). Falta en la copia: D:\\f1.jpg · Falta en la copia: D:\\f2.jpg · Falta en la copia: D:\\f3.jpg',
    ]);
  });

  // The copy keeps files gone from the data until the user says they were deleted: the section
  // asks with their number and sends that number; once said, it only tells what the next copy
  // will do.
  it.each([
    [25, '¿Has borrado 25 archivos?', 'Sí, los he borrado', 'Hecho: la próxima copia los pasará a «_Eliminados».',
      'Ya no están en tus datos y la copia los guarda tal cual. Si los has borrado tú, la próxima copia los pasará a «_Eliminados», donde se guardan 30 días; si estás restaurando tus archivos desde la copia, termina antes.',
      'La próxima copia pasará a «_Eliminados» los 25 archivos que borraste.'],
    [1, '¿Has borrado 1 archivo?', 'Sí, lo he borrado', 'Hecho: la próxima copia lo pasará a «_Eliminados».',
      'Ya no está en tus datos y la copia lo guarda tal cual. Si lo has borrado tú, la próxima copia lo pasará a «_Eliminados», donde se guarda 30 días; si estás restaurando tus archivos desde la copia, termina antes.',
      'La próxima copia pasará a «_Eliminados» el archivo que borraste.'],
  ])('asks about %i held-back files and confirms that many', async (n, title, button, done, detail, confirmed) => {
    const state = { ok: true, lastOk: '2026-03-07T10:00:00Z', copiedFiles: 1, movedToDeleted: 0, bytesInCopy: 1, firstError: null, heldBack: n };
    const options = { everyHours: 24, keepDays: 30, excluded: [] };
    await show(overview({ state, options, confirmed: null }));
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(detail)).toBeTruthy();
    reply('backup_confirm_deletions', null);
    reply('backup_overview', overview({ state, options, confirmed: n }));
    fireEvent.click(screen.getByRole('button', { name: button }));
    await settle();
    expect(callsOf('backup_confirm_deletions')).toEqual([{ cmd: 'backup_confirm_deletions', args: { files: n } }]);
    expect(toasts()).toEqual([`success: ${done}`]);
    expect(screen.getByText('Archivos borrados')).toBeTruthy();
    expect(screen.getByText(confirmed)).toBeTruthy();
    expect(screen.queryByRole('button', { name: button })).toBeNull();
    cleanup();
  });

  it('asks nothing while nothing is held back, and not while a copy runs', async () => {
    await show(overview({ state: { ok: true, lastOk: '2026-03-07T10:00:00Z', copiedFiles: 1, movedToDeleted: 0, bytesInCopy: 1, heldBack: 0 } }));
    expect(screen.queryByText(/Has borrado/)).toBeNull();
    cleanup();
    await show(overview({ running: true, state: { ok: true, lastOk: '2026-03-07T10:00:00Z', copiedFiles: 1, movedToDeleted: 0, bytesInCopy: 1, heldBack: 3 } }));
    expect(screen.getByRole('button', { name: 'Sí, los he borrado' }).disabled).toBe(true);
  });

  it('shows a failing action as an error toast', async () => {
    await show(overview());
    reply('backup_now', () => Promise.reject('Ya hay una copia en marcha.'));
    fireEvent.click(screen.getByRole('button', { name: 'Copiar ahora' }));
    await settle();
    expect(toasts()).toEqual(['error: Ya hay una copia en marcha.']);
  });

  it('keeps a load error only until the next good load', async () => {
    await show(() => Promise.reject('error de la base de datos: disk I/O error'));
    expect(screen.getByRole('alert').textContent).toBe('error de la base de datos: disk I/O error');
    reply('backup_overview', overview());
    emit('quib-data-changed', ['devices']);
    await settle();
    expect(screen.getByText('Disco de copia: Copias (64 GB)')).toBeTruthy();
    reply('backup_overview', () => Promise.reject('sin base'));
    emit('quib-data-changed', ['backup']);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('sin base');
    expect(screen.getByText('Disco de copia: Copias (64 GB)')).toBeTruthy();
    reply('backup_overview', overview());
    emit('quib-data-changed', ['backup']);
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
