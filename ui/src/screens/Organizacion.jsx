// The organization screen "Organización": what Quib does with the user's files, told in first
// person, with one control per point. It reads one overview and sends one command per change.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import {
  CircleCheck,
  CopyMinus,
  Download,
  FileText,
  Folder,
  FolderOpen,
  FolderPlus,
  HardDrive,
  Image,
  PackageMinus,
  PackageX,
  ScanLine,
  Smartphone,
  Trash,
  Wrench,
  X,
} from 'lucide-react';
import {
  addInputFolder,
  onDataChanged,
  onPassWait,
  organizationConnectPhone,
  organizationForgetLearned,
  organizationOverview,
  organizationRulePreview,
  organizationSetAutoDistribute,
  organizationSetDuplicates,
  organizationSetPhone,
  organizationSetRoot,
  organizationSetRule,
  organizationSetSorting,
  organizationSetSwitch,
  pickFolder,
  removeInputFolder,
} from '../api/index.js';
import {
  ChoiceMenu,
  ConfirmDialog,
  ErrorLine,
  LoadingLine,
  SwitchToggle,
  TEXT_BUSY_WAIT,
} from '../components/widgets.jsx';
import { errorText } from '../lib/errors.js';
import { focusWhenEnabled } from '../lib/focus.js';
import { baseName } from '../lib/format.js';
import { showToast } from '../stores/toasts.js';
import {
  DAYS_CHOICES,
  SORTING_CHOICES,
  daysText,
  learnedRuleName,
  otherInputs,
  phoneChoices,
  phoneSource,
  previewAmount,
  rootText,
  ruleToast,
  sortingDoneText,
  spaceSentence,
  twoDisks,
  withoutTrailingSlash,
} from './organizacion.js';
import './Organizacion.css';

const SECTIONS = ['organization'];
const DONE = 'Hecho.';
const TEXT_WORKING = 'Un momento…';
const TEXT_NO_CAMERA_ROLL =
  'Aún no veo tus fotos en OneDrive. Espera a que suban (con wifi tardan unos minutos) y vuelve a probar.';

// The three rules of "Lo que quito", each with its row name, icon and sentences.
const RULE_ROWS = [
  {
    field: 'screenshots',
    name: 'Capturas de pantalla',
    icon: ScanLine,
    never: 'No borro las capturas de pantalla.',
    sentence: (days) => ['Borro las capturas de pantalla', ` que tienen más de ${days}.`],
  },
  {
    field: 'downloads',
    name: 'Descargas',
    icon: Download,
    never: 'No borro nada de Descargas.',
    sentence: (days) => [
      'Borro de Descargas',
      ` lo que lleva más de ${days} (las fotos, vídeos y documentos no: esos los guardo).`,
    ],
  },
  {
    field: 'recycleBin',
    name: 'Papelera de reciclaje',
    icon: Trash,
    never: 'No vacío la Papelera de reciclaje.',
    sentence: (days) => ['Vacío la Papelera de reciclaje', ` de lo que lleva más de ${days} en ella.`],
  },
];

// The switches of "Lo que quito" after the rules, with their on and off sentences.
const SWITCH_ROWS = [
  {
    name: 'Programas sin usar',
    icon: PackageMinus,
    field: 'unusedPrograms',
    command: 'sinUso',
    on: ['Te aviso de los programas que no abres', ' desde hace más de 6 meses, para que los quites si ya no los usas.'],
    off: ['No te aviso de los programas que no usas.'],
  },
  {
    name: 'Restos de programas',
    icon: PackageX,
    field: 'leftovers',
    command: 'restos',
    on: ['Quito lo que dejan los programas', ' que ya no están instalados.'],
    off: ['No quito los restos de programas', ' desinstalados.'],
  },
  {
    name: 'Archivos del sistema',
    icon: Wrench,
    field: 'systemClean',
    command: 'sistema',
    on: ['Quito lo que Windows y los programas no necesitan', ': archivos temporales que se vuelven a crear solos.'],
    off: ['No quito los archivos temporales', ' de Windows ni de los programas.'],
  },
];

