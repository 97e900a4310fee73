// The programs screen "Programas": every installed program with its size, drive and last use,
// to search and sort, to move off the Windows disk through the move queue and to uninstall
// through the uninstall tracker; the programs Windows needs are listed apart and left alone.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { AppWindow, ArrowDownWideNarrow, ShieldCheck } from 'lucide-react';
import {
  onDataChanged,
  programUninstall,
  programsMovable,
  programsOverview,
  programsRefresh,
} from '../api/index.js';
import { ChoiceMenu, ConfirmDialog, LoadingLine, TEXT_BUSY_WAIT } from '../components/widgets.jsx';
import { errorText, isBusyError } from '../lib/errors.js';
import { formatBytes, formatCount, plural, timeAgo } from '../lib/format.js';
import { useNow } from '../lib/useNow.js';
import { moveProgramsInQueue, useMoveState } from '../stores/moveQueue.js';
import { showToast } from '../stores/toasts.js';
import { trackUninstall, useUninstalls } from '../stores/uninstalls.js';
import {
  applicationDrive,
  bigMovePlan,
  filterPrograms,
  groupPrograms,
  methodOf,
  notUsedText,
  sortPrograms,
} from './programsModel.js';
import './programas.css';

export const PATH = '/programas';
export const BUSY_RETRY_MS = 4000;
export const RETRY_STEP_MS = 1500;
export const MAX_RETRIES = 3;
const SECTIONS = ['programs', 'inventory'];

const TEXT_CHECKING = 'Revisando tus programas…';
const TEXT_NONE_BY_NAME = 'No hay ninguno con ese nombre.';
// The list is empty with nothing searched: what the inventory holds is only Windows' own, or
// nothing at all.
const TEXT_NONE_BUT_ESSENTIAL = 'No hay programas aparte de los fundamentales para Windows.';
const TEXT_NONE_INSTALLED = 'No hay programas instalados.';
const TEXT_SIZE_TOOLTIP = 'Tamaño que indica el propio programa';
const TEXT_CLOSE_UNINSTALL_FIRST = 'Cierra antes el aviso de la desinstalación, a la derecha.';
const TEXT_BODY_GROUP =
  'Quib ejecutará los desinstaladores que Windows registró para quitar la instalación completa. Si Windows muestra una confirmación, sigue sus pasos.';
const TEXT_BODY_STORE =
  'Quib la quitará directamente, sin abrir nada, y después todo lo que haya dejado. Se puede recuperar durante 30 días.';
const TEXT_BODY_DESKTOP =
  'Quib lo desinstalará y quitará todo lo que deje (carpetas, datos y accesos directos). Si el programa abre su propio desinstalador, sigue sus pasos. Lo quitado se puede recuperar durante 30 días.';
const TEXT_BODY_SEVERAL =
  'Quib trasladará estos programas uno por uno y reinstalará los que lo necesiten. Windows puede pedir permiso. Si Quib reinstala un programa, la conservación de sus ajustes depende de su desinstalador.';
const SORT_OPTIONS = [
  { value: 'size', text: 'Tamaño' },
  { value: 'lastUsed', text: 'Último uso' },
];

export const failureAlert = (error) =>
  `No he podido leer tus programas: ${error} Lo vuelvo a intentar solo.`;

