// The host object over the loopback HTTP transport: invocations and the event stream.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const requests = [];
let pushEvents;
let host;

beforeAll(async () => {
  window.location.hash = '#token=s%C3%A9cret';
  globalThis.fetch = async (url, init = {}) => {
    requests.push({ url, init });
    if (url === '/ipc/events') {
      const stream = new ReadableStream({
        start(controller) {
          pushEvents = (text) => controller.enqueue(new TextEncoder().encode(text));
        },
      });
      return new Response(stream, { status: 200 });
    }
    const { cmd, args } = JSON.parse(init.body);
    if (cmd === 'gone') throw new TypeError('Failed to fetch');
    if (cmd === 'cut') {
      const body = new ReadableStream({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"ok":'));
          controller.error(new TypeError('network error'));
        },
      });
      return new Response(body, { status: 200 });
    }
    if (cmd === 'refused') return new Response('Petición no válida', { status: 400 });
    if (cmd === 'fails') return new Response(JSON.stringify({ err: 'Algo falló' }));
    if (cmd === 'plugin:event|listen') return new Response('{"ok":1}');
    if (cmd === 'nothing') return new Response('{"ok":null}');
    return new Response(JSON.stringify({ ok: { cmd, args } }));
  };
  await import('../../../src/lib/host/host_object.js');
  host = window.__QUIB_HOST__;
});

afterAll(() => {
  delete globalThis.fetch;
});

const LOST_CONNECTION = 'He perdido la conexión con Quib. Vuelve a abrirlo.';

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('host object over HTTP', () => {
  it('posts invocations with the token and maps the status to the outcome', async () => {
    expect(host.transport).toBe('http');
    await expect(host.invoke('history_runs', { limit: 5 })).resolves.toEqual({
      cmd: 'history_runs',
      args: { limit: 5 },
    });
    const post = requests.find((r) => r.url === '/ipc/invoke');
    expect(post.init.method).toBe('POST');
    expect(post.init.headers['X-Quib-Token']).toBe('sécret');
    await expect(host.invoke('fails')).rejects.toBe('Algo falló');
    await expect(host.invoke('refused')).rejects.toBe('Petición no válida');
    await expect(host.invoke('nothing')).resolves.toBeNull();
  });

  it.each([
    ['a request that cannot be sent', 'gone'],
    ['an answer cut off', 'cut'],
  ])('%s rejects with the lost-connection text', async (_, cmd) => {
    await expect(host.invoke(cmd)).rejects.toBe(LOST_CONNECTION);
  });

  it('reads events from the stream, across chunk boundaries', async () => {
    const events = requests.find((r) => r.url === '/ipc/events');
    expect(events.init.headers['X-Quib-Token']).toBe('sécret');
    const seen = [];
    const cb = host.registerCallback((p) => seen.push(p));
    await host.invoke('plugin:event|listen', { event: 'quib-data-changed', handler: cb });
    pushEvents(': keep-alive\n\nevent: quib-data-changed\nda');
    pushEvents('ta: ["history"]\n\nevent: other\ndata: 1\n\n');
    pushEvents('event: quib-data-changed\r\ndata: ["storage"]\r\n\r\n');
    await tick();
    await tick();
    expect(seen).toEqual([['history'], ['storage']]);
  });
});