const SCREENSHOTS_APART_ROW = {
  name: 'Capturas',
  label: 'Apartar las capturas',
  icon: ScanLine,
  field: 'screenshotsApart',
  command: 'capturas',
  on: ['Aparto las capturas de pantalla', ' en Imágenes › Capturas de pantalla, para que no se mezclen con tus fotos.'],
  off: ['Dejo las capturas de pantalla con tus fotos', ', en su año.'],
};

const DOCUMENTS_ROW = {
  name: 'Documentos',
  label: 'Documentos sueltos',
  icon: FileText,
  field: 'looseDocuments',
  command: 'documentos',
  on: ['Llevo a Documentos los PDF, Word, Excel…', ' que se quedan sueltos en Descargas o en el Escritorio, en una carpeta por año.'],
  off: ['No muevo los documentos sueltos', ' de Descargas ni del Escritorio.'],
};

// One row: the icon tile, the sentence (a list of texts whose first is bold, or an element of
// its own), what goes below it, the line of a change of this row still running (`working`),
// and the control at the right.
function Row({ name, icon: Icon, sentence, children, control, working }) {
  let text = sentence;
  if (Array.isArray(sentence)) {
    const [bold, ...rest] = sentence;
    text = (
      <p className="org-sentence">
        <strong>{bold}</strong>
        {rest.join('')}
      </p>
    );
  }
  return (
    <li className="org-row" aria-label={name}>
      <span className="org-tile" aria-hidden="true">
        <Icon size={20} />
      </span>
      <div className="org-text">
        {text}
        {children}
        {working && <LoadingLine text={working} />}
      </div>
      {control && <div className="org-control">{control}</div>}
    </li>
  );
}

function Section({ title, children, after }) {
  return (
    <section className="org-section" aria-label={title}>
      <h2>{title}</h2>
      <ul className="card org-list">{children}</ul>
      {after}
    </section>
  );
}

// A numbered box of steps; each step is a list of texts, {b: text} in bold.
function Steps({ title, steps, children }) {
  return (
    <div className="org-steps">
      <p className="org-steps-title">{title}</p>
      <ol>
        {steps.map((parts, i) => (
          <li key={i}>
            {parts.map((p, j) => (typeof p === 'string' ? p : <strong key={j}>{p.b}</strong>))}
          </li>
        ))}
      </ol>
      {children}
    </div>
  );
}

const IPHONE_STEPS = [
  ['En este PC, instala ', { b: 'iCloud para Windows' }, ' desde Microsoft Store (es gratis).'],
  ['Entra con tu ', { b: 'ID de Apple' }, ' y activa ', { b: 'iCloud Drive' }, '.'],
  ['Vuelve aquí: en cuanto lo vea, recojo las fotos solo.'],
];

function androidSteps(onedrive) {
  return [
    ['En el móvil, instala ', { b: 'OneDrive' }, ' desde Google Play (o App Store) y entra con tu cuenta de Microsoft. Es gratis.'],
    ['En OneDrive, toca tu foto o ', { b: 'Yo › Configuración › Carga de cámara' }, ' y actívala.'],
    onedrive
      ? ['En este PC ya tienes OneDrive: comprueba que has entrado con ', { b: 'la misma cuenta' }, '.']
      : ['En este PC, abre ', { b: 'OneDrive' }, ' (búscalo en Inicio; viene con Windows) y entra con', ' ', { b: 'la misma cuenta' }, '.'],
    ['Cuando tus fotos aparezcan en ', { b: 'OneDrive › Imágenes › Álbum de cámara' }, ', pulsa el botón.'],
  ];
}

