/*
 * Parses an INI file into a list of sections, each a name with its key lines, and writes it back
 * whole. The constructor reads the file's bytes and hands them to SetText, which normalizes every
 * line it keeps. Lookups find a section by name regardless of case, then a line by its key within
 * it. GetText rebuilds the text that UpdateFile stores.
 */
#include "CfgFile/MemIniFile.h"

#include "platform/Paths.h"
#include "platform/SysUtils.h"

namespace vorbel {

TMemIniFile::TMemIniFile(const std::string& AFileName) : Name(AFileName)
{
    // A missing file leaves Sections empty, so every read returns its default.
    if (!FileExists(Name))
        return;
    TFileStream stream(Name, fmOpenRead | fmShareDenyWrite);
    std::string text(static_cast<std::size_t>(stream.GetSize()), '\0');
    stream.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    SetText(text);
}

void TMemIniFile::SetText(const std::string& Text)
{
    TStringList lines;
    // A zero byte ends the text.
    lines.SetText(Text.substr(0, Text.find('\0')));
    int current = -1;
    for (const auto& raw : lines) {
        const std::string line = Trim(raw);
        // Comment lines are dropped here, so a later save loses them.
        if (line.empty() || line.front() == ';')
            continue;
        // A repeated section, in any case, adds its lines to the first one: "[A]" followed later
        // by "[a]" gives one section named "A".
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string section = Trim(line.substr(1, line.size() - 2));
            current = IndexOfSection(section);
            if (current < 0) {
                Sections.push_back({section, {}});
                current = static_cast<int>(Sections.size()) - 1;
            }
            continue;
        }
        if (current < 0)
            continue;  // lines before the first section belong to none
        // Blanks around the name and the value are dropped: " key = some value " is kept as
        // "key=some value"; a line without "=" is kept trimmed as it is.
        const auto separator = line.find('=');
        TStringList& target = Sections[static_cast<std::size_t>(current)].Lines;
        if (separator == std::string::npos)
            target.Add(line);
        else
            target.Add(Trim(line.substr(0, separator)) + "=" + Trim(line.substr(separator + 1)));
    }
}

int TMemIniFile::IndexOfSection(const std::string& Section) const
{
    for (std::size_t i = 0; i < Sections.size(); ++i)
        if (SameText(Sections[i].Name, Section))
            return static_cast<int>(i);
    return -1;
}

TMemIniFile::TSection& TMemIniFile::SectionToWrite(const std::string& Section)
{
    const int index = IndexOfSection(Section);
    if (index >= 0)
        return Sections[static_cast<std::size_t>(index)];
    // emplace_back returns the new element; the reference stays valid only until another section
    // is added.
    return Sections.emplace_back(TSection{Section, {}});
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) const
{
    const int section = IndexOfSection(Section);
    if (section < 0)
        return Default;
    const TStringList& lines = Sections[static_cast<std::size_t>(section)].Lines;
    const int line = lines.IndexOfName(Ident);
    return line < 0 ? Default : lines.ValueFromIndex(line);
}

void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value)
{
    TStringList& lines = SectionToWrite(Section).Lines;
    const std::string line = Ident + "=" + Value;
    const int index = lines.IndexOfName(Ident);
    if (index < 0)
        lines.Add(line);
    else
        lines[index] = line;
}

std::string TMemIniFile::GetText() const
{
    // An empty document gives empty text.
    std::string text;
    for (const auto& section : Sections) {
        text += "[" + section.Name + "]\r\n";
        text += section.Lines.GetText();
        text += "\r\n";
    }
    return text;
}

void TMemIniFile::UpdateFile() const
{
    ReplaceFileContent(Name, GetText());
}

}  // namespace vorbel
