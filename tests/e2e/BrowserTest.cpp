/*
 * Serves small sites from a temporary folder on loopback, has headless Chromium load them, then
 * reads back the DOM the browser dumped and the answers the server gave. SetUp wraps the server's
 * GET handler so each answer's document, status, Range header and client port is noted under a
 * lock. Render runs the browser once per call in a shared profile, and TakeAnswers hands over and
 * clears what was noted since the last call. The tests cover a page of mixed file types,
 * revalidation after an edit, many images over few connections, text encodings, and seeking in an
 * MP4 whose index comes last.
 */
#include "server/HomeServer.h"

#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "support/Loopback.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <utility>
#include <vector>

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

// The module adds a marker paragraph for each check that passes, so the test only has to search
// the dumped DOM for the ids. The SVG check waits for load or error when the image is not yet
// complete, and either outcome leaves a marker.
const char* const Module = R"(const out = document.getElementById('out');
const mark = (name) => { const p = document.createElement('p'); p.id = name; out.appendChild(p); };
mark('module-ran');
if (getComputedStyle(document.getElementById('styled')).color === 'rgb(255, 0, 0)') mark('css-applied');
const pic = document.getElementById('pic');
const checkPic = () => mark(pic.naturalWidth === 20 ? 'svg-loaded' : 'svg-failed');
if (pic.complete) checkPic(); else { pic.addEventListener('load', checkPic); pic.addEventListener('error', checkPic); }
fetch('data.json').then((r) => r.json()).then((j) => mark('json-' + j.word), () => mark('json-failed'));
)";

// A site server on loopback that notes the status and range of every answer it gives.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips rather than fails on a machine with no chromium on the PATH.
        if (std::system("command -v chromium >/dev/null") != 0)
            GTEST_SKIP() << "chromium is missing";
        SelectEnglish();
        Server = std::make_unique<THomeServer>(Tmp.Path + "/vorbel.log");
        TIdHTTPServer& http = Server->GetServer();
        // The server's own handler runs first, so the status noted below is the final one.
        http.OnCommandGet = [this](TIdContext& AContext, TIdHTTPRequestInfo& ARequest,
                                   TIdHTTPResponseInfo& AResponse) {
            Server->HandleCommandGet(AContext, ARequest, AResponse);
            // The remote port tells one browser connection from another, which the sixty-image
            // test counts.
            TIdSocketHandle* socket = AContext.Connection->Socket()->Binding();
            // Answers are appended from the server's connection threads; this lock pairs with the
            // one in TakeAnswers.
            std::lock_guard lock(AnswersLock);
            Answers.push_back({ARequest.Document, AResponse.GetResponseNo(),
                               ARequest.RawHeaders.HeaderValue("Range"), socket->RemotePort});
        };
        Server->SetSiteRoot(Tmp.Path + "/site");
        // ServeOnLoopback returns the port the server got, and every Render addresses documents
        // under this root URL.
        Url = "http://127.0.0.1:" + std::to_string(test::ServeOnLoopback(*Server)) + "/";
    }

    void TearDown() override { Server.reset(); }

    // The DOM of Document after the browser has had its time with it. Every run shares one profile,
    // and so one cache, as the runs of one browser do.
    std::string Render(const std::string& Document) const
    {
        const std::string dom = Tmp.Path + "/dom.html";
        // timeout caps a stuck browser at 90 seconds. --virtual-time-budget lets the page's
        // scripts and loads run for up to ten seconds of virtual time before --dump-dom writes the
        // DOM into dom.html; stderr is discarded.
        const std::string command =
            "timeout 90 chromium --headless --no-sandbox --disable-gpu --no-first-run "
            "--disable-background-networking "
            "--disable-component-update --disable-sync --disable-quic --user-data-dir='" +
            Tmp.Path + "/profile' --virtual-time-budget=10000 --dump-dom '" + Url + Document + "' > '" + dom +
            "' 2>/dev/null";
        // A nonzero exit, including a timeout, fails the test, but the file is still read so the
        // failure shows what was rendered.
        EXPECT_EQ(0, std::system(command.c_str()));
        return test::ReadFile(dom);
    }

    struct TAnswer {
        std::string Document;
        int Status;
        std::string Range;
        int ClientPort;  // tells the connection the answer went on
    };

    std::vector<TAnswer> TakeAnswers()
    {
        std::lock_guard lock(AnswersLock);
        // Swaps in an empty vector, so each call returns only the answers given since the one
        // before.
        return std::exchange(Answers, {});
    }

    test::TempDir Tmp;
    std::unique_ptr<THomeServer> Server;
    std::string Url;
    std::mutex AnswersLock;
    std::vector<TAnswer> Answers;
};

