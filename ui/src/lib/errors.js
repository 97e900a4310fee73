// Recognising particular answers among error texts: the maintenance lock's busy answer, and the
// refusals that stop a backup before anything on the disk is touched.

// True when the error text is the maintenance lock's busy answer.
export const isBusyError = (error) => String(error ?? '').includes('terminando otra pasada');

// The text of a rejection, unchanged.
export const errorText = (e) => (typeof e === 'string' ? e : String(e?.message ?? e));

// How the core begins the refusals that stop a copy before the disk is touched: such a copy
// stopped, for the reason that follows, rather than failed.
export const COPY_STOPPED_UNTOUCHED = 'La copia se ha detenido sin tocar nada: ';
export const isCopyStoppedUntouched = (error) => String(error ?? '').startsWith(COPY_STOPPED_UNTOUCHED);
