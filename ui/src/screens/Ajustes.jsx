// The settings screen "Ajustes": the account and the disk backup, the links to Registro, Papelera
// and the review of the PC, the feedback forms, the Windows notices switch, the export and import
// of the configuration, and at its foot the version and where the data lives.
import { useState } from 'react';
import { Bell, Bug, Download, Lightbulb, MonitorCheck, ScrollText, Trash, Upload } from 'lucide-react';
import {
  configExport,
  configImport,
  configPreview,
  pickConfigToOpen,
  pickConfigToSave,
  settingsOverview,
  settingsSetNotifications,
} from '../api/index.js';
import FeedbackDialog from '../components/FeedbackDialog.jsx';
import { SettingsGroup, SettingsRow } from '../components/SettingsRow.jsx';
import { AppLogo, ConfirmDialog, ErrorLine, SwitchToggle } from '../components/widgets.jsx';
import { useAction } from '../lib/action.js';
import { baseName, formatCount, joinWithY, timeAgo } from '../lib/format.js';
import { useOwnLoader } from '../lib/loader.js';
import { WIZARD_PATH } from '../shell/routes.js';
import { showToast } from '../stores/toasts.js';
import AccountSection from './AccountSection.jsx';
import BackupSection from './BackupSection.jsx';
import { changedRules, importedChanges } from './importModel.js';
import './Ajustes.css';

export const TEXT_TITLE = 'Ajustes';
export const TEXT_INTRO = 'Casi nunca hace falta tocar nada: Quib se encarga solo.';
export const TEXT_GROUP_QUIB = 'Quib';
export const TEXT_GROUP_NOTICES = 'Avisos';
export const TEXT_GROUP_CONFIG = 'Tu configuración';
export const TEXT_NOTICES = 'Avisos de Windows';
export const TEXT_NOTICES_DETAIL = 'Solo si algo importante necesita tu ayuda, como un disco que falla.';
export const TEXT_NOTICES_ON = 'Quib te avisará si algo necesita tu ayuda.';
export const TEXT_NOTICES_OFF = 'Quib ya no enseñará avisos de Windows.';
export const TEXT_EXPORT = 'Exportar';
export const TEXT_EXPORT_DETAIL = 'Tus preferencias en un archivo, para llevarlas a otro PC.';
export const TEXT_IMPORT = 'Importar';
export const TEXT_IMPORT_LABEL = 'Importar…';
export const TEXT_IMPORT_DETAIL = 'Usa las preferencias que exportaste en otro PC.';
export const TEXT_IMPORT_TITLE = 'Importar configuración';
export const TEXT_RULES_SAME = 'Las reglas ya son iguales.';
export const TEXT_RULE_NEW = 'Regla nueva';
export const TEXT_RULE_CHANGES = 'Cambia';
export const TEXT_RULE_ON = 'activa';
export const TEXT_RULE_OFF = 'desactivada';
export const TEXT_ABOUT = 'Acerca de Quib';
export const TEXT_APP = 'Quib';
export const TEXT_NO_VERSION = '…';
export const TEXT_TAGLINE = 'Orden y espacio en tu PC. Todo en local, gratis y sin cuenta.';

const SECTIONS = ['settings'];

// The "Quib" group's rows: links, then the two feedback forms (by their kind).
const QUIB_LINKS = [
  {
    to: '/ajustes/registro',
    icon: ScrollText,
    title: 'Registro de Quib',
    detail: 'Todo lo que ha hecho Quib, día a día.',
  },
  {
    to: '/ajustes/papelera',
    icon: Trash,
    title: 'Papelera de Quib',
    detail: 'Lo que Quib ha quitado. Lo recuperas con un clic durante 30 días.',
  },
  {
    to: WIZARD_PATH,
    icon: MonitorCheck,
    title: 'Revisar tu PC',
    detail: 'Quib vuelve a mirarlo y te dice si haría algo nuevo.',
  },
];
const FEEDBACK_ROWS = [
  { kind: 'idea', icon: Lightbulb, title: 'Proponer una mejora', detail: '¿Qué cambiarías o qué echas de menos?' },
  { kind: 'problema', icon: Bug, title: 'Informar de un problema', detail: 'Algo de Quib no funciona como esperabas.' },
];

