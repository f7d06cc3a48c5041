/*
 * Tests the stream, file and string-list classes. TMemoryStream and TFileStream are checked for
 * reads, writes, seeks and resizing, and TFileStream also for open errors, the regular-only flag
 * and share modes that lock out other opens. ReplaceFileContent is checked to rewrite a file whole
 * while keeping its permissions and a symbolic link, to be refused under a share lock, and to
 * leave the old content and no temporary file when it fails. Those failure cases run in a child
 * process without root privileges so that permissions apply. TStringList is checked for line
 * splitting and name=value access.
 */
#include "platform/Classes.h"

#include "support/ChildProcess.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>

namespace vorbel {
namespace {

using test::ReadFile;
using test::TempDir;

// The names in a folder, to show that a save left no temporary file behind.
std::set<std::string> FolderNames(const std::string& Folder)
{
    std::set<std::string> names;
    // Every entry is listed, so a leftover temporary file shows up as an extra name.
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        names.insert(entry.path().filename().string());
    return names;
}

unsigned PermissionBits(const std::string& Path)
{
    struct stat info {};
    ::stat(Path.c_str(), &info);
    // 07777 keeps the permission, set-id and sticky bits and drops the file type.
    return info.st_mode & 07777;
}

TEST(ClassesTest, MemoryStreamReadsWritesSeeksAndResizes)
{
    TMemoryStream stream;
    stream.WriteBuffer("hello world", 11);
    EXPECT_EQ(11, stream.GetSize());
    stream.SetPosition(6);
    char word[5];
    stream.ReadBuffer(word, 5);
    EXPECT_EQ("world", std::string(word, 5));
    // At the end Read returns 0, while ReadBuffer throws because it needs the full count.
    EXPECT_EQ(0, stream.Read(word, 5));
    EXPECT_THROW(stream.ReadBuffer(word, 1), EStreamError);

    // -5 from the end of 11 bytes lands on 6; writing 6 bytes there overwrites "world" and grows
    // the stream to 12.
    stream.Seek(-5, TSeekOrigin::soEnd);
    stream.WriteBuffer("there!", 6);
    EXPECT_EQ("hello there!", stream.DataString());
    // Shrinking below the position moves the position to the new end, 5.
    stream.SetSize(5);
    EXPECT_EQ(5, stream.GetPosition());
    EXPECT_EQ("hello", stream.DataString());
    EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
}

TEST(ClassesTest, CopyFromWithZeroCountCopiesTheWholeSource)
{
    TMemoryStream source;
    source.WriteBuffer("abcdef", 6);
    source.SetPosition(4);
    TMemoryStream target;
    // A count of 0 copies the whole source from its start, regardless of position 4; from position
    // 2 a count of 3 copies "cde".
    EXPECT_EQ(6, target.CopyFrom(source, 0));
    EXPECT_EQ("abcdef", target.DataString());
    source.SetPosition(2);
    EXPECT_EQ(3, target.CopyFrom(source, 3));
    EXPECT_EQ("abcdefcde", target.DataString());
}

TEST(ClassesTest, FileStreamCreatesReadsAndReportsMissingFiles)
{
    TempDir tmp;
    const std::string name = tmp.Path + "/data.bin";
    {
        TFileStream out(name, fmCreate);
        out.WriteBuffer("0123456789", 10);
    }
    TFileStream in(name, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(10, in.GetSize());
    in.SetPosition(7);
    char tail[3];
    in.ReadBuffer(tail, 3);
    EXPECT_EQ("789", std::string(tail, 3));
    // Positions are only noted until a read or write needs them; each lands where it was asked.
    in.SetPosition(1);
    // Position 1 plus 2 gives 3, so the read yields "34".
    in.Seek(2, TSeekOrigin::soCurrent);
    in.ReadBuffer(tail, 2);
    EXPECT_EQ("34", std::string(tail, 2));
    // -2 from the end of 10 gives 8.
    EXPECT_EQ(8, in.Seek(-2, TSeekOrigin::soEnd));
    in.ReadBuffer(tail, 2);
    EXPECT_EQ("89", std::string(tail, 2));
    // The position is 10 after the read, and 10 minus 11 would fall before the start.
    EXPECT_THROW(in.Seek(-11, TSeekOrigin::soCurrent), EStreamError);
    {
        TFileStream patch(name, fmOpenReadWrite | fmShareDenyNone);
        patch.SetPosition(4);
        // Writes at offset 4, replacing "45" with "ab".
        patch.WriteBuffer("ab", 2);
        patch.SetPosition(0);
        char all[10];
        patch.ReadBuffer(all, 10);
        EXPECT_EQ("0123ab6789", std::string(all, 10));
    }

    try {
        TFileStream missing(tmp.Path + "/none", fmOpenRead);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(ENOENT, e.ErrorCode);
        // The message quotes the path and then gives the system's text for the error.
        EXPECT_EQ("Cannot open file \"" + tmp.Path + "/none\". No such file or directory", e.Message);
    }
    // A missing folder fails a creating open with the create class, not the open class.
    EXPECT_THROW(TFileStream(tmp.Path + "/no/such/folder", fmCreate), EFCreateError);
}

TEST(ClassesTest, RegularOnlyOpensAFileAtOnceAndRefusesEverythingElse)
{
    TempDir tmp;
    const std::string file = tmp.Write("file.txt", "bytes");
    const std::string fifo = tmp.Path + "/fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
    TFileStream regular(file, fmOpenRead | fmOpenRegularOnly | fmShareDenyNone);
    EXPECT_EQ(5, regular.GetSize());
    // A FIFO without a writer would hold a plain open without end; a folder or device is no file.
    for (const std::string& path : {fifo, tmp.Path, std::string("/dev/null")}) {
        try {
            TFileStream other(path, fmOpenRead | fmOpenRegularOnly | fmShareDenyNone);
            ADD_FAILURE() << path << " opened";
        } catch (const EFOpenError& e) {
            // Every refused path reports ENXIO.
            EXPECT_EQ(ENXIO, e.ErrorCode) << path;
        }
    }
}

TEST(ClassesTest, ShareModesLockAgainstOtherOpens)
{
    TempDir tmp;
    const std::string name = tmp.Write("shared.txt", "content");
    {
        TFileStream exclusive(name, fmOpenReadWrite | fmShareExclusive);
        try {
            TFileStream second(name, fmOpenRead | fmShareDenyWrite);
            FAIL() << "no exception";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(ErrorSharingViolation, e.ErrorCode);
        }
        // A creating open that is refused must not have emptied the file first.
        EXPECT_THROW(TFileStream(name, fmCreate | fmShareExclusive), EFCreateError);
        // Still the 7 bytes of "content", so the refused create did not truncate the file.
        EXPECT_EQ(7, exclusive.GetSize());
        // As the test expects, an open with fmShareDenyNone succeeds even beside the exclusive
        // holder.
        EXPECT_NO_THROW(TFileStream(name, fmOpenRead | fmShareDenyNone));
    }
    TFileStream reader1(name, fmOpenRead | fmShareDenyWrite);
    // Two fmShareDenyWrite readers can hold the file at once.
    EXPECT_NO_THROW(TFileStream(name, fmOpenRead | fmShareDenyWrite));
}

TEST(ClassesTest, ReplaceFileContentCreatesOrReplacesTheWholeFile)
{
    TempDir tmp;
    const std::string name = tmp.Path + "/options.ini";
    ReplaceFileContent(name, "first, long content\r\n");
    EXPECT_EQ("first, long content\r\n", ReadFile(name));

    ::chmod(name.c_str(), 0640);
    // The shorter content must leave no tail of the longer one, and the 0640 mode set before must
    // survive.
    ReplaceFileContent(name, "short\r\n");
    EXPECT_EQ("short\r\n", ReadFile(name));
    EXPECT_EQ(0640u, PermissionBits(name));
    ReplaceFileContent(name, "");
    EXPECT_EQ("", ReadFile(name));
    // Only the file's own name remains, so no temporary file was left behind.
    EXPECT_EQ(std::set<std::string>{"options.ini"}, FolderNames(tmp.Path));
}

TEST(ClassesTest, ReplaceFileContentKeepsASymbolicLinkAndReplacesItsTarget)
{
    TempDir tmp;
    const std::string target = tmp.Write("real/options.ini", "old");
    const std::string link = tmp.Path + "/options.ini";
    std::filesystem::create_symlink(target, link);
    ReplaceFileContent(link, "new");
    // The link stays a link while its target gets the new content, with nothing left over in the
    // target's folder.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ("new", ReadFile(target));
    EXPECT_EQ(std::set<std::string>{"options.ini"}, FolderNames(tmp.Path + "/real"));
}

TEST(ClassesTest, ReplaceFileContentIsRefusedWhileTheFileIsOpenWithAShareLock)
{
    TempDir tmp;
    const std::string name = tmp.Write("options.ini", "old");
    for (const unsigned share : {fmShareDenyWrite, fmShareExclusive}) {
        TFileStream held(name, fmOpenRead | share);
        try {
            ReplaceFileContent(name, "new");
            FAIL() << "no exception, share mode " << share;
        } catch (const EFCreateError& e) {
            EXPECT_EQ(ErrorSharingViolation, e.ErrorCode);
        }
        // After the refusal, the old content remains and there is still no temporary file.
        EXPECT_EQ("old", ReadFile(name));
        EXPECT_EQ(std::set<std::string>{"options.ini"}, FolderNames(tmp.Path));
    }
    // A lock held by another process counts the same.
    test::LockHolder other(name, fmShareDenyWrite);
    ASSERT_TRUE(other.Locked);
    EXPECT_THROW(ReplaceFileContent(name, "new"), EFCreateError);
    other.Release();
    // Once the other process releases its lock, the replace goes through.
    ReplaceFileContent(name, "new");
    EXPECT_EQ("new", ReadFile(name));
}

TEST(ClassesTest, ReplaceFileContentFailsInAMissingFolder)
{
    TempDir tmp;
    EXPECT_THROW(ReplaceFileContent(tmp.Path + "/none/options.ini", "new"), EFCreateError);
    // Nothing is created when the replace fails.
    EXPECT_TRUE(FolderNames(tmp.Path).empty());
}

// The codes the child returns to the parent, one per outcome.
enum TChildOutcome { Replaced, CreateFailed, WriteFailed, StillRoot };

// Runs a replace in a child process without root's privileges (permissions apply to it), after
// Prepare has set the child's limits.
int ReplaceInUnprivilegedChild(
    const std::string& Name, const std::string& Data, const std::function<void()>& Prepare = [] {})
{
    return test::RunInChild([&] {
        // If privileges cannot be dropped, the child answers StillRoot, which no check expects.
        if (!test::BecomeUnprivileged())
            return StillRoot;
        // Runs after privileges are dropped, so the limits bind the unprivileged child.
        Prepare();
        try {
            ReplaceFileContent(Name, Data);
        } catch (const EFCreateError&) {
            // Caught before EStreamError, so a failed creation is told apart from a failed write.
            return CreateFailed;
        } catch (const EStreamError&) {
            return WriteFailed;
        }
        return Replaced;
    });
}

TEST(ClassesTest, ReplaceFileContentLeavesTheOldFileWhenItCannotWrite)
{
    TempDir tmp;
    ::chmod(tmp.Path.c_str(), 0755);  // the unprivileged child must reach the folders below
    // Skips when the unprivileged user cannot reach the temporary folder.
    if (const std::string why = test::UnreachableWhenUnprivileged(tmp.Path); !why.empty())
        GTEST_SKIP() << why;
    const std::string folder = tmp.MakeDir("cfg");
    const std::string name = tmp.Write("cfg/options.ini", "old");
    // Root drops to NobodyId; any other user stays itself.
    const uid_t child = ::geteuid() == 0 ? test::NobodyId : ::geteuid();
    const std::string data(4096, 'x');
    // The child owns the file and may write it, so only the folder stops it.
    ASSERT_EQ(0, ::chown(name.c_str(), child, static_cast<gid_t>(-1)));
    // With the folder at 0555 no new entry can be made in it, so the replace fails at creation.
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0555));
    EXPECT_EQ(CreateFailed, ReplaceInUnprivilegedChild(name, data)) << "read-only folder";
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0755));
    // The folder is now writable and owned by the child, so the next failures come from the write
    // and from the file's mode.
    ASSERT_EQ(0, ::chown(folder.c_str(), child, static_cast<gid_t>(-1)));

    // The file size limit stands in for a full disk: the write stops halfway.
    const auto fullDisk = [] {
        // Ignoring SIGXFSZ turns a write past the limit into an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // A 100-byte cap against the 4096-byte write.
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    EXPECT_EQ(WriteFailed, ReplaceInUnprivilegedChild(name, data, fullDisk)) << "full disk";

    // With the file at 0444 the replace is refused at creation, even though the folder is
    // writable.
    ASSERT_EQ(0, ::chmod(name.c_str(), 0444));
    EXPECT_EQ(CreateFailed, ReplaceInUnprivilegedChild(name, data)) << "read-only file";

    // None of the three failures changed the file or left a temporary file.
    EXPECT_EQ("old", ReadFile(name));
    EXPECT_EQ(std::set<std::string>{"options.ini"}, FolderNames(folder));

    ASSERT_EQ(0, ::chmod(name.c_str(), 0644));
    EXPECT_EQ(Replaced, ReplaceInUnprivilegedChild(name, data)) << "the same child may write";
    EXPECT_EQ(data, ReadFile(name));
}

