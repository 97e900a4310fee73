// What importing a configuration file changes, in the same words wherever it is told: before
// (the wizard's proposal, from the preview) and after (the wizard's done step and the Ajustes
// toast, from the import's answer). Both count the same: the rules that are new or change, the
// maintenance time and the warnings' thresholds when they change, and the album photos.
import { formatCount, joinWithY, plural } from '../lib/format.js';

export const TEXT_IMPORT_HOUR = 'la hora del mantenimiento';
export const TEXT_IMPORT_THRESHOLDS = 'los avisos';
export const importRulesText = (n) => plural(n, '1 regla', `${formatCount(n)} reglas`);

// The rules of an import preview that change something ("nueva" or "cambia"), as the import
// counts them.
export const changedRules = (preview) => (preview?.rules ?? []).filter((r) => r.change !== 'igual');

// The changes before the album photos: the rules always, the time and thresholds when they change.
function changePieces(rules, hour, thresholds) {
  const pieces = [importRulesText(rules)];
  if (hour) pieces.push(TEXT_IMPORT_HOUR);
  if (thresholds) pieces.push(TEXT_IMPORT_THRESHOLDS);
  return pieces;
}

// "2 reglas, los avisos y 9 de 12 fotos de álbumes", from a preview.
export const previewChanges = (preview) =>
  joinWithY([
    ...changePieces(changedRules(preview).length, preview.changesMaintenanceHour, preview.changesThresholds),
    `${formatCount(preview.photosFound)} de ${formatCount(preview.photos)} fotos de álbumes`,
  ]);

// "2 reglas, los avisos y 9 fotos de álbumes", from an import's answer.
export const importedChanges = (result) =>
  joinWithY([
    ...changePieces(result.rules, result.maintenanceHourChanged, result.thresholdsChanged),
    `${formatCount(result.albumPhotos)} fotos de álbumes`,
  ]);
