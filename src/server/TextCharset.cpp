#include "server/TextCharset.h"

#include <algorithm>
#include <array>

namespace vorbel {

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

std::string AsciiLower(std::string_view Text)
{
    std::string lower(Text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether an encoding's name is one of the names of UTF-8 (the WHATWG Encoding Standard's labels).
bool NamesUtf8(std::string_view Name)
{
    static const std::array<std::string_view, 6> Labels = {
        "utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"};
    const std::string name = AsciiLower(Name);
    return std::find(Labels.begin(), Labels.end(), name) != Labels.end();
}

// The value of the first Name "=" value in Text, Name in any letter case: blanks around "=" and a
// quote before the value are skipped; the value ends at a quote, a blank, ";", ">" or "?".
std::string ValueAfter(std::string_view Text, std::string_view Name)
{
    const std::string lower = AsciiLower(Text);
    for (std::size_t found = lower.find(Name); found != std::string::npos;
         found = lower.find(Name, found + 1)) {
        std::size_t at = found + Name.size();
        const auto skipBlanks = [&] {
            while (at < Text.size() && IsBlank(Text[at]))
                ++at;
        };
        skipBlanks();
        if (at == Text.size() || Text[at] != '=')
            continue;
        ++at;
        skipBlanks();
        if (at < Text.size() && (Text[at] == '"' || Text[at] == '\''))
            ++at;
        const std::size_t end = Text.find_first_of("\"' \t\n\r\f;>?", at);
        return std::string(Text.substr(at, end == std::string_view::npos ? end : end - at));
    }
    return {};
}

// The first "charset=" of a <meta> element, as a browser's first look at a page finds it: either
// <meta charset="x"> or the content of <meta http-equiv="Content-Type" content="...; charset=x">.
std::string MetaCharset(std::string_view Head)
{
    constexpr std::string_view Open = "<meta";
    const std::string lower = AsciiLower(Head);
    for (std::size_t at = lower.find(Open); at != std::string::npos; at = lower.find(Open, at + 1)) {
        // "<metadata" or any other name is no meta element.
        if (at + Open.size() < lower.size() && !IsBlank(lower[at + Open.size()]) &&
            lower[at + Open.size()] != '/')
            continue;
        const std::size_t end = lower.find('>', at);
        const std::string_view tag = Head.substr(at, end == std::string::npos ? end : end - at);
        if (std::string charset = ValueAfter(tag, "charset"); !charset.empty())
            return charset;
    }
    return {};
}

// The encoding of an XML declaration at the very start: <?xml version="1.0" encoding="x"?>.
std::string XmlEncoding(std::string_view Head)
{
    if (!Head.starts_with("<?xml"))
        return {};
    const std::size_t end = Head.find("?>");
    return ValueAfter(Head.substr(0, end), "encoding");
}

// A stylesheet's @charset rule, which is only ever these exact bytes at its very start.
std::string CssCharset(std::string_view Head)
{
    constexpr std::string_view Rule = "@charset \"";
    if (!Head.starts_with(Rule))
        return {};
    const std::size_t end = Head.find('"', Rule.size());
    return end == std::string_view::npos ? std::string()
                                         : std::string(Head.substr(Rule.size(), end - Rule.size()));
}

// The head of File, at most CharsetHeadSize bytes; File is left at its start.
std::string ReadHead(TFileStream& File)
{
    std::string head(CharsetHeadSize, '\0');
    File.SetPosition(0);
    std::size_t got = 0;
    while (got < head.size()) {
        const std::int64_t step = File.Read(head.data() + got, static_cast<std::int64_t>(head.size() - got));
        if (step <= 0)
            break;
        got += static_cast<std::size_t>(step);
    }
    File.SetPosition(0);
    head.resize(got);
    return head;
}

}  // namespace

bool IsTextType(std::string_view Type)
{
    const std::string type = AsciiLower(Type);
    return type.starts_with("text/") || type == "application/javascript" || type == "application/json" ||
           type == "image/svg+xml" || type == "application/manifest+json" || type == "application/xml";
}

std::string DeclaredEncoding(std::string_view Type, std::string_view Head)
{
    Head = Head.substr(0, DeclarationHeadSize);
    if (Head.starts_with(ByteOrderMark))
        Head.remove_prefix(ByteOrderMark.size());
    const std::string type = AsciiLower(Type);
    if (type == "text/html")
        return MetaCharset(Head);
    if (type == "text/css")
        return CssCharset(Head);
    if (type.ends_with("/xml") || type.ends_with("+xml"))
        return XmlEncoding(Head);
    return {};
}

bool IsValidUtf8(std::string_view Head, bool Cut)
{
    const auto byte = [Head](std::size_t At) { return static_cast<unsigned char>(Head[At]); };
    for (std::size_t i = 0; i < Head.size();) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence, and the range of its second byte: no overlong form, no
        // surrogate, nothing beyond U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        } else {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k == Head.size())
                return Cut;
            const unsigned char next = byte(i + k);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

std::string ContentTypeOfText(const std::string& Type, std::string_view Head, bool Cut)
{
    if (Type.empty())
        return "application/octet-stream";
    if (!IsTextType(Type))
        return Type;
    // A page that names another encoding keeps it: a charset in the header would win over it.
    if (const std::string declared = DeclaredEncoding(Type, Head); !declared.empty() && !NamesUtf8(declared))
        return Type;
    const bool utf8 = Head.starts_with(ByteOrderMark) ||
                      IsValidUtf8(Head.substr(0, CharsetHeadSize), Cut || Head.size() > CharsetHeadSize);
    return utf8 ? Type + "; charset=utf-8" : Type;
}

std::string TFileContentTypes::ContentTypeOf(const std::string& Type, TFileStream& File)
{
    if (!IsTextType(Type))
        return ContentTypeOfText(Type, {}, false);
    const TFileIdentity identity = File.Identity();
    TKey key{identity.Device,
             identity.Inode,
             identity.Size,
             identity.ModifiedSeconds,
             identity.ModifiedNanoseconds,
             Type};
    {
        const std::lock_guard lock(Lock);
        if (const auto found = Decided.find(key); found != Decided.end())
            return found->second;
    }
    // Read outside the lock: other threads need not wait for this file.
    const std::string head = ReadHead(File);
    std::string decided =
        ContentTypeOfText(Type, head, identity.Size > static_cast<std::int64_t>(head.size()));
    const std::lock_guard lock(Lock);
    if (Decided.size() >= MaxDecisions)
        Decided.clear();
    Decided.emplace(std::move(key), decided);
    return decided;
}

}  // namespace vorbel
