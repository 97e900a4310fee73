// The settings screen; for now its header and the links to Registro and Papelera.
import { Link } from 'react-router';
import { ChevronRight, ScrollText, Trash } from 'lucide-react';

const QUIB_ROWS = [
  {
    to: '/ajustes/registro',
    icon: ScrollText,
    title: 'Registro de Quib',
    detail: 'Todo lo que ha hecho Quib, día a día.',
  },
  {
    to: '/ajustes/papelera',
    icon: Trash,
    title: 'Papelera de Quib',
    detail: 'Lo que Quib ha quitado. Lo recuperas con un clic durante 30 días.',
  },
];

export default function Ajustes() {
  return (
    <section className="screen settings-screen">
      <header className="screen-header">
        <h1>Ajustes</h1>
        <p className="muted">Casi nunca hace falta tocar nada: Quib se encarga solo.</p>
      </header>
      <div className="settings-group">
        <h2 className="group-title">Quib</h2>
        <div className="card settings-card">
          {QUIB_ROWS.map(({ to, icon: Icon, title, detail }) => (
            <Link key={to} to={to} className="settings-row">
              <Icon size={20} aria-hidden="true" className="settings-row-icon" />
              <span className="settings-row-text">
                <strong>{title}</strong>
                <span className="muted">{detail}</span>
              </span>
              <ChevronRight size={18} aria-hidden="true" className="settings-row-chevron" />
            </Link>
          ))}
        </div>
      </div>
    </section>
  );
}
