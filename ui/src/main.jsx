// Entry of the web interface: installs the host object and renders the shell into #root.
import '../../src/lib/host/host_object.js';
import '@fontsource/outfit/400.css';
import '@fontsource/outfit/600.css';
import './styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { RouterProvider } from 'react-router';
import { pickConfigToOpen, pickConfigToSave, pickDataRoot, pickFolder } from './api/index.js';
import { createAppRouter } from './shell/router.jsx';

const router = createAppRouter(['/']);

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <RouterProvider router={router} />
  </StrictMode>,
);

// The dialog pickers are reachable from the page for browser tests (and so their chunk is
// part of the build while no screen uses them yet).
window.__QUIB_PICKERS__ = Object.freeze({ pickFolder, pickDataRoot, pickConfigToSave, pickConfigToOpen });

// Screens open each other with query parameters ("/?pregunta=…", "/?mejora"); the browser tests
// reach the router the same way.
window.__QUIB_NAVIGATE__ = (to) => router.navigate(to);
window.__QUIB_LOCATION__ = () => `${router.state.location.pathname}${router.state.location.search}`;
