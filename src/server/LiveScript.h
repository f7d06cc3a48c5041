#pragma once

#include <string>

namespace vorbel {

// The text of /.vorbel/live.js, the script that live reload puts into pages. It keeps a WebSocket
// to /.vorbel/live open while its page is, coming back after any close, and acts on the messages:
// {"reload": true} reloads the page once the page is there to load, {"css": "/path.css"} swaps
// every sheet that is or imports that file, {"generation": "G"} names the state of the site, which
// a channel's first message compares with the one the page was loaded under. This is the text with
// "{generation}" standing for that state.
const std::string& LiveReloadScript();
// The script for a page loaded under Generation (a name of letters and digits, and dots).
std::string LiveReloadScript(const std::string& Generation);

}  // namespace vorbel
