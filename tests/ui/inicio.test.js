// Browser tests of Inicio: the real quib-web, its assistant talking to quib-fake-https (the
// local TLS server standing in for the AI service), driven through Debian's Chromium.
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { shotsDir, waitForCount, withQuib } from './harness.js';

const COMPOSER = 'Pregunta para Quib';
const ONLINE =
  'Respondo por internet, gratis. Tus archivos nunca salen de tu PC: solo tu pregunta y un resumen sin rutas.';
const OFFLINE = 'Funciona en tu PC, sin internet. Lo que hablamos no sale de aquí.';
const SUGGESTIONS = ['¿Por qué tengo poco espacio?', '¿Qué hace Quib con mis fotos?', '¿Cómo recupero algo borrado?'];
// The first question waits for the database and the PC facts; on a loaded machine that may take
// a while.
const ANSWER_TIMEOUT = 30_000;

const inicio = (page) => page.locator('.screen-container[data-path="/"]');
const composer = (page) => inicio(page).getByRole('textbox', { name: COMPOSER });
const transcript = (page) => inicio(page).getByRole('log', { name: 'Conversación con Quib' });

async function send(page, question) {
  await composer(page).fill(question);
  await composer(page).press('Enter');
}

// The answer `text` in a finished turn (while it is written it shows in the pending one).
const answered = (page, text) =>
  transcript(page).locator('.turn:not(.pending)').getByText(text, { exact: true }).waitFor({ timeout: ANSWER_TIMEOUT });

