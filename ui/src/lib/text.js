// Text comparisons as a person makes them when looking for something.

// The text folded for searching: letter case and accents (any combining mark after Unicode
// decomposition) left out, so that "video" finds "Vídeo" and "ESTUDIO" finds "estudio".
export const foldText = (text) =>
  String(text ?? '')
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase();
