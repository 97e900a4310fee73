// The first-run wizard at "/ajustes/configuracion-inicial": "Tu PC" (what Quib found), "Mi
// propuesta" (what it will do, each point changeable) and "Listo" (what now runs). For a user who
// finished it and comes from Ajustes (no "vista" parameter) the same route is the review page:
// only what Quib would do now that it did not do before. Both look at the PC the same way.
import { useEffect, useState } from 'react';
import { useLocation } from 'react-router';
import {
  ArrowRight,
  Check,
  CircleCheck,
  Download,
  FolderOpen,
  HardDrive,
  Image,
  LoaderCircle,
  Package,
  ShieldCheck,
  Smartphone,
  Sparkles,
  Trash,
} from 'lucide-react';
import {
  accountSignIn,
  accountStatus,
  addInputFolder,
  configPreview,
  organizationSetAutoDistribute,
  organizationSetPhone,
  organizationSetRule,
  organizationSetSorting,
  pickConfigToOpen,
  pickDataRoot,
  wizardFinish,
} from '../api/index.js';
import GoogleSignInButton from '../components/GoogleSignInButton.jsx';
import { AppLogo, ChoiceMenu, ErrorLine, SwitchToggle } from '../components/widgets.jsx';
import { errorText } from '../lib/errors.js';
import { baseName } from '../lib/format.js';
import { moveProgramsInQueue } from '../stores/moveQueue.js';
import { ImportPreview } from './Ajustes.jsx';
import { ruleToast } from './organizacion.js';
import {
  PHONES,
  SORTINGS,
  TEXT,
  appliedPreset,
  buildChoices,
  cleanupText,
  importChangesPreset,
  mediaCount,
  percentUsed,
  phoneDetail,
  programBytes,
  reviewDecisions,
  rootDrive,
  rootText,
  startingChoices,
  wizardView,
} from './setupModel.js';
import { useSetupGathering } from './useSetupGathering.js';
import './SetupWizard.css';

export const TEXT_GATHERING = 'Conociendo tu PC…';
export const TEXT_LOOKING = ' Mirando…';
export const TEXT_FOUND_LIST = 'Lo que he encontrado';
export const STEPS = ['Tu PC', 'Mi propuesta', 'Listo'];
export const TEXT_FOUND_TITLE = 'He mirado tu PC';
export const TEXT_FOUND_LEAD = 'Esto es lo que he encontrado. En el siguiente paso te digo qué haría.';
export const TEXT_SEE_PLAN = 'Ver lo que propongo';
export const TEXT_NOT_NOW = 'Ahora no, dejarlo como está';
export const TEXT_PLAN_TITLE = 'Esto es lo que voy a hacer';
export const TEXT_PLAN_LEAD = 'Si te parece bien, pulsa «Me parece bien». Si no, toca lo que quieras cambiar.';
export const TEXT_BEFORE_AFTER = 'Antes y después';
export const TEXT_PLAN_LIST = 'Lo que voy a hacer';
export const TEXT_FILES = 'Tus archivos';
export const TEXT_OTHER_FOLDER = 'Otra carpeta…';
export const TEXT_PHOTOS = 'Fotos y vídeos';
export const TEXT_PHONE = 'Fotos del móvil';
export const TEXT_SPACE = 'Espacio';
export const TEXT_AUTOMATIC = 'Automático';
export const TEXT_TELL_ME = 'Te aviso';
export const TEXT_BACKUP = 'Copia de seguridad';
export const TEXT_BACK = 'Atrás';
export const TEXT_AGREE = 'Me parece bien';
export const TEXT_PREPARING = 'Preparando…';
export const TEXT_IMPORT = 'Vengo de otro PC: importar mi configuración';
export const TEXT_DONE_TITLE = 'Ya estoy trabajando';
export const TEXT_DONE_LIST = 'Lo que ya está en marcha';
export const TEXT_GO_HOME = 'Ir a Inicio';
export const TEXT_SIGNED_IN = (email) => ` Has entrado como ${email}.`;
export const TEXT_SIGN_IN_TITLE = 'Entra con tu cuenta de Google';
export const TEXT_SIGN_IN_DETAIL = 'Es opcional. Tus archivos no salen nunca de tu PC.';
export const TEXT_REVIEW_NAME = 'Primer arranque';
export const TEXT_REVIEW_TITLE = 'Esto es lo que haría ahora';
export const TEXT_REVIEW_NOTHING = 'Tu PC ya está como debe: no hay nada nuevo que decidir.';
export const TEXT_REVIEW_LEAD = 'Lo he decidido mirando tu PC. Nada se toca hasta que pulses «Hacerlo».';
export const TEXT_DO_IT = 'Hacerlo';
export const TEXT_REVIEW_DONE = 'Listo';
export const TEXT_REVIEW_PHOTOS = 'Voy juntando tus fotos y vídeos por año.';
export const TEXT_REVIEW_PROGRAMS = 'Estoy moviendo los programas; verás cómo va en el lateral.';
export const TEXT_REVIEW_UNCHANGED = 'Listo: todo sigue como estaba.';
export const TEXT_RETRY = 'Reintentar';
export const TEXT_ENTER = 'Entrar en Quib';
export const stepName = (k) => `Paso ${k} de 3`;
export const changeName = (title) => `Cambiar: ${title}`;

