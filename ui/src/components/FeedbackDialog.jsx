// The dialog that sends an idea or a problem report to the makers of Quib (Ajustes and the
// assistant open it).
import { useState } from 'react';
import { feedbackSend } from '../api/index.js';
import { errorText } from '../lib/errors.js';
import { ConfirmDialog } from './widgets.jsx';

export const TEXT_SEND = 'Enviar';
export const TEXT_EMPTY_FEEDBACK = 'Escribe qué quieres contarnos.';
export const TEXT_SENT = '¡Gracias! Ya nos ha llegado.';
export const TEXT_QUEUED = '¡Gracias! Lo hemos guardado y nos llegará en cuanto haya conexión.';
export const MAX_FEEDBACK_CHARS = 2000;

export const FEEDBACK_KINDS = {
  idea: {
    title: 'Proponer una mejora',
    intro: '¿Qué cambiarías o qué echas de menos en Quib? Nos llega directamente y lo leemos todo.',
    placeholder: 'Por ejemplo: me gustaría que Quib ordenara también mis PDF por año…',
    field: 'Tu idea',
  },
  problema: {
    title: 'Informar de un problema',
    intro: 'Cuéntanos qué ha pasado y qué esperabas que pasara. Con eso podemos arreglarlo.',
    placeholder: 'Por ejemplo: la copia de seguridad se queda a medias cuando conecto el disco…',
    field: 'Qué ha pasado',
  },
};

// `kind` "idea" or "problema"; `onSent` receives the thanks text once the message is stored.
export default function FeedbackDialog({ kind, initialText = '', onClose, onSent }) {
  const texts = FEEDBACK_KINDS[kind];
  const [text, setText] = useState(initialText);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);

  const send = async () => {
    if (text.trim() === '') {
      setError(TEXT_EMPTY_FEEDBACK);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const result = await feedbackSend({ kind, area: 'otra', text, diagnostics: kind === 'problema' });
      onSent(result?.sent ? TEXT_SENT : TEXT_QUEUED);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <ConfirmDialog
      title={texts.title}
      confirmLabel={TEXT_SEND}
      busy={busy}
      onConfirm={send}
      onCancel={onClose}
      body={
        <div className="feedback-body">
          <p className="muted">{texts.intro}</p>
          <textarea
            className="feedback-text"
            aria-label={texts.field}
            placeholder={texts.placeholder}
            rows={5}
            maxLength={MAX_FEEDBACK_CHARS}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          {error && (
            <p className="error-line" role="alert">
              {error}
            </p>
          )}
        </div>
      }
    />
  );
}