TEST(ClassesTest, StringListSplitsTextAtEveryLineEnd)
{
    struct Case {
        const char* Text;
        std::vector<std::string> Lines;
    };
    // CR, LF and CRLF each end a line, "\n\r" counts as two line ends with an empty line between
    // them, and a trailing line end adds no empty line.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.SetText(c.Text);
        EXPECT_EQ(c.Lines, std::vector<std::string>(list.begin(), list.end())) << c.Text;
    }
    TStringList list;
    list.SetText("x\ny");
    // GetText ends every line with CRLF, the last included.
    EXPECT_EQ("x\r\ny\r\n", list.GetText());
}

TEST(ClassesTest, StringListNameValueAccess)
{
    TStringList list;
    list.Add("name=first");
    list.Add("novalue");
    list.Add("Name=second");
    list.Add("empty=");
    list.Add("eq=a=b");
    // Names match regardless of case: "NAME" finds "name=first" at 0, ahead of "Name=second" at 2.
    EXPECT_EQ(0, list.IndexOfName("NAME"));
    EXPECT_EQ("first", list.Values("name"));
    // Only the first = splits the name from the value.
    EXPECT_EQ("a=b", list.Values("eq"));
    EXPECT_EQ("", list.Values("novalue"));
    // A line without = has no name.
    EXPECT_EQ(-1, list.IndexOfName("novalue"));
    EXPECT_EQ(3, list.IndexOfName("empty"));
    EXPECT_EQ("eq", list.Names(4));
    EXPECT_EQ("", list.Names(1));

    // SetValue rewrites the line with the name as passed, giving "NAME=third".
    list.SetValue("NAME", "third");
    EXPECT_EQ("NAME=third", list[0]);
    // An unknown name is appended at the end.
    list.SetValue("new", "v");
    EXPECT_EQ("new=v", list[list.Count() - 1]);
    // An empty value removes the line.
    list.SetValue("eq", "");
    EXPECT_EQ(-1, list.IndexOfName("eq"));
    // IndexOf also matches whole lines regardless of case.
    EXPECT_EQ(2, list.IndexOf("NAME=SECOND"));
}

}  // namespace
}  // namespace vorbel
