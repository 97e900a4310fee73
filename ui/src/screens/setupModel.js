// What the first-run wizard and the review page work out from what they gathered: the plan and
// its cleaning preset, the starting choices, the disks, the loose photo folders, the texts of
// the findings and the proposal, the choices sent to "wizard_finish" and the review decisions.
import { formatBytes, formatCount, joinWithY } from '../lib/format.js';
import { changedRules, importedChanges, previewChanges } from './importModel.js';

// Cleaning presets: days of the downloads, screenshots and recycle-bin rules (null: never).
export const PRESETS = [
  { id: 'suave', label: 'Suave', days: { descargas: 90, capturas: 90, papelera_reciclaje: 30 } },
  { id: 'normal', label: 'Normal', days: { descargas: 7, capturas: 30, papelera_reciclaje: 7 } },
  { id: 'fondo', label: 'A fondo', days: { descargas: 1, capturas: 7, papelera_reciclaje: 1 } },
  { id: 'nada', label: 'Nada', days: { descargas: null, capturas: null, papelera_reciclaje: null } },
];
const PRESET_KEYS = ['descargas', 'capturas', 'papelera_reciclaje'];
export const presetById = (id) => PRESETS.find((p) => p.id === id) ?? null;

const TEXT_NO_LABEL = 'Datos';
const TEXT_WINDOWS = 'Windows';
const PICTURES = 'Imágenes';
const VIDEOS = 'Vídeos';

export const SORTINGS = [
  { value: 'year', text: 'Por año', detail: `Cada una a su año: ${PICTURES} › 2026.` },
  { value: 'yearMonth', text: 'Por año y mes', detail: `Cada una a su año y mes: ${PICTURES} › 2026 › 11 Noviembre.` },
  { value: 'none', text: 'Como las tengas', detail: 'No muevo nada: respeto tus carpetas.' },
];
export const PHONES = [
  { value: 'iphone', text: 'iPhone' },
  { value: 'android', text: 'Android u otro' },
  { value: 'ninguno', text: 'No uso el móvil' },
];

const present = (v) => v !== undefined && v !== null;

// The plan the wizard starts from: the state's rules, thresholds and bridge (only when iCloud
// was found), no backup options; on a first run with the previous system's settings, their
// days, thresholds, bridge and backup options where the settings give them.
export function buildPlan(state) {
  const plan = {
    rules: (state.rules ?? []).map((r) => ({ ...r })),
    thresholds: { ...state.thresholds },
    bridge: state.icloudFound ? (state.bridge ?? null) : null,
    copy: null,
  };
  const config = state.reference?.config;
  if (state.done || !config) return plan;
  const fromConfig = { capturas: 'screenshotsDays', descargas: 'downloadsDays', papelera_reciclaje: 'recycleBinDays' };
  for (const rule of plan.rules) {
    const field = fromConfig[rule.key];
    if (field && present(config[field])) rule.days = config[field];
  }
  for (const field of ['lowSpaceGb', 'bigProgramGb', 'bigInstallerMb']) {
    if (present(config[field])) plan.thresholds[field] = config[field];
  }
  if (Object.hasOwn(config, 'bridge')) plan.bridge = config.bridge;
  if (present(config.copyEveryHours) || present(config.copyKeepDays) || present(config.copyExcluded)) {
    plan.copy = {
      everyHours: config.copyEveryHours ?? 24,
      keepDays: config.copyKeepDays ?? 90,
      excluded: config.copyExcluded ?? ['Aplicaciones'],
    };
  }
  return plan;
}

const ruleOf = (rules, key) => rules.find((r) => r.key === key);

// The preset applied: none when starting from the current settings; with a previous system,
// the preset whose three days are the plan's (none when none is); otherwise "normal".
export function appliedPreset(state, plan) {
  if (state.done) return null;
  if (!state.reference) return presetById('normal');
  return (
    PRESETS.find((p) => PRESET_KEYS.every((key) => ruleOf(plan.rules, key)?.days === p.days[key])) ?? null
  );
}

// The starting choices: the current settings when there are any, else what the PC suggests.
export function startingChoices(state, recognition, current) {
  const events = (recognition.media ?? []).some((m) => m.layout === 'events');
  return {
    sorting: current?.photos ?? (events ? 'none' : 'year'),
    phone: current?.phone || (state.icloudFound ? 'iphone' : 'android'),
    autoPrograms: current ? !!current.autoDistribute : true,
  };
}

// The drive of a root, "D:" form.
export const rootDrive = (root) => String(root ?? '').slice(0, 2).toUpperCase();

