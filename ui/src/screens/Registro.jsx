// The history screen "Registro de Quib": a 30-day summary, the journal runs day by day with
// their actions, and the log of installed and uninstalled programs.
import { useEffect, useRef, useState } from 'react';
import {
  ArrowRightLeft,
  ChevronDown,
  Folder,
  Images,
  Link as LinkIcon,
  Package,
  PackageMinus,
  PackagePlus,
  RotateCcw,
  ShieldCheck,
  Sparkles,
  Trash,
} from 'lucide-react';
import { historyActions, historySummary, programInstallations } from '../api/index.js';
import { ErrorLine, LoadingLine, TEXT_LOADING } from '../components/widgets.jsx';
import {
  baseName,
  clockTime,
  dayLabel,
  formatBytes,
  formatCount,
  parentPath,
  plural,
} from '../lib/format.js';
import { useOwnLoader } from '../lib/loader.js';
import BackLink from './BackLink.jsx';
import { useHistoryRuns, useTrashItems } from './useHistoryData.js';

export const TEXT_EMPTY_JOURNAL =
  'Todavía no hay nada. Cuando Quib ordene, limpie o mueva algo, aparecerá aquí.';
export const FIRST_ROWS = 30;
export const MORE_ROWS = 90;

export const ACTION_KINDS = {
  mover: { label: 'Movido', icon: ArrowRightLeft, one: 'movido', many: 'movidos' },
  papelera: { label: 'Quitado', icon: Trash, one: 'quitado', many: 'quitados' },
  enlazar: {
    label: 'Añadido al álbum',
    icon: LinkIcon,
    one: 'añadido a un álbum',
    many: 'añadidos a álbumes',
  },
  quitar_enlace: {
    label: 'Quitado del álbum',
    icon: LinkIcon,
    one: 'quitado de un álbum',
    many: 'quitados de álbumes',
  },
  restaurar: { label: 'Restaurado', icon: RotateCcw, one: 'restaurado', many: 'restaurados' },
  eliminar_definitivo: {
    label: 'Eliminado definitivamente',
    icon: Trash,
    one: 'eliminado del todo',
    many: 'eliminados del todo',
  },
  borrar_temporal: {
    label: 'Temporal eliminado',
    icon: Trash,
    one: 'temporal eliminado',
    many: 'temporales eliminados',
  },
};
const kindOf = (kind) => ACTION_KINDS[kind] ?? { label: kind, icon: Sparkles, one: kind, many: kind };

const INSTALLATION_SECTIONS = ['inventory'];
const INSTALLATION_KINDS = {
  instalado: { label: 'Instalado', icon: PackagePlus, muted: false },
  desinstalado: { label: 'Desinstalado', icon: PackageMinus, muted: true },
};

// The icon of a run, from its description.
export function runIcon(description) {
  const d = String(description).toLowerCase();
  const has = (...words) => words.some((w) => d.includes(w));
  if (has('restaurar', 'deshacer')) return RotateCcw;
  if (has('organiz', 'foto', 'vídeo', 'iphone')) return Images;
  if (has('álbum')) return LinkIcon;
  if (has('programa', 'restos')) return Package;
  if (has('copia')) return ShieldCheck;
  if (has('mover', 'traslad')) return ArrowRightLeft;
  return Sparkles;
}

const WHOLE_TITLES = {
  'Limpieza: Temporales de tu usuario': 'Archivos basura de Windows',
  'Limpieza: Temporales y cachés del sistema': 'Archivos basura de Windows',
  'Limpieza: Vaciar la Papelera de reciclaje': 'Papelera de reciclaje',
};

// The title of a run, from its description.
export function runTitle(description) {
  let t = WHOLE_TITLES[description] ?? description;
  if (t.startsWith('Limpieza: ')) t = t.slice('Limpieza: '.length);
  if (t === 'Restos de programas desinstalados') t = 'Lo que dejaron los programas desinstalados';
  return t;
}

// A reason without a trailing drive path in brackets.
export const cleanReason = (reason) => String(reason).replace(/\s*\([A-Za-z]:\\[^)]*\)\s*$/, '');

// "3 movidos · 1 quitado": counts per kind, highest first, ties in order of first occurrence.
export function kindsLine(actions) {
  const counts = new Map();
  actions.forEach((a) => counts.set(a.kind, (counts.get(a.kind) ?? 0) + 1));
  return [...counts.entries()]
    .map(([kind, n], order) => ({ kind, n, order }))
    .sort((a, b) => b.n - a.n || a.order - b.order)
    .map(({ kind, n }) => `${formatCount(n)} ${plural(n, kindOf(kind).one, kindOf(kind).many)}`)
    .join(' · ');
}