function phoneSentence(o) {
  if (o.phone === 'iphone') {
    return o.icloud
      ? ['Recojo las fotos de tu iPhone', ' cuando llegan por iCloud.']
      : ['Para recoger las fotos de tu iPhone', ' necesito iCloud en este PC.'];
  }
  if (o.phone === 'android') {
    return o.phoneConnected
      ? ['Recojo las fotos de tu móvil', ' cuando llegan por OneDrive, y las quito de allí para que no se llene.']
      : ['Para que las fotos de tu móvil lleguen solas', ', conéctalo con OneDrive. Mientras, las ordeno cuando las pasas con el cable.'];
  }
  if (o.phone === 'ninguno') return ['No espero fotos del móvil.'];
  return ['Dime qué móvil usas', ' y me encargo de sus fotos.'];
}

function rootSentence(o) {
  const root = rootText(o.libraryRoot);
  const sentence = [`Tus archivos están en ${root}`, ', en Documentos, Imágenes, Vídeos, Música y Descargas.'];
  if (root.slice(0, 2).toUpperCase() !== String(o.systemDrive).toUpperCase()) {
    sentence.push(` En ${o.systemDrive} solo quedan Windows y los programas.`);
  }
  return sentence;
}

function sortingSentence(sorting) {
  if (sorting === 'none') return ['No muevo tus fotos ni tus vídeos', ': los dejo donde estén.'];
  const folder = sorting === 'yearMonth' ? 'año y mes (2026 › 12 Diciembre)' : 'año (2026)';
  return [
    'Ordeno tus fotos y vídeos',
    ` en Imágenes y Vídeos, en una carpeta por ${folder}, según el día en que se hicieron.`,
  ];
}

