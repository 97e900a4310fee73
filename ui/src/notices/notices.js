// Builds the notices of the column from the status items, the tracked uninstalls, the move
// batch and the toasts; and keeps the minimised and opened choices in local storage.
import {
  ArrowRightLeft,
  CircleCheck,
  CloudOff,
  HardDrive,
  HardDriveDownload,
  PackageMinus,
  ShieldAlert,
  Smartphone,
  TriangleAlert,
} from 'lucide-react';
import { COPY_STOPPED_UNTOUCHED, isCopyStoppedUntouched } from '../lib/errors.js';
import { confirmDeletions, heldBackConfirmLabel, heldBackTitle } from '../lib/backup.js';
import { backgroundRepair, backupReject, backupUseDisk, openIcloud } from '../api/index.js';
import { checkUninstall, dismissUninstall } from '../stores/uninstalls.js';
import { dismissToast } from '../stores/toasts.js';

export const MINIMISED_KEY = 'quib.avisos.minimizados';
export const OPENED_KEY = 'quib.avisos.abiertos';

const WARNING_LABELS = [
  'Disco conectado',
  'Copia en marcha',
  'Copia de seguridad',
  'Errores de disco',
  'iCloud Drive',
  'Programas sin usar',
  'Segundo plano',
];
const WARNING_PREFIXES = ['Disco ', 'Espacio en', 'Fotos'];

// Errors, and the warnings the column knows, errors first, the core's order kept in each group.
export function selectStatusItems(status) {
  const kept = (status ?? []).filter(
    (item) =>
      item.level === 'error' ||
      (item.level === 'warning' &&
        (WARNING_LABELS.includes(item.label) ||
          WARNING_PREFIXES.some((p) => item.label.startsWith(p)))),
  );
  return [...kept.filter((i) => i.level === 'error'), ...kept.filter((i) => i.level !== 'error')];
}

const firstNumber = (text) => {
  const m = /\d+/.exec(text ?? '');
  return m ? Number(m[0]) : 0;
};

const openIcloudRun = { label: 'Abrir iCloud', action: () => openIcloud() };
const repairRun = { label: 'Reparar', action: () => backgroundRepair() };

// The icon, title, detail and buttons of a status item (first matching row wins).
export function statusAlert(item) {
  const { label, level, target } = item;
  const detail = item.detail ?? '';
  if (label === 'Disco conectado' && target) {
    return {
      icon: HardDriveDownload,
      title: 'Disco conectado',
      detail: `${detail}. ¿Lo usamos para tus copias de seguridad?`,
      run: { label: 'Usar para copias', action: () => backupUseDisk(target) },
      other: { label: 'No', action: () => backupReject(target) },
    };
  }
  if (label === 'Copia en marcha') {
    return {
      icon: HardDriveDownload,
      title: 'Haciendo la copia de seguridad',
      detail: detail ? `No desconectes ${detail} hasta que termine.` : 'No desconectes el disco.',
    };
  }
  if (label === 'Copia de seguridad') {
    // Files gone from the data that the copy keeps: the core's detail tells it, the target holds
    // their number, which the user's word confirms.
    if (level === 'warning' && target) {
      return {
        icon: ShieldAlert,
        title: heldBackTitle(target),
        detail,
        run: { label: heldBackConfirmLabel(target), action: () => confirmDeletions(target) },
      };
    }
    if (level === 'error' && isCopyStoppedUntouched(detail)) {
      const reason = detail.slice(COPY_STOPPED_UNTOUCHED.length);
      return {
        icon: ShieldAlert,
        title: 'La copia de seguridad se ha detenido',
        detail: `No se ha tocado nada: ${reason}`,
        link: { to: '/ajustes', label: 'Ver copia' },
      };
    }
    if (level === 'error') {
      return {
        icon: ShieldAlert,
        title: 'La copia de seguridad falló',
        detail: 'Conecta el disco de copia y Quib lo volverá a intentar.',
        link: { to: '/ajustes', label: 'Ver copia' },
      };
    }
    if (detail.startsWith('No hay disco')) {
      return {
        icon: ShieldAlert,
        title: 'Tus archivos no tienen copia',
        detail: 'Conecta un disco externo y Quib la hará solo.',
      };
    }
    return {
      icon: ShieldAlert,
      title: 'Hace días que no hay copia',
      detail: 'Conecta tu disco de copia y Quib la hará solo.',
    };
  }
  if (label === 'Errores de disco') {
    return {
      icon: HardDrive,
      title: 'Un disco está dando errores',
      detail: 'Haz una copia de tus archivos por si acaso.',
      link: { to: '/espacio', label: 'Ver discos' },
    };
  }
  if (label.startsWith('Disco ')) {
    return {
      icon: HardDrive,
      title: `El disco ${label.slice('Disco '.length)} puede fallar`,
      detail: 'Haz una copia de tus archivos cuanto antes.',
      link: { to: '/espacio', label: 'Ver disco' },
    };
  }
  if (label.startsWith('Espacio en')) {
    const place = label.startsWith('Espacio en ') ? label.slice('Espacio en '.length) : label.slice(10);
    return {
      icon: HardDrive,
      title: `Queda poco espacio en ${place}`,
      detail,
      link: detail.startsWith('Mueve')
        ? { to: '/programas?mover=grandes', label: 'Moverlos' }
        : { to: '/programas', label: 'Ver programas' },
    };
  }
  if (label === 'Programas sin usar') {
    const n = firstNumber(detail);
    return {
      icon: PackageMinus,
      title: n === 1 ? 'Un programa que no usas' : `${n} programas que no usas`,
      detail,
      link: { to: '/programas?orden=uso', label: 'Verlos' },
    };
  }
  if (label === 'iCloud Drive') {
    return {
      icon: CloudOff,
      title: 'iCloud está cerrado',
      detail: 'Ábrelo para que lleguen las fotos del iPhone.',
      run: openIcloudRun,
    };
  }
  if (label === 'Fotos del iPhone') {
    return {
      icon: CloudOff,
      title: 'No encuentro iCloud Drive',
      detail: 'Abre iCloud y activa iCloud Drive.',
      run: openIcloudRun,
    };
  }
  if (label === 'Puente del iPhone') {
    return {
      icon: Smartphone,
      title:
        firstNumber(detail) === 1 ? 'Una foto del iPhone no llega' : 'Fotos del iPhone que no llegan',
      detail: 'Abre iCloud para que terminen de bajar; Quib las colocará solo.',
      run: openIcloudRun,
    };
  }
  if (label === 'Segundo plano') {
    if (level === 'error') {
      return {
        icon: TriangleAlert,
        title: 'Quib no puede trabajar solo',
        detail: 'Le falta su tarea en Windows.',
        run: repairRun,
      };
    }
    return {
      icon: TriangleAlert,
      title: 'Quib está en modo prueba',
      detail: 'Aún no ordena ni limpia tus carpetas.',
    };
  }
  if (label === 'Última pasada') {
    return {
      icon: TriangleAlert,
      title: 'Quib no está trabajando',
      detail: 'Su tarea en Windows no se está ejecutando.',
      run: repairRun,
    };
  }
  return { icon: TriangleAlert, title: label, detail };
}