// The root as the user reads it: the drive alone for a bare drive ("D:\" → "D:").
export const rootText = (root) => (/^[A-Za-z]:[\\/]?$/.test(String(root)) ? rootDrive(root) : String(root));

export const systemDisk = (recognition) => (recognition.disks ?? []).find((d) => d.isSystem) ?? null;

export function hasTwoDisks(recognition, root) {
  const system = systemDisk(recognition);
  return !!system && rootDrive(root) !== String(system.letter).toUpperCase();
}

// Used part of a disk in whole percents, 0 to 100 (0 for a disk of no size); `freed` bytes more
// count as free.
export function percentUsed(disk, freed = 0) {
  const total = disk?.totalBytes ?? 0;
  if (!(total > 0)) return 0;
  const used = total - (disk.freeBytes ?? 0) - freed;
  return Math.min(100, Math.max(0, Math.round((used / total) * 100)));
}

const comparable = (path) => String(path).toLowerCase().replace(/[\\/]+$/, '');
const under = (root, name) => `${String(root).replace(/[\\/]+$/, '')}\\${name}`;

// The media folders whose photos and videos are not yet where the library keeps them: not the
// library's Imágenes or Vídeos, not a folder of event albums and, when `countInputs`, not a
// registered input folder.
export function looseFolders(media, root, inputs, countInputs) {
  const placed = new Set([comparable(under(root, PICTURES)), comparable(under(root, VIDEOS))]);
  if (countInputs) for (const input of inputs ?? []) placed.add(comparable(input));
  return (media ?? []).filter(
    (m) => m.photos + m.videos > 0 && m.layout !== 'events' && !placed.has(comparable(m.path)),
  );
}

export const mediaCount = (folders) => folders.reduce((n, m) => n + m.photos + m.videos, 0);
const names = (folders) => folders.map((m) => m.name);
export const programBytes = (programs) => programs.reduce((n, p) => n + (p.bytes ?? 0), 0);
export const bigProgramsText = (n) => (n === 1 ? '1 programa grande' : `${formatCount(n)} programas grandes`);

// The big programs that can move without reinstalling: advised to move to Aplicaciones and
// movable by a link.
export function movablePrograms(overview, movable) {
  const byLink = new Set((movable?.movable ?? []).filter((m) => m.method?.kind === 'link').map((m) => m.key));
  return (overview?.programs ?? []).filter((p) => p.advice === 'moveToApplications' && byLink.has(p.key));
}

// Everything the three steps show, worked out once per render from the gathered data and the
// choices being made.
export function wizardView(data, choices) {
  const { state, recognition, programs } = data;
  const { root, sorting, phone, autoPrograms } = choices;
  const fromCurrent = !!state.done;
  const system = systemDisk(recognition);
  const twoDisks = hasTwoDisks(recognition, root);
  const loose = looseFolders(recognition.media, root, data.inputs, fromCurrent);
  const collect = sorting === 'none' ? [] : loose;
  const movesPrograms = twoDisks && autoPrograms && programs.length > 0;
  const p = percentUsed(system);
  const q = twoDisks && autoPrograms ? percentUsed(system, programBytes(programs)) : p;
  return { fromCurrent, system, twoDisks, loose, collect, movesPrograms, p, q };
}

