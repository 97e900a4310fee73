// RingChart's geometry: the grey track alone for an empty whole, each arc's share of the
// circumference laid after the earlier ones, a part above the whole drawn as the whole, and
// where the centre text sits with and without a caption.
import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import RingChart from './RingChart.jsx';

const draw = (props) => render(<RingChart size={120} stroke={20} {...props} />).container;
const arcsOf = (container) => [...container.querySelectorAll('circle[data-part]')];
// size 120, stroke 20: r = 50.
const C = 2 * Math.PI * 50;
const dashes = (circle) => circle.getAttribute('stroke-dasharray').split(' ').map(Number);

describe('RingChart', () => {
  it('draws only the grey circle when the whole is 0', () => {
    const container = draw({ total: 0, parts: [{ label: 'usado', value: 10, color: 'red' }] });
    const circles = container.querySelectorAll('circle');
    expect(circles).toHaveLength(1);
    expect(circles[0].getAttribute('stroke')).toBe('var(--cat-unanalyzed)');
    expect(circles[0].getAttribute('r')).toBe('50');
    expect(container.querySelector('svg').getAttribute('aria-hidden')).toBe('true');
  });

  it.each([
    ['30 and 50 of 100', [30, 50], [[0.3, 0], [0.5, 0.3]]],
    ['a part above the whole is the whole', [150], [[1, 0]]],
    ['a part of 0 draws nothing and moves nothing', [0, 40, 20], [[0.4, 0], [0.2, 0.4]]],
  ])('%s', (_, values, expected) => {
    const parts = values.map((value, i) => ({ label: `p${i}`, value, color: `c${i}` }));
    const arcs = arcsOf(draw({ total: 100, parts }));
    expect(arcs).toHaveLength(expected.length);
    arcs.forEach((arc, i) => {
      const [share, after] = expected[i];
      const [dash, gap] = dashes(arc);
      expect(dash).toBeCloseTo(share * C, 6);
      expect(gap).toBeCloseTo((1 - share) * C, 6);
      // Laid after the earlier arcs: the dash pattern moves forward along the stroke.
      expect(-Number(arc.getAttribute('stroke-dashoffset'))).toBeCloseTo(after * C, 6);
      expect(arc.getAttribute('transform')).toBe('rotate(-90 60 60)');
      expect(arc.getAttribute('stroke-width')).toBe('20');
    });
  });

  it.each([
    ['with a caption', 'libres', '47%', 2],
    ['without a caption', undefined, '52%', 1],
  ])('puts the centre text %s at its height', (_, caption, y, texts) => {
    const container = draw({ total: 100, parts: [], center: '14,9 GB', caption, size: 264 });
    const [center, captionText] = container.querySelectorAll('text');
    expect(container.querySelectorAll('text')).toHaveLength(texts);
    expect(center.textContent).toBe('14,9 GB');
    expect(center.getAttribute('y')).toBe(y);
    expect(center.getAttribute('font-size')).toBe(String(264 / 7.5));
    if (caption) {
      expect(captionText.textContent).toBe(caption);
      expect(captionText.getAttribute('y')).toBe('63%');
      expect(captionText.getAttribute('font-size')).toBe('24');
    }
  });
});