function statusNotice(item) {
  const running = item.label === 'Copia en marcha';
  return {
    key: item.target ? `${item.label}:${item.target}` : item.label,
    level: item.level === 'error' ? 'error' : running ? 'info' : 'warning',
    progress: running,
    alert: statusAlert(item),
  };
}

function uninstallNotice(entry) {
  const done = entry.phase === 'done';
  const level = done ? (entry.ok ? 'success' : 'error') : 'info';
  const alert = {
    icon: done && entry.ok ? CircleCheck : PackageMinus,
    title: !done
      ? `Desinstalando ${entry.name}`
      : entry.ok
        ? `${entry.name} desinstalado`
        : `${entry.name}: algo no fue bien`,
    detail: entry.text,
  };
  if (entry.phase === 'waiting') {
    alert.run = { label: 'Ya he terminado', action: () => checkUninstall(entry.key) };
    alert.other = { label: 'Lo he cancelado', action: () => dismissUninstall(entry.key) };
  } else if (done) {
    alert.run = { label: 'Cerrar', action: () => dismissUninstall(entry.key) };
  }
  return { key: `desinstalar:${entry.key}`, level, progress: entry.phase === 'cleaning', alert };
}

function moveNotice(move) {
  const { current, waiting, total, results } = move;
  let detail;
  if (waiting) detail = 'Seguiré cuando lo cierres.';
  else if (total > 1) detail = `Programa ${results.length + 1} de ${total}.`;
  else detail = 'Puedes seguir usando el PC.';
  return {
    key: 'traslado',
    level: 'info',
    progress: !waiting,
    alert: {
      icon: ArrowRightLeft,
      title: waiting ? `${current} espera` : `Moviendo ${current}`,
      detail,
    },
  };
}

function toastNotice(toast) {
  return {
    key: `aviso:${toast.id}`,
    level: toast.kind,
    progress: false,
    alert: {
      icon: toast.kind === 'success' ? CircleCheck : TriangleAlert,
      title: toast.text,
      detail: '',
    },
    close: () => dismissToast(toast.id),
  };
}

// Every notice to draw, in order: status items, uninstalls, the move batch, toasts.
export function buildNotices({ status, uninstalls, move, toasts }) {
  return [
    ...selectStatusItems(status).map(statusNotice),
    ...uninstalls.map(uninstallNotice),
    ...(move.current !== null ? [moveNotice(move)] : []),
    ...toasts.map(toastNotice),
  ];
}

// Whether a notice is drawn as a sphere.
export function isSphere(notice, minimised, opened) {
  if (notice.close) return false;
  if (minimised.includes(notice.key)) return true;
  return (
    notice.level === 'warning' &&
    !notice.key.startsWith('Disco conectado') &&
    !opened.includes(notice.key)
  );
}

// A stored list of notice keys; anything unreadable is an empty list.
export function readKeys(storageKey) {
  try {
    const value = JSON.parse(localStorage.getItem(storageKey));
    return Array.isArray(value) ? value.filter((k) => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

export const writeKeys = (storageKey, keys) =>
  localStorage.setItem(storageKey, JSON.stringify([...new Set(keys)]));
