/*
 * Checks MapDocument, which turns a site root and a request document into the mapped document, the
 * file to serve and whether a folder was named, and SamePathText, which compares path texts. The
 * fixture builds a site with an index, a subfolder index, an empty folder, a name with a space and
 * non-ASCII bytes, and a link to a folder outside. Around it stand a secret file, a folder whose
 * name has the root's name as a prefix, one whose name differs from it only in case, and a folder
 * without an index, so each way out of the root can be tried.
 */
#include "server/MapDocument.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include <unistd.h>

namespace vorbel {
namespace {

using test::ScopedLocale;
using test::TempDir;

// <tmp>/site is the root; everything else stands around it to be escaped to.
class MapDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tmp.Write("site/index.html");
        Tmp.Write("site/docs/index.html");
        Tmp.MakeDir("site/empty");
        Tmp.Write("site/a b/\xD0\xB6\xC3\xBC.html");
        Tmp.Write("outside/page.html");
        // The link leads out of the root, yet the table expects its file to be served, so a link
        // inside the root is followed rather than refused.
        std::filesystem::create_directory_symlink(Tmp.Path + "/outside", Tmp.Path + "/site/linked");
        Tmp.Write("secret.txt");
        // site2 has the root's name as a prefix and SITE differs from it only in case; documents
        // reaching either must serve nothing.
        Tmp.Write("site2/a.html");
        Tmp.Write("SITE/x.html");
        Tmp.MakeDir("bare");
        Root = Tmp.Path + "/site";
    }

    TempDir Tmp;
    std::string Root;
};

TEST_F(MapDocumentTest, MapsDocumentsUnderTheRootOnly)
{
    struct Case {
        const char* Root;  // relative to the temp folder
        const char* Document;
        const char* Mapped;
        const char* File;  // relative to the temp folder, "" when nothing is served
    };
    // MappedDocument is the request as given, except that "/" becomes "/index.html", so only
    // FilePath shows the outcome. A folder, with or without a trailing slash, serves its
    // index.html, while a folder without one, a climb past the root, a document not starting with
    // a slash, and the empty document serve nothing. Extra trailing slashes on the root change
    // nothing.
    const Case cases[] = {
        {"site", "/", "/index.html", "site/index.html"},
        {"bare", "/", "/index.html", ""},
        {"site", "/index.html", "/index.html", "site/index.html"},
        {"site", "/docs", "/docs", "site/docs/index.html"},
        {"site", "/docs/", "/docs/", "site/docs/index.html"},
        {"site", "/empty", "/empty", ""},
        {"site", "/empty/", "/empty/", ""},
        {"site", "/missing.html", "/missing.html", ""},
        {"site", "/../secret.txt", "/../secret.txt", ""},
        {"site", "/docs/../../secret.txt", "/docs/../../secret.txt", ""},
        {"site", "/../site2/a.html", "/../site2/a.html", ""},
        {"site", "/../SITE/x.html", "/../SITE/x.html", ""},
        {"site", "/INDEX.HTML", "/INDEX.HTML", ""},
        {"site", "/docs/./../index.html", "/docs/./../index.html", "site/index.html"},
        {"site", "//docs//index.html", "//docs//index.html", "site/docs/index.html"},
        {"site", "/a b/\xD0\xB6\xC3\xBC.html", "/a b/\xD0\xB6\xC3\xBC.html",
         "site/a b/\xD0\xB6\xC3\xBC.html"},
        {"site", "/linked/page.html", "/linked/page.html", "site/linked/page.html"},
        {"site", "", "", ""},
        {"site", "x.html", "x.html", ""},
        {"site/", "/", "/index.html", "site/index.html"},
        {"site//", "/docs", "/docs", "site/docs/index.html"},
        {"site/", "/../secret.txt", "/../secret.txt", ""},
    };
    for (const auto& c : cases) {
        const auto mapped = MapDocument(Tmp.Path + "/" + c.Root, c.Document);
        const std::string expected = *c.File ? Tmp.Path + "/" + c.File : "";
        EXPECT_EQ(c.Mapped, mapped.MappedDocument) << c.Root << " " << c.Document;
        EXPECT_EQ(expected, mapped.FilePath) << c.Root << " " << c.Document;
    }
}