// "Recojo las fotos y vídeos" and where from: the phone source, then the other input folders
// as chips, or the invitation to add one.
function InputsSentence({ overview, busy, onRemove }) {
  const source = phoneSource(overview);
  const others = otherInputs(overview);
  let rest;
  if (others.length > 0) rest = `${source ? ' y' : ''} de:`;
  else rest = source ? '.' : ' que dejes en Imágenes y Vídeos. Añade una carpeta y también las recojo de ahí.';
  return (
    <>
      <p className="org-sentence">
        <strong>Recojo las fotos y vídeos</strong>
        {source && ` ${source}`}
        {rest}
      </p>
      {others.length > 0 && (
        <ul className="org-chips" aria-label="Carpetas de las que recojo">
          {others.map((input) => {
            const name = baseName(input.path);
            return (
              <li key={input.path} className="org-chip" title={input.path}>
                <span>{input.exists ? name : `${name} (no está ahora)`}</span>
                <button
                  type="button"
                  aria-label={`Dejar de recoger de ${name}`}
                  disabled={busy}
                  onClick={() => onRemove(input.path)}
                >
                  <X size={14} aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </>
  );
}

// The overview, read when the screen mounts and on every "organization" change; `load`
// resolves once the answer it asked for is shown (only the latest request's answer is).
function useOverview() {
  const [overview, setOverview] = useState(null);
  const [loadError, setLoadError] = useState(null);
  const request = useRef(0);
  const load = useCallback(async () => {
    const mine = ++request.current;
    const value = await organizationOverview();
    if (mine === request.current) {
      setOverview(value);
      setLoadError(null);
    }
  }, []);
  useEffect(() => {
    const first = () => load().catch((e) => setLoadError(errorText(e)));
    first();
    const stop = onDataChanged(SECTIONS, first);
    return () => {
      request.current++;
      stop();
    };
  }, [load]);
  return { overview, loadError, load };
}

// Whether the change that runs now waits for another process's pass: the core says so when it
// starts waiting for the maintenance lock and again once it has taken it.
function usePassWait() {
  const [waiting, setWaiting] = useState(false);
  useEffect(() => onPassWait(setWaiting), []);
  return [waiting, setWaiting];
}

export default function Organizacion() {
  const { overview: o, loadError, load } = useOverview();
  // null or {title, confirmLabel, body, apply, opener}
  const [confirm, setConfirm] = useState(null);
  const [busy, setBusy] = useState(false);
  // The name of the row whose preview or change runs now; that row shows a line meanwhile.
  const [working, setWorking] = useState(null);
  const [waiting, setWaiting] = usePassWait();
  const [pendingSorting, setPendingSorting] = useState(null);
  const [connecting, setConnecting] = useState(false);

  // Every change: busy while it runs, its text as a toast ("success" unless the change says
  // otherwise), the overview read again; a failure as an error toast; the confirmation closes
  // either way, and the focus goes back to the control that started it (`opener`), which was
  // disabled meanwhile.
  const runChange = async (change, row = null, opener = document.activeElement) => {
    setBusy(true);
    setWaiting(false);
    setWorking(row);
    try {
      const done = await change();
      const { text, kind } = typeof done === 'string' ? { text: done, kind: 'success' } : done;
      showToast(text, kind);
      await load();
    } catch (e) {
      showToast(errorText(e), 'error');
    } finally {
      setBusy(false);
      setWaiting(false);
      setWorking(null);
      setConfirm(null);
      focusWhenEnabled(opener);
    }
  };

  if (!o) {
    return (
      <section className="screen org-screen">
        <header className="screen-header">
          <h1>Organización</h1>
        </header>
        {loadError ? <ErrorLine error={loadError} /> : <LoadingLine text="Un momento…" />}
      </section>
    );
  }

  // The preview runs with the screen busy and its row saying so; the change itself may wait
  // for another pass, and then the row (and the confirmation) say why.
  const changeRule = async (state, days, name) => {
    if (days === state.days) return;
    const opener = document.activeElement;
    const apply = () =>
      runChange(async () => ruleToast(await organizationSetRule(state.key, days)), name, opener);
    let preview;
    setBusy(true);
    setWorking(name);
    try {
      preview = await organizationRulePreview(state.key, days);
    } catch (e) {
      showToast(errorText(e), 'error');
      focusWhenEnabled(opener);
      return;
    } finally {
      setBusy(false);
      setWorking(null);
    }
    if (!(preview?.items > 0)) {
      apply();
      return;
    }
    setConfirm({
      title: name,
      confirmLabel: 'Aplicar',
      body: (
        <p>
          {'Con este cambio quitaré ahora '}
          <strong>{previewAmount(preview)}</strong>
          {'. Se pueden recuperar durante 30 días.'}
        </p>
      ),
      apply,
      opener,
    });
  };

  const changeSorting = (sorting) => {
    if (sorting === (pendingSorting ?? o.photos)) return;
    setPendingSorting(sorting);
    runChange(async () => {
      await organizationSetSorting(false, sorting);
      await organizationSetSorting(true, sorting);
      return sortingDoneText(sorting);
    }).finally(() => setPendingSorting(null));
  };

  const changeDuplicates = (on) => {
    const apply = () =>
      runChange(async () => {
        await organizationSetDuplicates(on);
        return DONE;
      });
    if (!on) {
      apply();
      return;
    }
    setConfirm({
      title: 'Copias repetidas',
      confirmLabel: 'Activar',
      body: (
        <p>
          {'Quitaré las fotos y documentos '}
          <strong>exactamente iguales</strong>
          {' y dejaré siempre uno. Lo quitado se puede recuperar durante 30 días.'}
        </p>
      ),
      apply,
    });
  };

  // Runs `call` as a change that answers "Hecho.".
  const plainChange = (call) =>
    runChange(async () => {
      await call();
      return DONE;
    });

  const pick = async (title) => {
    try {
      return await pickFolder(title);
    } catch (e) {
      showToast(errorText(e), 'error');
      return undefined;
    }
  };

  const changeRoot = async () => {
    const path = await pick('Elige la carpeta donde quieres guardar tus archivos');
    if (!path || withoutTrailingSlash(path) === withoutTrailingSlash(o.libraryRoot)) return;
    setConfirm({
      title: 'Cambiar dónde guardas tus archivos',
      confirmLabel: 'Cambiar',
      body: (
        <p>
          {'A partir de ahora guardaré y ordenaré tus archivos en '}
          <strong>{path}</strong>
          {`, con sus carpetas Documentos, Imágenes, Vídeos, Música y Descargas. Lo que ya tienes en ${o.libraryRoot} se queda donde está.`}
        </p>
      ),
      apply: () =>
        runChange(async () => {
          await organizationSetRoot(path);
          return `Hecho: tus archivos ahora van a ${path}.`;
        }),
    });
  };

  const addInput = async () => {
    const path = await pick('Elige una carpeta para que Quib ordene sus fotos y vídeos');
    if (!path) return;
    runChange(async () => {
      await addInputFolder(path);
      return `Hecho: también ordeno ${baseName(path)}.`;
    });
  };

  const connectPhone = async () => {
    setConnecting(true);
    try {
      const folder = await organizationConnectPhone();
      if (folder) await runChange(async () => 'Hecho: ya recojo las fotos de tu móvil.');
      else showToast(TEXT_NO_CAMERA_ROLL, 'error');
    } catch (e) {
      showToast(errorText(e), 'error');
    } finally {
      setConnecting(false);
    }
  };

  const phoneSteps =
    o.phone === 'iphone' && !o.icloud ? (
      <Steps title="Conecta tu iPhone en 3 pasos" steps={IPHONE_STEPS} />
    ) : o.phone === 'android' && !o.phoneConnected ? (
      <Steps title="Conecta tu móvil en 4 pasos" steps={androidSteps(o.onedrive)}>
        <p className="muted org-steps-note">
          Paso cada foto a tu PC y la quito de OneDrive, así nunca se llena. En el móvil siguen estando.
        </p>
        <button type="button" className="button button-primary" disabled={busy || connecting} onClick={connectPhone}>
          {connecting ? (
            'Buscando…'
          ) : (
            <>
              <CircleCheck size={16} aria-hidden="true" />
              Ya está, conectar
            </>
          )}
        </button>
      </Steps>
    ) : null;

  const sorting = pendingSorting ?? o.photos;
  const waitLine = waiting ? TEXT_BUSY_WAIT : TEXT_WORKING;
  const workingLine = (name) => (working === name ? waitLine : null);
  const toggle = (name, checked, onChange) => (
    <SwitchToggle label={name} checked={checked} onChange={onChange} disabled={busy} quiet />
  );
  // A row of one organization switch; its switch is named `label`, else the row's name.
  const switchRow = (row) => (
    <Row
      key={row.command}
      name={row.name}
      icon={row.icon}
      sentence={o[row.field] ? row.on : row.off}
      control={toggle(row.label ?? row.name, o[row.field], (on) =>
        plainChange(() => organizationSetSwitch(row.command, on)),
      )}
    />
  );
  const menu = (label, value, options, onChange, valueLabel) => (
    <ChoiceMenu
      label={label}
      value={value}
      options={options}
      valueLabel={valueLabel}
      nameStartsWithValue
      disabled={busy}
      onChange={onChange}
    />
  );
  const bigPrograms = o.autoDistribute
    ? [`Si ${o.systemDrive} se llena, muevo los programas grandes`, ` a ${o.dataDrive} para que Windows tenga sitio.`]
    : [`Si ${o.systemDrive} se llena, te aviso`, ' y decides tú qué mover.'];

  return (
    <section className="screen org-screen">
      <header className="screen-header">
        <h1>Organización</h1>
        <p className="muted">
          Esto es lo que hago con tus archivos, cada 30 minutos y aunque tengas Quib cerrado. Si algo no te convence,
          cámbialo.
        </p>
        {!o.actingOnReal && (
          <p className="org-test-note">Modo prueba: guardo lo que elijas, pero aún no toco tus carpetas.</p>
        )}
      </header>

      <Section title="Dónde está cada cosa">
        <Row
          name="Tus archivos"
          icon={FolderOpen}
          sentence={rootSentence(o)}
          control={
            <button type="button" className="button" disabled={busy} onClick={changeRoot}>
              Cambiar
            </button>
          }
        />
      </Section>

      <Section
        title="Lo que quito"
        after={o.learned?.map(({ rule, extension }) => (
          <p key={`${rule}.${extension}`} className="org-learned">
            <span>{`He aprendido de ti: ya no quito los .${extension} de ${learnedRuleName(rule)}, porque los recuperaste.`}</span>
            <button
              type="button"
              className="button"
              disabled={busy}
              onClick={() => plainChange(() => organizationForgetLearned(rule, extension))}
            >
              Olvidar
            </button>
          </p>
        ))}
      >
        {RULE_ROWS.map((row) => {
          const state = o[row.field];
          if (!state) return null;
          const days = state.days ?? null;
          return (
            <Row
              key={row.field}
              name={row.name}
              icon={row.icon}
              sentence={days === null ? [row.never] : row.sentence(daysText(days).toLowerCase())}
              working={workingLine(row.name)}
              control={menu(
                `Cambiar: ${row.name}`,
                days,
                DAYS_CHOICES,
                (next) => changeRule(state, next, row.name),
                daysText(days),
              )}
            />
          );
        })}
        <Row
          name="Copias repetidas"
          icon={CopyMinus}
          sentence={
            o.duplicates
              ? ['Borro las copias repetidas', ': si hay dos fotos o documentos exactamente iguales, dejo uno.']
              : ['No borro las copias repetidas', ', aunque ocupen el doble.']
          }
          control={toggle('Copias repetidas', o.duplicates, changeDuplicates)}
        />
        {SWITCH_ROWS.map(switchRow)}
      </Section>

      <Section title="Fotos del móvil">
        <Row
          name="Fotos del móvil"
          icon={Smartphone}
          sentence={phoneSentence(o)}
          control={menu('Cambiar: Fotos del móvil', o.phone ?? '', phoneChoices(o.phone), (phone) =>
            phone && plainChange(() => organizationSetPhone(phone)),
          )}
        >
          {phoneSteps}
        </Row>
      </Section>

      <Section title="Reorganización automática">
        <Row
          name="Fotos y vídeos"
          icon={Image}
          sentence={sortingSentence(sorting)}
          control={menu('Cambiar: Fotos y vídeos', sorting, SORTING_CHOICES, changeSorting)}
        />
        <Row
          name="De dónde las recojo"
          icon={Folder}
          sentence={
            <InputsSentence
              overview={o}
              busy={busy}
              onRemove={(path) => plainChange(() => removeInputFolder(path))}
            />
          }
          control={
            <button type="button" className="button" disabled={busy} onClick={addInput}>
              <FolderPlus size={16} aria-hidden="true" />
              Añadir carpeta
            </button>
          }
        />
        {o.screenshots && switchRow(SCREENSHOTS_APART_ROW)}
        {switchRow(DOCUMENTS_ROW)}
        {twoDisks(o) ? (
          <Row
            name="Programas grandes"
            icon={HardDrive}
            sentence={bigPrograms}
            control={toggle('Programas grandes', o.autoDistribute, (on) =>
              plainChange(() => organizationSetAutoDistribute(on)),
            )}
          />
        ) : (
          <Row
            name="Espacio"
            icon={HardDrive}
            sentence={spaceSentence(o)}
          />
        )}
      </Section>

      <p className="muted org-footnote">
        {'Todo lo que borro se puede recuperar durante 30 días en la '}
        <Link to="/ajustes/papelera">Papelera de Quib</Link>.
      </p>

      {confirm && (
        <ConfirmDialog
          title={confirm.title}
          body={
            <>
              {confirm.body}
              {busy && waiting && <LoadingLine text={TEXT_BUSY_WAIT} />}
            </>
          }
          confirmLabel={confirm.confirmLabel}
          busy={busy}
          opener={confirm.opener}
          onConfirm={confirm.apply}
          onCancel={() => setConfirm(null)}
        />
      )}
    </section>
  );
}
