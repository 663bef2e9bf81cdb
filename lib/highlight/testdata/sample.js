// A module.
import { readFile } from 'node:fs/promises';

export const LIMIT = 10;

export class Queue extends Array {
  #hidden = null;
  static of(...xs) { return new Queue(...xs); }
  get first() { return this[0]; }
}

async function load(path, { encoding = 'utf8' } = {}) {
  const text = await readFile(path, encoding);
  const re = /^\s*#/gm;
  for (const line of text.split('\n')) {
    if (re.test(line) || line === undefined) continue;
    console.log(`line: ${line.length} ${typeof line}`);
  }
  return text?.length ?? 0;
}

let count = 0x1f + 1e3 + 2n;
const arrow = (a, b) => a * b !== count;
