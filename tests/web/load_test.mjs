// A first visit as a phone on a mobile network makes it, nothing cached: on an emulated Fast 3G
// network the page paints its splash (the title and the bar following the bytes) before the client
// draws its first frame (the page itself, as sent, fits in the first 14 kB), the splash is gone once
// the client draws, and everything the visit moved over the wire (the service worker's copies
// included, headers and all) stays within 450 kB. Then, in a browser without streams, the client
// still loads, its bar moving without a figure.
//
// node load_test.mjs --server BIN --web DIR [--chromium PATH]
// Exits 0 when it passed, 1 when it failed, 77 (skipped) when VELMORA_SKIP_WEB=1.
import fs from 'node:fs';
import path from 'node:path';

import { PNG } from 'pngjs';

import {
  NETWORKS,
  countingRelay,
  findChromium,
  launchBrowser,
  parseArgs,
  phonePage,
  runScript,
  startServer,
  throttle,
  waitForClient,
  within,
} from './harness.mjs';

const kSkipped = 77;
const kDeadlineMs = 50000;
const kFirstVisitBytes = 450e3;
const kPageBytes = 14 * 1024 - 1024;  // the first 14 kB, less what the headers take
const kSignUp = 'ورود به شهر • ۱۰۰ سکه هدیه';

// Installed before the page's own scripts: when the page first painted, when WebGL first drew, when
// the splash left the page, and the splash bar's widths as they were drawn.
function watchLoading() {
  const seen = { paintMs: null, glMs: null, splashGoneMs: null, widths: [] };
  window.__velmoraLoad = seen;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      if (e.name === 'first-contentful-paint' && seen.paintMs === null) seen.paintMs = e.startTime;
  }).observe({ type: 'paint', buffered: true });
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
    const gl = getContext.call(this, type, ...rest);
    if (gl && /webgl/.test(type) && !gl.__watched) {
      gl.__watched = true;
      for (const name of ['clear', 'drawArrays', 'drawElements']) {
        const original = gl[name].bind(gl);
        gl[name] = (...a) => {
          if (seen.glMs === null) seen.glMs = performance.now();
          return original(...a);
        };
      }
    }
    return gl;
  };
  const sample = () => {
    const fill = document.getElementById('splash-fill');
    if (fill) {
      seen.widths.push(fill.parentElement.classList.contains('unknown') ? -1 : parseFloat(fill.style.width) || 0);
      requestAnimationFrame(sample);
    } else if (document.readyState !== 'loading' && seen.splashGoneMs === null) {
      seen.splashGoneMs = performance.now();
    } else {
      requestAnimationFrame(sample);
    }
  };
  requestAnimationFrame(sample);
}

// Pixels near the game's gold (#EACB83) in the top quarter of a screenshot: the splash's title.
function goldPixels(png) {
  const image = PNG.sync.read(png);
  let gold = 0;
  for (let y = 0; y < image.height / 4; y += 2) {
    for (let x = 0; x < image.width; x += 2) {
      const i = (y * image.width + x) * 4;
      const d = Math.abs(image.data[i] - 0xea) + Math.abs(image.data[i + 1] - 0xcb) + Math.abs(image.data[i + 2] - 0x83);
      if (d < 40) gold++;
    }
  }
  return gold;
}

