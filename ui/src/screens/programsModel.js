// What the Programas screen shows, worked out from the overview and the movable list: the
// programs grouped by installation, the not-used texts, searching and sorting, and what
// "mover=grandes" does.
import { foldText } from '../lib/text.js';

const NOT_USED_CUTOFF_MS = 15_552_000_000; // 180 days
const MONTH_MS = 2_630_016_000;
const MICROSOFT_365 = /^o365[^|]*\|microsoft corporation\|/i;
const LANGUAGE_SUFFIX = /\s*-\s*[a-z]{2,3}-[a-z]{2}$/i;

// The programs of the overview as the screen lists them: one per installation group (entries
// without a group stand alone), in the order of first appearance. A group of several shows its
// biggest entry (the first among equals) with the first icon any entry has, the group's own
// name, and canUninstall only when every entry can go and none is essential. Each shown program
// carries its entries.
export function groupPrograms(programs) {
  const groups = new Map();
  for (const entry of programs ?? []) {
    const id = entry.installationGroup ? `group:${entry.installationGroup}` : `key:${entry.key}`;
    if (!groups.has(id)) groups.set(id, []);
    groups.get(id).push(entry);
  }
  return [...groups.values()].map((entries) => {
    if (entries.length === 1) return { ...entries[0], entries };
    const biggest = entries.reduce((best, e) => ((e.bytes ?? 0) > (best.bytes ?? 0) ? e : best));
    const group = biggest.installationGroup;
    return {
      ...biggest,
      icon: entries.find((e) => e.icon)?.icon ?? null,
      name: MICROSOFT_365.test(group) ? 'Microsoft 365' : biggest.name.replace(LANGUAGE_SUFFIX, ''),
      canUninstall: entries.every((e) => e.canUninstall && !e.essential),
      entries,
    };
  });
}

// "Sin abrir desde hace {n} meses|años" for a desktop program, not essential, whose last use
// and install are both older than 180 days before `now` (ms); else null.
export function notUsedText(program, now) {
  if (!program.lastUsed || program.origin === 'store' || program.essential) return null;
  const cutoff = new Date(now - NOT_USED_CUTOFF_MS).toISOString().slice(0, 10);
  if (program.lastUsed >= cutoff || (program.installed && program.installed >= cutoff)) return null;
  const months = Math.floor((now - new Date(program.lastUsed).getTime()) / MONTH_MS);
  if (months >= 24) return `Sin abrir desde hace ${Math.floor(months / 12)} años`;
  return `Sin abrir desde hace ${months} meses`;
}

// The shown programs with an entry whose name or publisher holds the search text, letter case
// and accents aside.
export function filterPrograms(shown, search) {
  const needle = foldText(search.trim());
  if (needle === '') return shown;
  const holds = (text) => foldText(text).includes(needle);
  return shown.filter((p) => p.entries.some((e) => holds(e.name) || holds(e.publisher)));
}

// Sorted copies: "size" biggest first; "lastUsed" oldest last use first, never used last.
export function sortPrograms(shown, sort) {
  const list = [...shown];
  if (sort === 'lastUsed') {
    return list.sort((a, b) => {
      if (!a.lastUsed || !b.lastUsed) return (a.lastUsed ? 0 : 1) - (b.lastUsed ? 0 : 1);
      return a.lastUsed < b.lastUsed ? -1 : a.lastUsed > b.lastUsed ? 1 : 0;
    });
  }
  return list.sort((a, b) => (b.bytes ?? 0) - (a.bytes ?? 0));
}

// The drive of the applications folder: its first two characters ("D:").
export const applicationDrive = (overview) => String(overview?.applicationsDir ?? '').slice(0, 2);

// The move method of `key` in the movable list, or null.
export const methodOf = (movable, key) =>
  movable?.movable?.find((m) => m.key === key)?.method ?? null;

const TEXT_NO_SAFE_MOVE = 'No puedo mover ningún programa sin riesgo. ';
const TEXT_MOVABLE_FAILED =
  'No he podido comprobar qué programas se pueden mover. Lo vuelvo a intentar solo en un rato.';
const TEXT_UNINSTALL_INSTEAD =
  'Si te falta sitio, desinstala lo que no uses: abajo están los más grandes primero.';

// What "mover=grandes" does with the shown programs: {kind: 'link', programs} moves them at
// once, {kind: 'one', program} opens its move dialog, {kind: 'several', programs} asks first,
// {kind: 'none', text} explains why nothing moves.
export function bigMovePlan(shown, movable, movableFailed, movedKeys, drive) {
  const big = shown.filter((p) => p.advice === 'moveToApplications' && !movedKeys.includes(p.key));
  const candidates = big.filter((p) => {
    const method = methodOf(movable, p.key);
    return p.entries.length === 1 && method && method.kind !== 'store';
  });
  if (candidates.length > 0 && candidates.every((p) => methodOf(movable, p.key).kind === 'link')) {
    return { kind: 'link', programs: candidates };
  }
  if (candidates.length === 1) return { kind: 'one', program: candidates[0] };
  if (candidates.length > 1) return { kind: 'several', programs: candidates };
  if (movableFailed) return { kind: 'none', text: TEXT_NO_SAFE_MOVE + TEXT_MOVABLE_FAILED };
  const store = big.filter((p) => p.entries.length === 1 && p.origin === 'store');
  if (store.length > 0) {
    const verb = store.length === 1 ? 'es' : 'son';
    const names = store.map((p) => p.name).join(', ');
    return {
      kind: 'none',
      text: `${TEXT_NO_SAFE_MOVE}${names} ${verb} de Microsoft Store: pulsa «Mover a ${drive}» en su fila y Windows te guía.`,
    };
  }
  const blocked = big.filter((p) => p.entries.length > 1 || !methodOf(movable, p.key));
  if (blocked.length > 0) {
    const reasons = blocked.map((p) => {
      const reason = movable?.blocked?.find((b) => b.key === p.key)?.reason;
      return reason ? `${p.name}: ${reason.slice(0, -1)}` : p.name;
    });
    return {
      kind: 'none',
      text: `${TEXT_NO_SAFE_MOVE}${reasons.join('. ')}. Por eso no lo muevo. ${TEXT_UNINSTALL_INSTEAD}`,
    };
  }
  return {
    kind: 'none',
    text: `${TEXT_NO_SAFE_MOVE}Ya no quedan programas grandes que mover. ${TEXT_UNINSTALL_INSTEAD}`,
  };
}
