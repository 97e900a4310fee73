// The card under an answer of the assistant that proposes a change: the value now and after,
// what the change would do right now, and the button that applies it.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { ArrowRight, Check } from 'lucide-react';
import { errorText } from '../lib/errors.js';
import { showToast } from '../stores/toasts.js';
import {
  TEXT_UNKNOWN,
  applyProposal,
  changeEffect,
  currentValue,
  isAction,
  isProgramProposal,
  isSameValue,
  programPath,
} from './proposalModel.js';

export const TEXT_SAME_VALUE = 'Ya lo tienes así: no hace falta cambiar nada.';
export const TEXT_DISMISSED = 'Vale, no he cambiado nada.';
export const TEXT_NOT_NOW = 'Ahora no';
const TEXT_DONE_ACTION = 'Hecho';
const TEXT_DONE_CHANGE = 'Aplicado';

function yesLabel(key, busy) {
  if (key === 'desinstalar_programa') return 'Desinstalar';
  if (key === 'mover_programa') return 'Mover';
  if (busy) return isAction(key) ? 'Haciéndolo…' : 'Cambiando…';
  if (key === 'mover_programas') return 'Moverlos';
  return isAction(key) ? 'Hacerlo ahora' : 'Hacer el cambio';
}

export default function ProposalCard({ proposal }) {
  const navigate = useNavigate();
  const { key, title, after } = proposal;
  const [before, setBefore] = useState(null);
  const [effect, setEffect] = useState(null);
  const [phase, setPhase] = useState('ask');
  const [doneText, setDoneText] = useState(null);

  // The current value and the effect are worked out once, when the card is first shown; a
  // failure leaves them unknown.
  useEffect(() => {
    let live = true;
    currentValue(key).then(
      (value) => live && setBefore(value),
      () => {},
    );
    changeEffect(proposal).then(
      (value) => live && setEffect(value),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []); // once per card, as it is first shown

  const program = isProgramProposal(key);
  const action = isAction(key);
  const same = isSameValue(proposal, before);
  const busy = phase === 'busy';

  const apply = async () => {
    if (program) {
      navigate(programPath(proposal));
      return;
    }
    setPhase('busy');
    try {
      const text = await applyProposal(proposal);
      showToast(text, 'success');
      setDoneText(text);
      setPhase('done');
    } catch (e) {
      showToast(errorText(e), 'error');
      setPhase('ask');
    }
  };

  let valueLine = null;
  if (program || same) {
    valueLine = <strong>{after}</strong>;
  } else if (!action) {
    valueLine = (
      <>
        <strong>{before ?? TEXT_UNKNOWN}</strong>
        <ArrowRight size={16} aria-hidden="true" />
        <strong>{after}</strong>
      </>
    );
  }

  return (
    <div className="proposal-card" role="group" aria-label={`Cambio: ${title}`}>
      <p className="proposal-title">{title}</p>
      {valueLine && <p className="proposal-values">{valueLine}</p>}
      {same && <p className="proposal-effect">{TEXT_SAME_VALUE}</p>}
      {!same && effect && phase !== 'done' && effect.text && (
        <p className="proposal-effect">{effect.text}</p>
      )}
      {phase === 'done' && (
        <p className="proposal-done">
          <Check size={16} aria-hidden="true" />
          <span>{doneText ?? (action ? TEXT_DONE_ACTION : TEXT_DONE_CHANGE)}</span>
        </p>
      )}
      {phase === 'dismissed' && <p className="proposal-dismissed">{TEXT_DISMISSED}</p>}
      {(phase === 'ask' || phase === 'busy') && !same && effect?.possible !== false && (
        <div className="proposal-buttons">
          <button type="button" className="button button-primary" disabled={busy} onClick={apply}>
            {yesLabel(key, busy)}
          </button>
          <button type="button" className="button" disabled={busy} onClick={() => setPhase('dismissed')}>
            {TEXT_NOT_NOW}
          </button>
        </div>
      )}
    </div>
  );
}
