// The host object over the WebKit message handler, and the bridge's invoke and listen on it.
import { beforeAll, describe, expect, it, vi } from 'vitest';

const posted = [];
let gone = false;
let host;
let bridge;

beforeAll(async () => {
  window.webkit = {
    messageHandlers: {
      quib: {
        postMessage: (m) => {
          if (gone) throw new Error('TypeError: undefined is not an object');
          posted.push(JSON.parse(m));
        },
      },
    },
  };
  await import('../../../src/lib/host/host_object.js');
  host = window.__QUIB_HOST__;
  bridge = await import('./bridge.js');
});

const last = () => posted[posted.length - 1];

describe('host object over WebKit', () => {
  it('posts invocations and settles them from the host replies', async () => {
    expect(host.transport).toBe('webkit');
    const ok = bridge.invoke('app_info');
    const okCall = last();
    expect(okCall).toMatchObject({ cmd: 'app_info', args: {} });
    const bad = bridge.invoke('clean_now', { dryRun: true });
    const badCall = last();
    expect(badCall.args).toEqual({ dryRun: true });
    host.__reply(badCall.id, false, 'No se pudo');
    host.__reply(okCall.id, true, { name: 'Quib', version: '1.22.9' });
    host.__reply(okCall.id, true, 'again'); // a second answer is ignored
    await expect(ok).resolves.toEqual({ name: 'Quib', version: '1.22.9' });
    await expect(bad).rejects.toBe('No se pudo');
  });

  it('delivers events to subscribed handlers until they unsubscribe', async () => {
    const seen = [];
    const other = vi.fn();
    const subscribing = bridge.listen('quib-data-changed', (p) => seen.push(p));
    const call = last();
    expect(call.cmd).toBe('plugin:event|listen');
    expect(call.args).toMatchObject({ event: 'quib-data-changed', target: { kind: 'Any' } });
    host.__reply(call.id, true, 7);
    const unlisten = await subscribing;

    const subscribingOther = bridge.listen('analysis://done', other);
    host.__reply(last().id, true, 8);
    await subscribingOther;

    host.__event('quib-data-changed', ['programs']);
    host.__event('quib-ia-token', 'x');
    expect(seen).toEqual([['programs']]);
    expect(other).not.toHaveBeenCalled();

    const stopping = unlisten();
    expect(last()).toMatchObject({
      cmd: 'plugin:event|unlisten',
      args: { event: 'quib-data-changed', eventId: 7 },
    });
    host.__reply(last().id, true, null);
    await stopping;
    host.__event('quib-data-changed', ['backup']);
    expect(seen).toEqual([['programs']]);
  });

  it('a window whose host has gone rejects with the lost-connection text', async () => {
    gone = true;
    try {
      await expect(bridge.invoke('app_info')).rejects.toBe('He perdido la conexión con Quib. Vuelve a abrirlo.');
    } finally {
      gone = false;
    }
  });

  it('a refused subscription rejects listen', async () => {
    const subscribing = bridge.listen('x', () => {});
    host.__reply(last().id, false, 'no');
    await expect(subscribing).rejects.toBe('no');
  });
});
