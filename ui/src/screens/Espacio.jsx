// The space screen "Espacio": each fixed disk as a ring of used space with what is free in its
// middle, a warning when the Windows disk runs low, and whether each disk is healthy. It only
// reads: the drive list on "storage", the disks' health on "devices" and "health".
import { HeartPulse, LoaderCircle, TriangleAlert, X } from 'lucide-react';
import { drivesHealth, listDrives } from '../api/index.js';
import RingChart from '../components/RingChart.jsx';
import { ErrorLine, LoadingLine } from '../components/widgets.jsx';
import { formatBytes } from '../lib/format.js';
import { useOwnLoader } from '../lib/loader.js';
import './Espacio.css';

export const TEXT_TITLE = 'Espacio';
export const TEXT_INTRO = 'Lo que queda libre en cada disco y si está sano.';
export const TEXT_LOOKING = 'Mirando tus discos…';
export const TEXT_LOW = 'Queda poco: Windows necesita espacio para funcionar bien.';
export const TEXT_CHECKING = 'Comprobando la salud…';
export const TEXT_NO_HEALTH = 'Salud no disponible';
const TEXT_FREE = 'libres';
const TEXT_USED = 'usado';
const TEXT_SYSTEM = 'Windows';
const TEXT_NO_LABEL = 'Datos';

// The ring shows this little free space on the Windows disk as low. It is a hint of its own,
// fixed as the data-change watcher's line; the low-space notice follows the user's threshold.
export const LOW_SPACE_BYTES = 15 * 1024 ** 3;

const DRIVE_SECTIONS = ['storage'];
const HEALTH_SECTIONS = ['devices', 'health'];
const RING_SIZE = 260;
const RING_STROKE = 23;

// Each level's word, icon and colour.
export const HEALTH_LEVELS = {
  ok: { word: 'Sano', icon: HeartPulse, tone: 'success' },
  warning: { word: 'Revisar', icon: TriangleAlert, tone: 'warning' },
  error: { word: 'Problema', icon: X, tone: 'danger' },
};

export const cardName = (letter) => `Disco ${letter}`;
export const usedLine = (used, total) => `${formatBytes(used)} ocupados de ${formatBytes(total)}`;

// "C: Windows" for the system drive, else the letter and its label ("Datos" without one).
export const driveHeading = (drive) =>
  `${drive.letter} ${drive.isSystem ? TEXT_SYSTEM : drive.label || TEXT_NO_LABEL}`;

export const isLow = (drive) => drive.isSystem && drive.freeBytes < LOW_SPACE_BYTES;

// The health item of a drive: the one whose letter is the drive's, ignoring case.
export const healthOf = (health, letter) =>
  health?.find((item) => String(item.letter).toUpperCase() === String(letter).toUpperCase());

// A fresh probe of the disks is asked for exactly when the disks themselves changed.
const fetchHealth = (changed) => drivesHealth(changed.includes('devices'));

function HealthLine({ health, letter }) {
  const item = healthOf(health, letter);
  const level = item && HEALTH_LEVELS[item.level];
  if (!level) {
    const checking = health === undefined;
    const Icon = checking ? LoaderCircle : HeartPulse;
    return (
      <p className="space-health muted" role="status">
        <Icon size={20} aria-hidden="true" className={checking ? 'space-spinner' : undefined} />
        <span>{checking ? TEXT_CHECKING : TEXT_NO_HEALTH}</span>
      </p>
    );
  }
  const Icon = level.icon;
  return (
    <>
      <p className={`space-health tone-${level.tone}`}>
        <Icon size={20} aria-hidden="true" />
        <span>{level.word}</span>
      </p>
      {item.level !== 'ok' && <p className="space-line muted">{item.detail}</p>}
    </>
  );
}

function DriveCard({ drive, health }) {
  const low = isLow(drive);
  const name = cardName(drive.letter);
  return (
    <article className="space-card" aria-label={name}>
      <RingChart
        className="space-ring"
        size={RING_SIZE}
        stroke={RING_STROKE}
        total={drive.totalBytes}
        parts={[
          {
            label: TEXT_USED,
            value: drive.usedBytes,
            color: low ? 'var(--color-warning)' : 'var(--color-indigo)',
          },
        ]}
        center={formatBytes(drive.freeBytes)}
        caption={TEXT_FREE}
      />
      <h2 className="space-heading">{driveHeading(drive)}</h2>
      <p className="space-line muted">{usedLine(drive.usedBytes, drive.totalBytes)}</p>
      {low && <p className="space-line tone-warning">{TEXT_LOW}</p>}
      <HealthLine health={health} letter={drive.letter} />
    </article>
  );
}

export default function Espacio() {
  const [drives] = useOwnLoader(listDrives, DRIVE_SECTIONS);
  const [healthState] = useOwnLoader(fetchHealth, HEALTH_SECTIONS);
  // Before any answer there is no health list; a failure with none read gives an empty one.
  const health = healthState.loaded ? healthState.value : healthState.error ? [] : undefined;
  const fixed = drives.loaded ? (drives.value ?? []).filter((d) => d.kind === 'fixed') : [];
  return (
    <section className="screen space-screen">
      <header className="screen-header">
        <h1>{TEXT_TITLE}</h1>
        <p className="muted">{TEXT_INTRO}</p>
      </header>
      {drives.loaded ? (
        <div className="space-grid">
          {fixed.map((drive) => (
            <DriveCard key={drive.letter} drive={drive} health={health} />
          ))}
        </div>
      ) : drives.error ? (
        // The first list failed: said, and asked again on the next change of the drives.
        <ErrorLine error={drives.error} />
      ) : (
        <LoadingLine text={TEXT_LOOKING} />
      )}
    </section>
  );
}
