#include "server/MapDocument.h"

#include "platform/Locale.h"
#include "platform/Paths.h"

namespace vorbel {

namespace {

const char* const DefaultDocument = "index.html";

// The full path of the root without its trailing "/", or empty when the root cannot serve: it
// does not expand, or it is the file-system root itself.
std::string ServingRoot(const std::string& SiteRoot)
{
    std::string root;
    if (!ExpandFileName(SiteRoot, root))
        return {};
    while (!root.empty() && root.back() == PathDelim)
        root.pop_back();
    return root;
}

// Containment is decided on the expanded path, byte for byte: the file system is case-sensitive,
// so "/site" and "/SITE" are different folders. The "/" after the root keeps "/site2" out of
// "/site".
bool LiesUnder(const std::string& Path, const std::string& Root)
{
    return Path.size() > Root.size() && Path.compare(0, Root.size(), Root) == 0 &&
           Path[Root.size()] == PathDelim;
}

}  // namespace

TMappedDocument MapDocument(const std::string& SiteRoot, const std::string& Document)
{
    TMappedDocument result;
    result.MappedDocument = Document == "/" ? "/index.html" : Document;

    const std::string root = ServingRoot(SiteRoot);
    std::string path;
    if (root.empty() || !ExpandFileName(root + result.MappedDocument, path) || !LiesUnder(path, root))
        return result;

    TPathKind kind = PathKind(path);
    result.NamesFolder = kind == TPathKind::Folder;
    if (result.NamesFolder) {
        path = IncludeTrailingPathDelimiter(path) + DefaultDocument;
        kind = PathKind(path);
    }
    if (kind == TPathKind::File)
        result.FilePath = std::move(path);
    return result;
}

bool SamePathText(const std::string& A, const std::string& B)
{
    if (A.size() != B.size())
        return false;
    const std::string lowerA = AnsiLowerCase(A);
    const std::string lowerB = AnsiLowerCase(B);
    return lowerA.size() == lowerB.size() && AnsiCompareStr(lowerA, lowerB) == 0;
}

}  // namespace vorbel