// "1 elemento no se pudo tocar: {firstError}"; without a first error the sentence ends there.
export function runWarning(run) {
  const text =
    run.errors === 1
      ? '1 elemento no se pudo tocar'
      : `${formatCount(run.errors)} elementos no se pudieron tocar`;
  return run.firstError ? `${text}: ${run.firstError}` : text;
}

// Drawn once both its own answer and the trash have been read: a count that was never read is
// not shown as 0.
function Summary({ version, trashCount }) {
  const [summary, setSummary] = useState(null);
  useEffect(() => {
    let alive = true;
    historySummary().then(
      (s) => alive && setSummary(s),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [version]);
  if (!summary || trashCount === null) return null;
  const tiles = [
    [formatCount(summary.ordered), 'fotos y archivos puestos en su sitio'],
    [formatBytes(summary.freedBytes), 'de espacio liberado'],
    [formatBytes(summary.movedBytes), 'movidos a otra carpeta o disco'],
    [
      formatCount(trashCount),
      plural(trashCount, 'cosa ahora en la papelera de Quib', 'cosas ahora en la papelera de Quib'),
    ],
  ];
  return (
    <section className="history-summary" aria-labelledby="history-summary-title">
      <h2 id="history-summary-title">En los últimos 30 días</h2>
      <div className="summary-tiles">
        {tiles.map(([value, caption]) => (
          <div key={caption} className="summary-tile">
            <span className="summary-value">{value}</span>
            <span className="muted">{caption}</span>
          </div>
        ))}
      </div>
    </section>
  );
}

function ActionRow({ action }) {
  const kind = kindOf(action.kind);
  const shown = action.kind === 'restaurar' && action.to ? action.to : action.from;
  const Icon = action.isFolder ? Folder : kind.icon;
  const where =
    action.kind === 'mover' && action.to
      ? `${parentPath(action.from)} → ${parentPath(action.to)}`
      : parentPath(shown);
  return (
    <li className="action-row">
      <Icon size={18} aria-hidden="true" className="action-icon" />
      <div className="action-text">
        <p>
          <strong>{baseName(shown)}</strong> <span className="muted">· {kind.label}</span>
          {action.status === 'deshecha' && <span className="badge">Deshecho</span>}
          {action.status === 'fallida' && <span className="badge badge-error">No se pudo</span>}
        </p>
        <p className="action-path" title={action.to ? `${action.from} → ${action.to}` : action.from}>
          {where}
        </p>
        {action.reason && <p className="action-reason">{cleanReason(action.reason)}</p>}
        {action.error && <p className="action-error">{action.error}</p>}
      </div>
      <span className="action-bytes">{action.bytes > 0 ? formatBytes(action.bytes) : null}</span>
    </li>
  );
}

function RunCard({ run, version }) {
  const [open, setOpen] = useState(false);
  const [rows, setRows] = useState(FIRST_ROWS);
  const [actions, setActions] = useState(null);
  const request = useRef(0);
  const Icon = runIcon(run.description);
  const title = runTitle(run.description);

  useEffect(() => {
    if (!open) return undefined;
    const mine = ++request.current;
    historyActions(run.id).then(
      (list) => request.current === mine && setActions(list ?? []),
      () => request.current === mine && setActions([]),
    );
    return () => {
      request.current++;
    };
  }, [open, version, run.id]);

  const toggle = () => {
    setOpen((o) => !o);
    setRows(FIRST_ROWS);
    if (open) setActions(null);
  };

  let meta = `${clockTime(run.startedAt)} · ${formatCount(run.actions)} ${plural(run.actions, 'elemento', 'elementos')}`;
  if (run.bytes > 0) meta += ` · ${formatBytes(run.bytes)}`;
  const remaining = actions ? actions.length - rows : 0;
  return (
    <article className="card run-card">
      <button type="button" className="run-header" aria-expanded={open} aria-label={title} onClick={toggle}>
        <Icon size={20} aria-hidden="true" className={run.errors > 0 ? 'run-icon warning' : 'run-icon'} />
        <span className="run-heading">
          <span className="run-title">{title}</span>
          <span className="muted run-meta">{meta}</span>
        </span>
        <ChevronDown size={18} aria-hidden="true" className="run-chevron" />
      </button>
      {run.errors > 0 && (
        <p className="run-warning">
          {runWarning(run)}
        </p>
      )}
      {open && (
        <div className="run-detail">
          {actions === null ? (
            <p className="muted" role="status">
              {TEXT_LOADING}
            </p>
          ) : actions.length === 0 ? (
            <p className="muted">No hay detalle de esta tarea.</p>
          ) : (
            <>
              <p className="kinds-line">{kindsLine(actions)}</p>
              <ul className="action-list" aria-label={`Acciones de ${run.description}`}>
                {actions.slice(0, rows).map((a) => (
                  <ActionRow key={a.id} action={a} />
                ))}
              </ul>
              {remaining > 0 && (
                <button type="button" className="button more-button" onClick={() => setRows((r) => r + MORE_ROWS)}>
                  {`Ver ${formatCount(Math.min(remaining, MORE_ROWS))} más de ${formatCount(remaining)}`}
                </button>
              )}
            </>
          )}
        </div>
      )}
    </article>
  );
}

// The runs by day; until they have been read, the loading line (or nothing beside an error).
function RunList({ data }) {
  if (!data.loaded) return data.error ? null : <LoadingLine />;
  const runs = data.value.filter((r) => r.actions > 0 || r.errors > 0);
  if (runs.length === 0) return <p className="muted empty-text">{TEXT_EMPTY_JOURNAL}</p>;
  const now = new Date();
  const groups = [];
  runs.forEach((run) => {
    const label = dayLabel(run.startedAt, now);
    let group = groups.find((g) => g.label === label);
    if (!group) groups.push((group = { label, runs: [] }));
    group.runs.push(run);
  });
  return groups.map((g) => (
    <section key={g.label} className="day-group" aria-label={g.label}>
      <h3>{g.label}</h3>
      {g.runs.map((run) => (
        <RunCard key={run.id} run={run} version={data.version} />
      ))}
    </section>
  ));
}

// The day of an installation event as it reads in a sentence ("hoy", "ayer", "el 3 de mayo").
function eventDay(at, now) {
  const label = dayLabel(at, now);
  if (label === 'Hoy') return 'hoy';
  if (label === 'Ayer') return 'ayer';
  return `el ${label}`;
}

function Installations() {
  const [installations] = useOwnLoader(programInstallations, INSTALLATION_SECTIONS);
  if (installations.error) {
    return (
      <p className="error-line" role="alert">
        No se pudo consultar el registro de instalaciones.
      </p>
    );
  }
  if (!installations.loaded) {
    return (
      <p className="muted" role="status">
        Consultando las instalaciones…
      </p>
    );
  }
  const events = installations.value ?? [];
  if (events.length === 0) {
    return <p className="muted empty-text">Todavía no hay programas instalados ni desinstalados registrados.</p>;
  }
  const now = new Date();
  return (
    <ul className="card installations" aria-label="Programas instalados y desinstalados">
      {events.map((e, i) => {
        const kind = INSTALLATION_KINDS[e.kind] ?? INSTALLATION_KINDS.instalado;
        const Icon = kind.icon;
        return (
          <li key={`${e.at}-${e.name}-${i}`} className="installation-row">
            <Icon size={18} aria-hidden="true" className={kind.muted ? 'muted' : 'installation-icon'} />
            <span className="installation-name">{e.name}</span>
            <span className="muted">{`${kind.label} ${eventDay(e.at, now)} a las ${clockTime(e.at)}`}</span>
          </li>
        );
      })}
    </ul>
  );
}

const TABS = [
  { id: 'runs', label: 'Lo que ha hecho Quib' },
  { id: 'programs', label: 'Programas' },
];

export default function Registro() {
  const runs = useHistoryRuns();
  const trash = useTrashItems();
  const [tab, setTab] = useState('runs');
  return (
    <section className="screen history-screen">
      <header className="screen-header">
        <BackLink />
        <h1>Registro de Quib</h1>
        <p className="muted">Todo lo que hace Quib queda apuntado aquí, día a día.</p>
      </header>
      <Summary version={runs.version} trashCount={trash.loaded ? trash.value.length : null} />
      {/* Two pressed-or-not buttons that choose the list below (not tabs: there is no panel to
          step between with the arrow keys). */}
      <div className="segmented" role="group" aria-label="Qué ver">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            aria-pressed={tab === t.id}
            className={tab === t.id ? 'segment selected' : 'segment'}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <ErrorLine error={runs.error ?? trash.error} />
      {tab === 'runs' ? <RunList data={runs} /> : <Installations />}
    </section>
  );
}
