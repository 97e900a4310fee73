// Ajustes and its account section over the fake bridge: the notices switch and its toasts, the
// version and data folder from the overview, a load error that a good load ends, the export and
// the import with its preview and their failures, the feedback forms, and the account: drawn
// only once answered, the way in, the photo that is drawn only from an https address, sharing
// and signing out.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { calls, callsOf, emit, reply, resetBridge } from '../test/fakeBridge.js';
import { resetToasts, toastStore } from '../stores/toasts.js';
// The dialog chunk loaded ahead, so that a dialog's answer comes as soon as any other reply.
import '../api/dialog.js';
import AccountSection from './AccountSection.jsx';
import Ajustes, { ImportPreview, importedText } from './Ajustes.jsx';

vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));

// Lets the replies, the dialog chunk's loading and the renders after them run.
const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
const never = () => new Promise(() => {});
const toasts = () => toastStore.get().map((t) => `${t.kind}: ${t.text}`);

const OVERVIEW = {
  thresholds: { lowSpaceGb: 15, bigProgramGb: 1, bigInstallerMb: 200, bigFileMb: 500 },
  hour: '04:00',
  root: 'D:\\Biblioteca',
  dataDir: 'C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop',
  version: '1.22.9',
  status: [],
  notifications: true,
};
const PATH = 'C:\\Users\\usuario\\Desktop\\Configuración de Quib 2026-03-01.quib.json';
const rule = (over) => ({ name: 'Descargas', active: true, days: 30, change: 'igual', ...over });
const PREVIEW = {
  exportedAt: '2026-03-04T12:00:00Z',
  fromRoot: 'E:\\Biblioteca',
  root: 'D:\\Biblioteca',
  rules: [rule(), rule({ name: 'Capturas', days: 60 })],
  foldersToCreate: [],
  inputs: [],
  maintenanceHour: '04:00',
  thresholds: OVERVIEW.thresholds,
  albums: 0,
  photos: 0,
  photosFound: 0,
};

// Ajustes with every command of its sections answered, `over` replacing some of the replies.
async function showAjustes(over = {}) {
  const replies = {
    settings_overview: OVERVIEW,
    backup_overview: never,
    account_status: never,
    ...over,
  };
  Object.entries(replies).forEach(([cmd, value]) => reply(cmd, value));
  const router = createMemoryRouter([{ path: '*', element: <Ajustes /> }], { initialEntries: ['/ajustes'] });
  render(<RouterProvider router={router} />);
  await settle();
  return router;
}

const notices = () => screen.getByRole('switch', { name: 'Avisos de Windows' });
const about = () => screen.getByRole('region', { name: 'Acerca de Quib' });

beforeEach(() => {
  resetBridge();
  resetToasts();
});