const OTHER_FOLDER = '\u0000otra';
const DECISION_ICONS = { fotos: Image, programas: Package, descargas: Trash };

function Gathering({ found, error, onRetry, onEnter }) {
  return (
    <div className="setup-gathering">
      <AppLogo size={56} />
      <h1>{TEXT_GATHERING}</h1>
      {error ? (
        <>
          <p className="error-line" role="alert">
            {error}
          </p>
          <div className="setup-buttons">
            <button type="button" className="button button-primary" onClick={onRetry}>
              {TEXT_RETRY}
            </button>
            <button type="button" className="button" onClick={onEnter}>
              {TEXT_ENTER}
            </button>
          </div>
        </>
      ) : (
        <ul className="setup-found" aria-live="polite" aria-label={TEXT_FOUND_LIST}>
          {found.map((line) => (
            <li key={line}>
              <Check size={18} aria-hidden="true" className="setup-check" />
              <span>{line}</span>
            </li>
          ))}
          <li className="muted">
            <LoaderCircle size={18} aria-hidden="true" className="setup-spinner" />
            <span>{TEXT_LOOKING}</span>
          </li>
        </ul>
      )}
    </div>
  );
}

function StepBar({ step }) {
  return (
    <ol className="setup-steps" aria-label={stepName(step + 1)}>
      {STEPS.map((name, i) => (
        <li
          key={name}
          className={i < step ? 'setup-step past' : i === step ? 'setup-step current' : 'setup-step'}
          aria-current={i === step ? 'step' : undefined}
        >
          <span className="setup-step-mark" aria-hidden="true">
            {i < step ? <Check size={14} /> : i + 1}
          </span>
          <span>{name}</span>
        </li>
      ))}
    </ol>
  );
}

function Finding({ icon: Icon, title, detail, children }) {
  return (
    <li className="setup-finding">
      <span className="setup-tile" aria-hidden="true">
        <Icon size={20} />
      </span>
      <span className="setup-finding-text">
        <strong>{title}</strong>
        {children}
        <span className="muted">{detail}</span>
      </span>
    </li>
  );
}

