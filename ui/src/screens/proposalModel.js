// What the assistant's proposal card knows of each proposal key: its group, the text of its
// current value, what the change would do now, and how it is applied, through the ordinary
// commands of the screens. The assistant itself never changes anything.
import {
  backupNow,
  cleanNow,
  organizationOverview,
  organizationRulePreview,
  organizationSetAutoDistribute,
  organizationSetDuplicates,
  organizationSetFolderFormat,
  organizationSetPhone,
  organizationSetRule,
  organizationSetSorting,
  organizationSetSwitch,
  organizationSortingPreview,
  programsMovable,
  programsOverview,
  settingsOverview,
  settingsSetNotifications,
} from '../api/index.js';
import { formatBytes, formatCount, formatDays, joinWithY } from '../lib/format.js';
import { moveProgramsInQueue } from '../stores/moveQueue.js';
import { groupPrograms } from './programsModel.js';

export const PROGRAM_KEYS = ['desinstalar_programa', 'mover_programa'];
export const ACTION_KEYS = ['limpiar_ahora', 'copia_ahora', 'mover_programas'];
// The cleaning periods and their rule states in the organization overview.
const DAY_FIELDS = { descargas: 'downloads', capturas: 'screenshots', papelera_reciclaje: 'recycleBin' };
const SORTING_KEYS = ['fotos', 'videos', 'fotos_y_videos'];
// The switches: the overview's field and how each is set.
const SWITCHES = {
  copias_repetidas: { field: 'duplicates', set: (on) => organizationSetDuplicates(on) },
  restos: { field: 'leftovers', set: (on) => organizationSetSwitch('restos', on) },
  sistema: { field: 'systemClean', set: (on) => organizationSetSwitch('sistema', on) },
  sin_uso: { field: 'unusedPrograms', set: (on) => organizationSetSwitch('sinUso', on) },
  apartar_capturas: { field: 'screenshotsApart', set: (on) => organizationSetSwitch('capturas', on) },
  documentos_sueltos: { field: 'looseDocuments', set: (on) => organizationSetSwitch('documentos', on) },
  programas_grandes: { field: 'autoDistribute', set: (on) => organizationSetAutoDistribute(on) },
};

const SORTING_TEXT = { year: 'por año', yearMonth: 'por año y mes', none: 'sin ordenar' };
const PHONE_TEXT = { iphone: 'iPhone', android: 'Android u otro', ninguno: 'No uso el móvil' };
const TEXT_PHONE_UNSET = 'Sin elegir';
const TEXT_YES = 'Sí';
const TEXT_NO = 'No';
export const TEXT_UNKNOWN = '…';

const TEXT_STOPS_REMOVING = 'Quib dejará de eliminarlos.';
const TEXT_NOTHING_REMOVED = 'Ahora no se elimina nada.';
const TEXT_RECOVERABLE = ' Se pueden recuperar durante 30 días.';
const TEXT_NOTHING_MOVED = 'Ahora no se mueve nada.';
const TEXT_CLEAN_NOW = 'Ordeno y limpio ahora, sin esperar a la próxima pasada.';
const TEXT_COPY_NOW = 'Copio tus archivos al disco de la copia de seguridad.';
const TEXT_NO_AUTOMATIC_MOVE = 'Ahora no hay ningún programa grande que pueda mover yo solo. ';
export const TEXT_NOTHING_MOVED_FAILED = 'No he podido mover ningún programa. En el lateral tienes el motivo.';
export const TEXT_UNKNOWN_CHANGE = 'Este cambio todavía no lo sé hacer.';
const TEXT_WAS_WORKING = 'Ya estaba trabajando: lo termino en un momento.';
const TEXT_ALL_IN_ORDER = 'Hecho: todo estaba ya en orden.';
const TEXT_COPY_STARTED = 'Hecho: he empezado la copia. Verás cómo va en el lateral.';

export const isProgramProposal = (key) => PROGRAM_KEYS.includes(key);
export const isAction = (key) => ACTION_KEYS.includes(key);
const yesNo = (on) => (on ? TEXT_YES : TEXT_NO);
const sortingText = (sorting) => SORTING_TEXT[sorting] ?? String(sorting ?? '');

