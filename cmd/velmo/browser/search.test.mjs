// The search box in a real browser: the dropdown follows the typing, the
// keys move through it, and Enter opens the results page (or the chosen
// page). With VELMO_SCREENSHOTS set to a directory, the dropdown and the
// results page are saved there in the light and the dark scheme.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launchBrowser, makeTree, startServe, waitFor } from './harness.mjs';

const pages = {
  'index.md': '# Welcome\n\nThe start page of a small guide.\n',
  'preview.adoc':
    '= Live preview\n\nThe live preview serves the pages and rewrites a page when its source changes.\n\n' +
    '== Reloading\n\nA page open in the browser reloads itself after an edit.\n',
  'templates.md': '# Templates\n\nA template may show a preview of the page title in its top bar.\n',
  'commands.adoc': '= Commands\n\n`velmo serve` starts the server; `velmo convert` writes every page.\n',
};

async function shoot(page, name) {
  const dir = process.env.VELMO_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.screenshot({ path: path.join(dir, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

test('the search box shows results as the reader types', async (t) => {
  const dir = makeTree(pages);
  const server = await startServe(dir);
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const page = await browser.newPage({ viewport: { width: 1000, height: 640 } });
  await page.goto(server.url + '/index.html');
  const box = page.locator('input[name=q]');
  const first = page.locator('.search-dropdown .search-option-title').first();
  await box.click();

  // Two letters at a time; the best page for the word so far comes first.
  const expected = [
    ['pr', null],
    ['ev', null],
    ['iew', 'Live preview'],
  ];
  for (const [letters, title] of expected) {
    await box.pressSequentially(letters, { delay: 30 });
    if (title) {
      await waitFor(async () => (await first.isVisible()) && (await first.textContent()) === title, 5000, `${title} first`);
    }
  }
  assert.equal(await page.locator('.search-dropdown .search-option').count(), 2);
  assert.equal(await page.locator('.search-dropdown mark').first().textContent(), 'preview');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator('.search-option[aria-selected=true] .search-option-title').textContent(), 'Live preview');
  await shoot(page, 'search-dropdown');

  // Escape closes the list; Enter with nothing chosen opens the results page.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.search-dropdown').isVisible(), false);
  await Promise.all([page.waitForURL(/\/_internal\/search\?q=preview$/), page.keyboard.press('Enter')]);
  assert.equal(await page.title(), 'Search: preview');
  assert.equal(await page.locator('input[name=q]').inputValue(), 'preview');
  const links = page.locator('.search-results .search-link');
  assert.equal(await links.count(), 2);
  assert.equal(await links.first().textContent(), 'Live preview');
  await shoot(page, 'search-results');

  // From the results page the dropdown works too; Down and Enter open the chosen page.
  const again = page.locator('input[name=q]');
  await again.fill('');
  await again.pressSequentially('serve', { delay: 20 });
  await waitFor(async () => (await first.isVisible()) && (await first.textContent()) === 'Commands', 5000, 'Commands first');
  await page.keyboard.press('ArrowDown');
  await Promise.all([page.waitForURL(/\/commands\.html$/), page.keyboard.press('Enter')]);
  assert.equal(await page.locator('h1').first().textContent(), 'Commands');
});
