// The local service's page: lists the service's creations and placed worlds, opens them in the
// app through the app's links, takes the placement form after the app's "world_placed" event and
// submits it, and shows what the app tells it. Its tabs are the app's footer tabs and its search
// field the app's search bar: the page asks for them and follows them through qb.api, which the
// app gives it once it has loaded (onAPIReady).
(function () {
  'use strict';

  var TAB_TITLES = ['Creations', 'Placed worlds', 'Starred', 'Search', 'More'];
  var listing = { creations: [], placed_worlds: [] };
  var query = '';
  var replies = 0;
  var pendingPlacement = null;
  // The lists have come from the service at least once; the number of the last request.
  var listed = false;
  var lastLoad = 0;
  var LOAD_TIMEOUT_MS = 20000;

  function $(id) { return document.getElementById(id); }

  function command(name, fields) {
    if (window.qb && qb.api) qb.api.sendCommand(name, fields || []);
  }

  // Every call of the app, as the page got it, newest first.
  function logReply(name, args) {
    replies += 1;
    $('reply-count').textContent = replies + (replies === 1 ? ' thing' : ' things');
    var item = document.createElement('li');
    var text = name + '(' + args.map(function (a) {
      var shown = typeof a === 'string' ? a : JSON.stringify(a);
      return shown && shown.length > 200 ? shown.slice(0, 200) + '...' : shown;
    }).join(', ') + ')';
    item.textContent = text;
    var log = $('reply-log');
    log.insertBefore(item, log.firstChild);
    while (log.children.length > 50) log.removeChild(log.lastChild);
  }

  function starred() {
    try { return JSON.parse(localStorage.getItem('starred') || '[]'); } catch (e) { return []; }
  }

  function setStarred(ids) {
    try { localStorage.setItem('starred', JSON.stringify(ids)); } catch (e) { /* private mode */ }
  }

  // One card: the picture, the name, a link of the app's own scheme that opens it, and a star.
  function card(item, title) {
    var li = document.createElement('li');
    li.className = 'card';
    li.id = 'card-' + item.id;
    var link = document.createElement('a');
    link.href = item.link;
    link.className = 'open';
    if (item.image) {
      var img = document.createElement('img');
      img.src = item.image;
      img.alt = '';
      link.appendChild(img);
    } else {
      var blank = document.createElement('span');
      blank.className = 'blocks';
      link.appendChild(blank);
    }
    var name = document.createElement('span');
    name.className = 'name';
    name.textContent = title;
    link.appendChild(name);
    li.appendChild(link);
    var star = document.createElement('button');
    star.type = 'button';
    star.className = 'star';
    var on = starred().indexOf(item.id) >= 0;
    star.textContent = on ? '\u2605' : '\u2606';
    star.title = on ? 'Unstar' : 'Star';
    star.addEventListener('click', function () {
      var ids = starred();
      var at = ids.indexOf(item.id);
      if (at >= 0) ids.splice(at, 1); else ids.push(item.id);
      setStarred(ids);
      command('track_event', ['Page', at >= 0 ? 'unstar' : 'star', item.id]);
      render();
    });
    li.appendChild(star);
    return li;
  }

  function fill(listId, items, titleOf) {
    var list = $(listId);
    list.textContent = '';
    items.forEach(function (item) { list.appendChild(card(item, titleOf(item))); });
  }

  function creationTitle(c) { return c.name || c.id; }
  // A title of spaces alone, as records saved before titles were checked may hold, is none.
  function placedTitle(p) {
    var title = typeof p.title === 'string' ? p.title.trim() : '';
    return (title || 'Untitled') + ' \u2014 ' + p.world_id;
  }

  function render() {
    fill('creations', listing.creations, creationTitle);
    fill('placed', listing.placed_worlds, placedTitle);
    var stars = starred();
    var all = listing.creations.map(function (c) { return [c, creationTitle(c)]; })
      .concat(listing.placed_worlds.map(function (p) { return [p, placedTitle(p)]; }));
    var mine = all.filter(function (pair) { return stars.indexOf(pair[0].id) >= 0; });
    fill('starred', mine.map(function (pair) { return pair[0]; }), function (item) {
      return all.filter(function (pair) { return pair[0] === item; })[0][1];
    });
    $('no-stars').hidden = mine.length > 0;
    $('query').textContent = query || 'nothing yet';
    var found = query ? all.filter(function (pair) {
      return pair[1].toLowerCase().indexOf(query) >= 0 || pair[0].id.toLowerCase().indexOf(query) >= 0;
    }) : [];
    fill('found', found.map(function (pair) { return pair[0]; }), function (item) {
      return all.filter(function (pair) { return pair[0] === item; })[0][1];
    });
  }

  // The line over the tabs that says the lists shown are not the service's latest, and why;
  // no reason takes it away.
  function showListProblem(why) {
    var line = $('list-problem');
    line.hidden = !why;
    line.textContent = !why ? '' : listed
      ? 'The list could not be refreshed: ' + why + '. It shows what it held before; refresh to try again.'
      : 'The list could not be loaded: ' + why + '. Refresh to try again.';
  }

  // Asks the service for its lists; what was shown stays when that fails, and the page says so.
  // Only the last request shows its outcome.
  function load() {
    var request = new XMLHttpRequest();
    var mine = ++lastLoad;
    var ended = function (why) {
      if (mine === lastLoad) showListProblem(why);
    };
    request.open('GET', 'creations.json');
    request.timeout = LOAD_TIMEOUT_MS;
    request.onload = function () {
      if (request.status !== 200) return ended('the service answered ' + request.status);
      var got = null;
      try { got = JSON.parse(request.responseText); } catch (e) { /* read below as unreadable */ }
      if (!got || !Array.isArray(got.creations) || !Array.isArray(got.placed_worlds)) {
        return ended('the service\'s answer could not be read');
      }
      if (mine === lastLoad) {
        listing = got;
        listed = true;
        render();
      }
      ended(null);
    };
    request.onerror = function () { ended('the service did not answer'); };
    request.ontimeout = function () { ended('the service did not answer in time'); };
    request.send();
  }

  // Shows a tab of the page; tellApp: the app's footer follows ("show_tab" with "true": the
  // page already knows).
  function showTab(index, tellApp) {
    if (!(index >= 0 && index < TAB_TITLES.length)) index = 0;
    for (var i = 0; i < TAB_TITLES.length; ++i) $('tab-' + i).hidden = i !== index;
    $('placement').hidden = true;
    command('update_navigation', ['false', 'false', TAB_TITLES[index]]);
    if (index === 3) {
      command('show_search', ['worlds', 'true', 'Search creations']);
    } else {
      command('hide_search');
    }
    if (tellApp) command('show_tab', [index, 'true']);
    command('track_view', [TAB_TITLES[index]]);
  }

  // The app placed a creation: the form, with the screenshots the app named.
  function showPlacement(info) {
    pendingPlacement = { world_id: String(info.world_id || ''), screenshots: [] };
    // The pictures with the creation in them first: the service shows a placed world's first
    // picture on its card, and the camera's picture alone shows nothing of the creation.
    var paths = (info.screenshots || []).map(String);
    var withCreation = function (path) { return /_with_content\.[a-z]+$/.test(path); };
    pendingPlacement.screenshots = paths.filter(withCreation)
      .concat(paths.filter(function (path) { return !withCreation(path); }));
    for (var i = 0; i < TAB_TITLES.length; ++i) $('tab-' + i).hidden = true;
    $('placement').hidden = false;
    $('saved').hidden = true;
    $('saved-note').hidden = true;
    $('title-problem').hidden = true;
    $('discard').hidden = true;
    $('submit').disabled = false;
    var shots = $('shots');
    shots.textContent = '';
    pendingPlacement.screenshots.forEach(function (path) {
      var img = document.createElement('img');
      img.dataset.path = path;
      img.alt = '';
      shots.appendChild(img);
      command('get_base64_image', [path]);
    });
    command('update_navigation', ['false', 'true', 'Save placement']);
    command('hide_footer');
  }

  function showSaved(reply) {
    var result = reply && typeof reply === 'object' && Array.isArray(reply.result) ? reply.result[0] : null;
    if (result && result.id) {
      // The form is done: the placed worlds, with the new one, under their own title and tab.
      var note = $('saved-note');
      note.textContent = '';
      note.appendChild(document.createTextNode('Saved as placed world ' + result.id + '. '));
      var link = document.createElement('a');
      link.id = 'saved-link';
      link.href = 'realmscope://placed_world/' + encodeURIComponent(result.id) + '/open';
      link.textContent = 'Find it again';
      note.appendChild(link);
      pendingPlacement = null;
      command('show_footer');
      showTab(1, true);
      note.hidden = false;
      note.scrollIntoView();
      load();
      return;
    }
    var saved = $('saved');
    saved.hidden = false;
    saved.className = 'result bad';
    $('submit').disabled = false;
    if (reply && typeof reply === 'object' && typeof reply.unknown === 'string') {
      showSaveUnknown(saved, reply.unknown);
    } else if (reply && typeof reply === 'object' && reply.error) {
      var refused = reply.refused_screenshots || [];
      saved.textContent = 'Not saved: ' + reply.error +
        (refused.length ? ' Refused: ' + refused.join(', ') : '');
    } else {
      saved.textContent = 'Not saved: the service answered ' +
        (typeof reply === 'string' ? JSON.stringify(reply.slice(0, 200)) : JSON.stringify(reply));
    }
    // Its last line in sight, with the button that saves again just above it.
    saved.scrollIntoView(false);
  }

  // The app gave up waiting for an upload the service may have stored: never "Not saved". This
  // service keeps one placed world per placement, so saving again tells which it is.
  function showSaveUnknown(saved, reason) {
    saved.className = 'result unsure';
    saved.textContent = 'Not known whether it was saved: ' + reason +
      ' If it was, it shows under Placed worlds; Save placement again to find out: it is ' +
      'stored only once.';
  }

  function showCacheCleared(data) {
    var result = $('cache-result');
    var deleted = Number(data.deleted) || 0;
    var kept = Number(data.not_deleted) || 0;
    result.hidden = false;
    result.className = kept ? 'result bad' : 'result good';
    result.textContent = 'Download cache cleared: ' + deleted +
      (deleted === 1 ? ' file' : ' files') + ' deleted' +
      (kept ? ', ' + kept + ' could not be deleted.' : '.');
  }

  // The title the form may be saved under: the typed one without spaces around it; '' when
  // nothing is left, and the user is told so at the field.
  function checkedTitle() {
    var title = $('place-title').value.trim();
    var problem = $('title-problem');
    problem.hidden = title !== '';
    problem.textContent = title ? '' : 'Give the placement a title: it cannot be empty or only spaces.';
    return title;
  }

  function submitPlacement(event) {
    event.preventDefault();
    if (!pendingPlacement || !$('discard').hidden) return;
    var title = checkedTitle();
    if (!title) {
      $('place-title').focus();
      return;
    }
    qb.api.placeWorldInfo = {
      title: title,
      world_id: pendingPlacement.world_id,
      description: $('place-description').value,
      screenshots: pendingPlacement.screenshots.slice()
    };
    $('submit').disabled = true;
    command('submit_placed_world');
  }

  function leavePlacement() {
    pendingPlacement = null;
    $('discard').hidden = true;
    showTab(qb.api.tabIndex >= 0 ? qb.api.tabIndex : 0, false);
    command('show_footer');
  }

  // "Throw away": the app deletes the placement's screenshots, and the form goes.
  function throwAwayPlacement() {
    if (pendingPlacement) command('discard_placed_world');
    leavePlacement();
  }

  function askToDiscard() {
    $('discard').hidden = false;
    $('discard-keep').focus();
  }

  function keepPlacement() {
    $('discard').hidden = true;
    $('place-title').focus();
  }

  var handlers = {
    onTabSelected: function (index) { showTab(Number(index), false); },
    onSearchQueryEntered: function (text) {
      query = String(text).toLowerCase();
      render();
    },
    onSearchCancel: function () {
      query = '';
      render();
      command('clear_searchbar');
    },
    onSearchButton: function () { command('track_event', ['Page', 'search', query]); },
    onAppEvent: function (name, data) {
      if (name === 'world_placed') showPlacement(data || {});
      if (name === 'placed_world_saved') showSaved(data);
      if (name === 'cache_cleared') showCacheCleared(data || {});
      // The app threw the placement away on the user's word (a link it was asked to open).
      if (name === 'placement_discarded' && pendingPlacement) leavePlacement();
    },
    onBase64Image: function (path, data) {
      var shots = $('shots').querySelectorAll('img');
      for (var i = 0; i < shots.length; ++i) {
        if (shots[i].dataset.path === path && data) shots[i].src = 'data:image/jpeg;base64,' + data;
      }
    },
    onURIReceived: function (type, id, action) {
      var found = $('card-' + id);
      if (found) found.scrollIntoView();
    },
    onCancelButtonClick: function () {
      // The placement and its screenshots go for good with the form: only on the user's word.
      if (pendingPlacement && !$('placement').hidden) {
        askToDiscard();
        return;
      }
      leavePlacement();
    },
    // The app's pull ends at once: a page that goes while its request runs (a creation opened)
    // could never end it, and the app would take no further pull. The line tells how it went.
    onPullToRefresh: function () { load(); command('on_refresh_done'); }
  };

  // The app's calls outside qb.api: the user came back from a creation's camera view to the
  // page, which the app has just loaded again.
  var ui = {
    onWorldViewDone: function () { command('track_view', ['Back from the camera']); }
  };
  window.qb = window.qb || {};
  qb.UI = {};
  Object.keys(ui).forEach(function (name) {
    qb.UI[name] = function () {
      logReply('UI.' + name, Array.prototype.slice.call(arguments));
      ui[name].apply(null, arguments);
    };
  });

  // Called by the app once qb.api exists.
  window.onAPIReady = function (deviceId, deviceType) {
    $('outside').hidden = true;
    $('device').textContent = deviceType + ' ' + deviceId;
    Object.keys(handlers).forEach(function (name) {
      qb.api.handlers[name] = function () {
        logReply(name, Array.prototype.slice.call(arguments));
        handlers[name].apply(null, arguments);
      };
    });
    command('set_refreshable', ['true']);
    command('show_footer');
    showTab(qb.api.tabIndex, qb.api.tabIndex < 0);
    command('on_loaded');
  };

  window.addEventListener('error', function (event) {
    command('on_js_error', [event.message || 'script error']);
  });

  $('camera').addEventListener('click', function () { command('close_webview'); });
  $('clear-cache').addEventListener('click', function () {
    $('cache-result').hidden = true;
    command('clear_cache');
  });
  $('placement-form').addEventListener('submit', submitPlacement);
  $('place-title').addEventListener('input', function () {
    if (!$('title-problem').hidden) checkedTitle();
  });
  $('discard-keep').addEventListener('click', keepPlacement);
  $('discard-yes').addEventListener('click', throwAwayPlacement);
  $('discard').addEventListener('keydown', function (event) {
    if (event.key === 'Escape') keepPlacement();
  });
  // Outside the app (in a browser, say) nobody gives the page its api.
  setTimeout(function () { if (!qb.api) $('outside').hidden = false; }, 2000);
  load();
})();
