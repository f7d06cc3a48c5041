#include "Service/Version.h"

#include "support/ElfImage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorbel {
namespace {

using test::MakeElfImage;
using test::TempDir;

TEST(VersionTest, ReadsTheTextsBuiltIntoTheProgram)
{
    // Both sides of each check come from macros of the build.
    EXPECT_EQ(VORBEL_PROJECT_VERSION, GetProductVersion(VORBEL_PROGRAM));
    EXPECT_EQ(VORBEL_COPYRIGHT_TEXT, GetLegalCopyright(VORBEL_PROGRAM));
}

TEST(VersionTest, TextsWithQuotesAndBackslashesSurviveTheBuild)
{
    EXPECT_EQ("2.5.1 \"probe\"", GetProductVersion(VORBEL_NOTE_PROBE));
    EXPECT_EQ("\xC2\xA9 2031 Probe \\ Co.", GetLegalCopyright(VORBEL_NOTE_PROBE));
}

TEST(VersionTest, FilesWithoutTheNoteGiveEmptyTexts)
{
    TempDir folder;
    // The probe is read whole so its first half can serve as a truncated ELF file; the size check
    // keeps that half from being trivially small.
    std::ifstream probe(VORBEL_NOTE_PROBE, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(probe), std::istreambuf_iterator<char>()};
    ASSERT_GT(image.size(), 1000u);
    // A program without the note, a text file holding a key, a cut-off image and a path that does
    // not exist must all give empty texts rather than fail.
    const std::string files[] = {"/bin/true", folder.Write("text", "ProductVersion 1.0\n"),
                                 folder.Write("half", image.substr(0, image.size() / 2)),
                                 folder.Path + "/missing"};
    for (const auto& file : files) {
        EXPECT_EQ("", GetProductVersion(file)) << file;
        EXPECT_EQ("", GetLegalCopyright(file)) << file;
    }
}

// A translation table of the given entries (language, code page) followed by the texts.
std::string VersionDescription(const std::vector<std::pair<unsigned, unsigned>>& Translations,
                               const std::string& Texts)
{
    std::string bytes;
    // Writes Width bytes of Value, lowest byte first: put(0x0407, 2) appends 07 then 04.
    auto put = [&](unsigned Value, int Width) {
        for (int i = 0; i < Width; ++i)
            bytes += static_cast<char>(Value >> 8 * i & 0xFF);
    };
    // Layout: a four-byte count, then two bytes of language and two of code page per entry, then
    // the texts.
    put(static_cast<unsigned>(Translations.size()), 4);
    for (const auto& [language, codePage] : Translations) {
        put(language, 2);
        put(codePage, 2);
    }
    return bytes + Texts;
}

TEST(VersionTest, TextsAreThoseOfTheFirstTranslation)
{
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero bytes. Each key names the translation as lowercase hex
    // of language then code page, so 0x0407 and 0x04E4 give 040704e4.
    const std::string german = "StringFileInfo\\040704e4\\ProductVersion\0"
                               "3.1\0"
                               "StringFileInfo\\040704e4\\LegalCopyright\0"
                               "(c) Someone\0"s;
    struct Case {
        const char* What;
        std::string Description;
        std::uint32_t Type;
        const char* Product;
        const char* Copyright;
    };
    // Only the first table entry selects keys, so texts filed under the second are not found. A
    // table cut to six bytes, a little-endian count of 0x40000000, a key with no value or a note
    // of another type all give empty texts. A missing final zero byte is still accepted.
    const Case cases[] = {
        {"one translation", VersionDescription({{0x0407, 0x04E4}}, german), VersionNoteType, "3.1",
         "(c) Someone"},
        {"texts of the second translation only",
         VersionDescription({{0x0409, 0x04B0}, {0x0407, 0x04E4}}, german), VersionNoteType, "", ""},
        {"no translation", VersionDescription({}, german), VersionNoteType, "", ""},
        {"table cut short", VersionDescription({{0x0407, 0x04E4}}, "").substr(0, 6), VersionNoteType, "", ""},
        {"count beyond the note",
         std::string("\x00\x00\x00\x40", 4) + VersionDescription({{0x0407, 0x04E4}}, german).substr(4),
         VersionNoteType, "", ""},
        {"last text without its zero byte",
         VersionDescription({{0x0407, 0x04E4}}, german.substr(0, german.size() - 1)), VersionNoteType, "3.1",
         "(c) Someone"},
        {"key without a value",
         VersionDescription({{0x0407, 0x04E4}}, "StringFileInfo\\040704e4\\ProductVersion"), VersionNoteType,
         "", ""},
        {"another note type", VersionDescription({{0x0407, 0x04E4}}, german), VersionNoteType + 1, "", ""},
    };
    TempDir folder;
    for (const auto& c : cases) {
        const std::string file =
            folder.Write("image", MakeElfImage({}, {{VersionNoteOwner, c.Type, c.Description}}));
        EXPECT_EQ(c.Product, GetProductVersion(file)) << c.What;
        EXPECT_EQ(c.Copyright, GetLegalCopyright(file)) << c.What;
    }
}

}  // namespace
}  // namespace vorbel
