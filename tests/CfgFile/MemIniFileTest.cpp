/*
 * Checks TMemIniFile, which reads an INI file into memory and answers reads and takes writes
 * there. It writes the whole document back only when UpdateFile is called. GetText returns the
 * document a save would write, so the tests compare against it directly. Section and key names are
 * matched without regard to case. Each section is saved as its header, its lines and a blank line,
 * all with CRLF endings.
 */
#include "CfgFile/MemIniFile.h"

#include "support/ReadFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorbel {
namespace {

using test::ReadFile;
using test::TempDir;

using namespace std::string_literals;

TEST(MemIniFileTest, ReadingKeepsSectionsAndKeyLinesAndDropsTheRest)
{
    struct Case {
        std::string File;
        std::string Document;  // what a save would write
    };
    // Comments and lines before the first section are dropped. Blanks, and control bytes such as
    // \x01, are trimmed from names and values. CR, LF or both end a line. A later section with the
    // same name, in any case, joins the first one. Lines without '=', "=v" and an unclosed '[' are
    // kept as text. A NUL byte ends reading, so the [B] that follows it is lost.
    const Case cases[] = {
        {"", ""},
        {"[A]", "[A]\r\n\r\n"},
        {"; comment\r\n[A]\r\n;k=0\r\nk=1\r\n", "[A]\r\nk=1\r\n\r\n"},
        {"before=1\r\nloose\r\n[A]\r\nk=1", "[A]\r\nk=1\r\n\r\n"},
        {"  [ A ]  \r\n  key  =  a = b  \r\n\t\r\n\r\n", "[A]\r\nkey=a = b\r\n\r\n"},
        {"[A]\rk=1\nj=2\r\nl=3\n\rm=4", "[A]\r\nk=1\r\nj=2\r\nl=3\r\nm=4\r\n\r\n"},
        {"[A]\r\nk=1\r\n[B]\r\nx=1\r\n[a]\r\nj=2\r\n", "[A]\r\nk=1\r\nj=2\r\n\r\n[B]\r\nx=1\r\n\r\n"},
        {"[A]\r\n  no equals here \r\n[B\r\n=v\r\n", "[A]\r\nno equals here\r\n[B\r\n=v\r\n\r\n"},
        {"[A]\r\nk=1\r\nj=2\0\r\n[B]\r\nx=1\r\n"s, "[A]\r\nk=1\r\nj=2\r\n\r\n"},
        {"[]\r\nk=1\r\n[\x01 C \x01]\r\n", "[]\r\nk=1\r\n\r\n[C]\r\n\r\n"},
        {"[A]\r\n[", "[A]\r\n[\r\n\r\n"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const TMemIniFile ini(tmp.Write("a.ini", c.File));
        EXPECT_EQ(c.Document, ini.GetText()) << c.File;
    }
}

TEST(MemIniFileTest, ReadingMatchesNamesWithoutCaseAndTakesTheFirstLine)
{
    TempDir tmp;
    const TMemIniFile ini(tmp.Write("a.ini", "[POSITION]\r\ntop=10\r\nTop=20\r\nleft\r\n Left = 5 \r\n"
                                             "[Path]\r\nSite=D:\\sites\\a=b\r\nEmpty=\r\n"
                                             "[position]\r\nRight=7\r\n"));
    struct Case {
        const char* Section;
        const char* Ident;
        const char* Value;
    };
    // top=10 comes before Top=20, so the first line gives the value. The line 'left' has no '='
    // and is passed over for ' Left = 5 '. Right comes from the later [position], which joins
    // [POSITION]. An empty value comes back empty, not as the default. The ident is not trimmed,
    // so 'left ' finds nothing.
    const Case cases[] = {
        {"Position", "Top", "10"},   {"position", "LEFT", "5"},
        {"Position", "Right", "7"},  {"Path", "Site", "D:\\sites\\a=b"},
        {"PATH", "empty", ""},       {"Path", "Missing", "default"},
        {"None", "Site", "default"}, {"Position", "left ", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Value, ini.ReadString(c.Section, c.Ident, "default")) << c.Section << "/" << c.Ident;
}

TEST(MemIniFileTest, WritingReplacesInPlaceAndAppendsNewKeysAndSections)
{
    TempDir tmp;
    const std::string name = tmp.Write("a.ini", "; gone at the save\r\n[Path]\r\nsite = old\r\nHist1=h\r\n"
                                                "note without equals\r\n[Other]\r\nx=1\r\n");
    TMemIniFile ini(name);
    // The line keeps its place but takes the caller's spelling, Site. The section keeps the file's
    // spelling, Path.
    ini.WriteString("PATH", "Site", "new");
    // A new key goes to the end of its section, after the kept line that has no '='. A new section
    // goes to the end of the document.
    ini.WriteString("Path", "Hist2", "");
    ini.WriteString("other", "y", "2");
    ini.WriteString("Native", "Lang", "ENG");
    const std::string expected = "[Path]\r\nSite=new\r\nHist1=h\r\nnote without equals\r\nHist2=\r\n\r\n"
                                 "[Other]\r\nx=1\r\ny=2\r\n\r\n[Native]\r\nLang=ENG\r\n\r\n";
    EXPECT_EQ(expected, ini.GetText());
    EXPECT_EQ("", ini.ReadString("Path", "Hist2", "default"));

    EXPECT_NE(expected, ReadFile(name));  // nothing reaches the file before UpdateFile
    ini.UpdateFile();
    EXPECT_EQ(expected, ReadFile(name));
}

TEST(MemIniFileTest, AMissingFileReadsEmptyAndIsCreatedByTheFirstUpdate)
{
    TempDir tmp;
    const std::string name = tmp.Path + "/a.ini";
    // Opening a missing file raises nothing and gives an empty document. The file appears only
    // when UpdateFile writes it.
    TMemIniFile ini(name);
    EXPECT_EQ("", ini.GetText());
    EXPECT_FALSE(std::filesystem::exists(name));
    ini.WriteString("A", "k", "v");
    ini.UpdateFile();
    EXPECT_EQ("[A]\r\nk=v\r\n\r\n", ReadFile(name));
}

TEST(MemIniFileTest, AFileHeldExclusivelyCannotBeRead)
{
    TempDir tmp;
    const std::string name = tmp.Write("a.ini", "[A]\r\nk=1\r\n");
    {
        // While this exclusive handle is held, the constructor's open fails and raises EFOpenError
        // carrying the sharing-violation code.
        TFileStream writer(name, fmOpenReadWrite | fmShareExclusive);
        try {
            TMemIniFile ini(name);
            FAIL() << "no exception";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(ErrorSharingViolation, e.ErrorCode);
        }
    }
    // Readers share the file.
    TFileStream reader(name, fmOpenRead | fmShareDenyWrite);
    // A handle that only denies writing still lets TMemIniFile open the file for its read.
    EXPECT_EQ("1", TMemIniFile(name).ReadString("A", "k", ""));
}

}  // namespace
}  // namespace vorbel
