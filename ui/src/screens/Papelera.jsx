// The trash screen "Papelera de Quib": what the program has sent to its own trash, to get back
// or delete for good, with administrator items sent through the elevated commands.
import { useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { Check, File, Folder, RotateCcw, Trash } from 'lucide-react';
import {
  deleteTrashItems,
  deleteTrashItemsAsAdmin,
  restoreTrashItems,
  restoreTrashItemsAsAdmin,
} from '../api/index.js';
import { ConfirmDialog, ErrorLine, LoadingLine } from '../components/widgets.jsx';
import { errorText } from '../lib/errors.js';
import { baseName, formatBytes, formatCount, plural } from '../lib/format.js';
import { showToast } from '../stores/toasts.js';
import BackLink from './BackLink.jsx';
import { useHistoryData } from './useHistoryData.js';

export const LEAVE_MS = 1850;
const DAY_MS = 86_400_000;

const ACTIONS = {
  recuperado: {
    normal: restoreTrashItems,
    admin: restoreTrashItemsAsAdmin,
    fallback: 'No se pudo recuperar todo.',
  },
  eliminado: {
    normal: deleteTrashItems,
    admin: deleteTrashItemsAsAdmin,
    fallback: 'No se pudo eliminar todo.',
  },
};

// "se borra hoy", "queda 1 día", "quedan {n} días": days to deleteAfter from `now`, rounded up.
export function daysLeftText(deleteAfter, now) {
  const n = Math.max(0, Math.ceil((new Date(deleteAfter).getTime() - now) / DAY_MS));
  if (n === 0) return 'se borra hoy';
  if (n === 1) return 'queda 1 día';
  return `quedan ${n} días`;
}

// The two folders above the item, joined with " › "; empty when there is none.
export function placeOf(originalPath) {
  const parts = String(originalPath)
    .split(/[\\/]/)
    .filter((p) => p !== '');
  return parts.slice(Math.max(0, parts.length - 3), -1).join(' › ');
}

// The visible items with the leaving rows put back at their old positions.
export function shownList(visible, leaving) {
  const list = visible.map((item) => ({ item }));
  [...leaving]
    .sort((a, b) => a.index - b.index)
    .forEach((row) => list.splice(Math.min(row.index, list.length), 0, row));
  return list;
}

function emptyBody(count, total, anyAdmin) {
  let text = `Se borrarán del todo ${formatCount(count)} ${plural(count, 'cosa', 'cosas')} (${formatBytes(total)}) y ya no se podrán recuperar.`;
  if (anyAdmin) text += ' Windows te pedirá permiso para lo que venía de Program Files.';
  return text;
}

function deleteOneBody(item) {
  let text = `«${baseName(item.originalPath)}» se borrará del todo y ya no se podrá recuperar.`;
  if (item.needsAdmin) text += ' Windows te pedirá permiso porque venía de Program Files.';
  return text;
}

function ItemRow({ item, now, busy, onRecover, onDelete }) {
  const name = baseName(item.originalPath);
  const Icon = item.isFolder ? Folder : File;
  let line = placeOf(item.originalPath) || 'Su carpeta';
  if (item.bytes > 0) line += ` · ${formatBytes(item.bytes)}`;
  line += ` · ${daysLeftText(item.deleteAfter, now)}`;
  return (
    <li className="trash-row">
      <span className="trash-tile" aria-hidden="true">
        <Icon size={18} />
      </span>
      <span className="trash-text">
        <span className="trash-name">{name}</span>
        <span className="muted">{line}</span>
      </span>
      <button
        type="button"
        className="round-button recover"
        aria-label={`Recuperar ${name}`}
        title="Recuperar"
        disabled={busy}
        onClick={onRecover}
      >
        <RotateCcw size={16} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="round-button delete"
        aria-label={`Eliminar ${name}`}
        title="Eliminar del todo"
        disabled={busy}
        onClick={onDelete}
      >
        <Trash size={16} aria-hidden="true" />
      </button>
    </li>
  );
}

function LeavingRow({ row }) {
  const name = baseName(row.item.originalPath);
  const recovered = row.kind === 'recuperado';
  return (
    <li className={`trash-row leaving ${recovered ? 'recovered' : 'deleted'}`} role="status">
      <span className="trash-tile leaving-icon" aria-hidden="true">
        {recovered ? <Check size={18} /> : <Trash size={18} />}
      </span>
      <span className="trash-text">
        <span className="trash-name">{recovered ? 'Recuperado' : 'Eliminado del todo'}</span>
        <span className="muted">
          {recovered ? `${name} ha vuelto a ${placeOf(row.item.originalPath) || 'su carpeta'}` : name}
        </span>
      </span>
    </li>
  );
}

export default function Papelera() {
  const data = useHistoryData();
  const now = useRef(Date.now()).current;
  const [hidden, setHidden] = useState(() => new Set());
  const [leaving, setLeaving] = useState([]);
  const [busy, setBusy] = useState(false);
  const [confirm, setConfirm] = useState(null); // null, {kind: 'empty'} or {kind: 'one', item}
  const alive = useRef(true);
  const timers = useRef([]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      timers.current.forEach(clearTimeout);
    };
  }, []);

  const visible = data.trash.filter((item) => !hidden.has(item.id));
  const total = visible.reduce((sum, item) => sum + (item.bytes ?? 0), 0);

  const act = async (items, kind) => {
    const calls = ACTIONS[kind];
    setBusy(true);
    try {
      const normal = items.filter((i) => !i.needsAdmin).map((i) => i.id);
      const admin = items.filter((i) => i.needsAdmin).map((i) => i.id);
      if (normal.length > 0) {
        const result = await calls.normal(normal);
        if (result?.failed > 0) throw result.firstError || calls.fallback;
      }
      if (admin.length > 0) await calls.admin(admin);
      if (!alive.current) return;
      const rows = items.map((item) => ({
        item,
        kind,
        index: data.trash.findIndex((t) => t.id === item.id),
      }));
      setLeaving((list) => [...list, ...rows]);
      setHidden((set) => new Set([...set, ...items.map((i) => i.id)]));
      const timer = setTimeout(() => {
        if (alive.current) setLeaving((list) => list.filter((r) => !rows.includes(r)));
      }, LEAVE_MS);
      timers.current.push(timer);
    } catch (e) {
      showToast(errorText(e), 'error');
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const confirmEmpty = () => {
    setConfirm(null);
    act(visible, 'eliminado');
  };
  const confirmOne = () => {
    const { item } = confirm;
    setConfirm(null);
    act([item], 'eliminado');
  };

  const shown = shownList(visible, leaving);
  let body;
  if (data.loading) body = <LoadingLine />;
  else if (shown.length === 0) body = <p className="muted empty-text">La papelera de Quib está vacía.</p>;
  else {
    body = (
      <>
        {visible.length > 0 && (
          <div className="trash-bar">
            <span className="muted">
              {`${formatCount(visible.length)} ${plural(visible.length, 'cosa', 'cosas')} · ${formatBytes(total)}`}
            </span>
            <span className="trash-bar-buttons">
              <button type="button" className="pill-button recover" disabled={busy} onClick={() => act(visible, 'recuperado')}>
                <RotateCcw size={16} aria-hidden="true" />
                Recuperar todo
              </button>
              <button type="button" className="pill-button delete" disabled={busy} onClick={() => setConfirm({ kind: 'empty' })}>
                <Trash size={16} aria-hidden="true" />
                Vaciar todo
              </button>
            </span>
          </div>
        )}
        <ul className="card trash-list" aria-label="En la papelera de Quib">
          {shown.map((row) =>
            row.kind ? (
              <LeavingRow key={`leaving-${row.item.id}`} row={row} />
            ) : (
              <ItemRow
                key={row.item.id}
                item={row.item}
                now={now}
                busy={busy}
                onRecover={() => act([row.item], 'recuperado')}
                onDelete={() => setConfirm({ kind: 'one', item: row.item })}
              />
            ),
          )}
        </ul>
      </>
    );
  }

  return (
    <section className="screen trash-screen">
      <header className="screen-header">
        <BackLink />
        <h1>Papelera de Quib</h1>
        <p className="muted">Lo que Quib quita se queda aquí 30 días.</p>
        <p className="tip-line">
          ¿Quieres que no se vuelva a quitar? Cámbialo en <Link to="/organizacion">Organización</Link>.
        </p>
      </header>
      <ErrorLine error={data.error} />
      {body}
      {confirm?.kind === 'empty' && (
        <ConfirmDialog
          title="Vaciar la papelera de Quib"
          body={emptyBody(visible.length, total, visible.some((i) => i.needsAdmin))}
          confirmLabel="Vaciar todo"
          danger
          busy={busy}
          onConfirm={confirmEmpty}
          onCancel={() => setConfirm(null)}
        />
      )}
      {confirm?.kind === 'one' && (
        <ConfirmDialog
          title="Eliminar del todo"
          body={deleteOneBody(confirm.item)}
          confirmLabel="Eliminar"
          danger
          busy={busy}
          onConfirm={confirmOne}
          onCancel={() => setConfirm(null)}
        />
      )}
    </section>
  );
}
