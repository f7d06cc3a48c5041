#pragma once

#include <string>
#include <unordered_map>

namespace vorbel {

// Content types by file extension: the common web types built in, the system's list around them.
class TIdMimeTable {
public:
    // Fills the table from SystemTypesFile (lines of "type ext ext ...", "#" comments) when it
    // can be read, then from the built-in list, which wins for the extensions it names: a
    // machine's odd list cannot change what module scripts, styles or fonts are served as.
    explicit TIdMimeTable(const std::string& SystemTypesFile = "/etc/mime.types");

    // The type for an extension with its dot (".html"), ignoring letter case; "" when unknown.
    std::string GetMIMEType(const std::string& Extension) const;
    // The type for the extension of FileName; "" when unknown.
    std::string GetFileMIMEType(const std::string& FileName) const;
    // Sets the type of an extension (with its dot, any letter case).
    void AddMimeType(const std::string& Extension, const std::string& MIMEType);

private:
    void LoadTypesFile(const std::string& FileName);

    std::unordered_map<std::string, std::string> Types;
};

}  // namespace vorbel
