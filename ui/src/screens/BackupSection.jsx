// The "Copia de seguridad" section of Ajustes: the registered disk and its last copy, copying
// now, the files the copy keeps though they are gone from the data (and the user's word that they
// were deleted), checking the copy, choosing one of the connected disks and forgetting the disk.
import { useState } from 'react';
import { FileX2, HardDrive, HardDriveDownload, History, RefreshCw, ShieldCheck, Usb } from 'lucide-react';
import {
  backupForget,
  backupNow,
  backupOverview,
  backupUseDisk,
  backupVerify,
} from '../api/index.js';
import { SettingsGroup, SettingsRow } from '../components/SettingsRow.jsx';
import { ConfirmDialog, ErrorLine, TEXT_LOADING } from '../components/widgets.jsx';
import {
  TEXT_DELETIONS_CONFIRMED,
  confirmDeletions,
  heldBackConfirmLabel,
  heldBackConfirmedText,
  heldBackDetail,
  heldBackDone,
  heldBackTitle,
} from '../lib/backup.js';
import { errorText, isCopyStoppedUntouched } from '../lib/errors.js';
import { formatBytes, formatCount, timeAgo } from '../lib/format.js';
import { useOwnLoader } from '../lib/loader.js';
import { showToast } from '../stores/toasts.js';

export const TEXT_BACKUP_TITLE = 'Copia de seguridad';
export const TEXT_COPYING = 'Copiando…';
export const TEXT_COPY_NOW = 'Copiar ahora';
export const TEXT_COPY_STARTED =
  'Copia en marcha. Te avisaré cuando termine; no desconectes el disco.';
export const TEXT_NO_DISK = 'Aún no tienes disco de copia';
// Before the data has been measured there is no size to ask of the disk.
export const TEXT_NO_DISK_UNMEASURED = 'Conecta un disco externo y te preguntaré si quieres usarlo.';
export const TEXT_NOT_CONNECTED = 'No está conectado.';
export const TEXT_UNKNOWN_ERROR = 'error desconocido';
export const TEXT_LAST_COPY = 'Última copia';
export const TEXT_NEEDS_ATTENTION = 'La copia necesita atención';
export const TEXT_CONNECTED_DISKS = 'Discos conectados';
export const TEXT_USE_DISK = 'Usar este disco';
export const TEXT_DOES_NOT_FIT = ' · no cabe la copia';
export const TEXT_VERIFY = 'Comprobar la copia';
export const TEXT_VERIFY_DETAIL = 'Mira que lo copiado coincide con tus archivos.';
export const TEXT_CHANGE_DISK = 'Cambiar de disco';
export const TEXT_CHANGE_DETAIL = 'No se borra nada de ningún disco.';
export const TEXT_FORGET = 'Olvidar este disco';
export const TEXT_FORGET_BODY =
  'Quib dejará de copiar en este disco. No se borra nada de ningún disco: la copia que ya tiene se queda ahí.';
export const TEXT_FORGOTTEN = 'Disco olvidado. Conecta el que quieras usar y te preguntaré.';
const TEXT_NO_NAME = 'sin nombre';

const SECTIONS = ['backup', 'devices'];

// The last copy's line, or null when there is nothing to tell.
export function lastCopyText(o, now = new Date()) {
  const s = o.state;
  if (s?.ok && s.lastOk) {
    return `Última copia ${timeAgo(s.lastOk, now)}: ${formatCount(s.copiedFiles)} archivos nuevos o cambiados, ${formatCount(s.movedToDeleted)} a «_Eliminados»; la copia ocupa ${formatBytes(s.bytesInCopy)}.`;
  }
  if (o.running) return TEXT_COPYING;
  // A refusal says itself that the copy stopped, and why.
  if (s && isCopyStoppedUntouched(s.firstError)) return s.firstError;
  if (s) return `La última copia falló: ${s.firstError ?? TEXT_UNKNOWN_ERROR}`;
  return null;
}

// What a verification tells: the count, and the first three problems when there are any.
export function verifyText(report) {
  const checked = formatCount(report.checked);
  if (report.totalProblems === 0) {
    return `Comprobados ${checked} archivos: la copia coincide con tus datos.`;
  }
  return `Comprobados ${checked} archivos: ${formatCount(report.totalProblems)} no coinciden o faltan (se arreglan en la próxima copia). ${report.problems.slice(0, 3).join(' · ')}`;
}

// The disk's size: while it is connected, its total as read now and rounded as its free space
// beside it is (the stored size is whole units rounded down, and would read below the free
// space); otherwise the stored size.
export const diskSizeText = (o) =>
  o.connected ? formatBytes(o.connected.totalBytes) : `${o.disk.sizeGb} GB`;

// "E: «Copias»", or the letter alone for a disk without a label.
export const diskName = (d) => (d.label ? `${d.letter} «${d.label}»` : d.letter);

