// The texts and derived values of the Organización screen, apart from its drawing.
import { formatBytes, formatCount, plural } from '../lib/format.js';

// How long a rule keeps its files: "Nunca" for null, "1 día", whole months ("1 mes",
// "2 meses"), then whole weeks ("1 semana", "2 semanas"), else "{n} días". Months come first,
// so 210 days read "7 meses", not "30 semanas".
export function daysText(days) {
  if (days === null || days === undefined) return 'Nunca';
  if (days === 1) return '1 día';
  if (days % 30 === 0) return days === 30 ? '1 mes' : `${days / 30} meses`;
  if (days % 7 === 0) return days === 7 ? '1 semana' : `${days / 7} semanas`;
  return `${days} días`;
}

// The three choices of every days menu; a rule with other days shows daysText on the button.
export const DAYS_CHOICES = [
  { value: 1, text: '1 día' },
  { value: 7, text: '1 semana' },
  { value: null, text: 'Nunca' },
];

export const SORTING_CHOICES = [
  { value: 'year', text: 'Por año' },
  { value: 'yearMonth', text: 'Por año y mes' },
  { value: 'none', text: 'No moverlas' },
];

const PHONE_UNSET = { value: '', text: 'Sin elegir' };
const PHONES = [
  { value: 'iphone', text: 'iPhone' },
  { value: 'android', text: 'Android u otro' },
  { value: 'ninguno', text: 'No uso el móvil' },
];

// The phone menu's choices: "Sin elegir" first only while no phone is set.
export const phoneChoices = (phone) => (phone ? PHONES : [PHONE_UNSET, ...PHONES]);

// Programs can go to another disk: more than one fixed disk and the library on another drive.
export const twoDisks = (o) => o.fixedDisks > 1 && o.dataDrive !== o.systemDrive;

// The "Espacio" row's sentence, [bold part, rest], where big programs cannot move to another
// disk: a PC of one fixed disk, or one whose files live on the Windows disk beside another.
export function spaceSentence(o) {
  if (o.fixedDisks > 1) {
    return [
      `Con tus archivos en ${o.systemDrive}, hago sitio limpiando`,
      ': si se llena, te digo qué ocupa más. Si guardas tus archivos en otro disco, también puedo llevar allí los programas grandes.',
    ];
  }
  return ['Con un solo disco, hago sitio limpiando', ': si se llena, te digo qué ocupa más.'];
}

const BRIDGE_ENDING = 'puente iphone';

// The input folders the user added: neither the iPhone bridge nor the phone's folder, which
// the phone row already speaks for.
export const otherInputs = (o) =>
  (o.inputs ?? []).filter(
    (input) => !input.path.toLowerCase().endsWith(BRIDGE_ENDING) && input.path !== o.phoneFolder,
  );

// The library root without a trailing "\", a bare drive upper-cased ("d:\" → "D:").
export function rootText(libraryRoot) {
  const text = withoutTrailingSlash(libraryRoot);
  return /^[A-Za-z]:$/.test(text) ? text.toUpperCase() : text;
}

// Where phone photos arrive from, when they do.
export function phoneSource(o) {
  if (o.phone === 'iphone' && o.icloud) return 'del iPhone (iCloud)';
  if (o.phone === 'android' && o.phoneConnected) return 'del móvil (OneDrive)';
  return null;
}

// The name of a rule in a learned exception's sentence.
export function learnedRuleName(rule) {
  if (rule === 'descargas') return 'Descargas';
  if (rule === 'capturas') return 'las capturas';
  return rule;
}

// The toast of an applied rule change, {text, kind}: what was removed, and, when some items
// could not be removed, how many and the first reason, as an error.
export function ruleToast({ items, bytes, failed = 0, firstError = null }) {
  const amount = (n) => `${formatCount(n)} ${plural(n, 'elemento', 'elementos')}`;
  if (failed > 0) {
    const why = firstError ? `: ${firstError}` : '.';
    const text =
      items > 0
        ? `He quitado ${amount(items)} (${formatBytes(bytes)}), pero no he podido quitar ${formatCount(failed)}${why}`
        : `No he podido quitar ${amount(failed)}${why}`;
    return { text, kind: 'error' };
  }
  if (!(items > 0)) return { text: 'Hecho.', kind: 'success' };
  return {
    text: `Hecho: ${formatCount(items)} ${plural(items, 'elemento quitado', 'elementos quitados')} (${formatBytes(bytes)}).`,
    kind: 'success',
  };
}

// The bold part of a rule change's confirmation: "3 elementos (1,5 KB)".
export const previewAmount = ({ items, bytes }) =>
  `${formatCount(items)} ${plural(items, 'elemento', 'elementos')} (${formatBytes(bytes)})`;

// The toast of a sorting change.
export function sortingDoneText(sorting) {
  if (sorting === 'none') return 'Hecho: ya no muevo tus fotos ni tus vídeos.';
  const order = sorting === 'yearMonth' ? 'por año y mes' : 'por año';
  return `Hecho: las ordeno ${order} en segundo plano, aunque cierres Quib. Con muchas fotos tarda unos minutos.`;
}

// A path without one trailing "\", for comparing roots as the user sees them.
export const withoutTrailingSlash = (path) => String(path).replace(/\\$/, '');
