// The board's pinch zoom in the browser, through real multi-touch: headless Chromium on a phone's
// viewport (360 x 740 at a pixel ratio of 3) signs up on a real velmora-server, starts a solo game,
// spreads two fingers on the board (DevTools touch events with two touch points), and reads the
// board's zoom from the client's dump; then one finger taps a tile through the zoom and the dump
// must show that tile's card.
//
// node zoom_test.mjs --server BIN --web DIR [--chromium PATH]
// Exits 0 when it passed, 1 when it failed, 77 (skipped) when VELMORA_SKIP_WEB=1.
import { run } from '../browser/common.mjs';
import { launchBrowser, phonePage, runScript, startServer, waitForClient, within } from './harness.mjs';

const kDeadlineMs = 55000;  // under ctest's minute, so that what went wrong is reported
const kSignUp = 'ورود به شهر • ۱۰۰ سکه هدیه';
const kName = 'مسافر';
const kBoard = { x: 45, y: 445, size: 990 };  // the board's place on the design surface
const kModalLayer = 10;

// Every node of the dump, depth first.
function* nodes(node) {
  yield node;
  for (const child of node.children || []) yield* nodes(child);
}

const dump = (page) => page.evaluate(() => window.velmora.dump());
const boardOf = (tree) => [...nodes(tree)].find((n) => typeof n.zoom === 'number');
const inside = (x, y) => x > kBoard.x && x < kBoard.x + kBoard.size && y > kBoard.y && y < kBoard.y + kBoard.size;

// Waits, at most `ms`, for the dump to satisfy `test`; answers what `test` answered.
async function dumpUntil(page, ms, test, what) {
  const until = Date.now() + ms;
  for (;;) {
    const found = test(await dump(page));
    if (found) return found;
    if (Date.now() > until) throw new Error(`no ${what} within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function main({ args, chromium }) {
  const server = await startServer({ binary: args.server, web: args.web, args: ['--bot-delay-ms', '50'] });
  let browser, page;
  try {
    browser = await launchBrowser(chromium);
    page = await phonePage(browser);
    await within(kDeadlineMs, pinch(page, server.url), 'the zoom test');
  } catch (e) {
    if (page) console.error(`page messages:\n  ${page.messages.join('\n  ')}`);
    console.error(`server log:\n${server.log()}`);
    throw e;
  } finally {
    if (browser) await browser.close();
    await server.stop();
  }
}

async function pinch(page, url) {
  // 1. Signed up and at a solo game's table.
  await page.goto(url, { waitUntil: 'load', timeout: 15000 });
  await waitForClient(page);
  await runScript(page, `waitfor 20 ${kSignUp}`);
  const field = await page.evaluate(() => window.velmora.toPage(540, 1035));
  await page.touchscreen.tap(field.x, field.y);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'velmora-text', {
    timeout: 5000,
  });
  await page.keyboard.type(kName);
  await runScript(page, `waitfor 5 ${kName}\ntap ${kSignUp}\nwaitfor 15 سلام، ${kName}`);
  await runScript(page, 'tap تک\u200cنفره • بازی با رایانه\ntap شروع سریع • ۴۰ نوبت\nwaitfor 15 منوی بازی');
  const before = boardOf(await dump(page));
  if (!before || before.zoom !== 1) throw new Error(`the board is not there unzoomed: ${JSON.stringify(before?.zoom)}`);

  // 2. Two fingers near the board's top-left corner, 40 design units apart, spread to 100 in a few
  //    moves: two and a half times, about the point between them (touch points fall on whole CSS
  //    pixels, so a little more or less).
  const cdp = await page.target().createCDPSession();
  const at = (x, y) => page.evaluate((px, py) => window.velmora.toPage(px, py), x, y);
  const mid = { x: kBoard.x + 30, y: kBoard.y + 30 };
  const touch = async (type, half) => {
    const points = [];
    if (half !== null) {
      const a = await at(mid.x - half, mid.y), b = await at(mid.x + half, mid.y);
      points.push({ x: a.x, y: a.y, id: 0 }, { x: b.x, y: b.y, id: 1 });
    }
    await cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  };
  await touch('touchStart', 20);
  for (const half of [30, 40, 50]) await touch('touchMove', half);
  await touch('touchEnd', null);
  const zoomed = await dumpUntil(page, 5000, (t) => {
    const b = boardOf(t);
    return b && Math.abs(b.zoom - 2.5) < 0.1 ? b : null;
  }, 'board zoomed to 2.5');
  if (zoomed.rect.join() !== [kBoard.x, kBoard.y, kBoard.size, kBoard.size].join())
    throw new Error(`the zoomed board moved: ${JSON.stringify(zoomed.rect)}`);
  if ([...nodes(await dump(page))].some((n) => n.layer === kModalLayer))
    throw new Error('the pinch opened a dialog');
  console.log(`ok two fingers zoom the board to ${zoomed.zoom.toFixed(2)}`);

  // 3. A tile that shows on the zoomed board, zoomed with it; one finger taps its middle.
  const tiles = (zoomed.children || []).filter((n) => 'interactable' in n);
  const tile = tiles.find((n) => inside(n.rect[0] + n.rect[2] / 2, n.rect[1] + n.rect[3] / 2));
  if (!tile) throw new Error('no tile shows on the zoomed board');
  if (Math.abs(tile.rect[2] - 86 * zoomed.zoom) > 0.5) throw new Error(`the tile is not zoomed: ${JSON.stringify(tile.rect)}`);
  const name = (tile.children || []).find((n) => n.kind === 'Text')?.text;
  const centre = await at(tile.rect[0] + tile.rect[2] / 2, tile.rect[1] + tile.rect[3] / 2);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: centre.x, y: centre.y, id: 2 }] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await dumpUntil(page, 5000, (t) => [...nodes(t)].some((n) => n.layer === kModalLayer && n.kind === 'Text' && n.text === name),
                  `tile card «${name}»`);
  const after = boardOf(await dump(page));
  if (!after || after.zoom !== zoomed.zoom) throw new Error(`the zoom did not hold: ${JSON.stringify(after?.zoom)}`);
  console.log(`ok a tap through the zoom opens the card of «${name}»`);

  const bad = page.messages.filter((m) => /pageerror|requestfailed/i.test(m));
  if (bad.length) throw new Error(`the page reported:\n  ${bad.join('\n  ')}`);
}

run('web', 'index.html', main);
