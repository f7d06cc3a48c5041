#include "http/IdHeaderList.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>

namespace vorbel {

namespace {

bool IsContinuationLine(const std::string& Line)
{
    return !Line.empty() && (Line[0] == ' ' || Line[0] == '\t');
}

// Trimming drops every byte up to the blank: controls as well as blanks.
bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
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

// Whether Text holds Separator at Offset; compared inline, as separators are a byte or two.
bool IsFollowedBy(const std::string& Text, std::size_t Offset, std::string_view Separator)
{
    if (Text.size() < Offset + Separator.size())
        return false;
    for (std::size_t i = 0; i < Separator.size(); ++i)
        if (Text[Offset + i] != Separator[i])
            return false;
    return true;
}

}  // namespace

// ---- TIdHeaderList

std::string_view TIdHeaderList::Separator() const
{
    // A line's name ends at the separator's first non-blank part: the colon of ": ".
    std::string_view separator(NameValueSeparator);
    while (!separator.empty() && IsBlank(separator.back()))
        separator.remove_suffix(1);
    return separator;
}

std::size_t TIdHeaderList::NameLength(int Index) const
{
    const std::size_t separator = (*this)[Index].find(Separator());
    return separator == std::string::npos ? 0 : separator;
}

int TIdHeaderList::FindHeaderFrom(const std::string& Name, int Start) const
{
    const std::string_view separator = Separator();
    // A name that holds the separator matches no line, since a line's name ends at its first
    // separator. Any other name matches a line that starts with it and the separator, which
    // spares searching every line for the separator in each of a request's many lookups.
    const bool plain = !Name.empty() && Name.find(separator) == std::string::npos;
    for (int i = Start; i < Count(); ++i) {
        const std::string& line = (*this)[i];
        if (plain ? IsFollowedBy(line, Name.size(), separator) && MatchesAt(line, 0, Name)
                  : NameLength(i) == Name.size() && MatchesAt(line, 0, Name))
            return i;
    }
    return -1;
}

std::string TIdHeaderList::NameAt(int Index) const
{
    const std::string name = (*this)[Index].substr(0, NameLength(Index));
    return CaseSensitive ? name : UpperCase(name);
}

std::string TIdHeaderList::ValueAt(int Index) const
{
    if (Index < 0 || Index >= Count())
        return {};
    // The value starts after the name and the one character that follows it.
    const std::string& line = (*this)[Index];
    std::size_t first = std::min(NameLength(Index) + 1, line.size());
    std::size_t last = line.size();
    while (first < last && IsBlank(line[first]))
        ++first;
    while (last > first && IsBlank(line[last - 1]))
        --last;
    std::string value = line.substr(first, last - first);
    if (!UnfoldLines)
        return value;
    // Appended in place: a request may carry a thousand continuation lines of 16 KiB each, and
    // joining them into a fresh copy each time took seconds. Lines of nothing but blanks add no
    // word and no blank.
    for (int i = Index + 1; i < Count() && IsContinuationLine((*this)[i]); ++i) {
        const std::string piece = Trim((*this)[i]);
        if (piece.empty())
            continue;
        if (!value.empty())
            value += ' ';
        value += piece;
    }
    return value;
}

int TIdHeaderList::FindHeader(const std::string& Name) const
{
    return FindHeaderFrom(Name, 0);
}

std::string TIdHeaderList::HeaderValue(const std::string& Name) const
{
    return ValueAt(FindHeader(Name));
}

void TIdHeaderList::CollectValues(const std::string& Name, TStringList* Dest) const
{
    if (Dest == nullptr)
        return;
    for (int i = FindHeaderFrom(Name, 0); i >= 0; i = FindHeaderFrom(Name, i + 1))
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
    const auto keep = [&pieces](const std::string& Piece) {
        std::string line = TrimRight(Piece);
        // A continuation of nothing but blanks would be an empty line, which ends a header block;
        // unfolding reads nothing from it anyway.
        if (!line.empty() || pieces.empty())
            pieces.push_back(std::move(line));
    };
    std::size_t start = 0;
    for (std::size_t end = wrapped.find("\r\n"); end != std::string::npos;
         end = wrapped.find("\r\n", start)) {
        keep(wrapped.substr(start, end - start));
        start = end + 2;
    }
    if (start < wrapped.size() || pieces.empty())
        keep(wrapped.substr(start));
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

namespace {

// WrapLine's walk over a line: the piece being collected, its last break and whether a double
// quote is open. Indexes are 0-based; a break is the index of its last byte. No code page of this
// platform has double-byte lead bytes, so every byte is one column.
struct TLineWrap {
    TLineWrap(const std::string& ALine, const std::string& ABreakText, const std::string& ABreakChars,
              int AMaxCol)
        : Line(ALine), BreakText(ABreakText), BreakChars(ABreakChars), MaxCol(AMaxCol)
    {
    }

    const std::string& Line;
    const std::string& BreakText;
    const std::string& BreakChars;
    int MaxCol;
    std::string Result;
    std::ptrdiff_t Next = 0;
    std::ptrdiff_t PieceStart = 0;
    std::ptrdiff_t LastBreak = -1;
    int Column = 1;
    bool InQuotes = false;
    bool ExistingBreak = false;

    std::ptrdiff_t Length() const { return static_cast<std::ptrdiff_t>(Line.size()); }
    char At(std::ptrdiff_t Index) const { return Line[static_cast<std::size_t>(Index)]; }
    bool IsBreakChar(char c) const { return BreakChars.find(c) != std::string::npos; }

    // Reads C, the byte at Next: a break text already in the line is read whole and is a break,
    // so is a break character outside quotes; a double quote opens or closes a quoted part.
    void Read(char C)
    {
        if (!BreakText.empty() && C == BreakText[0] && !InQuotes) {
            ExistingBreak = MatchesAt(Line, static_cast<std::size_t>(Next), BreakText);
            if (ExistingBreak) {
                Next += static_cast<std::ptrdiff_t>(BreakText.size()) - 1;
                LastBreak = Next;
            }
        } else if (IsBreakChar(C)) {
            if (!InQuotes)
                LastBreak = Next;
        } else if (C == '"') {
            InQuotes = !InQuotes;
        }
        ++Next;
        ++Column;
    }

    // Outside quotes a piece ends at a break text already there, or at its last break once the
    // column has passed the limit.
    bool PieceEnds() const
    {
        return !InQuotes && (ExistingBreak || (Column > MaxCol && LastBreak > PieceStart));
    }

    // Appends the piece up to its break. Unless the byte just read, Last, closed a quote, the
    // break characters and line ends after it are passed over and, for a break of its own, the
    // break text follows (not before the line's last byte). The next piece starts after the break.
    void EndPiece(char Last)
    {
        Column = static_cast<int>(Next - LastBreak);
        Result.append(Line, static_cast<std::size_t>(PieceStart),
                      static_cast<std::size_t>(LastBreak - PieceStart + 1));
        if (Last != '"') {
            while (Next < Length() && (IsBreakChar(At(Next)) || At(Next) == '\r' || At(Next) == '\n'))
                ++Next;
            if (!ExistingBreak && Next + 1 < Length())
                Result += BreakText;
        }
        PieceStart = ++LastBreak;
        ExistingBreak = false;
    }
};

}  // namespace

std::string WrapLine(const std::string& Line, const std::string& BreakText, const std::string& BreakChars,
                     int MaxCol)
{
    TLineWrap wrap(Line, BreakText, BreakChars, MaxCol);
    while (wrap.Next < wrap.Length()) {
        const char c = wrap.At(wrap.Next);
        wrap.Read(c);
        if (wrap.PieceEnds())
            wrap.EndPiece(c);
    }
    wrap.Result.append(Line, static_cast<std::size_t>(wrap.PieceStart));
    return wrap.Result;
}

namespace {

template <typename T> bool TryParseDecimal(const std::string& Text, T& Value)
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
