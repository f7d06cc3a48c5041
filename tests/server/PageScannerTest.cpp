/*
 * Checks TPageScanner, which is fed a page in pieces and, on Finish, reports where an element can
 * be inserted or that the page must be left alone, and ScanPage, which runs it over a file stream.
 * Tagged feeds each page as two pieces cut at every possible point, so a scanner that carries its
 * state across Feed calls must give the same mark wherever the page is cut.
 */
#include "server/PageScanner.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace vorbel {
namespace {

// The page with "<T>" where the scanner puts an element, fed in one piece and split at Split.
std::string Tagged(const std::string& Page, bool Xhtml, std::size_t Split)
{
    // The constructor flag turns on XHTML handling, which only the last three cases use.
    TPageScanner scanner(Xhtml);
    scanner.Feed(Page.data(), Split);
    scanner.Feed(Page.data() + Split, Page.size() - Split);
    // Finish comes after every Feed; ElementAt counts bytes from the start of the whole page,
    // which is why it indexes Page directly.
    const TPageMarks marks = scanner.Finish();
    return marks.Untouchable ? "untouched"
                             : std::string(Page).insert(static_cast<std::size_t>(marks.ElementAt), "<T>");
}

TEST(PageScannerTest, TheElementGoesBeforeTheRealBodyEndAndNeverIntoTextThatIsNoMarkup)
{
    struct Case {
        const char* Page;
        const char* Tagged;
        bool Xhtml = false;
    };
    // The mark goes before the last </body> that lies in markup, matched without regard to case
    // and allowing a space before >, or else at the page's end. Comments, script, style, textarea,
    // title, CDATA and attribute values are skipped over, and a comment or script left open puts
    // the mark before its opening. A self-closed script counts as closed only in XHTML mode.
    const Case cases[] = {
        {"<p>x</p></body></html>", "<p>x</p><T></body></html>"},
        {"<BODY>x</BODY>\n", "<BODY>x<T></BODY>\n"},
        {"a</Body>b</bOdY>c", "a</Body>b<T></bOdY>c"},
        {"<p>no end", "<p>no end<T>"},
        {"", "<T>"},
        {"</body >", "<T></body >"},
        {"<!DOCTYPE html><body>x</body>", "<!DOCTYPE html><body>x<T></body>"},
        {"<body>x</body>\n<!-- old: </body> -->", "<body>x<T></body>\n<!-- old: </body> -->"},
        {"<body><!--></body>", "<body><!--><T></body>"},
        {"<body><!---></body>", "<body><!---><T></body>"},
        {"<body><script>var s = '</body>';</script></body>",
         "<body><script>var s = '</body>';</script><T></body>"},
        {"<p>x<script>s = '</body>'</script>", "<p>x<script>s = '</body>'</script><T>"},
        {"<SCRIPT type=module>'</body>'</SCRIPT ></body>",
         "<SCRIPT type=module>'</body>'</SCRIPT ><T></body>"},
        {"<script>a</scriptx></body></script>b</body>", "<script>a</scriptx></body></script>b<T></body>"},
        {"<style>/* </body> */</style></body>", "<style>/* </body> */</style><T></body>"},
        {"<textarea></body></textarea></body>", "<textarea></body></textarea><T></body>"},
        {"<title></body></title><body>x</body>", "<title></body></title><body>x<T></body>"},
        {"<body><![CDATA[</body>]]></body>", "<body><![CDATA[</body>]]><T></body>"},
        {"<div title=\"a></body>\">x</div></body>", "<div title=\"a></body>\">x</div><T></body>"},
        {"<div title='</body>'>x</div>", "<div title='</body>'>x</div><T>"},
        {"<body>x<!-- note", "<body>x<T><!-- note"},
        {"<p>x<script>var a", "<p>x<T><script>var a"},
        {"<p>x<script src=a.js/></body>", "<p>x<T><script src=a.js/></body>"},
        {"a < b and c <= d</body>", "a < b and c <= d<T></body>"},
        {"<bodyx></bodyx>", "<bodyx></bodyx><T>"},
        {"<html><body/><p/></html>\n", "<html><body/><p/><T></html>\n", true},
        {"<html><script src=\"a.js\"/></body></html>", "<html><script src=\"a.js\"/><T></body></html>", true},
        {"<html><p>x</p></html>", "<html><p>x</p><T></html>", true},
    };
    for (const auto& c : cases) {
        const std::string page = c.Page;
        // Splits run up to page.size() inclusive, so an empty first and an empty last piece are
        // both tried; ASSERT stops at the first failing split.
        for (std::size_t split = 0; split <= page.size(); ++split)
            ASSERT_EQ(c.Tagged, Tagged(page, c.Xhtml, split)) << page << " split at " << split;
    }
}

TEST(PageScannerTest, APageInAnEncodingThatIsNoSingleByteTextIsLeftUntouched)
{
    struct Case {
        std::string Bytes;
        bool Untouchable;
    };
    // A UTF-16 byte order mark in either order, or zero bytes among the opening bytes, makes the
    // page untouchable, while a UTF-8 mark does not; a zero byte after 600 others is not taken as
    // a sign.
    const Case cases[] = {
        {"<p>x</p>", false},
        {"\xEF\xBB\xBF<p>UTF-8 with its mark</p>", false},
        {std::string("\xFF\xFE<\0p\0>\0", 8), true},
        {std::string("\xFE\xFF\0<\0p\0>", 8), true},
        {std::string("<\0p\0>\0", 6), true},
        {std::string(600, 'x') + std::string(1, '\0'), false},
    };
    for (const auto& c : cases) {
        TPageScanner scanner(false);
        scanner.Feed(c.Bytes.data(), c.Bytes.size());
        EXPECT_EQ(c.Untouchable, scanner.Finish().Untouchable) << c.Bytes.size();
    }
}

TEST(PageScannerTest, AFileIsScannedInPiecesFromItsStart)
{
    const test::TempDir tmp;
    // Longer than one piece, with the body's end in the last.
    const std::string page = "<body>" + std::string(200000, 'x') + "</body>";
    TFileStream file(tmp.Write("page.html", page), fmOpenRead);
    // ScanPage must read from the file's start despite the offset of 100 and leave the position at
    // 0; ElementAt lands 7 bytes before the end, where </body> begins.
    file.SetPosition(100);
    const TPageMarks marks = ScanPage(file, false);
    EXPECT_EQ(static_cast<std::int64_t>(page.size() - 7), marks.ElementAt);
    EXPECT_EQ(0, file.GetPosition());
}

}  // namespace
}  // namespace vorbel