// A rule state's days as text: "…" without a state, "Nunca" when it does not run.
export function ruleDaysText(state) {
  if (!state) return TEXT_UNKNOWN;
  if (state.days === null || state.days === undefined) return 'Nunca';
  return formatDays(state.days);
}

// The text of the setting's current value, read from the overviews; null for program
// proposals and actions, which have none.
export async function currentValue(key) {
  if (isProgramProposal(key) || isAction(key)) return null;
  if (key === 'avisos') return yesNo((await settingsOverview())?.notifications);
  const overview = await organizationOverview();
  if (key in DAY_FIELDS) return ruleDaysText(overview[DAY_FIELDS[key]]);
  if (key === 'fotos') return sortingText(overview.photos);
  if (key === 'videos') return sortingText(overview.videos);
  if (key === 'fotos_y_videos') {
    return overview.photos === overview.videos
      ? sortingText(overview.photos)
      : `${sortingText(overview.photos)} / ${sortingText(overview.videos)}`;
  }
  if (key === 'carpetas') return overview.folderExample;
  if (key in SWITCHES) return yesNo(overview[SWITCHES[key].field]);
  if (key === 'movil') return PHONE_TEXT[overview.phone] ?? TEXT_PHONE_UNSET;
  return '';
}

// The big programs that could leave the system drive, as the Programas screen groups them:
// those Quib moves by itself, those the Store moves, and those that stay, with a reason.
export async function movablePlan() {
  const [overview, movable] = await Promise.all([programsOverview(), programsMovable()]);
  const methods = new Map((movable?.movable ?? []).map((m) => [m.key, m.method]));
  const reasons = new Map((movable?.blocked ?? []).map((b) => [b.key, b.reason]));
  const groups = groupPrograms(overview?.programs).filter((g) => g.advice === 'moveToApplications');
  const single = groups.filter((g) => g.entries.length === 1);
  return {
    drive: String(overview?.applicationsDir ?? '').slice(0, 2),
    systemDrive: overview?.systemDrive ?? '',
    automatic: single.filter((g) => methods.has(g.key) && methods.get(g.key).kind !== 'store'),
    store: single.filter((g) => methods.get(g.key)?.kind === 'store'),
    blocked: groups
      .filter((g) => g.entries.length > 1 || !methods.has(g.key))
      .map((g) => ({ ...g, reason: g.entries.map((e) => reasons.get(e.key)).find(Boolean) ?? null })),
  };
}

const bytesOf = (programs) => programs.reduce((sum, p) => sum + (p.bytes ?? 0), 0);

// The remarks on the programs the plan cannot move itself.
function planRemarks(plan) {
  const remarks = [];
  if (plan.store.length > 0) {
    const one = plan.store.length === 1;
    remarks.push(
      `${joinWithY(plan.store.map((p) => p.name))} ${one ? 'es' : 'son'} de Microsoft Store: se mueve${one ? '' : 'n'} desde Programas, con «Mover a ${plan.drive}».`,
    );
  }
  if (plan.blocked.length > 0) {
    const one = plan.blocked.length === 1;
    remarks.push(`${joinWithY(plan.blocked.map((p) => p.name))} no se puede${one ? '' : 'n'} mover sin riesgo.`);
  }
  return remarks.join(' ');
}

export function planEffect(plan) {
  const remarks = planRemarks(plan);
  if (plan.automatic.length === 0) {
    return { text: `${TEXT_NO_AUTOMATIC_MOVE}${remarks}`.trim(), possible: false };
  }
  const names = joinWithY(plan.automatic.map((p) => p.name));
  return {
    text: `Moveré a ${plan.drive} ${names}: ${formatBytes(bytesOf(plan.automatic))} menos en ${plan.systemDrive}. Siguen funcionando igual. ${remarks}`.trim(),
    possible: true,
  };
}

