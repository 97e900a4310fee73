// The first-run wizard and the review page over the fake bridge: what the plan takes from the
// previous system, the root's text, which photo folders are loose, the disks' percents before
// and after, the choices sent to the core, the three steps with their finishing order, the
// account card, and the review page's decisions and what applying them does.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { calls, callsOf, reply, resetBridge } from '../test/fakeBridge.js';
import { resetMoveQueue } from '../stores/moveQueue.js';
import { resetToasts } from '../stores/toasts.js';
import {
  appliedPreset,
  buildChoices,
  buildPlan,
  cleanupText,
  looseFolders,
  percentUsed,
  phoneDetail,
  presetById,
  reviewDecisions,
  reviewDays,
  rootText,
  TEXT,
  wizardView,
} from './setupModel.js';
import SetupWizard, { AccountCard } from './SetupWizard.jsx';

vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));

// Lets every pending answer arrive, the native dialogs' chunk (loaded on first use) included.
const settle = () =>
  act(async () => {
    for (let round = 0; round < 3; round++) {
      for (let i = 0; i < 30; i++) await Promise.resolve();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  });

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;
const BRIDGE = 'C:\\Users\\usuario\\iCloudDrive\\Puente iPhone';
const VIAJE = 'C:\\Users\\usuario\\Pictures\\Viaje';
// As the core gives them: emptying the recycle bin and the temporary files delete at once, and
// the temporary files' folders each have their own age.
const RULES = [
  { id: 1, key: 'capturas', name: 'Capturas antiguas', active: true, days: 30, action: 'trash', folderDays: [null, null] },
  { id: 2, key: 'descargas', name: 'Descargas antiguas', active: true, days: 7, action: 'trash', folderDays: [null] },
  { id: 3, key: 'papelera_reciclaje', name: 'Vaciar la Papelera de reciclaje', active: true, days: 7, action: 'delete', folderDays: [null] },
  { id: 4, key: 'temporales', name: 'Temporales', active: false, days: 2, action: 'delete', folderDays: [3, 0, 30] },
];
const THRESHOLDS = { lowSpaceGb: 15, bigProgramGb: 1, bigInstallerMb: 200, bigFileMb: 500 };
const wizardState = (over = {}) => ({
  done: false,
  suggestedRoot: 'D:\\',
  rules: RULES,
  thresholds: THRESHOLDS,
  icloudFound: true,
  bridge: BRIDGE,
  reference: null,
  ...over,
});
const reference = (config) => ({ configPath: 'D:\\Sistema gestión almacenamiento\\config.txt', config, tasksActive: true });
const C = { letter: 'C:', label: 'Sistema', isSystem: true, media: 'SSD', totalBytes: 100 * GiB, freeBytes: 20 * GiB };
const D = { letter: 'D:', label: '', isSystem: false, media: 'HDD', totalBytes: 1000 * GiB, freeBytes: 900 * GiB };
const folder = (name, path, photos, videos = 0, layout = 'flat') => ({ name, path, photos, videos, layout });
const scan = (over = {}) => ({
  disks: [C, D],
  media: [folder('Viaje', VIAJE, 38, 2)],
  cloud: { icloud: true, oneDrive: false },
  backupDisk: null,
  external: [],
  ...over,
});
const program = (key, name, bytes, advice = 'moveToApplications') => ({ key, name, bytes, advice });
const EDITOR = program('editor', 'Editor', 3 * GiB);
const link = (key) => ({ key, method: { kind: 'link' } });

// The replies of a first run on a PC with C: 80 % full, D: for data and 40 loose photos.
function firstRun() {
  reply('wizard_state', wizardState());
  reply('recognition_scan', scan());
  reply('programs_overview', {
    programs: [EDITOR, program('juego', 'Juego', 5 * GiB), program('nota', 'Nota', MiB, 'ok')],
  });
  reply('programs_movable', { movable: [link('editor'), { key: 'juego', method: { kind: 'store' } }], blocked: [] });
  reply('organizer_overview', { inputs: [] });
  reply('organization_overview', { photos: 'yearMonth', phone: 'ninguno', autoDistribute: false });
  reply('wizard_cleanup_preview', { items: 12, bytes: 300 * MiB });
  reply('wizard_finish', { foldersCreated: 11, background: true, backgroundError: null });
  for (const cmd of [
    'organization_set_sorting',
    'organization_set_phone',
    'organization_set_auto_distribute',
    'add_input_folder',
    'organization_set_rule',
  ]) {
    reply(cmd, null);
  }
  reply('program_move', { ok: true, message: 'Editor ya está en D:.', waiting: false });
  reply('account_status', { available: false, profile: null });
}

async function show(entry = '/ajustes/configuracion-inicial') {
  const onDone = vi.fn();
  const router = createMemoryRouter([{ path: '*', element: <SetupWizard onDone={onDone} /> }], {
    initialEntries: [entry],
  });
  render(<RouterProvider router={router} />);
  await settle();
  return onDone;
}

const click = async (name) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};
async function choose(menu, option) {
  fireEvent.click(screen.getByRole('button', { name: `Cambiar: ${menu}` }));
  fireEvent.click(within(screen.getByRole('group', { name: `Cambiar: ${menu}` })).getByRole('button', { name: option }));
  await settle();
}
const lines = (name) => within(screen.getByRole(name === 'Lo que ya está en marcha' ? 'status' : 'list', { name })).getAllByRole('listitem').map((li) => li.textContent);
const finishChoices = () => callsOf('wizard_finish')[0].args.choices;
// The commands after the gathering, in order, with their arguments.
const actions = () => {
  const gathering = new Set(['wizard_state', 'recognition_scan', 'programs_overview', 'programs_movable',
    'organizer_overview', 'organization_overview', 'wizard_cleanup_preview', 'account_status']);
  return calls.filter((c) => !gathering.has(c.cmd)).map((c) => [c.cmd, c.args]);
};

