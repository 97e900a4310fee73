// Common set-up of the interface's tests: a clean page and storage after each test, and the
// browser's ResizeObserver, which jsdom lacks (it lays nothing out, so nothing ever resizes).
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

afterEach(() => {
  cleanup();
  localStorage.clear();
});
