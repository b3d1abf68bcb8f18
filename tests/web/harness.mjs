// What the browser test and the web benchmark share: a real velmora-server on 127.0.0.1 (a free
// port, a database in a fresh temporary folder), headless Chromium from the system driven over its
// DevTools protocol, a phone's viewport, the client's automation, and checks of a screenshot.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { PNG } from 'pngjs';
import puppeteer from 'puppeteer-core';

// A phone held upright: 360 x 740 CSS pixels at a device pixel ratio of 3, with touch.
export const PHONE = { width: 360, height: 740, deviceScaleFactor: 3, isMobile: true, hasTouch: true };

// A TCP relay in front of the server that counts the bytes it hands the browser: every transfer,
// the service worker's included, headers and all, as it went over the wire.
export async function countingRelay(port) {
  let bytes = 0;
  const relay = net.createServer((client) => {
    const upstream = net.connect(port, '127.0.0.1');
    client.pipe(upstream);
    upstream.on('data', (chunk) => {
      bytes += chunk.length;
      client.write(chunk);
    });
    upstream.on('end', () => client.end());
    const close = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('error', close);
    upstream.on('error', close);
    client.on('close', close);
  });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${relay.address().port}/`,
    take() {
      const b = bytes;
      bytes = 0;
      return b;
    },
    close: () => new Promise((resolve) => relay.close(resolve)),
  };
}

// Mobile networks as the browser emulates them: throughput each way in bytes per second, and the
// round trip added to every request in ms.
export const NETWORKS = [
  { name: 'Slow 3G', down: 400e3 / 8, up: 400e3 / 8, rttMs: 400 },
  { name: 'Fast 3G', down: 1.6e6 / 8, up: 1.6e6 / 8, rttMs: 150 },
];

// The page's requests from now on go at `network`'s pace.
export async function throttle(page, network) {
  const session = await page.createCDPSession();
  await session.send('Network.enable');
  await session.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: network.rttMs,
    downloadThroughput: network.down,
    uploadThroughput: network.up,
  });
  return session;
}

// Reads `--name value` pairs into an object.
export function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    if (!argv[i].startsWith('--')) throw new Error(`unexpected argument ${argv[i]}`);
    const eq = argv[i].indexOf('=');
    if (eq > 0) out[argv[i].slice(2, eq)] = argv[i].slice(eq + 1);
    else out[argv[i].slice(2)] = argv[++i];
  }
  return out;
}

// The browser: VELMORA_CHROMIUM, else chromium (Debian's) or another Chromium on PATH.
export function findChromium(given) {
  const wanted = given || process.env.VELMORA_CHROMIUM;
  if (wanted) return fs.existsSync(wanted) ? wanted : null;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const file = path.join(dir || '.', name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch {}
    }
  }
  return null;
}

// `promise`, or a failure naming `what` after `ms`.
export function within(ms, promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Starts the server and waits (at most 10 s) for its start-up line, which names the port it took.
export async function startServer({ binary, web, args = [] }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-web-'));
  const child = spawn(
    binary,
    ['--listen', '127.0.0.1:0', '--db', path.join(dir, 'server.db'), '--web', web, ...args],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let log = '';
  const port = await within(
    10000,
    new Promise((resolve, reject) => {
      child.stderr.on('data', (chunk) => {
        log += chunk;
        const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(log);
        if (m) resolve(Number(m[1]));
      });
      child.on('exit', (code) => reject(new Error(`velmora-server ended (${code}): ${log}`)));
      child.on('error', reject);
    }),
    'velmora-server start',
  );
  return {
    port,
    url: `http://127.0.0.1:${port}/`,
    log: () => log,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await within(5000, ended, 'velmora-server stop').catch(() => child.kill('SIGKILL'));
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Headless Chromium as the system installed it; no sandbox only where it cannot run (as root).
export async function launchBrowser(executablePath, extraArgs = []) {
  const args = [
    '--headless',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // WebGL drawn in software (there is no GPU here): asked for by name, as Chromium wants it now.
    '--enable-unsafe-swiftshader',
    ...extraArgs,
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-chromium-'));
  const browser = await within(
    20000,
    // A wait for a condition is one protocol call that lasts as long as the wait: the protocol's
    // time-out must be longer than the longest wait (each of which has a bound of its own).
    puppeteer.launch({ executablePath, headless: true, args, userDataDir, protocolTimeout: 120000 }),
    'chromium start',
  );
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await within(5000, close(), 'chromium stop').catch(() => browser.process()?.kill('SIGKILL'));
    fs.rmSync(userDataDir, { recursive: true, force: true });
  };
  return browser;
}

// A page in the phone's viewport, with its console and failures collected.
export async function phonePage(browser) {
  const page = await browser.newPage();
  await page.emulate({
    viewport: PHONE,
    userAgent:
      'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Mobile Safari/537.36',
  });
  page.messages = [];
  page.on('console', (m) => page.messages.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => page.messages.push(`pageerror: ${e.message}`));
  page.on('requestfailed', (r) => page.messages.push(`requestfailed: ${r.url()} ${r.failure()?.errorText}`));
  return page;
}

// Waits until the client's automation hook is there (the client has run its first frame).
export async function waitForClient(page, ms = 20000) {
  await page.waitForFunction(() => typeof window.velmora === 'object' && window.velmora !== null, {
    timeout: ms,
    polling: 50,
  });
}

// Runs an automation script in the client and waits for its end; fails with the client's reason.
export async function runScript(page, text, ms = 20000) {
  const started = await page.evaluate((t) => window.velmora.run(t), text);
  if (started === false) throw new Error(`the client refused the script:\n${text}`);
  await page.waitForFunction(() => window.velmora.status().state !== 'running', { timeout: ms, polling: 50 });
  const status = await page.evaluate(() => window.velmora.status());
  if (status.state !== 'done') throw new Error(`script ${status.state}: ${status.error}\n${text}`);
}

// Whether a screenshot shows a drawn screen: the phone's size in device pixels, many colours, and no
// single colour over most of it. Answers the reason it does not, or null.
export function blankReason(png, { width, height }) {
  const image = PNG.sync.read(png);
  if (image.width !== width || image.height !== height)
    return `${image.width} x ${image.height} pixels, not ${width} x ${height}`;
  const counts = new Map();
  let samples = 0;
  for (let y = 0; y < image.height; y += 3) {
    for (let x = 0; x < image.width; x += 3) {
      const i = (y * image.width + x) * 4;
      const key = ((image.data[i] >> 4) << 8) | ((image.data[i + 1] >> 4) << 4) | (image.data[i + 2] >> 4);
      counts.set(key, (counts.get(key) || 0) + 1);
      samples++;
    }
  }
  const top = Math.max(...counts.values());
  if (counts.size < 16) return `only ${counts.size} colours`;
  if (top > samples * 0.9) return `one colour covers ${Math.round((100 * top) / samples)} %`;
  return null;
}

// The canvas's box in CSS pixels and its backing store in device pixels.
export async function canvasBox(page) {
  return page.evaluate(() => {
    const c = document.querySelector('canvas');
    if (!c) return null;
    const r = c.getBoundingClientRect();
    return {
      x: r.x, y: r.y, width: r.width, height: r.height,
      pixelWidth: c.width, pixelHeight: c.height,
      viewWidth: window.innerWidth, viewHeight: window.innerHeight, ratio: window.devicePixelRatio,
    };
  });
}
