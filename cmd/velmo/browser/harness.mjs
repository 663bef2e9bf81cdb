// Shared set-up for the real-browser tests: a temporary tree, the built
// velmo serving it on a free loopback port, and the system Chromium driven
// through the DevTools protocol (playwright-core, which downloads no
// browser of its own). Every wait is bounded; every process started is
// stopped by the returned close functions.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

// The program under test: VELMO (set by CTest) or the default build.
export function velmoBinary() {
  const bin = process.env.VELMO || path.resolve(here, '../../../build/velmo');
  if (!fs.existsSync(bin)) throw new Error(`velmo binary not found at ${bin} (build first, or set VELMO)`);
  return bin;
}

// The browser: CHROMIUM, else chromium found on PATH.
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error('chromium not found on PATH (scripts/install-deps installs it; or set CHROMIUM)');
}

// makeTree({ 'a.md': '# A', 'sub/b.adoc': '= B' }) writes the files into a
// new temporary directory and returns its path.
export function makeTree(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-browser-'));
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
  return dir;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Waits until fn() returns a truthy value, or fails after timeoutMs.
export async function waitFor(fn, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(20);
  }
}

// Starts `velmo [args] serve dir` on a free port and waits until it answers.
// Returns { url, log(), close() }.
export async function startServe(dir, args = []) {
  const port = await freePort();
  const child = spawn(velmoBinary(), [...args, '-address', `127.0.0.1:${port}`, 'serve', dir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const url = `http://127.0.0.1:${port}`;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    await waitFor(
      async () => {
        if (child.exitCode !== null) throw new Error(`velmo serve exited early:\n${output}`);
        try {
          await fetch(url + '/');
          return true;
        } catch {
          return false;
        }
      },
      10000,
      `velmo serve on ${url}`,
    );
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  }
  return {
    url,
    log: () => output,
    async close() {
      if (child.exitCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// Launches the system Chromium headless, with the flags that keep it off
// the network. Returns a playwright Browser.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    timeout: 30000,
  });
}

// The usual set-up of a test: a tree of the given files, velmo serving it
// and a browser, all removed when the test t ends. Returns { dir, server,
// browser }.
export async function servedTree(t, files, args = []) {
  const dir = makeTree(files);
  const server = await startServe(dir, args);
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { dir, server, browser };
}