// The dialogs' chunk is loaded once here, so that a dialog opens within a test's settling.
beforeAll(() => import('../api/dialog.js'));

// Waits until the native dialog has been asked and its answer has been used.
async function dialogAnswered(n = 1) {
  await waitFor(() => expect(callsOf('plugin:dialog|open')).toHaveLength(n));
  await settle();
}

beforeEach(() => {
  resetBridge();
  resetMoveQueue();
  resetToasts();
  firstRun();
});

describe('the plan and its cleaning preset', () => {
  const days = (plan) => Object.fromEntries(plan.rules.map((r) => [r.key, r.days]));
  it.each([
    ['the previous system kept 90, 90 and 30 days', reference({ downloadsDays: 90, screenshotsDays: 90, recycleBinDays: 30 }), 'suave'],
    ['the previous system kept other days', reference({ downloadsDays: 90, screenshotsDays: 90, recycleBinDays: 7 }), null],
    ['the previous system gave no days and the stored ones are Normal\'s', reference({}), 'normal'],
    ['there is no previous system', null, 'normal'],
  ])('%s', (_, ref, preset) => {
    const state = wizardState({ reference: ref });
    expect(appliedPreset(state, buildPlan(state))?.id ?? null).toBe(preset);
  });

  it('starting from the current settings applies no preset and keeps the stored days', () => {
    const state = wizardState({ done: true, reference: reference({ downloadsDays: 90, screenshotsDays: 90, recycleBinDays: 30 }) });
    const plan = buildPlan(state);
    expect(appliedPreset(state, plan)).toBeNull();
    expect(days(plan)).toEqual({ capturas: 30, descargas: 7, papelera_reciclaje: 7, temporales: 2 });
  });

  it('takes the previous system\'s thresholds, bridge and backup options where it gives them', () => {
    const plan = buildPlan(
      wizardState({
        icloudFound: false,
        reference: reference({ downloadsDays: 14, lowSpaceGb: 30, bigInstallerMb: null, bridge: 'E:\\Puente', copyKeepDays: 30 }),
      }),
    );
    expect(days(plan).descargas).toBe(14);
    expect(plan.thresholds).toEqual({ ...THRESHOLDS, lowSpaceGb: 30 });
    expect(plan.bridge).toBe('E:\\Puente');
    expect(plan.copy).toEqual({ everyHours: 24, keepDays: 30, excluded: ['Aplicaciones'] });
    const none = buildPlan(wizardState({ icloudFound: false, reference: reference({ bridge: null }) }));
    expect([none.bridge, none.copy]).toEqual([null, null]);
    expect(buildPlan(wizardState({ reference: reference({}) })).bridge).toBe(BRIDGE);
  });
});

describe('the root, the loose folders and the disks', () => {
  it.each([
    ['D:\\', 'D:'],
    ['d:', 'D:'],
    ['D:\\Datos', 'D:\\Datos'],
    ['D:\\Datos\\', 'D:\\Datos\\'],
  ])('the root %s reads %s', (root, text) => expect(rootText(root)).toBe(text));

  it('leaves out the library\'s folders in any case, event albums, empty folders and, on a re-run, the inputs', () => {
    const media = [
      folder('Imágenes', 'd:\\IMÁGENES\\', 10),
      folder('Vídeos', 'D:\\Vídeos', 0, 3),
      folder('Bodas', 'C:\\Bodas', 20, 0, 'events'),
      folder('Vacía', 'C:\\Vacía', 0, 0),
      folder('Escáner', 'C:\\Escáner\\', 5),
      folder('Viaje', VIAJE, 38, 2),
    ];
    const names = (countInputs) => looseFolders(media, 'D:\\', ['c:\\escáner'], countInputs).map((m) => m.name);
    expect(names(false)).toEqual(['Escáner', 'Viaje']);
    expect(names(true)).toEqual(['Viaje']);
    expect(looseFolders(media, 'C:\\Fotos', null, true).map((m) => m.name)).toEqual(['Imágenes', 'Vídeos', 'Escáner', 'Viaje']);
  });

  it.each([
    [{ totalBytes: 0, freeBytes: 0 }, 0, 0],
    [{ totalBytes: 100, freeBytes: 20 }, 0, 80],
    [{ totalBytes: 100, freeBytes: 20.4 }, 0, 80],
    [{ totalBytes: 100, freeBytes: 150 }, 0, 0],
    [{ totalBytes: 100, freeBytes: -10 }, 0, 100],
    [{ totalBytes: 100, freeBytes: 20 }, 30, 50],
    [{ totalBytes: 100, freeBytes: 20 }, 500, 0],
  ])('%o with %d bytes freed is %d % used', (disk, freed, percent) => expect(percentUsed(disk, freed)).toBe(percent));

  it('counts the programs\' bytes after moving only when they move automatically and there are two disks', () => {
    const data = { state: wizardState(), recognition: scan(), programs: [EDITOR], inputs: [] };
    const view = (over) => wizardView(data, { root: 'D:\\', sorting: 'year', phone: 'iphone', autoPrograms: true, ...over });
    expect([view().p, view().q]).toEqual([80, 77]);
    expect(view({ autoPrograms: false }).q).toBe(80);
    expect(view({ root: 'C:\\Datos' }).twoDisks).toBe(false);
    expect(view({ root: 'C:\\Datos' }).q).toBe(80);
    expect(view({ sorting: 'none' }).collect).toEqual([]);
    expect(view().collect.map((m) => m.name)).toEqual(['Viaje']);
  });
});

