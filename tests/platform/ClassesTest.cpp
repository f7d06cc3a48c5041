#include "platform/Classes.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vorbel {
namespace {

using test::TempDir;

TEST(ClassesTest, MemoryStreamReadsWritesSeeksAndResizes)
{
    TMemoryStream stream;
    stream.WriteBuffer("hello world", 11);
    EXPECT_EQ(11, stream.GetSize());
    stream.SetPosition(6);
    char word[5];
    stream.ReadBuffer(word, 5);
    EXPECT_EQ("world", std::string(word, 5));
    EXPECT_EQ(0, stream.Read(word, 5));
    EXPECT_THROW(stream.ReadBuffer(word, 1), EStreamError);

    stream.Seek(-5, TSeekOrigin::soEnd);
    stream.WriteBuffer("there!", 6);
    EXPECT_EQ("hello there!", stream.DataString());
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

    try {
        TFileStream missing(tmp.Path + "/none", fmOpenRead);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(ENOENT, e.ErrorCode);
        EXPECT_EQ("Cannot open file \"" + tmp.Path + "/none\". No such file or directory", e.Message);
    }
    EXPECT_THROW(TFileStream(tmp.Path + "/no/such/folder", fmCreate), EFCreateError);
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
        EXPECT_EQ(7, exclusive.GetSize());
        EXPECT_NO_THROW(TFileStream(name, fmOpenRead | fmShareDenyNone));
    }
    TFileStream reader1(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_NO_THROW(TFileStream(name, fmOpenRead | fmShareDenyWrite));
}

TEST(ClassesTest, StringListSplitsTextAtEveryLineEnd)
{
    struct Case {
        const char* Text;
        std::vector<std::string> Lines;
    };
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
    EXPECT_EQ(0, list.IndexOfName("NAME"));
    EXPECT_EQ("first", list.Values("name"));
    EXPECT_EQ("a=b", list.Values("eq"));
    EXPECT_EQ("", list.Values("novalue"));
    EXPECT_EQ(-1, list.IndexOfName("novalue"));
    EXPECT_EQ(3, list.IndexOfName("empty"));
    EXPECT_EQ("eq", list.Names(4));
    EXPECT_EQ("", list.Names(1));

    list.SetValue("NAME", "third");
    EXPECT_EQ("NAME=third", list[0]);
    list.SetValue("new", "v");
    EXPECT_EQ("new=v", list[list.Count() - 1]);
    list.SetValue("eq", "");
    EXPECT_EQ(-1, list.IndexOfName("eq"));
    EXPECT_EQ(2, list.IndexOf("NAME=SECOND"));
}

}  // namespace
}  // namespace vorbel
