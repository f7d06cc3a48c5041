/*
 * Unit tests for TIdMimeTable, which maps file extensions to content types. They check the
 * built-in web types, which work when the system list file is missing, and how a mime.types file
 * adds types without replacing built-in ones. They also check that AddMimeType sets a type in any
 * case.
 */
#include "http/IdMimeTable.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

using test::TempDir;

TEST(IdMimeTableTest, BuiltInWebTypesNeedNoSystemList)
{
    struct Case {
        const char* FileName;
        const char* Type;
    };
    const Case cases[] = {
        {"index.html", "text/html"},
        {"a.css", "text/css"},
        {"app.js", "text/javascript"},
        {"mod.mjs", "text/javascript"},
        {"d.json", "application/json"},
        {"app.js.map", "application/json"},
        {"i.svg", "image/svg+xml"},
        {"m.wasm", "application/wasm"},
        {"p.png", "image/png"},
        {"p.jpg", "image/jpeg"},
        {"p.gif", "image/gif"},
        {"p.webp", "image/webp"},
        {"p.avif", "image/avif"},
        {"favicon.ico", "image/x-icon"},
        {"f.woff", "font/woff"},
        {"f.woff2", "font/woff2"},
        {"f.ttf", "font/ttf"},
        {"f.otf", "font/otf"},
        {"r.txt", "text/plain"},
        {"s.xml", "application/xml"},
        {"d.pdf", "application/pdf"},
        {"v.mp4", "video/mp4"},
        {"v.webm", "video/webm"},
        {"a.mp3", "audio/mpeg"},
        {"a.ogg", "audio/ogg"},
        {"a.wav", "audio/wav"},
        {"z.zip", "application/zip"},
        {"/dir.d/INDEX.HTML", "text/html"},
        {"noext", ""},
        {"x.unknownext", ""},
    };
    TempDir tmp;
    // The file does not exist, so only built-in types can answer.
    const TIdMimeTable table(tmp.Path + "/missing.types");
    for (const auto& c : cases)
        EXPECT_EQ(c.Type, table.GetFileMIMEType(c.FileName)) << c.FileName;
    // GetMIMEType takes the extension with its dot and matches it in any case.
    EXPECT_EQ("text/css", table.GetMIMEType(".CSS"));
}

TEST(IdMimeTableTest, SystemListAddsTypesButCannotOverrideBuiltInOnes)
{
    TempDir tmp;
    // Text after "#" is ignored, the first type listed for an extension wins over a later one, and
    // a type with no extensions adds nothing.
    const std::string file = tmp.Write("mime.types", "# comment js\n"
                                                     "text/plain\t\t\tjs mjs css\n"
                                                     "application/x-first   dup\n"
                                                     "application/x-second  dup\n"
                                                     "\n"
                                                     "application/x-foo foo FOO2 # trailing comment bar\n"
                                                     "application/x-lonely\n");
    const TIdMimeTable table(file);
    // The file maps js, mjs and css to text/plain, but the built-in types stay.
    EXPECT_EQ("text/javascript", table.GetMIMEType(".js"));
    EXPECT_EQ("text/javascript", table.GetMIMEType(".mjs"));
    EXPECT_EQ("text/css", table.GetMIMEType(".css"));
    EXPECT_EQ("application/x-foo", table.GetMIMEType(".foo"));
    EXPECT_EQ("application/x-foo", table.GetMIMEType(".foo2"));
    EXPECT_EQ("application/x-first", table.GetMIMEType(".dup"));
    EXPECT_EQ("", table.GetMIMEType(".bar"));
    EXPECT_EQ("", table.GetMIMEType(".comment"));
}

TEST(IdMimeTableTest, AddMimeTypeSetsATypeInAnyCase)
{
    TempDir tmp;
    TIdMimeTable table(tmp.Path + "/missing.types");
    // An extension given in capitals is found in lower case, and a second AddMimeType for the same
    // extension replaces the first.
    table.AddMimeType(".MD", "text/markdown");
    EXPECT_EQ("text/markdown", table.GetFileMIMEType("readme.md"));
    table.AddMimeType(".md", "text/x-markdown");
    EXPECT_EQ("text/x-markdown", table.GetMIMEType(".Md"));
}

}  // namespace
}  // namespace vorbel
