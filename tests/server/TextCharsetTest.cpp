/*
 * Checks how a served file's content type gets its charset. ContentTypeOfText takes a media type,
 * the file's head and whether the file goes on past it, and appends charset=utf-8 only for text
 * types whose head is valid UTF-8 and declares no other charset. IsValidUtf8 is the byte check it
 * depends on, and TFileContentTypes applies the decision to a file stream, keeping it per file
 * version.
 */
#include "server/TextCharset.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace vorbel {
namespace {

using test::TempDir;

const std::string Privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "Привет" in UTF-8
// These bytes are not valid UTF-8, so each case using them has a head that fails the check.
const std::string PrivetCp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";

TEST(TextCharsetTest, TextTypesGetUtf8WhereTheirHeadIsAndNoPageDeclaresOtherwise)
{
    struct Case {
        const char* Name;
        const char* Type;
        std::string Head;
        const char* ContentType;
    };
    // A declaration counts only where the type reads one: meta charset or http-equiv in HTML, the
    // XML declaration's encoding, or @charset in CSS; one naming UTF-8 or utf8 keeps the addition,
    // but never over bytes that fail the check. Only a meta element counts, and one starting at
    // byte 1024 is ignored. A UTF-8 mark passes even before an invalid byte, a UTF-16 mark means
    // no charset, non-text types pass unchanged, and an empty type becomes
    // application/octet-stream.
    const Case cases[] = {
        {"ASCII", "text/plain", "plain words", "text/plain; charset=utf-8"},
        {"UTF-8", "text/plain", Privet, "text/plain; charset=utf-8"},
        {"empty", "text/plain", "", "text/plain; charset=utf-8"},
        {"Latin-1", "text/plain", "caf\xE9", "text/plain"},
        {"windows-1251 without a page", "text/csv", PrivetCp1251, "text/csv"},
        {"a BOM before bytes of no UTF-8", "text/plain", "\xEF\xBB\xBF\xFF", "text/plain; charset=utf-8"},
        {"UTF-16 by its BOM", "text/plain", std::string("\xFF\xFEh\0i\0", 6), "text/plain"},
        {"a page of UTF-8", "text/html", "<p>" + Privet + "</p>", "text/html; charset=utf-8"},
        {"meta charset windows-1251", "text/html",
         "<html><head><META Charset=\"windows-1251\"></head><p>" + PrivetCp1251, "text/html"},
        {"meta charset of ASCII bytes", "text/html", "<meta charset=koi8-r><p>only ASCII here</p>",
         "text/html"},
        {"meta http-equiv", "text/html",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"><p>ascii</p>",
         "text/html"},
        {"meta charset utf-8", "text/html", "<meta charset='UTF-8'><p>" + Privet, "text/html; charset=utf-8"},
        {"meta charset utf8", "text/html", "<meta charset=\"utf8\">", "text/html; charset=utf-8"},
        {"meta charset utf-8 on bytes of none", "text/html", "<meta charset=utf-8>caf\xE9", "text/html"},
        {"another meta first", "text/html",
         "<meta name=\"charset-note\" content=\"x\"><meta charset=\"windows-1251\">", "text/html"},
        {"another element", "text/html", "<metadata charset=\"koi8-r\"><p>ascii</p>",
         "text/html; charset=utf-8"},
        {"a declaration past 1 KiB", "text/html", std::string(1024, ' ') + "<meta charset=\"windows-1251\">",
         "text/html; charset=utf-8"},
        {"a BOM before a declaration", "text/html", "\xEF\xBB\xBF<meta charset=\"windows-1251\">",
         "text/html"},
        {"XML of Latin-1", "application/xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
         "application/xml"},
        {"XML of UTF-8", "application/xml", "<?xml version='1.0' encoding='utf-8'?><a>" + Privet + "</a>",
         "application/xml; charset=utf-8"},
        {"SVG", "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml; charset=utf-8"},
        {"SVG of windows-1251", "image/svg+xml", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><svg/>",
         "image/svg+xml"},
        {"JSON", "application/json", "{\"a\": \"" + Privet + "\"}", "application/json; charset=utf-8"},
        {"manifest", "application/manifest+json", "{}", "application/manifest+json; charset=utf-8"},
        {"script", "application/javascript", "let a = 1;", "application/javascript; charset=utf-8"},
        {"a meta inside a script", "text/javascript", "s = '<meta charset=\"koi8-r\">';",
         "text/javascript; charset=utf-8"},
        {"stylesheet with @charset", "text/css", "@charset \"windows-1251\"; p {}", "text/css"},
        {"stylesheet with @charset utf-8", "text/css", "@charset \"UTF-8\"; p {}", "text/css; charset=utf-8"},
        {"an image", "image/png", "\x89PNG\r\n", "image/png"},
        {"a font", "font/woff2", "wOF2", "font/woff2"},
        {"an unknown type", "", "<script>alert(1)</script>", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ContentType, ContentTypeOfText(c.Type, c.Head, false)) << c.Name;
}

TEST(TextCharsetTest, OnlyTheFirstFourKibibytesDecide)
{
    // With CharsetHeadSize ASCII bytes the invalid byte lies just past the head and is never
    // looked at; one byte fewer brings it inside, and the check fails.
    const std::string ascii(CharsetHeadSize, 'a');
    EXPECT_EQ("text/plain; charset=utf-8", ContentTypeOfText("text/plain", ascii + "\xE9", false));
    EXPECT_EQ("text/plain", ContentTypeOfText("text/plain", ascii.substr(1) + "\xE9", false));
    // A character cut by the end of the head counts only when the file goes on.
    const std::string cut = ascii.substr(3) + "\xD0\x9F\xD1";
    EXPECT_EQ("text/plain; charset=utf-8", ContentTypeOfText("text/plain", cut, true));
    EXPECT_EQ("text/plain", ContentTypeOfText("text/plain", cut, false));
}

TEST(TextCharsetTest, Utf8IsValidWithoutOverlongFormsSurrogatesOrCodePointsPastTheLast)
{
    struct Case {
        const char* Name;
        std::string Bytes;
        bool Valid;
        bool ValidIfCut;
    };
    // Each case is prefixed with "a", so every sequence follows a valid byte. The cut flag
    // forgives only an incomplete sequence at the end whose bytes so far could still be valid: a
    // cut surrogate or a lead followed by ASCII is rejected either way.
    const Case cases[] = {
        {"two bytes", "\xC3\xA9", true, true},
        {"three bytes", "\xE2\x82\xAC", true, true},
        {"four bytes", "\xF0\x9F\x98\x80", true, true},
        {"the last code point", "\xF4\x8F\xBF\xBF", true, true},
        {"a lone continuation byte", "\x80", false, false},
        {"an overlong slash", "\xC0\xAF", false, false},
        {"an overlong two-byte lead", "\xC1\xBF", false, false},
        {"an overlong three bytes", "\xE0\x80\xAF", false, false},
        {"an overlong four bytes", "\xF0\x80\x80\xAF", false, false},
        {"a surrogate", "\xED\xA0\x80", false, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, false},
        {"a lead of no sequence", "\xF5\x80\x80\x80", false, false},
        {"a lead cut", "\xE2", false, true},
        {"a sequence cut", "\xF0\x9F\x98", false, true},
        {"a cut surrogate", "\xED\xA0", false, false},
        {"an ASCII byte inside",
         "\xE2\x82"
         "a",
         false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Valid, IsValidUtf8("a" + c.Bytes, false)) << c.Name;
        EXPECT_EQ(c.ValidIfCut, IsValidUtf8("a" + c.Bytes, true)) << c.Name;
    }
}

// Sets the modification time of the file at Path to Seconds since the epoch.
void SetModified(const std::string& Path, time_t Seconds)
{
    // Access and modification times are both set to whole seconds, so the version seen after each
    // write is exactly the one chosen.
    const timespec times[2] = {{Seconds, 0}, {Seconds, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, Path.c_str(), times, 0));
}

TEST(TextCharsetTest, AFileIsDecidedOncePerVersionAndLeftAtItsStart)
{
    TempDir tmp;
    TFileContentTypes types;
    // Every decision must leave the stream at position 0, so the caller can serve it from the
    // start after its head was read.
    const auto typeOf = [&types](const std::string& Path, const std::string& Type) {
        TFileStream file(Path, fmOpenRead | fmShareDenyNone);
        const std::string decided = types.ContentTypeOf(Type, file);
        EXPECT_EQ(0, file.GetPosition());
        return decided;
    };
    // A two-byte sequence follows caf, so the head is valid UTF-8 and the first decision adds the
    // charset.
    const std::string path = tmp.Write("page.txt", "caf\xC3\xA9");
    SetModified(path, 1000000000);
    EXPECT_EQ("text/plain; charset=utf-8", typeOf(path, "text/plain"));

    // Bytes changed behind the same size and time are the same version: the decision stands.
    tmp.Write("page.txt", "caf\xE9\xE9");
    // Writing moved the time, so it is set back; with the same 5-byte size and the same second,
    // the kept decision is reused despite the invalid bytes.
    SetModified(path, 1000000000);
    EXPECT_EQ("text/plain; charset=utf-8", typeOf(path, "text/plain"));
    // A new time makes a new version, decided anew.
    SetModified(path, 1000000001);
    // One second later the new bytes are checked, fail UTF-8, and lose the charset.
    EXPECT_EQ("text/plain", typeOf(path, "text/plain"));

    // A non-text type passes unchanged and the empty type becomes application/octet-stream,
    // whatever decision was kept for the file's text.
    EXPECT_EQ("image/png", typeOf(path, "image/png"));
    EXPECT_EQ("application/octet-stream", typeOf(path, ""));
}

}  // namespace
}  // namespace vorbel