export const TEXT = {
  diskSystem: (letter) => `${letter} ${TEXT_WINDOWS}`,
  diskOther: (disk) => `${disk.letter} ${disk.label || TEXT_NO_LABEL}`,
  meter: (letter, percent) => `${letter} ${percent} % ocupado`,
  freeOf: (disk) => `${formatBytes(disk.freeBytes)} libres de ${formatBytes(disk.totalBytes)}`,
  media: (n) => `${formatCount(n)} fotos y vídeos`,
  looseIn: (folders) => `${formatCount(mediaCount(folders))} sueltas en ${names(folders).join(' y ')}`,
  inPlace: 'Ya están en su sitio',
  downloads: (bytes) => `${formatBytes(bytes)} en Descargas`,
  downloadsUnused: (n) => `${formatCount(n)} archivos que ya no usas`,
  icloud: 'iPhone con iCloud',
  icloudDetail: 'Sus fotos pueden llegar solas',
  noIcloud: 'Sin iCloud en este PC',
  noIcloudDetail: 'Las fotos del móvil llegarán con el cable',
  programsOn: (n, letter) => `${bigProgramsText(n)} en ${letter}`,
  programsFit: (bytes, drive) => `${formatBytes(bytes)} que caben mejor en ${drive}`,
  disksLine: (disks) =>
    `Discos: ${disks
      .map((d) => `${d.letter}${d.media ? ` ${d.media}` : ''} de ${formatBytes(d.totalBytes)} (${formatBytes(d.freeBytes)} libres)`)
      .join(' · ')}`,
  programsFound: (n) => (n === 1 ? '1 programa' : `${formatCount(n)} programas`),
  today: 'Hoy',
  at: (letter, percent) => `${letter} al ${percent} %`,
  looseToday: (folders) => `Fotos sueltas en ${names(folders).join(' y ')}`,
  mixed: 'Archivos y programas, mezclados',
  withQuib: 'Con Quib',
  filesAndPrograms: (drive) => `Tus archivos y programas grandes, en ${drive}`,
  filesOn: (drive) => `Tus archivos en ${drive}`,
  leftForWindows: (letter) => `${letter} se queda para ${TEXT_WINDOWS}`,
  filesTwoDisks: (text) => `En ${text}, para que Windows vaya ligero.`,
  filesOneDisk: (text) => `En ${text}, en Imágenes, Vídeos y Documentos.`,
  collect: (folders) => `Junto las ${formatCount(mediaCount(folders))} sueltas (${names(folders).join(' y ')}) y las ordeno.`,
  phoneIcloud: (bridge) => `Llegan solas desde iCloud Drive a ${bridge} y van a su año.`,
  phoneInstallIcloud: 'Instala iCloud para Windows y activa iCloud Drive: después llegarán solas.',
  phoneAndroid: 'Pásalas al PC con el cable o con la app Fotos de Windows: lo que llegue a Imágenes lo ordeno yo.',
  phoneNone: 'No espero fotos del móvil.',
  spaceMoves: (programs, drive, letter) =>
    `Muevo ya ${bigProgramsText(programs.length)} (${formatBytes(programBytes(programs))}) a ${drive} y, si ${letter} se llena, más.`,
  spaceAuto: (letter, drive) => `Si ${letter} se llena, muevo programas grandes a ${drive}.`,
  spaceTell: (letter) => `Si ${letter} se llena, te digo qué mover.`,
  backupKnown: 'Al conectar',
  backupKnownDetail: (label) => `En «${label}», cada vez que lo conectes.`,
  backupNone: 'Cuando quieras',
  backupNoneDetail: 'Conecta un disco externo y te propongo usarlo.',
  importing: (file, preview) => `Importaré «${file}» (de ${preview.fromRoot}): ${previewChanges(preview)}.`,
  dropImport: 'No importar',
  cleanupTitle: 'Limpieza',
  cleanupNone: 'No limpio nada por mi cuenta.',
  cleanupTrash: (items) => `A la papelera de Quib: ${joinWithY(items)}. Se recupera durante 30 días.`,
  cleanupDeleted: (items) => `Se borra del todo, sin pasar por la papelera de Quib: ${joinWithY(items)}.`,
  cleanupItem: (name, days) => (days > 0 ? `${name} (más de ${cleanupDays(days)})` : `${name} (al momento)`),
  cleanupItemRange: (name, least, most) => `${name} (de ${formatCount(least)} a ${cleanupDays(most)}, según la carpeta)`,
  filesLive: (text) => `Tus archivos viven en ${text}.`,
  imported: (file, result) => `He importado «${file}»: ${importedChanges(result)}.`,
  collecting: (n) => `Estoy juntando tus ${formatCount(n)} fotos y vídeos sueltos.`,
  movingPrograms: 'Estoy moviendo los programas grandes: lo verás en el lateral.',
  cleaning: (preset) => `Limpieza ${preset.label.toLowerCase()} activada.`,
  background: 'Trabajo en segundo plano, también con la ventana cerrada.',
  backgroundFailed: (error) =>
    `No pude activar el segundo plano (${error}). Puedes hacerlo cuando quieras en Ajustes.`,
};

const cleanupDays = (days) => (days === 1 ? '1 día' : `${formatCount(days)} días`);

// The ages at which a rule takes things, from least to most: each folder's own minimum age, or
// the chosen days for a folder without one.
export function ruleAges(rule, days) {
  const folders = Array.isArray(rule.folderDays) && rule.folderDays.length > 0 ? rule.folderDays : [null];
  return [...new Set(folders.map((d) => (typeof d === 'number' ? d : days)))].sort((a, b) => a - b);
}

