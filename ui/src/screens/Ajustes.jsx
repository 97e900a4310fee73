// The settings screen: the disk backup section and the links to Registro and Papelera.
import { ScrollText, Trash } from 'lucide-react';
import { SettingsGroup, SettingsRow } from '../components/SettingsRow.jsx';
import BackupSection from './BackupSection.jsx';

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
      <BackupSection />
      <SettingsGroup title="Quib">
        {QUIB_ROWS.map((row) => (
          <SettingsRow key={row.to} {...row} />
        ))}
      </SettingsGroup>
    </section>
  );
}
