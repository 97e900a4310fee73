// The command wrappers: the 65 commands the interface invokes, each named as in the core's
// command table, the defaults of their arguments, and an unknown command's rejection passed
// through unchanged.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { calls, resetBridge } from '../test/fakeBridge.js';
import * as commands from './commands.js';

vi.mock('./bridge.js', () => import('../test/fakeBridge.js'));

beforeEach(resetBridge);

// The names of the core's command table, read from its source.
function coreCommandNames() {
  const source = readFileSync(join(__dirname, '../../../src/commands/registry.cpp'), 'utf8');
  return [...source.matchAll(/\{"([a-z_]+)", DispatchClass::/g)].map((m) => m[1]);
}

describe('command wrappers', () => {
  it('name 65 distinct commands', async () => {
    const wrappers = Object.values(commands);
    await Promise.allSettled(wrappers.map((w) => w()));
    expect(new Set(calls.map((c) => c.cmd)).size).toBe(65);
    expect(wrappers).toHaveLength(65);
  });

  it('name only commands of the core table', async () => {
    const table = coreCommandNames();
    expect(table.length).toBeGreaterThan(100);
    await Promise.allSettled(Object.values(commands).map((w) => w()));
    const unknown = calls.map((c) => c.cmd).filter((name) => !table.includes(name));
    expect(unknown).toEqual([]);
  });

  it.each([
    [() => commands.programsRefresh(), { automatic: false }],
    [() => commands.drivesHealth(), { deviceChanged: false }],
    [() => commands.configPreview('C:\\c.quib.json'), { path: 'C:\\c.quib.json', root: null, choices: null }],
    [() => commands.configImport('C:\\c.quib.json', 'D:\\Datos'), { path: 'C:\\c.quib.json', root: 'D:\\Datos' }],
    [() => commands.programMove('app', true), { key: 'app', allowReinstall: true }],
    [() => commands.historyRuns(200), { limit: 200 }],
    [() => commands.backupConfirmDeletions(25), { files: 25 }],
  ])('send their arguments (%#)', async (call, args) => {
    await call().catch(() => {});
    expect(calls[0].args).toEqual(args);
  });

  it('reject with the core error text of a command not built yet', async () => {
    await expect(commands.backupOverview()).rejects.toBe('Command backup_overview not found');
  });
});