function cleanupItem(rule, days) {
  const ages = ruleAges(rule, days);
  if (ages.length === 1) return TEXT.cleanupItem(rule.name, ages[0]);
  return TEXT.cleanupItemRange(rule.name, ages[0], ages[ages.length - 1]);
}

// What "Mi propuesta" says of the cleaning that the finish switches on: every rule of the
// choices that is on, named as the plan names it, with the true ages of what it takes; what goes
// to Quib's trash (and can be recovered) apart from what is deleted at once (every rule that does
// not say it goes to the trash).
export function cleanupText(plan, choices) {
  const byId = new Map(plan.rules.map((r) => [r.id, r]));
  const on = choices.rules.filter((c) => c.active && byId.has(c.id)).map((c) => [byId.get(c.id), c.days]);
  if (on.length === 0) return TEXT.cleanupNone;
  const trash = on.filter(([rule]) => rule.action === 'trash').map(([rule, days]) => cleanupItem(rule, days));
  const deleted = on.filter(([rule]) => rule.action !== 'trash').map(([rule, days]) => cleanupItem(rule, days));
  const parts = [];
  if (trash.length > 0) parts.push(TEXT.cleanupTrash(trash));
  if (deleted.length > 0) parts.push(TEXT.cleanupDeleted(deleted));
  return parts.join(' ');
}

// Whether the import changes one of the preset's rules after the finish stored them: then the
// preset is not what stays, and the done step does not claim it.
export const importChangesPreset = (preview) =>
  changedRules(preview).some((r) => PRESET_KEYS.includes(r.key));

// The phone choice's detail: for an iPhone with iCloud, the bridge folder where its photos
// arrive; with iCloud but no bridge, they come as an Android's do.
export function phoneDetail(phone, icloudFound, bridge) {
  if (phone === 'iphone') {
    if (!icloudFound) return TEXT.phoneInstallIcloud;
    return bridge ? TEXT.phoneIcloud(bridge) : TEXT.phoneAndroid;
  }
  if (phone === 'android') return TEXT.phoneAndroid;
  return TEXT.phoneNone;
}

// The `Choices` record of "wizard_finish": the bridge only for an iPhone; with a preset, the
// three cleaning rules switched on for the preset's days, or off with their own days for never.
export function buildChoices(plan, { root, phone, preset }) {
  const rules = plan.rules.map((r) => {
    if (preset && PRESET_KEYS.includes(r.key)) {
      const days = preset.days[r.key];
      return { id: r.id, active: days !== null, days: days ?? r.days };
    }
    return { id: r.id, active: r.active, days: r.days };
  });
  return {
    root,
    bridge: phone === 'iphone' ? plan.bridge : null,
    rules,
    thresholds: plan.thresholds,
    copy: plan.copy,
  };
}

// A number of days as the review page words it.
export function reviewDays(days) {
  if (days === 1) return '1 día';
  if (days === 7) return '1 semana';
  if (days === 30) return '1 mes';
  return `${days} días`;
}

export const MAX_DECISIONS = 6;

// The review page's decisions: what Quib would do now that it did not do before.
export function reviewDecisions(data) {
  const { state, recognition, programs, downloads } = data;
  const root = state.suggestedRoot;
  const loose = looseFolders(recognition.media, root, data.inputs, true);
  const decisions = [];
  if (loose.length > 0) {
    decisions.push({
      id: 'fotos',
      title: `Juntaré tus ${formatCount(mediaCount(loose))} fotos y vídeos en Imágenes y Vídeos, por año`,
      reason: `Ahora están sueltos en ${joinWithY(names(loose))}.`,
      folders: loose,
    });
  }
  if (programs.length > 0 && hasTwoDisks(recognition, root)) {
    const more = programs.length - 3;
    decisions.push({
      id: 'programas',
      title: `Moveré ${bigProgramsText(programs.length)} a ${rootDrive(root)} (${formatBytes(programBytes(programs))})`,
      reason: `${joinWithY(programs.slice(0, 3).map((p) => p.name))}${more > 0 ? ` y ${more} más` : ''}. Seguirán funcionando igual.`,
    });
  }
  if (downloads && downloads.items > 0 && !downloads.active) {
    decisions.push({
      id: 'descargas',
      title: `Lo que lleve más de ${reviewDays(downloads.days)} en Descargas se borrará`,
      reason: `Ahora son ${formatCount(downloads.items)} ${downloads.items === 1 ? 'archivo' : 'archivos'} (${formatBytes(
        downloads.bytes,
      )}). Se pueden recuperar durante 30 días.`,
    });
  }
  return decisions.slice(0, MAX_DECISIONS);
}
