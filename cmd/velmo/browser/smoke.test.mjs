// The harness itself: a served page opens in the browser and shows its text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { servedTree } from './harness.mjs';

test('a served Markdown page renders in Chromium', async (t) => {
  const { server, browser } = await servedTree(t, { 'index.md': '# Hello browser\n\nSome *text*.\n' });
  const page = await browser.newPage();
  await page.goto(server.url + '/index.html');
  assert.equal(await page.locator('h1').first().textContent(), 'Hello browser');
  assert.equal(await page.locator('em').first().textContent(), 'text');
});
