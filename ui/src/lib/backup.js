// What the interface says of the files a copy left in the mirror though they are gone from the
// data, in the backup section and in its notice alike, and the user's word that lets the next copy
// move them to «_Eliminados».
import { backupConfirmDeletions } from '../api/index.js';
import { formatCount } from './format.js';

const one = (n) => Number(n) === 1;

// "¿Has borrado 25 archivos?"
export const heldBackTitle = (n) =>
  one(n) ? '¿Has borrado 1 archivo?' : `¿Has borrado ${formatCount(n)} archivos?`;

export const heldBackDetail = (n, keepDays) =>
  one(n)
    ? `Ya no está en tus datos y la copia lo guarda tal cual. Si lo has borrado tú, la próxima copia lo pasará a «_Eliminados», donde se guarda ${formatCount(keepDays)} días; si estás restaurando tus archivos desde la copia, termina antes.`
    : `Ya no están en tus datos y la copia los guarda tal cual. Si los has borrado tú, la próxima copia los pasará a «_Eliminados», donde se guardan ${formatCount(keepDays)} días; si estás restaurando tus archivos desde la copia, termina antes.`;

export const heldBackConfirmLabel = (n) => (one(n) ? 'Sí, lo he borrado' : 'Sí, los he borrado');

export const heldBackDone = (n) =>
  one(n)
    ? 'Hecho: la próxima copia lo pasará a «_Eliminados».'
    : 'Hecho: la próxima copia los pasará a «_Eliminados».';

export const TEXT_DELETIONS_CONFIRMED = 'Archivos borrados';
export const heldBackConfirmedText = (n) =>
  one(n)
    ? 'La próxima copia pasará a «_Eliminados» el archivo que borraste.'
    : `La próxima copia pasará a «_Eliminados» los ${formatCount(n)} archivos que borraste.`;

// The confirmation of exactly the number the user was shown.
export const confirmDeletions = (n) => backupConfirmDeletions(Number(n));
