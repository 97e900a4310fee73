// Inicio, the home screen: a conversation with the IA de Quib. A welcome with three suggested
// questions until there is a conversation, then the transcript with the composer docked below
// it. Answers are written as their fragments arrive; an answer may carry a proposed change.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { ArrowUp, Lightbulb, Lock, RotateCcw, ThumbsDown, ThumbsUp } from 'lucide-react';
import {
  assistantAsk,
  assistantForget,
  assistantRate,
  assistantState,
  assistantWarmup,
  onAiToken,
} from '../api/index.js';
import FeedbackDialog from '../components/FeedbackDialog.jsx';
import { AppLogo } from '../components/widgets.jsx';
import { errorText } from '../lib/errors.js';
import { FEEDBACK_READY } from '../lib/features.js';
import { foldText } from '../lib/text.js';
import { showToast } from '../stores/toasts.js';
import ProposalCard from './ProposalCard.jsx';
import './inicio.css';

export const TEXT_TITLE = 'IA de Quib';
export const TEXT_WELCOME = '¿En qué te ayudo?';
export const TEXT_COMPOSER = 'Pregunta para Quib';
export const TEXT_PLACEHOLDER = 'Pregúntame lo que quieras sobre tu PC o Quib…';
export const TEXT_SEND = 'Enviar pregunta';
export const TEXT_ONLINE =
  'Respondo por internet, gratis. Tus archivos nunca salen de tu PC: solo tu pregunta y un resumen sin rutas.';
export const TEXT_OFFLINE = 'Funciona en tu PC, sin internet. Lo que hablamos no sale de aquí.';
export const SUGGESTIONS = [
  '¿Por qué tengo poco espacio?',
  '¿Qué hace Quib con mis fotos?',
  '¿Cómo recupero algo borrado?',
];
export const TEXT_NEW = 'Nueva conversación';
export const TEXT_TRANSCRIPT = 'Conversación con Quib';
export const TEXT_THINKING = 'Quib está pensando';
export const TEXT_USEFUL = 'Me ha servido';
export const TEXT_NOT_USEFUL = 'No me ha servido';
export const TEXT_THANKS = 'Gracias, me ayuda a mejorar.';
export const TEXT_PROPOSE = 'Proponerlo como mejora';
// Without a service address the assistant is not set up: a reinstall would not mend that.
export const TEXT_NOT_CONFIGURED = 'La IA no está configurada.';
export const TEXT_IMPROVEMENT = 'Propongo una mejora para Quib: ';
export const MAX_QUESTION_CHARS = 1000;
export const MAX_TURNS = 40;

// Each turn is drawn under a key of its own, so that what a turn's card holds (its values, its
// phase) stays with that turn when the window of the last turns moves on: the core's id, or a
// number of this window for a turn without one.
let turnsWithoutId = 0;
const keyed = (turn) => ({ ...turn, viewKey: turn.id ?? `local-${++turnsWithoutId}` });

const LIMIT_PHRASES = ['no puedo', 'todavia no', 'aun no', 'no se puede'];

// Whether an answer admits that the assistant cannot do something (case and accents aside).
export const admitsLimit = (answer) => {
  const folded = foldText(answer);
  return LIMIT_PHRASES.some((phrase) => folded.includes(phrase));
};

// The nearest enclosing element that scrolls vertically.
function scrollingParent(el) {
  for (let node = el?.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if ((overflowY === 'auto' || overflowY === 'scroll') && node.scrollHeight > node.clientHeight) {
      return node;
    }
  }
  return null;
}

function PrivacyNote({ online }) {
  return (
    <p className="privacy-note">
      <Lock size={12} aria-hidden="true" />
      <span>{online ? TEXT_ONLINE : TEXT_OFFLINE}</span>
    </p>
  );
}

function Composer({ draft, setDraft, ready, pending, onAsk, inputRef }) {
  const canSend = ready === true && !pending && draft.trim() !== '';
  return (
    <form
      className="composer"
      onSubmit={(e) => {
        e.preventDefault();
        onAsk(draft);
      }}
    >
      <textarea
        ref={inputRef}
        aria-label={TEXT_COMPOSER}
        placeholder={TEXT_PLACEHOLDER}
        rows={1}
        maxLength={MAX_QUESTION_CHARS}
        disabled={ready === false}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            onAsk(draft);
          }
        }}
      />
      <button type="submit" className="composer-send" aria-label={TEXT_SEND} disabled={!canSend}>
        <ArrowUp size={18} aria-hidden="true" />
      </button>
    </form>
  );
}

