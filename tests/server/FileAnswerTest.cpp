/*
 * Tests the decisions behind serving a file: reading a Range header against a size, making entity
 * tags, and choosing among whole, partial, not-modified and unsatisfiable answers from a request's
 * conditional headers, plus answering a tagged page from a stream. Ranges and decisions are
 * checked as tables of cases, each failure naming its case. The decision tests build requests
 * through ParseRequest and pass a fixed Now, so results do not depend on the clock.
 */
#include "server/FileAnswer.h"

#include "http/IdHTTPDate.h"
#include "http/IdHTTPRequestInfo.h"
#include "http/IdHTTPResponseInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vorbel {
namespace {

// For a 1000-byte file the last offset is 999, the edge several cases probe.
constexpr std::int64_t Size = 1000;

TEST(FileAnswerTest, RangeValuesAgainstAThousandBytes)
{
    struct Case {
        const char* Value;
        TRangeRequest::TKind Kind;
        std::int64_t First;
        std::int64_t Length;
    };
    // A suffix counts from the end, so -100 gives First 1000 - 100 = 900; an end past the file is
    // cut, so 990-5000 gives 1000 - 990 = 10 bytes. A start at 1000 or beyond, or a suffix of
    // zero, is unsatisfiable, while a start above its end counts as a syntax error.
    const Case cases[] = {
        {"bytes=0-99", TRangeRequest::Partial, 0, 100},
        {"bytes=500-599", TRangeRequest::Partial, 500, 100},
        {"bytes=900-", TRangeRequest::Partial, 900, 100},
        {"bytes=-100", TRangeRequest::Partial, 900, 100},
        {"bytes=999-999", TRangeRequest::Partial, 999, 1},
        {"bytes=0-0", TRangeRequest::Partial, 0, 1},
        {"bytes=990-5000", TRangeRequest::Partial, 990, 10},
        {"bytes=-5000", TRangeRequest::Partial, 0, 1000},
        {"bytes=0-99999999999999999999999", TRangeRequest::Partial, 0, 1000},
        {"BYTES = 1-2 ", TRangeRequest::Partial, 1, 2},
        {"bytes= , 3-4,", TRangeRequest::Partial, 3, 2},
        {"bytes=1000-", TRangeRequest::Unsatisfiable, 0, 0},
        {"bytes=1000-1001", TRangeRequest::Unsatisfiable, 0, 0},
        {"bytes=99999999999999999999999-", TRangeRequest::Unsatisfiable, 0, 0},
        {"bytes=-0", TRangeRequest::Unsatisfiable, 0, 0},
        // Syntax errors, other units and several ranges leave the whole file.
        {"bytes=5-4", TRangeRequest::Whole, 0, 0},
        {"bytes=abc", TRangeRequest::Whole, 0, 0},
        {"bytes=1-2x", TRangeRequest::Whole, 0, 0},
        {"bytes=+1-2", TRangeRequest::Whole, 0, 0},
        {"bytes=-", TRangeRequest::Whole, 0, 0},
        {"bytes=", TRangeRequest::Whole, 0, 0},
        {"bytes 0-1", TRangeRequest::Whole, 0, 0},
        {"items=0-1", TRangeRequest::Whole, 0, 0},
        {"bytes=0-1,5-6", TRangeRequest::Whole, 0, 0},
        {"bytes=0-1,x", TRangeRequest::Whole, 0, 0},
        {"", TRangeRequest::Whole, 0, 0},
    };
    for (const auto& c : cases) {
        const TRangeRequest range = ReadRangeRequest(c.Value, Size);
        EXPECT_EQ(c.Kind, range.Kind) << c.Value;
        // Only Partial carries a range worth comparing.
        if (c.Kind == TRangeRequest::Partial) {
            EXPECT_EQ(c.First, range.Range.First) << c.Value;
            EXPECT_EQ(c.Length, range.Range.Length) << c.Value;
        }
    }
}

TEST(FileAnswerTest, AnEmptyFileIsAlwaysSentWhole)
{
    // With size 0 every range, even -0 which is unsatisfiable against 1000 bytes, gives Whole
    // rather than an error.
    for (const char* value : {"bytes=0-", "bytes=-1", "bytes=0-0", "bytes=-0"})
        EXPECT_EQ(TRangeRequest::Whole, ReadRangeRequest(value, 0).Kind) << value;
}

TEST(FileAnswerTest, RangesBeyondFourGibibytes)
{
    // Five gibibytes, so sizes and offsets need 64 bits.
    constexpr std::int64_t FiveGiB = 5LL << 30;
    // Ten bytes, both ends inclusive, from a start past 32 bits.
    const TRangeRequest middle = ReadRangeRequest("bytes=4831838208-4831838217", FiveGiB);
    ASSERT_EQ(TRangeRequest::Partial, middle.Kind);
    EXPECT_EQ(4831838208LL, middle.Range.First);
    EXPECT_EQ(10, middle.Range.Length);
    const TRangeRequest tail = ReadRangeRequest("bytes=-3", FiveGiB);
    // A suffix counts back from the 64-bit size: FiveGiB - 3.
    EXPECT_EQ(FiveGiB - 3, tail.Range.First);
}

TEST(FileAnswerTest, EntityTagChangesWithEveryPartOfTheIdentity)
{
    // The fields are Size, ModifiedSeconds, ModifiedNanoseconds and Inode, in that order, as the
    // edits below show.
    const TFileIdentity base{100, 1700000000, 5, 42};
    const std::string tag = EntityTagOf(base);
    EXPECT_EQ('"', tag.front());
    EXPECT_EQ('"', tag.back());
    // Each copy differs from base in one field only, so each field alone must change the tag.
    TFileIdentity changed[] = {base, base, base, base};
    changed[0].Size = 101;
    changed[1].ModifiedSeconds += 1;
    changed[2].ModifiedNanoseconds += 1;
    changed[3].Inode += 1;
    for (const auto& other : changed)
        EXPECT_NE(tag, EntityTagOf(other));
    // The same identity gives the same tag each time.
    EXPECT_EQ(tag, EntityTagOf(base));
}

// A request with the given method and header lines for a file modified at Modified.
class FileAnswerDecisionTest : public ::testing::Test {
protected:
    static constexpr std::int64_t Modified = 1700000000;
    // An hour after the modification, past the window in which If-Range distrusts the date.
    static constexpr std::int64_t Now = Modified + 3600;

