/*
 * Checks TLiveReload three ways: which messages MessagesFor derives from a batch of tree changes
 * and an overflow flag, what the served script and tag contain, and which content types take the
 * tag. MessagesFor is static; InsertsInto and WaitWatching are called on an instance, which starts
 * switched off.
 */
#include "server/LiveReload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorbel {
namespace {

TEST(LiveReloadTest, StylesheetsAloneAreSwappedAndAnythingElseReloads)
{
    struct Case {
        const char* Name;
        std::vector<TTreeChange> Changes;
        bool Overflowed;
        std::vector<std::string> Messages;
    };
    const Case cases[] = {
        {"nothing", {}, false, {}},
        {"a page", {{"/index.html", false}}, false, {"{\"reload\": true}"}},
        {"a stylesheet", {{"/css/site.css", false}}, false, {"{\"css\": \"/css/site.css\"}"}},
        {"two stylesheets",
         {{"/a.css", false}, {"/B.CSS", false}},
         false,
         {"{\"css\": \"/a.css\"}", "{\"css\": \"/B.CSS\"}"}},
        {"a stylesheet and a script", {{"/a.css", false}, {"/app.js", false}}, false, {"{\"reload\": true}"}},
        {"a stylesheet deleted", {{"/a.css", true}}, false, {"{\"reload\": true}"}},
        {"an image", {{"/img/logo.png", false}}, false, {"{\"reload\": true}"}},
        {"a folder gone", {{"/docs", true}}, false, {"{\"reload\": true}"}},
        {"changes dropped", {}, true, {"{\"reload\": true}"}},
        {"a stylesheet, with changes dropped", {{"/a.css", false}}, true, {"{\"reload\": true}"}},
        {"quotes and controls",
         {{"/say \"hi\"\\\x01.css", false}},
         false,
         {"{\"css\": \"/say \\\"hi\\\"\\\\\\u0001.css\"}"}},
        {"a name in UTF-8", {{"/стиль.css", false}}, false, {"{\"css\": \"/стиль.css\"}"}},
        {"a name that is no UTF-8", {{"/st\xFFyle.css", false}}, false, {"{\"reload\": true}"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Messages, TLiveReload::MessagesFor(c.Changes, c.Overflowed)) << c.Name;
}

TEST(LiveReloadTest, TheScriptListensOnTheReservedChannelAndKnowsTheMessages)
{
    // The script is searched for fixed fragments rather than compared whole, so it may change as
    // long as each fragment stays.
    const std::string& script = TLiveReload::Script();
    for (const char* part : {"'/.vorbel/live'", "new WebSocket(", "location.reload()", "message.css",
                             "message.generation", "4001", "visibilitychange", "method: 'HEAD'"})
        EXPECT_NE(std::string::npos, script.find(part)) << part;
    EXPECT_EQ("<script src=\"/.vorbel/live.js\"></script>", std::string(TLiveReload::ScriptTag));
}

TEST(LiveReloadTest, OnlyHtmlAnswersTakeTheTagAndOnlyWhileSwitchedOn)
{
    // A fresh instance is switched off, so even text/html takes no tag until SetEnabled(true).
    TLiveReload reload;
    EXPECT_FALSE(reload.InsertsInto("text/html"));
    reload.SetEnabled(true);
    for (const char* html : {"text/html", "text/html; charset=utf-8", "application/xhtml+xml"})
        EXPECT_TRUE(reload.InsertsInto(html)) << html;
    // The whole media type must match: a longer name that begins with an accepted one, such as
    // text/htmlx, is refused, while parameters after a semicolon are allowed.
    for (const char* other : {"text/css", "application/xhtml+xmlx", "text/htmlx", "text/plain", ""})
        EXPECT_FALSE(reload.InsertsInto(other)) << other;
    // A zero wait returns at once; false means watching never began, since this instance never
    // served.
    EXPECT_FALSE(reload.WaitWatching(std::chrono::milliseconds(0))) << "nothing is watched while not serving";
}

}  // namespace
}  // namespace vorbel
