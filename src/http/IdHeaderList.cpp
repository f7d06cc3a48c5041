#include "http/IdHeaderList.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vorbel {

namespace {

bool IsContinuationLine(const std::string& Line)
{
    return !Line.empty() && (Line[0] == ' ' || Line[0] == '\t');
}

char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether Text holds Sub at Offset, ignoring letter case; no copy is made, since header lookups
// run for every field of every request.
bool MatchesAt(const std::string& Text, std::size_t Offset, const std::string& Sub)
{
    if (Offset > Text.size() || Text.size() - Offset < Sub.size())
        return false;
    for (std::size_t i = 0; i < Sub.size(); ++i)
        if (AsciiUpper(Text[Offset + i]) != AsciiUpper(Sub[i]))
            return false;
    return true;
}

}  // namespace

// ---- TIdHeaderList

std::size_t TIdHeaderList::ValueStart(int Index) const
{
    // The name ends at the separator's first non-blank part, the colon of ": ".
    const std::string& line = (*this)[Index];
    const std::size_t colon = line.find(TrimRight(NameValueSeparator));
    const std::size_t nameLength = colon == std::string::npos ? 0 : colon;
    return nameLength + 1;
}

std::string TIdHeaderList::NameAt(int Index) const
{
    const std::string& line = (*this)[Index];
    const std::size_t colon = line.find(TrimRight(NameValueSeparator));
    const std::string name = colon == std::string::npos ? std::string() : line.substr(0, colon);
    return CaseSensitive ? name : UpperCase(name);
}

std::string TIdHeaderList::ValueAt(int Index) const
{
    if (Index < 0 || Index >= Count())
        return {};
    const std::string& line = (*this)[Index];
    std::string value = line.substr(std::min(ValueStart(Index), line.size()));
    if (UnfoldLines)
        for (int i = Index + 1; i < Count() && IsContinuationLine((*this)[i]); ++i)
            value = Trim(value) + ' ' + Trim((*this)[i]);
    return Trim(value);
}

int TIdHeaderList::FindHeader(const std::string& Name) const
{
    const std::string separator = TrimRight(NameValueSeparator);
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = (*this)[i];
        const std::size_t colon = line.find(separator);
        const std::size_t nameLength = colon == std::string::npos ? 0 : colon;
        if (nameLength == Name.size() && MatchesAt(line, 0, Name))
            return i;
    }
    return -1;
}

std::string TIdHeaderList::HeaderValue(const std::string& Name) const
{
    return ValueAt(FindHeader(Name));
}

void TIdHeaderList::CollectValues(const std::string& Name, TStringList* Dest) const
{
    if (Dest == nullptr)
        return;
    for (int i = 0; i < Count(); ++i)
        if (SameText(NameAt(i), Name))
            Dest->Add(ValueAt(i));
}

void TIdHeaderList::StoreHeader(const std::string& Name, const std::string& Value)
{
    int index = FindHeader(Name);
    if (Value.empty()) {
        if (index < 0)
            return;
        if (FoldLines)
            DropContinuationLines(index);
        Delete(index);
        return;
    }
    if (index < 0)
        index = Add(std::string());
    if (!FoldLines) {
        (*this)[index] = Name + NameValueSeparator + Value;
        return;
    }
    DropContinuationLines(index);
    const std::vector<std::string> pieces = FoldHeaderLine(Name + NameValueSeparator + Value);
    (*this)[index] = pieces.back();
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        Insert(index + static_cast<int>(i), pieces[i]);
}

void TIdHeaderList::DropContinuationLines(int Index)
{
    while (Index + 1 < Count() && IsContinuationLine((*this)[Index + 1]))
        Delete(Index + 1);
}

