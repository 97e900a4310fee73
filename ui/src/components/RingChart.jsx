// A ring of parts of a whole: a grey full circle with one arc per part laid on it clockwise
// from the top, and a text (with an optional caption) in its middle.

const TRACK_COLOR = 'var(--cat-unanalyzed)';

// The arcs of `parts` on a circle of circumference `c`: each {part, length, offset}, where the
// length is the part's share of `total` (a value above the total counts as the total) and the
// offset the sum of the arcs before it. Nothing for a total of 0 or less, nor for a part of 0.
export function ringArcs(parts, total, c) {
  if (!(total > 0)) return [];
  const arcs = [];
  let offset = 0;
  for (const part of parts) {
    if (!(part.value > 0)) continue;
    const length = (Math.min(part.value, total) / total) * c;
    arcs.push({ part, length, offset });
    offset += length;
  }
  return arcs;
}

// `parts` each {label, value, color}; `center` the text in the middle, `caption` the smaller
// line under it. Drawn as an SVG square of `size`, hidden from assistive technology: the
// screen says the same in words.
export default function RingChart({ parts, total, size = 120, stroke = 14, center, caption, className }) {
  const half = size / 2;
  const r = (size - stroke) / 2;
  const c = 2 * Math.PI * r;
  const hasCaption = caption != null && caption !== '';
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox={`0 0 ${size} ${size}`}
      aria-hidden="true"
      focusable="false"
    >
      <circle cx={half} cy={half} r={r} fill="none" stroke={TRACK_COLOR} strokeWidth={stroke} />
      {ringArcs(parts, total, c).map(({ part, length, offset }) => (
        <circle
          key={part.label}
          data-part={part.label}
          cx={half}
          cy={half}
          r={r}
          fill="none"
          stroke={part.color}
          strokeWidth={stroke}
          strokeDasharray={`${length} ${c - length}`}
          // A positive offset moves the dash back along the stroke; the arc starts after the
          // earlier ones, so it is moved forward by their sum.
          strokeDashoffset={-offset}
          transform={`rotate(-90 ${half} ${half})`}
        />
      ))}
      {center != null && (
        <text
          x="50%"
          y={hasCaption ? '47%' : '52%'}
          textAnchor="middle"
          dominantBaseline="middle"
          fontSize={size / 7.5}
          fontWeight="600"
          fill="var(--color-ink)"
        >
          {center}
        </text>
      )}
      {hasCaption && (
        <text
          x="50%"
          y="63%"
          textAnchor="middle"
          dominantBaseline="middle"
          fontSize={size / 11}
          fill="var(--color-ink-muted)"
        >
          {caption}
        </text>
      )}
    </svg>
  );
}