function FoundStep({ data, view, root, onNext, onSkip }) {
  const { recognition, downloads, programs, state } = data;
  const media = recognition.media ?? [];
  return (
    <>
      <AppLogo size={52} />
      <h1>{TEXT_FOUND_TITLE}</h1>
      <p className="setup-lead">{TEXT_FOUND_LEAD}</p>
      <ul className="setup-findings" aria-label={TEXT_FOUND_LIST}>
        {(recognition.disks ?? []).map((disk) => {
          const percent = percentUsed(disk);
          return (
            <Finding
              key={disk.letter}
              icon={HardDrive}
              title={disk.isSystem ? TEXT.diskSystem(disk.letter) : TEXT.diskOther(disk)}
              detail={TEXT.freeOf(disk)}
            >
              <span
                className={percent > 85 ? 'setup-meter full' : 'setup-meter'}
                role="meter"
                aria-label={TEXT.meter(disk.letter, percent)}
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={percent}
              >
                <span style={{ width: `${percent}%` }} />
              </span>
            </Finding>
          );
        })}
        <Finding
          icon={Image}
          title={TEXT.media(mediaCount(media))}
          detail={view.loose.length > 0 ? TEXT.looseIn(view.loose) : TEXT.inPlace}
        />
        {downloads?.items > 0 && (
          <Finding icon={Download} title={TEXT.downloads(downloads.bytes)} detail={TEXT.downloadsUnused(downloads.items)} />
        )}
        {state.icloudFound ? (
          <Finding icon={Smartphone} title={TEXT.icloud} detail={TEXT.icloudDetail} />
        ) : (
          <Finding icon={Smartphone} title={TEXT.noIcloud} detail={TEXT.noIcloudDetail} />
        )}
        {view.twoDisks && programs.length > 0 && (
          <Finding
            icon={Package}
            title={TEXT.programsOn(programs.length, view.system.letter)}
            detail={TEXT.programsFit(programBytes(programs), rootDrive(root))}
          />
        )}
      </ul>
      <div className="setup-buttons">
        <button type="button" className="button button-primary" onClick={onNext}>
          {TEXT_SEE_PLAN}
          <ArrowRight size={18} aria-hidden="true" />
        </button>
        {view.fromCurrent && (
          <button type="button" className="button" onClick={onSkip}>
            {TEXT_NOT_NOW}
          </button>
        )}
      </div>
    </>
  );
}

function Choice({ icon: Icon, title, detail, children }) {
  return (
    <li className="setup-choice">
      <span className="setup-tile" aria-hidden="true">
        <Icon size={20} />
      </span>
      <span className="setup-choice-text">
        <strong>{title}</strong>
        <span className="muted">{detail}</span>
      </span>
      <span className="setup-choice-value">{children}</span>
    </li>
  );
}

function BeforeAfter({ view, root }) {
  const letter = view.system.letter;
  const drive = rootDrive(root);
  const better = view.q < view.p;
  return (
    <div className="setup-before-after" role="group" aria-label={TEXT_BEFORE_AFTER}>
      <div className="setup-side">
        <span className="setup-side-title">{TEXT.today}</span>
        <strong>{TEXT.at(letter, view.p)}</strong>
        <span className="muted">{view.loose.length > 0 ? TEXT.looseToday(view.loose) : TEXT.mixed}</span>
      </div>
      <ArrowRight size={22} aria-hidden="true" className="setup-side-arrow" />
      <div className="setup-side after">
        <span className="setup-side-title">{TEXT.withQuib}</span>
        <strong>{better ? TEXT.at(letter, view.q) : TEXT.filesOn(drive)}</strong>
        <span className="muted">{better ? TEXT.filesAndPrograms(drive) : TEXT.leftForWindows(letter)}</span>
      </div>
    </div>
  );
}

