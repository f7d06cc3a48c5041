/*
 * Checks the contact helpers. Masked addresses and links are unmasked, mail text is escaped, and
 * the resulting mailto or web address is handed to ShellLauncher. The fixture swaps ShellLauncher
 * for a recorder that keeps each target and returns Started, then puts the saved launcher back
 * afterwards. The last two tests use the program's own launcher, with a program under the given
 * name found on PATH.
 */
#include "Service/Contacts.h"

#include "support/FakeProgram.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

using test::FakeProgram;

// Masks the way UnmaskText expects: byte i is XORed with (i + 1) % 256. So byte 0 is combined with
// 1, and byte 255 with 0.
std::vector<std::uint8_t> Masked(const std::string& Text)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < Text.size(); ++i)
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(Text[i]) ^ ((i + 1) % 256)));
    return bytes;
}

const std::vector<std::uint8_t> MaskedAddress = Masked("feedback@vorbel.example.org");

// Records what would be handed to the desktop's opener instead of starting it.
class ContactsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TearDown puts the saved launcher back, so later tests get the program's own opener.
        Saved = ShellLauncher;
        ShellLauncher = [this](const std::string& Target) {
            Targets.push_back(Target);
            return Started;
        };
    }
    void TearDown() override { ShellLauncher = Saved; }

    std::vector<std::string> Targets;
    bool Started = true;

private:
    std::function<bool(const std::string&)> Saved;
};

TEST_F(ContactsTest, UnmaskTextReversesTheMask)
{
    EXPECT_EQ("", UnmaskText({}));
    // 'A' ^ 1 is the masked form of a one-byte text.
    EXPECT_EQ("A", UnmaskText({'A' ^ 1}));
    std::string everyByte;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            everyByte += static_cast<char>(b);
    // Past 255 bytes the mask starts again at 0 (byte 255 is combined with 256 modulo 256).
    for (const std::string& text : {std::string("https://vorbel.example.org/en/"), everyByte})
        EXPECT_EQ(text, UnmaskText(Masked(text)));
    EXPECT_EQ('\xAB', UnmaskText(std::vector<std::uint8_t>(256, 0xAB))[255]);
}

TEST_F(ContactsTest, EscapeMailTextWritesOnlyBlanksAndLineEndsAsEscapes)
{
    // Only blank, CR and LF are escaped, as %20, %0D and %0A. '%', '&', '?', '#', tab and UTF-8
    // bytes pass through untouched.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Program feedback", "Program%20feedback"},
        {"First line\r\nsecond line", "First%20line%0D%0Asecond%20line"},
        {"100% sure & ready? #1", "100%%20sure%20&%20ready?%20#1"},
        {"lone\rCR and\nLF", "lone%0DCR%20and%0ALF"},
        {"\xD0\x92\xD0\xB0\xD1\x88 tab\t", "\xD0\x92\xD0\xB0\xD1\x88%20tab\t"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(escaped, EscapeMailText(text)) << text;
}

TEST_F(ContactsTest, SendMailHandsTheMailtoAddressToTheOpener)
{
    EXPECT_TRUE(SendMail(MaskedAddress, "Program feedback", "Write your feedback here..."));
    // The second call still reaches the opener and is recorded. SendMail returns whatever the
    // opener returned.
    Started = false;
    EXPECT_FALSE(SendMail(MaskedAddress, "", "Two\r\nlines"));
    // Each target is mailto, then the unmasked address, then the escaped subject and body. The
    // subject is present even when it is empty.
    const std::vector<std::string> expected = {
        "mailto:feedback@vorbel.example.org?subject=Program%20feedback&body=Write%20your%20feedback%20here.."
        ".",
        "mailto:feedback@vorbel.example.org?subject=&body=Two%0D%0Alines",
    };
    EXPECT_EQ(expected, Targets);
}

TEST_F(ContactsTest, LinksAreOpenedUnmaskedWithTheirSuffix)
{
    // Targets are recorded even while the opener reports failure.
    Started = false;
    ShellOpen("https://vorbel.example.org/");
    // The suffix is appended to the unmasked text. An empty suffix adds nothing.
    OpenMaskedLink(Masked("https://vorbel.example.org/uk/"), "");
    OpenMaskedLink(Masked("https://vorbel.example.org"), "/ru/");
    const std::vector<std::string> expected = {
        "https://vorbel.example.org/", "https://vorbel.example.org/uk/", "https://vorbel.example.org/ru/"};
    EXPECT_EQ(expected, Targets);
}

// The program's own opener, with a stand-in xdg-open on PATH.
TEST(ContactsOpenerTest, TheDesktopOpenerGetsTheMailtoAddress)
{
    // While this object lives, a program named xdg-open is found on PATH and records what it
    // receives.
    FakeProgram opener("xdg-open");
    ASSERT_TRUE(SendMail(MaskedAddress, "Program feedback", "Line one\r\nLine two"));
    EXPECT_EQ(
        "mailto:feedback@vorbel.example.org?subject=Program%20feedback&body=Line%20one%0D%0ALine%20two\n"
        "fd 57 closed\n",
        opener.Received());
}

TEST(ContactsOpenerTest, WithoutAnOpenerNoMailIsStarted)
{
    FakeProgram other("not-the-opener");
    // With only some other program on PATH, SendMail reports that nothing started. ShellOpen then
    // just has to return.
    EXPECT_FALSE(SendMail(MaskedAddress, "Program feedback", "Body"));
    ShellOpen("https://vorbel.example.org/");
}

}  // namespace
}  // namespace vorbel
