// A stand-in for the screens whose data comes from parts of the core not built yet.

export const TEXT_BACK_HOME = 'Volver a Inicio';

// `onDone`, when given, is the way out of a stand-in that fills the window (the first-run
// wizard hides the sidebar): a button back to Inicio.
export default function Placeholder({ title, onDone }) {
  return (
    <section className="screen placeholder-screen">
      <header className="screen-header">
        <h1>{title}</h1>
      </header>
      {onDone && (
        <button type="button" className="button button-primary placeholder-done" onClick={onDone}>
          {TEXT_BACK_HOME}
        </button>
      )}
    </section>
  );
}
