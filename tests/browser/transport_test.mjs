// The browser's HTTP transport in headless Chromium, case by case of the failure table: an answer, an
// error status with its body, a time-out, a refused connection, an answer over the size limit, a POST
// with its exact body and headers, a header that would add a header of its own, an address the
// browser cannot read, and an exchange cancelled in flight. A small server of this script's own on
// 127.0.0.1 serves the probe (TransportProbe.cpp, from the web build) and the answers.
//
// node transport_test.mjs --probe DIR   (DIR holds velmora_transport_probe.js and .wasm)
// Exits 0 when it passed, 1 when it failed, 77 (skipped) when VELMORA_SKIP_WEB=1.
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

import { launchBrowser, within } from '../web/harness.mjs';
import { run } from './common.mjs';

const kDeadlineMs = 40000;
const kBig = 9 << 20;  // over the transport's 8 MiB

// A port on 127.0.0.1 where nothing listens (taken, then let go).
function closedPort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function serve(probeDir, seen) {
  const slow = new Set();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    seen.push(`${req.method} ${url.pathname}`);
    if (req.headers['x-evil']) seen.push('x-evil');
    const file = /^\/(velmora_transport_probe\.(js|wasm))$/.exec(url.pathname);
    if (url.pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><meta charset="utf-8"><script>var Module = {refusedUrl: ${JSON.stringify(
        server.refusedUrl)}};</script><script src="velmora_transport_probe.js"></script>`);
    } else if (file) {
      res.writeHead(200, { 'Content-Type': file[2] === 'wasm' ? 'application/wasm' : 'text/javascript' });
      res.end(fs.readFileSync(path.join(probeDir, file[1])));
    } else if (url.pathname === '/ok') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"ok":true}');
    } else if (url.pathname === '/missing') {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"error":"نیست"}');
    } else if (url.pathname === '/slow') {
      slow.add(res);  // never answered; ended when the test stops
      req.on('close', () => slow.delete(res));
    } else if (url.pathname === '/big') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': kBig });
      res.end(Buffer.alloc(kBig, 97));
    } else if (url.pathname === '/echo') {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ method: req.method, type: req.headers['content-type'],
                                 auth: req.headers['authorization'], body }));
      });
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  server.endSlow = () => { for (const r of slow) r.destroy(); };
  server.slowOpen = () => slow.size;
  return server;
}

async function main({ args, chromium }) {
  const seen = [];
  const server = serve(args.probe, seen);
  server.refusedUrl = `http://127.0.0.1:${await closedPort()}/`;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  let browser;
  try {
    browser = await launchBrowser(chromium);
    const page = await browser.newPage();
    const lines = [];
    const done = new Promise((resolve) => {
      page.on('console', (m) => {
        const text = m.text();
        if (text.startsWith('case ')) lines.push(text);
        if (text === 'probe done') resolve();
      });
    });
    await page.goto(`${origin}/`, { waitUntil: 'load', timeout: 15000 });
    await within(kDeadlineMs, done, 'the probe');
    check(lines, seen);
    // The timed-out and the cancelled exchange were dropped by the browser, not left open.
    for (let i = 0; i < 40 && server.slowOpen() > 0; i++) await new Promise((r) => setTimeout(r, 50));
    if (server.slowOpen() > 0) throw new Error(`${server.slowOpen()} exchange(s) still open on the server`);
    console.log('ok the timed-out and the cancelled exchange were closed');
  } finally {
    server.endSlow();
    if (browser) await browser.close();
    server.close();
  }
}

function check(lines, seen) {
  const got = {};
  for (const line of lines) {
    const [, name, outcome, status, bytes, ...body] = line.split(' ');
    got[name] = { outcome, status: Number(status), bytes: Number(bytes), body: body.join(' ') };
  }
  const expect = (name, outcome, extra = {}) => {
    const g = got[name];
    if (!g) throw new Error(`${name}: no outcome`);
    const want = { outcome, ...extra };
    for (const [k, v] of Object.entries(want))
      if (g[k] !== v) throw new Error(`${name}: ${k} is ${JSON.stringify(g[k])}, not ${JSON.stringify(v)}`);
    console.log(`ok ${name} ${outcome}`);
  };
  expect('ok', 'success', { status: 200, body: '{"ok":true}' });
  expect('not-found', 'error-status', { status: 404, body: '{"error":"نیست"}' });
  expect('slow', 'timed-out', { status: 0, bytes: 0 });
  expect('refused', 'connection-failed', { status: 0 });
  expect('too-large', 'connection-failed', { status: 0, bytes: 0 });
  expect('post', 'success', {
    status: 200,
    body: JSON.stringify({ method: 'POST', type: 'application/json', auth: 'Bearer t0k3n', body: '{"name":"مسافر"}' }),
  });
  expect('header-injection', 'connection-failed', { status: 0 });
  expect('bad-address', 'connection-failed', { status: 0 });
  expect('cancelled', 'cancelled');
  // The refused header never went out: /ok was asked for once, by its own case.
  if (seen.includes('x-evil') || seen.filter((s) => s === 'GET /ok').length !== 1)
    throw new Error(`the server saw: ${seen.join(', ')}`);
}

run('probe', 'velmora_transport_probe.wasm', main);
