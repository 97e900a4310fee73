// The in-memory router of the interface: every path goes to the shell, which picks the screen.
import { createMemoryRouter } from 'react-router';
import AppShell from './AppShell.jsx';

// A router over the shell with the given history entries (the last one current by default).
export const createAppRouter = (initialEntries = ['/'], initialIndex) =>
  createMemoryRouter([{ path: '*', element: <AppShell /> }], { initialEntries, initialIndex });