TEST_F(BrowserTest, HeadlessChromiumRendersTheServedSite)
{
    Tmp.Write("site/index.html", Page);
    Tmp.Write("site/app.mjs", Module);
    Tmp.Write("site/style.css", "#styled { color: rgb(255, 0, 0); }");
    Tmp.Write("site/img/pic.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect "
                                  "width='20' height='10'/></svg>");
    Tmp.Write("site/data.json", R"({"word": "arrived"})");
    const std::string rendered = Render("");
    // Each mark is looked for as an id attribute, and a failure prints the whole DOM.
    for (const char* mark : {"module-ran", "css-applied", "svg-loaded", "json-arrived"})
        EXPECT_NE(std::string::npos, rendered.find(std::string("id=\"") + mark + "\"")) << mark << "\n"
                                                                                        << rendered;
}

TEST_F(BrowserTest, AnEditedStylesheetShowsOnTheNextVisitAndUnchangedFilesAreRevalidated)
{
    Tmp.Write("site/look.html", R"(<!doctype html><html><head><link rel="stylesheet" href="look.css"></head>
<body><p id="styled">styled</p><script>
document.body.dataset.color = getComputedStyle(document.getElementById('styled')).color;
</script></body></html>
)");
    Tmp.Write("site/look.css", "#styled { color: rgb(255, 0, 0); }");
    EXPECT_NE(std::string::npos, Render("look.html").find("data-color=\"rgb(255, 0, 0)\""));
    // Drops the answers of the first visit, so the loop below sees only the second one.
    TakeAnswers();

    // Both stylesheets are the same length, so the second visit shows blue only if the change is
    // told by more than the file's size.
    Tmp.Write("site/look.css", "#styled { color: rgb(0, 0, 255); }");
    const std::string second = Render("look.html");
    EXPECT_NE(std::string::npos, second.find("data-color=\"rgb(0, 0, 255)\"")) << second;
    bool pageRevalidated = false;
    bool styleSentAgain = false;
    for (const TAnswer& answer : TakeAnswers()) {
        // The unchanged page must come back as 304, and the edited stylesheet in full as 200.
        pageRevalidated |= answer.Document == "/look.html" && answer.Status == 304;
        styleSentAgain |= answer.Document == "/look.css" && answer.Status == 200;
    }
    EXPECT_TRUE(pageRevalidated);
    EXPECT_TRUE(styleSentAgain);
}

// A browser keeps at most six connections to a host; a page of many files comes over those.
TEST_F(BrowserTest, APageOfSixtyImagesComesOverTheBrowsersFewConnections)
{
    std::string page = "<!doctype html><html><body>";
    for (int i = 0; i < 60; ++i) {
        const std::string name = "img/" + std::to_string(i) + ".svg";
        // Every image is four pixels wide, so each one counts as loaded by naturalWidth; the
        // rectangle's width of 1 to 4 keeps the files from being identical.
        Tmp.Write("site/" + name,
                  "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='" +
                      std::to_string(1 + i % 4) + "' height='4'/></svg>");
        page += "<img src='" + name + "'>";
    }
    page += R"(<script>
window.addEventListener('load', () => {
  const loaded = [...document.images].filter((i) => i.naturalWidth === 4).length;
  document.body.dataset.loaded = String(loaded);
});
</script></body></html>
)";
    Tmp.Write("site/many.html", page);
    const std::string rendered = Render("many.html");
    EXPECT_NE(std::string::npos, rendered.find("data-loaded=\"60\"")) << rendered.substr(0, 400);
    std::set<int> connections;
    int images = 0;
    // Distinct client ports count the connections, and each of the 60 image answers must have
    // status 200.
    for (const TAnswer& answer : TakeAnswers()) {
        connections.insert(answer.ClientPort);
        images += answer.Document.starts_with("/img/") && answer.Status == 200 ? 1 : 0;
    }
    EXPECT_EQ(60, images);
    EXPECT_LE(connections.size(), 6u);
}

