// Runs inside the client's module before main: the page's own address is this build's default
// server (the API shares the page's origin), written where the client reads its configuration.
Module['preRun'] = [].concat(Module['preRun'] || [], function() {
  FS.mkdirTree('/resources');
  FS.writeFile('/resources/config.json', JSON.stringify({serverUrl: location.origin}));
});
