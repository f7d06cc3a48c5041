/*
 * Runs a live-reloading site on loopback with a real headless Chromium, and watches what the pages
 * do through reports they send back. TestPage wraps any content with a linked /look.css, a #styled
 * paragraph and the Reporter script. That script fetches /report/ URLs, which the wrapped GET
 * handler turns into TReport entries under ReportsLock, waking waiters through Reported.
 * OpenBrowser forks the browser into a process group of its own and CloseBrowser ends that group;
 * WaitForReport, WaitForLoad and WaitUntilWatched block on the reports and on the reloader's
 * channel count. The tests save, rename, delete and recreate files and stop and start the server,
 * then check that each change brings exactly the reload or stylesheet swap it should.
 */
#include "server/HomeServer.h"

#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "server/LiveReload.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorbel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The part of every test page that tells the test what happens in the browser: each load (counted
// per page in the tab's session storage, so a reload counts on), and each change of the computed
// colour of #styled. A value the page keeps in a variable goes with every report: a reload makes a
// new one.
const char* const Reporter = R"(<script>
window.kept = window.kept || Math.random().toString(36).slice(2);
const key = 'loads' + location.pathname + location.search;
const load = Number(sessionStorage.getItem(key) || 0) + 1;
sessionStorage.setItem(key, load);
const report = (event, extra) => fetch('/report/' + event + '?page=' + encodeURIComponent(location.pathname +
    location.search) + '&load=' + load + '&kept=' + window.kept + (extra || ''), {cache: 'no-store'});
report('load');
const styled = document.getElementById('styled');
let color = '';
if (styled) setInterval(() => {
  const now = getComputedStyle(styled).color;
  if (now !== color) { color = now; report('color', '&color=' + encodeURIComponent(now)); }
}, 20);
</script>)";

// Content goes before the Reporter script, so anything it adds to the page already exists when the
// script runs.
std::string TestPage(const std::string& Content = "")
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" "
           "href=\"/look.css\"></head>"
           "<body><p id=\"styled\">styled</p>" +
           Content + Reporter + "</body></html>\n";
}

// What a page reported.
struct TReport {
    std::string Event;
    std::map<std::string, std::string> Values;
    Clock::time_point At;
};

// Undoes query encoding: %XX becomes its byte and + a space, so "rgb(255%2C+0%2C+0)" reads
// "rgb(255, 0, 0)"; a % with fewer than two characters after it is kept as it stands.
std::string PercentDecoded(const std::string& Text)
{
    std::string decoded;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '%' && i + 2 < Text.size()) {
            decoded += static_cast<char>(std::stoi(Text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += Text[i] == '+' ? ' ' : Text[i];
        }
    }
    return decoded;
}

