// A phone waiting in a private room's lobby, in headless Chromium against a real velmora-server on
// 127.0.0.1 (a secure page: http://127.0.0.1 is one), in one short session:
//   1. the copy button writes the invitation through the browser's clipboard API, granted as a
//      browser grants it (over DevTools here), from a real touch;
//   2. the page hidden and shown again counts as a resume: the next room poll comes at once, not
//      at the end of its 1.5 s;
//   3. held sideways, the page lays its note over the game, which goes on polling underneath; a
//      sideways tablet and a small window without a touch screen keep the game in view, and so
//      does the phone held upright again.
//
// node lobby_phone_test.mjs --server BIN --web DIR [--chromium PATH]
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

async function main({ args, chromium }) {
  const server = await startServer({ binary: args.server, web: args.web });
  let browser, page;
  try {
    browser = await launchBrowser(chromium);
    page = await phonePage(browser);
    await within(kDeadlineMs, inTheLobby(browser, page, server.url), 'the lobby test');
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
  console.log('ok in the lobby');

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
  console.log('ok the copy button writes the clipboard of a secure page');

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
  console.log('ok hidden and shown again is a resume');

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
  await morePolls(2, 'the polls under the note');
  console.log('ok a sideways phone shows the note, and the game polls on underneath');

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
  console.log('ok tablets, windows and an upright phone keep the game in view');
}

run('web', 'index.html', main);