export const exportedText = (path) => `Configuración guardada en ${path}.`;
export const importedText = (result) => `Importado: ${importedChanges(result)}.`;
export const versionText = (overview) => (overview ? `Versión ${overview.version}` : TEXT_NO_VERSION);
export const dataDirText = (dataDir) => `Datos de Quib: ${dataDir}`;

const daysText = (days) => (days === 1 ? '1 día' : `${formatCount(days)} días`);
const onOff = (active) => (active ? TEXT_RULE_ON : TEXT_RULE_OFF);
// A rule's switch and, when known, its days: "activa, 30 días".
const ruleState = (active, days) =>
  typeof days === 'number' ? `${onOff(active)}, ${daysText(days)}` : onOff(active);

// One changed rule of the preview: "Regla nueva: Descargas (activa)"; a changed one tells its
// switch and days before and after: "Cambia: Vaciar la Papelera (activa, 30 días → activa, 0 días)".
export function ruleLine(rule) {
  if (rule.change === 'nueva') return `${TEXT_RULE_NEW}: ${rule.name} (${onOff(rule.active)})`;
  const after = ruleState(rule.active, typeof rule.days === 'number' ? rule.days : rule.daysBefore);
  if (typeof rule.activeBefore !== 'boolean') return `${TEXT_RULE_CHANGES}: ${rule.name} (${after})`;
  return `${TEXT_RULE_CHANGES}: ${rule.name} (${ruleState(rule.activeBefore, rule.daysBefore)} → ${after})`;
}

export const inputsText = (inputs) => `Carpetas que vigilaré para ordenar lo que llegue: ${joinWithY(inputs)}.`;
export const thresholdsText = (t) =>
  `Avisos: poco espacio en el disco de Windows por debajo de ${formatCount(t.lowSpaceGb)} GB; programas grandes desde ${formatCount(
    t.bigProgramGb,
  )} GB, instaladores desde ${formatCount(t.bigInstallerMb)} MB y archivos desde ${formatCount(t.bigFileMb)} MB.`;
export const backupOptionsText = (o) =>
  `Copia de seguridad: cada ${formatCount(o.everyHours)} ${o.everyHours === 1 ? 'hora' : 'horas'}; lo que borres se guarda ${daysText(
    o.keepDays,
  )}${o.excluded?.length ? `; sin ${joinWithY(o.excluded)}` : ''}.`;
export const backupDiskText = (disk) => `Disco de la copia: «${disk.label || disk.serial}» (${disk.serial}).`;
export const skippedRulesText = (names) => `No se importarán estas reglas: ${joinWithY(names)}.`;

// What a rule of the user brought by the file will do, from the folders the preview gives it;
// null for a rule without them.
export function ruleFoldersNote(rule) {
  const paths = Array.isArray(rule.folders)
    ? rule.folders.map((f) => f?.path).filter((p) => typeof p === 'string')
    : [];
  if (paths.length === 0) return null;
  return `En ${joinWithY(paths)}, lo que cumpla la regla irá a la papelera de Quib. Llega desactivada.`;
}

// The import confirmation's body: what importing the file at `path` would do.
export function ImportPreview({ path, preview, now = new Date() }) {
  const changed = changedRules(preview);
  const folders = preview.foldersToCreate?.length ?? 0;
  return (
    <div className="import-preview">
      <p>
        «{baseName(path)}», exportada {timeAgo(preview.exportedAt, now)} desde {preview.fromRoot}. Se aplicará con tu
        carpeta raíz {preview.root}:
      </p>
      <ul className="import-rules">
        {changed.length === 0 ? (
          <li>{TEXT_RULES_SAME}</li>
        ) : (
          changed.map((rule, i) => {
            const note = ruleFoldersNote(rule);
            return (
              <li key={i}>
                {ruleLine(rule)}
                {note && <span className="import-rule-note">{note}</span>}
              </li>
            );
          })
        )}
      </ul>
      {preview.skippedRules?.length > 0 && <p>{skippedRulesText(preview.skippedRules)}</p>}
      <p>Hora del mantenimiento: {preview.maintenanceHour}.</p>
      {preview.thresholds && <p>{thresholdsText(preview.thresholds)}</p>}
      {preview.inputs?.length > 0 && <p>{inputsText(preview.inputs)}</p>}
      {preview.backup && <p>{backupOptionsText(preview.backup.options)}</p>}
      {preview.backup?.disk && <p>{backupDiskText(preview.backup.disk)}</p>}
      {folders > 0 && <p>Se crearán {formatCount(folders)} carpetas vacías.</p>}
      <p>
        Álbumes: {formatCount(preview.albums)}, con {formatCount(preview.photosFound)} de {formatCount(preview.photos)}{' '}
        fotos que ya están en tu biblioteca.
      </p>
    </div>
  );
}