std::vector<std::string> TIdHeaderList::FoldHeaderLine(const std::string& Text) const
{
    const std::string wrapped = WrapLine(Text, "\r\n ", "\t ,", FoldLinesLength);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t end = wrapped.find("\r\n"); end != std::string::npos; end = wrapped.find("\r\n", start)) {
        pieces.push_back(TrimRight(wrapped.substr(start, end - start)));
        start = end + 2;
    }
    if (start < wrapped.size() || pieces.empty())
        pieces.push_back(TrimRight(wrapped.substr(start)));
    return pieces;
}

// ---- Text utilities

std::string FetchToken(std::string& Text, const std::string& Delimiter, bool Delete)
{
    const std::size_t found = Text.find(Delimiter);
    if (found == std::string::npos) {
        std::string token;
        if (Delete)
            token.swap(Text);
        else
            token = Text;
        return token;
    }
    std::string token = Text.substr(0, found);
    if (Delete)
        Text.erase(0, found + Delimiter.size());
    return token;
}

int LastPos(const std::string& Sub, const std::string& Text, int Start)
{
    if (Sub.empty() || Sub.size() > Text.size())
        return 0;
    const int latest = static_cast<int>(Text.size() - Sub.size()) + 1;
    if (Start == -1 || Start > latest)
        Start = latest;
    for (int position = Start; position >= 1; --position)
        if (MatchesAt(Text, static_cast<std::size_t>(position - 1), Sub))
            return position;
    return 0;
}

// Positions are 1-based, as the folding rules count columns. No code page of this platform has
// double-byte lead bytes, so every byte is one column.
std::string WrapLine(const std::string& Line, const std::string& BreakText, const std::string& BreakChars,
                     int MaxCol)
{
    const auto isBreakChar = [&BreakChars](char c) { return BreakChars.find(c) != std::string::npos; };
    const int length = static_cast<int>(Line.size());
    const auto at = [&Line](int position) { return Line[static_cast<std::size_t>(position - 1)]; };

    std::string result;
    int position = 1;
    int column = 1;
    int linePos = 1;
    int breakPos = 0;
    char quoteChar = ' ';
    bool existingBreak = false;
    while (position <= length) {
        const char c = at(position);
        if (!BreakText.empty() && c == BreakText[0] && quoteChar == ' ') {
            existingBreak = MatchesAt(Line, static_cast<std::size_t>(position - 1), BreakText);
            if (existingBreak) {
                position += static_cast<int>(BreakText.size()) - 1;
                breakPos = position;
            }
        } else if (isBreakChar(c)) {
            if (quoteChar == ' ')
                breakPos = position;
        } else if (c == '"') {
            if (c == quoteChar)
                quoteChar = ' ';
            else if (quoteChar == ' ')
                quoteChar = c;
        }
        ++position;
        ++column;
        if (quoteChar != '"' && (existingBreak || (column > MaxCol && breakPos > linePos))) {
            column = position - breakPos;
            result.append(Line, static_cast<std::size_t>(linePos - 1), static_cast<std::size_t>(breakPos - linePos + 1));
            if (c != '"') {
                while (position <= length &&
                       (isBreakChar(at(position)) || at(position) == '\r' || at(position) == '\n'))
                    ++position;
                if (!existingBreak && position < length)
                    result += BreakText;
            }
            ++breakPos;
            linePos = breakPos;
            existingBreak = false;
        }
    }
    result.append(Line, static_cast<std::size_t>(linePos - 1));
    return result;
}

namespace {

template <typename T>
bool TryParseDecimal(const std::string& Text, T& Value)
{
    const char* first = Text.data();
    const char* last = first + Text.size();
    // from_chars takes a minus sign but no plus sign.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    T parsed{};
    const auto [end, error] = std::from_chars(first, last, parsed);
    if (error != std::errc() || end != last || first == last)
        return false;
    Value = parsed;
    return true;
}

}  // namespace

bool TryStrToInt(const std::string& Text, std::int32_t& Value)
{
    return TryParseDecimal(Text, Value);
}

bool TryStrToInt64(const std::string& Text, std::int64_t& Value)
{
    return TryParseDecimal(Text, Value);
}

}  // namespace vorbel
