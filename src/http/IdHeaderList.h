#pragma once

#include "platform/Classes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorbel {

// The header block of one HTTP message: an ordered list of "Name: value" lines, continuation
// lines included, with case-insensitive lookup, unfolding on read and folding on store.
class TIdHeaderList : public TStringList {
public:
    // The name of the line at Index: the text before its first ":", upper-cased unless
    // CaseSensitive; empty when the line holds no colon.
    std::string NameAt(int Index) const;
    // The value of the line at Index, its continuation lines joined on when UnfoldLines, trimmed.
    // Empty for an index out of range.
    std::string ValueAt(int Index) const;
    // The index of the first line with that name (case-insensitive), or -1.
    int FindHeader(const std::string& Name) const;
    // The value of the first line with that name; empty when there is none.
    std::string HeaderValue(const std::string& Name) const;
    // Appends the values of every line with that name to Dest, in list order; nothing when Dest
    // is null.
    void CollectValues(const std::string& Name, TStringList* Dest) const;
    // Replaces the first line of that name in place, or appends one; an empty value deletes it.
    // With FoldLines the stored text is folded at FoldLinesLength.
    void StoreHeader(const std::string& Name, const std::string& Value);
    // Deletes the continuation lines that follow the line at Index.
    void DropContinuationLines(int Index);
    // Text folded into lines at the last blank or comma before FoldLinesLength, never inside
    // double quotes; every line after the first starts with a blank.
    std::vector<std::string> FoldHeaderLine(const std::string& Text) const;

    std::string NameValueSeparator = ": ";  // what StoreHeader puts between name and value
    bool CaseSensitive = false;
    bool UnfoldLines = true;
    bool FoldLines = true;
    int FoldLinesLength = 78;

private:
    // The separator without its trailing blanks: what ends a line's name.
    std::string_view Separator() const;
    std::size_t NameLength(int Index) const;
    // The index of the first line from Start on with that name (ignoring letter case), or -1.
    int FindHeaderFrom(const std::string& Name, int Start) const;
};

// Returns the text before the first Delimiter (all of Text when there is none). With Delete,
// Text keeps only what follows the delimiter (nothing when there is none); without, Text is left
// as it is.
std::string FetchToken(std::string& Text, const std::string& Delimiter, bool Delete = true);

// The 1-based position of the last occurrence of Sub that begins at or before Start (-1: the end
// of Text), compared ignoring letter case; 0 when there is none.
int LastPos(const std::string& Sub, const std::string& Text, int Start = -1);

// Inserts BreakText at the last of BreakChars before the column passes MaxCol, never inside
// double quotes; a BreakText already in the line counts as a break.
std::string WrapLine(const std::string& Line, const std::string& BreakText, const std::string& BreakChars,
                     int MaxCol);

// A decimal integer with an optional sign and nothing else, within the range of the type.
bool TryStrToInt(const std::string& Text, std::int32_t& Value);
bool TryStrToInt64(const std::string& Text, std::int64_t& Value);

}  // namespace vorbel