describe('Inicio', () => {
  test('without a service or the model files it says it is not set up and takes no question', () =>
    withQuib({ fixture: 'empty' }, async ({ page }) => {
      await inicio(page).getByText('La IA no está configurada.').waitFor();
      assert.equal(await composer(page).isDisabled(), true);
      for (const text of SUGGESTIONS) {
        assert.equal(await inicio(page).getByRole('button', { name: text }).isDisabled(), true);
      }
      await inicio(page).getByText(OFFLINE).waitFor();
    }));

  test('the welcome; thinking, the streamed text, then the turn', () =>
    withQuib({ ai: true }, async ({ page, fake }) => {
      const screen = inicio(page);
      await screen.getByRole('heading', { level: 1, name: '¿En qué te ayudo?' }).waitFor();
      for (const text of SUGGESTIONS) await screen.getByRole('button', { name: text }).waitFor();
      await screen.getByText(ONLINE).waitFor();
      await page.screenshot({ path: join(shotsDir(), 'inicio.png'), animations: 'disabled' });

      await fake.script({
        steps: [
          { bytes: 'data: {"choices":[{"delta":{"content":"Lo que más ocupa "}}]}\n\n', pauseMs: 1500 },
          { bytes: 'data: {"choices":[{"delta":{"content":"son los programas."}}]}\n\n', pauseMs: 1500 },
          { bytes: 'data: [DONE]\n\n' },
        ],
      });
      await screen.getByRole('button', { name: SUGGESTIONS[0] }).click();
      await screen.getByRole('status', { name: 'Quib está pensando' }).waitFor({ timeout: ANSWER_TIMEOUT });
      await screen.getByText('Lo que más ocupa', { exact: true }).waitFor({ timeout: ANSWER_TIMEOUT });
      await page.screenshot({ path: join(shotsDir(), 'inicio-escribiendo.png'), animations: 'disabled' });
      await answered(page, 'Lo que más ocupa son los programas.');
      await screen.getByRole('button', { name: 'Me ha servido', exact: true }).waitFor();
      assert.equal(await screen.getByRole('status', { name: 'Quib está pensando' }).count(), 0);
      // The streamed answer's request (a memory update may follow it: "tengo" tells of the user).
      const sent = (await fake.requests()).find((r) => JSON.parse(r.body).stream);
      assert.equal(sent.headers['X-Quib-App'], 'quib-pruebas');
      assert.equal(JSON.parse(sent.body).messages.at(-1).content, SUGGESTIONS[0]);
      await page.screenshot({ path: join(shotsDir(), 'inicio-respuesta.png'), animations: 'disabled' });
    }));

  test('a stored rating, Shift+Enter, "Nueva conversación" and "/?mejora"', () =>
    withQuib({ ai: true }, async ({ page, fake, invoke }) => {
      await fake.script({ content: ['Hola.'] });
      await send(page, 'hola');
      await answered(page, 'Hola.');
      await inicio(page).getByRole('button', { name: 'Me ha servido', exact: true }).click();
      await inicio(page).getByText('Gracias, me ayuda a mejorar.').waitFor();
      await page.reload();
      await answered(page, 'Hola.');
      await inicio(page).getByText('Gracias, me ayuda a mejorar.').waitFor();
      assert.equal(await inicio(page).getByRole('button', { name: 'Me ha servido', exact: true }).count(), 0);

      await composer(page).fill('una');
      await composer(page).press('Shift+Enter');
      await composer(page).pressSequentially('dos');
      assert.equal(await composer(page).inputValue(), 'una\ndos');
      assert.equal((await fake.requests()).length, 1);

      await inicio(page).getByRole('button', { name: 'Nueva conversación' }).click();
      await inicio(page).getByRole('heading', { level: 1, name: '¿En qué te ayudo?' }).waitFor();
      assert.equal(await transcript(page).count(), 0);
      assert.deepEqual(await invoke('assistant_state'), { ready: true, online: true, history: [] });

      // Another screen opens Inicio with an improvement to write.
      await page.locator('.sidebar').getByRole('link', { name: 'Ajustes' }).click();
      await page.evaluate(() => window.__QUIB_NAVIGATE__('/?mejora'));
      // The composer takes the text on the next tick.
      await page.waitForFunction(
        (expected) => document.querySelector('[data-path="/"] textarea')?.value === expected,
        'Propongo una mejora para Quib: ',
      );
      assert.equal(await page.evaluate(() => window.__QUIB_LOCATION__()), '/');
      assert.equal(await composer(page).evaluate((el) => el === document.activeElement), true);
    }));

  // At 960 × 640 beside spheres (warnings) and beside open bubbles (errors): the composer lies
  // clear of every notice, docked at the bottom of the content beside them (not above them,
  // which left the conversation 220–270 px), and below it, down to the window's edge, no
  // transcript shows.
  for (const [notices, status] of [
    ['spheres', [
      { label: 'Espacio en C:', level: 'warning', detail: 'Libera algo de espacio' },
      { label: 'Programas sin usar', level: 'warning', detail: '2 programas' },
    ]],
    ['bubbles', [
      { label: 'Segundo plano', level: 'error', detail: '' },
      { label: 'Última pasada', level: 'error', detail: '' },
    ]],
  ]) {
    test(`at 960 × 640 the docked composer is clear of the ${notices} and hides what scrolls below it`, () =>
      withQuib({ ai: true, viewport: { width: 960, height: 640 }, status }, async ({ page, fake }) => {
        await fake.script(Array.from({ length: 4 }, (_, i) => ({ content: [`Respuesta ${i + 1}.\n\nCon más líneas.\n\nY otra más.`] })));
        for (let i = 1; i <= 4; i++) {
          await send(page, `pregunta ${i}`);
          await answered(page, `Respuesta ${i}.\n\nCon más líneas.\n\nY otra más.`);
        }
        await waitForCount(page.locator('.notice-stack > *'), status.length);
        await page.screenshot({ path: join(shotsDir(), `inicio-960-${notices}.png`), animations: 'disabled' });
        const seen = await inicio(page).locator('.composer').evaluate((composerBox) => {
          // The conversation scrolled up a little, so that it runs on below the dock.
          const scroller = composerBox.closest('.content');
          scroller.scrollTop = Math.max(0, scroller.scrollHeight - scroller.clientHeight - 160);
          const c = composerBox.getBoundingClientRect();
          const overlaps = [...document.querySelectorAll('.notice-stack > *')].some((n) => {
            const b = n.getBoundingClientRect();
            return c.left < b.right && c.right > b.left && c.top < b.bottom && c.bottom > b.top;
          });
          // Just below the dock (the composer and the privacy note), and near the window's
          // bottom edge.
          const d = composerBox.closest('.assistant-dock').getBoundingClientRect();
          const below = [d.bottom + 8, window.innerHeight - 4].map(
            (y) => !!document.elementFromPoint(d.left + 20, y)?.closest('.transcript'),
          );
          const s = scroller.getBoundingClientRect();
          const padding = parseFloat(getComputedStyle(scroller).paddingBottom);
          return { overlaps, below, toBottom: s.bottom - d.bottom - padding, room: d.top - s.top };
        });
        assert.equal(seen.overlaps, false, 'a notice lies over the composer');
        assert.deepEqual(seen.below, [false, false], 'the transcript shows below the composer');
        assert.ok(Math.abs(seen.toBottom) <= 1, `the dock ends ${seen.toBottom} px above the content's bottom`);
        assert.ok(seen.room >= 400, `the conversation has ${seen.room} px above the dock`);
      }));
  }

  test('45 questions leave 40 turns', () =>
    withQuib({ ai: true }, async ({ page, fake }) => {
      await fake.script(Array.from({ length: 45 }, (_, i) => ({ content: [`Respuesta ${i + 1}.`] })));
      for (let i = 1; i <= 45; i++) {
        await send(page, `pregunta ${i}`);
        await answered(page, `Respuesta ${i}.`);
      }
      await waitForCount(transcript(page).locator('.turn'), 40);
      assert.equal(await transcript(page).getByText('Respuesta 5.', { exact: true }).count(), 0);
      await transcript(page).getByText('Respuesta 6.', { exact: true }).waitFor();
    }));

  test('a question while another is answered comes back with the busy text', () =>
    withQuib({ ai: true }, async ({ page, fake, invoke }) => {
      await fake.script({ steps: [{ bytes: 'data: [DONE]\n\n', pauseMs: 8000 }] });
      await fake.script({ content: ['Ya.'] });
      // Another window's question holds the assistant while this one asks.
      const other = invoke('assistant_ask', { question: 'la otra' }).catch(() => {});
      const waitUntil = Date.now() + ANSWER_TIMEOUT;
      while ((await fake.requests()).length === 0 && Date.now() < waitUntil) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      await send(page, '¿Qué ocupa C:?');
      await inicio(page).getByRole('alert').getByText('La IA de Quib ya está trabajando.').waitFor({ timeout: ANSWER_TIMEOUT });
      assert.equal(await composer(page).inputValue(), '¿Qué ocupa C:?');
      await other;
    }));

  test('the model files alone: ready, from the PC', () =>
    withQuib({ fixture: 'assistant' }, async ({ page }) => {
      // The saved conversation went into the memory at start: a fresh one begins.
      await inicio(page).getByRole('heading', { level: 1, name: '¿En qué te ayudo?' }).waitFor();
      await inicio(page).getByText(OFFLINE).waitFor();
      assert.equal(await composer(page).isDisabled(), false);
      await send(page, 'hola');
      await transcript(page)
        .getByText(/^La IA de Quib todavía no está disponible\./)
        .waitFor({ timeout: ANSWER_TIMEOUT });
    }));

  test('a proposal: "Hacer el cambio" changes the rule, "Ahora no" changes nothing', () =>
    withQuib({ fixture: 'assistant', ai: true }, async ({ page, fake, invoke }) => {
      const proposal = { json: '{"cambio":"descargas","valor":"cada 2 semanas","programa":""}' };
      await fake.script([proposal, proposal]);
      await send(page, 'borra las descargas cada 2 semanas');
      const card = () => transcript(page).getByRole('group', { name: 'Cambio: Descargas' });
      await card().waitFor({ timeout: ANSWER_TIMEOUT });
      await card().getByText('1 mes', { exact: true }).waitFor();
      await card().getByText('2 semanas', { exact: true }).waitFor();
      await page.screenshot({ path: join(shotsDir(), 'inicio-propuesta.png'), animations: 'disabled' });
      await card().getByRole('button', { name: 'Hacer el cambio' }).click();
      await card().getByText('Hecho: descargas, 2 semanas.').waitFor({ timeout: ANSWER_TIMEOUT });
      assert.equal((await invoke('organization_overview')).downloads.days, 14);

      await send(page, 'borra las descargas cada 2 semanas');
      const second = transcript(page).getByRole('group', { name: 'Cambio: Descargas' }).nth(1);
      await second.getByText('Ya lo tienes así: no hace falta cambiar nada.').waitFor({ timeout: ANSWER_TIMEOUT });
      assert.equal(await second.getByRole('button').count(), 0);
    }));

  test('"Ahora no" turns the card into the line that nothing changed', () =>
    withQuib({ fixture: 'assistant', ai: true }, async ({ page, fake, invoke }) => {
      await fake.script({ json: '{"cambio":"descargas","valor":"cada 2 semanas","programa":""}' });
      await send(page, 'borra las descargas cada 2 semanas');
      const card = transcript(page).getByRole('group', { name: 'Cambio: Descargas' });
      await card.getByRole('button', { name: 'Ahora no' }).click({ timeout: ANSWER_TIMEOUT });
      await card.getByText('Vale, no he cambiado nada.').waitFor();
      assert.equal((await invoke('organization_overview')).downloads.days, 30);
    }));
  for (const [accounts, thanks] of [
    [false, '¡Gracias! Lo hemos guardado y nos llegará en cuanto haya conexión.'],
    [true, '¡Gracias! Ya nos ha llegado.'],
  ]) {
    test(`"Proponerlo como mejora" sends the idea (accounts ${accounts ? 'on' : 'off'})`, () =>
      withQuib({ ai: true, accounts }, async ({ page, fake }) => {
        await fake.script({ content: ['Aún no puedo hacerlo desde aquí.'] });
        await send(page, 'hola, ¿me haces un resumen en PDF?');
        await answered(page, 'Aún no puedo hacerlo desde aquí.');
        await inicio(page).getByRole('button', { name: 'Proponerlo como mejora' }).click();
        const dialog = page.getByRole('dialog', { name: 'Proponer una mejora' });
        const field = dialog.getByRole('textbox', { name: 'Tu idea' });
        assert.match(await field.inputValue(), /me haces un resumen en PDF/);
        await dialog.getByRole('button', { name: 'Enviar' }).click();
        await page.getByText(thanks).waitFor({ timeout: ANSWER_TIMEOUT });
        assert.equal(await dialog.count(), 0);
        const sent = (await fake.requests()).filter((r) => r.path.endsWith('/documents/propuestas'));
        assert.equal(sent.length, accounts ? 1 : 0);
        if (accounts) {
          const fields = JSON.parse(sent[0].body).fields;
          assert.equal(fields.tipo.stringValue, 'idea');
          assert.match(fields.texto.stringValue, /me haces un resumen en PDF/);
          assert.equal(sent[0].headers.Authorization, 'Bearer anon-id-token');
        }
      }));
  }
});
