// Organización over the fake bridge: the days texts and derived values, the sentences they
// make, and every kind of change with its confirmation, its toast and the overview read again.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, emit, reply, resetBridge } from '../test/fakeBridge.js';
import { resetToasts, toastStore } from '../stores/toasts.js';
import Organizacion from './Organizacion.jsx';
import { daysText, otherInputs, phoneSource, rootText, twoDisks } from './organizacion.js';

vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));

const settle = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

const CAMERA_ROLL = 'C:\\Users\\ana\\OneDrive\\Imágenes\\Álbum de cámara';
const BRIDGE = 'C:\\Users\\ana\\iCloudDrive\\Puente iPhone';

const overview = (over = {}) => ({
  libraryRoot: 'D:\\Biblioteca',
  downloads: { key: 'descargas', days: 7 },
  screenshots: { key: 'capturas', days: 1 },
  recycleBin: { key: 'papelera_reciclaje', days: null },
  photos: 'year',
  videos: 'year',
  folderExample: '12 Diciembre',
  albums: 0,
  albumFiles: 0,
  bridge: null,
  duplicates: false,
  actingOnReal: true,
  inputs: [],
  phone: 'android',
  icloud: false,
  fixedDisks: 2,
  systemDrive: 'C:',
  dataDrive: 'D:',
  autoDistribute: true,
  onedrive: true,
  phoneFolder: CAMERA_ROLL,
  phoneConnected: true,
  leftovers: true,
  systemClean: true,
  unusedPrograms: true,
  screenshotsApart: true,
  looseDocuments: false,
  learned: [],
  ...over,
});

async function show(value = overview()) {
  reply('organization_overview', value);
  const router = createMemoryRouter([{ path: '*', element: <Organizacion /> }]);
  render(<RouterProvider router={router} />);
  await settle();
}

const row = (name) => screen.getByRole('listitem', { name });
const sentence = (name) => row(name).querySelector('.org-text').textContent;
const toasts = () => toastStore.get().map(({ text, kind }) => [kind, text]);
// A menu's button: its name is the text it shows, then its label.
const menuButton = (label) => screen.getByRole('button', { name: (name) => name.endsWith(`, ${label}`) });
const choose = async (menu, option) => {
  fireEvent.click(menuButton(menu));
  fireEvent.click(within(screen.getByRole('group', { name: menu })).getByRole('button', { name: option }));
  await settle();
};
// Clicks a button that opens the folder dialog (its chunk loads on first use) and settles.
const clickToPick = async (button) => {
  const before = callsOf('plugin:dialog|open').length;
  fireEvent.click(button);
  await act(() => vi.waitFor(() => expect(callsOf('plugin:dialog|open')).toHaveLength(before + 1)));
  await settle();
};
const deferred = () => {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
};

beforeEach(() => {
  resetBridge();
  resetToasts();
});

describe('texts and derived values', () => {
  it.each([
    [null, 'Nunca'],
    [1, '1 día'],
    [3, '3 días'],
    [7, '1 semana'],
    [14, '2 semanas'],
    [30, '1 mes'],
    [45, '45 días'],
    [60, '2 meses'],
    [210, '7 meses'],
  ])('%s days read %s', (days, text) => {
    expect(daysText(days)).toBe(text);
  });

  it.each([
    [{ fixedDisks: 2, systemDrive: 'C:', dataDrive: 'D:' }, true],
    [{ fixedDisks: 1, systemDrive: 'C:', dataDrive: 'D:' }, false],
    [{ fixedDisks: 2, systemDrive: 'C:', dataDrive: 'C:' }, false],
  ])('two disks of %o: %s', (o, expected) => {
    expect(twoDisks(o)).toBe(expected);
  });

  it('leaves the iPhone bridge, in any case, and the phone folder out of the other inputs', () => {
    const inputs = [
      { path: BRIDGE.toUpperCase(), exists: true },
      { path: CAMERA_ROLL, exists: true },
      { path: 'D:\\Escáner', exists: false },
    ];
    expect(otherInputs({ inputs, phoneFolder: CAMERA_ROLL }).map((i) => i.path)).toEqual(['D:\\Escáner']);
    expect(otherInputs({ inputs, phoneFolder: null })).toHaveLength(2);
  });

  it.each([
    ['d:\\', 'D:'],
    ['D:\\Biblioteca\\', 'D:\\Biblioteca'],
    ['d:\\fotos', 'd:\\fotos'],
  ])('root %s reads %s', (root, text) => {
    expect(rootText(root)).toBe(text);
  });

  it.each([
    ['iphone', { icloud: true }, 'del iPhone (iCloud)'],
    ['iphone', { icloud: false, phoneConnected: true }, null],
    ['android', { phoneConnected: true }, 'del móvil (OneDrive)'],
    ['android', { phoneConnected: false, icloud: true }, null],
    ['ninguno', { icloud: true, phoneConnected: true }, null],
  ])('phone %s with %o comes %s', (phone, flags, source) => {
    expect(phoneSource({ phone, ...flags })).toBe(source);
  });
});

