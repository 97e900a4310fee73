// The card rows of the settings screen: a titled group of rows, each with an icon tile, a bold
// title and a detail line; a row is a link, a button, or a plain row with its own control.
import { Link } from 'react-router';
import { ChevronRight } from 'lucide-react';

// A group title over one card of rows, and what follows the card (an error line).
export function SettingsGroup({ title, children, after }) {
  return (
    <section className="settings-group" aria-label={title}>
      <h2 className="group-title">{title}</h2>
      <div className="card settings-card">{children}</div>
      {after}
    </section>
  );
}

function RowBody({ icon: Icon, tile, tone, title, detail }) {
  return (
    <>
      {tile ?? (
        <span className={tone ? `settings-row-tile ${tone}` : 'settings-row-tile'} aria-hidden="true">
          <Icon size={20} className="settings-row-icon" />
        </span>
      )}
      <span className="settings-row-text">
        <strong>{title}</strong>
        {detail != null && <span className="muted">{detail}</span>}
      </span>
    </>
  );
}

// One row. With `to` it is a link and with `onClick` a button, both with a chevron; otherwise
// a plain row whose control (`children`) stands at its right. `tone` "warning" colours the tile;
// `tile` is drawn in place of the icon's tile; `label` names a link or button in place of its
// texts.
export function SettingsRow({ icon, tile, tone, title, detail, label, to, onClick, disabled, children }) {
  const body = <RowBody icon={icon} tile={tile} tone={tone} title={title} detail={detail} />;
  const chevron = <ChevronRight size={18} aria-hidden="true" className="settings-row-chevron" />;
  if (to) {
    return (
      <Link to={to} className="settings-row" aria-label={label}>
        {body}
        {chevron}
      </Link>
    );
  }
  if (onClick) {
    return (
      <button
        type="button"
        className="settings-row settings-row-button"
        aria-label={label}
        disabled={disabled}
        onClick={onClick}
      >
        {body}
        {chevron}
      </button>
    );
  }
  return (
    <div className="settings-row">
      {body}
      {children && <span className="settings-row-control">{children}</span>}
    </div>
  );
}
