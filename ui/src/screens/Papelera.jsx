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
import { reloadTrash, useTrashItems } from './useHistoryData.js';

export const LEAVE_MS = 1850;
const DAY_MS = 86_400_000;

const ACTIONS = {
  recuperado: {
    normal: restoreTrashItems,
    admin: restoreTrashItemsAsAdmin,
    fallback: 'No se pudo recuperar todo.',
    done: 'He recuperado',
    button: 'recover',
  },
  eliminado: {
    normal: deleteTrashItems,
    admin: deleteTrashItemsAsAdmin,
    fallback: 'No se pudo eliminar todo.',
    done: 'He eliminado del todo',
    button: 'delete',
  },
};

// The elevated commands' answer when the user refuses the permission prompt begins so.
const REFUSED_PREFIX = 'No se concedió el permiso de administrador';
const TEXT_ADMIN_REFUSED =
  ', pero lo que venía de Program Files sigue en la papelera: no se concedió el permiso de administrador.';
const TEXT_ADMIN_FAILED = '. Con lo que venía de Program Files: ';

// The toast of a failed elevated part after `doneCount` ordinary items were already recovered
// or deleted: it says what was done and what was not, since the elevated command's own text
// ("no se ha eliminado nada") speaks only of its own part. With nothing done, that text as is.
export function adminFailureText(kind, doneCount, error) {
  if (doneCount === 0) return error;
  const done = `${ACTIONS[kind].done} ${formatCount(doneCount)} ${plural(doneCount, 'cosa', 'cosas')}`;
  if (error.startsWith(REFUSED_PREFIX)) return done + TEXT_ADMIN_REFUSED;
  return done + TEXT_ADMIN_FAILED + error;
}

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
    <li className="trash-row" data-id={item.id}>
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

// Where focus goes once an action has ended, unless the user has put it elsewhere meanwhile:
// back to the button that started it while that button is still there; else, when its row has
// left, to the same button of the next row (or of the one before); else to the screen's title.
function restoreFocus(plan, screen, heading) {
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected && !active.disabled) return;
  const usable = (el) => el && el.isConnected && !el.disabled;
  if (usable(plan.opener)) {
    plan.opener.focus();
    return;
  }
  for (const id of plan.neighbours) {
    const button = screen.querySelector(`li[data-id="${id}"] button.${plan.button}`);
    if (usable(button)) {
      button.focus();
      return;
    }
  }
  heading.focus();
}

export default function Papelera() {
  const trash = useTrashItems();
  const now = useRef(Date.now()).current;
  const [hidden, setHidden] = useState(() => new Set());
  const [leaving, setLeaving] = useState([]);
  const [busy, setBusy] = useState(false);
  // null, {kind: 'empty', opener} or {kind: 'one', item, opener}
  const [confirm, setConfirm] = useState(null);
  const alive = useRef(true);
  const timers = useRef([]);
  const focusPlan = useRef(null);
  const screenRef = useRef(null);
  const headingRef = useRef(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      timers.current.forEach(clearTimeout);
    };
  }, []);

  useEffect(() => {
    if (busy || !focusPlan.current) return;
    const plan = focusPlan.current;
    focusPlan.current = null;
    restoreFocus(plan, screenRef.current, headingRef.current);
  }, [busy]);

  const items = trash.value ?? [];
  const visible = items.filter((item) => !hidden.has(item.id));
  const total = visible.reduce((sum, item) => sum + (item.bytes ?? 0), 0);

  // Shows `done` leaving their places for LEAVE_MS and hides them from then on.
  const leave = (done, kind) => {
    const rows = done.map((item) => ({ item, kind, index: items.findIndex((t) => t.id === item.id) }));
    setLeaving((list) => [...list, ...rows]);
    setHidden((set) => new Set([...set, ...done.map((i) => i.id)]));
    const timer = setTimeout(() => {
      if (alive.current) setLeaving((list) => list.filter((r) => !rows.includes(r)));
    }, LEAVE_MS);
    timers.current.push(timer);
  };

  // Recovers or deletes `targets`: the ordinary ones first, then those that need administrator
  // rights through the elevated command. What was done leaves the list; when anything failed,
  // the toast says so and the list is read again at once, since part of it may have changed.
  const act = async (targets, kind, opener) => {
    const calls = ACTIONS[kind];
    const ids = new Set(targets.map((i) => i.id));
    const at = visible.findIndex((i) => ids.has(i.id));
    const rest = visible.filter((i) => !ids.has(i.id));
    focusPlan.current = {
      opener,
      button: calls.button,
      neighbours: [...rest.slice(Math.max(at, 0)), ...rest.slice(0, Math.max(at, 0)).reverse()].map((i) => i.id),
    };
    setBusy(true);
    const normal = targets.filter((i) => !i.needsAdmin);
    const admin = targets.filter((i) => i.needsAdmin);
    let done = [];
    let failure = null;
    try {
      if (normal.length > 0) {
        const result = await calls.normal(normal.map((i) => i.id));
        if (result?.failed > 0) throw result.firstError || calls.fallback;
        done = normal;
      }
      if (admin.length > 0) {
        try {
          await calls.admin(admin.map((i) => i.id));
          done = targets;
        } catch (e) {
          failure = adminFailureText(kind, done.length, errorText(e));
        }
      }
    } catch (e) {
      failure = errorText(e);
    }
    if (!alive.current) return;
    if (done.length > 0) leave(done, kind);
    if (failure) {
      showToast(failure, 'error');
      reloadTrash();
    }
    setBusy(false);
  };

  const confirmEmpty = () => {
    const { opener } = confirm;
    setConfirm(null);
    act(visible, 'eliminado', opener);
  };
  const confirmOne = () => {
    const { item, opener } = confirm;
    setConfirm(null);
    act([item], 'eliminado', opener);
  };

  const shown = shownList(visible, leaving);
  let body = null;
  if (!trash.loaded) body = trash.error ? null : <LoadingLine />;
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
              <button
                type="button"
                className="pill-button recover"
                disabled={busy}
                onClick={(e) => act(visible, 'recuperado', e.currentTarget)}
              >
                <RotateCcw size={16} aria-hidden="true" />
                Recuperar todo
              </button>
              <button
                type="button"
                className="pill-button delete"
                disabled={busy}
                onClick={(e) => setConfirm({ kind: 'empty', opener: e.currentTarget })}
              >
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
                onRecover={(e) => act([row.item], 'recuperado', e.currentTarget)}
                onDelete={(e) => setConfirm({ kind: 'one', item: row.item, opener: e.currentTarget })}
              />
            ),
          )}
        </ul>
      </>
    );
  }

  return (
    <section className="screen trash-screen" ref={screenRef}>
      <header className="screen-header">
        <BackLink />
        <h1 ref={headingRef} tabIndex={-1}>
          Papelera de Quib
        </h1>
        <p className="muted">Lo que Quib quita se queda aquí 30 días.</p>
        <p className="tip-line">
          ¿Quieres que no se vuelva a quitar? Cámbialo en <Link to="/organizacion">Organización</Link>.
        </p>
      </header>
      <ErrorLine error={trash.error} />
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
