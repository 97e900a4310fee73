// The frame of every screen: sidebar, the mounted screens, the redirects, the first-run
// redirect, the version line and the notices column, which lies over the end of the content.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Link, Navigate, useLocation, useNavigate } from 'react-router';
import { appInfo, wizardState } from '../api/index.js';
import { AppLogo } from '../components/widgets.jsx';
import NoticeStack from '../notices/NoticeStack.jsx';
import Ajustes from '../screens/Ajustes.jsx';
import Espacio from '../screens/Espacio.jsx';
import Inicio from '../screens/Inicio.jsx';
import Organizacion from '../screens/Organizacion.jsx';
import Papelera from '../screens/Papelera.jsx';
import Programas from '../screens/Programas.jsx';
import Registro from '../screens/Registro.jsx';
import SetupWizard from '../screens/SetupWizard.jsx';
import {
  FOOTER_MENU,
  MAIN_MENU,
  STAGGER_MS,
  STAGGERED_PATHS,
  WIZARD_PATH,
  isActive,
  isScreenPath,
  normalizePath,
  redirectTarget,
} from './routes.js';

export const VIEWED_KEY = 'quib.personalizacion.vista';
const NBSP = '\u00a0';

function Screen({ path, onWizardDone }) {
  switch (path) {
    case '/':
      return <Inicio />;
    case '/espacio':
      return <Espacio />;
    case '/organizacion':
      return <Organizacion />;
    case '/programas':
      return <Programas />;
    case '/ajustes':
      return <Ajustes />;
    case '/ajustes/registro':
      return <Registro />;
    case '/ajustes/papelera':
      return <Papelera />;
    case WIZARD_PATH:
      return <SetupWizard onDone={onWizardDone} />;
    default:
      return null;
  }
}

function MenuLink({ entry, path }) {
  const Icon = entry.icon;
  const active = isActive(entry, path);
  // The label names the link also where the sidebar is a rail of icons, its text not drawn.
  return (
    <Link
      to={entry.to}
      className={active ? 'menu-link active' : 'menu-link'}
      aria-label={entry.label}
      aria-current={active ? 'page' : undefined}
    >
      <Icon size={20} strokeWidth={2} aria-hidden="true" />
      <span>{entry.label}</span>
    </Link>
  );
}

function Sidebar({ path, version }) {
  return (
    <aside className="sidebar">
      <div className="sidebar-brand">
        <AppLogo size={32} />
        <span className="wordmark">quib</span>
      </div>
      <nav className="main-menu" aria-label="Menú principal">
        {MAIN_MENU.map((entry) => (
          <MenuLink key={entry.to} entry={entry} path={path} />
        ))}
      </nav>
      <div className="sidebar-footer">
        <MenuLink entry={FOOTER_MENU} path={path} />
        <p className="version-line">{version ? `Versión ${version}` : NBSP}</p>
      </div>
    </aside>
  );
}

export default function AppShell() {
  const location = useLocation();
  const navigate = useNavigate();
  const path = normalizePath(location.pathname);
  const [visited, setVisited] = useState(() => (isScreenPath(path) ? [path] : []));
  const [wizardMode, setWizardMode] = useState(false);
  const [version, setVersion] = useState(null);
  const started = useRef(false);
  const content = useRef(null);

  if (isScreenPath(path) && !visited.includes(path)) setVisited([...visited, path]);

  useEffect(() => {
    let tick = 0;
    const timer = setInterval(() => {
      if (tick >= STAGGERED_PATHS.length) {
        clearInterval(timer);
        return;
      }
      const next = STAGGERED_PATHS[tick++];
      setVisited((list) => (list.includes(next) ? list : [...list, next]));
    }, STAGGER_MS);
    return () => clearInterval(timer);
  }, []);

  // The first-run redirect and the version are asked once for the life of the window.
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    wizardState().then(
      (state) => {
        if (!state?.done) {
          localStorage.setItem(VIEWED_KEY, '1');
          setWizardMode(true);
          navigate(WIZARD_PATH, { replace: true });
        } else if (!localStorage.getItem(VIEWED_KEY)) {
          localStorage.setItem(VIEWED_KEY, '1');
          setWizardMode(true);
          navigate(`${WIZARD_PATH}?vista=personalizar`, { replace: true });
        }
      },
      () => {},
    );
    appInfo().then(
      (info) => setVersion(info.version),
      (e) => console.error('No se pudo leer la información del núcleo:', e),
    );
  }, [navigate]);

  // Every screen lies in the one scroller: a screen opened shows from its top, not at the depth
  // to which the previous screen was scrolled.
  useLayoutEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [path]);

  const onWizardDone = () => {
    setWizardMode(false);
    navigate('/', { replace: true });
  };

  const fullWindow = wizardMode && path === WIZARD_PATH;
  return (
    <div className="app-shell">
      {!fullWindow && <Sidebar path={path} version={version} />}
      <main className="content" ref={content}>
        {visited.map((p) =>
          p === WIZARD_PATH && p !== path ? null : (
            <div key={p} className="screen-container" hidden={p !== path} data-path={p}>
              <Screen path={p} onWizardDone={onWizardDone} />
            </div>
          ),
        )}
        {!isScreenPath(path) && <Navigate to={redirectTarget(path)} replace />}
        {/* Drawn over the wizard too: the moves and errors it starts are told here. */}
        <NoticeStack />
      </main>
    </div>
  );
}