// Cyrillic shows as written: a text file and a page that names no encoding come as UTF-8, and a
// page that names windows-1251 keeps it. The frames' texts are compared with escapes, which read
// the same whatever encoding the checking page is read in. A file without an extension is octets
// to the browser, never a script it runs.
TEST_F(BrowserTest, CyrillicTextAndPagesShowAsWritten)
{
    // UTF-8 bytes of the word the frames' script compares against; cp1251.html holds the same word
    // in windows-1251, and all three frames must match it.
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    Tmp.Write("site/hello.txt", privet + "\n");
    Tmp.Write("site/bare.html", "<!doctype html><html><body><p>" + privet + "</p></body></html>\n");
    Tmp.Write("site/cp1251.html", "<!doctype html><html><head><meta charset=\"windows-1251\"></head><body><p>"
                                  "\xCF\xF0\xE8\xE2\xE5\xF2</p></body></html>\n");
    // A file without an extension holding script text; a data-ran attribute in the DOM would mean
    // the browser ran it.
    Tmp.Write("site/LICENSE", "document.documentElement.dataset.ran = 'yes';\n");
    Tmp.Write("site/frames.html", R"(<!doctype html><html><body>
<iframe class="text" src="hello.txt"></iframe><iframe class="text" src="bare.html"></iframe>
<iframe class="text" src="cp1251.html"></iframe><script src="LICENSE"></script>
<script>
window.addEventListener('load', () => {
  const texts = [...document.querySelectorAll('iframe.text')].map((f) => f.contentDocument.body.innerText.trim());
  document.body.dataset.shown = texts.map((t) => (t === '\u041f\u0440\u0438\u0432\u0435\u0442' ? 'yes' : 'no')).join(',');
  document.body.dataset.texts = texts.map(encodeURIComponent).join('|');
});
</script></body></html>
)");
    const std::string rendered = Render("frames.html");
    // data-texts is not checked; it carries the frames' texts, encoded, so that a failure message
    // can show them.
    EXPECT_NE(std::string::npos, rendered.find("data-shown=\"yes,yes,yes\"")) << rendered;
    EXPECT_EQ(std::string::npos, rendered.find("data-ran")) << rendered;
}

// ---- An MP4 made here: silent MP3 frames, its index (the "moov" box) after the media data, as
// a recorder that cannot seek back writes it.

std::string Be32(std::uint32_t Value)
{
    // Big-endian, most significant byte first, as the MP4 box fields are written.
    return {static_cast<char>(Value >> 24), static_cast<char>(Value >> 16), static_cast<char>(Value >> 8),
            static_cast<char>(Value)};
}

std::string Be16(std::uint16_t Value)
{
    return {static_cast<char>(Value >> 8), static_cast<char>(Value)};
}

std::string Box(const char* Type, const std::string& Content)
{
    // The 32-bit size counts the 8-byte header of size and four-character type as well as the
    // content.
    return Be32(static_cast<std::uint32_t>(8 + Content.size())) + Type + Content;
}

// A box with a version and flags.
std::string FullBox(const char* Type, std::uint32_t Flags, const std::string& Content)
{
    // The first four content bytes hold the version byte and the 24-bit flags; the version is zero
    // for every Flags value used here.
    return Box(Type, Be32(Flags) + Content);
}

// An MPEG-4 descriptor with its tag and a one-byte length.
std::string Descriptor(char Tag, const std::string& Content)
{
    // The length is a single byte, so the content must stay under 128 bytes to be read as one
    // MPEG-4 size byte.
    return std::string(1, Tag) + static_cast<char>(Content.size()) + Content;
}

std::string Matrix()
{
    // Nine 32-bit values, 36 bytes, in the form the mvhd and tkhd boxes take.
    return Be32(0x10000) + Be32(0) + Be32(0) + Be32(0) + Be32(0x10000) + Be32(0) + Be32(0) + Be32(0) +
           Be32(0x40000000);
}

