// The scheduled tasks of the first-run fixture: Quib's own, and the previous system's five.
export const QUIB_TASKS = ['Quib - Mantenimiento', 'Quib - Limpieza del sistema', 'Quib - Disco conectado'];
export const OLD_TASKS = [
  'Almacenamiento - Mantenimiento',
  'Almacenamiento - Vigilante',
  'Almacenamiento - Limpieza C',
  'Almacenamiento - Copia',
  'Almacenamiento - Disco conectado',
];
