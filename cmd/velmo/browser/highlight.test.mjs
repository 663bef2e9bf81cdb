// Highlighted code in a real browser: a served page's Go listing is made of
// coloured runs, and each run takes the colour velmo.css gives its class in
// the light and in the dark scheme. With VELMO_SCREENSHOTS set to a
// directory, the listing is saved there in both schemes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { servedTree } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

const listing = [
  'package main',
  '',
  'import "fmt"',
  '',
  '// main greets the reader.',
  'func main() {',
  '\tfor i := 0; i < 3; i++ {',
  '\t\tfmt.Println("hello <world>", i)',
  '\t}',
  '}',
].join('\n');

// The colour of each highlight class in one scheme, as "rgb(r, g, b)": the
// first block of --hl-* custom properties in velmo.css is the light
// scheme's, the second the dark one's.
function schemeColours() {
  const css = fs.readFileSync(path.resolve(here, '../../../_static/velmo.css'), 'utf8');
  const schemes = [{}, {}];
  const seen = {};
  for (const [, name, hex] of css.matchAll(/--hl-([a-z]+):\s*#([0-9a-fA-F]{6})/g)) {
    const scheme = seen[name] ?? 0;
    seen[name] = scheme + 1;
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
    if (scheme < 2) schemes[scheme][name] = `rgb(${r}, ${g}, ${b})`;
  }
  return { light: schemes[0], dark: schemes[1] };
}

test('a served Go listing is coloured by velmo.css in both schemes', async (t) => {
  const { server, browser } = await servedTree(t, {
    'code.md': '# Code\n\nA small program:\n\n```go\n' + listing + '\n```\n',
  });
  const page = await browser.newPage({ viewport: { width: 900, height: 420 } });
  await page.goto(server.url + '/code.html');
  const code = page.locator('pre code.language-go');

  // The text reads as written: markup in the code is text, escaped once.
  assert.equal(await code.textContent(), listing + '\n');

  const colours = schemeColours();
  assert.notEqual(colours.light.keyword, colours.dark.keyword, 'the schemes differ');
  const expected = [
    ['keyword', 'func'],
    ['keyword', 'for'],
    ['string', '"hello <world>"'],
    ['comment', '// main greets the reader.'],
    ['number', '0'],
  ];
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const [cls, text] of expected) {
      const run = code.locator(`span.hl-${cls}`, { hasText: text }).first();
      assert.equal(await run.count(), 1, `a .hl-${cls} run holds ${text}`);
      const colour = await run.evaluate((el) => getComputedStyle(el).color);
      assert.equal(colour, colours[scheme][cls], `${scheme}: .hl-${cls} of ${text}`);
    }
    // Text outside any run keeps the code's own colour.
    const plain = await code.evaluate((el) => getComputedStyle(el).color);
    assert.ok(!Object.values(colours[scheme]).includes(plain), `${scheme}: plain code is not a token colour`);
    const shots = process.env.VELMO_SCREENSHOTS;
    if (shots) {
      fs.mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: path.join(shots, `highlight-${scheme}.png`) });
    }
  }
});
