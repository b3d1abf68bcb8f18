// The HTTPS front of docs/nginx-velmora-tls.conf as a client sees it, with a throwaway certificate
// authority trusted: HTTP sends to HTTPS, TLS below 1.2 is refused, HSTS on every answer, the API
// through the same origin, and the web client in headless Chromium in a secure context (its
// service worker registered, its manifest installable, the clipboard API there). TlsFrontTest.cpp
// holds the ports, makes the authority and runs nginx and the server before it runs this.
//
// node tls_test.mjs --http PORT --https PORT --ca FILE --spki HASH [--no-web REASON] [--chromium PATH]
// Exits 0 when it passed, 1 when it failed, 77 when the browser part was skipped (its reason said).
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import tls from 'node:tls';

import { findChromium, launchBrowser, parseArgs, phonePage, waitForClient, within } from './harness.mjs';

const kSkipped = 77;
const kDeadlineMs = 40000;

function get(module, options) {
  return within(
    5000,
    new Promise((resolve, reject) => {
      const req = module.request({ host: '127.0.0.1', method: 'GET', ...options }, (res) => {
        let body = '';
        res.on('data', (c) => (body += c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
      });
      req.on('error', reject);
      req.end();
    }),
    `GET ${options.path}`,
  );
}

// The outcome of a TLS handshake between `min` and `max`: the protocol, or the error's code.
function handshake(port, ca, min, max, ciphers) {
  return within(
    5000,
    new Promise((resolve) => {
      const s = tls.connect({ host: '127.0.0.1', port, ca, servername: 'localhost', minVersion: min, maxVersion: max, ciphers });
      s.on('secureConnect', () => {
        resolve(s.getProtocol());
        s.end();
      });
      s.on('error', (e) => resolve(e.code || e.message));
    }),
    `a ${min}..${max} handshake`,
  );
}

async function front(args) {
  const ca = fs.readFileSync(args.ca);
  const httpsPort = Number(args.https);
  // 1. Plain HTTP: a permanent redirect to the same path and query over HTTPS.
  const plain = await get(http, { port: Number(args.http), path: '/api/me?x=1' });
  if (plain.status !== 301 || !/^https:\/\/[^/]+\/api\/me\?x=1$/.test(plain.headers.location || ''))
    throw new Error(`HTTP answered ${plain.status} ${plain.headers.location}`);
  // 2. HTTPS with the authority trusted: the API answers as itself, with HSTS.
  const me = await get(https, { port: httpsPort, path: '/api/me', ca });
  if (me.status !== 401 || !/^\{"error"/.test(me.body)) throw new Error(`/api/me answered ${me.status} ${me.body}`);
  const hsts = /max-age=(\d+)/.exec(me.headers['strict-transport-security'] || '');
  if (!hsts || Number(hsts[1]) < 31536000) throw new Error(`HSTS: ${me.headers['strict-transport-security']}`);
  // 3. TLS 1.3 and 1.2 are spoken; 1.1 and 1.0 are refused by the server (its alert, not this client's).
  const t13 = await handshake(httpsPort, ca, 'TLSv1.3', 'TLSv1.3');
  const t12 = await handshake(httpsPort, ca, 'TLSv1.2', 'TLSv1.2');
  const t11 = await handshake(httpsPort, ca, 'TLSv1', 'TLSv1.1', 'DEFAULT@SECLEVEL=0');
  if (t13 !== 'TLSv1.3' || t12 !== 'TLSv1.2') throw new Error(`TLS 1.3: ${t13}, TLS 1.2: ${t12}`);
  if (!/ALERT_PROTOCOL_VERSION|UNSUPPORTED_PROTOCOL/.test(t11)) throw new Error(`TLS 1.1: ${t11}`);
}

async function browserPart(args, chromium) {
  const url = `https://127.0.0.1:${args.https}/`;
  const browser = await launchBrowser(chromium, [`--ignore-certificate-errors-spki-list=${args.spki}`]);
  let page;
  try {
    page = await phonePage(browser);
    await within(
      kDeadlineMs,
      (async () => {
        await page.goto(url, { waitUntil: 'load', timeout: 15000 });
        await waitForClient(page);
        const secure = await page.evaluate(() => ({
          secure: window.isSecureContext,
          protocol: location.protocol,
          clipboard: typeof navigator.clipboard?.writeText === 'function' && typeof navigator.clipboard?.readText === 'function',
        }));
        if (!secure.secure || secure.protocol !== 'https:') throw new Error(`not a secure context: ${JSON.stringify(secure)}`);
        if (!secure.clipboard) throw new Error('the clipboard API is missing');
        const worker = await within(
          10000,
          page.evaluate(() => navigator.serviceWorker.ready.then((r) => r.active?.state ?? 'none')),
          'the service worker',
        );
        if (worker !== 'activated' && worker !== 'activating') throw new Error(`the service worker is ${worker}`);
        const cdp = await page.createCDPSession();
        const manifest = await cdp.send('Page.getAppManifest');
        if (!manifest.url || manifest.errors.length) throw new Error(`the manifest: ${JSON.stringify(manifest.errors)}`);
        const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
        if (installabilityErrors.length) throw new Error(`not installable: ${JSON.stringify(installabilityErrors)}`);
      })(),
      'the page over HTTPS',
    );
  } catch (e) {
    if (page) console.error(`page messages:\n  ${page.messages.join('\n  ')}`);
    throw e;
  } finally {
    await browser.close();
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  await front(args);
  if (process.env.VELMORA_SKIP_WEB === '1') {
    console.log('browser part skipped: VELMORA_SKIP_WEB=1 (no web build in this run)');
    return kSkipped;
  }
  if (args['no-web']) {
    console.log(`browser part skipped: ${args['no-web']}`);
    return kSkipped;
  }
  const chromium = findChromium(args.chromium);
  if (!chromium) throw new Error('missing: Chromium (install the chromium package, or set VELMORA_CHROMIUM)');
  await browserPart(args, chromium);
  return 0;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(`FAILED: ${e.stack || e}`);
    process.exit(1);
  },
);
