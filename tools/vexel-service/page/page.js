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
  // The app's events that came while the user answers the throw-away question: they wait, so
  // that nothing moves under the pointer until it is answered. An answer about the upload among
  // them makes the question say what is true now, in the same place.
  var heldEvents = [];
  // The placed world the question says the service stored meanwhile; '' while it says none.
  var questionStoredId = '';
  // When the question last changed its words under the pointer.
  var questionChangedAt = -Infinity;
  // The placed world the form shows saved, until the user goes back; '' while none.
  var savedId = '';
  // The lists have come from the service at least once; the number of the last request; why the
  // lists shown are not the service's latest ('' while they are).
  var listed = false;
  var lastLoad = 0;
  var listProblem = '';
  // A refresh the user asked for is under way: the line says so until its answer replaces it.
  var refreshing = false;
  // A list in view was changed in place, out of the service's order, since the lists were filled.
  var keptInPlace = false;
  var LOAD_TIMEOUT_MS = 20000;
  // What a late answer puts under the pointer, or moves there, takes no click for this long: a
  // click in that moment was aimed at what lay there before (the app's own buttons keep the same
  // rule).
  var SETTLE_MS = 500;
  // The notice over the page tells what became of a placement thrown away.
  var noticeIsOutcome = false;
  // When the page last scrolled itself on an answer: everything moved then.
  var scrolledAt = -Infinity;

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
      render('kept');
    });
    li.appendChild(star);
    return li;
  }

  // Whether the screen in view shows a list: the tabs before "More", not the placement form.
  function listInView() {
    return $('placement').hidden && $('tab-4').hidden;
  }

  // A list out of sight, or asked for afresh, takes the items in their order. The list in view
  // keeps its cards where they stand, so that nothing moves under the pointer: new items join
  // after them; one the user's own change took out goes (how: 'kept'), but one the service no
  // longer lists (how: 'late') stays in its place, opening nothing, until the list is next shown.
  function fill(listId, items, titleOf, how) {
    var list = $(listId);
    var cards = items.map(function (item) { return card(item, titleOf(item)); });
    if (!how || !listInView() || list.closest('[hidden]')) {
      list.textContent = '';
      cards.forEach(function (li) { list.appendChild(li); });
      return;
    }
    var shown = Object.create(null);
    Array.prototype.forEach.call(list.children, function (li) { shown[li.id] = li; });
    cards.forEach(function (li) {
      var old = shown[li.id];
      delete shown[li.id];
      if (!old) {
        li.dataset.shownAt = String(performance.now());
        list.appendChild(li);
      } else if (!old.isEqualNode(li)) {
        list.replaceChild(li, old);
      }
    });
    Object.keys(shown).forEach(function (id) {
      var gone = shown[id];
      if (how !== 'late' && !gone.classList.contains('gone')) {
        list.removeChild(gone);
        return;
      }
      gone.classList.add('gone');
      gone.querySelector('.open').removeAttribute('href');
      gone.querySelector('.star').disabled = true;
    });
    var ids = function (lis) { return lis.map(function (li) { return li.id; }).join(' '); };
    if (ids(Array.prototype.slice.call(list.children)) !== ids(cards)) keptInPlace = true;
  }

  function creationTitle(c) { return c.name || c.id; }
  // A title of spaces alone, as records saved before titles were checked may hold, is none.
  function placedTitle(p) {
    var title = typeof p.title === 'string' ? p.title.trim() : '';
    return (title || 'Untitled') + ' \u2014 ' + p.world_id;
  }

  function render(how) {
    fill('creations', listing.creations, creationTitle, how);
    fill('placed', listing.placed_worlds, placedTitle, how);
    var stars = starred();
    var all = listing.creations.map(function (c) { return [c, creationTitle(c)]; })
      .concat(listing.placed_worlds.map(function (p) { return [p, placedTitle(p)]; }));
    var mine = all.filter(function (pair) { return stars.indexOf(pair[0].id) >= 0; });
    fill('starred', mine.map(function (pair) { return pair[0]; }), function (item) {
      return all.filter(function (pair) { return pair[0] === item; })[0][1];
    }, how);
    $('no-stars').hidden = mine.length > 0;
    $('query').textContent = query || 'nothing yet';
    var found = query ? all.filter(function (pair) {
      return pair[1].toLowerCase().indexOf(query) >= 0 || pair[0].id.toLowerCase().indexOf(query) >= 0;
    }) : [];
    fill('found', found.map(function (pair) { return pair[0]; }), function (item) {
      return all.filter(function (pair) { return pair[0] === item; })[0][1];
    }, how);
  }

  // The line over the page that says the lists shown are not the service's latest, and why (no
  // reason takes it away); a screen without a list says nothing of one.
  function setListProblem(why) {
    listProblem = !why ? '' : listed
      ? 'The list could not be refreshed: ' + why + '. It shows what it held before; refresh to try again.'
      : 'The list could not be loaded: ' + why + '. Refresh to try again.';
    showListProblem();
  }

  // The same line, at the same place, says that a refresh is under way: until its answer comes
  // whatever it said before is no longer the last word.
  function showListProblem() {
    var line = $('list-problem');
    var text = refreshing ? 'Refreshing the list...' : listProblem;
    line.textContent = text;
    line.className = 'result ' + (refreshing ? 'busy' : 'bad') + ' over';
    line.hidden = !text || !listInView();
  }

  // Asks the service for its lists; what was shown stays when that fails, and the page says so.
  // Only the last request shows its outcome. asked: the user's refresh, which the line follows.
  function load(asked) {
    var request = new XMLHttpRequest();
    var mine = ++lastLoad;
    if (asked) {
      refreshing = true;
      showListProblem();
    }
    var ended = function (why) {
      if (mine !== lastLoad) return;
      refreshing = false;
      setListProblem(why);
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
        // The first lists fill empty places, as the page's own content does when it loads;
        // later ones change what may be under the pointer.
        var first = !listed;
        listing = got;
        listed = true;
        render(first ? undefined : 'late');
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
    if (keptInPlace) {
      keptInPlace = false;
      render();
    }
    showListProblem();
  }

  // The app placed a creation: the form, with the screenshots the app named.
  // info.title, info.description and info.sent come when the page is loaded again under a
  // placement: what was typed, and whether an upload of it may already be stored.
  function showPlacement(info) {
    pendingPlacement = { world_id: String(info.world_id || ''), screenshots: [], sent: !!info.sent };
    // The pictures with the creation in them first: the service shows a placed world's first
    // picture on its card, and the camera's picture alone shows nothing of the creation.
    var paths = (info.screenshots || []).map(String);
    var withCreation = function (path) { return /_with_content\.[a-z]+$/.test(path); };
    pendingPlacement.screenshots = paths.filter(withCreation)
      .concat(paths.filter(function (path) { return !withCreation(path); }));
    for (var i = 0; i < TAB_TITLES.length; ++i) $('tab-' + i).hidden = true;
    $('placement').hidden = false;
    showListProblem();
    $('saved').hidden = true;
    $('saved-note').hidden = true;
    $('title-problem').hidden = true;
    $('discard').hidden = true;
    savedId = '';
    ['place-title', 'place-description', 'submit'].forEach(function (id) { $(id).disabled = false; });
    $('submit').textContent = 'Save placement';
    $('place-title').value = typeof info.title === 'string' ? info.title : '';
    $('place-description').value = typeof info.description === 'string' ? info.description : '';
    keepDraft();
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

  function storedId(reply) {
    var result = reply && typeof reply === 'object' && Array.isArray(reply.result) ? reply.result[0] : null;
    return result && result.id ? String(result.id) : '';
  }

  // "Saved as placed world ID. Find it again", the link opening it.
  function savedLine(container, id) {
    container.textContent = '';
    container.appendChild(document.createTextNode('Saved as placed world ' + id + '. '));
    var link = document.createElement('a');
    link.id = 'saved-link';
    link.href = 'realmscope://placed_world/' + encodeURIComponent(id) + '/open';
    link.textContent = 'Find it again';
    container.appendChild(link);
  }

  function showSaved(reply) {
    if (!pendingPlacement) {
      // No form waits for it: the user threw the placement away before this answer came.
      if (!savedId) showThrownAwayOutcome(reply);
      return;
    }
    var id = storedId(reply);
    if (id) {
      // The form is done, and says so where it stands: the answer may come as the pointer is on
      // the panel's Cancel, and nothing that opens anything lies under it. The title bar's
      // Back leads on to the placed worlds.
      pendingPlacement = null;
      savedId = id;
      var line = $('saved');
      line.hidden = false;
      line.className = 'result good';
      savedLine(line, id);
      ['place-title', 'place-description', 'submit'].forEach(function (field) {
        $(field).disabled = true;
      });
      $('submit').textContent = 'Saved';
      command('update_navigation', ['true', 'false', 'Placement saved']);
      load();
      return;
    }
    var saved = $('saved');
    saved.hidden = false;
    saved.className = 'result bad';
    $('submit').disabled = false;
    // Only "not known" leaves the placement possibly stored; pictures refused sent nothing.
    var unknown = !!(reply && typeof reply === 'object' && typeof reply.unknown === 'string');
    if (!(reply && reply.refused_screenshots)) pendingPlacement.sent = unknown;
    if (unknown) {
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
    var before = window.scrollY;
    saved.scrollIntoView(false);
    if (window.scrollY !== before) scrolledAt = performance.now();
  }

  // The app gave up waiting for an upload the service may have stored: never "Not saved". This
  // service keeps one placed world per placement, so saving again tells which it is.
  function showSaveUnknown(saved, reason) {
    saved.className = 'result unsure';
    saved.textContent = 'Not known whether it was saved: ' + reason +
      ' If it was, it shows under Placed worlds; Save placement again to find out: it is ' +
      'stored only once.';
  }

  // A line over the page, fixed where it shows: what comes late never moves what is under the
  // pointer; a click on it lands on the line, whose OK takes it away.
  function showNotice(text) {
    $('notice-text').textContent = text;
    $('notice').hidden = false;
    noticeIsOutcome = false;
  }

  // What became of a placement thrown away here while the service may have had it.
  function showThrownAwayOutcome(reply) {
    var id = storedId(reply);
    var deleted = ' Only its screenshots on this device were deleted.';
    if (id) {
      showNotice('The placement you threw away had already reached the service: it is stored ' +
        'there as placed world ' + id + ' and shows under Placed worlds.' + deleted);
      // So the lists hold it: the one in view gets its card after those it shows.
      load();
    } else if (reply && typeof reply === 'object' && typeof reply.unknown === 'string') {
      showNotice('The placement you threw away may be stored by the service: ' + reply.unknown +
        ' If it is, it shows under Placed worlds after a refresh.' + deleted);
    } else if (reply && typeof reply === 'object' && reply.error) {
      showNotice('The placement you threw away was not stored: ' + reply.error);
    } else {
      showNotice('The service answered the placement you threw away with ' +
        JSON.stringify(typeof reply === 'string' ? reply.slice(0, 200) : reply) +
        '; if it stored it, it shows under Placed worlds after a refresh.' + deleted);
    }
    // The app gives it to every page loaded until its OK says it was read.
    noticeIsOutcome = true;
  }

  // The app threw the placement away; data.stored "maybe": an upload of it went out whole.
  function showDiscarded(data) {
    if (!data || data.stored !== 'maybe') return;
    showNotice('Thrown away on this device. It had been sent to the service, which may have ' +
      'stored it: ' + (data.answer_awaited
        ? 'this page will say what the service answers, or that it did not answer.'
        : 'if it did, it shows under Placed worlds after a refresh.'));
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
    pendingPlacement.sent = true;
    command('submit_placed_world');
  }

  // From the saved form to the placed worlds, the new one among them, under their own title and
  // tab.
  function leaveSaved() {
    var id = savedId;
    savedId = '';
    command('placement_form_left');
    $('saved').hidden = true;
    $('saved').textContent = '';
    var note = $('saved-note');
    savedLine(note, id);
    command('show_footer');
    showTab(1, true);
    note.hidden = false;
    note.scrollIntoView();
  }

  function leavePlacement() {
    pendingPlacement = null;
    $('discard').hidden = true;
    questionStoredId = '';
    showTab(qb.api.tabIndex >= 0 ? qb.api.tabIndex : 0, false);
    command('show_footer');
  }

  // "Throw away": the app deletes the placement's screenshots, and the form goes. Once the
  // question says the service stored it, "Leave the form": nothing is thrown away, and the
  // saved form leads on to the placed worlds as its Back does.
  function throwAwayPlacement() {
    if (questionStoredId) {
      endQuestion();
      if (savedId) leaveSaved();
      return;
    }
    if (pendingPlacement) command('discard_placed_world');
    leavePlacement();
    runHeldEvents();
  }

  var NOT_SENT_QUESTION = 'Throw away this placement and its screenshots?';

  function setQuestion(text, keep, yes) {
    $('discard-text').textContent = text;
    $('discard-keep').textContent = keep;
    $('discard-yes').textContent = yes;
    $('discard-yes').classList.toggle('plain', yes !== 'Throw away');
  }

  function askToDiscard() {
    questionStoredId = '';
    $('discard-text').style.minHeight = '';
    setQuestion(pendingPlacement.sent
      ? 'This placement was sent to the service, which may already have stored it. Throwing ' +
        'it away deletes only its screenshots on this device: a placed world the service ' +
        'stored stays there.'
      : NOT_SENT_QUESTION, 'Keep editing', 'Throw away');
    $('discard').hidden = false;
    $('discard-keep').focus();
  }

  // The service answered the upload while the question is up: stored, it says so by its id and
  // asks only whether to leave the form; refused, it asks as for a placement never sent. Its
  // text keeps at least the height it had, so its buttons stay where the pointer is, and they
  // take no click in their first moment.
  function followQuestion(reply) {
    var id = storedId(reply);
    var refused = !id && reply && typeof reply === 'object' && typeof reply.unknown !== 'string' &&
      !reply.refused_screenshots;
    if (!id && !refused) return;
    var text = $('discard-text');
    text.style.minHeight = text.offsetHeight + 'px';
    questionStoredId = id;
    if (id) {
      setQuestion('The service stored this placement as placed world ' + id + ', so nothing ' +
        'is left to throw away.', 'Stay', 'Leave the form');
    } else {
      setQuestion(NOT_SENT_QUESTION, 'Keep editing', 'Throw away');
    }
    questionChangedAt = performance.now();
  }

  function endQuestion() {
    $('discard').hidden = true;
    questionStoredId = '';
    runHeldEvents();
  }

  function keepPlacement() {
    var stored = questionStoredId;
    endQuestion();
    if (!stored) $('place-title').focus();
  }

  // The form's text as typed, for the app to keep (a page loaded again gets it back).
  function keepDraft() {
    if (!window.qb || !qb.api) return;
    qb.api.placementDraft = { title: $('place-title').value, description: $('place-description').value };
  }

  function formChanged() {
    keepDraft();
    if (pendingPlacement) command('placement_form_changed');
  }

  function onAppEvent(name, data) {
    if (!$('discard').hidden) {
      heldEvents.push([name, data]);
      if (name === 'placed_world_saved') followQuestion(data);
      return;
    }
    if (name === 'world_placed') showPlacement(data || {});
    if (name === 'placed_world_saved') showSaved(data);
    if (name === 'thrown_away_placement_saved') showThrownAwayOutcome(data);
    if (name === 'cache_cleared') showCacheCleared(data || {});
    // The app threw the placement away on the user's word (here, or a link it was asked to
    // open): the form goes, and the page says when the service may hold it all the same.
    if (name === 'placement_discarded') {
      if (pendingPlacement) leavePlacement();
      showDiscarded(data);
    }
  }

  function runHeldEvents() {
    var held = heldEvents;
    heldEvents = [];
    held.forEach(function (event) { onAppEvent(event[0], event[1]); });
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
    onAppEvent: onAppEvent,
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
    onBackButtonClick: function () {
      if (savedId) leaveSaved();
    },
    onCancelButtonClick: function () {
      if (savedId) {
        leaveSaved();
        return;
      }
      // The placement and its screenshots go for good with the form: only on the user's word.
      if (pendingPlacement && !$('placement').hidden) {
        askToDiscard();
        return;
      }
      leavePlacement();
    },
    // The app's pull ends at once: a page that goes while its request runs (a creation opened)
    // could never end it, and the app would take no further pull. The line tells how it went. A
    // screen without a list has nothing to refresh.
    onPullToRefresh: function () {
      if (listInView()) load(true);
      command('on_refresh_done');
    }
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
    formChanged();
  });
  $('place-description').addEventListener('input', formChanged);
  $('notice-ok').addEventListener('click', function () {
    $('notice').hidden = true;
    if (noticeIsOutcome) command('thrown_away_outcome_read');
    noticeIsOutcome = false;
  });
  $('discard-keep').addEventListener('click', keepPlacement);
  $('discard-yes').addEventListener('click', throwAwayPlacement);
  // A click in the moment after a late answer scrolled the page, on a card it has just added, or
  // on the question it has just changed, lands on nothing.
  document.addEventListener('click', function (event) {
    var now = performance.now();
    var added = event.target.closest && event.target.closest('[data-shown-at]');
    var question = event.target.closest && event.target.closest('#discard');
    if (now - scrolledAt >= SETTLE_MS &&
        !(added && now - Number(added.dataset.shownAt) < SETTLE_MS) &&
        !(question && now - questionChangedAt < SETTLE_MS)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  }, true);
  // Escape answers the question wherever the focus is: a click on its backdrop or its text
  // takes the focus from its buttons, and the app hands the key over when its own views have it.
  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape' || $('discard').hidden) return;
    event.preventDefault();
    keepPlacement();
  });
  // Outside the app (in a browser, say) nobody gives the page its api.
  setTimeout(function () { if (!qb.api) $('outside').hidden = false; }, 2000);
  load();
})();
