// Espacio over the fake bridge: which drives are cards and how each reads, the Windows disk's
// own low line, the health of each card through answers that come late, fail or never come,
// the fresh probe asked for when the disks change, and the drive list that fails first.
import { act, render, screen, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, emit, reply, resetBridge } from '../test/fakeBridge.js';
import Espacio from './Espacio.jsx';

vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));

const GiB = 1024 ** 3;
const LOW = 'Queda poco: Windows necesita espacio para funcionar bien.';

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

async function show() {
  const router = createMemoryRouter([{ path: '*', element: <Espacio /> }]);
  render(<RouterProvider router={router} />);
  await settle();
}

const changed = async (sections) => {
  emit('quib-data-changed', sections);
  await settle();
};

const drive = (letter, over = {}) => {
  const d = {
    letter,
    root: `${letter}\\`,
    label: '',
    fileSystem: 'NTFS',
    kind: 'fixed',
    isSystem: false,
    totalBytes: 256 * GiB,
    freeBytes: 100 * GiB,
    serial: '00000000',
    ...over,
  };
  return { ...d, usedBytes: Math.max(0, d.totalBytes - d.freeBytes) };
};
const SYSTEM = drive('C:', { label: 'Sistema', isSystem: true, freeBytes: 14.9 * GiB });
const DATA = drive('D:', { label: 'Fotos', freeBytes: 1 * GiB, totalBytes: 1024 * GiB });

const card = (letter) => screen.getByRole('article', { name: `Disco ${letter}` });
const cards = () => screen.queryAllByRole('article').map((a) => a.getAttribute('aria-label'));
const arcColor = (letter) => card(letter).querySelector('circle[data-part="usado"]').getAttribute('stroke');

// A reply that answers when the test says: {reply, resolve(value), reject(error)} per call.
function deferredReplies() {
  const pending = [];
  const fn = () =>
    new Promise((resolve, reject) => {
      pending.push({ resolve, reject });
    });
  return { fn, pending };
}

beforeEach(() => {
  resetBridge();
  reply('list_drives', [SYSTEM, DATA]);
  reply('drives_health', []);
});