// What the change would do right now: {text, possible}; null for program proposals.
export async function changeEffect(proposal) {
  const { key, value, after } = proposal;
  if (isProgramProposal(key)) return null;
  if (key in DAY_FIELDS) {
    if (value === 'nunca') return { text: TEXT_STOPS_REMOVING, possible: true };
    const { items = 0, bytes = 0 } = (await organizationRulePreview(key, Number(value))) ?? {};
    if (items === 0) return { text: TEXT_NOTHING_REMOVED, possible: true };
    const word = items === 1 ? 'elemento' : 'elementos';
    const recover = key === 'papelera_reciclaje' ? '' : TEXT_RECOVERABLE;
    return {
      text: `Ahora se eliminarán ${formatCount(items)} ${word} (${formatBytes(bytes)}).${recover}`,
      possible: true,
    };
  }
  if (SORTING_KEYS.includes(key)) {
    const kinds = key === 'fotos_y_videos' ? [false, true] : [key === 'videos'];
    const previews = await Promise.all(kinds.map((video) => organizationSortingPreview(video, value)));
    const items = previews.reduce((sum, p) => sum + (p?.items ?? 0), 0);
    if (items === 0) return { text: TEXT_NOTHING_MOVED, possible: true };
    return {
      text: `Se colocarán unos ${formatCount(items)} archivos, en segundo plano. No se borra nada.`,
      possible: true,
    };
  }
  if (key === 'carpetas') {
    return {
      text: `Dentro de cada año, tus fotos y vídeos irán en carpetas como «${after}». Quib las vuelve a colocar en segundo plano. No se borra nada.`,
      possible: true,
    };
  }
  if (key === 'limpiar_ahora') return { text: TEXT_CLEAN_NOW, possible: true };
  if (key === 'copia_ahora') return { text: TEXT_COPY_NOW, possible: true };
  if (key === 'mover_programas') return planEffect(await movablePlan());
  return { text: '', possible: true };
}

// Whether the proposal asks for what is already so.
export const isSameValue = (proposal, current) =>
  !isProgramProposal(proposal.key) &&
  !isAction(proposal.key) &&
  typeof current === 'string' &&
  current.toLowerCase() === String(proposal.after).toLowerCase();

// Where a program proposal leads: Programas with the dialog of that program open.
export function programPath({ key, value }) {
  const param = key === 'desinstalar_programa' ? 'desinstalar' : 'mover';
  return `/programas?${param}=${encodeURIComponent(value)}`;
}

async function moveBigPrograms() {
  const plan = await movablePlan();
  const programs = plan.automatic.map((p) => ({ key: p.key, name: p.name }));
  const results = await moveProgramsInQueue(
    programs,
    programs.map((p) => p.key),
  );
  const moved = plan.automatic.filter((p) => results.some((r) => r.ok && r.key === p.key));
  if (moved.length === 0) throw TEXT_NOTHING_MOVED_FAILED;
  return `Hecho: he movido ${joinWithY(moved.map((p) => p.name))} a ${plan.drive} (${formatBytes(bytesOf(moved))} libres más en ${plan.systemDrive}).`;
}

// Applies a proposal that is not a program proposal; resolves with the text to show, rejects
// with the error text.
export async function applyProposal({ key, value, title, after }) {
  const done = `Hecho: ${String(title).toLowerCase()}, ${String(after).toLowerCase()}.`;
  const on = value === 'si';
  if (key in DAY_FIELDS) {
    await organizationSetRule(key, value === 'nunca' ? null : Number(value));
    return done;
  }
  if (key === 'fotos' || key === 'videos') {
    await organizationSetSorting(key === 'videos', value);
    return done;
  }
  if (key === 'fotos_y_videos') {
    await organizationSetSorting(false, value);
    await organizationSetSorting(true, value);
    return done;
  }
  if (key === 'carpetas') {
    await organizationSetFolderFormat(value);
    return done;
  }
  if (key in SWITCHES) {
    await SWITCHES[key].set(on);
    return done;
  }
  if (key === 'avisos') {
    await settingsSetNotifications(on);
    return done;
  }
  if (key === 'movil') {
    await organizationSetPhone(value);
    return done;
  }
  if (key === 'limpiar_ahora') {
    const report = await cleanNow();
    if (!report?.ran) return TEXT_WAS_WORKING;
    const organized = report.organized ?? 0;
    const cleaned = report.cleaned ?? 0;
    if (organized + cleaned === 0) return TEXT_ALL_IN_ORDER;
    return `Hecho: he ordenado ${formatCount(organized)} y quitado ${formatCount(cleaned)} (${formatBytes(report.freedBytes ?? 0)}).`;
  }
  if (key === 'mover_programas') return moveBigPrograms();
  if (key === 'copia_ahora') {
    await backupNow();
    return TEXT_COPY_STARTED;
  }
  throw TEXT_UNKNOWN_CHANGE;
}
