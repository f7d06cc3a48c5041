#pragma once

#include "platform/Classes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorbel {

// Where a page can take text of the server's own, as one forward pass over its bytes finds it.
struct TPageMarks {
    // The page is not single-byte-compatible text (UTF-16 or the like): nothing may go into it.
    bool Untouchable = false;
    // Where an element added to the page goes: before the real end tag of the body; without one,
    // before the root's end tag of an XHTML page, else at the end of the document; never inside a
    // comment, a script, a style sheet, a text area, a title or a CDATA section.
    std::int64_t ElementAt = 0;

    bool operator==(const TPageMarks&) const = default;
};

// Reads a page in pieces, front to back, keeping only a few bytes of state between them: a
// small tokenizer that knows tags, attribute quotes, comments, CDATA and the elements whose text
// is no markup, not a full HTML parser. Further kinds of insertion points belong in Take, so that
// the page is still read once.
class TPageScanner {
public:
    // Xhtml: the page is XML, where "<script/>" ends its element and nothing may follow the root.
    explicit TPageScanner(bool Xhtml);

    // The next Length bytes of the page.
    void Feed(const char* Bytes, std::size_t Length);
    // The marks, once the whole page was fed.
    TPageMarks Finish() const;

    // How many of the first bytes decide whether the page is UTF-16: a NUL among them says so.
    static constexpr std::int64_t EncodingProbe = 512;

private:
    enum class TState {
        Text,
        TagOpen,
        TagName,
        InTag,
        InQuote,
        EndTagOpen,
        EndTagName,
        SkipToTagEnd,
        Bang,
        Comment,
        CData,
        Declaration,
        RawText,
        RawTextLess,
        RawTextEndName,
    };

    void Take(char Byte);
    void TakeInText(char Byte);
    void StartTag();
    void EndTag();
    void TakeInRawText(char Byte);
    void TakeInBang(char Byte);
    // Two Closer bytes or more, then ">", end the comment or CDATA section being read.
    void TakeUntilClosed(char Byte, char Closer);
    void TakeProbe(unsigned char Byte);

    bool Xhtml;
    TState State = TState::Text;
    std::int64_t Offset = 0;
    // Where the tag or construct being read began.
    std::int64_t ConstructAt = 0;
    std::string Name;  // the tag name being read, lower case, cut at a few letters
    char Quote = 0;
    char LastInTag = 0;   // the last byte of the tag that was no blank
    std::string Bang;     // what follows "<!" so far, until it says comment, CDATA or declaration
    int Run = 0;          // closing dashes or brackets in a row, or the letters of the raw end tag matched
    std::string RawName;  // the element whose text is being skipped

    bool Untouchable = false;
    unsigned char First[2] = {};
    std::int64_t BodyEnd = -1;
    std::int64_t LastEndTag = -1;
};

// Scans the page in File from its start, in pieces of constant size.
TPageMarks ScanPage(TFileStream& File, bool Xhtml);

}  // namespace vorbel