// The overview, read one request at a time: a request made while one runs is remembered (a
// refresh wins) and started when it ends; a busy answer is asked again every BUSY_RETRY_MS, any
// other failure 1,500, 3,000 and 4,500 ms after each of the first MAX_RETRIES failures and then
// every 4,500 ms, since the alert promises that it tries again on its own.
function useOverview(onLoaded) {
  const [state, setState] = useState({ overview: null, error: null, loading: false });
  const control = useRef({ running: false, queued: null, retry: null, failures: 0, alive: true });
  const loadedRef = useRef(onLoaded);
  loadedRef.current = onLoaded;

  const load = useCallback((refresh) => {
    const c = control.current;
    if (c.running) {
      c.queued = { refresh: (c.queued?.refresh ?? false) || refresh };
      return;
    }
    clearTimeout(c.retry);
    c.retry = null;
    c.running = true;
    setState((s) => ({ ...s, loading: true }));
    (refresh ? programsRefresh(true) : programsOverview()).then(
      (overview) => {
        if (!c.alive) return;
        c.failures = 0;
        setState({ overview, error: null, loading: false });
        loadedRef.current(overview);
      },
      (e) => {
        if (!c.alive) return;
        const error = errorText(e);
        setState((s) => ({ ...s, error, loading: false }));
        if (isBusyError(error)) {
          c.retry = setTimeout(() => load(refresh), BUSY_RETRY_MS);
        } else {
          c.failures = Math.min(c.failures + 1, MAX_RETRIES);
          c.retry = setTimeout(() => load(refresh), RETRY_STEP_MS * c.failures);
        }
      },
    ).finally(() => {
      c.running = false;
      if (c.alive && c.queued) {
        const next = c.queued;
        c.queued = null;
        load(next.refresh);
      }
    });
  }, []);

  // A data change starts afresh: the pending retry and the failure count are dropped.
  const restart = useCallback(
    (refresh) => {
      const c = control.current;
      clearTimeout(c.retry);
      c.retry = null;
      c.failures = 0;
      load(refresh);
    },
    [load],
  );

  // After a move batch: the overview as it is now; a failure changes nothing.
  const show = useCallback((overview) => {
    if (!control.current.alive) return;
    setState((s) => ({ ...s, overview, error: null }));
    loadedRef.current(overview);
  }, []);

  useEffect(() => {
    const c = control.current;
    c.alive = true;
    const first = setTimeout(() => load(true), 0);
    const stop = onDataChanged(SECTIONS, (sections) => restart(sections.includes('programs')));
    return () => {
      c.alive = false;
      clearTimeout(first);
      clearTimeout(c.retry);
      stop();
    };
  }, [load, restart]);

  return [state, show, restart];
}

// The movable list, read again only for an overview with a new checkedAt.
function useMovable() {
  const [movable, setMovable] = useState({ value: null, loading: false, failed: false });
  const noted = useRef({ checkedAt: undefined, loading: false, alive: true });
  useEffect(() => {
    const n = noted.current;
    n.alive = true;
    return () => {
      n.alive = false;
    };
  }, []);
  const loadFor = useCallback((checkedAt) => {
    const n = noted.current;
    if (n.loading || (n.checkedAt !== undefined && n.checkedAt === checkedAt)) return;
    n.loading = true;
    setMovable((m) => ({ ...m, loading: true }));
    programsMovable().then(
      (value) => {
        n.loading = false;
        n.checkedAt = checkedAt;
        if (n.alive) setMovable({ value, loading: false, failed: false });
      },
      () => {
        n.loading = false;
        if (n.alive) setMovable((m) => ({ ...m, loading: false, failed: true }));
      },
    );
  }, []);
  return [movable, loadFor];
}

function ProgramIcon({ src }) {
  const [broken, setBroken] = useState(false);
  useEffect(() => setBroken(false), [src]);
  if (!src || broken) {
    return (
      <span className="program-icon program-icon-empty" aria-hidden="true">
        <AppWindow size={20} />
      </span>
    );
  }
  return <img className="program-icon" src={src} alt="" onError={() => setBroken(true)} />;
}