std::string SilentMp4(int Seconds)
{
    constexpr std::uint32_t Rate = 44100;
    constexpr std::uint32_t SamplesPerFrame = 1152;
    constexpr std::uint32_t FrameSize = 417;  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding
    // One frame more than the whole frames that fit, so the track lasts at least Seconds: for 600
    // seconds, 600 * 44100 / 1152 = 22968, so frames is 22969.
    const std::uint32_t frames = static_cast<std::uint32_t>(Seconds) * Rate / SamplesPerFrame + 1;
    // The four header bytes are set below; the rest of each frame stays zero.
    std::string frame(FrameSize, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';  // MPEG-1, layer III, no CRC
    frame[2] = '\x90';  // 128 kbit/s, 44.1 kHz
    frame[3] = '\xC0';  // mono; all-zero side information decodes to silence
    std::string media;
    for (std::uint32_t i = 0; i < frames; ++i)
        media += frame;

    const std::string ftyp = Box("ftyp", std::string("isom") + Be32(0x200) + "isomiso2mp41");
    // The media data starts just past the mdat header: ftyp is 8 + 4 + 4 + 12 = 28 bytes and the
    // mdat header adds 8, so 36.
    const std::uint32_t mediaOffset = static_cast<std::uint32_t>(ftyp.size() + 8);
    const std::uint32_t samples = frames * SamplesPerFrame;
    // Computed in 64 bits because samples * 1000 overflows 32; for 22969 frames, 26460288 samples
    // give 600006 ms.
    const std::uint32_t milliseconds = static_cast<std::uint32_t>(std::uint64_t{samples} * 1000 / Rate);

    const std::string esds =
        FullBox("esds", 0,
                Descriptor(3, Be16(1) + '\0' +
                                  Descriptor(4, std::string("\x6B\x15", 2) + std::string(3, '\0') +
                                                    Be32(128000) + Be32(128000)) +
                                  Descriptor(6, std::string(1, '\x02'))));
    const std::string mp4a = Box("mp4a", std::string(6, '\0') + Be16(1) + std::string(8, '\0') + Be16(1) +
                                             Be16(16) + Be16(0) + Be16(0) + Be32(Rate << 16) + esds);
    // One sample description, one run of frames each 1152 samples long, all frames in one chunk,
    // every frame FrameSize bytes, and that chunk at mediaOffset.
    const std::string stbl =
        Box("stbl", FullBox("stsd", 0, Be32(1) + mp4a) +
                        FullBox("stts", 0, Be32(1) + Be32(frames) + Be32(SamplesPerFrame)) +
                        FullBox("stsc", 0, Be32(1) + Be32(1) + Be32(frames) + Be32(1)) +
                        FullBox("stsz", 0, Be32(FrameSize) + Be32(frames)) +
                        FullBox("stco", 0, Be32(1) + Be32(mediaOffset)));
    const std::string minf =
        Box("minf", FullBox("smhd", 0, Be32(0)) +
                        Box("dinf", FullBox("dref", 0, Be32(1) + FullBox("url ", 1, ""))) + stbl);
    // The media header's timescale is the sample rate, so its duration is in samples, while mvhd
    // and tkhd below count in milliseconds.
    const std::string mdia = Box(
        "mdia", FullBox("mdhd", 0, Be32(0) + Be32(0) + Be32(Rate) + Be32(samples) + Be16(0x55C4) + Be16(0)) +
                    FullBox("hdlr", 0, Be32(0) + "soun" + std::string(12, '\0') + "Sound" + '\0') + minf);
    const std::string tkhd =
        FullBox("tkhd", 3,
                Be32(0) + Be32(0) + Be32(1) + Be32(0) + Be32(milliseconds) + std::string(8, '\0') + Be16(0) +
                    Be16(0) + Be16(0x100) + Be16(0) + Matrix() + Be32(0) + Be32(0));
    const std::string mvhd =
        FullBox("mvhd", 0,
                Be32(0) + Be32(0) + Be32(1000) + Be32(milliseconds) + Be32(0x10000) + Be16(0x100) +
                    std::string(10, '\0') + Matrix() + std::string(24, '\0') + Be32(2));
    // mdat comes before moov, so a player learns the layout only past 22969 * 417 = 9578073 bytes
    // of frames.
    return ftyp + Box("mdat", media) + Box("moov", mvhd + Box("trak", tkhd + mdia));
}

TEST_F(BrowserTest, AVideoWithItsIndexAtTheEndSeeks)
{
    // Ten minutes of frames, large enough that reading the whole file first would show in the
    // answers.
    Tmp.Write("site/clip.mp4", SilentMp4(600));
    Tmp.Write("site/watch.html",
              R"(<!doctype html><html><body><video id="v" src="clip.mp4" preload="auto"></video>
<script>
const v = document.getElementById('v');
const report = (text) => { const p = document.createElement('p'); p.id = 'result'; p.textContent = text; document.body.appendChild(p); };
v.addEventListener('loadedmetadata', () => { v.currentTime = 420; });
v.addEventListener('seeked', () => report('seekable ' + v.seekable.length + ' ' + v.seekable.start(0) + ' ' +
    v.seekable.end(0) + ' duration ' + v.duration + ' at ' + v.currentTime));
v.addEventListener('error', () => report('error ' + v.error.code));
</script></body></html>
)");
    const std::string rendered = Render("watch.html");
    std::smatch result;
    // The page reports one seekable range from 0, the range's end, the duration and the time
    // reached after seeking to 420.
    ASSERT_TRUE(std::regex_search(rendered, result,
                                  std::regex(R"(seekable 1 0 ([0-9.]+) duration ([0-9.]+) at ([0-9.]+))")))
        << rendered;
    // The seekable end and the duration are compared as the page wrote them, so they must match
    // exactly.
    EXPECT_EQ(result[1].str(), result[2].str());
    // 600006 ms of audio is 600.006 s, well inside the 0.1 s allowed.
    EXPECT_NEAR(600.0, std::stod(result[2].str()), 0.1);
    EXPECT_NEAR(420.0, std::stod(result[3].str()), 0.05);
    // Ten minutes make almost 10 MB: the browser fetched the index from the end of the file rather
    // than wait for the whole of it.
    bool rangedFromTheEnd = false;
    for (const TAnswer& answer : TakeAnswers())
        rangedFromTheEnd |=
            answer.Document == "/clip.mp4" && answer.Status == 206 && !answer.Range.starts_with("bytes=0-");
    EXPECT_TRUE(rangedFromTheEnd);
}

}  // namespace
}  // namespace vorbel
