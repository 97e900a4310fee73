// The formatters on their edge values.
import { describe, expect, it } from 'vitest';
import {
  baseName,
  clockTime,
  dayLabel,
  formatBytes,
  formatCount,
  joinWithY,
  parentPath,
  timeAgo,
} from './format.js';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [undefined, '0 B'],
    [Number.NaN, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1,5 KB'],
    [102400, '100 KB'],
    [1048575, '1024 KB'],
    [157286400, '150 MB'],
    [1.5 * 1024 ** 3, '1,5 GB'],
    [3 * 1024 ** 5, '3072 TB'],
  ])('%s → %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.000'],
    [9999.6, '10.000'],
    [1234567, '1.234.567'],
    [-1500, '-1.500'],
  ])('%s → %s', (n, text) => expect(formatCount(n)).toBe(text));
});

describe('timeAgo', () => {
  const now = new Date(2025, 4, 10, 12, 0, 0);
  const ago = (s) => new Date(now.getTime() - s * 1000);
  it.each([
    [-30, 'hace un momento'],
    [59, 'hace un momento'],
    [60, 'hace 1 min'],
    [3599, 'hace 59 min'],
    [3600, 'hace 1 h'],
    [86399, 'hace 23 h'],
    [86400, 'hace 1 día'],
    [2 * 86400, 'hace 2 días'],
  ])('%s s ago → %s', (s, text) => expect(timeAgo(ago(s), now)).toBe(text));
  it('accepts ISO text', () => expect(timeAgo(ago(120).toISOString(), now)).toBe('hace 2 min'));
});

describe('dayLabel and clockTime', () => {
  const now = new Date(2025, 4, 10, 0, 1);
  it.each([
    [new Date(2025, 4, 10, 0, 0), 'Hoy'],
    [new Date(2025, 4, 9, 23, 59), 'Ayer'],
    [new Date(2025, 4, 8, 12, 0), '8 de mayo'],
    [new Date(2025, 4, 11, 9, 0), '11 de mayo'],
    [new Date(2024, 11, 3, 9, 0), '3 de diciembre de 2024'],
  ])('%s → %s', (date, text) => expect(dayLabel(date, now)).toBe(text));
  it('writes two-digit hours and minutes', () => {
    expect(clockTime(new Date(2025, 4, 10, 9, 5))).toBe('09:05');
  });
});

describe('paths and lists', () => {
  it.each([
    ['C:\\Fotos\\', 'Fotos'],
    ['C:\\Fotos\\a.jpg', 'a.jpg'],
    ['D:/x/y', 'y'],
    ['\\\\', '\\\\'],
  ])('baseName(%s) = %s', (p, b) => expect(baseName(p)).toBe(b));
  it.each([
    ['C:\\foto.jpg', 'C:'],
    ['C:\\Fotos\\a.jpg', 'C:\\Fotos'],
    ['\\foto.jpg', '\\foto.jpg'],
    ['foto.jpg', 'foto.jpg'],
  ])('parentPath(%s) = %s', (p, b) => expect(parentPath(p)).toBe(b));
  it.each([
    [[], ''],
    [['A'], 'A'],
    [['A', 'B'], 'A y B'],
    [['A', 'B', 'C'], 'A, B y C'],
  ])('joinWithY(%j) = %s', (items, text) => expect(joinWithY(items)).toBe(text));
});
