// The page's side of the web host (an emscripten JS library): a hidden text input that brings up the
// phone's keyboard and receives what is typed or composed there, the clipboard, the safe-area insets
// of the CSS env() values, whether the page came back from being hidden, and the browser's back.
//
// What the input receives is queued and taken by the host (velmora_page_take_input). Each change of
// the input's value is read as a difference from its value before: the removed code points become
// backspaces and the added ones committed text, so an input method's corrections and compositions
// (Persian ones included) reach the field as the player sees them in the keyboard's suggestions.
mergeInto(LibraryManager.library, {
  $VelmoraPage: {
    input: null,
    probe: null,
    queue: [],
    synced: '',     // the input's value as last read
    active: false,  // a text field wants the keyboard
    hidden: false,
    resumed: false,
    insets: [0, 0, 0, 0],  // top, right, bottom, left in CSS pixels
    gesture: 0,     // the host's function: take what is queued now, inside the player's gesture
    back: 0,        // the host's function: a back, answering nonzero to let the page go
    sentinel: '\u200b',  // kept in the input so a backspace always has something to remove

    reset: function() {
      var input = VelmoraPage.input;
      input.value = VelmoraPage.sentinel;
      VelmoraPage.synced = input.value;
      try { input.setSelectionRange(input.value.length, input.value.length); } catch (e) {}
    },

    // The value's change since the last read, as backspaces and text.
    read: function(composing) {
      var was = Array.from(VelmoraPage.synced), now = Array.from(VelmoraPage.input.value);
      var same = 0;
      while (same < was.length && same < now.length && was[same] === now[same]) same++;
      for (var i = same; i < was.length; i++) VelmoraPage.queue.push({k: 'Backspace'});
      var added = now.slice(same).join('').split(VelmoraPage.sentinel).join('');
      if (added) VelmoraPage.queue.push({t: added});
      VelmoraPage.synced = VelmoraPage.input.value;
      // An emptied input (the sentinel gone) or a long one starts over, except inside a composition.
      if (!composing && (now.length == 0 || now.length > 64)) VelmoraPage.reset();
    },

    pump: function() {
      if (VelmoraPage.gesture) {{{ makeDynCall('v', 'VelmoraPage.gesture') }}}();
    },

    // The browser's back. Above the address it was opened at, the page keeps a few history entries
    // of its own (the same address, each with its depth in its state), so that a back lands on one
    // of them instead of leaving: popstate hands the back to the client. The entries are topped up
    // inside the player's taps and keys, as Chrome honours only entries made with a user
    // activation (one made in popstate would have its button skip every entry of the page); only
    // when none is left are they pushed in popstate. When the client lets go, the page steps back
    // past its address and the browser leaves. A reload stays on its entry and pushes no more.
    ownEntries: 4,
    depth: 0,       // the depth of the current entry, 0 on the page's address
    alone: false,   // nothing before the page's address (a new tab, the installed app)
    depthOf: function(state) {
      return state && state.velmora === 'back' ? state.depth | 0 : 0;
    },
    topUp: function() {
      var d = VelmoraPage.depthOf(history.state);
      while (d < VelmoraPage.ownEntries)
        history.pushState({velmora: 'back', depth: ++d, alone: VelmoraPage.alone}, '');
      VelmoraPage.depth = d;
    },
    onPopState: function(e) {
      var d = VelmoraPage.depthOf(e.state), was = VelmoraPage.depth;
      VelmoraPage.depth = d;
      if (d >= was && d > 0) return;  // forward onto one of the page's own entries
      var leave = VelmoraPage.back ? {{{ makeDynCall('i', 'VelmoraPage.back') }}}() : 0;
      if (leave) {
        // Past the address to the page before; with none before it, to the address, from where
        // the next back leaves (closes the tab or the app).
        var steps = VelmoraPage.alone ? d : d + 1;
        if (steps > 0) history.go(-steps);
      } else if (d == 0) {
        VelmoraPage.topUp();
      }
    },

    readInsets: function() {
      if (!VelmoraPage.probe) return;
      var s = getComputedStyle(VelmoraPage.probe);
      VelmoraPage.insets = [s.paddingTop, s.paddingRight, s.paddingBottom, s.paddingLeft].map(function(v) {
        var n = parseFloat(v);
        return isFinite(n) && n > 0 ? n : 0;
      });
    },

    init: function() {
      if (typeof document == 'undefined') return;  // the icon painter under Node.js
      var input = document.createElement('input');
      input.type = 'text';
      input.id = 'velmora-text';
      input.setAttribute('autocomplete', 'off');
      input.setAttribute('autocorrect', 'off');
      input.setAttribute('autocapitalize', 'off');
      input.setAttribute('spellcheck', 'false');
      input.setAttribute('enterkeyhint', 'done');
      input.setAttribute('aria-hidden', 'true');
      input.tabIndex = -1;
      // Invisible, above nothing, and 16 px so that no phone zooms in when it takes the focus.
      input.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0;border:0;' +
          'padding:0;margin:0;font-size:16px;color:transparent;background:transparent;' +
          'caret-color:transparent;pointer-events:none;z-index:-1';
      document.body.appendChild(input);
      VelmoraPage.input = input;
      VelmoraPage.reset();

      var keys = {Enter: 'Return', Escape: 'Escape', Tab: 'Tab', ArrowLeft: 'Left', ArrowRight: 'Right',
                  Home: 'Home', End: 'End', Delete: 'Delete'};
      // Keys pressed in the input are the field's alone: the canvas's key handling never sees them.
      input.addEventListener('keydown', function(e) {
        e.stopPropagation();
        if (e.isComposing || e.keyCode == 229) return;
        var mod = e.ctrlKey || e.metaKey;
        var key = keys[e.key];
        if (!key && mod && /^[acx]$/i.test(e.key)) key = e.key.toUpperCase();
        if (key) {
          e.preventDefault();
          VelmoraPage.queue.push({k: key, shift: e.shiftKey, ctrl: mod});
          VelmoraPage.pump();
        } else if (mod && /^[zy]$/i.test(e.key)) {
          e.preventDefault();  // the input's own undo would rewrite what the field never had
        }
      });
      input.addEventListener('keyup', function(e) { e.stopPropagation(); });
      input.addEventListener('keypress', function(e) { e.stopPropagation(); });
      input.addEventListener('input', function(e) {
        VelmoraPage.read(e.isComposing);
        VelmoraPage.pump();
      });
      input.addEventListener('compositionend', function() {
        VelmoraPage.read(false);
        VelmoraPage.pump();
      });

      // What the safe area leaves out, as the browser computes env(safe-area-inset-*).
      var probe = document.createElement('div');
      probe.style.cssText = 'position:fixed;left:0;top:0;width:0;height:0;visibility:hidden;' +
          'pointer-events:none;padding:env(safe-area-inset-top) env(safe-area-inset-right) ' +
          'env(safe-area-inset-bottom) env(safe-area-inset-left)';
      document.body.appendChild(probe);
      VelmoraPage.probe = probe;
      VelmoraPage.readInsets();
      window.addEventListener('resize', VelmoraPage.readInsets);
      window.addEventListener('orientationchange', VelmoraPage.readInsets);

      // Hidden and shown again (another app, the home screen, a locked phone) is a resume; so is a
      // page brought back from the browser's back-forward cache.
      document.addEventListener('visibilitychange', function() {
        if (document.visibilityState == 'hidden') VelmoraPage.hidden = true;
        else if (VelmoraPage.hidden) { VelmoraPage.hidden = false; VelmoraPage.resumed = true; }
      });
      window.addEventListener('pageshow', function(e) { if (e.persisted) VelmoraPage.resumed = true; });

      // The page's own history entries: now, inside every tap and key, and on a page brought back
      // from the back-forward cache.
      var topUp = function() {
        try { VelmoraPage.topUp(); } catch (e) {}  // a history that cannot be written has no back of its own
      };
      var state = history.state;
      VelmoraPage.alone = state && state.velmora === 'back' ? !!state.alone : history.length <= 1;
      topUp();
      window.addEventListener('popstate', VelmoraPage.onPopState);
      window.addEventListener('pageshow', function(e) { if (e.persisted) topUp(); });
      window.addEventListener('touchend', topUp, true);
      window.addEventListener('mouseup', topUp, true);
      window.addEventListener('keydown', topUp, true);

      // A tap is handled at once, inside the player's gesture: only there may the page open the
      // keyboard (focus) or write the clipboard. The canvas's own handlers have queued it by now.
      var tap = function() {
        VelmoraPage.pump();
        if (VelmoraPage.active && document.activeElement !== input) input.focus({preventScroll: true});
      };
      window.addEventListener('touchend', tap);
      window.addEventListener('mouseup', tap);
    },
  },

  velmora_page_init__deps: ['$VelmoraPage'],
  velmora_page_init: function(gesture) {
    VelmoraPage.gesture = gesture;
    if (!VelmoraPage.input) VelmoraPage.init();
  },

  velmora_page_on_back__deps: ['$VelmoraPage'],
  velmora_page_on_back: function(back) {
    VelmoraPage.back = back;
  },

  // Back, as the browser's own button goes (Escape on a computer's keyboard).
  velmora_page_back: function() {
    if (typeof history != 'undefined') history.back();
  },

  // The keyboard for a field at (x, y, w, h) in CSS pixels, or none (active 0).
  velmora_page_text_input__deps: ['$VelmoraPage'],
  velmora_page_text_input: function(active, numeric, x, y, w, h) {
    var input = VelmoraPage.input;
    if (!input) return;
    VelmoraPage.active = !!active;
    if (!active) {
      if (document.activeElement === input) input.blur();
      return;
    }
    // Over the field, so that a browser that pans to the focused input pans to the field.
    input.style.left = x + 'px';
    input.style.top = y + 'px';
    input.style.width = Math.max(1, w) + 'px';
    input.style.height = Math.max(1, h) + 'px';
    input.setAttribute('inputmode', numeric ? 'numeric' : 'text');
    VelmoraPage.reset();
    if (document.activeElement !== input) input.focus({preventScroll: true});
  },

  // What the input received since the last call, as new JSON text (freed by the caller), or null.
  velmora_page_take_input__deps: ['$VelmoraPage'],
  velmora_page_take_input: function() {
    if (!VelmoraPage.queue.length) return 0;
    var text = JSON.stringify(VelmoraPage.queue);
    VelmoraPage.queue = [];
    return allocateUTF8(text);
  },

  // Whether the page came back since the last call.
  velmora_page_take_resumed__deps: ['$VelmoraPage'],
  velmora_page_take_resumed: function() {
    var resumed = VelmoraPage.resumed;
    VelmoraPage.resumed = false;
    return resumed ? 1 : 0;
  },

  // The safe-area insets into out[0..3] (top, right, bottom, left), in CSS pixels.
  velmora_page_insets__deps: ['$VelmoraPage'],
  velmora_page_insets: function(out) {
    for (var i = 0; i < 4; i++) HEAPF32[(out >> 2) + i] = VelmoraPage.insets[i];
  },

  // window.velmora: the client's step scripts for the page's own scripts (a test driving the page).
  //   run(text)     starts the steps in place of any still running; false when they do not parse
  //                 (the reason goes to the console)
  //   status()      {state: 'idle' | 'running' | 'done' | 'failed', error}
  //   dump()        the node tree as the dump step writes it
  //   toPage(x, y)  a point in design units of the stage, in CSS pixels of the page: {x, y}
  velmora_page_offer_remote__deps: ['malloc', 'free'],
  velmora_page_offer_remote: function(offered) {
    if (typeof window == 'undefined') return;
    if (!offered) { delete window.velmora; return; }
    var take = function(ptr) {
      if (!ptr) return null;
      var text = UTF8ToString(ptr);
      _free(ptr);
      return text;
    };
    window.velmora = {
      run: function(text) {
        var steps = allocateUTF8(String(text));
        var error = take(Module['_velmora_remote_run'](steps));
        _free(steps);
        if (error !== null) console.warn('velmora.run: ' + error);
        return error === null;
      },
      status: function() {
        var text = take(Module['_velmora_remote_status']());
        return text ? JSON.parse(text) : {state: 'idle', error: ''};
      },
      dump: function() {
        var text = take(Module['_velmora_remote_dump']());
        return text ? JSON.parse(text) : null;
      },
      toPage: function(x, y) {
        var out = _malloc(8);
        Module['_velmora_remote_to_screen'](x, y, out);
        var px = HEAPF32[out >> 2], py = HEAPF32[(out >> 2) + 1];
        _free(out);
        var canvas = Module['canvas'], box = canvas.getBoundingClientRect();
        return {x: box.left + px * box.width / canvas.width, y: box.top + py * box.height / canvas.height};
      },
    };
  },

  // The system clipboard, where the browser lets the page write it: its clipboard API in a secure
  // page, else a copy command from a passing text area (a plain-http address on the local network).
  velmora_page_set_clipboard: function(text) {
    var value = UTF8ToString(text);
    var fallback = function() {
      var area = document.createElement('textarea');
      area.value = value;
      area.setAttribute('readonly', '');
      area.style.cssText = 'position:fixed;left:0;top:0;opacity:0;pointer-events:none';
      document.body.appendChild(area);
      var focused = document.activeElement;
      area.select();
      try { document.execCommand('copy'); } catch (e) {}
      document.body.removeChild(area);
      if (focused && focused.focus) focused.focus({preventScroll: true});
    };
    if (navigator.clipboard && window.isSecureContext) navigator.clipboard.writeText(value).catch(fallback);
    else fallback();
  },
});
