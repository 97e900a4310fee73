// Recognising the busy answer of the maintenance lock among error texts.

// True when the error text is the maintenance lock's busy answer.
export const isBusyError = (error) => String(error ?? '').includes('terminando otra pasada');

// The text of a rejection, unchanged.
export const errorText = (e) => (typeof e === 'string' ? e : String(e?.message ?? e));
