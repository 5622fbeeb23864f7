// The app's side of its web page: qb.api, given to the page each time it has loaded.
//
// The app calls into the page through qb.api's functions (onAppEvent, onTabSelected,
// onSearchQueryEntered, ...). Each hands its arguments to the page's handler of the same name in
// qb.api.handlers, when the page has set one; the page sets them in its onAPIReady(deviceId,
// deviceType), which the app calls right after qb.api.init(tabIndex, key).
//
// The page asks the app for things through qb.api.sendCommand(name, fields) and opens the app's
// own links ("realmscope://...") through qb.api.openLink(link) or an ordinary link. Both pass
// through a channel that only the page's own document has: frames inside the page, of whatever
// origin, cannot reach the app.
var qb = window.qb || {};

qb.api = (function () {
  var api = {
    // The footer tab the app shows, from init.
    tabIndex: -1,
    // The page's functions for the app's calls, by name.
    handlers: {},
    // The placement form, read by the app when the page sends "submit_placed_world".
    placeWorldInfo: { title: '', world_id: '', description: '', screenshots: [] }
  };

  function handOn(name, args) {
    var handler = api.handlers[name];
    if (typeof handler === 'function') handler.apply(null, args);
  }

  api.init = function (tabIndex, key) {
    api.tabIndex = tabIndex;
    handOn('init', [tabIndex]);
  };

  [
    'onPositionUpdate', 'onURIReceived', 'onSearchQueryEntered', 'onSearchCancel',
    'onSearchButton', 'onKeyboardVisibilityChange', 'onTabSelected', 'onBackButtonClick',
    'onCancelButtonClick', 'onRightButtonClick', 'onPullToRefresh', 'onBase64Image',
    'onAppEvent'
  ].forEach(function (name) {
    api[name] = function () {
      if (name === 'onTabSelected') api.tabIndex = arguments[0];
      handOn(name, Array.prototype.slice.call(arguments));
    };
  });

  // An address for the app as a page would put it in a link: "appcmd://NAME|ARGUMENT" or a link
  // of the app's own scheme.
  api.send = function (address) {
    document.dispatchEvent(new CustomEvent('appcmd', { detail: String(address) }));
  };

  // A command with its fields, each percent-escaped as in an address. The app unescapes the
  // whole address before it splits it, so a ";" or "|" inside a field still separates: keep
  // them out of fields.
  api.sendCommand = function (name, fields) {
    var address = 'appcmd://' + name;
    if (fields && fields.length) {
      address += '|' + fields.map(function (field) {
        return encodeURIComponent(String(field));
      }).join(';');
    }
    api.send(address);
  };

  api.openLink = function (link) {
    api.send(link);
  };

  return api;
})();
