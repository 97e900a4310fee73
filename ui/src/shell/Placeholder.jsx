// A stand-in for the screens whose data comes from parts of the core not built yet.

export default function Placeholder({ title }) {
  return (
    <section className="screen placeholder-screen">
      <header className="screen-header">
        <h1>{title}</h1>
      </header>
    </section>
  );
}
