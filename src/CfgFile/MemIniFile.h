#pragma once

#include "platform/Classes.h"

#include <string>
#include <vector>

namespace vorbel {

// An INI document held in memory: read whole from its file when created, written back whole.
// Sections and keys match without regard to case; the first matching line wins.
class TMemIniFile {
public:
    // Reads AFileName while holding it with a shared lock; a missing file gives an empty document.
    // Throws EFOpenError when the file cannot be opened (ErrorSharingViolation while another
    // process holds it exclusively) and EStreamError when it cannot be read.
    explicit TMemIniFile(const std::string& AFileName);

    const std::string& FileName() const { return Name; }

    // The value of the first line of Section named Ident, or Default when there is none.
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // Replaces the first line of Section named Ident with "Ident=Value", or adds that line at the
    // end of the section; a new section goes at the end of the document.
    void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);

    // The document as its file holds it: each section as "[name]", its lines, then an empty line,
    // every line ended by CR LF.
    std::string GetText() const;
    // Replaces the file's content with GetText (see ReplaceFileContent). Throws EStreamError when
    // the file cannot be written; the document is unchanged either way.
    void UpdateFile() const;

private:
    struct TSection {
        std::string Name;
        TStringList Lines;
    };

    void SetText(const std::string& Text);
    int IndexOfSection(const std::string& Section) const;
    TSection& SectionToWrite(const std::string& Section);

    std::string Name;
    std::vector<TSection> Sections;
};

}  // namespace vorbel
