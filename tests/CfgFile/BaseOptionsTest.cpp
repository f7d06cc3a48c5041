/*
 * Exercises TCfgOptions through TTwoOptions, which holds a string and a cardinal parameter in
 * section Main over a file in a temporary folder. The tests cover the constructor's checks of
 * owner, section and key, and when values are taken from the file. They also cover how each
 * SetValue writes the whole document, what a failed save leaves behind, and how opening retries a
 * file that LockHolder keeps locked.
 */
#include "CfgFile/BaseOptions.h"

#include "CfgFile/CfgParams.h"

#include "support/ChildProcess.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace vorbel {
namespace {

using test::LockHolder;
using test::ReadFile;
using test::TempDir;

using Clock = std::chrono::steady_clock;

// Options with two parameters, as a program's option set declares them.
class TTwoOptions : public TCfgOptions {
public:
    // The retry interval is a parameter, so a test of a lock that never lifts can wait a few
    // milliseconds per attempt instead of OpenRetryInterval.
    explicit TTwoOptions(const std::string& FileName,
                         std::chrono::milliseconds RetryInterval = OpenRetryInterval)
        : TCfgOptions(FileName, RetryInterval)
    {
    }

    TStringParam Name{this, "Main", "Name"};
    TCardinalParam Count{this, "Main", "Count"};
};

TEST(BaseOptionsTest, AParameterNeedsAnOwnerASectionAndAKey)
{
    TempDir tmp;
    TCfgOptions options(tmp.Path + "/a.cfg");
    struct Case {
        TCfgOptions* Owner;
        const char* Section;
        const char* Key;
        const char* Message;
    };
    // Each case leaves one of owner, section and key empty. The message must start with the case's
    // text followed by the source location, and end with ')'.
    const Case cases[] = {
        {nullptr, "Main", "Name", "Not assigned owner param of constructor"},
        {&options, "", "Name", "Empty scName parameter of constructor"},
        {&options, "Main", "", "Empty prName parameter of constructor"},
    };
    for (const auto& c : cases) {
        try {
            TStringParam param(c.Owner, c.Section, c.Key);
            ADD_FAILURE() << "no exception: " << c.Message;
        } catch (const EAssertionFailed& e) {
            const std::string where = " (CfgFile/BaseOptions.cpp, line ";
            EXPECT_EQ(0u, e.Message.rfind(c.Message + where, 0)) << e.Message;
            EXPECT_EQ(')', e.Message.back()) << e.Message;
        }
    }
}

TEST(BaseOptionsTest, TheFileIsReadOnceAndAValueOnlyWhileItIsEmpty)
{
    TempDir tmp;
    const std::string name = tmp.Write("a.cfg", "[Main]\r\nName=first\r\n");
    TTwoOptions options(name);
    // The file changes after construction, yet Name stays "first" and Count stays 0, so the file
    // is read only when the options are made.
    tmp.Write("a.cfg", "[Main]\r\nName=changed\r\nCount=5\r\n");
    EXPECT_EQ("first", options.Name.GetValue());
    EXPECT_EQ(0u, options.Count.GetValue());

    options.IniFile->WriteString("Main", "Name", "in the document");
    options.IniFile->WriteString("Main", "Count", "7");
    EXPECT_EQ("first", options.Name.GetValue());  // kept once read
    EXPECT_EQ(7u, options.Count.GetValue());      // read again while it was 0
}

TEST(BaseOptionsTest, EverySetWritesTheWholeDocumentAtOnce)
{
    TempDir tmp;
    const std::string name = tmp.Write("a.cfg", "; a comment\r\n[Main]\r\nName=first\r\n[Keep]\r\nx = 1\r\n");
    TTwoOptions options(name);
    options.Count.SetValue(10);
    // The save drops the comment line and the blanks around '=', and ends each section with a
    // blank line. It writes Count as eight hexadecimal digits, so 10 becomes 0000000A.
    EXPECT_EQ("[Main]\r\nName=first\r\nCount=0000000A\r\n\r\n[Keep]\r\nx=1\r\n\r\n", ReadFile(name));

    // An unchanged value is written all the same.
    std::filesystem::remove(name);
    // The removed file comes back whole, with the Keep section included, so a save writes the
    // whole document and not just the changed key.
    options.Name.SetValue("first");
    EXPECT_EQ("[Main]\r\nName=first\r\nCount=0000000A\r\n\r\n[Keep]\r\nx=1\r\n\r\n", ReadFile(name));
}

TEST(BaseOptionsTest, AFailedSaveRaisesNothingAndTheDocumentKeepsTheValue)
{
    TempDir tmp;
    // The folder does not exist, so every save fails without raising. GetValue still returns the
    // new values, and nothing is created in the temporary folder.
    const std::string name = tmp.Path + "/missing folder/a.cfg";
    TTwoOptions options(name);
    EXPECT_NO_THROW(options.Name.SetValue("new"));
    EXPECT_NO_THROW(options.Count.SetValue(3));
    EXPECT_TRUE(options.Name.IsEmpty());
    EXPECT_TRUE(options.Count.IsEmpty());
    EXPECT_EQ("new", options.Name.GetValue());
    EXPECT_EQ(3u, options.Count.GetValue());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path));
}

TEST(BaseOptionsTest, ASaveFailsWhileAnotherProcessReadsTheFile)
{
    TempDir tmp;
    const std::string name = tmp.Write("a.cfg", "[Main]\r\nName=old\r\n");
    TTwoOptions options(name);
    // While the file is held with fmShareDenyWrite, the save fails and the file keeps its old
    // text. After Release, the next save writes the file.
    LockHolder reader(name, fmShareDenyWrite);
    ASSERT_TRUE(reader.Locked);
    EXPECT_NO_THROW(options.Name.SetValue("new"));
    EXPECT_TRUE(options.Name.IsEmpty());
    EXPECT_EQ("new", options.Name.GetValue());
    EXPECT_EQ("[Main]\r\nName=old\r\n", ReadFile(name));

    reader.Release();
    options.Name.SetValue("newer");
    EXPECT_EQ("[Main]\r\nName=newer\r\n\r\n", ReadFile(name));
}

TEST(BaseOptionsTest, OpeningWaitsOutABriefExclusiveLock)
{
    TempDir tmp;
    const std::string name = tmp.Write("a.cfg", "[Main]\r\nName=saved\r\n");
    // The lock lasts 300 ms, and the constructor is expected to retry past it and read the saved
    // value.
    LockHolder writer(name, fmShareExclusive, std::chrono::milliseconds(300));
    ASSERT_TRUE(writer.Locked);
    TTwoOptions options(name);
    EXPECT_EQ("saved", options.Name.GetValue());
}

TEST(BaseOptionsTest, OpeningFailsWhenTheFileStaysLockedThroughEveryAttempt)
{
    TempDir tmp;
    const std::string name = tmp.Write("a.cfg", "[Main]\r\nName=saved\r\n");
    LockHolder writer(name, fmShareExclusive);
    ASSERT_TRUE(writer.Locked);
    const auto interval = std::chrono::milliseconds(5);
    const auto start = Clock::now();
    try {
        TTwoOptions options(name, interval);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ("Error while open " + name, e.Message);
    }
    // The bound expects one interval between each two attempts, so OpenAttempts tries take at
    // least OpenAttempts - 1 intervals.
    EXPECT_GE(Clock::now() - start, (OpenAttempts - 1) * interval);
}

}  // namespace
}  // namespace vorbel