describe('the choices sent to wizard_finish', () => {
  const plan = buildPlan(wizardState());
  it('"Nada" switches the three cleaning rules off with their own days and leaves the rest', () => {
    expect(buildChoices(plan, { root: 'D:\\', phone: 'iphone', preset: presetById('nada') })).toEqual({
      root: 'D:\\',
      bridge: BRIDGE,
      rules: [
        { id: 1, active: false, days: 30 },
        { id: 2, active: false, days: 7 },
        { id: 3, active: false, days: 7 },
        { id: 4, active: false, days: 2 },
      ],
      thresholds: THRESHOLDS,
      copy: null,
    });
  });
  it('a preset sets the three rules on with its days; without one the rules go unchanged', () => {
    const rules = (preset) => buildChoices(plan, { root: 'D:\\', phone: 'iphone', preset }).rules;
    expect(rules(presetById('fondo')).slice(0, 3)).toEqual([
      { id: 1, active: true, days: 7 },
      { id: 2, active: true, days: 1 },
      { id: 3, active: true, days: 1 },
    ]);
    expect(rules(null)).toEqual(RULES.map(({ id, active, days }) => ({ id, active, days })));
  });
  it.each(['android', 'ninguno'])('the bridge is null for the phone %s', (phone) => {
    expect(buildChoices(plan, { root: 'D:\\', phone, preset: null }).bridge).toBeNull();
  });
});

describe('the cleaning and the phone the proposal tells', () => {
  const plan = buildPlan(wizardState());
  const on = (days, active = () => true) => ({ rules: plan.rules.map((r) => ({ id: r.id, active: active(r.id), days })) });
  it('promises recovery only for what goes to Quib\'s trash, and tells each folder\'s true age', () => {
    expect(cleanupText(plan, on(7))).toBe(
      'A la papelera de Quib: Capturas antiguas (más de 7 días) y Descargas antiguas (más de 7 días). Se recupera durante 30 días. ' +
        'Se borra del todo, sin pasar por la papelera de Quib: Vaciar la Papelera de reciclaje (más de 7 días) y Temporales (de 0 a 30 días, según la carpeta).',
    );
    expect(cleanupText(plan, on(1, (id) => id >= 3))).toBe(
      'Se borra del todo, sin pasar por la papelera de Quib: Vaciar la Papelera de reciclaje (más de 1 día) y Temporales (de 0 a 30 días, según la carpeta).',
    );
    expect(cleanupText(plan, on(0, (id) => id === 1))).toBe('A la papelera de Quib: Capturas antiguas (al momento). Se recupera durante 30 días.');
    expect(cleanupText(plan, on(7, () => false))).toBe('No limpio nada por mi cuenta.');
  });
  it('a folder\'s own age stands for the chosen days; all folders alike read as one age; an unknown action promises nothing', () => {
    const rules = [
      { id: 1, name: 'Mitad', action: 'trash', folderDays: [null, 30] },
      { id: 2, name: 'Igual', action: 'delete', folderDays: [5, 5] },
      { id: 3, name: 'Sin decir' },
    ];
    const choices = { rules: rules.map((r) => ({ id: r.id, active: true, days: 1 })) };
    expect(cleanupText({ rules }, choices)).toBe(
      'A la papelera de Quib: Mitad (de 1 a 30 días, según la carpeta). Se recupera durante 30 días. ' +
        'Se borra del todo, sin pasar por la papelera de Quib: Igual (más de 5 días) y Sin decir (más de 1 día).',
    );
  });
  it('names the bridge an iPhone\'s photos arrive in; without one, they come by cable', () => {
    expect(phoneDetail('iphone', true, BRIDGE)).toBe(`Llegan solas desde iCloud Drive a ${BRIDGE} y van a su año.`);
    expect(phoneDetail('iphone', true, null)).toBe(TEXT.phoneAndroid);
    expect(phoneDetail('iphone', false, BRIDGE)).toBe(TEXT.phoneInstallIcloud);
  });
});

describe('the review page\'s decisions', () => {
  it.each([
    [1, '1 día'],
    [7, '1 semana'],
    [30, '1 mes'],
    [45, '45 días'],
    [14, '14 días'],
  ])('%d days read «%s»', (n, text) => expect(reviewDays(n)).toBe(text));

  it.each([
    [0, '0 programas'],
    [1, '1 programa'],
    [2, '2 programas'],
  ])('%d programs found read «%s»', (n, text) => expect(TEXT.programsFound(n)).toBe(text));

  const data = (over) => ({
    state: wizardState({ done: true }),
    recognition: scan(),
    programs: [],
    inputs: [],
    downloads: null,
    ...over,
  });
  it('names three programs and how many more, with their size and the root drive', () => {
    const programs = ['Uno', 'Dos', 'Tres', 'Cuatro', 'Cinco'].map((n) => program(n, n, GiB));
    expect(reviewDecisions(data({ programs, recognition: scan({ media: [] }) }))).toEqual([
      {
        id: 'programas',
        title: 'Moveré 5 programas grandes a D: (5 GB)',
        reason: 'Uno, Dos y Tres y 2 más. Seguirán funcionando igual.',
      },
    ]);
    const [one] = reviewDecisions(data({ programs: [EDITOR], recognition: scan({ media: [] }) }));
    expect([one.title, one.reason]).toEqual(['Moveré 1 programa grande a D: (3 GB)', 'Editor. Seguirán funcionando igual.']);
  });
  it('offers the photos once, counting the inputs, and the downloads only while the rule is off', () => {
    const downloads = (active, items = 1) => ({ days: 30, active, items, bytes: 2 * MiB });
    const decisions = reviewDecisions(data({ downloads: downloads(false) }));
    expect(decisions.map((d) => [d.id, d.title, d.reason])).toEqual([
      ['fotos', 'Juntaré tus 40 fotos y vídeos en Imágenes y Vídeos, por año', 'Ahora están sueltos en Viaje.'],
      ['descargas', 'Lo que lleve más de 1 mes en Descargas se borrará', 'Ahora son 1 archivo (2 MB). Se pueden recuperar durante 30 días.'],
    ]);
    expect(reviewDecisions(data({ downloads: downloads(false, 3) }))[1].reason).toBe(
      'Ahora son 3 archivos (2 MB). Se pueden recuperar durante 30 días.',
    );
    expect(reviewDecisions(data({ downloads: downloads(true), inputs: [VIAJE] }))).toEqual([]);
    expect(reviewDecisions(data({ downloads: downloads(false, 0) })).map((d) => d.id)).toEqual(['fotos']);
  });
});

