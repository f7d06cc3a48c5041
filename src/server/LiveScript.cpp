/*
 * Holds the browser script behind live reload and hands it out in two forms: the raw text, and a
 * copy whose "{generation}" placeholder names the site's current state. The script opens a
 * WebSocket at the channel path and reconnects after a wait that doubles from 250 ms up to 10 s,
 * reset once a socket opens. It acts on three messages: reload checks the page with a HEAD request
 * before reloading, css swaps every link or style block holding that sheet, and generation reloads
 * when a channel's first one differs from the state the page was loaded under. A channel closed
 * with 4001 reconnects only once its tab is visible, or after the longest wait if it already is.
 */
#include "server/LiveScript.h"

#include <string_view>

namespace vorbel {

namespace {

// The window flag keeps a page that carries the tag twice to one channel; madeRoom has to equal
// TLiveReload::MadeRoomCode. A swapped sheet gets a fresh "vorbel" query stamp so the browser
// fetches it again, and imports are searched at most 16 deep. A css message whose sheet no owner
// holds falls back to a reload, and a reload that finds no page waits in reloadPending until the
// next message arrives.
const char* const ScriptText =
    R"js(// Vorbel's live reload: reloads this page when a file of the site is saved, and swaps a saved
// stylesheet in place. Vorbel serves it while "Reload pages on save" is on.
(function () {
  'use strict';
  if (window.__vorbelLiveReload) return;
  window.__vorbelLiveReload = true;
  var channel = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/.vorbel/live';
  var madeRoom = 4001;
  var firstWait = 250;
  var longestWait = 10000;
  var wait = firstWait;
  // The state of the site this page was loaded under, as the server named it then.
  var generation = '{generation}';
  // Whether the channel open now has named the site's state yet.
  var greeted = false;
  // A reload found no page to load: the next change tries again.
  var reloadPending = false;
  var reloading = false;

  // Reloads once the page answers; a page deleted to be built again is not loaded half-way.
  function reloadWhenThere() {
    if (reloading) return;
    reloading = true;
    fetch(location.href, { method: 'HEAD', cache: 'no-store' }).then(function (answer) {
      reloading = false;
      if ((answer.status >= 200 && answer.status < 300) || answer.status === 304) {
        reloadPending = false;
        location.reload();
      } else {
        reloadPending = true;
      }
    }, function () {
      reloading = false;
      reloadPending = true;
    });
  }

  function sameFile(href, path) {
    try {
      var url = new URL(href, location.href);
      return url.host === location.host && decodeURIComponent(url.pathname) === path;
    } catch (e) {
      return false;
    }
  }

  // Whether the sheet is the file at path, or imports it at any depth.
  function holds(sheet, path, depth) {
    if (!sheet || depth > 16) return false;
    if (sheet.href && sameFile(sheet.href, path)) return true;
    var rules;
    try {
      rules = sheet.cssRules;
    } catch (e) {
      return false;
    }
    for (var i = 0; i < rules.length; i++) {
      if (rules[i].type === CSSRule.IMPORT_RULE && holds(rules[i].styleSheet, path, depth + 1)) return true;
    }
    return false;
  }

  function swapLink(link) {
    var url = new URL(link.href);
    url.searchParams.set('vorbel', String(Date.now()));
    var next = link.cloneNode(false);
    next.href = url.href;
    // The old sheet goes once the new one applies, so that the page never shows unstyled.
    var drop = function () { if (link.parentNode) link.parentNode.removeChild(link); };
    next.addEventListener('load', drop);
    next.addEventListener('error', drop);
    link.parentNode.insertBefore(next, link.nextSibling);
  }

  // A <style> block reads its imports again with each import of the changed file given a new URL.
  function swapStyleBlock(style, path) {
    var stamp = String(Date.now());
    style.textContent = style.textContent.replace(/@import\s+(url\(\s*)?(["']?)([^"')\s;]+)\2/gi,
      function (whole, url, quote, href) {
        if (!sameFile(href, path)) return whole;
        var next = new URL(href, location.href);
        next.searchParams.set('vorbel', stamp);
        return '@import ' + (url || '') + quote + next.href + quote;
      });
  }

  function swapStyle(path) {
    var owners = [];
    for (var i = 0; i < document.styleSheets.length; i++) {
      var sheet = document.styleSheets[i];
      if (sheet.ownerNode && holds(sheet, path, 0)) owners.push(sheet.ownerNode);
    }
    if (owners.length === 0) return false;
    owners.forEach(function (owner) {
      if (owner.tagName.toLowerCase() === 'link') swapLink(owner);
      else swapStyleBlock(owner, path);
    });
    return true;
  }

  function heard(message) {
    if (message.reload) {
      reloadWhenThere();
    } else if (typeof message.css === 'string') {
      // A sheet the page does not show is no reason to reload it; one it cannot place is.
      if (!swapStyle(message.css)) reloadWhenThere();
    } else if (typeof message.generation === 'string') {
      // The first word of a channel: anything changed since the page was loaded, or while it was
      // away? Later ones follow the changes the page has already acted on.
      var changedAway = !greeted && message.generation !== generation;
      greeted = true;
      generation = message.generation;
      if (changedAway || reloadPending) reloadWhenThere();
    }
  }

  function connectWhenVisible() {
    // A tab in sight comes back too, but slowly, so that more tabs in sight than an address may
    // hold do not close each other in turn.
    if (document.visibilityState === 'visible') {
      setTimeout(connect, longestWait);
      return;
    }
    var onVisible = function () {
      if (document.visibilityState !== 'visible') return;
      document.removeEventListener('visibilitychange', onVisible);
      connect();
    };
    document.addEventListener('visibilitychange', onVisible);
  }

  function connect() {
    var socket;
    greeted = false;
    try {
      socket = new WebSocket(channel);
    } catch (e) {
      setTimeout(connect, longestWait);
      return;
    }
    socket.onopen = function () { wait = firstWait; };
    socket.onmessage = function (event) {
      try {
        heard(JSON.parse(event.data));
      } catch (e) {
      }
    };
    socket.onclose = function (event) {
      // A hidden tab closed to make room for others waits until it is looked at again, so that
      // hidden tabs do not take turns closing each other.
      if (event.code === madeRoom) connectWhenVisible();
      else setTimeout(connect, wait);
      wait = Math.min(wait * 2, longestWait);
    };
  }
  connect();
})();
)js";

}  // namespace

const std::string& LiveReloadScript()
{
    // A function-local static is built once, even with connection threads asking at the same time,
    // and lives until exit, so the reference returned stays valid.
    static const std::string script = ScriptText;
    return script;
}

std::string LiveReloadScript(const std::string& Generation)
{
    // A copy, so the shared text keeps its placeholder for the next call.
    std::string script = LiveReloadScript();
    constexpr std::string_view Placeholder = "{generation}";
    // The text holds the placeholder once, inside a single-quoted script string, so Generation
    // must carry no quote or backslash; the one from TLiveReload is base-36 digits, a dot and a
    // decimal count. For example, "k3x9q.2" yields var generation = 'k3x9q.2'.
    script.replace(script.find(Placeholder), Placeholder.size(), Generation);
    return script;
}

}  // namespace vorbel
