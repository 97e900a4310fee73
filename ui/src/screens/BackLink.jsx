// The link back to Ajustes at the top of Registro and Papelera.
import { Link } from 'react-router';
import { ChevronLeft } from 'lucide-react';

export default function BackLink() {
  return (
    <Link to="/ajustes" className="back-link" aria-label="Volver a Ajustes">
      <ChevronLeft size={18} aria-hidden="true" />
      {' Ajustes'}
    </Link>
  );
}