// One program's row, drawn again only when its own props change (a sort or a search change
// of hundreds of programs reorders the rows without drawing each again). `onMove` and
// `onUninstall` are stable; `method` is its move method when it can be moved now.
const ProgramRow = memo(function ProgramRow({
  program,
  now,
  drive,
  method,
  moveDisabled,
  uninstallDisabled,
  onMove,
  onUninstall,
}) {
  const details = program.essential
    ? [program.essential]
    : [
        program.publisher,
        program.drive ? `Disco ${program.drive.replace(':', '')}` : null,
        notUsedText(program, now),
      ].filter(Boolean);
  const actions = !program.essential && (method || program.canUninstall);
  return (
    <li className="program-row" data-key={program.key}>
      <ProgramIcon src={program.icon} />
      <span className="program-text">
        {/* A long name is cut with "…" where the row is narrow: the whole of it shows on
            hover, and the text itself stays whole for assistive technology. */}
        <span className="program-name" title={program.name}>
          <strong>{program.name}</strong>
          {program.origin === 'store' && <span className="badge">Microsoft Store</span>}
        </span>
        {details.length > 0 && <span className="muted program-detail">{details.join(' · ')}</span>}
      </span>
      <span
        className="program-size"
        title={program.approx ? TEXT_SIZE_TOOLTIP : undefined}
      >
        {program.approx ? `≈ ${formatBytes(program.bytes)}` : formatBytes(program.bytes)}
      </span>
      {actions && (
        <span className="program-actions">
          {method && (
            <button
              type="button"
              className="pill-button"
              aria-label={`Mover a ${drive} ${program.name}`}
              disabled={moveDisabled}
              onClick={() => onMove(program, method)}
            >
              {`Mover a ${drive}`}
            </button>
          )}
          {program.canUninstall && (
            <button
              type="button"
              className="pill-button delete"
              aria-label={`Desinstalar ${program.name}`}
              disabled={uninstallDisabled}
              title={uninstallDisabled ? TEXT_CLOSE_UNINSTALL_FIRST : undefined}
              onClick={() => onUninstall(program)}
            >
              Desinstalar
            </button>
          )}
        </span>
      )}
    </li>
  );
});

// Reads the query parameters of "/programas" once they are set: "orden=uso" sorts by last use,
// "desinstalar" and "mover" become a pending request; all of them are cleared.
function useQueryRequests(setSort, setPending) {
  const location = useLocation();
  const navigate = useNavigate();
  const current = location.pathname.toLowerCase().replace(/\/+$/, '') === PATH;
  useEffect(() => {
    if (!current || location.search === '') return undefined;
    const params = new URLSearchParams(location.search);
    const timer = setTimeout(() => {
      if (params.get('orden') === 'uso') setSort('lastUsed');
      else if (params.has('desinstalar')) setPending({ kind: 'desinstalar', key: params.get('desinstalar') });
      else if (params.has('mover')) setPending({ kind: 'mover', key: params.get('mover') });
      else return;
      navigate(PATH, { replace: true });
    }, 0);
    return () => clearTimeout(timer);
  }, [current, location.search, navigate, setSort, setPending]);
}

// The keys of the tracked uninstalls whose program is known to be gone (past "waiting").
const goneKeysOf = (uninstalls) =>
  uninstalls
    .filter((e) => e.phase !== 'waiting')
    .map((e) => e.key)
    .sort()
    .join('\n');