async function visit(browser, url, relay) {
  const page = await phonePage(browser);
  try {
    await page.evaluateOnNewDocument(watchLoading);
    await throttle(page, NETWORKS.find((n) => n.name === 'Fast 3G'));
    relay.take();
    const nav = await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 20000 });
    // The page with its splash comes in the first 14 kB: one round trip's worth of TCP.
    const pageBytes = Number(nav.headers()['content-length']);
    if (!(pageBytes > 0 && pageBytes <= kPageBytes)) throw new Error(`the page is ${pageBytes} bytes as sent, not within ${kPageBytes}`);
    // While the client's files are still on their way: the splash, with its gold title.
    const early = await page.screenshot({ type: 'png' });
    const splashUp = await page.evaluate(() => !!document.getElementById('splash') && window.__velmoraLoad.glMs === null);
    if (splashUp && goldPixels(early) < 50) throw new Error('the splash shows no gold title while the client loads');
    await waitForClient(page, 20000);
    await runScript(page, `waitfor 20 ${kSignUp}`);
    const seen = await page.evaluate(() => window.__velmoraLoad);
    const at = (ms) => (ms === null ? 'never' : `${ms.toFixed(0)} ms`);
    console.log(`splash painted ${at(seen.paintMs)}, client's first frame ${at(seen.glMs)}, splash gone ${at(seen.splashGoneMs)}`);
    if (!splashUp) throw new Error('the client drew before the test saw the page: the network was not slow enough');
    if (seen.paintMs === null || seen.glMs === null || !(seen.paintMs < seen.glMs))
      throw new Error(`the splash did not paint before the client's first frame: ${JSON.stringify(seen)}`);
    if (seen.splashGoneMs === null || (await page.evaluate(() => !!document.getElementById('splash'))))
      throw new Error('the splash stayed over the client');
    const widths = seen.widths.filter((w) => w >= 0);
    if (!widths.some((w) => w > 0 && w < 100) || widths.some((w, i) => i > 0 && w < widths[i - 1]))
      throw new Error(`the bar did not follow the bytes upwards: ${seen.widths.join(' ')}`);
    console.log(`ok the splash paints at once and goes when the client draws (bar: ${widths.length} frames)`);

    // The visit's bytes, once the service worker kept the version's files.
    await within(15000, page.evaluate(() => navigator.serviceWorker.ready.then(() => true)), 'the service worker');
    await new Promise((r) => setTimeout(r, 1500));  // the worker's own fetches settle
    const bytes = relay.take();
    console.log(`first visit moved ${(bytes / 1e3).toFixed(1)} kB`);
    if (bytes > kFirstVisitBytes) throw new Error(`a first visit moved ${bytes} bytes, over ${kFirstVisitBytes}`);
    console.log('ok a first visit within 450 kB');
    const bad = page.messages.filter((m) => /pageerror|requestfailed|falling back|MIME/i.test(m));
    if (bad.length) throw new Error(`the page reported:\n  ${bad.join('\n  ')}`);
  } catch (e) {
    console.error(`page messages:\n  ${page.messages.join('\n  ')}`);
    throw e;
  }
}

// A browser without streams (none to count the bytes with): the client loads the plain way, and
// the bar moves without a figure rather than show a wrong one.
async function withoutStreams(browser, url) {
  const context = await browser.createBrowserContext();  // nothing cached, no service worker
  const page = await phonePage(context);
  try {
    await page.evaluateOnNewDocument(() => {
      delete window.TransformStream;
      window.__velmoraUnknown = null;
      const look = () => {
        const track = document.getElementById('splash-track');
        if (track) window.__velmoraUnknown = track.classList.contains('unknown');
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 20000 });
    await waitForClient(page, 20000);
    await runScript(page, `waitfor 20 ${kSignUp}`);
    if ((await page.evaluate(() => window.__velmoraUnknown)) !== true)
      throw new Error('without streams the bar showed a figure');
    console.log('ok without streams the client loads the plain way, the bar without a figure');
  } catch (e) {
    console.error(`page messages:\n  ${page.messages.join('\n  ')}`);
    throw e;
  } finally {
    await context.close();
  }
}

async function main() {
  if (process.env.VELMORA_SKIP_WEB === '1') {
    console.log('skipped: VELMORA_SKIP_WEB=1 (no web build in this run)');
    return kSkipped;
  }
  const args = parseArgs(process.argv.slice(2));
  const chromium = findChromium(args.chromium);
  if (!chromium) throw new Error('missing: Chromium (install the chromium package, or set VELMORA_CHROMIUM)');
  if (!fs.existsSync(path.join(args.web || '', 'index.html')))
    throw new Error(`missing: the web build in ${args.web} (bash scripts/web.sh)`);
  const server = await startServer({ binary: args.server, web: args.web });
  const relay = await countingRelay(server.port);
  let browser;
  try {
    browser = await launchBrowser(chromium);
    await within(kDeadlineMs, (async () => {
      await visit(browser, relay.url, relay);
      await withoutStreams(browser, server.url);
    })(), 'the load test');
  } catch (e) {
    console.error(`server log:\n${server.log()}`);
    throw e;
  } finally {
    if (browser) await browser.close();
    await relay.close();
    await server.stop();
  }
  return 0;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(`FAILED: ${e.stack || e}`);
    process.exit(1);
  },
);