describe('Espacio', () => {
  it('shows each fixed drive as a card, with its heading, its used line and its ring', async () => {
    reply('list_drives', [
      SYSTEM,
      drive('E:', { kind: 'removable', label: 'COPIA' }),
      DATA,
      drive('F:', { kind: 'network', label: 'Red' }),
      drive('G:', { label: '', totalBytes: 0, freeBytes: 0 }),
    ]);
    await show();
    expect(screen.getByRole('heading', { level: 1, name: 'Espacio' })).toBeTruthy();
    expect(screen.getByText('Lo que queda libre en cada disco y si está sano.')).toBeTruthy();
    expect(cards()).toEqual(['Disco C:', 'Disco D:', 'Disco G:']);
    const headings = screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent);
    expect(headings).toEqual(['C: Windows', 'D: Fotos', 'G: Datos']);
    expect(within(card('C:')).getByText('241 GB ocupados de 256 GB')).toBeTruthy();
    expect(within(card('D:')).getByText('1023 GB ocupados de 1 TB')).toBeTruthy();
    const ringText = [...card('C:').querySelectorAll('text')].map((t) => t.textContent);
    expect(ringText).toEqual(['14,9 GB', 'libres']);
    // A drive of total 0 has no arc.
    expect(card('G:').querySelectorAll('circle')).toHaveLength(1);
  });

  // The Windows disk is low under 15 GiB free whatever its size; a data disk never is.
  it.each([
    ['the system drive with 14.9 GiB free', SYSTEM, true],
    ['a small system drive with 12 GiB of 64 GiB free', drive('C:', { isSystem: true, totalBytes: 64 * GiB, freeBytes: 12 * GiB }), true],
    ['the system drive with 15 GiB free', drive('C:', { isSystem: true, freeBytes: 15 * GiB }), false],
    ['a data drive with 1 GiB free', drive('C:', { freeBytes: 1 * GiB }), false],
  ])('%s', async (_, d, low) => {
    reply('list_drives', [d]);
    await show();
    expect(arcColor('C:')).toBe(low ? 'var(--color-warning)' : 'var(--color-indigo)');
    expect(within(card('C:')).queryByText(LOW) !== null).toBe(low);
  });

  it('reads each level as its word, with the detail unless it is ok, matching letters without case', async () => {
    reply('list_drives', [SYSTEM, DATA, drive('G:', { label: 'Juegos' })]);
    reply('drives_health', [
      { letter: 'c:', level: 'ok', detail: 'SSD: sano.' },
      { letter: 'D:', level: 'warning', detail: 'Temperatura alta (61 °C).' },
      { letter: 'g:', level: 'error', detail: 'Windows predice un fallo (SMART).' },
    ]);
    await show();
    expect(within(card('C:')).getByText('Sano')).toBeTruthy();
    expect(within(card('C:')).queryByText('SSD: sano.')).toBeNull();
    expect(within(card('D:')).getByText('Revisar')).toBeTruthy();
    expect(within(card('D:')).getByText('Temperatura alta (61 °C).')).toBeTruthy();
    expect(within(card('G:')).getByText('Problema')).toBeTruthy();
    expect(within(card('G:')).getByText('Windows predice un fallo (SMART).')).toBeTruthy();
  });

  it('says it is checking before any health answer, and that it has none for a drive not listed', async () => {
    const health = deferredReplies();
    reply('drives_health', health.fn);
    await show();
    expect(within(card('C:')).getByText('Comprobando la salud…')).toBeTruthy();
    expect(within(card('D:')).getByText('Comprobando la salud…')).toBeTruthy();
    health.pending[0].resolve([{ letter: 'C:', level: 'ok', detail: '' }]);
    await settle();
    expect(within(card('C:')).getByText('Sano')).toBeTruthy();
    expect(within(card('D:')).getByText('Salud no disponible')).toBeTruthy();
  });

  it('asks for a fresh probe exactly when the disks changed', async () => {
    await show();
    await changed(['health']);
    await changed(['devices', 'storage']);
    await changed(['storage']);
    expect(callsOf('drives_health').map((c) => c.args)).toEqual([
      { deviceChanged: false },
      { deviceChanged: false },
      { deviceChanged: true },
    ]);
    expect(callsOf('list_drives')).toHaveLength(3);
  });

  it('keeps only the answer to the latest of two "devices" events', async () => {
    await show();
    const health = deferredReplies();
    reply('drives_health', health.fn);
    await changed(['devices']);
    await changed(['devices']);
    health.pending[1].resolve([{ letter: 'D:', level: 'ok', detail: '' }]);
    await settle();
    health.pending[0].resolve([{ letter: 'D:', level: 'error', detail: 'Se ha roto.' }]);
    await settle();
    expect(within(card('D:')).getByText('Sano')).toBeTruthy();
    expect(screen.queryByText('Problema')).toBeNull();
  });

  it('keeps the last health when the latest request fails', async () => {
    reply('drives_health', [{ letter: 'D:', level: 'warning', detail: 'Desgaste del 93 %.' }]);
    await show();
    reply('drives_health', () => Promise.reject('error de la base de datos: disk I/O error'));
    await changed(['health']);
    expect(within(card('D:')).getByText('Revisar')).toBeTruthy();
    expect(within(card('D:')).getByText('Desgaste del 93 %.')).toBeTruthy();
  });

  it('has no health on every card when the only request failed', async () => {
    reply('drives_health', () => Promise.reject('error de la base de datos: disk I/O error'));
    await show();
    expect(within(card('C:')).getByText('Salud no disponible')).toBeTruthy();
    expect(within(card('D:')).getByText('Salud no disponible')).toBeTruthy();
    expect(screen.queryByText('Comprobando la salud…')).toBeNull();
  });

  it('says why the first drive list failed and shows the list on the next change of the drives', async () => {
    reply('list_drives', () => Promise.reject('Error del disco: no se pudo leer.'));
    await show();
    expect(screen.getByRole('alert').textContent).toBe('Error del disco: no se pudo leer.');
    expect(screen.queryByText('Mirando tus discos…')).toBeNull();
    reply('list_drives', [SYSTEM]);
    await changed(['storage']);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(cards()).toEqual(['Disco C:']);
    // A failure once a list is shown keeps the list.
    reply('list_drives', () => Promise.reject('Error del disco: no se pudo leer.'));
    await changed(['storage']);
    expect(cards()).toEqual(['Disco C:']);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows its loading line until the drive list comes', async () => {
    reply('list_drives', () => new Promise(() => {}));
    await show();
    expect(screen.getByRole('status').textContent).toBe('Mirando tus discos…');
    expect(cards()).toEqual([]);
  });
});
