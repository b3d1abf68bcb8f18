// The browser's back on a phone, in headless Chromium against a real velmora-server: the page
// opened after another one keeps a few history entries of its own, a reload adds none and a tap
// makes up for one a back took; with the wallet open the whole screen dims, the bands above and below the stage too, and a back closes
// the dialog and stays; on home a back only says how to leave, and a second one leaves the page
// for the one before.
//
// node back_test.mjs --server BIN --web DIR [--chromium PATH]
// Exits 0 when it passed, 1 when it failed, 77 (skipped) when VELMORA_SKIP_WEB=1.
import fs from 'node:fs';
import path from 'node:path';

import { PNG } from 'pngjs';

import {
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
const kDeadlineMs = 50000;
const kBefore = 'data:text/html,<title>before</title>';
const kSignUp = 'ورود به شهر • ۱۰۰ سکه هدیه';
const kName = 'مسافر';
const kHello = `سلام، ${kName}`;
const kLeaveHint = 'برای خروج، دوباره بزنید.';
const kPage = [0x09, 0x27, 0x2f];  // the page's background
const kOwnEntries = 4;  // the page's own history entries above its address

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
  let browser, page;
  try {
    browser = await launchBrowser(chromium);
    page = await phonePage(browser);
    await within(kDeadlineMs, goBack(page, server), 'the back test');
  } catch (e) {
    if (page) console.error(`page messages:\n  ${page.messages.join('\n  ')}`);
    console.error(`server log:\n${server.log()}`);
    throw e;
  } finally {
    if (browser) await browser.close();
    await server.stop();
  }
  return 0;
}

// Whether the client shows a dialog: a node on the modal's layer.
function modalOpen(page) {
  return page.evaluate(() => {
    const walk = (n) => n.layer === 10 || (n.children || []).some(walk);
    const tree = window.velmora.dump();
    return !!tree && walk(tree);
  });
}

// history.back(), once the page has handled the popstate it brings.
function back(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        window.addEventListener('popstate', () => setTimeout(resolve, 0), { once: true });
        history.back();
      }),
  );
}

// The colour of a device pixel, after the client has drawn what it shows now.
async function pixels(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const image = PNG.sync.read(await page.screenshot({ type: 'png' }));
  return (x, y) => {
    const i = (y * image.width + x) * 4;
    return [image.data[i], image.data[i + 1], image.data[i + 2]];
  };
}

function near(a, b, tolerance) {
  return a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}

async function goBack(page, server) {
  const ours = () => page.url().startsWith(server.url);
  await page.goto(kBefore, { waitUntil: 'load', timeout: 10000 });
  const before = await page.evaluate(() => history.length);
  await page.goto(server.url, { waitUntil: 'load', timeout: 15000 });
  await waitForClient(page);
  await runScript(page, `waitfor 20 ${kSignUp}\ntapat 540 1035\ntype ${kName}\ntap ${kSignUp}\nwaitfor 15 ${kHello}`);
  const entries = await page.evaluate(() => history.length);
  if (entries !== before + 1 + kOwnEntries)
    throw new Error(`${entries - before} history entries of the page, not its address and ${kOwnEntries} of its own`);

  // A reload lands on the page's own entry and pushes no other.
  await page.reload({ waitUntil: 'load', timeout: 15000 });
  await waitForClient(page);
  await runScript(page, `waitfor 20 ${kHello}`);
  if ((await page.evaluate(() => history.length)) !== entries) throw new Error('the reload added a history entry');

  // The wallet dims the whole screen. The phone is taller than the stage: at a scale of 1 in
  // device pixels the stage leaves bands of 150 pixels above and below it.
  const band = { x: 540, y: 75 };
  const beside = { x: 20, y: 150 + 230 };  // in the stage, above the dialog, where nothing is drawn
  const closed = await pixels(page);
  if (!near(closed(band.x, band.y), kPage, 3)) throw new Error(`the band is ${closed(band.x, band.y)}, not the page's colour`);
  await runScript(page, 'tap کیف پول');
  await page.waitForFunction(
    () => {
      const walk = (n) => n.layer === 10 || (n.children || []).some(walk);
      return walk(window.velmora.dump());
    },
    { timeout: 10000, polling: 50 },
  );
  const open = await pixels(page);
  const dimmed = open(band.x, band.y);
  if (near(dimmed, kPage, 8) || !near(dimmed, open(beside.x, beside.y), 3))
    throw new Error(`with the dialog open the band is ${dimmed} and the stage beside it ${open(beside.x, beside.y)}`);
  console.log(`ok the bands dim with the dialog (${dimmed})`);

  // Back closes the dialog and stays.
  await back(page);
  if (await modalOpen(page)) throw new Error('the first back left the dialog open');
  if (!ours()) throw new Error(`the first back left the page for ${page.url()}`);
  const after = await pixels(page);
  if (!near(after(band.x, band.y), kPage, 3)) throw new Error(`the band stays ${after(band.x, band.y)} after the dialog`);
  console.log('ok back closes the dialog');

  // The back took one of the page's own entries; a tap (a user activation) makes it up again.
  const depth = () => page.evaluate(() => (history.state ? history.state.depth : 0));
  if ((await depth()) !== kOwnEntries - 1) throw new Error(`at the depth ${await depth()} after one back`);
  const header = await page.evaluate(() => window.velmora.toPage(540, 100));
  await page.touchscreen.tap(header.x, header.y);
  if ((await depth()) !== kOwnEntries) throw new Error(`at the depth ${await depth()} after a tap`);

  // On home: the hint, and the page stays; the second back leaves it for the page before.
  await back(page);
  await runScript(page, `waitfor 3 ${kLeaveHint}`);
  if (!ours()) throw new Error(`the first back on home left the page for ${page.url()}`);
  await page.evaluate(() => history.back()).catch(() => {});  // the page may be gone before the answer
  for (let i = 0; i < 100 && ours(); i++) await new Promise((r) => setTimeout(r, 100));
  if (!page.url().startsWith('data:')) throw new Error(`the second back went to ${page.url()}`);
  console.log('ok the second back on home leaves');

  const bad = page.messages.filter((m) => /pageerror/i.test(m));
  if (bad.length) throw new Error(`the page reported:\n  ${bad.join('\n  ')}`);
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(`FAILED: ${e.stack || e}`);
    process.exit(1);
  },
);
