// The web client's service worker: the client's files of this version are kept, so a second start
// needs no network and a poor connection only slows the check for an update. The API is never kept.
const VERSION = '@VERSION@';
const CACHE = 'velmora-' + VERSION;
const FILES = ['./', 'manifest.webmanifest', 'icon-192.png', 'icon-512.png',
               'velmora.js?v=' + VERSION, 'velmora.wasm?v=' + VERSION, 'velmora.data?v=' + VERSION];
// How long a start waits for the page from the network before it takes the kept one.
const PAGE_WAIT_MS = 3000;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('velmora-') && k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin || url.pathname.startsWith('/api/')) return;
  if (request.mode === 'navigate') {
    event.respondWith(pageFirst(request));
    return;
  }
  // The versioned files never change under their address: kept first, else fetched.
  event.respondWith(caches.match(request).then((kept) => kept || fetch(request)));
});

// The page from the network (it names the newest version), else after a short wait the kept one.
function pageFirst(request) {
  const network = fetch(request);
  const kept = new Promise((resolve) => setTimeout(resolve, PAGE_WAIT_MS))
    .then(() => caches.match('./'));
  return Promise.race([network.catch(() => caches.match('./')), kept.then((k) => k || network)])
    .then((response) => response || network);
}
