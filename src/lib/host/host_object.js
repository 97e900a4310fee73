// The page-side host object, window.__QUIB_HOST__: the one thing the interface's bridge
// (ui/src/api/) talks to, the same in the desktop window and in the loopback web host.
//
// It is bundled into the interface script (ui/src/main.jsx imports it first), so both hosts
// serve it as part of the stored interface files and neither injects anything.
//
// Page-facing API:
//   invoke(cmd, args) -> Promise   resolves with the command's JSON reply (parsed), rejects
//                                  with the command's error text (a string).
//   The four host commands go through invoke like any other command; each host answers
//   them itself:
//     "plugin:event|listen"   {event, target, handler} -> subscription id (number); from
//                             then on every event of that name reaches the callback
//                             registered as `handler` (see registerCallback).
//     "plugin:event|unlisten" {event, eventId} -> null; the subscription stops.
//     "plugin:dialog|open"    {options} -> chosen path (text), list of paths, or null.
//     "plugin:dialog|save"    {options} -> chosen path (text) or null.
//   registerCallback(fn) -> number, unregisterCallback(number): handler callbacks for
//                             subscriptions; an event calls fn(payload).
//
// Transports, chosen once when this script loads:
//   WebKit: window.webkit.messageHandlers.quib exists. Each invocation is posted as the JSON
//     text {"id": n, "cmd": "...", "args": {...}}. The host answers by evaluating
//     window.__QUIB_HOST__.__reply(n, ok, value): value is the reply (any JSON value) when ok
//     is true, else the error text. Events: the host evaluates
//     window.__QUIB_HOST__.__event(name, payload) with the payload as a JSON value.
//   Loopback HTTP: otherwise. The token comes from the address fragment "#token=…".
//     Invocation: POST /ipc/invoke, header X-Quib-Token, Content-Type application/json,
//     body {"cmd": "...", "args": {...}}. Status 200: the body is {"ok": <JSON reply>} or
//     {"err": "<error text>"}; any other status: the body is the error text (plain text).
//     Events: GET /ipc/events with header X-Quib-Token, a text/event-stream of blocks
//     "event: <name>\ndata: <payload JSON on one line>\n\n", read with fetch() and a stream
//     reader (EventSource cannot send the header). Lines starting with ":" are comments
//     (keep-alive). When the stream ends or fails it is opened again after one second.
//   Either way, an invocation whose transport fails (the host has gone: the request cannot be
//   sent, or its answer cannot be read) rejects with LOST_CONNECTION, never with the browser's
//   own error text.
(function () {
  'use strict';
  if (window.__QUIB_HOST__) return;

  var LOST_CONNECTION = 'He perdido la conexión con Quib. Vuelve a abrirlo.';

  var nextCallId = 1;
  var pending = new Map(); // call id -> {resolve, reject}
  var nextCallbackId = 1;
  var callbacks = new Map(); // callback id -> fn(payload)
  var subscriptions = new Map(); // subscription id -> {event, callback}

  function deliver(name, payload) {
    subscriptions.forEach(function (sub) {
      if (sub.event !== name) return;
      var fn = callbacks.get(sub.callback);
      if (!fn) return;
      try {
        fn(payload);
      } catch (e) {
        console.error('quib: event handler of ' + name + ':', e);
      }
    });
  }

  // Keeps the page's view of subscriptions in step with the host's answers.
  function track(cmd, args, value) {
    if (cmd === 'plugin:event|listen' && args && typeof value === 'number') {
      subscriptions.set(value, { event: args.event, callback: args.handler });
    } else if (cmd === 'plugin:event|unlisten' && args) {
      subscriptions.delete(args.eventId);
    }
    return value;
  }

  function webkitTransport(handler) {
    return function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextCallId++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          handler.postMessage(JSON.stringify({ id: id, cmd: cmd, args: args }));
        } catch (e) {
          pending.delete(id);
          reject(LOST_CONNECTION);
        }
      });
    };
  }

  function readToken() {
    var m = /(?:^#|&)token=([^&]*)/.exec(window.location.hash || '');
    return m ? decodeURIComponent(m[1]) : '';
  }

  function httpTransport(token) {
    function lost() {
      throw LOST_CONNECTION;
    }
    function settle(res, text) {
      if (!res.ok) throw text;
      var answer;
      try {
        answer = JSON.parse(text);
      } catch (e) {
        throw 'quib: respuesta no válida';
      }
      if (answer && Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw answer && typeof answer.err === 'string' ? answer.err : JSON.stringify(answer);
    }
    return function (cmd, args) {
      return fetch('/ipc/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quib-Token': token },
        body: JSON.stringify({ cmd: cmd, args: args }),
      }).then(function (res) {
        // A body cut off when the host goes is a lost connection as well.
        return res.text().then(function (text) {
          return settle(res, text);
        }, lost);
      }, lost);
    };
  }

  // Splits an event stream into blocks and hands each complete event to `deliver`.
  function parseEventBlock(block) {
    var name = 'message';
    var data = [];
    block.split('\n').forEach(function (line) {
      if (line === '' || line.charAt(0) === ':') return;
      var colon = line.indexOf(':');
      var field = colon < 0 ? line : line.slice(0, colon);
      var value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
      if (field === 'event') name = value;
      else if (field === 'data') data.push(value);
    });
    if (data.length === 0) return;
    var payload;
    try {
      payload = JSON.parse(data.join('\n'));
    } catch (e) {
      console.error('quib: bad event payload for ' + name);
      return;
    }
    deliver(name, payload);
  }

  function streamEvents(token) {
    var decoder = new TextDecoder();
    var buffer = '';
    function again() {
      setTimeout(function () {
        streamEvents(token);
      }, 1000);
    }
    fetch('/ipc/events', { headers: { 'X-Quib-Token': token } })
      .then(function (res) {
        if (!res.ok || !res.body) throw new Error('events: ' + res.status);
        var reader = res.body.getReader();
        function pump() {
          return reader.read().then(function (step) {
            if (step.done) return;
            buffer += decoder.decode(step.value, { stream: true }).replace(/\r\n?/g, '\n');
            var end;
            while ((end = buffer.indexOf('\n\n')) >= 0) {
              parseEventBlock(buffer.slice(0, end));
              buffer = buffer.slice(end + 2);
            }
            return pump();
          });
        }
        return pump();
      })
      .then(again, again);
  }

  var webkitHandler =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quib;
  var send;
  var transport;
  if (webkitHandler) {
    transport = 'webkit';
    send = webkitTransport(webkitHandler);
  } else {
    transport = 'http';
    var token = readToken();
    send = httpTransport(token);
    if (typeof fetch === 'function' && typeof TextDecoder === 'function') streamEvents(token);
  }

  var host = {
    transport: transport,
    invoke: function (cmd, args) {
      var a = args === undefined ? {} : args;
      return send(cmd, a).then(function (value) {
        return track(cmd, a, value);
      });
    },
    registerCallback: function (fn) {
      var id = nextCallbackId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: function (id) {
      callbacks.delete(id);
    },
    // Called by the WebKit host with the answer to invocation `id`.
    __reply: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(typeof value === 'string' ? value : JSON.stringify(value));
    },
    // Called by the WebKit host for each event the application emits.
    __event: function (name, payload) {
      deliver(name, payload);
    },
  };
  Object.defineProperty(window, '__QUIB_HOST__', { value: Object.freeze(host) });
})();
