// The application's root component: for now the product name and version read from the core.
import { useEffect, useState } from 'react';
import { LayoutGrid } from 'lucide-react';
import { appInfo } from './api/index.js';

export default function App() {
  const [info, setInfo] = useState(null);
  const [error, setError] = useState(null);

  useEffect(() => {
    let alive = true;
    appInfo().then(
      (reply) => alive && setInfo(reply),
      (e) => {
        console.error('No se pudo leer la información del núcleo:', e);
        if (alive) setError(String(e));
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  return (
    <main className="app">
      <LayoutGrid size={32} strokeWidth={2} className="app-icon" aria-hidden="true" />
      <h1>{info?.name ?? 'Quib'}</h1>
      <p className="app-version">{info ? `Versión ${info.version}` : '\u00a0'}</p>
      {error && <p role="alert">{error}</p>}
    </main>
  );
}
