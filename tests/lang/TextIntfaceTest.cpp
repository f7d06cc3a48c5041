/*
 * Checks the program's text tables. Selecting a language fills CurrentText and CurrentPageAddress,
 * the global state every check reads, so each test first selects what it needs. The Fields table
 * of member pointers lets one loop visit each text of a TTextRecord. The Languages table pairs
 * each selector with the page address and running-state text it must produce. Further tests cover
 * the placeholders filled by WithPort and Filled, that selecting is repeatable and leaves nothing
 * from another language, that clearing empties everything, and that the built library holds no
 * page address as readable text.
 */
#include "lang/TextIntface.h"

#include "Service/Contacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vorbel {
namespace {

// Pairs a pointer to a string member with its name, so a failing check says which text was wrong.
struct Field {
    std::string TTextRecord::*Member;
    const char* Name;
};

// Only the texts listed here are checked for presence and script; a text added to TTextRecord is
// not covered until it is listed.
const Field Fields[] = {
    {&TTextRecord::ProductName, "ProductName"},
    {&TTextRecord::RunningState, "RunningState"},
    {&TTextRecord::StoppedState, "StoppedState"},
    {&TTextRecord::StartCaption, "StartCaption"},
    {&TTextRecord::StopCaption, "StopCaption"},
    {&TTextRecord::StartHint, "StartHint"},
    {&TTextRecord::StopHint, "StopHint"},
    {&TTextRecord::PathNotFound, "PathNotFound"},
    {&TTextRecord::RootMissing, "RootMissing"},
    {&TTextRecord::RootNotFolder, "RootNotFolder"},
    {&TTextRecord::RootUnreadable, "RootUnreadable"},
    {&TTextRecord::RootIsFileSystemRoot, "RootIsFileSystemRoot"},
    {&TTextRecord::RootNotSaved, "RootNotSaved"},
    {&TTextRecord::FeedbackSubject, "FeedbackSubject"},
    {&TTextRecord::FeedbackBody, "FeedbackBody"},
    {&TTextRecord::VersionPrefix, "VersionPrefix"},
    {&TTextRecord::Description, "Description"},
    {&TTextRecord::PathLabel, "PathLabel"},
    {&TTextRecord::BrowseCaption, "BrowseCaption"},
    {&TTextRecord::BrowseHint, "BrowseHint"},
    {&TTextRecord::MailHint, "MailHint"},
    {&TTextRecord::SiteHint, "SiteHint"},
    {&TTextRecord::LogCaption, "LogCaption"},
    {&TTextRecord::LogHint, "LogHint"},
    {&TTextRecord::PortBusy, "PortBusy"},
    {&TTextRecord::LogFileBusy, "LogFileBusy"},
    {&TTextRecord::PortDenied, "PortDenied"},
    {&TTextRecord::QrHint, "QrHint"},
    {&TTextRecord::QrTitle, "QrTitle"},
    {&TTextRecord::LiveReloadCaption, "LiveReloadCaption"},
    {&TTextRecord::LiveReloadHint, "LiveReloadHint"},
    {&TTextRecord::NotFound, "NotFound"},
    {&TTextRecord::WatchLimit, "WatchLimit"},
    {&TTextRecord::SwitchNotNumber, "SwitchNotNumber"},
};

// Whether Text holds a Cyrillic letter (its UTF-8 lead byte).
bool HasCyrillic(const std::string& Text)
{
    return Text.find_first_of("\xD0\xD1") != std::string::npos;
}

bool IsPlainAscii(const std::string& Text)
{
    // The cast to unsigned char matters: where char is signed, bytes from 0x80 up would be
    // negative and pass as ASCII.
    return std::all_of(Text.begin(), Text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Language {
    const char* Name;
    // Switches the global texts and page address to this language.
    void (*Select)();
    const char* PageAddress;
    const char* RunningState;
    // Whether the texts must be in Cyrillic; an untranslated set must be plain ASCII instead.
    bool Translated;
};

const Language Languages[] = {
    {"English", SelectEnglish, "https://vorbel.example.org/en/", "(running)", false},
    {"Russian", SelectRussian, "https://vorbel.example.org/ru/", "(работает)", true},
    {"Ukrainian", SelectUkrainian, "https://vorbel.example.org/uk/", "(працює)", true},
};

TEST(TextIntfaceTest, EachLanguageShowsItsOwnTextsAndPage)
{
    for (const auto& language : Languages) {
        language.Select();
        EXPECT_EQ(language.RunningState, CurrentText.RunningState) << language.Name;
        // The page address is stored masked and is compared only after UnmaskText restores it.
        EXPECT_EQ(language.PageAddress, UnmaskText(CurrentPageAddress)) << language.Name;
        // Every text is there; a translated one is in Cyrillic letters but for the program's name.
        for (const auto& field : Fields) {
            const std::string& text = CurrentText.*field.Member;
            EXPECT_FALSE(text.empty()) << language.Name << " " << field.Name;
            // The product name is left out of the script check because it stays in Latin letters
            // in every language.
            if (field.Member != &TTextRecord::ProductName) {
                EXPECT_EQ(language.Translated, HasCyrillic(text)) << language.Name << " " << field.Name;
            }
            if (!language.Translated) {
                EXPECT_TRUE(IsPlainAscii(text)) << language.Name << " " << field.Name;
            }
        }
    }
}

TEST(TextIntfaceTest, NamesAndMarksStayInLatinLetters)
{
    SelectUkrainian();
    // Both letters i of the Ukrainian feedback body are the Latin letter, not the Cyrillic one.
    EXPECT_EQ(std::string::npos, CurrentText.FeedbackBody.find("\xD1\x96"));
    // Exactly two Latin i letters are expected, so turning either one into the Cyrillic letter is
    // caught.
    EXPECT_EQ(2, std::count(CurrentText.FeedbackBody.begin(), CurrentText.FeedbackBody.end(), 'i'));
    for (const auto& language : Languages) {
        language.Select();
        EXPECT_EQ("Vorbel", CurrentText.ProductName) << language.Name;
        // A program name in the port-busy text and the word HTML stay in Latin letters in each
        // language.
        EXPECT_NE(std::string::npos, CurrentText.PortBusy.find(" Skype)")) << language.Name;
        EXPECT_NE(std::string::npos, CurrentText.Description.find(" HTML ")) << language.Name;
        // VersionPrefix ends in exactly one space, so the version number follows with a single
        // gap.
        EXPECT_EQ(' ', CurrentText.VersionPrefix.back()) << language.Name;
        EXPECT_NE(' ', CurrentText.VersionPrefix[CurrentText.VersionPrefix.size() - 2]) << language.Name;
    }
}

TEST(TextIntfaceTest, SelectingAgainChangesNothingAndSwitchingLeavesNothingBehind)
{
    for (const auto& language : Languages) {
        language.Select();
        // Copies taken right after the first selection are the reference for the comparisons that
        // follow.
        const TTextRecord text = CurrentText;
        const std::vector<std::uint8_t> address = CurrentPageAddress;
        language.Select();
        EXPECT_EQ(text, CurrentText) << language.Name;
        // Selecting every language in turn and then this one again must restore the same copies,
        // so no text from another language survives.
        for (const auto& other : Languages)
            other.Select();
        language.Select();
        EXPECT_EQ(text, CurrentText) << language.Name;
        EXPECT_EQ(address, CurrentPageAddress) << language.Name;
    }
}

TEST(TextIntfaceTest, PortTextsNameThePortServed)
{
    EXPECT_EQ("8080 and 8080", WithPort("{port} and {port}", 8080));
    // An unclosed placeholder is left as it is.
    EXPECT_EQ("no port {port", WithPort("no port {port", 1));
    // The number itself, as a word of its own, in every language: a text that lost its
    // placeholder would still pass a check that only looks for a "{port}" left over.
    const auto namesPort = [](const std::string& Text, const std::string& Number) {
        // Spaces on both sides keep 80 from matching inside 8080 or 1023.
        return Text.find(" " + Number + " ") != std::string::npos;
    };
    for (const auto& language : Languages) {
        language.Select();
        const std::string denied = WithPort(CurrentText.PortDenied, 80);
        EXPECT_TRUE(namesPort(denied, "80")) << language.Name << ": " << denied;
        EXPECT_NE(std::string::npos, denied.find("setcap")) << language.Name;
        EXPECT_NE(std::string::npos, denied.find(" -p ")) << language.Name;
        // The denied text must still name the setcap tool, the -p switch and the 1023 limit.
        EXPECT_NE(std::string::npos, denied.find("1023")) << language.Name;
        const std::string busy = WithPort(CurrentText.PortBusy, 8080);
        EXPECT_TRUE(namesPort(busy, "8080")) << language.Name << ": " << busy;
    }
    SelectEnglish();
    EXPECT_EQ("Port 8080 is currently busy in another program (possibly Skype)",
              WithPort(CurrentText.PortBusy, 8080));
    EXPECT_EQ("Port 80 needs root: use setcap, or -p with a port over 1023",
              WithPort(CurrentText.PortDenied, 80));
}

// Each language's reasons keep their placeholder, so the path or the setting is named in every one.
TEST(TextIntfaceTest, RootReasonsNameThePathAndSwitchFaultsTheSetting)
{
    EXPECT_EQ("/a is /a", Filled("{path} is {path}", "{path}", "/a"));
    for (const auto& language : Languages) {
        language.Select();
        // Each root reason must start with {path} and a space, so the path leads the sentence in
        // every language.
        for (const std::string& reason : {CurrentText.RootMissing, CurrentText.RootNotFolder,
                                          CurrentText.RootUnreadable, CurrentText.RootIsFileSystemRoot})
            EXPECT_EQ(0u, reason.find("{path} ")) << language.Name << ": " << reason;
        EXPECT_NE(std::string::npos, CurrentText.RootNotSaved.find(" -r DIR")) << language.Name;
        // The setting text must start with the config file name and the {setting} placeholder.
        EXPECT_EQ(0u, CurrentText.SwitchNotNumber.find("vorbel.cfg: {setting} ")) << language.Name;
    }
}

TEST(TextIntfaceTest, ClearingEmptiesTextsAndPage)
{
    SelectRussian();
    ClearCurrentText();
    // TTextRecord{} is the value-initialized record, so every text must be empty after clearing.
    EXPECT_EQ(TTextRecord{}, CurrentText);
    EXPECT_TRUE(CurrentPageAddress.empty());
}

TEST(TextIntfaceTest, PageAddressesAreNotStoredAsPlainText)
{
    // The built library file is read whole as bytes.
    std::ifstream file(VORBEL_LANG_LIBRARY, std::ios::binary);
    const std::string library{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // An empty read means the file was not found, which would make the next two checks
    // meaningless.
    ASSERT_FALSE(library.empty());
    // A known plain string must be found, which shows the search works on this file, while the
    // domain of the page addresses must not appear.
    EXPECT_NE(std::string::npos, library.find("vorbel.log"));
    EXPECT_EQ(std::string::npos, library.find("example.org"));
}

}  // namespace
}  // namespace vorbel
