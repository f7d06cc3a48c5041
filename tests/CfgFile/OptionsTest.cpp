/*
 * Checks TVorbelOptions, the program's settings file, built on the parameter classes. Getters read
 * their key with a default. Setters write straight through to the file, but only when the stored
 * text would change. Strings are trimmed before they are stored, and numbers and switches are
 * stored as eight hex digits. Keys and sections the class does not know are kept. The tests also
 * cover port and switch parsing, the list of switches that hold no number, a save the file system
 * refuses, and the global instance kept beside the executable.
 */
#include "CfgFile/Options.h"

#include "platform/Paths.h"

#include "support/ChildProcess.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sys/stat.h>

namespace vorbel {
namespace {

using test::ReadFile;
using test::TempDir;

// A file after some use: sections in the order of their first write.
const char* const UsedFile = "[Position]\r\nTop=000000C8\r\nLeft=00000190\r\n\r\n"
                             "[Path]\r\nSite=D:\\sites\\current\r\nHist1=D:\\sites\\older\r\n\r\n"
                             "[Native]\r\nLang=ENG\r\nUseLog=00000001\r\n\r\n";

TEST(OptionsTest, WithoutAFileEveryOptionReadsItsDefaultAndNothingIsWritten)
{
    TempDir tmp;
    const std::string name = tmp.Path + "/vorbel.cfg";
    // A missing file is not an error: the defaults come back and the file stays absent.
    TVorbelOptions options(name);
    EXPECT_EQ("", options.GetSite());
    EXPECT_EQ("", options.GetHist1());
    EXPECT_EQ("", options.GetHist5());
    EXPECT_EQ(0, options.GetTop());
    EXPECT_EQ(0, options.GetLeft());
    EXPECT_EQ("ENG", options.GetLang());
    EXPECT_FALSE(options.GetUseLog());
    // Storing what is already there writes nothing.
    options.SetTop(0);
    options.SetUseLog(false);
    // Two blanks trim to the empty default, so nothing changes and no file is created.
    options.SetSite("  ");
    EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(OptionsTest, UseWritesTheFileKeyByKey)
{
    TempDir tmp;
    const std::string name = tmp.Path + "/vorbel.cfg";
    {
        TVorbelOptions options(name);
        // Top 200 is stored as 000000C8 and Left 400 as 00000190. True is stored as 00000001.
        options.SetTop(200);
        options.SetLeft(400);
        // The blank and the tab around the path are trimmed before it is stored.
        options.SetSite(" D:\\sites\\current\t");
        options.SetHist1("D:\\sites\\older");
        options.SetLang("ENG");
        options.SetUseLog(true);
    }
    EXPECT_EQ(UsedFile, ReadFile(name));

    TVorbelOptions options(name);
    EXPECT_EQ(200, options.GetTop());
    EXPECT_EQ(400, options.GetLeft());
    EXPECT_EQ("D:\\sites\\current", options.GetSite());
    EXPECT_EQ("D:\\sites\\older", options.GetHist1());
    EXPECT_EQ("", options.GetHist2());
    EXPECT_EQ("ENG", options.GetLang());
    EXPECT_TRUE(options.GetUseLog());
    // -10 is written as FFFFFFF6 and read back as signed. Writing 400 again restores the earlier
    // bytes exactly, with the key still in its place in the section.
    options.SetLeft(-10);
    EXPECT_EQ(-10, options.GetLeft());
    options.SetLeft(400);
    EXPECT_EQ(UsedFile, ReadFile(name));
}

TEST(OptionsTest, ReadsHandEditedValuesAsTheProgramMeansThem)
{
    struct Case {
        const char* Lines;
        const char* Lang;
        bool UseLog;
        std::int32_t Top;
    };
    // RUS and UKR are read as written. 'rus', 'DEU' and an empty value all read as ENG. UseLog is
    // on for any nonzero hex number and off for text such as 'on'. Top's eight digits are read as
    // signed, so FFFFFFF6 gives -10 and 80000000 gives the smallest int32.
    const Case cases[] = {
        {"[Native]\r\nLang=RUS\r\nUseLog=1", "RUS", true, 0},
        {"[native]\r\n lang = UKR \r\nuselog=2", "UKR", true, 0},
        {"[Native]\r\nLang=rus\r\nUseLog=0", "ENG", false, 0},
        {"[Native]\r\nLang=DEU\r\nUseLog=FFFFFFFF", "ENG", true, 0},
        {"[Native]\r\nLang=\r\nUseLog=on", "ENG", false, 0},
        {"[POSITION]\r\ntop=FFFFFFF6", "ENG", false, -10},
        {"[Position]\r\nTop=80000000", "ENG", false, INT32_MIN},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        TVorbelOptions options(tmp.Write("vorbel.cfg", c.Lines));
        EXPECT_EQ(c.Lang, options.GetLang()) << c.Lines;
        EXPECT_EQ(c.UseLog, options.GetUseLog()) << c.Lines;
        EXPECT_EQ(c.Top, options.GetTop()) << c.Lines;
    }
}

TEST(OptionsTest, LiveReloadIsACardinalOffUnlessSet)
{
    struct Case {
        const char* Lines;
        bool LiveReload;
    };
    // LiveReload defaults to off. Any nonzero hex number reads as on, and 'on', which is not a
    // number, reads as off.
    const Case cases[] = {
        {"", false},
        {"[Native]\r\nLiveReload=00000001", true},
        {"[Native]\r\nLiveReload=1", true},
        {"[native]\r\n livereload = 2 ", true},
        {"[Native]\r\nLiveReload=00000000", false},
        {"[Native]\r\nLiveReload=on", false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        TVorbelOptions options(tmp.Write("vorbel.cfg", c.Lines));
        EXPECT_EQ(c.LiveReload, options.GetLiveReload()) << c.Lines;
    }
    TempDir tmp;
    const std::string name = tmp.Write("vorbel.cfg", "[Native]\r\nUseLog=00000001\r\n");
    TVorbelOptions options(name);
    // Storing the default into an absent key leaves the file byte for byte as it was, without the
    // trailing blank line a save would add.
    options.SetLiveReload(false);
    EXPECT_EQ("[Native]\r\nUseLog=00000001\r\n", ReadFile(name)) << "nothing changed, nothing written";
    options.SetLiveReload(true);
    // Setting true appends the key to [Native] and rewrites the whole file in the saved layout.
    EXPECT_EQ("[Native]\r\nUseLog=00000001\r\nLiveReload=00000001\r\n\r\n", ReadFile(name));
    EXPECT_TRUE(TVorbelOptions(name).GetLiveReload());
}

TEST(OptionsTest, SettersWriteOnlyChangesAndKeepWhatTheyDoNotKnow)
{
    TempDir tmp;
    const std::string name = tmp.Write("vorbel.cfg", "; hand-written\r\n"
                                                     "[Native]\r\nLang=rus\r\nUseLog=2\r\nFont=big\r\n"
                                                     "[Updates]\r\nTestDate=0000A000\r\nLastVersion=1.0\r\n"
                                                     "[Elsewhere]\r\nkey=value\r\n");
    TVorbelOptions options(name);
    // 2 reads as on, and "rus" as ENG, but neither is what is stored for them.
    options.SetUseLog(true);
    options.SetLang("ENG");
    // The save drops the hand-written comment. It keeps Font and the [Updates] and [Elsewhere]
    // sections as they were, each followed by a blank line.
    const std::string afterLang = "[Native]\r\nLang=ENG\r\nUseLog=00000001\r\nFont=big\r\n\r\n"
                                  "[Updates]\r\nTestDate=0000A000\r\nLastVersion=1.0\r\n\r\n"
                                  "[Elsewhere]\r\nkey=value\r\n\r\n";
    EXPECT_EQ(afterLang, ReadFile(name));

    options.SetUseLog(false);
    EXPECT_FALSE(options.GetUseLog());
    EXPECT_NE(std::string::npos, ReadFile(name).find("UseLog=00000000\r\n"));

    // Hist3 belongs in [Path], which does not exist yet, so that section is appended holding the
    // trimmed value.
    options.SetHist3(" /srv/site ");
    EXPECT_EQ("/srv/site", options.GetHist3());
    EXPECT_NE(std::string::npos, ReadFile(name).find("[Path]\r\nHist3=/srv/site\r\n\r\n"));
    // With the file removed, these setters' trimmed values match what is in memory. They write
    // nothing, so the file is not created again.
    std::filesystem::remove(name);
    options.SetHist3("/srv/site\r\n");
    options.SetLang(" ENG ");
    EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(OptionsTest, ASaveIntoAReadOnlyFolderChangesNothingAndRaisesNothing)
{
    TempDir tmp;
    ::chmod(tmp.Path.c_str(), 0755);  // the unprivileged child must reach the folder below
    // The test is skipped, with the reason given, when an unprivileged process could not reach the
    // temporary folder.
    if (const std::string why = test::UnreachableWhenUnprivileged(tmp.Path); !why.empty())
        GTEST_SKIP() << why;
    const std::string folder = tmp.MakeDir("program");
    const std::string name = tmp.Write("program/vorbel.cfg", UsedFile);
    // When running as root, the child becomes NobodyId; otherwise it keeps the current user.
    const uid_t child = ::geteuid() == 0 ? test::NobodyId : ::geteuid();
    // The file belongs to the child's user, so the folder's read-only mode is what stands in the
    // way of a save.
    ASSERT_EQ(0, ::chown(name.c_str(), child, static_cast<gid_t>(-1)));
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0555));
    // The lambda's return value is the child's outcome. 3 means privileges could not be dropped,
    // and 2 means the values were lost from memory.
    const int outcome = test::RunInChild([&] {
        if (!test::BecomeUnprivileged())
            return 3;
        TVorbelOptions options(name);
        options.SetSite("/srv/new");
        options.SetTop(-1);
        // The values live on in memory.
        return options.GetSite() == "/srv/new" && options.GetTop() == -1 ? 0 : 2;
    });
    EXPECT_EQ(0, outcome);
    EXPECT_EQ(UsedFile, ReadFile(name));
    // Besides the file being unchanged, the folder must hold no other entry, so the failed save
    // leaves nothing behind.
    EXPECT_EQ(std::set<std::filesystem::path>{name},
              std::set<std::filesystem::path>(std::filesystem::directory_iterator(folder), {}));
    ::chmod(folder.c_str(), 0755);
}

TEST(OptionsTest, PortReadsADecimalOrEightDigitPortAndEverythingElseAs80)
{
    struct Case {
        const char* Line;  // nullptr: no Port key
        std::uint16_t Port;
    };
    // Decimal 1 to 65535 is taken as it is, and eight hex digits are read as hex, so 00001F90
    // gives 8080. The following all give 80: 0, values above 65535 such as 00010050, signs,
    // prefixes, blanks, and shorter hex such as 1F90.
    const Case cases[] = {
        {nullptr, 80},           {"Port=8081", 8081},      {"port = 1", 1},   {"Port=65535", 65535},
        {"Port=00001F90", 8080}, {"Port=0000ffff", 65535}, {"Port=0", 80},    {"Port=65536", 80},
        {"Port=-1", 80},         {"Port=80a", 80},         {"Port=", 80},     {"Port=4294967376", 80},
        {"Port=0x50", 80},       {"Port=00010050", 80},    {"Port=1F90", 80}, {"Port=8 080", 80},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::string content = "[Native]\r\nLang=ENG\r\n";
        if (c.Line != nullptr)
            content += std::string(c.Line) + "\r\n";
        TVorbelOptions options(tmp.Write("vorbel.cfg", content));
        EXPECT_EQ(c.Port, options.GetPort()) << (c.Line ? c.Line : "(none)");
    }
}

TEST(OptionsTest, KeepAliveIsOnUnlessTheKeyHoldsZero)
{
    struct Case {
        const char* Line;  // nullptr: no KeepAlive key
        bool KeepAlive;
    };
    // Only a value that reads as zero turns it off. An empty value, or text such as 'off', keeps
    // the default of on.
    const Case cases[] = {
        {nullptr, true},         {"KeepAlive=1", true},           {"KeepAlive=00000001", true},
        {"KeepAlive=0", false},  {"keepalive = 00000000", false}, {"KeepAlive=", true},
        {"KeepAlive=off", true},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::string content = "[Native]\r\nUseLog=00000001\r\n";
        if (c.Line != nullptr)
            content += std::string(c.Line) + "\r\n";
        TVorbelOptions options(tmp.Write("vorbel.cfg", content));
        EXPECT_EQ(c.KeepAlive, options.GetKeepAlive()) << (c.Line ? c.Line : "(none)");
    }
}

TEST(OptionsTest, SwitchesThatHoldNoNumberAreNamedAndReadAsTheirDefaults)
{
    struct Case {
        const char* Lines;
        std::vector<std::string> Named;
        bool UseLog, KeepAlive, LiveReload;
    };
    // Nonempty values that are not numbers are named as Key=value, with the key in its own
    // spelling and the value trimmed. They are listed in the order UseLog, KeepAlive, LiveReload,
    // whatever the file's order. Empty or blank values are not named. Each named switch reads as
    // its default.
    const Case cases[] = {
        {"", {}, false, true, false},
        {"UseLog=00000001\r\nKeepAlive=0\r\nLiveReload=1\r\n", {}, true, false, true},
        {"KeepAlive=\r\nUseLog= \r\n", {}, false, true, false},
        {"KeepAlive=no\r\n", {"KeepAlive=no"}, false, true, false},
        {"LiveReload=yes\r\nuselog = on\r\nKeepAlive=false\r\n",
         {"UseLog=on", "KeepAlive=false", "LiveReload=yes"},
         false,
         true,
         false},
        {"UseLog=-1\r\nLiveReload=0x1\r\n", {"UseLog=-1", "LiveReload=0x1"}, false, true, false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        TVorbelOptions options(tmp.Write("vorbel.cfg", std::string("[Native]\r\n") + c.Lines));
        EXPECT_EQ(c.Named, options.SwitchesNotNumbers()) << c.Lines;
        EXPECT_EQ(c.UseLog, options.GetUseLog()) << c.Lines;
        EXPECT_EQ(c.KeepAlive, options.GetKeepAlive()) << c.Lines;
        EXPECT_EQ(c.LiveReload, options.GetLiveReload()) << c.Lines;
    }
}

TEST(OptionsTest, TheProgramsInstanceLivesBesideTheExecutable)
{
    // ExecutableFolder ends with its separator, since the file name is joined to it without one.
    EXPECT_EQ(ExecutableFolder() + "vorbel.cfg", VorbelOptionsFileName());

    TempDir tmp;
    const std::string name = tmp.Write("vorbel.cfg", UsedFile);
    // InitVorbelOptions sets the global VorbelOptions from the given file, and FreeVorbelOptions
    // sets it back to null.
    InitVorbelOptions(name);
    ASSERT_NE(nullptr, VorbelOptions);
    EXPECT_EQ("D:\\sites\\current", VorbelOptions->GetSite());
    FreeVorbelOptions();
    EXPECT_EQ(nullptr, VorbelOptions);
}

}  // namespace
}  // namespace vorbel