    TFileAnswer Decide(const std::vector<std::string>& Headers, const char* Method = "GET") const
    {
        const auto request = ParseRequest(std::string(Method) + " /f HTTP/1.1", Headers, "", true);
        return DecideFileAnswer(*request, File, Now);
    }

    static std::string Date(std::int64_t Seconds) { return FormatHttpDateUTC(Seconds); }

    // Size reuses the 1000-byte constant, so the range cases match the table above.
    TFileIdentity File{Size, Modified, 123456789, 77};
    // Initialised after File, by order of declaration, so the tag is that of this identity.
    std::string Tag = EntityTagOf(File);
};

TEST_F(FileAnswerDecisionTest, ConditionsAndRanges)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Headers;
        TFileAnswer::TKind Kind;
    };
    const std::string weakTag = "W/" + Tag;
    // If-Modified-Since matches at or after Modified, and a date with a numeric zone gives Whole.
    // If-None-Match also accepts W/ and decides instead of If-Modified-Since; If-Range needs an
    // exact strong match, so a weak tag or another date drops the range and sends the whole file.
    const Case cases[] = {
        {"no condition", {}, TFileAnswer::Whole},
        {"modified-since equal", {"If-Modified-Since: " + Date(Modified)}, TFileAnswer::NotModified},
        {"modified-since later", {"If-Modified-Since: " + Date(Modified + 60)}, TFileAnswer::NotModified},
        {"modified-since older", {"If-Modified-Since: " + Date(Modified - 1)}, TFileAnswer::Whole},
        {"modified-since malformed", {"If-Modified-Since: yesterday"}, TFileAnswer::Whole},
        {"modified-since with a zone",
         {"If-Modified-Since: Tue, 14 Nov 2023 22:13:20 +0000"},
         TFileAnswer::Whole},
        {"none-match names it", {"If-None-Match: " + Tag}, TFileAnswer::NotModified},
        {"none-match weakly", {"If-None-Match: " + weakTag}, TFileAnswer::NotModified},
        {"none-match in a list", {"If-None-Match: \"a\", \"b,c\", " + Tag}, TFileAnswer::NotModified},
        {"none-match star", {"If-None-Match: *"}, TFileAnswer::NotModified},
        {"none-match other", {"If-None-Match: \"other\""}, TFileAnswer::Whole},
        {"none-match garbage", {"If-None-Match: " + Tag.substr(1)}, TFileAnswer::Whole},
        {"none-match wins over modified-since",
         {"If-None-Match: \"other\"", "If-Modified-Since: " + Date(Modified)},
         TFileAnswer::Whole},
        {"range", {"Range: bytes=0-9"}, TFileAnswer::Partial},
        {"range unsatisfiable", {"Range: bytes=5000-"}, TFileAnswer::RangeNotSatisfiable},
        {"if-range tag", {"Range: bytes=0-9", "If-Range: " + Tag}, TFileAnswer::Partial},
        {"if-range other tag", {"Range: bytes=0-9", "If-Range: \"other\""}, TFileAnswer::Whole},
        {"if-range weak tag", {"Range: bytes=0-9", "If-Range: " + weakTag}, TFileAnswer::Whole},
        {"if-range date", {"Range: bytes=0-9", "If-Range: " + Date(Modified)}, TFileAnswer::Partial},
        {"if-range other date", {"Range: bytes=0-9", "If-Range: " + Date(Modified - 1)}, TFileAnswer::Whole},
        {"not modified before range",
         {"Range: bytes=0-9", "If-None-Match: " + Tag},
         TFileAnswer::NotModified},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Kind, Decide(c.Headers).Kind) << c.Name;

    // HEAD takes the same path as GET: 10-19 is 10 bytes from offset 10.
    const TFileAnswer head = Decide({"Range: bytes=10-19"}, "HEAD");
    EXPECT_EQ(TFileAnswer::Partial, head.Kind);
    EXPECT_EQ(10, head.Range.First);
    EXPECT_EQ(10, head.Range.Length);
    // POST is served as before: neither conditional nor ranged.
    EXPECT_EQ(TFileAnswer::Whole, Decide({"If-None-Match: *", "Range: bytes=0-9"}, "POST").Kind);
}

