// The web client on a phone, for real: headless Chromium in a 360 x 740 viewport at a pixel ratio of
// 3 with touch loads the page from a real velmora-server on 127.0.0.1, signs up with a name typed
// into the page's hidden input, takes the daily gift, plays a solo game to its results, and reloads
// to find itself still signed in. Each step's screenshot must show a drawn screen on a canvas that
// covers the viewport.
//
// node browser_test.mjs --server BIN --web DIR --out DIR [--chromium PATH]
// Exits 0 when it passed, 1 when it failed, 77 (skipped) when VELMORA_SKIP_WEB=1.
import fs from 'node:fs';
import path from 'node:path';

import {
  PHONE,
  blankReason,
  canvasBox,
  findChromium,
  launchBrowser,
  parseArgs,
  phonePage,
  runScript,
  startServer,
  waitForClient,
  within,
} from './harness.mjs';

const kSkipped = 77;
const kDeadlineMs = 55000;  // under ctest's minute, so that what went wrong is reported
const kName = 'مسافر';
const kSignUp = 'ورود به شهر • ۱۰۰ سکه هدیه';
const kHello = `سلام، ${kName}`;

async function main() {
  if (process.env.VELMORA_SKIP_WEB === '1') {
    console.log('skipped: VELMORA_SKIP_WEB=1 (no web build in this run)');
    return kSkipped;
  }
  const args = parseArgs(process.argv.slice(2));
  const chromium = findChromium(args.chromium);
  const missing = [];
  if (!chromium) missing.push('Chromium (install the chromium package, or set VELMORA_CHROMIUM)');
  if (!fs.existsSync(path.join(args.web || '', 'index.html')))
    missing.push(`the web build in ${args.web} (bash scripts/web.sh)`);
  if (missing.length) throw new Error(`missing: ${missing.join('; ')}`);
  fs.mkdirSync(args.out, { recursive: true });

  const server = await startServer({
    binary: args.server,
    web: args.web,
    args: ['--quick-turns', '2', '--turn-seconds', '3', '--bot-delay-ms', '50'],
  });
  let browser, page;
  try {
    browser = await launchBrowser(chromium);
    page = await phonePage(browser);
    await within(kDeadlineMs, play(page, server, args.out), 'the browser test');
  } catch (e) {
    if (page) {
      console.error(`page messages:\n  ${page.messages.join('\n  ')}`);
      await page.screenshot({ path: path.join(args.out, 'failure.png') }).catch(() => {});
    }
    console.error(`server log:\n${server.log()}`);
    throw e;
  } finally {
    if (browser) await browser.close();
    await server.stop();
  }
  return 0;
}

async function play(page, server, out) {
  const shots = [];
  // A screenshot that must show a drawn screen on a canvas over the whole viewport.
  const shot = async (name) => {
    const box = await canvasBox(page);
    if (!box) throw new Error(`${name}: no canvas on the page`);
    const covers =
      box.x <= 0 && box.y <= 0 && box.x + box.width >= PHONE.width && box.y + box.height >= PHONE.height &&
      box.pixelWidth === PHONE.width * PHONE.deviceScaleFactor &&
      box.pixelHeight === PHONE.height * PHONE.deviceScaleFactor;
    if (!covers) throw new Error(`${name}: the canvas does not cover the viewport: ${JSON.stringify(box)}`);
    const png = await page.screenshot({ type: 'png' });
    fs.writeFileSync(path.join(out, `${name}.png`), png);
    const reason = blankReason(png, {
      width: PHONE.width * PHONE.deviceScaleFactor,
      height: PHONE.height * PHONE.deviceScaleFactor,
    });
    if (reason) throw new Error(`${name}.png is blank: ${reason}`);
    if (shots.length && Buffer.compare(shots[shots.length - 1], png) === 0)
      throw new Error(`${name}.png shows the same as the step before`);
    shots.push(png);
    console.log(`ok ${name}`);
  };

  // 1. First visit: the sign-up screen.
  await page.goto(server.url, { waitUntil: 'load', timeout: 15000 });
  await waitForClient(page);
  await runScript(page, `waitfor 20 ${kSignUp}`);
  await shot('1-signup');

  // 2. The name, typed as a phone types it: a touch on the field opens the keyboard (the page's
  //    hidden input takes the focus), and the text comes through that input.
  const field = await page.evaluate(() => window.velmora.toPage(540, 1035));
  await page.touchscreen.tap(field.x, field.y);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'velmora-text', {
    timeout: 5000,
  });
  await page.keyboard.type(kName);
  await runScript(page, `waitfor 5 ${kName}`);
  await shot('2-name');
  await runScript(page, `tap ${kSignUp}\nwaitfor 15 ${kHello}`);
  await shot('3-home');

  // 3. The daily gift: 100 coins of welcome and 20 of the day.
  await runScript(page, 'tap هدیه روزانه +۲۰\nwaitfor 10 ۱۲۰ سکه');
  await shot('4-gift');

  // 4. A quick solo game against the computer, played to its results.
  await runScript(page, 'tap تک\u200cنفره • بازی با رایانه\ntap شروع سریع • ۴۰ نوبت\nwaitfor 15 منوی بازی');
  await shot('5-game');
  await runScript(page, 'autoplay on\nwaitfor 40 پایان داستان این شهر\nautoplay off', 45000);
  await shot('6-results');

  // 5. A reload, from the results, keeps the session: home, no sign-up; and the service worker,
  //    installed on the first visit, now serves the page.
  await within(10000, page.evaluate(() => navigator.serviceWorker.ready.then(() => true)), 'the service worker');
  await page.reload({ waitUntil: 'load', timeout: 15000 });
  await waitForClient(page);
  await runScript(page, `waitfor 20 ${kHello}`);
  await shot('7-reloaded');
  if (!(await page.evaluate(() => navigator.serviceWorker.controller !== null)))
    throw new Error('the reloaded page is not served by the service worker');

  // The server sent what the browser wanted: no wasm served under a wrong type, nothing failed.
  // (A reload cuts the polls it finds in flight: those are not failures.)
  const bad = page.messages.filter(
    (m) => /MIME|falling back|requestfailed|pageerror/i.test(m) && !/ERR_ABORTED/.test(m),
  );
  if (bad.length) throw new Error(`the page reported:\n  ${bad.join('\n  ')}`);
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(`FAILED: ${e.stack || e}${e.cause ? `\ncaused by: ${e.cause.stack || e.cause}` : ''}`);
    process.exit(1);
  },
);
