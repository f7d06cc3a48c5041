#include "server/HomeServer.h"

#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorbel {
namespace {

// A page that proves, in its own DOM, that a browser got every kind of file it asked for: the
// module script ran, the stylesheet applied, the SVG image decoded and the JSON arrived.
const char* const Page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<link rel="stylesheet" href="style.css">
<script type="module" src="app.mjs"></script>
</head><body><p id="styled">styled</p><img id="pic" src="img/pic.svg"><div id="out"></div></body></html>
)";

const char* const Module = R"(const out = document.getElementById('out');
const mark = (name) => { const p = document.createElement('p'); p.id = name; out.appendChild(p); };
mark('module-ran');
if (getComputedStyle(document.getElementById('styled')).color === 'rgb(255, 0, 0)') mark('css-applied');
const pic = document.getElementById('pic');
const checkPic = () => mark(pic.naturalWidth === 20 ? 'svg-loaded' : 'svg-failed');
if (pic.complete) checkPic(); else { pic.addEventListener('load', checkPic); pic.addEventListener('error', checkPic); }
fetch('data.json').then((r) => r.json()).then((j) => mark('json-' + j.word), () => mark('json-failed'));
)";

TEST(BrowserTest, HeadlessChromiumRendersTheServedSite)
{
    if (std::system("command -v chromium >/dev/null") != 0)
        GTEST_SKIP() << "chromium is missing";
    test::TempDir tmp;
    tmp.Write("site/index.html", Page);
    tmp.Write("site/app.mjs", Module);
    tmp.Write("site/style.css", "#styled { color: rgb(255, 0, 0); }");
    tmp.Write("site/img/pic.svg",
              "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='20' height='10'/></svg>");
    tmp.Write("site/data.json", R"({"word": "arrived"})");

    SelectEnglish();
    THomeServer server(tmp.Path + "/vorbel.log");
    TIdSocketHandle& binding = server.GetServer().Bindings().Add();
    binding.IP = "127.0.0.1";
    binding.Port = 0;
    server.SetSiteRoot(tmp.Path + "/site");
    server.SetActive(true);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.GetServer().Bindings()[0].Port) + "/";

    const std::string dom = tmp.Path + "/dom.html";
    const std::string command =
        "timeout 90 chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --disable-quic --user-data-dir='" + tmp.Path +
        "/profile' --virtual-time-budget=10000 --dump-dom '" + url + "' > '" + dom + "' 2>/dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
    const std::string rendered = test::ReadFile(dom);
    for (const char* mark : {"module-ran", "css-applied", "svg-loaded", "json-arrived"})
        EXPECT_NE(std::string::npos, rendered.find(std::string("id=\"") + mark + "\"")) << mark << "\n" << rendered;
}

}  // namespace
}  // namespace vorbel
