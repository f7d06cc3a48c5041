/*
 * Checks ReadElfNote, which looks up a note in an ELF file's note sections by owner name and type
 * and returns its description bytes. Images from MakeElfImage, written to a temporary folder,
 * cover both word sizes, both byte orders and two note alignments. Truncated and byte-patched
 * copies must be refused, as must files that are no ELF, while a real system program must yield
 * its C library tag and build ID. Every failed lookup must also leave the description empty.
 */
#include "platform/ElfNote.h"

#include "support/ElfImage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

using test::ElfNote;
using test::ElfShape;
using test::MakeElfImage;
using test::TempDir;

// The owner must match exactly: "Vorbelx" and the later lookup of "Vorb" check that neither a
// longer nor a shorter name matches by prefix. The two "Vorbel" notes of type 1 check that the
// first one wins. The embedded NUL checks that the description is taken by its size, and "Empty"
// that a zero-length description still counts as found.
const std::vector<ElfNote> SampleNotes = {
    {"GNU", 3, "\x01\x02\x03\x04"},
    {"Vorbelx", 1, "longer owner"},
    {"Vorbel", 1, std::string("first\0one", 9)},
    {"Vorbel", 2, "other type"},
    {"Vorbel", 1, "second of the same kind"},
    {"Empty", 5, ""},
};

TEST(ElfNoteTest, FindsNotesByOwnerAndTypeInEveryClassAndByteOrder)
{
    // The shapes vary word size, byte order and note alignment, as the label built below spells
    // out.
    const ElfShape shapes[] = {
        {true, false, 4}, {true, true, 4}, {false, false, 4}, {false, true, 4}, {true, false, 8}};
    struct Case {
        const char* Owner;
        std::uint32_t Type;
        bool Found;
        std::string Description;
    };
    const Case cases[] = {
        {"Vorbel", 1, true, std::string("first\0one", 9)},
        {"Vorbel", 2, true, "other type"},
        {"Vorbelx", 1, true, "longer owner"},
        {"GNU", 3, true, "\x01\x02\x03\x04"},
        {"Empty", 5, true, ""},
        {"Vorbel", 9, false, ""},
        {"Vorb", 1, false, ""},
        {"", 1, false, ""},
    };
    TempDir folder;
    for (const auto& shape : shapes) {
        const std::string file = folder.Write("image", MakeElfImage(shape, SampleNotes));
        const std::string label = std::string(shape.Wide ? "64" : "32") + (shape.BigEndian ? " BE" : " LE") +
                                  " align " + std::to_string(shape.NoteAlign);
        for (const auto& c : cases) {
            // Preset so that each miss is seen to clear the description rather than leave it as it
            // was.
            std::string description = "stale";
            EXPECT_EQ(c.Found, ReadElfNote(file, c.Owner, c.Type, description)) << label << " " << c.Owner;
            EXPECT_EQ(c.Description, description) << label << " " << c.Owner;
        }
    }
}

TEST(ElfNoteTest, EveryTruncationOfAFileFindsNothing)
{
    const std::string image = MakeElfImage({}, SampleNotes);
    TempDir folder;
    // Every prefix strictly shorter than the image, from the empty file up, must fail and leave
    // the description empty.
    for (std::size_t length = 0; length < image.size(); ++length) {
        const std::string file = folder.Write("cut", image.substr(0, length));
        std::string description;
        EXPECT_FALSE(ReadElfNote(file, "Vorbel", 1, description)) << length;
        EXPECT_EQ("", description) << length;
    }
}

TEST(ElfNoteTest, DamagedSizesAreRefused)
{
    const std::string image = MakeElfImage({}, {{"Vorbel", 1, "text"}});
    // The offsets assume the default image ends with three 64-byte section headers, the note
    // section's last. In an ELF64 section header, byte 24 begins the section's file offset and
    // byte 32 its size.
    const std::size_t tableOffset = image.size() - 3 * 64;
    const std::size_t noteSection = tableOffset + 2 * 64;
    // Only the low byte is read, so this holds while the notes begin below offset 256 in a
    // little-endian image.
    const std::size_t notes = image[noteSection + 24] & 0xFF;  // offset of the note section's bytes
    struct Case {
        const char* Damage;
        std::size_t At;
        std::string Bytes;
    };
    // Each patch is written in little-endian order over a standard ELF64 field. These are the
    // note's name and description sizes, the section's offset and size, and the header's
    // section-table offset at 40, entry size at 58 and entry count at 60. The rest are the class
    // at 4, the byte order at 5 and the magic at 1.
    const Case cases[] = {
        {"name size beyond the section", notes, "\xFF\xFF\xFF\xFF"},
        {"description size beyond the section", notes + 4, "\xF0\xFF\xFF\xFF"},
        {"section beyond the file", noteSection + 24, std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8)},
        {"section size beyond the file", noteSection + 32,
         std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8)},
        {"section table beyond the file", 40, std::string("\x00\x00\x00\x00\x00\x10\x00\x00", 8)},
        {"section entries too short", 58, std::string("\x10\x00", 2)},
        {"section count beyond the file", 60, std::string("\xFF\x7F", 2)},
        {"unknown class", 4, "\x03"},
        {"unknown byte order", 5, "\x03"},
        {"bad magic", 1, "e"},
    };
    TempDir folder;
    for (const auto& c : cases) {
        std::string damaged = image;
        damaged.replace(c.At, c.Bytes.size(), c.Bytes);
        std::string description;
        EXPECT_FALSE(ReadElfNote(folder.Write("damaged", damaged), "Vorbel", 1, description)) << c.Damage;
        EXPECT_EQ("", description) << c.Damage;
    }
}

TEST(ElfNoteTest, FilesThatAreNoElfHaveNoNotes)
{
    TempDir folder;
    // A plain text file, an empty file, a path that does not exist and a folder.
    const std::string files[] = {folder.Write("text", "just some text that is long enough to look at\n"),
                                 folder.Write("empty", ""), folder.Path + "/missing", folder.Path};
    for (const auto& file : files) {
        std::string description;
        EXPECT_FALSE(ReadElfNote(file, "GNU", 1, description)) << file;
    }
}

TEST(ElfNoteTest, ReadsTheNotesOfASystemProgram)
{
    // The C library's tag: four 32-bit words, the first naming the operating system (0, Linux).
    std::string tag;
    ASSERT_TRUE(ReadElfNote("/bin/true", "GNU", 1, tag));
    ASSERT_EQ(16u, tag.size());
    EXPECT_EQ(std::string(4, '\0'), tag.substr(0, 4));
    std::string buildId;
    // Type 3 of owner GNU is the build ID, which is checked only for being present.
    EXPECT_TRUE(ReadElfNote("/bin/true", "GNU", 3, buildId));
    EXPECT_FALSE(buildId.empty());
}

}  // namespace
}  // namespace vorbel
