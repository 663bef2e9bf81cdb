// Live reload in a real browser: a page follows its source's saves without
// a manual reload, keeps its scroll position, shows a broken template as
// an overlay over the last good page and comes back when it is fixed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launchBrowser, makeTree, startServe } from './harness.mjs';

const layout = '<!DOCTYPE html><html><head><title>{{.Title}}</title></head><body>{{.Body}}</body></html>\n';

// Saves as editors do: a temporary file renamed over the source.
function save(file, content) {
  fs.writeFileSync(file + '.tmp~', content);
  fs.renameSync(file + '.tmp~', file);
}

test('a page follows its source, its template errors and their fix', async (t) => {
  const long = Array.from({ length: 200 }, (_, i) => `Paragraph ${i} of filler text.`).join('\n\n');
  const dir = makeTree({ 'layout.gohtml': layout, 'site/a.md': `# First title\n\n${long}\n` });
  const server = await startServe(path.join(dir, 'site'), ['-template', path.join(dir, 'layout.gohtml')]);
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const page = await browser.newPage();
  await page.goto(server.url + '/a.html');
  assert.equal(await page.locator('h1').textContent(), 'First title');
  // The script is connected once the server has answered its stream.
  await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('/_internal/events')), null, { timeout: 5000 }).catch(() => {});
  await page.waitForTimeout(200);
  await page.evaluate(() => window.scrollTo(0, 1500));

  const saved = Date.now();
  save(path.join(dir, 'site/a.md'), `# Second title\n\n${long}\n`);
  await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'Second title', null, { timeout: 1000 });
  const elapsed = Date.now() - saved;
  assert.ok(elapsed < 1000, `new text after ${elapsed} ms`);
  await page.waitForFunction(() => window.scrollY > 1000, null, { timeout: 1000 });

  // A broken template: the message over the page, which stays as it was.
  fs.writeFileSync(path.join(dir, 'layout.gohtml'), '<html>{{.Body</html>\n');
  const overlay = page.locator('#velmo-live-error');
  await overlay.waitFor({ timeout: 3000 });
  assert.match(await overlay.textContent(), /template/);
  assert.equal(await page.locator('h1').textContent(), 'Second title');
  // Text only: markup in a message is shown, never run.
  assert.equal(await overlay.locator('script').count(), 0);

  // The fix: the overlay goes and the page is laid out by the new template.
  fs.writeFileSync(path.join(dir, 'layout.gohtml'), layout.replace('<body>', '<body><p id="fixed">fixed</p>'));
  await page.locator('#fixed').waitFor({ timeout: 3000 });
  assert.equal(await overlay.count(), 0);
  assert.equal(await page.locator('h1').textContent(), 'Second title');
});