// A site with live reload on, served on loopback, and a headless Chromium that shows its pages;
// the pages report to the server what happens in them.
class LiveReloadBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v chromium >/dev/null") != 0)
            GTEST_SKIP() << "chromium is missing";
        SelectEnglish();
        // The first page and its stylesheet are in place before the server starts watching the
        // root.
        Tmp.Write("site/index.html", TestPage());
        Tmp.Write("site/look.css", "#styled { color: rgb(255, 0, 0); }");
        Server = std::make_unique<THomeServer>(Tmp.Path + "/vorbel.log");
        Server->SetSiteRoot(Tmp.Path + "/site");
        Server->SetLiveReload(true);
        Server->GetServer().OnCommandGet = [this](TIdContext& AContext, TIdHTTPRequestInfo& ARequest,
                                                  TIdHTTPResponseInfo& AResponse) {
            // Everything but a report is served by the site server as usual.
            if (!ARequest.Document.starts_with("/report/")) {
                Server->HandleCommandGet(AContext, ARequest, AResponse);
                return;
            }
            // substr(8) drops the "/report/" prefix, leaving the event name, such as load or
            // color.
            TReport report{ARequest.Document.substr(8), {}, Clock::now()};
            for (const std::string& param : ARequest.Params) {
                const std::size_t equals = param.find('=');
                // A parameter without '=' is kept with an empty value.
                report.Values[param.substr(0, equals)] =
                    equals == std::string::npos ? "" : PercentDecoded(param.substr(equals + 1));
            }
            // An empty answer, so the page's fetch ends at once.
            AResponse.SetResponseNo(204);
            AResponse.ContentType.clear();
            {
                std::lock_guard lock(ReportsLock);
                Reports.push_back(std::move(report));
            }
            // Notified after the lock is released, so a woken waiter can take it straight away.
            Reported.notify_all();
        };
        Port = test::ServeOnLoopback(*Server);
        // Tests start only once the reloader watches the root, so no early save goes unseen.
        ASSERT_TRUE(Server->Reloader().WaitWatching(10s));
    }

    void TearDown() override
    {
        CloseBrowser();
        Server.reset();
    }

    // Starts the browser on Document, in a profile of this test's own.
    void OpenBrowser(const std::string& Document)
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(Port) + Document;
        const std::string profile = "--user-data-dir=" + Tmp.Path + "/profile";
        // fork rather than system, so the browser keeps running while the test changes files.
        Browser = ::fork();
        ASSERT_GE(Browser, 0);
        // In the child: a process group of its own, output sent to /dev/null, then exec;
        // _exit(127) is reached only if exec fails.
        if (Browser == 0) {
            // A group of its own, so that its helper processes end with it.
            ::setpgid(0, 0);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-popup-blocking", "--disable-background-timer-throttling",
                     "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
                     profile.c_str(), url.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(Browser, Browser);
    }

    void CloseBrowser()
    {
        // Returns when no browser runs, so TearDown and the import test can call this at any time.
        if (Browser <= 0)
            return;
        ::kill(-Browser, SIGTERM);
        // After SIGTERM to the whole group, polls every 20 ms for up to five seconds before
        // sending SIGKILL.
        const auto until = Clock::now() + 5s;
        int status = 0;
        while (::waitpid(Browser, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                ::kill(-Browser, SIGKILL);
                ::waitpid(Browser, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Its helpers, should any outlive it.
        ::kill(-Browser, SIGKILL);
        // -1 marks that no browser runs, so a second call returns early.
        Browser = -1;
    }

    // Waits up to Limit for a report that Matches; the first one, or an empty one ("") when none came.
    TReport WaitForReport(const std::function<bool(const TReport&)>& Matches,
                          std::chrono::milliseconds Limit = 20s)
    {
        // wait_for returns with the lock held, so the report is copied out before another push can
        // move the vector.
        std::unique_lock lock(ReportsLock);
        const TReport* found = nullptr;
        Reported.wait_for(lock, Limit, [&] {
            const auto it = std::find_if(Reports.begin(), Reports.end(), Matches);
            found = it == Reports.end() ? nullptr : &*it;
            return found != nullptr;
        });
        // An empty TReport has an empty Event, which callers compare against "load" or "color" to
        // tell a timeout.
        return found ? *found : TReport{};
    }

    // The load numbered Load of Page.
    TReport WaitForLoad(const std::string& Page, int Load, std::chrono::milliseconds Limit = 20s)
    {
        return WaitForReport(
            [&](const TReport& r) {
                // Every report the Reporter script sends carries page and load, so at() finds
                // both.
                return r.Event == "load" && r.Values.at("page") == Page &&
                       r.Values.at("load") == std::to_string(Load);
            },
            Limit);
    }

    // The page's load counted and its channel open: from here a save reaches it.
    void WaitUntilWatched(const std::string& Page, std::size_t Channels = 1)
    {
        // The first load must come before the reloader is asked for the channel count.
        ASSERT_EQ("load", WaitForLoad(Page, 1).Event) << Page << " never loaded";
        ASSERT_TRUE(Server->Reloader().WaitForChannels(Channels, 20s)) << Server->Reloader().ChannelCount();
    }

    // How long after Since the report came, in milliseconds.
    static long long MillisecondsSince(Clock::time_point Since, const TReport& Report)
    {
        // Negative if the report came before Since.
        return std::chrono::duration_cast<std::chrono::milliseconds>(Report.At - Since).count();
    }

    int LoadCount(const std::string& Page)
    {
        std::lock_guard lock(ReportsLock);
        return static_cast<int>(std::count_if(Reports.begin(), Reports.end(), [&](const TReport& r) {
            // Counts every load report of Page so far, reloads included.
            return r.Event == "load" && r.Values.at("page") == Page;
        }));
    }

    test::TempDir Tmp;
    std::unique_ptr<THomeServer> Server;
    int Port = 0;
    pid_t Browser = -1;
    std::mutex ReportsLock;
    std::condition_variable Reported;
    std::vector<TReport> Reports;
};

TEST_F(LiveReloadBrowserTest, APageReloadsWhenItsFileIsSavedInPlace)
{
    OpenBrowser("/");
    WaitUntilWatched("/");
    std::vector<long long> latencies;
    // Loads 2 to 6, five saves in all; each one waits for the reloaded page's channel before the
    // next save.
    for (int load = 2; load <= 6; ++load) {
        const auto saved = Clock::now();
        Tmp.Write("site/index.html", TestPage("<p>edit " + std::to_string(load) + "</p>"));
        const TReport reloaded = WaitForLoad("/", load);
        ASSERT_EQ("load", reloaded.Event) << "save " << load;
        latencies.push_back(MillisecondsSince(saved, reloaded));
        ASSERT_TRUE(Server->Reloader().WaitForChannels(1, 20s));
    }
    std::sort(latencies.begin(), latencies.end());
    // With five sorted latencies, index 5 / 2 = 2 is the middle one.
    std::printf("reload after an in-place save: median %lld ms\n", latencies[latencies.size() / 2]);
    EXPECT_LT(latencies[latencies.size() / 2], 1000);
}

TEST_F(LiveReloadBrowserTest, APageReloadsAfterARenameOverSave)
{
    OpenBrowser("/");
    WaitUntilWatched("/");
    const auto saved = Clock::now();
    // A swap file appears beside the page before the new content is renamed over it.
    Tmp.Write("site/.index.html.swp", "x");
    Tmp.Write("site/index.html.new", TestPage("<p>renamed over</p>"));
    std::filesystem::rename(Tmp.Path + "/site/index.html.new", Tmp.Path + "/site/index.html");
    const TReport reloaded = WaitForLoad("/", 2);
    ASSERT_EQ("load", reloaded.Event);
    std::printf("reload after a rename-over save: %lld ms\n", MillisecondsSince(saved, reloaded));
}

TEST_F(LiveReloadBrowserTest, AStylesheetIsSwappedInPlaceAndThePageKeepsItsState)
{
    OpenBrowser("/");
    WaitUntilWatched("/");
    // The red report is the first colour the page saw, taken with load 1 and its kept value.
    const TReport red = WaitForReport(
        [](const TReport& r) { return r.Event == "color" && r.Values.at("color") == "rgb(255, 0, 0)"; });
    ASSERT_EQ("color", red.Event);
    const auto saved = Clock::now();
    Tmp.Write("site/look.css", "#styled { color: rgb(0, 0, 255); }");
    const TReport blue = WaitForReport(
        [](const TReport& r) { return r.Event == "color" && r.Values.at("color") == "rgb(0, 0, 255)"; });
    ASSERT_EQ("color", blue.Event);
    std::printf("stylesheet swapped: %lld ms\n", MillisecondsSince(saved, blue));
    // Load still 1 and the same kept value mean the new colour came without a reload.
    EXPECT_EQ("1", blue.Values.at("load")) << "not reloaded";
    EXPECT_EQ(red.Values.at("kept"), blue.Values.at("kept")) << "the page's variable survived";
    EXPECT_EQ(1, LoadCount("/"));
}

TEST_F(LiveReloadBrowserTest, FiftyFilesSavedAtOnceGiveOneReload)
{
    OpenBrowser("/");
    WaitUntilWatched("/");
    for (int i = 0; i < 50; ++i)
        Tmp.Write("site/build/part" + std::to_string(i) + ".js",
                  "export const n = " + std::to_string(i) + ";");
    ASSERT_EQ("load", WaitForLoad("/", 2).Event);
    // A 1.5 s wait that must end with no third load: the fifty writes make one reload.
    EXPECT_EQ("", WaitForLoad("/", 3, 1500ms).Event) << "a second reload";
}

TEST_F(LiveReloadBrowserTest, AFileInAFolderMadeAfterTheStartIsWatched)
{
    Tmp.Write("site/docs/index.html", TestPage());
    OpenBrowser("/docs/");
    WaitUntilWatched("/docs/");
    // These folders are made after watching began; this first write reloads the page, and the
    // second write below proves files in them are watched.
    Tmp.Write("site/new/deeper/page.html", "<p>new</p>");
    ASSERT_EQ("load", WaitForLoad("/docs/", 2).Event);
    ASSERT_TRUE(Server->Reloader().WaitForChannels(1, 20s));
    Tmp.Write("site/new/deeper/page.html", "<p>edited</p>");
    EXPECT_EQ("load", WaitForLoad("/docs/", 3).Event);
}

TEST_F(LiveReloadBrowserTest, ThePageComesBackAfterStopAndStart)
{
    OpenBrowser("/");
    WaitUntilWatched("/");
    // Stopped and started at once; the page's script has to open its channel again, which
    // WaitForChannels checks.
    Server->SetActive(false);
    Server->SetActive(true);
    ASSERT_TRUE(Server->Reloader().WaitWatching(10s));
    ASSERT_TRUE(Server->Reloader().WaitForChannels(1, 20s)) << "the script came back";
    Tmp.Write("site/index.html", TestPage("<p>after the restart</p>"));
    EXPECT_EQ("load", WaitForLoad("/", 2).Event);
}

TEST_F(LiveReloadBrowserTest, ChangesMadeWhileStoppedShowAfterTheStart)
{
    OpenBrowser("/");
    WaitUntilWatched("/");
    Server->SetActive(false);
    // The save lands while the server is stopped; starting again must still give exactly one
    // reload.
    Tmp.Write("site/index.html", TestPage("<p>saved while stopped</p>"));
    Server->SetActive(true);
    EXPECT_EQ("load", WaitForLoad("/", 2).Event);
    EXPECT_EQ("", WaitForLoad("/", 3, 1500ms).Event) << "a second reload";
}

TEST_F(LiveReloadBrowserTest, ARootRemovedAndCopiedBackReloadsOnce)
{
    Tmp.Write("copy/index.html", TestPage("<p>rebuilt</p>"));
    Tmp.Write("copy/look.css", "#styled { color: rgb(255, 0, 0); }");
    Tmp.Write("copy/js/app.js", "export {};");
    OpenBrowser("/");
    WaitUntilWatched("/");
    std::filesystem::remove_all(Tmp.Path + "/site");
    // The root stays away for 300 ms, so its removal is seen on its own before the copy.
    std::this_thread::sleep_for(300ms);
    std::filesystem::copy(Tmp.Path + "/copy", Tmp.Path + "/site", std::filesystem::copy_options::recursive);
    // Latency is counted from the end of the copy.
    const auto copied = Clock::now();
    const TReport reloaded = WaitForLoad("/", 2);
    ASSERT_EQ("load", reloaded.Event);
    std::printf("reload after rm -rf root and a copy back: %lld ms after the copy\n",
                MillisecondsSince(copied, reloaded));
    EXPECT_LT(MillisecondsSince(copied, reloaded), 5000);
    EXPECT_EQ("", WaitForLoad("/", 3, 1500ms).Event) << "a second reload";
    // Once the root is back its files are watched again, so a later save gives load 3.
    Tmp.Write("site/index.html", TestPage("<p>watched again</p>"));
    EXPECT_EQ("load", WaitForLoad("/", 3).Event);
}

TEST_F(LiveReloadBrowserTest, ACleanThenRebuildReloadsOnceIntoTheNewPage)
{
    OpenBrowser("/");
    WaitUntilWatched("/");
    std::filesystem::remove(Tmp.Path + "/site/index.html");
    // Long enough for the deletion to be a change of its own.
    std::this_thread::sleep_for(600ms);
    Tmp.Write("site/index.html", TestPage("<p>new</p>"));
    EXPECT_EQ("load", WaitForLoad("/", 2).Event) << "the tab was left on a missing page";
    EXPECT_EQ("", WaitForLoad("/", 3, 1500ms).Event) << "a second reload";
}

TEST_F(LiveReloadBrowserTest, ATabOnAMissingPageComesBackWhenThePageIsThere)
{
    OpenBrowser("/later.html");
    // No load report can be waited for here, as the missing page has no Reporter; an open channel
    // on the 404 page shows the tab is listening.
    ASSERT_TRUE(Server->Reloader().WaitForChannels(1, 20s)) << "the 404 carries the script";
    Tmp.Write("site/later.html", TestPage());
    EXPECT_EQ("load", WaitForLoad("/later.html", 1).Event);
}

TEST_F(LiveReloadBrowserTest, AnImportedStylesheetIsSwappedWhereverItIsImported)
{
    struct Case {
        const char* Page;
        const char* Linked;  // the linked sheet
        const char* Style;   // a style block of the page
    };
    // In the first case look.css imports inner.css; in the second look.css is empty and a style
    // block imports block.css, which imports inner.css. Either way inner.css colours the
    // paragraph.
    const Case cases[] = {
        {"/linked.html", "@import \"/inner.css\";", ""},
        {"/block.html", "", "<style>@import url(\"/block.css\");</style>"},
    };
    for (const auto& c : cases) {
        // Each case starts in a fresh browser, with no reports kept from the last case.
        CloseBrowser();
        {
            std::lock_guard lock(ReportsLock);
            Reports.clear();
        }
        Tmp.Write("site/look.css", c.Linked);
        Tmp.Write("site/inner.css", "#styled { color: rgb(255, 0, 0); }");
        Tmp.Write("site/block.css", "@import \"/inner.css\";");
        Tmp.Write("site" + std::string(c.Page), TestPage(c.Style));
        // Waits until the closed browser's channel is gone, so the channel counted next is the new
        // page's.
        ASSERT_TRUE(Server->Reloader().WaitForChannels(0, 20s));
        OpenBrowser(c.Page);
        WaitUntilWatched(c.Page);
        ASSERT_EQ("color", WaitForReport([](const TReport& r) {
                               return r.Event == "color" && r.Values.at("color") == "rgb(255, 0, 0)";
                           }).Event)
            << c.Page;
        // Only the nested sheet changes, and the page must swap it without reloading.
        Tmp.Write("site/inner.css", "#styled { color: rgb(0, 0, 255); }");
        const TReport blue = WaitForReport(
            [](const TReport& r) { return r.Event == "color" && r.Values.at("color") == "rgb(0, 0, 255)"; });
        ASSERT_EQ("color", blue.Event) << c.Page;
        EXPECT_EQ("1", blue.Values.at("load")) << c.Page << " not reloaded";
    }
}

TEST_F(LiveReloadBrowserTest, TenTabsAndAPageWithFiveFramesAllLoadAndThoseListeningReload)
{
    std::string frames;
    for (int i = 1; i <= 5; ++i)
        frames += "<iframe src=\"/frame.html?" + std::to_string(i) + "\"></iframe>";
    Tmp.Write("site/frames.html", TestPage(frames));
    Tmp.Write("site/frame.html", TestPage());
    Tmp.Write("site/tab.html", TestPage());
    // window.open of many tabs depends on --disable-popup-blocking, given in OpenBrowser.
    std::string opener = "<script>window.open('/frames.html', '_blank');";
    for (int i = 1; i <= 10; ++i)
        opener += "window.open('/tab.html?" + std::to_string(i) + "', '_blank');";
    Tmp.Write("site/tabs.html", TestPage(opener + "</script>"));

    // Seventeen pages: the opener, the frames page, ten tabs and five frames, and each must report
    // its first load.
    std::vector<std::string> pages = {"/tabs.html", "/frames.html"};
    for (int i = 1; i <= 10; ++i)
        pages.push_back("/tab.html?" + std::to_string(i));
    for (int i = 1; i <= 5; ++i)
        pages.push_back("/frame.html?" + std::to_string(i));
    OpenBrowser("/tabs.html");
    for (const std::string& page : pages)
        ASSERT_EQ("load", WaitForLoad(page, 1, 30s).Event) << page << " never loaded";
    // One address holds a few channels: a hidden tab whose channel made room for a newer one
    // waits until it is looked at, so they do not take turns.
    ASSERT_TRUE(Server->Reloader().WaitForChannels(TLiveReload::MaxChannelsPerClient, 20s))
        << Server->Reloader().ChannelCount();

    // A stylesheet edit and a page edit come together, and the pages that listen must reload.
    Tmp.Write("site/look.css", "#styled { color: rgb(0, 128, 0); }");
    Tmp.Write("site/tab.html", TestPage("<p>edited</p>"));
    std::set<std::string> reloaded;
    {
        std::unique_lock lock(ReportsLock);
        // Collects pages with a second load until as many as the per-client channel limit have
        // reloaded.
        Reported.wait_for(lock, 30s, [&] {
            for (const TReport& r : Reports)
                if (r.Event == "load" && r.Values.at("load") == "2")
                    reloaded.insert(r.Values.at("page"));
            return reloaded.size() >= TLiveReload::MaxChannelsPerClient;
        });
    }
    EXPECT_GE(reloaded.size(), TLiveReload::MaxChannelsPerClient) << "every page that listens reloads";
    // After the reloads, the channel count is still within the limit for the one client.
    EXPECT_LE(Server->Reloader().ChannelCount(), TLiveReload::MaxChannelsPerClient);
    // The new stylesheet reached every page reloaded.
    for (const std::string& page : reloaded) {
        // Each reloaded page must also report the new green colour, showing the stylesheet edit
        // reached it.
        EXPECT_EQ("color", WaitForReport([&](const TReport& r) {
                               return r.Event == "color" && r.Values.at("page") == page &&
                                      r.Values.at("color") == "rgb(0, 128, 0)";
                           }).Event)
            << page;
    }
}

}  // namespace
}  // namespace vorbel