describe('the gathering', () => {
  it('lists what it found as it arrives, then shows the first step', async () => {
    let answer;
    reply('wizard_state', () => new Promise((resolve) => (answer = resolve)));
    await show();
    expect(screen.getByRole('heading', { level: 1, name: 'Conociendo tu PC…' })).toBeTruthy();
    expect(lines('Lo que he encontrado')).toEqual([
      'Discos: C: SSD de 100 GB (20 GB libres) · D: HDD de 1000 GB (900 GB libres)',
      '40 fotos y vídeos',
      '3 programas',
      ' Mirando…',
    ]);
    answer(wizardState());
    await settle();
    expect(screen.getByRole('heading', { level: 1, name: 'He mirado tu PC' })).toBeTruthy();
    expect(callsOf('wizard_cleanup_preview')[0].args).toEqual({ key: 'descargas', days: 7 });
  });

  it.each(['wizard_state', 'recognition_scan'])('stops with the error when %s fails, and can try again or go in', async (cmd) => {
    reply(cmd, () => Promise.reject('error de la base de datos: disk I/O error'));
    const onDone = await show();
    expect(screen.getByRole('alert').textContent).toBe('error de la base de datos: disk I/O error');
    expect(screen.queryByRole('list', { name: 'Lo que he encontrado' })).toBeNull();
    await click('Entrar en Quib');
    expect(onDone).toHaveBeenCalledTimes(1);
    reply(cmd, cmd === 'wizard_state' ? wizardState() : scan());
    await click('Reintentar');
    expect(screen.getByRole('heading', { level: 1, name: 'He mirado tu PC' })).toBeTruthy();
  });

  it('goes on without programs, inputs, current settings or the downloads preview when those fail', async () => {
    for (const cmd of ['programs_movable', 'organizer_overview', 'organization_overview', 'wizard_cleanup_preview']) {
      reply(cmd, () => Promise.reject('no'));
    }
    await show();
    expect(lines('Lo que he encontrado')).toEqual([
      'C: Windows20 GB libres de 100 GB',
      'D: Datos900 GB libres de 1000 GB',
      '40 fotos y vídeos40 sueltas en Viaje',
      'iPhone con iCloudSus fotos pueden llegar solas',
    ]);
  });
});

