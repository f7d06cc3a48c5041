/*
 * Checks the path helpers. ExpandFileName makes a name absolute against the current folder and
 * folds ".", ".." and repeated slashes by text alone. FileExists and DirectoryExists tell files
 * from folders, and ExecutableFolder finds the running test binary. The Extract and
 * Include/Exclude helpers split and trim names as plain text.
 */
#include "platform/Paths.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include <unistd.h>

namespace vorbel {
namespace {

TEST(PathsTest, ExpandFileNameResolvesLexically)
{
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string Path;
        std::string Full;
    };
    // '..' at the root stays at the root and a trailing slash is kept, but a trailing '.' is
    // dropped together with its slash.
    const Case cases[] = {
        {"/a/b/c", "/a/b/c"}, {"/a/./b/../c", "/a/c"}, {"/a//b///c/", "/a/b/c/"}, {"/../../x", "/x"},
        {"/", "/"},           {"/a/..", "/"},          {"/a/b/.", "/a/b"},        {"x/y", cwd + "/x/y"},
        {".", cwd},
    };
    for (const auto& c : cases) {
        std::string full;
        EXPECT_TRUE(ExpandFileName(c.Path, full)) << c.Path;
        EXPECT_EQ(c.Full, full) << c.Path;
    }
}

TEST(PathsTest, ExpandFileNameRefusesWhatCannotBeAPath)
{
    std::string full = "stale";
    EXPECT_FALSE(ExpandFileName("", full));
    EXPECT_EQ("", full);
    // A result longer than PATH_MAX, or a name with a NUL inside, is refused.
    EXPECT_FALSE(ExpandFileName("/" + std::string(PATH_MAX, 'a'), full));
    EXPECT_FALSE(ExpandFileName(std::string("/a\0b", 4), full));
    // The limit applies to the result: this over-long input folds to '/' and is accepted.
    std::string shrinking = "/" + std::string(PATH_MAX, 'a') + "/..";
    EXPECT_TRUE(ExpandFileName(shrinking, full));
    EXPECT_EQ("/", full);
}

TEST(PathsTest, ExistenceTellsFilesFromFolders)
{
    test::TempDir tmp;
    const std::string file = tmp.Write("f.txt");
    const std::string folder = tmp.MakeDir("d");
    std::filesystem::create_symlink(file, tmp.Path + "/link");
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(folder));
    // A link to a file counts as a file.
    EXPECT_TRUE(FileExists(tmp.Path + "/link"));
    EXPECT_FALSE(FileExists(tmp.Path + "/none"));
    // A NUL makes the name unusable, even though the part before it names a real file.
    EXPECT_FALSE(FileExists(file + std::string("\0x", 2)));
    EXPECT_TRUE(DirectoryExists(folder));
    EXPECT_TRUE(DirectoryExists(folder + "/"));
    EXPECT_FALSE(DirectoryExists(file));
}

TEST(PathsTest, ExecutableFolderHoldsThisTest)
{
    const std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ('/', folder.back());
    EXPECT_TRUE(DirectoryExists(folder));
    // platform_tests is the name of this test binary.
    EXPECT_TRUE(FileExists(folder + "platform_tests"));
}

TEST(PathsTest, NamePieces)
{
    EXPECT_EQ("/a/b/", ExtractFilePath("/a/b/c.txt"));
    EXPECT_EQ("c.txt", ExtractFileName("/a/b/c.txt"));
    EXPECT_EQ(".txt", ExtractFileExt("/a/b/c.tar.txt"));
    // Only a dot in the last name starts an extension.
    EXPECT_EQ("", ExtractFileExt("/a.b/c"));
    EXPECT_EQ("/a/", IncludeTrailingPathDelimiter("/a"));
    EXPECT_EQ("/a/", IncludeTrailingPathDelimiter("/a/"));
    EXPECT_EQ("/a", ExcludeTrailingPathDelimiter("/a/"));
}

}  // namespace
}  // namespace vorbel
