/*
 * Keeps the chosen language's texts and page address in two hidden copies, which CurrentText and
 * CurrentPageAddress refer to, and fills the placeholders of texts.
 */
#include "lang/TextIntface.h"

#include "lang/TextEng.h"
#include "lang/TextRus.h"
#include "lang/TextUkr.h"

#include <string_view>

namespace vorbel {

namespace {

TTextRecord SelectedText;
std::vector<std::uint8_t> SelectedPageAddress;

void Select(const TTextRecord& Text, const std::vector<std::uint8_t>& PageAddress)
{
    SelectedText = Text;
    SelectedPageAddress = PageAddress;
}

}  // namespace

// Bound once to the hidden copies, so readers see each later selection without fetching it anew.
const TTextRecord& CurrentText = SelectedText;
const std::vector<std::uint8_t>& CurrentPageAddress = SelectedPageAddress;

void SelectEnglish()
{
    Select(EnglishText, EnglishPageAddress);
}

void SelectRussian()
{
    Select(RussianText, RussianPageAddress);
}

void SelectUkrainian()
{
    Select(UkrainianText, UkrainianPageAddress);
}

void ClearCurrentText()
{
    Select(TTextRecord{}, {});
}

// Scans left to right, appending the text before each match and then Value. The search resumes
// after the placeholder, so a Value that holds it is not replaced again. Example: WithPort on
// "Port {port} is..." with 8080 gives "Port 8080 is...".
std::string Filled(const std::string& Text, std::string_view Placeholder, const std::string& Value)
{
    std::string result;
    std::size_t start = 0;
    for (std::size_t found; (found = Text.find(Placeholder, start)) != std::string::npos;
         start = found + Placeholder.size())
        result.append(Text, start, found - start).append(Value);
    return result.append(Text, start);
}

std::string WithPort(const std::string& Text, unsigned Port)
{
    return Filled(Text, "{port}", std::to_string(Port));
}

std::string WithWatchLimit(const std::string& Text, std::size_t Unwatched, std::size_t Limit)
{
    return Filled(Filled(Text, "{count}", std::to_string(Unwatched)), "{limit}", std::to_string(Limit));
}

}  // namespace vorbel
