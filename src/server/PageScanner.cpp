/*
 * Finds, in one forward pass, where the server may add an element to a page. Feed hands each byte
 * to TakeProbe while it is within the first EncodingProbe bytes, then to Take. Take is a state
 * machine over tags, quotes, comments, CDATA, declarations and raw-text elements, and it keeps its
 * state between calls, so a piece may end in the middle of a tag. EndTag records the offset of
 * each end tag's '<', and Finish, called after the last Feed, picks the insertion offset from
 * those records.
 */
#include "server/PageScanner.h"

#include <string_view>
#include <vector>

namespace vorbel {

namespace {

// Longer names than any the scanner looks for are cut, which keeps them from matching one.
constexpr std::size_t MaxNameLength = 16;

char Lower(char Byte)
{
    return Byte >= 'A' && Byte <= 'Z' ? static_cast<char>(Byte + ('a' - 'A')) : Byte;
}

bool IsLetter(char Byte)
{
    const char lower = Lower(Byte);
    return lower >= 'a' && lower <= 'z';
}

bool IsBlank(char Byte)
{
    return Byte == ' ' || Byte == '\t' || Byte == '\n' || Byte == '\r' || Byte == '\f';
}

bool EndsName(char Byte)
{
    return IsBlank(Byte) || Byte == '/' || Byte == '>';
}

// Elements whose content is text up to their own end tag, never markup.
bool IsRawTextElement(std::string_view Name)
{
    return Name == "script" || Name == "style" || Name == "textarea" || Name == "title";
}

}  // namespace

TPageScanner::TPageScanner(bool AXhtml) : Xhtml(AXhtml) {}

void TPageScanner::Feed(const char* Bytes, std::size_t Length)
{
    for (std::size_t i = 0; i < Length; ++i) {
        if (Offset < EncodingProbe)
            TakeProbe(static_cast<unsigned char>(Bytes[i]));
        Take(Bytes[i]);
        ++Offset;
    }
}

void TPageScanner::TakeProbe(unsigned char Byte)
{
    if (Offset < 2)
        First[Offset] = Byte;
    const bool byteOrderMark =
        Offset == 1 && ((First[0] == 0xFF && First[1] == 0xFE) || (First[0] == 0xFE && First[1] == 0xFF));
    // A UTF-16 byte order mark in bytes 0 and 1, or a NUL anywhere in the probe, marks the page
    // for good; the scan still runs to the end.
    if (byteOrderMark || Byte == 0)
        Untouchable = true;
}

void TPageScanner::Take(char Byte)
{
    switch (State) {
    case TState::Text:
        TakeInText(Byte);
        break;
    case TState::TagOpen:
        if (Byte == '/') {
            State = TState::EndTagOpen;
        } else if (Byte == '!') {
            Bang.clear();
            State = TState::Bang;
        } else if (Byte == '?') {
            State = TState::Declaration;
        } else if (IsLetter(Byte)) {
            Name.assign(1, Lower(Byte));
            State = TState::TagName;
        } else {
            // Any other byte after '<' makes the '<' text, and that byte is read again as text, so
            // in "a <<p>" the second '<' still opens a tag.
            State = TState::Text;
            TakeInText(Byte);
        }
        break;
    case TState::TagName:
        if (EndsName(Byte)) {
            // The byte that ended the name is read again in InTag, so a '>' reaches StartTag at
            // once and the '/' of "<br/>" becomes LastInTag.
            State = TState::InTag;
            LastInTag = 0;
            Take(Byte);
        } else if (Name.size() < MaxNameLength) {
            Name += Lower(Byte);
        }
        break;
    case TState::InTag:
        if (Byte == '"' || Byte == '\'') {
            Quote = Byte;
            State = TState::InQuote;
        } else if (Byte == '>') {
            StartTag();
        } else if (!IsBlank(Byte)) {
            LastInTag = Byte;
        }
        break;
    case TState::InQuote:
        if (Byte == Quote) {
            State = TState::InTag;
            LastInTag = Byte;
        }
        break;
    case TState::EndTagOpen:
        if (IsLetter(Byte)) {
            Name.assign(1, Lower(Byte));
            State = TState::EndTagName;
        } else {
            // "</>" is nothing, "</ x>" a comment of sorts: both end at their ">".
            State = Byte == '>' ? TState::Text : TState::Declaration;
        }
        break;
    case TState::EndTagName:
        if (EndsName(Byte)) {
            // ConstructAt still holds the offset of the '<' of "</". The byte that ended the name
            // is read again in SkipToTagEnd, so "</body>" returns to Text on its '>'.
            EndTag();
            State = TState::SkipToTagEnd;
            Take(Byte);
        } else if (Name.size() < MaxNameLength) {
            Name += Lower(Byte);
        }
        break;
    case TState::SkipToTagEnd:
    case TState::Declaration:
        if (Byte == '>')
            State = TState::Text;
        break;
    case TState::Bang:
        TakeInBang(Byte);
        break;
    case TState::Comment:
        // "-->" ends a comment, and so do "<!-->" and "<!--->", which count their opening dashes.
        TakeUntilClosed(Byte, '-');
        break;
    case TState::CData:
        TakeUntilClosed(Byte, ']');
        break;
    case TState::RawText:
    case TState::RawTextLess:
    case TState::RawTextEndName:
        TakeInRawText(Byte);
        break;
    }
}

void TPageScanner::TakeUntilClosed(char Byte, char Closer)
{
    // Any other byte resets the run. After "<!--x", the text "-- >" leaves the comment open, while
    // "--->" closes it, because a third dash only lengthens the run.
    if (Byte == '>' && Run >= 2)
        State = TState::Text;
    else
        Run = Byte == Closer ? Run + 1 : 0;
}

void TPageScanner::TakeInText(char Byte)
{
    if (Byte == '<') {
        ConstructAt = Offset;
        State = TState::TagOpen;
    }
}

void TPageScanner::StartTag()
{
    // In XML "<script/>" is the whole element; in HTML the slash means nothing there.
    const bool selfClosed = Xhtml && LastInTag == '/';
    if (IsRawTextElement(Name) && !selfClosed) {
        RawName = Name;
        State = TState::RawText;
    } else {
        State = TState::Text;
    }
}

void TPageScanner::EndTag()
{
    // Each end tag overwrites these values, so at the end they hold the last end tag and the last
    // "</body>" read as markup. End tags inside comments or raw text never reach this method.
    LastEndTag = ConstructAt;
    if (Name == "body")
        BodyEnd = ConstructAt;
}

void TPageScanner::TakeInBang(char Byte)
{
    static constexpr std::string_view CommentOpen = "--";
    static constexpr std::string_view CDataOpen = "[CDATA[";
    Bang += Byte;
    // Bang is matched byte for byte, so "<![cdata[" is read as a declaration. Run starts at 2 for
    // a comment, counting its opening dashes.
    if (Bang == CommentOpen) {
        Run = 2;
        State = TState::Comment;
    } else if (Bang == CDataOpen) {
        Run = 0;
        State = TState::CData;
    } else if (!CommentOpen.starts_with(Bang) && !CDataOpen.starts_with(Bang)) {
        State = Byte == '>' ? TState::Text : TState::Declaration;
    }
}

void TPageScanner::TakeInRawText(char Byte)
{
    switch (State) {
    case TState::RawTextLess:
        if (Byte == '/') {
            Run = 0;
            State = TState::RawTextEndName;
            return;
        }
        break;
    case TState::RawTextEndName:
        // The letters of RawName are matched one byte at a time, in any letter case. A byte that
        // does not match falls through and is read as raw text, where a '<' starts a fresh try.
        if (Run < static_cast<int>(RawName.size()) && Lower(Byte) == RawName[static_cast<std::size_t>(Run)]) {
            ++Run;
            return;
        }
        // Only the whole name followed by a blank, '/' or '>' ends the element, so "</scripts>"
        // inside a script stays text. This end tag never reaches EndTag.
        if (Run == static_cast<int>(RawName.size()) && EndsName(Byte)) {
            State = Byte == '>' ? TState::Text : TState::SkipToTagEnd;
            return;
        }
        break;
    default:
        break;
    }
    if (Byte == '<') {
        State = TState::RawTextLess;
    } else {
        State = TState::RawText;
    }
}

TPageMarks TPageScanner::Finish() const
{
    TPageMarks marks;
    marks.Untouchable = Untouchable;
    // For example, in "<html><body>x</body></html>" BodyEnd is 13, the offset of the '<' of
    // "</body>".
    if (BodyEnd >= 0) {
        marks.ElementAt = BodyEnd;
    } else if (Xhtml && LastEndTag >= 0) {
        marks.ElementAt = LastEndTag;
    } else {
        // A page that ends inside a comment, a script or the like takes the element before it.
        const bool inConstruct = State != TState::Text;
        // For example, "<p>a<!-- b" ends in Comment with ConstructAt 4, so the element goes before
        // "<!--".
        marks.ElementAt = inConstruct ? ConstructAt : Offset;
    }
    return marks;
}

TPageMarks ScanPage(TFileStream& File, bool Xhtml)
{
    TPageScanner scanner(Xhtml);
    // The 64 KiB buffer bounds memory for a page of any size. A Read that returns zero or less
    // ends the pass.
    std::vector<char> piece(std::size_t{64} * 1024);
    File.SetPosition(0);
    for (;;) {
        const std::int64_t got = File.Read(piece.data(), static_cast<std::int64_t>(piece.size()));
        if (got <= 0)
            break;
        scanner.Feed(piece.data(), static_cast<std::size_t>(got));
    }
    File.SetPosition(0);
    return scanner.Finish();
}

}  // namespace vorbel
