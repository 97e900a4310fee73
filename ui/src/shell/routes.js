// The route table of the shell: the screens' paths, the old paths that redirect, the sidebar.
import { AppWindow, ChartPie, House, LayoutGrid, Settings } from 'lucide-react';

export const WIZARD_PATH = '/ajustes/configuracion-inicial';

// The eight paths that are screens.
export const SCREEN_PATHS = [
  '/',
  '/espacio',
  '/organizacion',
  '/programas',
  '/ajustes',
  '/ajustes/registro',
  '/ajustes/papelera',
  WIZARD_PATH,
];

export const OLD_PATHS = {
  '/archivos': '/organizacion',
  '/copias': '/ajustes',
  '/actividad': '/ajustes/registro',
  '/historial': '/ajustes/registro',
  '/duplicados': '/espacio',
};

// The screens mounted one by one after start, 350 ms apart.
export const STAGGERED_PATHS = ['/', '/espacio', '/organizacion', '/programas', '/ajustes'];
export const STAGGER_MS = 350;

export const MAIN_MENU = [
  { to: '/', label: 'Inicio', icon: House, exact: true },
  { to: '/espacio', label: 'Espacio', icon: ChartPie },
  { to: '/organizacion', label: 'Organización', icon: LayoutGrid },
  { to: '/programas', label: 'Programas', icon: AppWindow },
];
export const FOOTER_MENU = { to: '/ajustes', label: 'Ajustes', icon: Settings };

// The router's path lower-cased and without trailing slashes; "/" when nothing is left.
export function normalizePath(pathname) {
  const path = String(pathname).toLowerCase().replace(/\/+$/, '');
  return path === '' ? '/' : path;
}

export const isScreenPath = (path) => SCREEN_PATHS.includes(path);

// Where a path that is not a screen leads.
export const redirectTarget = (path) => OLD_PATHS[path] ?? '/';

// Whether a menu entry is active on `path`.
export function isActive(entry, path) {
  if (entry.exact || entry.to === '/') return path === entry.to;
  return path === entry.to || path.startsWith(`${entry.to}/`);
}