function PlanStep({
  data,
  view,
  choices,
  setChoice,
  cleanup,
  importing,
  working,
  error,
  onBack,
  onFinish,
  onImport,
  onDropImport,
  onOtherRoot,
}) {
  const { recognition, programs, state } = data;
  const { root, sorting, phone, autoPrograms } = choices;
  const text = rootText(root);
  const letter = view.system?.letter;
  const drive = rootDrive(root);
  const sortingDetail = view.collect.length > 0 ? TEXT.collect(view.collect) : SORTINGS.find((s) => s.value === sorting)?.detail;
  let spaceDetail = TEXT.spaceTell(letter);
  if (autoPrograms) spaceDetail = programs.length > 0 ? TEXT.spaceMoves(programs, drive, letter) : TEXT.spaceAuto(letter, drive);
  return (
    <>
      <h1>{TEXT_PLAN_TITLE}</h1>
      <p className="setup-lead">{TEXT_PLAN_LEAD}</p>
      {view.twoDisks && <BeforeAfter view={view} root={root} />}
      <ul className="setup-choices" aria-label={TEXT_PLAN_LIST}>
        <Choice icon={FolderOpen} title={TEXT_FILES} detail={view.twoDisks ? TEXT.filesTwoDisks(text) : TEXT.filesOneDisk(text)}>
          <ChoiceMenu
            label={changeName(TEXT_FILES)}
            value={root}
            options={[
              { value: root, text },
              { value: OTHER_FOLDER, text: TEXT_OTHER_FOLDER },
            ]}
            onChange={onOtherRoot}
            disabled={working}
          />
        </Choice>
        <Choice icon={Image} title={TEXT_PHOTOS} detail={sortingDetail}>
          <ChoiceMenu
            label={changeName(TEXT_PHOTOS)}
            value={sorting}
            options={SORTINGS}
            onChange={(v) => setChoice('sorting', v)}
            disabled={working}
          />
        </Choice>
        <Choice icon={Smartphone} title={TEXT_PHONE} detail={phoneDetail(phone, state.icloudFound, data.plan.bridge)}>
          <ChoiceMenu
            label={changeName(TEXT_PHONE)}
            value={phone}
            options={PHONES}
            onChange={(v) => setChoice('phone', v)}
            disabled={working}
          />
        </Choice>
        {view.twoDisks && (
          <Choice icon={HardDrive} title={TEXT_SPACE} detail={spaceDetail}>
            <ChoiceMenu
              label={changeName(TEXT_SPACE)}
              value={autoPrograms}
              options={[
                { value: true, text: TEXT_AUTOMATIC },
                { value: false, text: TEXT_TELL_ME },
              ]}
              onChange={(v) => setChoice('autoPrograms', v)}
              disabled={working}
            />
          </Choice>
        )}
        <Choice icon={Sparkles} title={TEXT.cleanupTitle} detail={cleanup}>
          <span className="setup-value" />
        </Choice>
        <Choice
          icon={ShieldCheck}
          title={TEXT_BACKUP}
          detail={recognition.backupDisk ? TEXT.backupKnownDetail(recognition.backupDisk) : TEXT.backupNoneDetail}
        >
          <span className="setup-value">{recognition.backupDisk ? TEXT.backupKnown : TEXT.backupNone}</span>
        </Choice>
      </ul>
      {importing && (
        <div className="setup-import">
          <p>{TEXT.importing(importing.name, importing.preview)}</p>
          <ImportPreview path={importing.path} preview={importing.preview} />
          <button type="button" className="link-button" disabled={working} onClick={onDropImport}>
            {TEXT.dropImport}
          </button>
        </div>
      )}
      {error && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
      <div className="setup-buttons">
        <button type="button" className="button" disabled={working} onClick={onBack}>
          {TEXT_BACK}
        </button>
        <button type="button" className="button button-primary" disabled={working} onClick={onFinish}>
          {working ? TEXT_PREPARING : TEXT_AGREE}
        </button>
      </div>
      <button type="button" className="link-button setup-import-button" disabled={working} onClick={onImport}>
        {TEXT_IMPORT}
      </button>
    </>
  );
}

// The account card of the done step: nothing when accounts are off or their status fails.
export function AccountCard({ SignInButton = GoogleSignInButton }) {
  const [status, setStatus] = useState(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  useEffect(() => {
    let live = true;
    accountStatus().then(
      (s) => live && setStatus(s),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  if (!status?.available) return null;
  if (status.profile) {
    return (
      <p className="setup-account signed-in" role="status">
        <CircleCheck size={18} aria-hidden="true" />
        {TEXT_SIGNED_IN(status.profile.email)}
      </p>
    );
  }
  const signIn = async () => {
    setBusy(true);
    setError(null);
    try {
      const profile = await accountSignIn();
      setStatus((s) => ({ ...s, profile }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="setup-account">
      <strong>{TEXT_SIGN_IN_TITLE}</strong>
      <span className="muted">{TEXT_SIGN_IN_DETAIL}</span>
      <SignInButton busy={busy} onClick={signIn} />
      {error && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function DoneStep({ lines, warning, onDone }) {
  return (
    <>
      <AppLogo size={52} />
      <h1>{TEXT_DONE_TITLE}</h1>
      <ul className="setup-done-lines" role="status" aria-label={TEXT_DONE_LIST}>
        {lines.map((line) => (
          <li key={line}>
            <Check size={18} aria-hidden="true" className="setup-check" />
            <span>{line}</span>
          </li>
        ))}
      </ul>
      {warning && (
        <p className="setup-warning" role="alert">
          {warning}
        </p>
      )}
      <AccountCard />
      <div className="setup-buttons">
        <button type="button" className="button button-primary" onClick={onDone}>
          {TEXT_GO_HOME}
        </button>
      </div>
    </>
  );
}

function Wizard({ data, onDone }) {
  const [step, setStep] = useState(0);
  const [choices, setChoices] = useState(() => ({
    root: data.state.suggestedRoot,
    ...startingChoices(data.state, data.recognition, data.current),
  }));
  const [importing, setImporting] = useState(null);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState(null);
  const [lines, setLines] = useState([]);
  const [warning, setWarning] = useState(null);
  const view = wizardView(data, choices);
  const preset = appliedPreset(data.state, data.plan);
  const setChoice = (name, value) => setChoices((c) => ({ ...c, [name]: value }));
  // What the finish stores before it imports the file, for that root and phone.
  const finishChoices = (root, phone) => buildChoices(data.plan, { root, phone, preset });

  // The import is previewed as the finish will make it: onto the root it will be applied to and
  // against the rules and thresholds as the finish's choices leave them. A new root, a new preview.
  const onOtherRoot = async () => {
    setError(null);
    try {
      const chosen = await pickDataRoot();
      if (!chosen) return;
      if (importing) {
        const preview = await configPreview(importing.path, chosen, finishChoices(chosen, choices.phone));
        setImporting({ ...importing, preview });
      }
      setChoice('root', chosen);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const onImport = async () => {
    setError(null);
    try {
      const path = await pickConfigToOpen();
      if (typeof path !== 'string') return;
      const preview = await configPreview(path, choices.root, finishChoices(choices.root, choices.phone));
      setImporting({ path, name: baseName(path), preview });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const onFinish = async () => {
    setWorking(true);
    setError(null);
    try {
      const { root, sorting, phone, autoPrograms } = choices;
      // The file is imported by the finish itself, before the wizard counts as done.
      const finish = await wizardFinish(finishChoices(root, phone), true, importing?.path ?? null);
      await organizationSetSorting(false, sorting);
      await organizationSetSorting(true, sorting);
      await organizationSetPhone(phone);
      if (view.twoDisks) await organizationSetAutoDistribute(autoPrograms);
      const done = [TEXT.filesLive(rootText(root))];
      if (view.collect.length > 0) {
        for (const folder of view.collect) await addInputFolder(folder.path);
        done.push(TEXT.collecting(mediaCount(view.collect)));
      }
      if (view.movesPrograms) {
        moveProgramsInQueue(data.programs.map((p) => ({ key: p.key, name: p.name })));
        done.push(TEXT.movingPrograms);
      }
      if (finish?.imported && importing) done.push(TEXT.imported(importing.name, finish.imported));
      if (preset && !(importing && importChangesPreset(importing.preview))) done.push(TEXT.cleaning(preset));
      if (finish?.background) done.push(TEXT.background);
      setLines(done);
      setWarning(finish?.backgroundError ? TEXT.backgroundFailed(finish.backgroundError) : null);
      setStep(2);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  return (
    <div className="setup-frame">
      <StepBar step={step} />
      {step === 0 && <FoundStep data={data} view={view} root={choices.root} onNext={() => setStep(1)} onSkip={onDone} />}
      {step === 1 && (
        <PlanStep
          data={data}
          view={view}
          choices={choices}
          setChoice={setChoice}
          cleanup={cleanupText(data.plan, finishChoices(choices.root, choices.phone))}
          importing={importing}
          working={working}
          error={error}
          onBack={() => setStep(0)}
          onFinish={onFinish}
          onImport={onImport}
          onDropImport={() => setImporting(null)}
          onOtherRoot={onOtherRoot}
        />
      )}
      {step === 2 && <DoneStep lines={lines} warning={warning} onDone={onDone} />}
    </div>
  );
}

function Review({ data, onDone }) {
  const [decisions] = useState(() => reviewDecisions(data));
  const [off, setOff] = useState(() => new Set());
  const [working, setWorking] = useState(false);
  const [error, setError] = useState(null);
  const [result, setResult] = useState(null);
  const toggle = (id, on) =>
    setOff((set) => {
      const next = new Set(set);
      if (on) next.delete(id);
      else next.add(id);
      return next;
    });

  const apply = async () => {
    setWorking(true);
    setError(null);
    try {
      const chosen = new Map(decisions.filter((d) => !off.has(d.id)).map((d) => [d.id, d]));
      const done = [];
      // What the rule removed at once, in the words of the Organización screen: a switched-on
      // rule is something done even when it had nothing to remove yet.
      if (chosen.has('descargas')) {
        done.push(ruleToast(await organizationSetRule('descargas', data.downloads.days)).text);
      }
      if (chosen.has('fotos')) {
        for (const folder of chosen.get('fotos').folders) await addInputFolder(folder.path);
        done.push(TEXT_REVIEW_PHOTOS);
      }
      if (chosen.has('programas')) {
        moveProgramsInQueue(data.programs.map((p) => ({ key: p.key, name: p.name })));
        done.push(TEXT_REVIEW_PROGRAMS);
      }
      setResult(done.length > 0 ? done.join(' ') : TEXT_REVIEW_UNCHANGED);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  if (result !== null) {
    return (
      <section className="screen setup-review" aria-label={TEXT_REVIEW_NAME}>
        <div className="setup-review-done">
          <CircleCheck size={48} aria-hidden="true" className="setup-review-check" />
          <h1>{TEXT_REVIEW_DONE}</h1>
          <p role="status">{result}</p>
          <button type="button" className="button button-primary" onClick={onDone}>
            {TEXT_GO_HOME}
          </button>
        </div>
      </section>
    );
  }
  return (
    <section className="screen setup-review" aria-label={TEXT_REVIEW_NAME}>
      <AppLogo size={56} />
      <h1>{TEXT_REVIEW_TITLE}</h1>
      <p className="setup-lead">{decisions.length === 0 ? TEXT_REVIEW_NOTHING : TEXT_REVIEW_LEAD}</p>
      {decisions.length > 0 && (
        <ul className="setup-decisions" aria-label={TEXT_PLAN_LIST}>
          {decisions.map((d) => {
            const Icon = DECISION_ICONS[d.id];
            const on = !off.has(d.id);
            return (
              <li key={d.id} className={on ? 'setup-decision' : 'setup-decision dimmed'}>
                <Icon size={20} aria-hidden="true" className="setup-decision-icon" />
                <span className="setup-decision-text">
                  <strong>{d.title}</strong>
                  <span className="muted">{d.reason}</span>
                </span>
                <SwitchToggle label={d.title} quiet checked={on} disabled={working} onChange={(v) => toggle(d.id, v)} />
              </li>
            );
          })}
        </ul>
      )}
      <ErrorLine error={error} />
      <div className="setup-buttons">
        {decisions.length === 0 ? (
          <button type="button" className="button button-primary" onClick={onDone}>
            {TEXT_GO_HOME}
          </button>
        ) : (
          <button type="button" className="button button-primary" disabled={working} onClick={apply}>
            {working ? TEXT_PREPARING : TEXT_DO_IT}
          </button>
        )}
      </div>
    </section>
  );
}

// The route's screen: the gathering, then the wizard or, for a user who finished it and did
// not come for the personalisation, the review page. `onDone` leaves it.
export default function SetupWizard({ onDone }) {
  const location = useLocation();
  const { found, error, data, retry } = useSetupGathering();
  const vista = new URLSearchParams(location.search).get('vista');
  if (!data) {
    return (
      <section className="screen setup-screen">
        <Gathering found={found} error={error} onRetry={retry} onEnter={onDone} />
      </section>
    );
  }
  if (data.state.done && !vista) return <Review data={data} onDone={onDone} />;
  return (
    <section className="screen setup-screen">
      <Wizard data={data} onDone={onDone} />
    </section>
  );
}
