// The picture of the window in README.md: the script that makes it (readme_screenshot.js) runs
// here into the screenshots' folder, so that it keeps working as the screens change.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { shotsDir } from './harness.js';
import { WINDOW, readmeScreenshot } from './readme_screenshot.js';

// The width and height in a PNG's header.
function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${file} is no PNG`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

test('the README picture is made from a fresh demo PC at the window size', async () => {
  const out = join(shotsDir(), 'readme-quib.png');
  await readmeScreenshot(out);
  assert.deepEqual(pngSize(out), WINDOW);
});