export default function BackupSection() {
  const [{ value: o, error }, reload] = useOwnLoader(backupOverview, SECTIONS);
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);

  async function act(action) {
    setBusy(true);
    try {
      const text = await action();
      if (text) showToast(text);
      reload();
    } catch (e) {
      showToast(errorText(e), 'error');
    } finally {
      setBusy(false);
    }
  }

  if (!o) {
    return (
      <SettingsGroup title={TEXT_BACKUP_TITLE}>
        <div className="settings-row">
          {error ? (
            <span className="error-line" role="alert">
              {String(error)}
            </span>
          ) : (
            <span className="muted">{TEXT_LOADING}</span>
          )}
        </div>
      </SettingsGroup>
    );
  }

  const registered = o.disk.serial != null;
  const connected = o.connected;
  const last = lastCopyText(o);
  const calm = o.state?.ok || o.running;
  const held = o.state?.heldBack ?? 0;
  return (
    <SettingsGroup title={TEXT_BACKUP_TITLE} after={<ErrorLine error={error} />}>
      {registered ? (
        <SettingsRow
          icon={HardDrive}
          title={`Disco de copia: ${o.disk.label || TEXT_NO_NAME} (${diskSizeText(o)})`}
          detail={
            connected
              ? `Conectado como ${connected.letter}, ${formatBytes(connected.freeBytes)} libres.`
              : TEXT_NOT_CONNECTED
          }
        >
          <button
            type="button"
            className="pill-button"
            disabled={busy || o.running || !connected}
            onClick={() =>
              act(async () => {
                await backupNow();
                return TEXT_COPY_STARTED;
              })
            }
          >
            <HardDriveDownload size={16} aria-hidden="true" />
            {o.running ? TEXT_COPYING : TEXT_COPY_NOW}
          </button>
        </SettingsRow>
      ) : (
        <SettingsRow
          icon={HardDrive}
          tone="warning"
          title={TEXT_NO_DISK}
          detail={
            o.estimate > 0
              ? `Conecta un disco externo de al menos ${formatBytes(o.estimate)} y te preguntaré si quieres usarlo.`
              : TEXT_NO_DISK_UNMEASURED
          }
        />
      )}
      {last && (
        <SettingsRow
          icon={History}
          tone={calm ? undefined : 'warning'}
          title={calm ? TEXT_LAST_COPY : TEXT_NEEDS_ATTENTION}
          detail={last}
        />
      )}
      {held > 0 &&
        (o.confirmed === held ? (
          <SettingsRow icon={FileX2} title={TEXT_DELETIONS_CONFIRMED} detail={heldBackConfirmedText(held)} />
        ) : (
          <SettingsRow
            icon={FileX2}
            tone="warning"
            title={heldBackTitle(held)}
            detail={heldBackDetail(held, o.options.keepDays)}
          >
            <button
              type="button"
              className="pill-button"
              disabled={busy || o.running}
              onClick={() =>
                act(async () => {
                  await confirmDeletions(held);
                  return heldBackDone(held);
                })
              }
            >
              {heldBackConfirmLabel(held)}
            </button>
          </SettingsRow>
        ))}
      {!registered && o.candidates.length > 0 && (
        <ul className="settings-list" aria-label={TEXT_CONNECTED_DISKS}>
          {o.candidates.map((d) => {
            const name = diskName(d);
            const fits = d.freeBytes >= o.estimate;
            return (
              <li key={d.serial}>
                <SettingsRow
                  icon={Usb}
                  title={name}
                  detail={`${formatBytes(d.freeBytes)} libres de ${formatBytes(d.totalBytes)}${fits ? '' : TEXT_DOES_NOT_FIT}`}
                >
                  <button
                    type="button"
                    className="pill-button"
                    disabled={busy}
                    onClick={() =>
                      act(async () => {
                        await backupUseDisk(d.serial);
                        return `${name} será tu disco de copia. Pulsa «Copiar ahora» para la primera copia.`;
                      })
                    }
                  >
                    {TEXT_USE_DISK}
                  </button>
                </SettingsRow>
              </li>
            );
          })}
        </ul>
      )}
      {registered && (
        <>
          <SettingsRow
            icon={ShieldCheck}
            title={TEXT_VERIFY}
            detail={TEXT_VERIFY_DETAIL}
            disabled={busy || o.running || !connected}
            onClick={() => act(async () => verifyText(await backupVerify()))}
          />
          <SettingsRow
            icon={RefreshCw}
            title={TEXT_CHANGE_DISK}
            detail={TEXT_CHANGE_DETAIL}
            disabled={busy || o.running}
            onClick={() => setConfirming(true)}
          />
        </>
      )}
      {confirming && (
        <ConfirmDialog
          title={TEXT_CHANGE_DISK}
          body={TEXT_FORGET_BODY}
          confirmLabel={TEXT_FORGET}
          busy={busy}
          onCancel={() => setConfirming(false)}
          onConfirm={() =>
            act(async () => {
              await backupForget();
              setConfirming(false);
              return TEXT_FORGOTTEN;
            })
          }
        />
      )}
    </SettingsGroup>
  );
}
