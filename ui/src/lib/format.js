// Formatters of sizes, counts, dates and paths shared by every screen.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];
const WHOLE = new Intl.NumberFormat('es-ES', { maximumFractionDigits: 0 });
const ONE_DECIMAL = new Intl.NumberFormat('es-ES', { maximumFractionDigits: 1 });

// A size in bytes: "0 B" for anything not a positive finite number, else the largest unit up to
// TB, with one decimal below 100 of a unit above bytes (1536 → "1,5 KB").
export function formatBytes(n) {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '0 B';
  const t = Math.max(0, Math.min(Math.floor(Math.log(n) / Math.log(1024)), 4));
  const v = n / 1024 ** t;
  const text = (t === 0 || v >= 100 ? WHOLE : ONE_DECIMAL).format(v);
  return `${text} ${UNITS[t]}`;
}

// A whole number with "." between groups of three digits, four-digit numbers included (the
// es-ES number format leaves those ungrouped, so the grouping is done here).
export function formatCount(n) {
  const rounded = Math.round(Number(n));
  if (!Number.isFinite(rounded)) return '0';
  const digits = String(Math.abs(rounded));
  const grouped = digits.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return rounded < 0 ? `-${grouped}` : grouped;
}

const toDate = (d) => (d instanceof Date ? d : new Date(d));

// How long ago `date` was, at `now`: "hace un momento", "hace {m} min", "hace {h} h",
// "hace 1 día", "hace {d} días". A future date counts as now.
export function timeAgo(date, now = new Date()) {
  const s = Math.max(0, (toDate(now).getTime() - toDate(date).getTime()) / 1000);
  if (s < 60) return 'hace un momento';
  const m = Math.floor(s / 60);
  if (m < 60) return `hace ${m} min`;
  const h = Math.floor(m / 60);
  if (h < 24) return `hace ${h} h`;
  const d = Math.floor(h / 24);
  return d === 1 ? 'hace 1 día' : `hace ${d} días`;
}

const DAY_MONTH = new Intl.DateTimeFormat('es-ES', { day: 'numeric', month: 'long' });
const DAY_MONTH_YEAR = new Intl.DateTimeFormat('es-ES', {
  day: 'numeric',
  month: 'long',
  year: 'numeric',
});

const midnight = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

// The local day of `date` seen from `now`: "Hoy", "Ayer", else "3 de diciembre", with the year
// when it is not the current one ("3 de diciembre de 2025").
export function dayLabel(date, now = new Date()) {
  const day = toDate(date);
  const today = toDate(now);
  const d = Math.round((midnight(today) - midnight(day)) / 86_400_000);
  if (d === 0) return 'Hoy';
  if (d === 1) return 'Ayer';
  return (day.getFullYear() === today.getFullYear() ? DAY_MONTH : DAY_MONTH_YEAR).format(day);
}

const CLOCK = new Intl.DateTimeFormat('es-ES', { hour: '2-digit', minute: '2-digit' });

// Local hours and minutes, two digits each ("09:05").
export const clockTime = (date) => CLOCK.format(toDate(date));

// The last non-empty part of a path split at "\" and "/"; the whole text when there is none.
export function baseName(path) {
  const parts = String(path).split(/[\\/]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : String(path);
}

// The text before the last backslash, unless that backslash is the first character.
export function parentPath(path) {
  const text = String(path);
  const at = text.lastIndexOf('\\');
  return at > 0 ? text.slice(0, at) : text;
}

// "A", "A y B", "A, B y C".
export function joinWithY(items) {
  if (items.length < 2) return items.join('');
  return `${items.slice(0, -1).join(', ')} y ${items[items.length - 1]}`;
}

// Singular for exactly one, plural for zero and two or more.
export const plural = (n, one, many) => (n === 1 ? one : many);

// A number of days as the assistant words it: "1 día", "1 semana", "2 semanas", "3 semanas",
// "1 mes", "2 meses", "3 meses", "6 meses", "1 año", else "{n} días".
const DAY_WORDS = new Map([
  [1, '1 día'],
  [7, '1 semana'],
  [14, '2 semanas'],
  [21, '3 semanas'],
  [30, '1 mes'],
  [60, '2 meses'],
  [90, '3 meses'],
  [180, '6 meses'],
  [365, '1 año'],
]);
export const formatDays = (days) => DAY_WORDS.get(days) ?? `${days} días`;
