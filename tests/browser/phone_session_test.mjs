// A phone in one short session, in headless Chromium against a real velmora-server on 127.0.0.1 (a
// secure page: http://127.0.0.1 is one), first waiting in a private room's lobby:
//   1. the copy button writes the invitation through the browser's clipboard API, granted as a
//      browser grants it (over DevTools here), from a real touch;
//   2. the page hidden and shown again counts as a resume: the next room poll comes at once, not
//      at the end of its 1.5 s;
//   3. held sideways, the page lays its note over the game, which goes on polling underneath; a
//      sideways tablet and a small window without a touch screen keep the game in view, and so
//      does the phone held upright again;
//   4. the way home from the results tapped while a poll is in flight: its answer is dropped;
//   5. the bid dialog's highest bid follows the auction, and closes when it ends.
// Steps 4 and 5 answer the room's polls themselves where the server would not give such a room.
//
// node phone_session_test.mjs --server BIN --web DIR [--chromium PATH]
// Exits 0 when it passed, 1 when it failed, 77 (skipped) when VELMORA_SKIP_WEB=1.
import {
  PHONE,
  launchBrowser,
  phonePage,
  runScript,
  startServer,
  waitForClient,
  within,
} from '../web/harness.mjs';
import { run } from './common.mjs';

const kDeadlineMs = 50000;
const kName = 'مسافر';
const kSignUp = 'ورود به شهر • ۱۰۰ سکه هدیه';
const kUpright = 'برای بازی، گوشی را عمودی نگه دارید.';
const kPoll = /\/api\/rooms\/([^/?]+)$/;
const t0 = Date.now();

async function main({ args, chromium }) {
  const server = await startServer({ binary: args.server, web: args.web });
  let browser, page;
  try {
    browser = await launchBrowser(chromium);
    page = await phonePage(browser);
    await within(kDeadlineMs, inTheLobby(browser, page, server.url), 'the phone session');
  } catch (e) {
    if (page) console.error(`page messages:\n  ${page.messages.join('\n  ')}`);
    console.error(`server log:\n${server.log()}`);
    throw e;
  } finally {
    if (browser) await browser.close();
    await server.stop();
  }
}

