// Header lists as received (any bytes, any line shapes), then one header stored into them.
//
// Invariants: a lookup by any name finds exactly the first line whose name matches, as the plain
// definition over NameAt would; values come back trimmed; storing a header touches only that
// header's own lines; a folded header reads back as stored when its value is plain text with
// single blanks, and every folded line after the first starts with a blank (none is empty).

#include "FuzzCheck.h"
#include "http/IdHeaderList.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorbel::fuzz {
namespace {

bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

// A header name as RFC 9110 allows it (a token).
bool IsToken(const std::string& Text)
{
    if (Text.empty())
        return false;
    for (const char c : Text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && std::string("!#$%&'*+-.^_`|~").find(c) == std::string::npos)
            return false;
    }
    return true;
}

// A value that folding promises to give back: no controls, no blank at either end, words apart
// by single blanks, a comma only where a blank or the end follows it.
bool IsFoldable(const std::string& Value)
{
    if (Value.empty() || Value.front() == ' ' || Value.back() == ' ')
        return false;
    for (std::size_t i = 0; i < Value.size(); ++i) {
        if (IsBlankOrControl(Value[i]) && Value[i] != ' ')
            return false;
        if (Value[i] == ' ' && i + 1 < Value.size() && Value[i + 1] == ' ')
            return false;
        if (Value[i] == ',' && i + 1 < Value.size() && Value[i + 1] != ' ')
            return false;
    }
    return true;
}

// The index of the first line of each name (upper-cased), straight from NameAt.
std::map<std::string, int> FirstLines(const TIdHeaderList& List)
{
    std::map<std::string, int> first;
    for (int i = 0; i < List.Count(); ++i)
        first.emplace(UpperCase(List.NameAt(i)), i);
    return first;
}

bool IsContinuation(const std::string& Line)
{
    return !Line.empty() && (Line[0] == ' ' || Line[0] == '\t');
}

// The index just past the line at Index and its continuation lines.
int BlockEnd(const std::vector<std::string>& Lines, int Index)
{
    int end = Index + 1;
    while (end < static_cast<int>(Lines.size()) && IsContinuation(Lines[static_cast<std::size_t>(end)]))
        ++end;
    return end;
}

void CheckLookups(const TIdHeaderList& List, const std::string& ExtraName)
{
    const std::map<std::string, int> first = FirstLines(List);
    const auto expect = [&List, &first](const std::string& Name) {
        const auto found = first.find(UpperCase(Name));
        if (List.FindHeader(Name) != (found == first.end() ? -1 : found->second))
            Fail("FindHeader(" + Shown(Name) + ") misses the first line of that name");
    };
    for (int i = 0; i < List.Count(); ++i) {
        const std::string value = List.ValueAt(i);
        if (!value.empty() && (IsBlankOrControl(value.front()) || IsBlankOrControl(value.back())))
            Fail("ValueAt is not trimmed: " + Shown(value));
        const std::string name = List.NameAt(i);
        if (!name.empty() && first.at(UpperCase(name)) == i)
            expect(name);
    }
    if (!ExtraName.empty())
        expect(ExtraName);
}

void CheckStore(TIdHeaderList& List, const std::string& Name, const std::string& Value)
{
    const std::vector<std::string> before(List.begin(), List.end());
    const int index = List.FindHeader(Name);
    List.StoreHeader(Name, Value);
    const std::vector<std::string> after(List.begin(), List.end());

    // Lines before the header and after its old block stay as they were.
    const int start = index < 0 ? static_cast<int>(before.size()) : index;
    const int oldEnd = index < 0 ? start : BlockEnd(before, index);
    const int newEnd = Value.empty() ? start : BlockEnd(after, start);
    const auto tail = static_cast<std::ptrdiff_t>(before.size()) - oldEnd;
    if (static_cast<int>(after.size()) < start ||
        static_cast<std::ptrdiff_t>(after.size()) - newEnd != tail ||
        !std::equal(before.begin(), before.begin() + start, after.begin()) ||
        !std::equal(before.begin() + oldEnd, before.end(), after.begin() + newEnd))
        Fail("StoreHeader(" + Shown(Name) + ", " + Shown(Value) + ") changed other lines");
    if (Value.empty())
        return;
    if (List.FindHeader(Name) != start)
        Fail("a stored header is not found where it was stored: " + Shown(Name));
    for (int i = start + 1; i < newEnd; ++i)
        if (!IsContinuation(List[i]))
            Fail("a folded line does not start with a blank: " + Shown(List[i]));
    if (IsFoldable(Value) && List.HeaderValue(Name) != Value)
        Fail("folded value reads back as " + Shown(List.HeaderValue(Name)) + ", stored " + Shown(Value));
}

}  // namespace
}  // namespace vorbel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace vorbel;
    FuzzedDataProvider data(Data, Size);
    TIdHeaderList list;
    list.FoldLinesLength = data.ConsumeIntegralInRange(1, 160);
    list.CaseSensitive = data.ConsumeBool();
    std::string name = data.ConsumeRandomLengthString(32);
    const std::string value = data.ConsumeRandomLengthString(400);
    list.SetText(data.ConsumeRemainingBytesAsString());

    fuzz::CheckLookups(list, name);
    // Stored names are the program's own, always tokens; received lines may be anything.
    if (!fuzz::IsToken(name))
        name = "X-Fuzz";
    // Line ends inside a stored value are the caller's to refuse: folding cuts at them.
    if (value.find_first_of("\r\n") == std::string::npos)
        fuzz::CheckStore(list, name, value);
    fuzz::CheckLookups(list, name);
    return 0;
}
