/*
 * Unit tests for TIdHeaderList and the string helpers beside it (WrapLine, FetchToken, LastPos,
 * TryStrToInt, TryStrToInt64). They cover name lookup in any case, unfolding of continuation
 * lines, in-place replacement and deletion by StoreHeader, and folding long values so that they
 * read back unchanged and never leave an empty line. Each test builds its list from literal lines
 * through ListOf and compares whole line lists through LinesOf.
 */
#include "http/IdHeaderList.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>

namespace vorbel {
namespace {

// Adds each line as given, so continuation lines and lines without a colon are kept as they are.
TIdHeaderList ListOf(std::initializer_list<const char*> Lines)
{
    TIdHeaderList list;
    for (const char* line : Lines)
        list.Add(line);
    return list;
}

std::vector<std::string> LinesOf(const TIdHeaderList& List)
{
    return std::vector<std::string>(List.begin(), List.end());
}

TEST(IdHeaderListTest, HeaderValueFindsTheFirstLineOfANameInAnyCase)
{
    struct Case {
        std::initializer_list<const char*> Lines;
        const char* Name;
        const char* Value;
    };
    // A header's name is everything before the first colon, blanks included, and it must match the
    // requested name in full. The value is trimmed, and a line starting with a blank or tab
    // continues the line above.
    const Case cases[] = {
        {{"content-type: text/html"}, "Content-Type", "text/html"},
        {{"Content-Type: text/html"}, "CONTENT-TYPE", "text/html"},
        {{"X-A:value"}, "X-A", "value"},
        {{"X-A:  value  "}, "X-A", "value"},
        {{"X-A: \t value\r"}, "x-a", "value"},
        {{"X-A: first", "X-A: second"}, "X-A", "first"},
        {{"X-A: one", " two", "\tthree"}, "X-A", "one two three"},
        {{"X-A: one", "   two   ", "X-B: other"}, "X-A", "one two"},
        {{"X-A:", " folded"}, "X-A", "folded"},
        {{"X-A: a:b:c"}, "X-A", "a:b:c"},
        {{"X-A: v"}, "X-AB", ""},
        {{"X-AB: v"}, "X-A", ""},
        {{"X-A : v"}, "X-A", ""},  // the name runs to the colon, blank included
        {{"X-A:: v"}, "X-A:", ""},
        {{"no colon here"}, "no colon here", ""},
        {{}, "Host", ""},
    };
    for (const auto& c : cases) {
        const TIdHeaderList list = ListOf(c.Lines);
        EXPECT_EQ(c.Value, list.HeaderValue(c.Name)) << c.Name;
    }
}

TEST(IdHeaderListTest, UnfoldingJoinsTheWordsOfContinuationLinesWithOneBlank)
{
    struct Case {
        std::initializer_list<const char*> Lines;
        const char* Value;
    };
    // Blank-only and control-only continuation lines add nothing. Blanks inside a line are kept as
    // they are, and only the joins between lines become a single blank.
    const Case cases[] = {
        {{"X-A: one", " ", "\ttwo", "  \t "}, "one two"},
        {{"X-A:", " ", " \x01 ", " two"}, "two"},
        {{"X-A:   ", "   "}, ""},
        {{"X-A: a  b", " c\t\td "}, "a  b c\t\td"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Value, ListOf(c.Lines).HeaderValue("X-A")) << *c.Lines.begin();

    // The largest block a request may carry: 1024 continuation lines at the line limit.
    TIdHeaderList list = ListOf({"Accept: x"});
    const std::string word(16000, 'a');
    for (int i = 0; i < 1024; ++i)
        list.Add(" " + word);
    const std::string value = list.HeaderValue("Accept");
    // "x" plus 1024 times a blank and the 16000-character word: 1 + 1024 * 16001 = 16385025
    // characters.
    EXPECT_EQ(2 + 1024 * (word.size() + 1) - 1, value.size());
    EXPECT_EQ("x " + word + " " + word, value.substr(0, 2 + 2 * word.size() + 1));
}

TEST(IdHeaderListTest, UnfoldingCanBeSwitchedOff)
{
    TIdHeaderList list = ListOf({"X-A: one", " two", "\tthree"});
    // With unfolding off, HeaderValue returns only the first line's value.
    list.UnfoldLines = false;
    EXPECT_EQ("one", list.HeaderValue("X-A"));
}

TEST(IdHeaderListTest, NamesAreUpperCasedUnlessCaseSensitive)
{
    TIdHeaderList list = ListOf({"Content-Type: text/html", "no colon", " continued"});
    // A line with no colon and a continuation line have no name, so FindHeader cannot find "no
    // colon".
    EXPECT_EQ("CONTENT-TYPE", list.NameAt(0));
    EXPECT_EQ("", list.NameAt(1));
    EXPECT_EQ("", list.NameAt(2));
    EXPECT_EQ(-1, list.FindHeader("no colon"));
    list.CaseSensitive = true;
    EXPECT_EQ("Content-Type", list.NameAt(0));
    // CaseSensitive changes only how NameAt reports names, not how FindHeader matches them.
    EXPECT_EQ(0, list.FindHeader("content-type"));  // lookups ignore case all the same
}

TEST(IdHeaderListTest, ValueAtOutOfRangeIsEmpty)
{
    const TIdHeaderList list = ListOf({"A: 1"});
    // Indexes below 0 or at Count() and above give an empty string.
    EXPECT_EQ("", list.ValueAt(-1));
    EXPECT_EQ("", list.ValueAt(1));
    EXPECT_EQ("1", list.ValueAt(0));
}

TEST(IdHeaderListTest, CollectValuesGathersEveryLineOfTheNameInOrder)
{
    // Values are appended after what the target list already holds, a continuation line is joined
    // into its value, and a null target is accepted without a crash.
    const TIdHeaderList list = ListOf({"Cookie: a=1", "Host: h", "cookie: b=2", " c=3", "COOKIE: d=4"});
    TStringList values;
    values.Add("kept");
    list.CollectValues("Cookie", &values);
    EXPECT_EQ((std::vector<std::string>{"kept", "a=1", "b=2 c=3", "d=4"}),
              std::vector<std::string>(values.begin(), values.end()));
    list.CollectValues("Cookie", nullptr);
}

TEST(IdHeaderListTest, StoreHeaderReplacesInPlaceAppendsOrDeletes)
{
    struct Case {
        std::initializer_list<const char*> Before;
        const char* Name;
        const char* Value;
        std::vector<std::string> After;
    };
    // The first matching line is replaced in place under the name as given, and its continuation
    // lines go with it. A missing name is appended, an empty value deletes the header, and later
    // duplicates are left alone.
    const Case cases[] = {
        {{"A: 1", "Server: x", "B: 2"}, "server", "y", {"A: 1", "server: y", "B: 2"}},
        {{"A: 1"}, "Server", "y", {"A: 1", "Server: y"}},
        {{"A: 1"}, "Server", "", {"A: 1"}},
        {{"A: 1", "Server: x", " more", "\tmore", "B: 2"}, "Server", "", {"A: 1", "B: 2"}},
        {{"A: 1", "Server: x", " more", "B: 2"}, "Server", "y", {"A: 1", "Server: y", "B: 2"}},
        {{"Server: x", "Server: z"}, "Server", "y", {"Server: y", "Server: z"}},
    };
    for (const auto& c : cases) {
        TIdHeaderList list = ListOf(c.Before);
        list.StoreHeader(c.Name, c.Value);
        EXPECT_EQ(c.After, LinesOf(list)) << c.Name << "=" << c.Value;
    }
}

TEST(IdHeaderListTest, WithoutFoldingStoreKeepsContinuationLinesAndOneLongLine)
{
    TIdHeaderList list = ListOf({"Server: x", " more", "B: 2"});
    // With folding off, the value stays on one line whatever FoldLinesLength says, and the old
    // continuation line " more" is kept, even after the header itself is deleted.
    list.FoldLines = false;
    list.FoldLinesLength = 10;
    list.StoreHeader("Server", "a value far longer than ten columns");
    EXPECT_EQ((std::vector<std::string>{"Server: a value far longer than ten columns", " more", "B: 2"}),
              LinesOf(list));
    list.StoreHeader("Server", "");
    EXPECT_EQ((std::vector<std::string>{" more", "B: 2"}), LinesOf(list));
}

TEST(IdHeaderListTest, StoreFoldsLongValuesInPlaceAndReadingJoinsThem)
{
    TIdHeaderList list = ListOf({"A: 1", "X-A: old", " old continuation", "B: 2"});
    list.FoldLinesLength = 10;
    // At a length of 10, "X-A: aaa bbb ccc" is split after "aaa", and the old continuation line is
    // dropped.
    list.StoreHeader("X-A", "aaa bbb ccc");
    EXPECT_EQ((std::vector<std::string>{"A: 1", "X-A: aaa", " bbb ccc", "B: 2"}), LinesOf(list));
    EXPECT_EQ("aaa bbb ccc", list.HeaderValue("X-A"));
}

TEST(IdHeaderListTest, FoldedWordsReadBackAsStored)
{
    std::string value;
    for (int i = 0; i < 60; ++i)
        value += (i ? " word" : "word") + std::to_string(i) + (i % 7 == 6 ? "," : "");
    for (const int length : {20, 40, 78}) {
        TIdHeaderList list;
        list.FoldLinesLength = length;
        list.StoreHeader("X-Long", value);
        EXPECT_GT(list.Count(), 1) << length;
        for (int i = 0; i < list.Count(); ++i) {
            // The continuation blank, and the blank after a comma a line broke at, may pass the limit.
            EXPECT_LE(list[i].size(), static_cast<std::size_t>(length) + 2) << list[i];
            if (i > 0) {
                EXPECT_EQ(' ', list[i][0]) << list[i];
            }
        }
        EXPECT_EQ(value, list.HeaderValue("X-Long")) << length;
    }
}

TEST(IdHeaderListTest, FoldingNeverLeavesAnEmptyLine)
{
    // A value ending in blanks or controls once folded a last line of nothing but those, which
    // trimmed to an empty line: the end of the header block.
    struct Case {
        std::string Value;
        int Length;
        std::string ReadBack;
    };
    // Each value ends in, or holds, runs of blanks or control characters, with lengths small
    // enough to force a break in every case.
    const Case cases[] = {
        {std::string(17, '\0'), 1, ""},
        {"aaa bbb \x01\x02\x03", 6, "aaa bbb"},
        {"aaa,  \x01\x02", 4, "aaa,"},
        {"a \x01 \x01 b", 2, "a b"},  // an empty line in the middle, too
    };
    for (const auto& c : cases) {
        TIdHeaderList list = ListOf({"A: 1", "B: 2"});
        list.FoldLinesLength = c.Length;
        list.StoreHeader("A", c.Value);
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_FALSE(list[i].empty()) << ::testing::PrintToString(LinesOf(list));
        // The header stays in place at the front, so "B: 2" is still last.
        EXPECT_EQ("B: 2", list[list.Count() - 1]);
        EXPECT_EQ(c.ReadBack, list.HeaderValue("A"));
    }
}

TEST(IdHeaderListTest, WrapLineBreaksAtTheLastBreakCharOutsideQuotes)
{
    struct Case {
        const char* Line;
        const char* BreakChars;
        int MaxCol;
        const char* Wrapped;
    };
    // A break leaves its break character at the end of the line and starts the next line with the
    // continuation blank, as "aaa \r\n bbb".
    const Case cases[] = {
        {"aaa bbb ccc", " ", 5, "aaa \r\n bbb \r\n ccc"},
        {"aaa bbb ccc", " ", 78, "aaa bbb ccc"},
        {"aaa,bbb", ",", 4, "aaa,\r\n bbb"},
        {"aaa bbb c", " ", 8, "aaa bbb c"},         // no break before a last character
        {"abcdefgh", " ", 3, "abcdefgh"},           // nowhere to break
        {"\"a b c d\"", " ", 2, "\"a b c d\""},     // never inside quotes
        {"ab\r\n cd ef", " ", 78, "ab\r\n cd ef"},  // a break already there stays single
        {"", " ", 5, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Wrapped, WrapLine(c.Line, "\r\n ", c.BreakChars, c.MaxCol)) << c.Line;
}

TEST(IdHeaderListTest, FetchTokenCutsAtTheFirstDelimiter)
{
    struct Case {
        const char* Text;
        const char* Delimiter;
        bool Delete;
        const char* Token;
        const char* Rest;
    };
    // Without a match, the whole text is the token and, when deleting, the text becomes empty.
    // With Delete false the text is left as it was, and the delimiter is matched with case.
    const Case cases[] = {
        {"a:b:c", ":", true, "a", "b:c"}, {":b", ":", true, "", "b"},      {"ab", ":", true, "ab", ""},
        {"a::b", "::", true, "a", "b"},   {"a:b", ":", false, "a", "a:b"}, {"ab", ":", false, "ab", "ab"},
        {"", ":", true, "", ""},          {"aXb", "x", true, "aXb", ""},  // case matters
    };
    for (const auto& c : cases) {
        std::string text = c.Text;
        EXPECT_EQ(c.Token, FetchToken(text, c.Delimiter, c.Delete)) << c.Text;
        EXPECT_EQ(c.Rest, text) << c.Text;
    }
}

TEST(IdHeaderListTest, LastPosFindsTheLastOccurrenceAtOrBeforeStart)
{
    struct Case {
        const char* Sub;
        const char* Text;
        int Start;
        int Position;
    };
    // Positions count from 1, and 0 means not found. A Start of -1 or past the end searches the
    // whole text, letters match in any case, and an empty Sub gives 0.
    const Case cases[] = {
        {" ", "GET / HTTP/1.1", -1, 6}, {" ", "GET", -1, 0},   {"ab", "xABy", -1, 2},
        {"ab", "abab", -1, 3},          {"ab", "abab", 10, 3}, {"ab", "abab", 2, 1},
        {"ab", "abab", 0, 0},           {"", "abc", -1, 0},    {"abcd", "abc", -1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Position, LastPos(c.Sub, c.Text, c.Start)) << c.Sub << " in " << c.Text;
}

TEST(IdHeaderListTest, NumbersAreDecimalWithinRange)
{
    struct Case {
        const char* Text;
        bool Valid32;
        bool Valid64;
        std::int64_t Value;
    };
    // Only plain decimal with an optional single sign is accepted, with no blanks or hex.
    // "2147483648" is valid only for the 64-bit parse, and on failure the output keeps its -99.
    const Case cases[] = {
        {"0", true, true, 0},
        {"42", true, true, 42},
        {"-5", true, true, -5},
        {"+7", true, true, 7},
        {"2147483647", true, true, 2147483647},
        {"2147483648", false, true, 2147483648LL},
        {"9223372036854775807", false, true, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", false, false, 0},
        {"", false, false, 0},
        {"+", false, false, 0},
        {"-", false, false, 0},
        {"+-1", false, false, 0},
        {" 42", false, false, 0},
        {"42 ", false, false, 0},
        {"4 2", false, false, 0},
        {"0x10", false, false, 0},
        {"abc", false, false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t value32 = -99;
        std::int64_t value64 = -99;
        EXPECT_EQ(c.Valid32, TryStrToInt(c.Text, value32)) << c.Text;
        EXPECT_EQ(c.Valid64, TryStrToInt64(c.Text, value64)) << c.Text;
        if (c.Valid32) {
            EXPECT_EQ(c.Value, value32) << c.Text;
        }
        EXPECT_EQ(c.Valid64 ? c.Value : -99, value64) << c.Text;
    }
}

}  // namespace
}  // namespace vorbel
