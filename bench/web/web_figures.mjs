// Figures of the web client (a benchmark, not a test): what a first visit transfers (compressed) and
// a second one (from the service worker), the time to the first drawn frame, a first visit on
// emulated mobile networks (when the page's splash paints, when the client draws, when the sign-up
// screen takes taps), frames drawn per second and CPU of the page on the home screen and on a
// late-game table, and beside them the CPU of the headless desktop client on an idle home screen.
// Everything runs on 127.0.0.1; each network's visit has a fresh browser profile.
//
// node bench/web/web_figures.mjs --build BUILD [--web DIR] [--seconds 5] [--play 20] [--json FILE]
//                                [--chromium PATH] [--networks-only 1]
// (after `npm ci` in tests/web, which scripts/deps.sh runs, and the web build: scripts/web.sh)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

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
} from '../../tests/web/harness.mjs';

const kGoals = { firstVisitBytes: 450e3, firstFrameMs: 2000, idleFramesPerSecond: 0.5 };
// What a first visit must reach on each emulated network: the splash painted, the sign-up screen
// taking taps.
const kNetworkGoals = { 'Slow 3G': { splashMs: 1500, usableMs: 10000 }, 'Fast 3G': { usableMs: 3000 } };
const kSignUp = 'ورود به شهر • ۱۰۰ سکه هدیه';
const kTicksPerSecond = 100;  // USER_HZ of /proc/<pid>/stat on Linux
const kName = 'سنجش';

// The CPU seconds used so far by a process and all its descendants.
function treeCpuSeconds(rootPid) {
  const parents = new Map(), ticks = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
      ticks.set(Number(entry), Number(fields[11]) + Number(fields[12]));
    } catch {}
  }
  let total = 0;
  for (const [pid, t] of ticks) {
    for (let p = pid, hops = 0; p > 1 && hops < 64; p = parents.get(p) ?? 0, hops++) {
      if (p === rootPid) {
        total += t;
        break;
      }
    }
  }
  return total / kTicksPerSecond;
}

// Counts, in the page, the animation frames in which WebGL drew anything: what the client redrew,
// not how often the browser offered it a frame. Installed before the page's own scripts run.
function countDrawnFrames() {
  const counts = { ticks: 0, drawn: 0, drewThisTick: false, firstFrameMs: null };
  window.__velmoraFrames = counts;
  const wrap = (gl) => {
    if (!gl || gl.__counted) return gl;
    gl.__counted = true;
    for (const name of ['drawArrays', 'drawElements', 'clear']) {
      const original = gl[name].bind(gl);
      gl[name] = (...a) => {
        counts.drewThisTick = true;
        return original(...a);
      };
    }
    return gl;
  };
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
    const context = getContext.call(this, type, ...rest);
    return /webgl/.test(type) ? wrap(context) : context;
  };
  const tick = () => {
    counts.ticks++;
    if (counts.drewThisTick) {
      counts.drawn++;
      if (counts.firstFrameMs === null) counts.firstFrameMs = performance.now();
    }
    counts.drewThisTick = false;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// A first visit on an emulated network, in a browser of its own (nothing cached): when the page
// first painted (the splash), when the client drew its first frame, and when the sign-up screen was
// there to take a tap; all from the start of the navigation.
async function throttledVisit(chromium, url, network) {
  const browser = await launchBrowser(chromium);
  try {
    const page = await phonePage(browser);
    await page.evaluateOnNewDocument(countDrawnFrames);
    // From inside the page, frame by frame: as soon as the client offers its automation, a script
    // that waits for the sign-up button; the frame in which it saw it is when the screen is usable.
    await page.evaluateOnNewDocument((signUp) => {
      const poll = () => {
        const v = window.velmora;
        if (v && !window.__velmoraAsked) window.__velmoraAsked = v.run(`waitfor 60 ${signUp}`) !== false;
        if (v && window.__velmoraAsked && v.status().state !== 'running') window.__velmoraUsable = {
          state: v.status().state, ms: performance.now() };
        else requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    }, kSignUp);
    await throttle(page, network);
    await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 60000 });
    await page.waitForFunction(() => window.__velmoraUsable, { timeout: 60000, polling: 100 });
    const usable = await page.evaluate(() => window.__velmoraUsable);
    if (usable.state !== 'done') throw new Error(`the sign-up screen did not come on ${network.name}`);
    const usableMs = usable.ms;
    const at = await page.evaluate(() => {
      const paint = performance.getEntriesByType('paint');
      const first = (n) => paint.find((e) => e.name === n)?.startTime ?? null;
      return { firstPaintMs: first('first-paint'), splashMs: first('first-contentful-paint'),
               firstFrameMs: window.__velmoraFrames.firstFrameMs };
    });
    return { ...at, usableMs };
  } finally {
    await browser.close();
  }
}