async function inTheLobby(browser, page, url) {
  // The room polls, as the page sends them.
  const polls = [];
  page.on('request', (r) => {
    const m = kPoll.exec(new URL(r.url()).pathname);
    if (m && r.method() === 'GET') polls.push(m[1]);
  });
  // Waits (bounded) until `count` more polls than now have been sent.
  const morePolls = async (count, what) => {
    const want = polls.length + count;
    await within(8000, (async () => {
      while (polls.length < want) await new Promise((resolve) => setTimeout(resolve, 50));
    })(), what);
  };

  // Signed up, and in a private room of one's own.
  await page.goto(url, { waitUntil: 'load', timeout: 15000 });
  await waitForClient(page);
  await runScript(page, `waitfor 20 ${kSignUp}\ntapat 540 1035\ntype ${kName}\ntap ${kSignUp}\n` +
                        `waitfor 15 سلام، ${kName}\ntap ساخت بازی خصوصی\ntap ساخت اتاق\nwaitfor 15 کد اتاق`);
  await morePolls(1, 'the first poll of the lobby');
  const roomId = decodeURIComponent(polls[polls.length - 1]);
  console.log(`${((Date.now() - t0) / 1000).toFixed(1)} s`, 'ok in the lobby');

  // 1. The clipboard of a secure page: granted as the player would grant it, written from the
  //    player's own touch on the copy button, through navigator.clipboard and not the fallback.
  if (!(await page.evaluate(() => window.isSecureContext))) throw new Error('http://127.0.0.1 is not a secure page');
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.grantPermissions', {
    origin: new URL(url).origin,
    permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite'],
  });
  await page.bringToFront();
  await page.evaluate(() => {
    const clipboard = navigator.clipboard;
    const write = clipboard.writeText.bind(clipboard);
    window.copied = [];
    clipboard.writeText = (text) => write(text).then(() => { window.copied.push(text); });
  });
  const copy = await page.evaluate(() => window.velmora.toPage(540, 677));
  await page.touchscreen.tap(copy.x, copy.y);
  await runScript(page, 'waitfor 5 دعوت\u200cنامه کپی شد.');
  await page.waitForFunction(() => window.copied.length > 0, { timeout: 5000 });
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  const invitation = /^ولمورا \| کد اتاق: (\S+) \| رمز: (\d{6})$/.exec(copied);
  if (!invitation || invitation[1] !== roomId)
    throw new Error(`the clipboard holds ${JSON.stringify(copied)}, not the invitation to ${roomId}`);
  console.log(`${((Date.now() - t0) / 1000).toFixed(1)} s`, 'ok the copy button writes the clipboard of a secure page');

  // 2. Hidden (another tab in front), then shown again: a resume, so the poll after comes at once.
  //    The regular poll comes 1.5 s after the one before; a return within 0.8 s of a poll's start
  //    tells the two apart (a slower turn, on a busy machine, is tried again, not judged).
  const other = await browser.newPage();  // in front: the lobby's page is hidden until brought back
  await page.bringToFront();
  const started = () => performance.getEntriesByType('resource')
    .filter((e) => /\/api\/rooms\/[^/?]+$/.test(new URL(e.name).pathname))
    .map((e) => e.startTime);
  let judged = false;
  for (let attempt = 0; attempt < 3 && !judged; attempt++) {
    await morePolls(1, 'a poll before the page is hidden');
    const last = await page.evaluate(`(${started})().pop()`);
    const count = await page.evaluate(`(${started})().length`);
    await page.evaluate(() => {
      window.shownAt = null;
      document.addEventListener('visibilitychange', function seen() {
        if (document.visibilityState !== 'visible') return;
        window.shownAt = performance.now();
        document.removeEventListener('visibilitychange', seen);
      });
    });
    await other.bringToFront();
    await page.waitForFunction(() => document.visibilityState === 'hidden', { timeout: 5000 });
    await page.bringToFront();
    await page.waitForFunction(`window.shownAt !== null && (${started})().length > ${count}`,
                               { timeout: 5000, polling: 20 });
    const times = await page.evaluate(`({ shown: window.shownAt, next: (${started})()[${count}] })`);
    times.last = last;
    if (times.shown - times.last >= 800) continue;
    judged = true;
    if (times.next - times.last >= 1400)
      throw new Error(`the poll after the page came back waited for its turn: ${JSON.stringify(times)}`);
    console.log(`  the poll came ${Math.round(times.next - times.shown)} ms after the page came back`);
  }
  await other.close();
  if (!judged) throw new Error('this machine never showed the page again within 0.8 s of a poll');
  console.log(`${((Date.now() - t0) / 1000).toFixed(1)} s`, 'ok hidden and shown again is a resume');

  // 3. Sideways: the note over the game, turning the phone upright, while the polls go on.
  const upright = () => page.evaluate(() => {
    const note = document.getElementById('upright');
    const style = getComputedStyle(note);
    const top = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    return {
      shown: style.display !== 'none' && note.contains(top),
      game: top === document.getElementById('canvas'),
      text: note.innerText.trim(),
      turning: document.getAnimations().some((a) => note.contains(a.effect?.target) && a.playState === 'running'),
    };
  });
  const turn = async (viewport, what) => {
    await page.setViewport(viewport);
    await page.waitForFunction(
      (w, h) => innerWidth === w && innerHeight === h, { timeout: 5000 }, viewport.width, viewport.height);
    const note = await upright();
    console.log(`  ${what}: ${JSON.stringify(note)}`);
    return note;
  };
  const sideways = await turn({ ...PHONE, width: PHONE.height, height: PHONE.width }, 'a phone sideways');
  if (!sideways.shown || sideways.text !== kUpright || !sideways.turning)
    throw new Error(`a sideways phone shows no turning note over the game: ${JSON.stringify(sideways)}`);
  await morePolls(1, 'a poll under the note');
  console.log(`${((Date.now() - t0) / 1000).toFixed(1)} s`, 'ok a sideways phone shows the note, and the game polls on underneath');

  const kept = [
    [{ width: 1024, height: 768, deviceScaleFactor: 2, isMobile: true, hasTouch: true }, 'a tablet sideways'],
    [{ width: PHONE.height, height: PHONE.width, deviceScaleFactor: 1, isMobile: false, hasTouch: false },
     'a small window without touch'],
    [PHONE, 'the phone upright again'],
  ];
  for (const [viewport, what] of kept) {
    const note = await turn(viewport, what);
    if (note.shown || !note.game) throw new Error(`${what} hides the game under the note: ${JSON.stringify(note)}`);
  }
  await runScript(page, 'waitfor 5 کد اتاق');
  console.log(`${((Date.now() - t0) / 1000).toFixed(1)} s`, 'ok tablets, windows and an upright phone keep the game in view');

  // From here the room's polls are answered by this script where a step needs a room the server
  // would not give (cancelled, in an auction), or held in flight; everything else goes through.
  let poll = null;  // (request) => answer body, or undefined to hold the request
  let held = null;
  let token = '';
  await page.setBypassServiceWorker(true);
  await page.setRequestInterception(true);
  page.on('request', async (r) => {
    if (r.isInterceptResolutionHandled()) return;
    token = r.headers().authorization || token;
    if (!poll || !kPoll.test(new URL(r.url()).pathname) || r.method() !== 'GET') return r.continue();
    try {
      const body = await poll(r);
      if (body === undefined) held = r;
      else await r.respond({ status: 200, contentType: 'application/json', body });
    } catch (e) {
      // The step waiting for this answer fails with its own reason; this one is for the log.
      page.messages.push(`the poll could not be answered: ${e.message}`);
      await r.abort().catch(() => {});
    }
  });
  const real = async (r) => (await fetch(r.url(), { headers: r.headers() })).json();
  const shown = async () => {
    const out = [];
    const walk = (n) => {
      if (n.text !== undefined) out.push(n.text);
      if (n.field !== undefined) out.push(`field:${n.field}`);
      for (const c of n.children || []) walk(c);
    };
    walk(await page.evaluate(() => window.velmora.dump()));
    return out;
  };

  // 4. The way home from the results, tapped while the room's poll is in flight: the poll's answer
  //    for the room just left does not bring the results back, and the profile follows it.
  const cancelled = async (r) => {
    const doc = await real(r);
    if (doc.room) doc.room.status = 'cancelled';
    return JSON.stringify(doc);
  };
  poll = cancelled;
  await runScript(page, 'waitfor 5 بازی لغو شد');
  poll = () => undefined;
  held = null;
  await within(5000, (async () => {
    while (!held) await new Promise((resolve) => setTimeout(resolve, 20));
  })(), 'a poll held in flight');
  const answer = await cancelled(held);
  // The server sees the player leave, so that its profile answer is the home screen's.
  const left = await fetch(`${url}api/rooms/${encodeURIComponent(roomId)}/leave`, {
    method: 'POST', headers: { authorization: token, 'content-type': 'application/json' }, body: '{}',
  });
  if (!left.ok) throw new Error(`the room could not be left: ${left.status}`);
  const pollsAtTap = polls.length;
  const home = await page.evaluate(() => window.velmora.toPage(540, 1685));
  await page.touchscreen.tap(home.x, home.y);
  await runScript(page, 'frames 2');
  held.respond({ status: 200, contentType: 'application/json', body: answer });
  await runScript(page, `waitfor 5 سلام، ${kName}\nwait 1.6\nwaitfor 1 سلام، ${kName}`);
  if (polls.length !== pollsAtTap || (await shown()).includes('بازی لغو شد'))
    throw new Error(`the room came back after the way home: ${polls.length - pollsAtTap} polls since`);
  console.log(`${((Date.now() - t0) / 1000).toFixed(1)} s`, 'ok the poll answered after the way home is dropped and home stays');

  // 5. An auction under the open bid dialog: its highest bid line follows each poll, the typed
  //    amount stays, and the auction's end closes the dialog.
  let auction = null;
  poll = async (r) => {
    const doc = await real(r);
    if (auction && doc.room) doc.room.auction = auction;
    return JSON.stringify(doc);
  };
  await runScript(page, 'tap تک\u200cنفره • بازی با رایانه\ntap شروع سریع • ۴۰ نوبت\nwaitfor 15 منوی بازی');
  auction = { tile: 1, bid: 120 };
  await runScript(page, 'tap مزایده: ۱۲۰ • پیشنهاد\nwaitfor 5 بالاترین پیشنهاد: ۱۲۰');
  auction = { tile: 1, bid: 150 };
  await runScript(page, 'waitfor 5 بالاترین پیشنهاد: ۱۵۰');
  const dialog = await shown();
  if (!dialog.includes('field:130') || !dialog.includes('مزایده ملک'))
    throw new Error(`the bid dialog did not keep the amount: ${JSON.stringify(dialog)}`);
  auction = null;
  await within(5000, (async () => {
    while ((await shown()).includes('مزایده ملک')) await new Promise((resolve) => setTimeout(resolve, 100));
  })(), 'the bid dialog closed at the end of the auction');
  await runScript(page, 'waitfor 5 منوی بازی');
  console.log(`${((Date.now() - t0) / 1000).toFixed(1)} s`, 'ok the bid dialog follows the auction and closes at its end');
  poll = null;
}

run('web', 'index.html', main);