TEST_F(MapDocumentTest, TellsWhenTheDocumentNamedAFolder)
{
    // NamesFolder is set for /docs with or without the slash, but not for "/", which is rewritten
    // to /index.html, nor for a folder outside the root.
    EXPECT_FALSE(MapDocument(Root, "/").NamesFolder);
    EXPECT_TRUE(MapDocument(Root, "/docs").NamesFolder);
    EXPECT_TRUE(MapDocument(Root, "/docs/").NamesFolder);
    EXPECT_FALSE(MapDocument(Root, "/docs/index.html").NamesFolder);
    EXPECT_FALSE(MapDocument(Root, "/../site2").NamesFolder);
}

TEST_F(MapDocumentTest, FileSystemRootServesNothing)
{
    // Each of these roots serves nothing, even for a file that exists.
    EXPECT_EQ("", MapDocument("/", "/etc/passwd").FilePath);
    EXPECT_EQ("", MapDocument("//", "/etc/passwd").FilePath);
    EXPECT_EQ("", MapDocument("", "/etc/passwd").FilePath);
}

TEST_F(MapDocumentTest, RelativeRootIsTakenFromTheCurrentFolder)
{
    const auto saved = std::filesystem::current_path();
    // The working folder is process-wide, so it is restored right after the two calls, before any
    // expectation, leaving it as it was for later tests.
    std::filesystem::current_path(Tmp.Path);
    const auto mapped = MapDocument("site", "/docs/");
    const auto escaped = MapDocument("./site/", "/../secret.txt");
    std::filesystem::current_path(saved);
    EXPECT_EQ(Tmp.Path + "/site/docs/index.html", mapped.FilePath);
    EXPECT_EQ("", escaped.FilePath);
}

TEST_F(MapDocumentTest, OverlongOrZeroByteDocumentMapsToNothing)
{
    // A name longer than PATH_MAX, a climb of PATH_MAX levels and a document cut by a zero byte
    // each map to nothing; the explicit length 29 keeps the zero byte and the 17 bytes after it in
    // the string.
    const std::string longName(PATH_MAX + 10, 'a');
    EXPECT_EQ("", MapDocument(Root, "/" + longName).FilePath);
    std::string climbing;
    for (int i = 0; i < PATH_MAX; ++i)
        climbing += "/..";
    EXPECT_EQ("", MapDocument(Root, climbing + "/secret.txt").FilePath);
    EXPECT_EQ("", MapDocument(Root, std::string("/index.html\0/../../secret.txt", 29)).FilePath);
}

TEST(SamePathTextTest, ComparesByLocaleCaseAndLength)
{
    // The comparison follows the locale's case rules, so a UTF-8 locale is set and the test stops
    // if it is not active.
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.Active);
    struct Case {
        const char* A;
        const char* B;
        bool Same;
    };
    // Case is folded, for the non-ASCII pairs too, while a trailing slash or any other differing
    // character makes the texts differ.
    const Case cases[] = {
        {"/home/Site/", "/home/site/", true},
        {"/home/site", "/home/site/", false},
        {"/home/site", "/home/sitf", false},
        {"", "", true},
        // Cyrillic "Сайт" against "сайт" and against "сайд".
        {"/\xD0\xA1\xD0\xB0\xD0\xB9\xD1\x82", "/\xD1\x81\xD0\xB0\xD0\xB9\xD1\x82", true},
        {"/\xD0\xA1\xD0\xB0\xD0\xB9\xD1\x82", "/\xD1\x81\xD0\xB0\xD0\xB9\xD0\xB4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Same, SamePathText(c.A, c.B)) << c.A << " / " << c.B;
}

}  // namespace
}  // namespace vorbel
