#pragma once

#include <string>

namespace vorbel {

// Which file under a site root answers one request path.
struct TMappedDocument {
    std::string MappedDocument;  // the document after the default-document rule
    std::string FilePath;        // the full path of the file to serve, empty when none is served
    bool NamesFolder = false;    // the document named a folder, served by its "index.html"
};

// Maps Document (a decoded request path beginning with "/") onto a file under SiteRoot: "/" and
// folders stand for their "index.html"; a path that leaves the root, a folder without
// "index.html" and a missing file give an empty FilePath. Reads the file system, never raises.
TMappedDocument MapDocument(const std::string& SiteRoot, const std::string& Document);

// Path comparison for the path history: lower-cased by the user's locale, then compared by its
// collation. Texts of different lengths are never the same.
bool SamePathText(const std::string& A, const std::string& B);

}  // namespace vorbel
