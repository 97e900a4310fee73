// The shell's route rules, redirects and first-run redirect, over a memory router.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { RouterProvider } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, reply, resetBridge } from '../test/fakeBridge.js';
import { VIEWED_KEY } from './AppShell.jsx';
import { createAppRouter } from './router.jsx';

vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

async function start(entries) {
  const router = createAppRouter(entries);
  render(<RouterProvider router={router} />);
  await settle();
  return router;
}

beforeEach(() => {
  resetBridge();
  reply('app_info', { name: 'Quib', version: '1.22.9', schemaVersion: 14 });
  reply('wizard_state', { done: true });
  localStorage.setItem(VIEWED_KEY, '1');
});

describe('routes', () => {
  it.each([
    ['/historial', '/ajustes/registro', 'Registro de Quib'],
    ['/actividad', '/ajustes/registro', 'Registro de Quib'],
    ['/duplicados', '/espacio', 'Espacio'],
    ['/archivos', '/organizacion', 'Organización'],
    ['/copias', '/ajustes', 'Ajustes'],
    ['/nada', '/', '¿En qué te ayudo?'],
  ])('%s lands on %s', async (from, to, heading) => {
    const router = await start([from]);
    expect(router.state.location.pathname).toBe(to);
    expect(screen.getByRole('heading', { level: 1, name: heading })).toBeTruthy();
  });

  it('shows a screen whatever the case and trailing slashes of its path', async () => {
    const router = await start(['/Espacio/']);
    expect(router.state.location.pathname).toBe('/Espacio/');
    expect(screen.getByRole('heading', { level: 1, name: 'Espacio' })).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Espacio' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('link', { name: 'Inicio' }).getAttribute('aria-current')).toBeNull();
  });

  it('a redirect replaces the history entry', async () => {
    const router = await start(['/ajustes', '/historial']);
    expect(router.state.historyAction).toBe('REPLACE');
    expect(router.state.location.pathname).toBe('/ajustes/registro');
    await act(() => router.navigate(-1));
    expect(router.state.location.pathname).toBe('/ajustes');
  });

  it('marks Ajustes active below its path, and shows the version', async () => {
    await start(['/ajustes/papelera']);
    expect(screen.getByRole('link', { name: 'Ajustes' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByText('Versión 1.22.9')).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'Menú principal' })).toBeTruthy();
  });

  it('mounts the main screens one by one, 350 ms apart', async () => {
    vi.useFakeTimers();
    try {
      const router = createAppRouter(['/']);
      const { container } = render(<RouterProvider router={router} />);
      const mounted = () => [...container.querySelectorAll('.screen-container')].map((c) => c.dataset.path);
      expect(mounted()).toEqual(['/']);
      act(() => vi.advanceTimersByTime(700));
      expect(mounted()).toEqual(['/', '/espacio']);
      await act(() => router.navigate('/ajustes'));
      expect(mounted()).toEqual(['/', '/espacio', '/ajustes']);
      act(() => vi.advanceTimersByTime(1050 + 350));
      expect(mounted()).toEqual(['/', '/espacio', '/ajustes', '/organizacion', '/programas']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('first-run redirect', () => {
  it('opens the wizard full-window when the setup is not done', async () => {
    localStorage.clear();
    reply('wizard_state', { done: false });
    const router = await start(['/']);
    expect(router.state.location.pathname).toBe('/ajustes/configuracion-inicial');
    expect(router.state.location.search).toBe('');
    expect(router.state.historyAction).toBe('REPLACE');
    expect(localStorage.getItem(VIEWED_KEY)).toBe('1');
    expect(screen.queryByRole('navigation', { name: 'Menú principal' })).toBeNull();
  });

  it('goes back to Inicio, with the sidebar, when the full-window wizard is left', async () => {
    localStorage.clear();
    reply('wizard_state', { done: true, suggestedRoot: 'D:\\', rules: [], thresholds: {}, icloudFound: false });
    reply('recognition_scan', { disks: [], media: [], cloud: {}, backupDisk: null, external: [] });
    const router = await start(['/']);
    expect(screen.queryByRole('navigation', { name: 'Menú principal' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Ahora no, dejarlo como está' }));
    await settle();
    expect(router.state.historyAction).toBe('REPLACE');
    expect(router.state.location.pathname).toBe('/');
    expect(screen.getByRole('heading', { level: 1, name: '¿En qué te ayudo?' })).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'Menú principal' })).toBeTruthy();
  });

  it('shows existing users the personalisation once', async () => {
    localStorage.clear();
    const router = await start(['/']);
    expect(router.state.location.pathname).toBe('/ajustes/configuracion-inicial');
    expect(router.state.location.search).toBe('?vista=personalizar');
    expect(localStorage.getItem(VIEWED_KEY)).toBe('1');
  });

  it.each([
    ['the key is set', () => {}],
    [
      'the command fails, even without the key',
      () => {
        localStorage.clear();
        reply('wizard_state', () => Promise.reject('error de la base de datos: x'));
      },
    ],
  ])('stays on Inicio when %s', async (_, arrange) => {
    arrange();
    const router = await start(['/']);
    expect(callsOf('wizard_state')).toHaveLength(1);
    expect(router.state.location.pathname).toBe('/');
    expect(screen.getByRole('heading', { level: 1, name: '¿En qué te ayudo?' })).toBeTruthy();
  });
});
