// Browser tests of the Espacio screen: the real quib-web on the seeded space PC, driven through
// Debian's Chromium: the fixed disks as cards with the Windows disk's low line and each disk's
// health from the real probes, the health probed afresh when a disk is plugged in, and the
// cards in a 960 × 640 window beside the notices.
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { quibPc, shotsDir, takesItsClick, waitForCount, withQuib } from './harness.js';

const LOW = 'Queda poco: Windows necesita espacio para funcionar bien.';
const UNHEALTHY =
  'Windows dice que está «Unhealthy» (Predictive Failure). Haz una copia de seguridad ya.';
// The first health answer runs the disk probes; on a loaded machine that can take a while.
const LOAD_TIMEOUT = 60_000;
const SMALL_WINDOW = { width: 960, height: 640 };

// Opens Espacio from the sidebar and waits for its two cards; the screen's container.
async function openEspacio(page) {
  await page.locator('.sidebar').getByRole('link', { name: 'Espacio' }).click();
  const screen = page.locator('.screen-container:not([hidden])');
  await screen.getByRole('heading', { level: 1, name: 'Espacio' }).waitFor();
  await waitForCount(screen.getByRole('article'), 2, LOAD_TIMEOUT);
  return screen;
}

const card = (screen, letter) => screen.getByRole('article', { name: `Disco ${letter}` });

// The card's lines, top to bottom, once its health has come.
async function cardLines(screen, letter, word) {
  const c = card(screen, letter);
  await c.getByText(word, { exact: true }).waitFor({ timeout: LOAD_TIMEOUT });
  return c.locator('h2, p').allInnerTexts();
}

describe('Espacio', () => {
  test('shows the two fixed disks, C: low, D: failing, and D: healthy again once a disk is plugged in', () =>
    withQuib({ fixture: 'space' }, async ({ page, pcDir }) => {
      const asked = [];
      page.on('request', (request) => {
        if (request.url().endsWith('/ipc/invoke') && request.postDataJSON()?.cmd === 'drives_health') {
          asked.push(request.postDataJSON().args);
        }
      });
      const screen = await openEspacio(page);
      assert.deepEqual(await screen.getByRole('article').evaluateAll((cards) => cards.map((c) => c.ariaLabel)), [
        'Disco C:',
        'Disco D:',
      ]);
      assert.deepEqual(await cardLines(screen, 'C:', 'Sano'), [
        'C: Windows',
        '241 GB ocupados de 256 GB',
        LOW,
        'Sano',
      ]);
      assert.deepEqual(await cardLines(screen, 'D:', 'Problema'), [
        'D: Datos',
        '931 GB ocupados de 932 GB',
        'Problema',
        UNHEALTHY,
      ]);
      const ringColor = (letter) =>
        card(screen, letter)
          .locator('circle[data-part="usado"]')
          .evaluate((el) => getComputedStyle(el).stroke);
      assert.equal(await ringColor('C:'), 'rgb(180, 83, 9)', 'C: is drawn in the warning colour');
      assert.equal(await ringColor('D:'), 'rgb(47, 63, 208)', 'D: is drawn in indigo');
      assert.equal(await page.getByText(/^Command /).count(), 0);
      await page.screenshot({ path: join(shotsDir(), 'espacio-1200.png'), animations: 'disabled' });

      // The disk is healthy again, but the stored probe says otherwise until the disks change.
      quibPc(pcDir, 'disk', 'set', '1', '--health', 'Healthy', '--operational', 'OK');
      quibPc(pcDir, 'drive', 'set', 'E:', '--present', '1');
      await card(screen, 'D:').getByText('Sano', { exact: true }).waitFor({ timeout: LOAD_TIMEOUT });
      assert.equal(await card(screen, 'D:').getByText(UNHEALTHY).count(), 0);
      assert.equal(await screen.getByRole('article').count(), 2, 'the removable E: is no card');
      assert.deepEqual(asked[0], { deviceChanged: false });
      assert.ok(asked.some((args) => args.deviceChanged === true), 'the plugged disk asks for a fresh probe');
      await page.screenshot({ path: join(shotsDir(), 'espacio-1200-sano.png'), animations: 'disabled' });
    }));
});

describe('Espacio in a 960 × 640 window', () => {
  test('the cards sit side by side, nothing clipped, every line reached beside the notices', () =>
    withQuib({ fixture: 'space', viewport: SMALL_WINDOW }, async ({ page }) => {
      const screen = await openEspacio(page);
      await card(screen, 'D:').getByText('Problema', { exact: true }).waitFor({ timeout: LOAD_TIMEOUT });
      await page.locator('.notice-stack').getByText('El disco WDC WD10EZEX-08WN4A0 puede fallar').waitFor();
      await page.screenshot({ path: join(shotsDir(), 'espacio-960.png'), animations: 'disabled' });

      const [c, d] = [await card(screen, 'C:').boundingBox(), await card(screen, 'D:').boundingBox()];
      assert.equal(c.y, d.y, 'two columns');
      for (const letter of ['C:', 'D:']) {
        const clipped = await card(screen, letter).evaluate((el) => {
          const box = el.getBoundingClientRect();
          return [...el.querySelectorAll('svg.space-ring, h2, p')]
            .filter((child) => {
              const r = child.getBoundingClientRect();
              return r.left < box.left || r.right > box.right || child.scrollWidth > child.clientWidth + 1;
            })
            .map((child) => child.textContent || 'the ring');
        });
        assert.deepEqual(clipped, [], `clipped in Disco ${letter}`);
        const lines = card(screen, letter).locator('svg.space-ring, h2, p');
        for (let i = 0; i < (await lines.count()); i++) {
          const text = (await lines.nth(i).textContent()) || 'the ring';
          assert.ok(await takesItsClick(lines.nth(i)), `the notices lie over «${text}» in Disco ${letter}`);
        }
      }
      await page.screenshot({ path: join(shotsDir(), 'espacio-960-final.png'), animations: 'disabled' });
    }));
});