describe('Organización', () => {
  it('shows each rule with its days on the menu and in the sentence', async () => {
    await show(
      overview({
        screenshots: { key: 'capturas', days: 60 },
        downloads: { key: 'descargas', days: 14 },
        recycleBin: { key: 'papelera_reciclaje', days: 45 },
      }),
    );
    expect(screen.getByRole('button', { name: '2 meses, Cambiar: Capturas de pantalla' }).textContent).toBe('2 meses');
    expect(sentence('Capturas de pantalla')).toBe('Borro las capturas de pantalla que tienen más de 2 meses.');
    expect(screen.getByRole('button', { name: '2 semanas, Cambiar: Descargas' }).textContent).toBe('2 semanas');
    expect(sentence('Descargas')).toBe(
      'Borro de Descargas lo que lleva más de 2 semanas (las fotos, vídeos y documentos no: esos los guardo).',
    );
    expect(screen.getByRole('button', { name: '45 días, Cambiar: Papelera de reciclaje' }).textContent).toBe('45 días');
    expect(sentence('Papelera de reciclaje')).toBe('Vacío la Papelera de reciclaje de lo que lleva más de 45 días en ella.');
  });

  it('reads never as Nunca, and leaves out the rows of missing rules', async () => {
    await show(overview({ downloads: { key: 'descargas', days: null }, screenshots: null, recycleBin: null }));
    expect(screen.getByRole('button', { name: 'Nunca, Cambiar: Descargas' }).textContent).toBe('Nunca');
    expect(sentence('Descargas')).toBe('No borro nada de Descargas.');
    expect(screen.queryByRole('listitem', { name: 'Capturas de pantalla' })).toBeNull();
    expect(screen.queryByRole('listitem', { name: 'Papelera de reciclaje' })).toBeNull();
    expect(screen.queryByRole('listitem', { name: 'Capturas' })).toBeNull();
  });

  it('confirms a rule change that removes items and applies it on Aplicar', async () => {
    await show();
    reply('organization_rule_preview', { items: 3, bytes: 1536 });
    reply('organization_set_rule', { items: 3, bytes: 1536 });
    await choose('Cambiar: Capturas de pantalla', '1 semana');
    expect(callsOf('organization_rule_preview').map((c) => c.args)).toEqual([{ key: 'capturas', days: 7 }]);
    expect(callsOf('organization_set_rule')).toHaveLength(0);
    const dialog = screen.getByRole('dialog', { name: 'Capturas de pantalla' });
    expect(dialog.querySelector('.dialog-body').textContent).toBe(
      'Con este cambio quitaré ahora 3 elementos (1,5 KB). Se pueden recuperar durante 30 días.',
    );
    expect(dialog.querySelector('strong').textContent).toBe('3 elementos (1,5 KB)');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Aplicar' }));
    await settle();
    expect(callsOf('organization_set_rule').map((c) => c.args)).toEqual([{ key: 'capturas', days: 7 }]);
    expect(toasts()).toEqual([['success', 'Hecho: 3 elementos quitados (1,5 KB).']]);
    expect(callsOf('organization_overview')).toHaveLength(2);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('cancelling the confirmation sends nothing', async () => {
    await show();
    reply('organization_rule_preview', { items: 1, bytes: 10 });
    await choose('Cambiar: Descargas', 'Nunca');
    const dialog = screen.getByRole('dialog', { name: 'Descargas' });
    expect(dialog.querySelector('strong').textContent).toBe('1 elemento (10 B)');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancelar' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(callsOf('organization_set_rule')).toHaveLength(0);
  });

  it.each([
    ['0 items', { items: 0, bytes: 0 }, 'Hecho.'],
    ['1 item', { items: 1, bytes: 2048 }, 'Hecho: 1 elemento quitado (2 KB).'],
  ])('a preview of 0 items applies at once; the change reporting %s toasts its text', async (_, applied, toast) => {
    await show();
    reply('organization_rule_preview', { items: 0, bytes: 0 });
    reply('organization_set_rule', applied);
    await choose('Cambiar: Descargas', '1 día');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(callsOf('organization_set_rule').map((c) => c.args)).toEqual([{ key: 'descargas', days: 1 }]);
    expect(toasts()).toEqual([['success', toast]]);
  });

  it('in test mode a change whose preview removes nothing applies at once, without a dialog', async () => {
    await show(overview({ actingOnReal: false }));
    reply('organization_rule_preview', { items: 0, bytes: 0 });
    reply('organization_set_rule', { items: 0, bytes: 0, failed: 0, firstError: null });
    await choose('Cambiar: Capturas de pantalla', '1 semana');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(callsOf('organization_set_rule').map((c) => c.args)).toEqual([{ key: 'capturas', days: 7 }]);
    expect(toasts()).toEqual([['success', 'Hecho.']]);
  });

  it.each([
    [
      'some removed, one in use',
      { items: 2, bytes: 2048, failed: 1, firstError: 'Error del disco: el archivo está en uso.' },
      'He quitado 2 elementos (2 KB), pero no he podido quitar 1: Error del disco: el archivo está en uso.',
    ],
    [
      'none removed',
      { items: 0, bytes: 0, failed: 3, firstError: 'Error del disco: acceso denegado.' },
      'No he podido quitar 3 elementos: Error del disco: acceso denegado.',
    ],
    [
      'one removed, no reason given',
      { items: 1, bytes: 10, failed: 2, firstError: null },
      'He quitado 1 elemento (10 B), pero no he podido quitar 2.',
    ],
  ])('a rule change with failures says what was done and what was not: %s', async (_, applied, toast) => {
    await show();
    reply('organization_rule_preview', { items: 0, bytes: 0 });
    reply('organization_set_rule', applied);
    await choose('Cambiar: Descargas', '1 día');
    expect(toasts()).toEqual([['error', toast]]);
  });

  it('Escape on a busy confirmation keeps it open and sends no second answer', async () => {
    await show();
    reply('organization_rule_preview', { items: 3, bytes: 1536 });
    const applying = deferred();
    reply('organization_set_rule', () => applying.promise);
    await choose('Cambiar: Capturas de pantalla', '1 semana');
    const dialog = screen.getByRole('dialog', { name: 'Capturas de pantalla' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Aplicar' }));
    await settle();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(screen.getByRole('dialog', { name: 'Capturas de pantalla' })).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: 'Un momento…' }).disabled).toBe(true);
    expect(within(dialog).getByRole('button', { name: 'Cancelar' }).disabled).toBe(true);
    applying.resolve({ items: 3, bytes: 1536, failed: 0, firstError: null });
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(callsOf('organization_set_rule')).toHaveLength(1);
    expect(toasts()).toEqual([['success', 'Hecho: 3 elementos quitados (1,5 KB).']]);
  });

  it('says why while a change waits for another pass, and shows a preview still running', async () => {
    await show();
    const previewing = deferred();
    reply('organization_rule_preview', () => previewing.promise);
    const applying = deferred();
    reply('organization_set_rule', () => applying.promise);
    await choose('Cambiar: Capturas de pantalla', '1 semana');
    const line = () => row('Capturas de pantalla').querySelector('[role="status"]')?.textContent;
    expect(line()).toBe('Un momento…');
    expect(screen.getByRole('switch', { name: 'Restos de programas' }).disabled).toBe(true);
    previewing.resolve({ items: 3, bytes: 1536 });
    await settle();
    expect(line()).toBeUndefined();
    const dialog = screen.getByRole('dialog', { name: 'Capturas de pantalla' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Aplicar' }));
    await settle();
    expect(line()).toBe('Un momento…');
    expect(within(dialog).queryByRole('status')).toBeNull();

    act(() => emit('organization://waiting', true));
    const BUSY_LINE = 'Un momento: estoy terminando una pasada. Sigo en cuanto acabe.';
    expect(line()).toBe(BUSY_LINE);
    expect(within(dialog).getByRole('status').textContent).toBe(BUSY_LINE);
    act(() => emit('organization://waiting', false));
    expect(line()).toBe('Un momento…');
    expect(within(dialog).queryByRole('status')).toBeNull();

    act(() => emit('organization://waiting', true));
    applying.resolve({ items: 3, bytes: 1536, failed: 0, firstError: null });
    await settle();
    expect(line()).toBeUndefined();
    // The wait is over with the change: the next one starts without the busy line.
    reply('organization_set_switch', () => new Promise(() => {}));
    reply('organization_rule_preview', () => new Promise(() => {}));
    await choose('Cambiar: Descargas', '1 día');
    expect(row('Descargas').querySelector('[role="status"]').textContent).toBe('Un momento…');
  });

  it('gives the focus back to the control that started a change once it is enabled again', async () => {
    await show();
    const pending = deferred();
    reply('organization_set_switch', () => pending.promise);
    const toggle = screen.getByRole('switch', { name: 'Restos de programas' });
    toggle.focus();
    fireEvent.click(toggle);
    await settle();
    expect(toggle.disabled).toBe(true);
    // A browser moves the focus of a control it disables to the page body (jsdom does not).
    const elsewhere = document.body.appendChild(document.createElement('button'));
    elsewhere.focus();
    elsewhere.remove();
    expect(document.activeElement).toBe(document.body);
    pending.resolve(null);
    await settle();
    expect(toggle.disabled).toBe(false);
    expect(document.activeElement).toBe(toggle);
  });

  it('sends nothing for the days already set, and toasts a failing preview', async () => {
    await show();
    await choose('Cambiar: Descargas', '1 semana');
    expect(callsOf('organization_rule_preview')).toHaveLength(0);
    reply('organization_rule_preview', () => Promise.reject('Esa opción no existe.'));
    await choose('Cambiar: Descargas', 'Nunca');
    expect(toasts()).toEqual([['error', 'Esa opción no existe.']]);
    expect(callsOf('organization_set_rule')).toHaveLength(0);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('sorts photos, then videos, showing the choice until the change is done', async () => {
    await show();
    const first = deferred();
    reply('organization_set_sorting', ({ video }) => (video ? null : first.promise));
    await choose('Cambiar: Fotos y vídeos', 'Por año y mes');
    const menu = menuButton('Cambiar: Fotos y vídeos');
    expect(menu.textContent).toBe('Por año y mes');
    expect(menu.disabled).toBe(true);
    expect(sentence('Fotos y vídeos')).toBe(
      'Ordeno tus fotos y vídeos en Imágenes y Vídeos, en una carpeta por año y mes (2026 › 12 Diciembre), según el día en que se hicieron.',
    );
    reply('organization_overview', overview({ photos: 'yearMonth', videos: 'yearMonth' }));
    first.resolve(null);
    await settle();
    expect(callsOf('organization_set_sorting').map((c) => c.args)).toEqual([
      { video: false, sorting: 'yearMonth' },
      { video: true, sorting: 'yearMonth' },
    ]);
    expect(toasts()).toEqual([
      [
        'success',
        'Hecho: las ordeno por año y mes en segundo plano, aunque cierres Quib. Con muchas fotos tarda unos minutos.',
      ],
    ]);
    expect(menu.disabled).toBe(false);
  });

  it('a failed sorting change toasts its text and shows the stored sorting again', async () => {
    await show();
    reply('organization_set_sorting', () => Promise.reject('Error de la base de datos: lleno.'));
    await choose('Cambiar: Fotos y vídeos', 'No moverlas');
    expect(toasts()).toEqual([['error', 'Error de la base de datos: lleno.']]);
    expect(screen.getByRole('button', { name: 'Por año, Cambiar: Fotos y vídeos' }).textContent).toBe('Por año');
    expect(callsOf('organization_set_sorting')).toHaveLength(1);
  });

  it('shows only the folders the user added as chips, and stops collecting from one', async () => {
    await show(
      overview({
        inputs: [
          { path: BRIDGE, exists: true },
          { path: CAMERA_ROLL, exists: true },
          { path: 'D:\\Escáner', exists: true },
          { path: 'E:\\Fotos viejas', exists: false },
        ],
      }),
    );
    const chips = within(screen.getByRole('list', { name: 'Carpetas de las que recojo' })).getAllByRole('listitem');
    expect(chips.map((c) => [c.textContent, c.title])).toEqual([
      ['Escáner', 'D:\\Escáner'],
      ['Fotos viejas (no está ahora)', 'E:\\Fotos viejas'],
    ]);
    expect(sentence('De dónde las recojo')).toBe(
      'Recojo las fotos y vídeos del móvil (OneDrive) y de:Escáner' + 'Fotos viejas (no está ahora)',
    );
    reply('remove_input_folder', null);
    fireEvent.click(screen.getByRole('button', { name: 'Dejar de recoger de Escáner' }));
    await settle();
    expect(callsOf('remove_input_folder').map((c) => c.args)).toEqual([{ path: 'D:\\Escáner' }]);
    expect(toasts()).toEqual([['success', 'Hecho.']]);
  });

  it.each([
    ['a phone source and no other folder', overview(), 'Recojo las fotos y vídeos del móvil (OneDrive).'],
    [
      'neither',
      overview({ phone: 'ninguno', inputs: [{ path: BRIDGE, exists: true }] }),
      'Recojo las fotos y vídeos que dejes en Imágenes y Vídeos. Añade una carpeta y también las recojo de ahí.',
    ],
  ])('says where photos come from with %s', async (_, value, text) => {
    await show(value);
    expect(sentence('De dónde las recojo')).toBe(text);
  });

  it('adds an input folder chosen in the dialog', async () => {
    await show();
    reply('plugin:dialog|open', 'D:\\Fotos del escáner');
    reply('add_input_folder', null);
    await clickToPick(screen.getByRole('button', { name: 'Añadir carpeta' }));
    expect(callsOf('plugin:dialog|open')[0].args.options.title).toBe(
      'Elige una carpeta para que Quib ordene sus fotos y vídeos',
    );
    expect(callsOf('add_input_folder').map((c) => c.args)).toEqual([{ path: 'D:\\Fotos del escáner' }]);
    expect(toasts()).toEqual([['success', 'Hecho: también ordeno Fotos del escáner.']]);
  });

  it.each(['D:\\Biblioteca', 'D:\\Biblioteca\\'])('choosing the root already set (%s) opens nothing', async (chosen) => {
    await show();
    reply('plugin:dialog|open', chosen);
    await clickToPick(within(row('Tus archivos')).getByRole('button', { name: 'Cambiar' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('changes the root after its confirmation', async () => {
    await show();
    reply('plugin:dialog|open', 'd:\\biblioteca');
    reply('organization_set_root', 11);
    await clickToPick(within(row('Tus archivos')).getByRole('button', { name: 'Cambiar' }));
    expect(callsOf('plugin:dialog|open')[0].args.options.title).toBe(
      'Elige la carpeta donde quieres guardar tus archivos',
    );
    const dialog = screen.getByRole('dialog', { name: 'Cambiar dónde guardas tus archivos' });
    expect(dialog.querySelector('.dialog-body').textContent).toBe(
      'A partir de ahora guardaré y ordenaré tus archivos en d:\\biblioteca, con sus carpetas Documentos, Imágenes, Vídeos, Música y Descargas. Lo que ya tienes en D:\\Biblioteca se queda donde está.',
    );
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cambiar' }));
    await settle();
    expect(callsOf('organization_set_root').map((c) => c.args)).toEqual([{ root: 'd:\\biblioteca' }]);
    expect(toasts()).toEqual([['success', 'Hecho: tus archivos ahora van a d:\\biblioteca.']]);
  });

  it.each([
    ['D:\\Biblioteca\\', 'C:', 'Tus archivos están en D:\\Biblioteca, en Documentos, Imágenes, Vídeos, Música y Descargas. En C: solo quedan Windows y los programas.'],
    ['c:\\Datos', 'C:', 'Tus archivos están en c:\\Datos, en Documentos, Imágenes, Vídeos, Música y Descargas.'],
  ])('root %s on system drive %s', async (libraryRoot, systemDrive, text) => {
    await show(overview({ libraryRoot, systemDrive }));
    expect(sentence('Tus archivos')).toBe(text);
  });

  it('asks before switching the duplicates on, not before switching them off', async () => {
    await show();
    reply('organization_set_duplicates', null);
    fireEvent.click(screen.getByRole('switch', { name: 'Copias repetidas' }));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Copias repetidas' });
    expect(dialog.querySelector('.dialog-body').textContent).toBe(
      'Quitaré las fotos y documentos exactamente iguales y dejaré siempre uno. Lo quitado se puede recuperar durante 30 días.',
    );
    expect(callsOf('organization_set_duplicates')).toHaveLength(0);
    reply('organization_overview', overview({ duplicates: true }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Activar' }));
    await settle();
    expect(callsOf('organization_set_duplicates').map((c) => c.args)).toEqual([{ on: true }]);
    expect(sentence('Copias repetidas')).toBe(
      'Borro las copias repetidas: si hay dos fotos o documentos exactamente iguales, dejo uno.',
    );
    fireEvent.click(screen.getByRole('switch', { name: 'Copias repetidas' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(callsOf('organization_set_duplicates').map((c) => c.args)).toEqual([{ on: true }, { on: false }]);
  });

  it.each([
    ['Programas sin usar', 'organization_set_switch', { name: 'sinUso', on: false }],
    ['Restos de programas', 'organization_set_switch', { name: 'restos', on: false }],
    ['Archivos del sistema', 'organization_set_switch', { name: 'sistema', on: false }],
    ['Apartar las capturas', 'organization_set_switch', { name: 'capturas', on: false }],
    ['Documentos sueltos', 'organization_set_switch', { name: 'documentos', on: true }],
    ['Programas grandes', 'organization_set_auto_distribute', { on: false }],
  ])('the switch %s sends %s %o at once', async (label, cmd, args) => {
    await show();
    reply(cmd, null);
    fireEvent.click(screen.getByRole('switch', { name: label }));
    await settle();
    expect(callsOf(cmd).map((c) => c.args)).toEqual([args]);
    expect(toasts()).toEqual([['success', 'Hecho.']]);
  });

  it('disables every control while a change runs', async () => {
    await show(overview({ learned: [{ rule: 'descargas', extension: 'pdf' }] }));
    const pending = deferred();
    reply('organization_set_switch', () => pending.promise);
    fireEvent.click(screen.getByRole('switch', { name: 'Restos de programas' }));
    await settle();
    const controls = [...document.querySelectorAll('.org-screen button, .org-screen input')];
    expect(controls.length).toBeGreaterThan(10);
    expect(controls.filter((c) => !c.disabled)).toEqual([]);
    pending.resolve(null);
    await settle();
    expect(controls.filter((c) => c.disabled)).toEqual([]);
  });

  it('forgets a learned exception', async () => {
    await show(overview({ learned: [{ rule: 'capturas', extension: 'png' }, { rule: 'mia', extension: 'tmp' }] }));
    expect(screen.getByText('He aprendido de ti: ya no quito los .png de las capturas, porque los recuperaste.')).toBeTruthy();
    expect(screen.getByText('He aprendido de ti: ya no quito los .tmp de mia, porque los recuperaste.')).toBeTruthy();
    reply('organization_forget_learned', null);
    fireEvent.click(screen.getAllByRole('button', { name: 'Olvidar' })[0]);
    await settle();
    expect(callsOf('organization_forget_learned').map((c) => c.args)).toEqual([{ rule: 'capturas', extension: 'png' }]);
  });

  it.each([
    [true, 'En este PC ya tienes OneDrive: comprueba que has entrado con la misma cuenta.'],
    [false, 'En este PC, abre OneDrive (búscalo en Inicio; viene con Windows) y entra con la misma cuenta.'],
  ])('with an unconnected Android phone and onedrive %s the third step reads as it should', async (onedrive, step) => {
    await show(overview({ phoneConnected: false, onedrive }));
    expect(screen.getByText('Conecta tu móvil en 4 pasos')).toBeTruthy();
    const steps = row('Fotos del móvil').querySelectorAll('ol li');
    expect(steps).toHaveLength(4);
    expect(steps[2].textContent).toBe(step);
    expect(sentence('Fotos del móvil')).toMatch(/^Para que las fotos de tu móvil lleguen solas, conéctalo con OneDrive\./);
  });

  it('connects the phone, or says that its photos are not there yet', async () => {
    await show(overview({ phoneConnected: false }));
    const searching = deferred();
    reply('organization_connect_phone', () => searching.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Ya está, conectar' }));
    await settle();
    const button = screen.getByRole('button', { name: 'Buscando…' });
    expect(button.disabled).toBe(true);
    searching.resolve(null);
    await settle();
    expect(toasts()).toEqual([
      [
        'error',
        'Aún no veo tus fotos en OneDrive. Espera a que suban (con wifi tardan unos minutos) y vuelve a probar.',
      ],
    ]);
    reply('organization_connect_phone', CAMERA_ROLL);
    reply('organization_overview', overview());
    fireEvent.click(screen.getByRole('button', { name: 'Ya está, conectar' }));
    await settle();
    expect(toasts()[1]).toEqual(['success', 'Hecho: ya recojo las fotos de tu móvil.']);
    expect(screen.queryByText('Conecta tu móvil en 4 pasos')).toBeNull();
  });

  it('offers Sin elegir only while no phone is set, and shows the iPhone steps without iCloud', async () => {
    await show(overview({ phone: '' }));
    expect(sentence('Fotos del móvil')).toBe('Dime qué móvil usas y me encargo de sus fotos.');
    reply('organization_set_phone', null);
    reply('organization_overview', overview({ phone: 'iphone', icloud: false }));
    fireEvent.click(menuButton('Cambiar: Fotos del móvil'));
    const options = () =>
      within(screen.getByRole('group', { name: 'Cambiar: Fotos del móvil' }))
        .getAllByRole('button')
        .map((b) => b.textContent);
    expect(options()).toEqual(['Sin elegir', 'iPhone', 'Android u otro', 'No uso el móvil']);
    fireEvent.click(screen.getByRole('button', { name: 'iPhone' }));
    await settle();
    expect(callsOf('organization_set_phone').map((c) => c.args)).toEqual([{ phone: 'iphone' }]);
    expect(sentence('Fotos del móvil')).toMatch(/^Para recoger las fotos de tu iPhone necesito iCloud en este PC\.Conecta tu iPhone en 3 pasos/);
    fireEvent.click(menuButton('Cambiar: Fotos del móvil'));
    expect(options()).toEqual(['iPhone', 'Android u otro', 'No uso el móvil']);
  });

  it.each([
    [1, 'D:', 'Espacio', 'Con un solo disco, hago sitio limpiando: si se llena, te digo qué ocupa más.'],
    [2, 'D:', 'Programas grandes', 'Si C: se llena, muevo los programas grandes a D: para que Windows tenga sitio.'],
    // Two disks, the files on the Windows disk: there is another disk, but no place for programs.
    [
      2,
      'C:',
      'Espacio',
      'Con tus archivos en C:, hago sitio limpiando: si se llena, te digo qué ocupa más. Si guardas tus archivos en otro disco, también puedo llevar allí los programas grandes.',
    ],
    [1, 'C:', 'Espacio', 'Con un solo disco, hago sitio limpiando: si se llena, te digo qué ocupa más.'],
  ])('with %s fixed disks and the files on %s the last row is %s', async (fixedDisks, dataDrive, name, text) => {
    await show(overview({ fixedDisks, dataDrive }));
    expect(sentence(name)).toBe(text);
  });

  it('says so in test mode, and reads again on an organization change', async () => {
    await show(overview({ actingOnReal: false }));
    expect(screen.getByText('Modo prueba: guardo lo que elijas, pero aún no toco tus carpetas.')).toBeTruthy();
    emit('quib-data-changed', ['history']);
    await settle();
    expect(callsOf('organization_overview')).toHaveLength(1);
    reply('organization_overview', overview());
    emit('quib-data-changed', ['organization']);
    await settle();
    expect(callsOf('organization_overview')).toHaveLength(2);
    expect(screen.queryByText('Modo prueba: guardo lo que elijas, pero aún no toco tus carpetas.')).toBeNull();
  });

  it('before the first overview shows the wait, or the error', async () => {
    reply('organization_overview', () => new Promise(() => {}));
    const router = createMemoryRouter([{ path: '*', element: <Organizacion /> }]);
    const { unmount } = render(<RouterProvider router={router} />);
    await settle();
    expect(screen.getByRole('heading', { level: 1, name: 'Organización' })).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Un momento…');
    unmount();
    reply('organization_overview', () => Promise.reject('error de la base de datos: roto'));
    render(<RouterProvider router={createMemoryRouter([{ path: '*', element: <Organizacion /> }])} />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('error de la base de datos: roto');
  });
});
