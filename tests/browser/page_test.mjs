// The page around the client as a phone uses it, in headless Chromium on a touch viewport: a tap on
// the name field gives the hidden input the focus (so the keyboard would open), an input method's
// composition reaches the field as it grows and as it is committed (Persian), a correction that
// rewrites the composed word, backspace, and return, which ends the editing and lets the keyboard go;
// then the safe-area insets of a notched phone move the stage, and a rotation resizes the canvas.
// The web client's files are served as they are by this script; no game server is needed for the
// sign-up screen.
//
// node page_test.mjs --web DIR   (DIR: the web build's dist folder)
// Exits 0 when it passed, 1 when it failed, 77 (skipped) when VELMORA_SKIP_WEB=1.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { launchBrowser, phonePage, runScript, waitForClient, within } from '../web/harness.mjs';
import { run } from './common.mjs';

const kDeadlineMs = 45000;
const kSignUp = 'ورود به شهر • ۱۰۰ سکه هدیه';
const kTypes = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
                 '.data': 'application/octet-stream', '.png': 'image/png',
                 '.webmanifest': 'application/manifest+json', '.txt': 'text/plain' };

function serve(dir) {
  return http.createServer((req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname.replace(/^\/$/, '/index.html').slice(1);
    const file = path.join(dir, path.basename(name));
    if (name.includes('/') || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
}

async function main({ args, chromium }) {
  const server = serve(args.web);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  let browser, page;
  try {
    browser = await launchBrowser(chromium);
    page = await phonePage(browser);
    await within(kDeadlineMs, type(page, `http://127.0.0.1:${server.address().port}/`), 'the page test');
  } catch (e) {
    if (page) console.error(`page messages:\n  ${page.messages.join('\n  ')}`);
    throw e;
  } finally {
    if (browser) await browser.close();
    server.close();
  }
}

async function type(page, url) {
  await page.goto(url, { waitUntil: 'load', timeout: 15000 });
  await waitForClient(page);
  await runScript(page, `waitfor 20 ${kSignUp}`);
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id === 'velmora-text');

  // 1. A tap on the field: the hidden input has the focus, over the field.
  const field = await page.evaluate(() => window.velmora.toPage(540, 1035));
  await page.touchscreen.tap(field.x, field.y);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'velmora-text', {
    timeout: 5000,
  });
  const box = await page.evaluate(() => document.activeElement.getBoundingClientRect().toJSON());
  if (!(box.left <= field.x && field.x <= box.right && box.top <= field.y && field.y <= box.bottom))
    throw new Error(`the input is not over the field: ${JSON.stringify(box)} for ${JSON.stringify(field)}`);
  console.log('ok a tap on the field focuses the hidden input');

  // 2. A composition as an input method makes it: shown as it grows, kept when committed.
  const cdp = await page.target().createCDPSession();
  for (const text of ['س', 'سل', 'سلا'])
    await cdp.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
  await runScript(page, 'waitfor 5 سلا');
  await cdp.send('Input.insertText', { text: 'سلام' });
  await runScript(page, 'waitfor 5 سلام');
  console.log('ok a Persian composition reaches the field');

  // 3. A correction of the committed word, as a keyboard's suggestion replaces it.
  await page.evaluate(() => {
    const input = document.activeElement;
    input.value = input.value.replace('سلام', 'سلامت');
    input.dispatchEvent(new InputEvent('input', { inputType: 'insertReplacementText', data: 'سلامت' }));
  });
  await runScript(page, 'waitfor 5 سلامت');
  console.log('ok a replaced word reaches the field');

  // 4. Backspace, then more typing.
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await runScript(page, 'waitfor 5 سلا');
  await page.keyboard.type('م دوست');
  await runScript(page, 'waitfor 5 سلام دوست');
  console.log('ok backspace and typing');

  // 5. Return ends the editing: the field lets the input go (the keyboard closes).
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.activeElement || document.activeElement.id !== 'velmora-text', {
    timeout: 5000,
  });
  if (await focused()) throw new Error('the input kept the focus after return');
  await runScript(page, 'waitfor 5 سلام دوست');
  console.log('ok return ends the editing');

  // 6. A notch and a home bar (the browser's env(safe-area-inset-*)): the stage moves into the
  //    safe area, its centre half the difference lower; the phone's width still sets its scale.
  const stage = () => page.evaluate(() => [window.velmora.toPage(0, 0), window.velmora.toPage(1080, 1920)]);
  const [top0, bottom0] = await stage();
  await cdp.send('Emulation.setSafeAreaInsetsOverride', { insets: { top: 60, bottom: 30 } });
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await runScript(page, 'frames 3');
  const [top1, bottom1] = await stage();
  const near = (a, b) => Math.abs(a - b) < 0.5;
  if (!near(top1.y - top0.y, 15) || !near(bottom1.y - bottom0.y, 15) || !near(bottom1.x - top1.x, bottom0.x - top0.x))
    throw new Error(`the stage did not follow the safe area: ${JSON.stringify([top0, bottom0, top1, bottom1])}`);
  console.log('ok the stage keeps to the safe area');

  // 7. Turned on its side: the canvas follows at the device's pixel ratio, the stage fits the height.
  await cdp.send('Emulation.setSafeAreaInsetsOverride', { insets: {} });
  await page.setViewport({ width: 740, height: 360, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
  await page.waitForFunction(
    () => document.getElementById('canvas').width === 2220 && document.getElementById('canvas').height === 1080,
    { timeout: 5000 });
  await runScript(page, 'frames 3');
  const [top2, bottom2] = await stage();
  if (!near(top2.y, 0) || !near(bottom2.y, 360) || !near(top2.x + bottom2.x, 740))
    throw new Error(`the stage does not fit the turned screen: ${JSON.stringify([top2, bottom2])}`);
  console.log('ok the canvas and the stage follow a rotation');
}

run('web', 'index.html', main);
