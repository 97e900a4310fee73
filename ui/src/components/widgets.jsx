// Shared widgets of the screens: loading and error lines, the confirmation dialog, the choice
// menu, the switch and the logo.
import { useEffect, useId, useRef, useState } from 'react';
import { Check, ChevronDown } from 'lucide-react';
import { isBusyError } from '../lib/errors.js';
import { focusWhenEnabled } from '../lib/focus.js';

export const TEXT_LOADING = 'Cargando…';
export const TEXT_BUSY_WAIT = 'Un momento: estoy terminando una pasada. Sigo en cuanto acabe.';
const TEXT_CANCEL = 'Cancelar';
const TEXT_WAIT = 'Un momento…';

// A polite status line with an indeterminate bar and its text.
export function LoadingLine({ text = TEXT_LOADING }) {
  return (
    <div className="loading-line" role="status" aria-live="polite">
      <div className="loading-track">
        <div className="loading-bar" />
      </div>
      <span>{text}</span>
    </div>
  );
}

// Nothing without an error; the waiting line for the busy answer; else the error text.
export function ErrorLine({ error }) {
  if (!error) return null;
  if (isBusyError(error)) return <LoadingLine text={TEXT_BUSY_WAIT} />;
  return (
    <p className="error-line" role="alert">
      {String(error)}
    </p>
  );
}

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Keeps Tab and Shift+Tab among the focusable elements of `container`.
function trapTab(e, container) {
  const inside = [...container.querySelectorAll(FOCUSABLE)];
  e.preventDefault();
  if (inside.length === 0) return;
  const at = inside.indexOf(document.activeElement);
  const step = e.shiftKey ? -1 : 1;
  const next = at === -1 ? (e.shiftKey ? inside.length - 1 : 0) : (at + step + inside.length) % inside.length;
  inside[next].focus();
}

// A modal confirmation. "Cancelar" takes focus when it opens, Tab stays inside it, Escape
// anywhere cancels unless the dialog is busy (its answer is on its way then, and cancelling
// would only hide it), and on closing focus goes back to the control that opened it (`opener`,
// else what held the focus before), at once or as soon as that control is enabled again.
export function ConfirmDialog({
  title,
  body,
  confirmLabel,
  danger = false,
  busy = false,
  confirmDisabled = false,
  onConfirm,
  onCancel,
  opener,
}) {
  const titleId = useId();
  const dialogRef = useRef(null);
  const cancelRef = useRef(null);
  const openerRef = useRef(opener);
  useEffect(() => {
    const back = openerRef.current ?? document.activeElement;
    cancelRef.current?.focus();
    return () => focusWhenEnabled(back);
  }, []);
  useEffect(() => {
    const onKey = (e) => {
      if (e.key === 'Escape') {
        if (!busy) onCancel?.();
      } else if (e.key === 'Tab' && dialogRef.current) trapTab(e, dialogRef.current);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [busy, onCancel]);
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} ref={dialogRef}>
        <h2 id={titleId}>{title}</h2>
        <div className="dialog-body">{body}</div>
        <div className="dialog-buttons">
          <button type="button" className="button" ref={cancelRef} disabled={busy} onClick={onCancel}>
            {TEXT_CANCEL}
          </button>
          <button
            type="button"
            className={danger ? 'button button-danger' : 'button button-primary'}
            disabled={busy || confirmDisabled}
            onClick={onConfirm}
          >
            {busy ? TEXT_WAIT : confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

// A button that opens a group of options below it. The button is named by `label`; with
// `nameStartsWithValue` its name is the text it shows, a comma and the label ("1 día,
// Cambiar: Descargas"), so that saying what is visible reaches it.
export function ChoiceMenu({ label, value, options, onChange, disabled, icon, valueLabel, nameStartsWithValue }) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef(null);
  const triggerRef = useRef(null);
  useEffect(() => {
    if (!open) return undefined;
    const onPointer = (e) => {
      if (!rootRef.current?.contains(e.target)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPointer);
    return () => document.removeEventListener('pointerdown', onPointer);
  }, [open]);
  const current = options.find((o) => o.value === value);
  const shown = current ? current.text : (valueLabel ?? String(value));
  const close = () => {
    setOpen(false);
    triggerRef.current?.focus();
  };
  return (
    <div
      className="choice-menu"
      ref={rootRef}
      onBlur={(e) => {
        if (open && !rootRef.current?.contains(e.relatedTarget)) setOpen(false);
      }}
      onKeyDown={(e) => {
        if (open && e.key === 'Escape') {
          e.stopPropagation();
          close();
        }
      }}
    >
      <button
        type="button"
        className="choice-trigger"
        aria-label={nameStartsWithValue ? `${shown}, ${label}` : label}
        aria-expanded={open}
        disabled={disabled}
        ref={triggerRef}
        onClick={() => setOpen((o) => !o)}
      >
        {icon}
        <span>{shown}</span>
        <ChevronDown size={16} aria-hidden="true" />
      </button>
      {open && (
        <div className="choice-options" role="group" aria-label={label}>
          {options.map((o) => (
            <button
              key={String(o.value)}
              type="button"
              aria-pressed={o.value === value}
              onClick={() => {
                close();
                if (o.value !== value) onChange(o.value);
              }}
            >
              <span>{o.text}</span>
              {o.value === value && <Check size={16} aria-hidden="true" />}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

// A checkbox drawn as a switch, named by its label.
export function SwitchToggle({ label, checked, onChange, disabled, quiet }) {
  return (
    <label className="switch-toggle">
      <span className={quiet ? 'visually-hidden' : undefined}>{label}</span>
      <input
        type="checkbox"
        role="switch"
        aria-label={label}
        checked={!!checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span className="switch-track" aria-hidden="true">
        <span className="switch-knob" />
      </span>
    </label>
  );
}

// The program's icon, inline.
export function AppLogo({ size = 32 }) {
  return (
    <svg width={size} height={size} viewBox="0 0 100 100" aria-hidden="true" className="app-logo">
      <rect width="100" height="100" rx="24" fill="var(--color-indigo)" />
      <rect x="23" y="27" width="25" height="10.5" rx="5.25" fill="var(--color-mint)" />
      <rect x="23" y="44.5" width="39" height="10.5" rx="5.25" fill="var(--color-surface)" />
      <rect x="23" y="62" width="53" height="10.5" rx="5.25" fill="var(--color-surface)" />
    </svg>
  );
}
