// The browser tests' harness: a fresh emulated PC seeded by quib-seed-fixture, the real quib-web
// serving it on 127.0.0.1, and Debian's Chromium driven by playwright-core. Under Wine
// (run-wine.sh) the machine is the Wine prefix of scripts/wine-env.sh instead: quib-seed-fixture.exe
// seeds it again for each test and quib-web.exe serves it, still to the host's Chromium.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.QUIB_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const VIEWED_KEY = 'quib.personalizacion.vista';

// Whether the tests run against quib-web.exe under Wine (set by run-wine.sh). A test that needs
// what only an emulated PC gives skips there, saying why.
export const UNDER_WINE = process.env.QUIB_UI_WINE === '1';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must name the built executable`);
  return value;
}

// Where the screenshots go: outside the source tree.
export function shotsDir() {
  const dir = process.env.QUIB_UI_SHOTS || join(tmpdir(), 'quib-ui-shots');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Starts quib-fake-https, the local TLS test server that stands in for the AI service, with its
// certificate in `dir`; resolves with {url, certFile, script(replies), requests(), stop()}.
// script() queues the replies of the next requests (each in the server's JSON form, such as
// {content: ["Ho", "la"]} for a streamed answer or {json: "…"} for a JSON-mode one).
export function startFake(dir) {
  const certFile = join(dir, 'fake-https.pem');
  const child = spawn(required('QUIB_FAKE_HTTPS'), [certFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      const match = /(https:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (!match) {
        child.kill('SIGTERM');
        reject(new Error(`quib-fake-https printed: ${line}`));
        return;
      }
      const url = match[1];
      const ca = readFileSync(certFile);
      const call = (method, path, body) =>
        new Promise((done, fail) => {
          const req = httpsRequest(`${url}${path}`, { method, ca }, (res) => {
            let text = '';
            res.on('data', (chunk) => (text += chunk));
            res.on('end', () => (res.statusCode === 200 ? done(JSON.parse(text)) : fail(new Error(text))));
          });
          req.on('error', fail);
          req.end(body === undefined ? undefined : JSON.stringify(body));
        });
      resolve({
        url,
        certFile,
        script: (replies) => call('POST', '/fake/script', replies),
        requests: () => call('GET', '/fake/requests'),
        stop: () => child.kill('SIGTERM'),
      });
    });
    child.once('exit', (code) => reject(new Error(`quib-fake-https ended with ${code}`)));
  });
}

// The components of a Windows path below its drive's root ("C:\a\b" gives a, b).
const belowRoot = (winPath) => winPath.slice(3).split('\\').filter(Boolean);

// Seeds the machine of one test with `fixture` and gives {pcDir, hostPath(winPath), web}: the
// emulated PC's folder (none under Wine), the host path of a Windows path on that machine, and
// the program and arguments that serve it.
function seedMachine(root, { fixture, elevation, pc, ai }) {
  if (UNDER_WINE) {
    // Wine asks no consent for "runas": every elevated start is accepted.
    if (elevation !== 'accept' || pc.length > 0 || ai) {
      throw new Error('under Wine every elevation is accepted, and there is neither quib-pc nor the AI stand-in');
    }
    const prefix = process.env.WINEPREFIX;
    if (!prefix) throw new Error('WINEPREFIX must name the Wine prefix (run under scripts/wine-env.sh)');
    // Started in their own folder, which the rig maps to a drive (B:), so that Wine has a
    // working directory to give them.
    const seed = required('QUIB_SEED_FIXTURE');
    execFileSync('wine', [seed, '--replace', fixture], { stdio: 'inherit', cwd: dirname(seed) });
    const web = required('QUIB_WEB');
    return {
      pcDir: null,
      hostPath: (winPath) => join(prefix, 'dosdevices', `${winPath[0].toLowerCase()}:`, ...belowRoot(winPath)),
      web: { program: 'wine', args: [web], env: process.env, cwd: dirname(web) },
    };
  }
  const pcDir = join(root, 'pc');
  execFileSync(required('QUIB_SEED_FIXTURE'), [pcDir, fixture], { stdio: 'inherit' });
  quibPc(pcDir, 'elevation', elevation);
  for (const [command, ...args] of pc) quibPc(pcDir, command, ...args);
  return {
    pcDir,
    hostPath: (winPath) => join(pcDir, 'drives', winPath[0].toUpperCase(), ...belowRoot(winPath)),
    web: { program: required('QUIB_WEB'), args: ['--pc', pcDir], env: { ...process.env, QUIB_PC: pcDir } },
  };
}

// Removes a test's folder. A process of the test that is still ending (a helper of Chromium's, a
// child of quib-web) can write into it for a moment after the context and quib-web have closed;
// a recursive removal then meets a folder that is no longer empty (ENOTEMPTY) and is tried again
// for a short while.
function removeRoot(root) {
  rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// Starts quib-web and resolves with the address it prints on its first line; stop() ends it and
// resolves once it has exited (under Wine its database must be closed before the next seeding).
export function startWeb({ program, args, env, cwd }, extraArgs = []) {
  const child = spawn(program, [...args, '--port', '0', ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env,
    cwd,
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const late = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await exited;
    clearTimeout(late);
    // A program quib-web started can outlive it holding its output streams (under Wine a tool
    // gets the Unix side's standard streams of its parent), which would keep this process alive
    // after the last test: once quib-web has ended nothing more of its output matters.
    child.stdout.destroy();
    child.stderr.destroy();
  };
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      const match = /(http:\/\/127\.0\.0\.1:\d+\/#token=([0-9a-f]+))/.exec(line);
      if (match) resolve({ child, stop, url: match[1], origin: new URL(match[1]).origin, token: match[2] });
      else {
        child.kill('SIGTERM');
        reject(new Error(`quib-web printed: ${line}`));
      }
    });
    child.once('exit', (code) => reject(new Error(`quib-web ended with ${code}: ${stderr}`)));
  });
}

// Answers "settings_overview" in the page with the given status items, for the tests that need
// a notices column no seeded PC gives (every kind of error at once): the core's answer keeps its
// other fields. Every other invocation, and settings_overview when no items are given, goes to
// quib-web unchanged.
async function answerStatus(context, status) {
  await context.route('**/ipc/invoke', async (route) => {
    if (route.request().postDataJSON()?.cmd !== 'settings_overview') return route.continue();
    const answer = await (await route.fetch()).json().catch(() => ({}));
    const ok = answer && typeof answer.ok === 'object' && answer.ok !== null ? answer.ok : {};
    return route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({ ok: { ...ok, status } }),
    });
  });
}

// Runs quib-pc's `command` on the PC in `pcDir` with `args` (quib-pc COMMAND DIR ARGS…).
export const quibPc = (pcDir, command, ...args) =>
  execFileSync(required('QUIB_PC_TOOL'), [command, pcDir, ...args], { stdio: 'inherit' });

// The same, answering what quib-pc printed.
export const quibPcOutput = (pcDir, command, ...args) =>
  execFileSync(required('QUIB_PC_TOOL'), [command, pcDir, ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
    encoding: 'utf8',
  });

// A running Quib on a fresh PC: {page, invoke(cmd, args), answerDialog(answer), pcDir,
// hostPath(winPath), close()}; under Wine the PC is the Wine prefix, seeded again, and pcDir null.
// `fixture` is a kind of quib-seed-fixture ("full", "empty", "first-run", "settings", …); `elevation` is
// "accept" or "refuse"; `viewport` the window's size; `zoom` the page zoom (2 for 200 %: the
// window's pixels hold half as many CSS pixels each way, as the browser's own zoom does);
// `status` the status items the notices
// column is given; `reducedMotion` "reduce" or "no-preference"; `pc` quib-pc commands run on
// the seeded PC before Quib starts, each a list [command, ...arguments] without the PC's
// folder; `ai` gives the assistant quib-fake-https as its service (returned as `fake`);
// `accounts` (with `ai`) gives quib-web an accounts configuration whose five services are that
// same server; `viewed` false starts without the mark that the wizard has been shown once, as
// after an update; `prepare` is given the emulated PC's folder after the seeding, before Quib
// starts; `chromiumArgs` are more switches of the browser.
export async function openQuib({
  fixture = 'full',
  elevation = 'accept',
  viewport = { width: 1200, height: 780 },
  zoom = 1,
  status = null,
  reducedMotion = 'no-preference',
  pc = [],
  ai = false,
  viewed = true,
  accounts = false,
  prepare = null,
  chromiumArgs = [],
} = {}) {
  const root = mkdtempSync(join(tmpdir(), 'quib-ui-'));
  const machine = seedMachine(root, { fixture, elevation, pc, ai });
  const { pcDir, hostPath } = machine;
  if (prepare) await prepare(pcDir);
  const webArgs = [];
  const fake = ai ? await startFake(root) : null;
  if (fake) {
    quibPc(pcDir, 'tls', 'trust', fake.certFile);
    const config = join(root, 'ia.json');
    writeFileSync(config, JSON.stringify({ url: fake.url, headerName: 'X-Quib-App', headerValue: 'quib-pruebas' }));
    webArgs.push('--ai-config', config);
    if (accounts) {
      const deployment = join(root, 'cuentas.json');
      const url = fake.url;
      writeFileSync(
        deployment,
        JSON.stringify({
          firebaseApiKey: 'clave-de-prueba',
          firebaseProjectId: 'quib-pruebas',
          googleClientId: 'cliente.apps',
          googleClientSecret: 'secreto',
          endpoints: { googleAuth: url, googleToken: url, identity: url, secureToken: url, firestore: url },
        }),
      );
      webArgs.push('--accounts-config', deployment);
    }
  }
  let web;
  try {
    web = await startWeb(machine.web, webArgs);
  } catch (e) {
    fake?.stop();
    throw e;
  }
  let context;
  try {
    context = await chromium.launchPersistentContext(join(root, 'profile'), {
      executablePath: CHROMIUM,
      headless: true,
      args: [...CHROMIUM_ARGS, ...chromiumArgs],
      viewport: { width: Math.round(viewport.width / zoom), height: Math.round(viewport.height / zoom) },
      deviceScaleFactor: zoom,
      reducedMotion,
      locale: 'es-ES',
    });
    if (viewed) await context.addInitScript((key) => window.localStorage.setItem(key, '1'), VIEWED_KEY);
    if (status) await answerStatus(context, status);
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(web.url);
    const invoke = async (cmd, args = {}) => {
      const res = await fetch(`${web.origin}/ipc/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quib-Token': web.token },
        body: JSON.stringify({ cmd, args }),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${cmd}: ${text}`);
      const answer = JSON.parse(text);
      if (!Object.hasOwn(answer, 'ok')) throw new Error(`${cmd}: ${answer.err ?? text}`);
      return answer.ok;
    };
    // Queues the answer that the next native dialog gives.
    const answerDialog = async (answer) => {
      const res = await fetch(`${web.origin}/test/dialog`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quib-Token': web.token },
        body: JSON.stringify(answer),
      });
      if (!res.ok) throw new Error(`/test/dialog: ${await res.text()}`);
    };
    const close = async () => {
      // A routed invocation still in flight (quib-web.exe under Wine answers slower) would
      // otherwise fail once the context is gone.
      await page.unrouteAll({ behavior: 'ignoreErrors' }).catch(() => {});
      await context.unrouteAll({ behavior: 'ignoreErrors' }).catch(() => {});
      await context.close().catch(() => {});
      await web.stop();
      fake?.stop();
      removeRoot(root);
    };
    return { page, invoke, answerDialog, pcDir, hostPath, fake, close };
  } catch (e) {
    if (context) await context.close().catch(() => {});
    await web.stop();
    fake?.stop();
    removeRoot(root);
    throw e;
  }
}

// Runs `body` with a fresh Quib opened with `options` and always shuts it down.
export async function withQuib(options, body) {
  const quib = await openQuib(options);
  try {
    await body(quib);
  } finally {
    await quib.close();
  }
}

// Opens Ajustes from the sidebar and then the row named `title`; the screen's container.
export async function openFromSettings(page, title) {
  await page.locator('.sidebar').getByRole('link', { name: 'Ajustes' }).click();
  await page.getByRole('link', { name: new RegExp(`^${title}`) }).click();
  const screen = page.locator('.screen-container:not([hidden])');
  await screen.getByRole('heading', { level: 1, name: title }).waitFor();
  return screen;
}

// Waits until `locator` matches exactly `n` elements (up to `timeout` ms).
export async function waitForCount(locator, n, timeout = 10_000) {
  const end = Date.now() + timeout;
  let count = await locator.count();
  while (count !== n) {
    if (Date.now() > end) throw new Error(`expected ${n} elements, found ${count}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
    count = await locator.count();
  }
}

