#include "lang/TextIntface.h"

#include "lang/TextEng.h"
#include "lang/TextRus.h"
#include "lang/TextUkr.h"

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

}  // namespace vorbel
