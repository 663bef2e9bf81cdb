// The harness itself: a served page opens in the browser and shows its text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { launchBrowser, makeTree, startServe } from './harness.mjs';

test('a served Markdown page renders in Chromium', async (t) => {
  const dir = makeTree({ 'index.md': '# Hello browser\n\nSome *text*.\n' });
  const server = await startServe(dir);
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const page = await browser.newPage();
  await page.goto(server.url + '/index.html');
  assert.equal(await page.locator('h1').first().textContent(), 'Hello browser');
  assert.equal(await page.locator('em').first().textContent(), 'text');
});