function Rating({ turn, onRate }) {
  if (turn.useful !== undefined && turn.useful !== null) {
    return <p className="rating-thanks">{TEXT_THANKS}</p>;
  }
  return (
    <div className="rating">
      <button type="button" className="icon-button" aria-label={TEXT_USEFUL} onClick={() => onRate(turn, true)}>
        <ThumbsUp size={16} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label={TEXT_NOT_USEFUL}
        onClick={() => onRate(turn, false)}
      >
        <ThumbsDown size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

function TurnView({ turn, online, onRate, onPropose }) {
  return (
    <div className="turn">
      <p className="turn-question">{turn.question}</p>
      <div className="turn-reply">
        <AppLogo size={26} />
        <div className="turn-body">
          <p className="turn-answer">{turn.answer}</p>
          {turn.proposal && <ProposalCard proposal={turn.proposal} />}
          {turn.id !== undefined && turn.id !== null && <Rating turn={turn} onRate={onRate} />}
          {FEEDBACK_READY && online && !turn.proposal && admitsLimit(turn.answer) && (
            <button type="button" className="button propose-button" onClick={() => onPropose(turn.question)}>
              <Lightbulb size={16} aria-hidden="true" />
              <span>{TEXT_PROPOSE}</span>
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

function PendingView({ question, streamed }) {
  return (
    <div className="turn pending">
      <p className="turn-question">{question}</p>
      <div className="turn-reply">
        <AppLogo size={26} />
        <div className="turn-body">
          {streamed ? (
            <p className="turn-answer" aria-live="polite">
              {streamed}
            </p>
          ) : (
            <div className="thinking" role="status" aria-label={TEXT_THINKING}>
              <span />
              <span />
              <span />
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

// The narrowest composer worth docking beside the notices, and the gap it keeps from them.
export const MIN_BESIDE_NOTICES = 280;
const NOTICES_GAP = 12;

// The custom property of the scrolling content that holds how far up from its bottom edge the
// docked composer covers it (inicio.css makes it the content's scroll padding).
const DOCK_COVER = '--dock-cover';

// Whether the dock goes above the notices rather than beside them: only when the room the
// notices column leaves at its left, from the dock's start, is narrower than MIN_BESIDE_NOTICES
// (a narrow or zoomed window with open bubbles). Judged again whenever the dock or the content
// changes size, and whenever the column comes, goes or changes width (NoticeStack writes its
// width on the content's style). Meanwhile the content keeps, as DOCK_COVER, how much of its
// bottom the dock covers where it is docked, so that a control of the conversation that gets
// the keyboard focus is scrolled clear of it.
function useDockAbove(dockRef, talking) {
  const [above, setAbove] = useState(false);
  useLayoutEffect(() => {
    const dock = dockRef.current;
    const scroller = dock?.closest('.content');
    if (!talking || !dock || !scroller) return undefined;
    const judge = () => {
      const style = getComputedStyle(dock);
      const cover = `${Math.ceil(
        dock.offsetHeight + (parseFloat(style.bottom) || 0) + parseFloat(getComputedStyle(scroller).paddingBottom),
      )}px`;
      // Written only when it changes: every write is a change of the style this watches.
      if (scroller.style.getPropertyValue(DOCK_COVER) !== cover) scroller.style.setProperty(DOCK_COVER, cover);
      const stack = scroller.querySelector(':scope > .notice-stack');
      if (!stack) {
        setAbove(false);
        return;
      }
      const start = dock.getBoundingClientRect().left + parseFloat(style.paddingLeft || '0');
      setAbove(stack.getBoundingClientRect().left - NOTICES_GAP - start < MIN_BESIDE_NOTICES);
    };
    judge();
    const sizes = new ResizeObserver(judge);
    sizes.observe(dock);
    sizes.observe(scroller);
    const changes = new MutationObserver(judge);
    changes.observe(scroller, { childList: true, attributes: true, attributeFilter: ['style'] });
    return () => {
      sizes.disconnect();
      changes.disconnect();
      scroller.style.removeProperty(DOCK_COVER);
    };
    // Judged again once placed, since the place moves the dock.
  }, [dockRef, talking, above]);
  return above;
}

export default function Inicio() {
  const location = useLocation();
  const navigate = useNavigate();
  const [state, setState] = useState(null);
  const [history, setHistory] = useState([]);
  const [draft, setDraft] = useState('');
  const [pending, setPending] = useState(null);
  const [streamed, setStreamed] = useState('');
  const [error, setError] = useState(null);
  const [ideaText, setIdeaText] = useState(null);
  const inputRef = useRef(null);
  const sectionRef = useRef(null);
  const dockRef = useRef(null);
  const pendingRef = useRef(null);
  const draftRef = useRef('');
  draftRef.current = draft;

  useEffect(() => {
    assistantState().then(
      (answer) => {
        setState(answer);
        setHistory((answer?.history ?? []).map(keyed));
      },
      (e) => setError(errorText(e)),
    );
    assistantWarmup().catch(() => {});
    return onAiToken((fragment) => setStreamed((text) => text + fragment));
  }, []);

  // A question handed over by another screen ("/?pregunta=…" or "/?mejora").
  useEffect(() => {
    if (location.pathname !== '/' || location.search === '') return undefined;
    const params = new URLSearchParams(location.search);
    const text = params.has('mejora') ? TEXT_IMPROVEMENT : params.get('pregunta');
    if (!text) return undefined;
    const timer = setTimeout(() => {
      setDraft(text);
      navigate('/', { replace: true });
      inputRef.current?.focus();
    }, 0);
    return () => clearTimeout(timer);
  }, [location.pathname, location.search, navigate]);

  useLayoutEffect(() => {
    const parent = scrollingParent(sectionRef.current);
    if (parent) parent.scrollTop = parent.scrollHeight;
  }, [history.length, pending, streamed]);

  const ask = useCallback(
    async (typed) => {
      const question = String(typed).trim();
      if (state?.ready !== true || question === '' || pendingRef.current !== null) return;
      pendingRef.current = question;
      setDraft('');
      setStreamed('');
      setPending(question);
      setError(null);
      try {
        const turn = await assistantAsk(question);
        setHistory((list) => [...list, keyed(turn)].slice(-MAX_TURNS));
      } catch (e) {
        if (draftRef.current === '') setDraft(question);
        setError(errorText(e));
      } finally {
        pendingRef.current = null;
        setPending(null);
        setStreamed('');
        inputRef.current?.focus({ preventScroll: true });
      }
    },
    [state],
  );

  const rate = (turn, useful) => {
    setHistory((list) => list.map((t) => (t === turn ? { ...t, useful } : t)));
    assistantRate(turn.id, useful).catch(() => {});
  };

  const forget = () => {
    assistantForget().then(
      () => {
        setHistory([]);
        inputRef.current?.focus();
      },
      () => {},
    );
  };

  const ready = state?.ready;
  const online = state?.online === true;
  const talking = history.length > 0 || pending !== null;
  const dockAbove = useDockAbove(dockRef, talking);
  const composer = (
    <Composer draft={draft} setDraft={setDraft} ready={ready} pending={pending} onAsk={ask} inputRef={inputRef} />
  );
  const notReady = ready === false && <p className="assistant-status">{TEXT_NOT_CONFIGURED}</p>;
  const errorLine = error && (
    <p className="error-line" role="alert">
      {error}
    </p>
  );

  return (
    <section className="screen assistant-screen" aria-label={TEXT_TITLE} ref={sectionRef}>
      {talking ? (
        <>
          <div className="assistant-bar">
            <h1>{TEXT_TITLE}</h1>
            <button type="button" className="button" disabled={pending !== null} onClick={forget}>
              <RotateCcw size={16} aria-hidden="true" />
              <span>{TEXT_NEW}</span>
            </button>
          </div>
          <div className="transcript" role="log" aria-label={TEXT_TRANSCRIPT} tabIndex={0}>
            {history.map((turn) => (
              <TurnView key={turn.viewKey} turn={turn} online={online} onRate={rate} onPropose={setIdeaText} />
            ))}
            {pending !== null && <PendingView question={pending} streamed={streamed} />}
          </div>
          <div className={dockAbove ? 'assistant-dock above-notices' : 'assistant-dock'} ref={dockRef}>
            {notReady}
            {errorLine}
            {composer}
            <PrivacyNote online={online} />
          </div>
        </>
      ) : (
        <div className="assistant-welcome">
          <div className="welcome-main">
            <AppLogo size={64} />
            <h1>{TEXT_WELCOME}</h1>
            {notReady}
            {errorLine}
            {composer}
            <div className="suggestions">
              {SUGGESTIONS.map((text) => (
                <button key={text} type="button" className="button" disabled={ready !== true} onClick={() => ask(text)}>
                  {text}
                </button>
              ))}
            </div>
          </div>
          <PrivacyNote online={online} />
        </div>
      )}
      {ideaText !== null && (
        <FeedbackDialog
          kind="idea"
          initialText={ideaText}
          onClose={() => setIdeaText(null)}
          onSent={(text) => {
            setIdeaText(null);
            showToast(text, 'success');
          }}
        />
      )}
    </section>
  );
}