export default function Programas() {
  const [movable, loadMovableFor] = useMovable();
  const [data, showOverview, reload] = useOverview((overview) =>
    loadMovableFor(overview?.checkedAt ?? null),
  );
  const move = useMoveState();
  const uninstalls = useUninstalls();
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState('size');
  const [dialog, setDialog] = useState(null);
  const [busy, setBusy] = useState(false);
  const [pending, setPending] = useState(null);
  const lastMoving = useRef(move.current);
  useQueryRequests(setSort, setPending);

  const { overview } = data;
  const drive = applicationDrive(overview);
  const now = useNow();
  // An uninstall the tracker has seen finish may still be in an overview asked for before: such
  // a program is left out, and the overview is read again behind any load that runs now, so
  // that "… desinstalado" never shows over a list that still holds the program.
  const goneKeys = goneKeysOf(uninstalls);
  useEffect(() => {
    if (goneKeys !== '') reload(true);
  }, [goneKeys, reload]);
  const shown = useMemo(() => {
    const gone = new Set(goneKeys.split('\n').filter(Boolean));
    const grouped = groupPrograms(overview?.programs);
    return gone.size === 0 ? grouped : grouped.filter((p) => !p.entries.some((e) => gone.has(e.key)));
  }, [overview, goneKeys]);
  const movedKeys = move.results.filter((r) => r.ok).map((r) => r.key);
  const movableReady = !!movable.value && !movable.loading && !movable.failed;
  const batchRunning = move.current !== null;

  // A move batch that has just ended: show the programs as they are now.
  useEffect(() => {
    const was = lastMoving.current;
    lastMoving.current = move.current;
    if (was !== null && move.current === null && move.results.length > 0) {
      programsOverview().then(showOverview, () => {});
    }
  }, [move, showOverview]);

  const queueMoves = (programs, reinstallKeys = []) =>
    moveProgramsInQueue(
      programs.map((p) => ({ key: p.key, name: p.name })),
      reinstallKeys,
    );

  const openUninstall = (program) => {
    let body = TEXT_BODY_DESKTOP;
    if (program.entries.length > 1) body = TEXT_BODY_GROUP;
    else if (program.origin === 'store') body = TEXT_BODY_STORE;
    setDialog({
      title: `Desinstalar ${program.name}`,
      confirmLabel: 'Desinstalar',
      body,
      uninstall: true,
      action: async () => {
        const reply = await programUninstall(program.key);
        setDialog(null);
        trackUninstall({ key: program.key, name: program.name }, !!reply?.finished);
      },
    });
  };

  // The move of one program by its method: a linked-folder move goes straight to the queue.
  const openMove = (program, method) => {
    if (method.kind === 'link') {
      queueMoves([program]);
      return;
    }
    const store = method.kind === 'store';
    setDialog({
      title: `Mover ${program.name} a ${overview.applicationsDir}`,
      confirmLabel: store ? 'Abrir Aplicaciones instaladas' : 'Mover',
      body: store
        ? `Las apps de Microsoft Store se mueven con la función de Windows. Se abrirá «Aplicaciones instaladas»: busca el programa, pulsa los tres puntos → Mover y elige ${drive}.`
        : `Quib lo desinstalará y lo volverá a instalar en ${overview.applicationsDir}. La conservación de tus ajustes depende del desinstalador del programa.`,
      action: async () => {
        setDialog(null);
        queueMoves([program], method.kind === 'winget' ? [program.key] : []);
      },
    });
  };

  const runDialog = async () => {
    const { action } = dialog;
    setBusy(true);
    try {
      await action();
    } catch (e) {
      showToast(errorText(e), 'error');
      setDialog(null);
    } finally {
      setBusy(false);
    }
  };

  // A request from the query, once it can be served.
  useEffect(() => {
    if (!pending || dialog || !overview) return;
    if (pending.key === 'grandes') {
      if (movable.loading || (!movable.value && !movable.failed)) return;
      setPending(null);
      if (batchRunning) return;
      const plan = bigMovePlan(shown, movable.value, movable.failed, movedKeys, drive);
      if (plan.kind === 'link') queueMoves(plan.programs);
      else if (plan.kind === 'one') openMove(plan.program, methodOf(movable.value, plan.program.key));
      else if (plan.kind === 'several') {
        const reinstall = plan.programs.filter((p) => methodOf(movable.value, p.key).kind === 'winget');
        setDialog({
          title: `Mover ${plan.programs.length} programas a ${drive}`,
          confirmLabel: 'Mover',
          body: (
            <>
              <p>{TEXT_BODY_SEVERAL}</p>
              <ul className="move-names">
                {plan.programs.map((p) => (
                  <li key={p.key}>{p.name}</li>
                ))}
              </ul>
            </>
          ),
          action: async () => {
            setDialog(null);
            queueMoves(plan.programs, reinstall.map((p) => p.key));
          },
        });
      } else showToast(plan.text, 'error');
      return;
    }
    if (pending.kind === 'mover' && !(movable.value?.movable?.length > 0)) return;
    setPending(null);
    const program = shown.find((p) => p.entries.some((e) => e.key === pending.key));
    if (!program) return;
    if (pending.kind === 'desinstalar') openUninstall(program);
    else {
      const method = methodOf(movable.value, program.key);
      if (method) openMove(program, method);
      else showToast(`${program.name} no se puede mover de forma segura.`, 'error');
    }
  });

  const visible = useMemo(() => sortPrograms(filterPrograms(shown, search), sort), [shown, search, sort]);
  const ordinary = visible.filter((p) => !p.essential);
  const essential = visible.filter((p) => p.essential);

  // The rows' handlers stay the same function from render to render, so that the rows are not
  // drawn again for them; each calls the latest openers.
  const openers = useRef({ openMove, openUninstall });
  openers.current = { openMove, openUninstall };
  const onMove = useCallback((program, method) => openers.current.openMove(program, method), []);
  const onUninstall = useCallback((program) => openers.current.openUninstall(program), []);
  const moveMethodOf = (program) => {
    const method = methodOf(movable.value, program.key);
    return program.entries.length === 1 && method && !movedKeys.includes(program.key) && movableReady
      ? method
      : null;
  };
  const rowOf = (p) => (
    <ProgramRow
      key={p.key}
      program={p}
      now={now}
      drive={drive}
      method={moveMethodOf(p)}
      moveDisabled={data.loading || batchRunning}
      uninstallDisabled={uninstalls.length > 0}
      onMove={onMove}
      onUninstall={onUninstall}
    />
  );

  let before = null;
  if (!overview) {
    if (data.error && !isBusyError(data.error) && !data.loading) {
      before = (
        <p className="error-line" role="alert">
          {failureAlert(data.error)}
        </p>
      );
    } else before = <LoadingLine text={data.error ? TEXT_BUSY_WAIT : TEXT_CHECKING} />;
  }

  return (
    <section className="screen programs-screen">
      <header className="screen-header">
        <h1>Programas</h1>
        <p className="muted">
          Consulta cuánto ocupa cada programa, mueve los compatibles y desinstala los que ya no uses.
        </p>
      </header>
      {before}
      {overview && (
        <div className="card programs-card">
          <div className="programs-tools">
            <input
              type="search"
              className="programs-search"
              placeholder="Buscar un programa"
              aria-label="Buscar un programa"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <span className="programs-sort">
              <span className="muted">Ordenar por</span>
              <ChoiceMenu
                label="Ordenar por"
                value={sort}
                options={SORT_OPTIONS}
                onChange={setSort}
                nameStartsWithValue
                icon={<ArrowDownWideNarrow size={16} aria-hidden="true" />}
              />
            </span>
          </div>
          <p className="muted programs-status">
            {[`${formatCount(ordinary.length)} ${plural(ordinary.length, 'programa', 'programas')}`, overview.checkedAt ? `Revisado ${timeAgo(overview.checkedAt, now)}` : null]
              .filter(Boolean)
              .join(' · ')}
          </p>
          {ordinary.length === 0 ? (
            <p className="muted empty-text">
              {search.trim() !== '' ? TEXT_NONE_BY_NAME : essential.length > 0 ? TEXT_NONE_BUT_ESSENTIAL : TEXT_NONE_INSTALLED}
            </p>
          ) : (
            <ul className="program-list" aria-label="Tus programas">
              {ordinary.map(rowOf)}
            </ul>
          )}
          {essential.length > 0 && (
            <details className="essential-programs">
              <summary>
                <ShieldCheck size={16} aria-hidden="true" />
                {` Fundamentales para Windows (${essential.length}): Quib no los toca`}
              </summary>
              <ul className="program-list" aria-label="Fundamentales para Windows">
                {essential.map(rowOf)}
              </ul>
            </details>
          )}
        </div>
      )}
      {dialog && (
        <ConfirmDialog
          title={dialog.title}
          body={dialog.body}
          confirmLabel={dialog.confirmLabel}
          busy={busy}
          confirmDisabled={!!dialog.uninstall && uninstalls.length > 0}
          onConfirm={runDialog}
          onCancel={() => setDialog(null)}
        />
      )}
    </section>
  );
}