describe('the wizard on a first run with two disks', () => {
  it('shows the findings, the proposal and, after «Me parece bien», what is running', async () => {
    const onDone = await show();
    expect(screen.getByRole('list', { name: 'Paso 1 de 3' })).toBeTruthy();
    expect(screen.getByRole('meter', { name: 'C: 80 % ocupado' }).getAttribute('aria-valuenow')).toBe('80');
    expect(screen.getByRole('meter', { name: 'C: 80 % ocupado' }).className).toBe('setup-meter');
    expect(screen.getByRole('meter', { name: 'D: 10 % ocupado' })).toBeTruthy();
    expect(lines('Lo que he encontrado')).toEqual([
      'C: Windows20 GB libres de 100 GB',
      'D: Datos900 GB libres de 1000 GB',
      '40 fotos y vídeos40 sueltas en Viaje',
      '300 MB en Descargas12 archivos que ya no usas',
      'iPhone con iCloudSus fotos pueden llegar solas',
      '1 programa grande en C:3 GB que caben mejor en D:',
    ]);
    expect(screen.queryByRole('button', { name: 'Ahora no, dejarlo como está' })).toBeNull();

    await click('Ver lo que propongo');
    expect(screen.getByRole('list', { name: 'Paso 2 de 3' })).toBeTruthy();
    expect(screen.getByRole('group', { name: 'Antes y después' }).textContent).toBe(
      'HoyC: al 80 %Fotos sueltas en ViajeCon QuibC: al 77 %Tus archivos y programas grandes, en D:',
    );
    expect(lines('Lo que voy a hacer')).toEqual([
      'Tus archivosEn D:, para que Windows vaya ligero.D:',
      'Fotos y vídeosJunto las 40 sueltas (Viaje) y las ordeno.Por año',
      'Fotos del móvilLlegan solas desde iCloud Drive a C:\\Users\\usuario\\iCloudDrive\\Puente iPhone y van a su año.iPhone',
      'EspacioMuevo ya 1 programa grande (3 GB) a D: y, si C: se llena, más.Automático',
      'LimpiezaA la papelera de Quib: Capturas antiguas (más de 30 días) y Descargas antiguas (más de 7 días). Se recupera durante 30 días. Se borra del todo, sin pasar por la papelera de Quib: Vaciar la Papelera de reciclaje (más de 7 días).',
      'Copia de seguridadConecta un disco externo y te propongo usarlo.Cuando quieras',
    ]);

    await click('Me parece bien');
    expect(actions()).toEqual([
      ['wizard_finish', { choices: finishChoices(), takeOver: true, config: null }],
      ['organization_set_sorting', { video: false, sorting: 'year' }],
      ['organization_set_sorting', { video: true, sorting: 'year' }],
      ['organization_set_phone', { phone: 'iphone' }],
      ['organization_set_auto_distribute', { on: true }],
      ['add_input_folder', { path: VIAJE }],
      ['program_move', { key: 'editor', allowReinstall: false }],
    ]);
    expect(finishChoices()).toEqual({
      root: 'D:\\',
      bridge: BRIDGE,
      rules: [
        { id: 1, active: true, days: 30 },
        { id: 2, active: true, days: 7 },
        { id: 3, active: true, days: 7 },
        { id: 4, active: false, days: 2 },
      ],
      thresholds: THRESHOLDS,
      copy: null,
    });
    expect(screen.getByRole('list', { name: 'Paso 3 de 3' })).toBeTruthy();
    expect(screen.getByRole('heading', { level: 1, name: 'Ya estoy trabajando' })).toBeTruthy();
    expect(lines('Lo que ya está en marcha')).toEqual([
      'Tus archivos viven en D:.',
      'Estoy juntando tus 40 fotos y vídeos sueltos.',
      'Estoy moviendo los programas grandes: lo verás en el lateral.',
      'Limpieza normal activada.',
      'Trabajo en segundo plano, también con la ventana cerrada.',
    ]);
    expect(screen.queryByRole('alert')).toBeNull();
    await click('Ir a Inicio');
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('takes the previous system\'s preset and says so; other days add no cleaning line', async () => {
    reply('wizard_state', wizardState({ reference: reference({ downloadsDays: 90, screenshotsDays: 90, recycleBinDays: 30 }) }));
    await show();
    await click('Ver lo que propongo');
    await click('Me parece bien');
    expect(finishChoices().rules.slice(0, 3)).toEqual([
      { id: 1, active: true, days: 90 },
      { id: 2, active: true, days: 90 },
      { id: 3, active: true, days: 30 },
    ]);
    expect(lines('Lo que ya está en marcha')).toContain('Limpieza suave activada.');

    resetBridge();
    firstRun();
    document.body.innerHTML = '';
    reply('wizard_state', wizardState({ reference: reference({ downloadsDays: 90, screenshotsDays: 90, recycleBinDays: 7 }) }));
    await show();
    await click('Ver lo que propongo');
    await click('Me parece bien');
    expect(lines('Lo que ya está en marcha').some((l) => l.startsWith('Limpieza'))).toBe(false);
    expect(finishChoices().rules[2]).toEqual({ id: 3, active: true, days: 7 });
  });

  it('with sorting left as it is collects nothing, and without automatic space moves nothing', async () => {
    await show();
    await click('Ver lo que propongo');
    await choose('Fotos y vídeos', 'Como las tengas');
    await choose('Espacio', 'Te aviso');
    expect(lines('Lo que voy a hacer')[1]).toBe('Fotos y vídeosNo muevo nada: respeto tus carpetas.Como las tengas');
    expect(lines('Lo que voy a hacer')[3]).toBe('EspacioSi C: se llena, te digo qué mover.Te aviso');
    expect(screen.getByRole('group', { name: 'Antes y después' }).textContent).toContain('Tus archivos en D:C: se queda para Windows');
    await click('Me parece bien');
    expect(callsOf('add_input_folder')).toEqual([]);
    expect(callsOf('program_move')).toEqual([]);
    expect(callsOf('organization_set_auto_distribute')[0].args).toEqual({ on: false });
    expect(lines('Lo que ya está en marcha').slice(0, 2)).toEqual(['Tus archivos viven en D:.', 'Limpieza normal activada.']);
  });

  it('a media folder of event albums starts the sorting as «Como las tengas»', async () => {
    reply('recognition_scan', scan({ media: [folder('Viaje', VIAJE, 38, 2), folder('Bodas', 'C:\\Bodas', 9, 0, 'events')] }));
    await show();
    await click('Ver lo que propongo');
    expect(screen.getByRole('button', { name: 'Cambiar: Fotos y vídeos' }).textContent).toBe('Como las tengas');
  });

  it('another root from the folder dialog is the one sent and shown', async () => {
    reply('plugin:dialog|open', 'D:\\Mis datos');
    await show();
    await click('Ver lo que propongo');
    await choose('Tus archivos', 'Otra carpeta…');
    await dialogAnswered();
    expect(callsOf('plugin:dialog|open')[0].args.options.title).toBe('Elige la carpeta raíz de tus datos');
    expect(lines('Lo que voy a hacer')[0]).toBe('Tus archivosEn D:\\Mis datos, para que Windows vaya ligero.D:\\Mis datos');
    await click('Me parece bien');
    expect(finishChoices().root).toBe('D:\\Mis datos');
    expect(lines('Lo que ya está en marcha')[0]).toBe('Tus archivos viven en D:\\Mis datos.');
  });

  it('a refused finish shows its error on the plan, and pressing again repeats every step', async () => {
    reply('wizard_finish', () => Promise.reject('D:\\ no existe.'));
    await show();
    await click('Ver lo que propongo');
    await click('Me parece bien');
    expect(screen.getByRole('alert').textContent).toBe('D:\\ no existe.');
    expect(screen.getByRole('list', { name: 'Paso 2 de 3' })).toBeTruthy();
    expect(actions().map(([cmd]) => cmd)).toEqual(['wizard_finish']);

    reply('wizard_finish', { foldersCreated: 0, background: false, backgroundError: 'no se concedió el permiso de administrador' });
    reply('organization_set_phone', () => Promise.reject('Móvil desconocido.'));
    await click('Me parece bien');
    expect(screen.getByRole('alert').textContent).toBe('Móvil desconocido.');
    reply('organization_set_phone', null);
    await click('Me parece bien');
    expect(callsOf('wizard_finish')).toHaveLength(3);
    expect(callsOf('organization_set_sorting')).toHaveLength(4);
    expect(screen.getByRole('alert').textContent).toBe(
      'No pude activar el segundo plano (no se concedió el permiso de administrador). Puedes hacerlo cuando quieras en Ajustes.',
    );
    expect(lines('Lo que ya está en marcha')).not.toContain('Trabajo en segundo plano, también con la ventana cerrada.');
  });

  it('imports another PC\'s configuration with the finish, previewed again for another root', async () => {
    const file = 'E:\\Traspaso\\Configuración de Quib 2026-12-01.quib.json';
    const changes = [
      { key: 'papelera_reciclaje', name: 'Vaciar la Papelera de reciclaje', active: true, days: 0, change: 'cambia', activeBefore: true, daysBefore: 7 },
      { key: null, name: 'Mía', active: false, days: 3, change: 'nueva' },
      { key: 'capturas', name: 'Capturas antiguas', active: true, days: 30, change: 'igual' },
    ];
    const preview = (root) => ({ exportedAt: '2026-12-01T10:00:00Z', fromRoot: 'E:\\Biblioteca', root, rules: changes, photos: 12, photosFound: 9, albums: 2, inputs: [], foldersToCreate: [], changesMaintenanceHour: false, changesThresholds: true });
    reply('plugin:dialog|open', file);
    reply('config_preview', (args) => preview(args.choices.root));
    const imported = { foldersCreated: 0, rules: 2, albumPhotos: 9, maintenanceHourChanged: false, thresholdsChanged: true };
    reply('wizard_finish', { foldersCreated: 11, background: true, backgroundError: null, imported });
    await show();
    await click('Ver lo que propongo');
    await click('Vengo de otro PC: importar mi configuración');
    await dialogAnswered();
    // Previewed as the finish will import it: after the finish has stored these choices.
    const stored = (root) => buildChoices(buildPlan(wizardState()), { root, phone: 'iphone', preset: presetById('normal') });
    expect(callsOf('config_preview')[0].args).toEqual({ path: file, root: 'D:\\', choices: stored('D:\\') });
    expect(screen.getByText('Importaré «Configuración de Quib 2026-12-01.quib.json» (de E:\\Biblioteca): 2 reglas, los avisos y 9 de 12 fotos de álbumes.')).toBeTruthy();
    // What the import changes is shown before it is done.
    expect(screen.getByText('Cambia: Vaciar la Papelera de reciclaje (activa, 7 días → activa, 0 días)')).toBeTruthy();
    reply('plugin:dialog|open', 'D:\\Biblioteca');
    await choose('Tus archivos', 'Otra carpeta…');
    await dialogAnswered(2);
    expect(callsOf('config_preview')[1].args).toEqual({ path: file, root: 'D:\\Biblioteca', choices: stored('D:\\Biblioteca') });
    expect(screen.getByText(/^«Configuración de Quib 2026-12-01.quib.json», exportada .* Se aplicará con tu carpeta raíz D:\\Biblioteca:$/)).toBeTruthy();
    await click('Me parece bien');
    // The file goes with the finish, which applies it before the wizard counts as done.
    expect(callsOf('wizard_finish')[0].args.config).toBe(file);
    expect(finishChoices()).toEqual(stored('D:\\Biblioteca'));
    expect(callsOf('config_import')).toEqual([]);
    // What the import changed, as the finish counted it; it changed a rule of the preset: the
    // preset is not claimed.
    expect(lines('Lo que ya está en marcha')).toContain('He importado «Configuración de Quib 2026-12-01.quib.json»: 2 reglas, los avisos y 9 fotos de álbumes.');
    expect(lines('Lo que ya está en marcha').some((l) => l.startsWith('Limpieza'))).toBe(false);
  });

  it('claims the preset when the file, previewed against it, leaves its rules as they are', async () => {
    const same = [
      { key: 'descargas', name: 'Descargas antiguas', active: true, days: 7, change: 'igual', activeBefore: true, daysBefore: 7 },
      { key: null, name: 'Mía', active: false, days: 3, change: 'nueva' },
    ];
    reply('plugin:dialog|open', 'E:\\x.quib.json');
    reply('config_preview', { exportedAt: '2026-12-01T10:00:00Z', fromRoot: 'E:\\B', root: 'D:\\', rules: same, photos: 0, photosFound: 0, albums: 0, changesMaintenanceHour: true, changesThresholds: false });
    reply('wizard_finish', { foldersCreated: 11, background: false, backgroundError: null, imported: { foldersCreated: 0, rules: 1, albumPhotos: 0, maintenanceHourChanged: true, thresholdsChanged: false } });
    await show();
    await click('Ver lo que propongo');
    await click('Vengo de otro PC: importar mi configuración');
    await dialogAnswered();
    expect(screen.getByText('Importaré «x.quib.json» (de E:\\B): 1 regla, la hora del mantenimiento y 0 de 0 fotos de álbumes.')).toBeTruthy();
    await click('Me parece bien');
    expect(lines('Lo que ya está en marcha').slice(-2)).toEqual([
      'He importado «x.quib.json»: 1 regla, la hora del mantenimiento y 0 fotos de álbumes.',
      'Limpieza normal activada.',
    ]);
  });

  it('a chosen file can be dropped before the finish', async () => {
    reply('plugin:dialog|open', 'E:\\x.quib.json');
    reply('config_preview', { exportedAt: '2026-12-01T10:00:00Z', fromRoot: 'E:\\B', root: 'D:\\', rules: [], photos: 0, photosFound: 0, albums: 0 });
    await show();
    await click('Ver lo que propongo');
    await click('Vengo de otro PC: importar mi configuración');
    await dialogAnswered();
    await click('No importar');
    expect(screen.queryByText(/^Importaré/)).toBeNull();
    await click('Me parece bien');
    expect(callsOf('wizard_finish')[0].args.config).toBeNull();
    expect(lines('Lo que ya está en marcha')).toContain('Limpieza normal activada.');
  });

  it('a configuration that cannot be read is the wizard\'s error', async () => {
    reply('plugin:dialog|open', 'E:\\x.json');
    reply('config_preview', () => Promise.reject('Ese archivo no es una configuración de Quib.'));
    await show();
    await click('Ver lo que propongo');
    await click('Vengo de otro PC: importar mi configuración');
    await dialogAnswered();
    expect(screen.getByRole('alert').textContent).toBe('Ese archivo no es una configuración de Quib.');
    reply('plugin:dialog|open', null);
    await click('Vengo de otro PC: importar mi configuración');
    await dialogAnswered(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(callsOf('config_preview')).toHaveLength(1);
  });
});

describe('the wizard on one disk', () => {
  it('has no before and after, no «Espacio», no auto-distribution and no program moves', async () => {
    reply('recognition_scan', scan({ disks: [{ ...C, freeBytes: 10 * GiB }] }));
    reply('wizard_state', wizardState({ suggestedRoot: 'C:\\Datos', icloudFound: false }));
    await show();
    expect(screen.getByRole('meter', { name: 'C: 90 % ocupado' }).className).toBe('setup-meter full');
    expect(lines('Lo que he encontrado').some((l) => l.includes('programa grande'))).toBe(false);
    expect(lines('Lo que he encontrado')).toContain('Sin iCloud en este PCLas fotos del móvil llegarán con el cable');
    await click('Ver lo que propongo');
    expect(screen.queryByRole('group', { name: 'Antes y después' })).toBeNull();
    expect(lines('Lo que voy a hacer').map((l) => l.split('En ')[0])).toEqual([
      'Tus archivos',
      'Fotos y vídeosJunto las 40 sueltas (Viaje) y las ordeno.Por año',
      'Fotos del móvilPásalas al PC con el cable o con la app Fotos de Windows: lo que llegue a Imágenes lo ordeno yo.Android u otro',
      'LimpiezaA la papelera de Quib: Capturas antiguas (más de 30 días) y Descargas antiguas (más de 7 días). Se recupera durante 30 días. Se borra del todo, sin pasar por la papelera de Quib: Vaciar la Papelera de reciclaje (más de 7 días).',
      'Copia de seguridadConecta un disco externo y te propongo usarlo.Cuando quieras',
    ]);
    expect(lines('Lo que voy a hacer')[0]).toBe('Tus archivosEn C:\\Datos, en Imágenes, Vídeos y Documentos.C:\\Datos');
    await click('Me parece bien');
    expect(callsOf('organization_set_auto_distribute')).toEqual([]);
    expect(callsOf('program_move')).toEqual([]);
    expect(finishChoices().bridge).toBeNull();
  });
});

describe('the wizard with vista=personalizar', () => {
  it('offers to leave, keeps the current sorting and phone and sends the rules unchanged', async () => {
    reply('wizard_state', wizardState({ done: true }));
    reply('recognition_scan', scan({ backupDisk: 'Copias' }));
    const onDone = await show('/ajustes/configuracion-inicial?vista=personalizar');
    expect(screen.getByRole('heading', { level: 1, name: 'He mirado tu PC' })).toBeTruthy();
    await click('Ver lo que propongo');
    expect(screen.getByRole('button', { name: 'Cambiar: Fotos y vídeos' }).textContent).toBe('Por año y mes');
    expect(screen.getByRole('button', { name: 'Cambiar: Fotos del móvil' }).textContent).toBe('No uso el móvil');
    expect(screen.getByRole('button', { name: 'Cambiar: Espacio' }).textContent).toBe('Te aviso');
    expect(lines('Lo que voy a hacer')[5]).toBe('Copia de seguridadEn «Copias», cada vez que lo conectes.Al conectar');
    await click('Me parece bien');
    expect(finishChoices().rules).toEqual(RULES.map(({ id, active, days }) => ({ id, active, days })));
    expect(finishChoices().bridge).toBeNull();
    expect(callsOf('organization_set_phone')[0].args).toEqual({ phone: 'ninguno' });
    expect(lines('Lo que ya está en marcha').some((l) => l.startsWith('Limpieza'))).toBe(false);

    document.body.innerHTML = '';
    const leave = await show('/ajustes/configuracion-inicial?vista=personalizar');
    await click('Ahora no, dejarlo como está');
    expect(leave).toHaveBeenCalledTimes(1);
    expect(onDone).not.toHaveBeenCalled();
  });

  it('counts the registered input folders as in place', async () => {
    reply('wizard_state', wizardState({ done: true }));
    reply('organizer_overview', { inputs: [{ path: VIAJE, exists: true }] });
    await show('/ajustes/configuracion-inicial?vista=personalizar');
    expect(lines('Lo que he encontrado')[2]).toBe('40 fotos y vídeosYa están en su sitio');
  });
});

describe('the account card of the done step', () => {
  const SignIn = ({ busy, onClick }) => (
    <button type="button" disabled={busy} onClick={onClick}>
      {busy ? 'Termina en tu navegador…' : 'Entrar con Google'}
    </button>
  );
  it.each([
    ['fails', () => Promise.reject('Command account_status not found')],
    ['says accounts are off', { available: false, profile: null }],
  ])('is left out when account_status %s', async (_, answer) => {
    reply('account_status', answer);
    const { container } = render(<AccountCard SignInButton={SignIn} />);
    await settle();
    expect(container.innerHTML).toBe('');
  });

  it('says who is signed in', async () => {
    reply('account_status', { available: true, profile: { name: 'Ana', email: 'ana@example.com', photo: null, sharing: false } });
    render(<AccountCard />);
    await settle();
    expect(screen.getByRole('status').textContent).toBe(' Has entrado como ana@example.com.');
  });

  it('offers the sign-in, keeps the profile it answers and shows its failure', async () => {
    reply('account_status', { available: true, profile: null });
    reply('account_sign_in', () => Promise.reject('Se cerró el navegador.'));
    render(<AccountCard SignInButton={SignIn} />);
    await settle();
    expect(screen.getByText('Entra con tu cuenta de Google')).toBeTruthy();
    expect(screen.getByText('Es opcional. Tus archivos no salen nunca de tu PC.')).toBeTruthy();
    await click('Entrar con Google');
    expect(screen.getByRole('alert').textContent).toBe('Se cerró el navegador.');
    reply('account_sign_in', { name: 'Ana', email: 'ana@example.com', photo: null, sharing: false });
    await click('Entrar con Google');
    expect(screen.getByRole('status').textContent).toBe(' Has entrado como ana@example.com.');
  });

  it("draws Google's shared sign-in button when none is given", async () => {
    reply('account_status', { available: true, profile: null });
    render(<AccountCard />);
    await settle();
    expect(screen.getByRole('button', { name: 'Entrar con Google' }).className).toBe('google-sign-in');
  });
});

describe('the review page', () => {
  beforeEach(() => {
    reply('wizard_state', wizardState({ done: true }));
    reply('organization_overview', { photos: 'year', phone: 'iphone', autoDistribute: true });
    reply('wizard_cleanup_preview', { items: 12, bytes: 300 * MiB });
    reply('wizard_state', wizardState({ done: true, rules: RULES.map((r) => (r.key === 'descargas' ? { ...r, active: false } : r)) }));
    reply('organization_set_rule', { items: 12, bytes: 300 * MiB });
  });
  const decisions = () =>
    within(screen.getByRole('list', { name: 'Lo que voy a hacer' }))
      .getAllByRole('listitem')
      .map((li) => li.querySelector('strong').textContent);

  it('shows what it would do now, and applies only what stays switched on', async () => {
    const onDone = await show();
    const page = screen.getByRole('region', { name: 'Primer arranque' });
    expect(within(page).getByRole('heading', { level: 1, name: 'Esto es lo que haría ahora' })).toBeTruthy();
    expect(screen.getByText('Lo he decidido mirando tu PC. Nada se toca hasta que pulses «Hacerlo».')).toBeTruthy();
    expect(decisions()).toEqual([
      'Juntaré tus 40 fotos y vídeos en Imágenes y Vídeos, por año',
      'Moveré 1 programa grande a D: (3 GB)',
      'Lo que lleve más de 1 semana en Descargas se borrará',
    ]);
    fireEvent.click(screen.getByRole('switch', { name: 'Moveré 1 programa grande a D: (3 GB)' }));
    expect(screen.getByRole('switch', { name: 'Moveré 1 programa grande a D: (3 GB)' }).closest('li').className).toContain('dimmed');
    await click('Hacerlo');
    expect(actions()).toEqual([
      ['organization_set_rule', { key: 'descargas', days: 7 }],
      ['add_input_folder', { path: VIAJE }],
    ]);
    expect(screen.getByRole('heading', { level: 1, name: 'Listo' })).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Hecho: 12 elementos quitados (300 MB). Voy juntando tus fotos y vídeos por año.');
    await click('Ir a Inicio');
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('with every decision switched off changes nothing', async () => {
    await show();
    for (const name of decisions()) fireEvent.click(screen.getByRole('switch', { name }));
    await click('Hacerlo');
    expect(actions()).toEqual([]);
    expect(screen.getByRole('status').textContent).toBe('Listo: todo sigue como estaba.');
  });

  // Switching the downloads cleanup on is something done, whether or not it removed anything yet.
  it.each([
    ['removed at once', { items: 12, bytes: 300 * MiB }, 'Hecho: 12 elementos quitados (300 MB).'],
    ['nothing to remove yet', { items: 0, bytes: 0 }, 'Hecho.'],
  ])('applying only the downloads cleanup says what it did (%s)', async (_, answer, text) => {
    reply('organization_set_rule', answer);
    await show();
    for (const name of decisions().slice(0, 2)) fireEvent.click(screen.getByRole('switch', { name }));
    await click('Hacerlo');
    expect(actions()).toEqual([['organization_set_rule', { key: 'descargas', days: 7 }]]);
    expect(screen.getByRole('status').textContent).toBe(text);
  });

  it('moves the programs through the queue and says so', async () => {
    await show();
    for (const i of [0, 2]) fireEvent.click(screen.getByRole('switch', { name: decisions()[i] }));
    await click('Hacerlo');
    expect(callsOf('program_move').map((c) => c.args)).toEqual([{ key: 'editor', allowReinstall: false }]);
    expect(screen.getByRole('status').textContent).toBe('Estoy moviendo los programas; verás cómo va en el lateral.');
  });

  it('a failure keeps the page with its error', async () => {
    reply('organization_set_rule', () => Promise.reject('El plazo tiene que ser de 1 a 365 días.'));
    await show();
    await click('Hacerlo');
    expect(screen.getByRole('alert').textContent).toBe('El plazo tiene que ser de 1 a 365 días.');
    expect(screen.getByRole('button', { name: 'Hacerlo' }).disabled).toBe(false);
    expect(callsOf('add_input_folder')).toEqual([]);
  });

  it('with nothing new says so and offers only «Ir a Inicio»', async () => {
    reply('wizard_state', wizardState({ done: true }));
    reply('recognition_scan', scan({ disks: [C, D], media: [] }));
    reply('programs_movable', { movable: [], blocked: [] });
    const onDone = await show();
    expect(screen.getByText('Tu PC ya está como debe: no hay nada nuevo que decidir.')).toBeTruthy();
    expect(screen.queryByRole('list', { name: 'Lo que voy a hacer' })).toBeNull();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Ir a Inicio']);
    await click('Ir a Inicio');
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});