// Holds every invocation of `cmd` until release() is called; the others go on.
export async function holdCommand(page, cmd) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  let held = 0;
  await page.route('**/ipc/invoke', async (route) => {
    if (route.request().postDataJSON()?.cmd !== cmd) return route.fallback();
    held += 1;
    await released;
    return route.fallback();
  });
  return { release, held: () => held };
}

// Whether a click at the middle of `locator` reaches that element (and not something drawn over
// it), once a person has brought it into view: scrolled into view and, when the notices at the
// bottom right lie over it, scrolled on until it sits above them (the content leaves room for
// that below its end).
export async function takesItsClick(locator) {
  await locator.scrollIntoViewIfNeeded();
  return locator.evaluate((el) => {
    // A click on a control's label reaches the control (a switch draws its track over it).
    const target = el.closest('label') ?? el;
    const hits = () => {
      const r = el.getBoundingClientRect();
      return target.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    };
    if (hits()) return true;
    const stack = document.querySelector('.notice-stack');
    const scroller = el.closest('.content');
    if (!stack || !scroller || stack.contains(el)) return false;
    const gap = 8;
    scroller.scrollTop += el.getBoundingClientRect().bottom - (stack.getBoundingClientRect().top - gap);
    return hits();
  });
}

// The bounding box of `locator` lies inside the window.
export async function insideWindow(page, locator) {
  const box = await locator.boundingBox();
  const { width, height } = page.viewportSize();
  return !!box && box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height;
}
