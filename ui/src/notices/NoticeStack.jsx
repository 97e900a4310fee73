// The notices column at the bottom right: status items, uninstalls, the move batch and toasts,
// each as an open bubble or a minimised sphere.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { Minimize2, X } from 'lucide-react';
import { settingsOverview } from '../api/index.js';
import { errorText } from '../lib/errors.js';
import { useOwnLoader } from '../lib/loader.js';
import { useMoveState } from '../stores/moveQueue.js';
import { useToasts } from '../stores/toasts.js';
import { useUninstalls } from '../stores/uninstalls.js';
import {
  MINIMISED_KEY,
  OPENED_KEY,
  buildNotices,
  isSphere,
  readKeys,
  writeKeys,
} from './notices.js';

const STATUS_SECTIONS = ['settings', 'health', 'devices', 'backup'];
const TEXT_WAIT = 'Un momento…';
// The custom properties of the scrolling content that hold the notices' height (down to the
// content's bottom edge) and the column's width.
const NOTICES_HEIGHT = '--notices-height';
const NOTICES_WIDTH = '--notices-width';

export default function NoticeStack() {
  // A failing call keeps the status list read last.
  const [overview, reload] = useOwnLoader(settingsOverview, STATUS_SECTIONS);
  const status = overview.value?.status ?? [];
  const [minimised, setMinimised] = useState(() => readKeys(MINIMISED_KEY));
  const [opened, setOpened] = useState(() => readKeys(OPENED_KEY));
  const [busy, setBusy] = useState({});
  const [failures, setFailures] = useState({});
  const alive = useRef(true);
  const columnRef = useRef(null);
  const toasts = useToasts();
  const uninstalls = useUninstalls();
  const move = useMoveState();

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Toasts come last: when the column is taller than the window, a new one is scrolled into
  // view rather than left below its edge.
  const lastToast = toasts.length > 0 ? toasts[toasts.length - 1].id : null;
  useEffect(() => {
    const column = columnRef.current;
    if (lastToast !== null && column) column.scrollTop = column.scrollHeight;
  }, [lastToast]);

  const notices = buildNotices({ status, uninstalls, move, toasts });

  // While notices are drawn, the content that scrolls under them keeps their height as scroll
  // padding at its bottom: a control that gets the keyboard focus is scrolled clear of them,
  // not left with its focus ring under a bubble. Their width lets a screen keep what it docks
  // at the bottom beside them (Inicio's composer).
  const drawn = notices.length > 0;
  useLayoutEffect(() => {
    const column = columnRef.current;
    const scroller = column?.parentElement;
    if (!drawn || !column || !scroller) return undefined;
    const keepClear = () => {
      const below = scroller.getBoundingClientRect().bottom - column.getBoundingClientRect().bottom;
      scroller.style.setProperty(NOTICES_HEIGHT, `${Math.ceil(column.offsetHeight + Math.max(below, 0))}px`);
      scroller.style.setProperty(NOTICES_WIDTH, `${Math.ceil(column.offsetWidth)}px`);
    };
    keepClear();
    const observer = new ResizeObserver(keepClear);
    observer.observe(column);
    return () => {
      observer.disconnect();
      scroller.style.removeProperty(NOTICES_HEIGHT);
      scroller.style.removeProperty(NOTICES_WIDTH);
    };
  }, [drawn]);

  const setLists = (nextMinimised, nextOpened) => {
    const m = [...new Set(nextMinimised)];
    const o = [...new Set(nextOpened)];
    setMinimised(m);
    setOpened(o);
    writeKeys(MINIMISED_KEY, m);
    writeKeys(OPENED_KEY, o);
  };
  const open = (key) =>
    setLists(
      minimised.filter((k) => k !== key),
      [...opened, key],
    );
  const minimise = (key) =>
    setLists(
      [...minimised, key],
      opened.filter((k) => k !== key),
    );

  const act = async (key, action) => {
    setBusy((b) => ({ ...b, [key]: true }));
    setFailures((f) => ({ ...f, [key]: null }));
    try {
      await action();
      reload();
    } catch (e) {
      if (alive.current) setFailures((f) => ({ ...f, [key]: errorText(e) }));
    } finally {
      if (alive.current) setBusy((b) => ({ ...b, [key]: false }));
    }
  };

  if (!drawn) return null;
  return (
    <section className="notice-stack" aria-label="Avisos" ref={columnRef}>
      {notices.map((notice) =>
        isSphere(notice, minimised, opened) ? (
          <Sphere key={notice.key} notice={notice} onOpen={() => open(notice.key)} />
        ) : (
          <Bubble
            key={notice.key}
            notice={notice}
            busy={!!busy[notice.key]}
            failure={failures[notice.key]}
            onAct={(action) => act(notice.key, action)}
            onMinimise={() => minimise(notice.key)}
          />
        ),
      )}
    </section>
  );
}

function Sphere({ notice, onOpen }) {
  const Icon = notice.alert.icon;
  return (
    <button
      type="button"
      className={`notice-sphere level-${notice.level}`}
      aria-label={`Abrir: ${notice.alert.title}`}
      title={notice.alert.title}
      onClick={onOpen}
    >
      <Icon size={20} aria-hidden="true" />
    </button>
  );
}

function Bubble({ notice, busy, failure, onAct, onMinimise }) {
  const { alert } = notice;
  const Icon = alert.icon;
  return (
    <div className={`notice-bubble level-${notice.level}`} role={notice.level === 'error' ? 'alert' : 'status'}>
      <div className="notice-icon">
        <Icon size={20} aria-hidden="true" />
      </div>
      <div className="notice-text">
        <p className="notice-title">{alert.title}</p>
        {alert.detail && <p className="notice-detail">{alert.detail}</p>}
        {notice.progress && (
          <div className="notice-progress" aria-hidden="true">
            <div />
          </div>
        )}
        {(alert.link || alert.run || alert.other) && (
          <div className="notice-buttons">
            {alert.link && (
              <Link className="notice-pill" to={alert.link.to}>
                {alert.link.label}
              </Link>
            )}
            {!alert.link && alert.run && (
              <button
                type="button"
                className="notice-pill"
                disabled={busy}
                onClick={() => onAct(alert.run.action)}
              >
                {busy ? TEXT_WAIT : alert.run.label}
              </button>
            )}
            {alert.other && (
              <button
                type="button"
                className="notice-other"
                disabled={busy}
                onClick={() => onAct(alert.other.action)}
              >
                {alert.other.label}
              </button>
            )}
          </div>
        )}
        {failure && <p className="notice-failure">{failure}</p>}
      </div>
      {notice.close ? (
        <button
          type="button"
          className="notice-corner"
          aria-label="Cerrar el aviso"
          title="Cerrar"
          onClick={notice.close}
        >
          <X size={14} aria-hidden="true" />
        </button>
      ) : (
        <button
          type="button"
          className="notice-corner"
          aria-label={`Minimizar: ${alert.title}`}
          title="Minimizar"
          onClick={onMinimise}
        >
          <Minimize2 size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