describe('Ajustes', () => {
  it('lays out its groups in order around the backup and account sections', async () => {
    await showAjustes({ account_status: { available: false, profile: null }, backup_overview: () => Promise.reject('x') });
    const groups = screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent);
    expect(groups).toEqual(['Tu cuenta', 'Copia de seguridad', 'Quib', 'Avisos', 'Tu configuración']);
    const quib = within(screen.getByRole('region', { name: 'Quib' }));
    expect(quib.getByRole('link', { name: /^Revisar tu PC/ }).getAttribute('href')).toBe('/ajustes/configuracion-inicial');
    expect(quib.getAllByRole('link').map((l) => l.querySelector('strong').textContent)).toEqual([
      'Registro de Quib',
      'Papelera de Quib',
      'Revisar tu PC',
    ]);
  });

  it.each([
    [true, false, 'Quib ya no enseñará avisos de Windows.'],
    [false, true, 'Quib te avisará si algo necesita tu ayuda.'],
  ])('switches the Windows notices (shown %s) and says so', async (shown, on, text) => {
    reply('settings_set_notifications', null);
    await showAjustes({ settings_overview: { ...OVERVIEW, notifications: shown } });
    expect(notices().checked).toBe(shown);
    fireEvent.click(notices());
    await settle();
    expect(callsOf('settings_set_notifications').map((c) => c.args)).toEqual([{ on }]);
    expect(toasts()).toEqual([`success: ${text}`]);
    expect(callsOf('settings_overview')).toHaveLength(2);
  });

  it('shows "…" and a disabled switch before the overview, then the version and the data folder', async () => {
    let answer;
    await showAjustes({ settings_overview: () => new Promise((resolve) => (answer = resolve)) });
    expect(within(about()).getByText((_, el) => el.tagName === 'P' && el.textContent === 'Quib · …')).toBeTruthy();
    expect(notices().disabled).toBe(true);
    expect(notices().checked).toBe(false);
    await act(async () => answer(OVERVIEW));
    await settle();
    expect(within(about()).getByText((_, el) => el.tagName === 'P' && el.textContent === 'Quib · Versión 1.22.9')).toBeTruthy();
    expect(within(about()).getByText('Datos de Quib: C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop')).toBeTruthy();
    expect(notices().disabled).toBe(false);
  });

  it('shows a load error under the header until a later load succeeds', async () => {
    let fails = true;
    await showAjustes({
      settings_overview: () => (fails ? Promise.reject('error de la base de datos: disk I/O error') : OVERVIEW),
    });
    expect(screen.getByRole('alert').textContent).toBe('error de la base de datos: disk I/O error');
    fails = false;
    act(() => emit('quib-data-changed', ['settings']));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(within(about()).getByText(/^Datos de Quib: /)).toBeTruthy();
  });

  it('exports nothing when the save dialog is cancelled, and tells where it saved otherwise', async () => {
    reply('config_export', null);
    let chosen = null;
    reply('plugin:dialog|save', () => chosen);
    await showAjustes();
    const exportRow = screen.getByRole('button', { name: /^Exportar/ });
    fireEvent.click(exportRow);
    await settle();
    expect(callsOf('config_export')).toHaveLength(0);
    expect(toasts()).toEqual([]);

    chosen = PATH;
    fireEvent.click(exportRow);
    await settle();
    expect(callsOf('plugin:dialog|save')[1].args.options).toMatchObject({
      title: 'Guardar la configuración de Quib',
      filters: [{ name: 'Configuración de Quib', extensions: ['json'] }],
    });
    expect(callsOf('config_export').map((c) => c.args)).toEqual([{ path: PATH }]);
    expect(toasts()).toEqual([`success: Configuración guardada en ${PATH}.`]);
  });

  it('previews the chosen file, imports it on confirming and says what it brought', async () => {
    reply('plugin:dialog|open', PATH);
    reply('config_preview', PREVIEW);
    reply('config_import', { foldersCreated: 0, rules: 3, albumPhotos: 1234, maintenanceHourChanged: false, thresholdsChanged: true });
    await showAjustes();
    fireEvent.click(screen.getByRole('button', { name: 'Importar…' }));
    await settle();
    expect(callsOf('config_preview').map((c) => c.args)).toEqual([{ path: PATH, root: null, choices: null }]);
    const dialog = screen.getByRole('dialog', { name: 'Importar configuración' });
    expect(within(dialog).getByText(/^«Configuración de Quib 2026-03-01\.quib\.json», exportada /)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Importar' }));
    await settle();
    expect(callsOf('config_import').map((c) => c.args)).toEqual([{ path: PATH, root: null }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    // The same changes the preview and the wizard count: the rules, the maintenance time and
    // the warnings when they change, and the album photos.
    expect(toasts()).toEqual(['success: Importado: 3 reglas, los avisos y 1.234 fotos de álbumes.']);
  });

  it.each([
    [{ rules: 1, albumPhotos: 0, maintenanceHourChanged: true, thresholdsChanged: false }, 'Importado: 1 regla, la hora del mantenimiento y 0 fotos de álbumes.'],
    [{ rules: 0, albumPhotos: 2, maintenanceHourChanged: true, thresholdsChanged: true }, 'Importado: 0 reglas, la hora del mantenimiento, los avisos y 2 fotos de álbumes.'],
    [{ rules: 2, albumPhotos: 9, maintenanceHourChanged: false, thresholdsChanged: false }, 'Importado: 2 reglas y 9 fotos de álbumes.'],
  ])('an import that brought %o reads «%s»', (result, text) => expect(importedText(result)).toBe(text));

  it('opens no confirmation when the preview fails, and keeps it open when the import fails', async () => {
    reply('plugin:dialog|open', PATH);
    let previewFails = true;
    reply('config_preview', () =>
      previewFails ? Promise.reject(`No se pudo leer ${PATH}: el archivo pasa de 64 MB.`) : PREVIEW,
    );
    reply('config_import', () => Promise.reject('Los umbrales tienen que ser mayores que 0.'));
    await showAjustes();
    fireEvent.click(screen.getByRole('button', { name: 'Importar…' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toasts()).toEqual([`error: No se pudo leer ${PATH}: el archivo pasa de 64 MB.`]);

    previewFails = false;
    fireEvent.click(screen.getByRole('button', { name: 'Importar…' }));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Importar configuración' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Importar' }));
    await settle();
    expect(screen.getByRole('dialog', { name: 'Importar configuración' })).toBe(dialog);
    expect(within(dialog).getByRole('button', { name: 'Importar' }).disabled).toBe(false);
    expect(toasts()).toContain('error: Los umbrales tienen que ser mayores que 0.');
  });

  it.each([
    ['idea', /^Proponer una mejora/, 'Tu idea', false],
    ['problema', /^Informar de un problema/, 'Qué ha pasado', true],
  ])('sends the %s form, closes it and thanks', async (kind, row, field, diagnostics) => {
    reply('feedback_send', { sent: true });
    await showAjustes();
    fireEvent.click(screen.getByRole('button', { name: row }));
    const dialog = screen.getByRole('dialog');
    fireEvent.change(within(dialog).getByRole('textbox', { name: field }), { target: { value: 'algo' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Enviar' }));
    await settle();
    expect(callsOf('feedback_send').map((c) => c.args.feedback)).toEqual([
      { kind, area: 'otra', text: 'algo', diagnostics },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toasts()).toEqual(['success: ¡Gracias! Ya nos ha llegado.']);
  });
});

describe('the import preview', () => {
  const THRESHOLDS_LINE = `Avisos: poco espacio en el disco de Windows por debajo de ${OVERVIEW.thresholds.lowSpaceGb} GB; programas grandes desde ${OVERVIEW.thresholds.bigProgramGb} GB, instaladores desde ${OVERVIEW.thresholds.bigInstallerMb} MB y archivos desde ${OVERVIEW.thresholds.bigFileMb} MB.`;
  const now = new Date('2026-03-07T12:00:00Z');
  const lines = (preview) => {
    render(<ImportPreview path={PATH} preview={preview} now={now} />);
    return [...document.querySelectorAll('.import-preview p, .import-preview li')].map((el) => el.textContent);
  };

  it('tells the file, its rules unchanged and the albums', () => {
    expect(lines({ ...PREVIEW, albums: 2, photos: 1500, photosFound: 1234 })).toEqual([
      '«Configuración de Quib 2026-03-01.quib.json», exportada hace 3 días desde E:\\Biblioteca. Se aplicará con tu carpeta raíz D:\\Biblioteca:',
      'Las reglas ya son iguales.',
      'Hora del mantenimiento: 04:00.',
      THRESHOLDS_LINE,
      'Álbumes: 2, con 1.234 de 1.500 fotos que ya están en tu biblioteca.',
    ]);
  });

  it('tells every change the import makes: rules with their days, skipped rules, inputs, thresholds and backup', () => {
    const items = [
      rule({ key: 'papelera_reciclaje', name: 'Vaciar la Papelera de reciclaje', active: true, days: 0, change: 'cambia', activeBefore: true, daysBefore: 30 }),
      rule({ key: 'temporales_sistema', name: 'Temporales y cachés del sistema', active: true, days: null, change: 'cambia', activeBefore: false, daysBefore: 3 }),
    ];
    const backup = {
      options: { everyHours: 1, keepDays: 1, excluded: ['Imágenes', 'Vídeos', 'Documentos'] },
      disk: { serial: 'ABCD0001', label: 'Ajeno', sizeGb: 64, registeredAt: null, rejected: [] },
    };
    expect(
      lines({ ...PREVIEW, rules: items, skippedRules: ['Mover', 'Arriba'], inputs: ['C:\\Users\\usuario\\Desktop', 'D:\\Puente'], backup }),
    ).toEqual([
      expect.stringMatching(/^«Configuración/),
      'Cambia: Vaciar la Papelera de reciclaje (activa, 30 días → activa, 0 días)',
      'Cambia: Temporales y cachés del sistema (desactivada, 3 días → activa, 3 días)',
      'No se importarán estas reglas: Mover y Arriba.',
      'Hora del mantenimiento: 04:00.',
      THRESHOLDS_LINE,
      'Carpetas que vigilaré para ordenar lo que llegue: C:\\Users\\usuario\\Desktop y D:\\Puente.',
      'Copia de seguridad: cada 1 hora; lo que borres se guarda 1 día; sin Imágenes, Vídeos y Documentos.',
      'Disco de la copia: «Ajeno» (ABCD0001).',
      'Álbumes: 0, con 0 de 0 fotos que ya están en tu biblioteca.',
    ]);
  });

  it('lists the new and changed rules, the folders to create, and what a rule of the user will do', () => {
    const own = rule({
      name: 'Escaneos viejos',
      active: false,
      change: 'nueva',
      folders: [{ path: 'D:\\Biblioteca\\Escaneos', minAgeDays: 60 }, { path: '{descargas}' }],
      action: 'papelera',
    });
    const items = [
      rule({ change: 'nueva' }),
      rule({ name: 'Capturas', active: false, change: 'cambia' }),
      rule({ name: 'Vaciar la Papelera de reciclaje' }),
      own,
    ];
    expect(lines({ ...PREVIEW, rules: items, foldersToCreate: ['D:\\Biblioteca\\Música', 'D:\\Biblioteca\\Vídeos'] })).toEqual([
      expect.stringMatching(/^«Configuración/),
      'Regla nueva: Descargas (activa)',
      'Cambia: Capturas (desactivada, 30 días)',
      'Regla nueva: Escaneos viejos (desactivada)En D:\\Biblioteca\\Escaneos y {descargas}, lo que cumpla la regla irá a la papelera de Quib. Llega desactivada.',
      'Hora del mantenimiento: 04:00.',
      THRESHOLDS_LINE,
      'Se crearán 2 carpetas vacías.',
      'Álbumes: 0, con 0 de 0 fotos que ya están en tu biblioteca.',
    ]);
    expect(document.querySelector('.import-rule-note').textContent).toBe(
      'En D:\\Biblioteca\\Escaneos y {descargas}, lo que cumpla la regla irá a la papelera de Quib. Llega desactivada.',
    );
  });
});

describe('the account section', () => {
  const PROFILE = { name: 'lucía', email: 'lucia@example.com', photo: '', sharing: false };
  const region = () => screen.queryByRole('region', { name: 'Tu cuenta' });

  async function showAccount(status) {
    reply('account_status', status);
    render(<AccountSection />);
    await settle();
  }

  it.each([
    ['before an answer', never],
    ['when the status fails', () => Promise.reject('error de la base de datos: locked')],
  ])('draws nothing %s', async (_, status) => {
    await showAccount(status);
    expect(region()).toBeNull();
    expect(toasts()).toEqual([]);
  });

  it('says accounts come soon, with no button, when this build has none', async () => {
    await showAccount({ available: false, profile: null });
    expect(within(region()).getByText('Muy pronto podrás entrar con tu cuenta de Google.')).toBeTruthy();
    expect(within(region()).queryByRole('button')).toBeNull();
  });

  it('signs in through the browser, saying so while it waits, and shows the answered profile', async () => {
    let answer;
    reply('account_sign_in', () => new Promise((resolve) => (answer = resolve)));
    await showAccount({ available: true, profile: null });
    expect(within(region()).getByText('Entra con tu cuenta de Google. Tus archivos no salen nunca de tu PC.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Entrar con Google' }));
    await settle();
    const waiting = screen.getByRole('button', { name: 'Termina en tu navegador…' });
    expect(waiting.disabled).toBe(true);
    await act(async () => answer(PROFILE));
    await settle();
    expect(within(region()).getByText('lucia@example.com')).toBeTruthy();
  });

  it.each([
    ['no photo', '', null],
    ['a javascript: photo', 'javascript:alert(1)', null],
    ['an http photo', 'http://lh3.googleusercontent.com/a/x', null],
    ['an https photo', 'https://lh3.googleusercontent.com/a/x', 'https://lh3.googleusercontent.com/a/x'],
  ])('with %s draws the right tile', async (_, photo, drawn) => {
    await showAccount({ available: true, profile: { ...PROFILE, photo } });
    const img = region().querySelector('img');
    if (drawn) {
      expect(img.getAttribute('src')).toBe(drawn);
      expect(img.getAttribute('referrerpolicy')).toBe('no-referrer');
    } else {
      expect(img).toBeNull();
      expect(region().querySelector('.account-letter').textContent).toBe('L');
    }
  });

  it('gives the letter tile when the photo fails to load', async () => {
    await showAccount({ available: true, profile: { ...PROFILE, photo: 'https://lh3.googleusercontent.com/a/x' } });
    fireEvent.error(region().querySelector('img'));
    expect(region().querySelector('img')).toBeNull();
    expect(region().querySelector('.account-letter').textContent).toBe('L');
  });

  it('keeps the profile that sharing answers, and forgets it on signing out', async () => {
    reply('account_set_sharing', ({ on }) => ({ ...PROFILE, name: 'Lucía G.', sharing: on }));
    reply('account_sign_out', null);
    await showAccount({ available: true, profile: PROFILE });
    const sharing = screen.getByRole('switch', { name: 'Compartir datos para mejorar Quib' });
    expect(sharing.checked).toBe(false);
    fireEvent.click(sharing);
    await settle();
    expect(callsOf('account_set_sharing').map((c) => c.args)).toEqual([{ on: true }]);
    expect(screen.getByRole('switch', { name: 'Compartir datos para mejorar Quib' }).checked).toBe(true);
    expect(within(region()).getByText('Lucía G.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: /^Cerrar sesión/ }));
    await settle();
    expect(within(region()).queryByText('Lucía G.')).toBeNull();
    expect(within(region()).getByText('Cuenta de Quib')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Entrar con Google' })).toBeTruthy();
    expect(calls.filter((c) => c.cmd === 'account_status')).toHaveLength(1);
  });

  it('after a failed sharing change shows what the core holds', async () => {
    // The core kept the new choice and then failed to tell the cloud.
    let stored = PROFILE;
    reply('account_status', () => ({ available: true, profile: stored }));
    reply('account_set_sharing', ({ on }) => {
      stored = { ...PROFILE, sharing: on };
      return Promise.reject('No se pudo hablar con Google: 400');
    });
    render(<AccountSection />);
    await settle();
    fireEvent.click(screen.getByRole('switch', { name: 'Compartir datos para mejorar Quib' }));
    await settle();
    expect(toasts()).toEqual(['error: No se pudo hablar con Google: 400']);
    expect(screen.getByRole('switch', { name: 'Compartir datos para mejorar Quib' }).checked).toBe(true);
  });

  it('shows a failing action as an error toast and keeps the profile', async () => {
    reply('account_sign_out', () => Promise.reject('error de la base de datos: locked'));
    await showAccount({ available: true, profile: PROFILE });
    fireEvent.click(screen.getByRole('button', { name: /^Cerrar sesión/ }));
    await settle();
    expect(toasts()).toEqual(['error: error de la base de datos: locked']);
    expect(within(region()).getByText('lucía')).toBeTruthy();
  });
});