// Frames drawn per second, the browser's CPU (all its processes) and the page's main thread busy
// share, over `seconds` of the screen as it is.
async function measureScreen(page, browser, seconds) {
  const session = await page.createCDPSession();
  await session.send('Performance.enable');
  const metric = async () => {
    const { metrics } = await session.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0;
  };
  const frames = () => page.evaluate(() => ({ ...window.__velmoraFrames }));
  const pid = browser.process().pid;
  const [f0, t0, c0, w0] = [await frames(), await metric(), treeCpuSeconds(pid), performance.now()];
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const [f1, t1, c1, w1] = [await frames(), await metric(), treeCpuSeconds(pid), performance.now()];
  const wall = (w1 - w0) / 1000;
  await session.detach();
  return {
    drawnPerSecond: (f1.drawn - f0.drawn) / wall,
    offeredPerSecond: (f1.ticks - f0.ticks) / wall,
    browserCpuPercent: (100 * (c1 - c0)) / wall,
    mainThreadPercent: (100 * (t1 - t0)) / wall,
  };
}

// The headless desktop client on its home screen: CPU over `seconds` once it got there.
async function desktopIdle(build, serverUrl, seconds) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-desktop-'));
  const signal = path.join(dir, 'home');
  const script = path.join(dir, 'idle.script');
  fs.writeFileSync(
    script,
    `frames 10\ntapat 540 1035\ntype ${kName}\ntap ورود به شهر • ۱۰۰ سکه هدیه\n` +
      `waitfor 15 سلام، ${kName}\ntouch ${signal}\nwait ${seconds + 5}\nquit\n`,
  );
  const child = spawn(
    path.join(build, 'bin', 'velmora'),
    ['--headless', '--server', serverUrl.replace(/\/$/, ''), '--settings', path.join(dir, 's.json'), '--script', script],
    { stdio: 'ignore', env: { ...process.env, SDL_VIDEODRIVER: 'dummy', SDL_AUDIODRIVER: 'dummy' } },
  );
  try {
    await within(
      30000,
      (async () => {
        while (!fs.existsSync(signal)) {
          if (child.exitCode !== null) throw new Error(`the desktop client ended (${child.exitCode})`);
          await new Promise((r) => setTimeout(r, 50));
        }
      })(),
      'the desktop client reaching home',
    );
    await new Promise((r) => setTimeout(r, 1000));  // past the arrival's animations
    const c0 = treeCpuSeconds(child.pid), w0 = performance.now();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const c1 = treeCpuSeconds(child.pid), w1 = performance.now();
    if (child.exitCode !== null) throw new Error(`the desktop client ended (${child.exitCode}) while measured`);
    return { cpuPercent: (100 * (c1 - c0)) / ((w1 - w0) / 1000) };
  } finally {
    child.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const build = path.resolve(args.build || 'build');
  const seconds = Number(args.seconds || 5);
  const chromium = findChromium(args.chromium);
  if (!chromium) throw new Error('no Chromium found (install chromium, or pass --chromium)');
  const web = args.web || path.join(build, 'web', 'dist');
  const server = await startServer({
    binary: path.join(build, 'bin', 'velmora-server'),
    web,
    args: ['--quick-turns', '40', '--turn-seconds', '60', '--bot-delay-ms', '30'],
  });
  const relay = await countingRelay(server.port);
  const figures = {};
  let browser, page;
  try {
    // 0. A first visit on each emulated network.
    figures.networks = [];
    for (const network of NETWORKS)
      figures.networks.push({ name: network.name, goals: kNetworkGoals[network.name] || {},
                              ...(await throttledVisit(chromium, server.url, network)) });
    if (args['networks-only']) {
      for (const n of figures.networks) console.log(networkLine(n));
      return;
    }

    browser = await launchBrowser(chromium);
    page = await phonePage(browser);
    await page.evaluateOnNewDocument(countDrawnFrames);

    // 1. First visit, with an empty profile: until the first frame is drawn and the service
    //    worker has cached the client.
    const files = [];
    const noteFile = (r) => {
      const h = r.headers();
      files.push(`${new URL(r.url()).pathname} ${r.status()} ${h['content-encoding'] || 'identity'} ` +
                 `${h['content-length'] || '?'} bytes${r.fromServiceWorker() ? ' (service worker)' : ''}`);
    };
    page.on('response', noteFile);
    relay.take();
    const started = Date.now();
    await page.goto(relay.url, { waitUntil: 'load', timeout: 30000 });
    await waitForClient(page, 30000);
    await page.waitForFunction(() => window.__velmoraFrames.firstFrameMs !== null, { timeout: 30000 });
    figures.firstFrameMs = await page.evaluate(() => window.__velmoraFrames.firstFrameMs);
    figures.firstFrameWallMs = Date.now() - started;
    const sw = await within(
      20000,
      page.evaluate(() => navigator.serviceWorker.ready.then((r) => !!r.active)),
      'the service worker',
    ).catch(() => false);
    await new Promise((r) => setTimeout(r, 1500));  // the worker's own fetches settle
    figures.firstVisitBytes = relay.take();
    figures.serviceWorker = sw;
    figures.firstVisitFiles = files.splice(0);

    // 2. Second visit, in the same profile.
    await page.goto(relay.url, { waitUntil: 'load', timeout: 30000 });
    await waitForClient(page, 30000);
    await page.waitForFunction(() => window.__velmoraFrames.firstFrameMs !== null, { timeout: 30000 });
    figures.secondFrameMs = await page.evaluate(() => window.__velmoraFrames.firstFrameMs);
    await new Promise((r) => setTimeout(r, 1500));
    figures.secondVisitBytes = relay.take();
    figures.secondVisitFiles = files.splice(0);
    page.off('response', noteFile);

    // 3. The home screen, idle.
    await runScript(page, `frames 10\ntapat 540 1035\ntype ${kName}\ntap ورود به شهر • ۱۰۰ سکه هدیه\nwaitfor 30 سلام، ${kName}\nframes 5`, 60000);
    figures.home = await measureScreen(page, browser, seconds);

    // 4. A table late in a game: the computer and the autoplay move it on for a while (by the
    //    clock: a slow page lets less app time pass), then it rests on the player's turn.
    await runScript(page, 'tap تک\u200cنفره • بازی با رایانه\ntap شروع سریع • ۴۰ نوبت\nwaitfor 30 منوی بازی', 60000);
    await page.evaluate(() => window.velmora.run('autoplay on\nwait 3600'));
    await new Promise((r) => setTimeout(r, Number(args.play || 20) * 1000));
    await runScript(page, 'autoplay off\nframes 5', 30000);
    figures.lateTable = await measureScreen(page, browser, seconds);
  } catch (e) {
    console.error(`figures so far: ${JSON.stringify(figures)}`);
    if (page) console.error(`page messages:\n  ${page.messages.join('\n  ')}`);
    throw e;
  } finally {
    if (browser) await browser.close();
  }
  try {
    figures.desktopHome = await desktopIdle(build, server.url, seconds);
  } finally {
    await relay.close();
    await server.stop();
  }

  const mb = (b) => `${(b / 1e3).toFixed(1)} kB`;
  const screen = (s) =>
    `${s.drawnPerSecond.toFixed(1)} frames drawn/s (of ${s.offeredPerSecond.toFixed(0)} offered), ` +
    `browser CPU ${s.browserCpuPercent.toFixed(0)} %, page main thread ${s.mainThreadPercent.toFixed(0)} %`;
  console.log(`first visit       ${mb(figures.firstVisitBytes)} transferred (${goal(figures.firstVisitBytes <= kGoals.firstVisitBytes)} <= 450 kB)`);
  for (const f of figures.firstVisitFiles) console.log(`                    ${f}`);
  console.log(`second visit      ${mb(figures.secondVisitBytes)} transferred (service worker ${figures.serviceWorker ? 'active' : 'NOT active'})`);
  for (const f of figures.secondVisitFiles) console.log(`                    ${f}`);
  console.log(`first frame       ${figures.firstFrameMs.toFixed(0)} ms after navigation (${goal(figures.firstFrameMs < kGoals.firstFrameMs)} < 2 s); second visit ${figures.secondFrameMs.toFixed(0)} ms`);
  for (const n of figures.networks) console.log(networkLine(n));
  console.log(`home, idle        ${screen(figures.home)} (${goal(figures.home.drawnPerSecond < kGoals.idleFramesPerSecond)}: no redraw of unchanged frames)`);
  console.log(`late-game table   ${screen(figures.lateTable)}`);
  console.log(`desktop home      headless client CPU ${figures.desktopHome.cpuPercent.toFixed(1)} %`);
  if (args.json) fs.writeFileSync(args.json, JSON.stringify(figures, null, 2));
}

function goal(ok) {
  return ok ? 'goal met' : 'goal MISSED';
}

function networkLine(n) {
  const s = (ms) => (ms === null ? '?' : `${(ms / 1000).toFixed(2)} s`);
  const goals = [];
  if (n.goals.splashMs) goals.push(`splash ${goal(n.splashMs !== null && n.splashMs <= n.goals.splashMs)} <= ${s(n.goals.splashMs)}`);
  if (n.goals.usableMs) goals.push(`usable ${goal(n.usableMs <= n.goals.usableMs)} <= ${s(n.goals.usableMs)}`);
  return `${n.name.padEnd(18)}splash painted ${s(n.splashMs)}, client's first frame ${s(n.firstFrameMs)}, ` +
         `sign-up usable ${s(n.usableMs)} (${goals.join('; ')})`;
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`web figures: ${e.stack || e}`);
    process.exit(1);
  },
);