TEST_F(FileAnswerDecisionTest, AModificationDateTooRecentIsNoStrongValidatorForIfRange)
{
    // Edited within the second before the answer, a file could have changed again within the
    // same second: its date cannot vouch for the client's copy.
    const auto request =
        ParseRequest("GET /f HTTP/1.1", {"Range: bytes=0-9", "If-Range: " + Date(Modified)}, "", true);
    // Now equal to Modified, and one second later, both fall in the window; two seconds after is
    // the first that trusts the date.
    EXPECT_EQ(TFileAnswer::Whole, DecideFileAnswer(*request, File, Modified).Kind);
    EXPECT_EQ(TFileAnswer::Whole, DecideFileAnswer(*request, File, Modified + 1).Kind);
    EXPECT_EQ(TFileAnswer::Partial, DecideFileAnswer(*request, File, Modified + 2).Kind);
}

TEST(FileAnswerTest, ATaggedPageIsItsFileWithTheInsertsAndNeverHeldInMemory)
{
    const test::TempDir tmp;
    const std::string page = "<body>" + std::string(100000, 'x') + "</body>";
    auto file = std::make_unique<TFileStream>(tmp.Write("page.html", page), fmOpenRead);
    // The inserted text is "<T>"; its 3 characters are what the content length adds to the page's
    // size below.
    TPageInsertCache cache("<T>", "<X/>");
    const std::shared_ptr<const TPageInserts> inserts = cache.InsertsFor(*file, false);
    ASSERT_TRUE(inserts);
    EXPECT_EQ(inserts, cache.InsertsFor(*file, false)) << "scanned once per version of the file";
    const auto request = ParseRequest("GET /page.html HTTP/1.1", {}, "", true);
    TIdHTTPResponseInfo response(nullptr, nullptr);
    // The file stream is handed to the response, which sends it instead of copying it into
    // ContentText.
    AnswerWithTaggedPage(*request, response, std::move(file), "text/html", inserts);
    EXPECT_EQ("", response.ContentText);
    ASSERT_NE(nullptr, response.GetContentStream());
    EXPECT_EQ(static_cast<std::int64_t>(page.size()), response.ContentStreamLength);
    // ContentStreamLength is the file alone; GetContentLength adds each insert, here 3 bytes.
    EXPECT_EQ(static_cast<std::int64_t>(page.size() + 3), response.GetContentLength());
    ASSERT_TRUE(response.ContentInserts);
    EXPECT_EQ(1u, response.ContentInserts->size());
    // page.size() - 7 lands just before "</body>", whose 7 characters end the page.
    EXPECT_EQ(static_cast<std::int64_t>(page.size() - 7), response.ContentInserts->front().At);
    EXPECT_EQ("<T>", response.ContentInserts->front().Text);
}

TEST(FileAnswerTest, TextsHaveEntityTagsOfTheirOwn)
{
    // The tag depends on the text, letter case included.
    EXPECT_EQ(EntityTagOfText("script"), EntityTagOfText("script"));
    EXPECT_NE(EntityTagOfText("script"), EntityTagOfText("scripT"));
    const std::string tag = EntityTagOfText("");
    // Even the empty text gets a quoted tag with something between the quotes.
    EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
}

}  // namespace
}  // namespace vorbel