function AboutFoot({ overview }) {
  return (
    <section className="settings-about" aria-label={TEXT_ABOUT}>
      <AppLogo size={28} />
      <div className="settings-about-text">
        <p>
          <strong>{TEXT_APP}</strong> · <span>{versionText(overview)}</span>
        </p>
        <p className="muted">{TEXT_TAGLINE}</p>
        {overview && <p className="muted">{dataDirText(overview.dataDir)}</p>}
      </div>
    </section>
  );
}

export default function Ajustes() {
  // A load error stays only until the next good load.
  const [{ value: overview, error }, reload] = useOwnLoader(settingsOverview, SECTIONS);
  const [busy, run] = useAction(reload);
  const [feedback, setFeedback] = useState(null);
  const [importing, setImporting] = useState(null);

  const setNotifications = (on) =>
    run(async () => {
      await settingsSetNotifications(on);
      return on ? TEXT_NOTICES_ON : TEXT_NOTICES_OFF;
    });

  const exportConfig = () =>
    run(async () => {
      const path = await pickConfigToSave();
      if (typeof path !== 'string' || path === '') return null;
      await configExport(path);
      return exportedText(path);
    });

  const previewImport = () =>
    run(async () => {
      const path = await pickConfigToOpen();
      if (typeof path !== 'string' || path === '') return null;
      const preview = await configPreview(path);
      setImporting({ path, preview });
      return null;
    });

  const confirmImport = () =>
    run(async () => {
      const result = await configImport(importing.path);
      setImporting(null);
      return importedText(result);
    });

  return (
    <section className="screen settings-screen">
      <header className="screen-header">
        <h1>{TEXT_TITLE}</h1>
        <p className="muted">{TEXT_INTRO}</p>
        <ErrorLine error={error} />
      </header>
      <AccountSection />
      <BackupSection />
      <SettingsGroup title={TEXT_GROUP_QUIB}>
        {QUIB_LINKS.map((row) => (
          <SettingsRow key={row.to} {...row} />
        ))}
        {FEEDBACK_ROWS.map(({ kind, ...row }) => (
          <SettingsRow key={kind} {...row} onClick={() => setFeedback(kind)} />
        ))}
      </SettingsGroup>
      <SettingsGroup title={TEXT_GROUP_NOTICES}>
        <SettingsRow icon={Bell} title={TEXT_NOTICES} detail={TEXT_NOTICES_DETAIL}>
          <SwitchToggle
            label={TEXT_NOTICES}
            quiet
            checked={overview?.notifications ?? false}
            disabled={busy || !overview}
            onChange={setNotifications}
          />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title={TEXT_GROUP_CONFIG}>
        <SettingsRow
          icon={Download}
          title={TEXT_EXPORT}
          detail={TEXT_EXPORT_DETAIL}
          disabled={busy}
          onClick={exportConfig}
        />
        <SettingsRow
          icon={Upload}
          title={TEXT_IMPORT}
          detail={TEXT_IMPORT_DETAIL}
          label={TEXT_IMPORT_LABEL}
          disabled={busy}
          onClick={previewImport}
        />
      </SettingsGroup>
      <AboutFoot overview={overview} />
      {feedback && (
        <FeedbackDialog
          kind={feedback}
          onClose={() => setFeedback(null)}
          onSent={(text) => {
            setFeedback(null);
            showToast(text);
          }}
        />
      )}
      {importing && (
        <ConfirmDialog
          title={TEXT_IMPORT_TITLE}
          confirmLabel={TEXT_IMPORT}
          busy={busy}
          body={<ImportPreview path={importing.path} preview={importing.preview} />}
          onConfirm={confirmImport}
          onCancel={() => setImporting(null)}
        />
      )}
    </section>
  );
}
