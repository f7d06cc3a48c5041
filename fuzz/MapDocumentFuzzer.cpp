// Request mapping on a real tree, made once per run in a fresh temporary folder:
//
//   secret.txt  site.html  site2/{index.html,secret.txt}  SITE/{index.html,secret.txt}
//   site/  index.html  a.txt  "a b.html"  .../x.html  empty/  link -> docs
//          docs/{index.html,page.html,deeper/more.html}
//
// "site" is the root, given in one of several spellings, relative ones among them. Invariants: the file path
// is empty or names a regular file that lies under the root, both as written and with every link resolved;
// every spelling of the root maps like the plain one; the file-system root serves nothing; a
// plain document (no "." or ".." segment, no empty one) naming a file or a folder with an
// "index.html" is served that file.

#include "FuzzCheck.h"
#include "server/MapDocument.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace vorbel::fuzz {
namespace {

std::string Base;          // the temporary folder holding the tree
std::string Root;          // Base + "/site"
std::string RelativeRoot;  // Root as a path from the current folder

void Write(const std::string& Name)
{
    const std::filesystem::path path = Base + "/" + Name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << Name << "\n";
}

void RemoveTree()
{
    std::error_code ignored;
    std::filesystem::remove_all(Base, ignored);
}

void MakeTree()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorbel-map-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        Fail("cannot make a temporary folder");
    char resolved[PATH_MAX];
    if (realpath(pattern.c_str(), resolved) == nullptr)
        Fail("cannot resolve the temporary folder");
    Base = resolved;
    Root = Base + "/site";
    std::atexit(RemoveTree);
    for (const char* name :
         {"secret.txt", "site.html", "site2/index.html", "site2/secret.txt", "SITE/index.html",
          "SITE/secret.txt", "site/index.html", "site/a.txt", "site/a b.html", "site/.../x.html",
          "site/docs/index.html", "site/docs/page.html", "site/docs/deeper/more.html"})
        Write(name);
    std::filesystem::create_directory(Root + "/empty");
    std::filesystem::create_directory_symlink("docs", Root + "/link");
    RelativeRoot = std::filesystem::relative(Root).string();
}

bool StartsWith(const std::string& Text, const std::string& Head)
{
    return Text.compare(0, Head.size(), Head) == 0;
}

bool IsRegularFile(const std::string& Path)
{
    struct stat info {};
    return stat(Path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& Path)
{
    struct stat info {};
    return stat(Path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A document that names its file as written: from "/", without "." or ".." segments, zero bytes
// or empty segments (a trailing "/" aside).
bool IsPlain(const std::string& Document)
{
    if (Document.empty() || Document[0] != '/' || Document.find('\0') != std::string::npos ||
        Document.find("//") != std::string::npos)
        return false;
    const std::string withEnd = Document + "/";
    return withEnd.find("/./") == std::string::npos && withEnd.find("/../") == std::string::npos;
}

// The file a plain document must be served: the file it names, or its folder's "index.html".
std::string ExpectedFile(const std::string& Document)
{
    const std::string path = Root + (Document == "/" ? "/index.html" : Document);
    if (IsFolder(path)) {
        const std::string index = path + (path.back() == '/' ? "" : "/") + "index.html";
        return IsRegularFile(index) ? index : std::string();
    }
    return IsRegularFile(path) ? path : std::string();
}

void CheckContained(const std::string& Document, const TMappedDocument& Mapped)
{
    const std::string what = "MapDocument(" + Shown(Document) + ")";
    if (Mapped.MappedDocument != (Document == "/" ? "/index.html" : Document))
        Fail(what + " rewrites the document to " + Shown(Mapped.MappedDocument));
    const std::string& file = Mapped.FilePath;
    if (file.empty())
        return;
    if (!StartsWith(file, Root + "/") || file.find('\0') != std::string::npos)
        Fail(what + " serves " + Shown(file) + ", not under the root");
    if (!IsRegularFile(file))
        Fail(what + " serves " + Shown(file) + ", which is no file");
    char resolved[PATH_MAX];
    if (realpath(file.c_str(), resolved) == nullptr || !StartsWith(resolved, Root + "/"))
        Fail(what + " serves " + Shown(file) + ", which resolves outside the root");
    if (Mapped.NamesFolder && file.substr(file.rfind('/')) != "/index.html")
        Fail(what + " names a folder but serves " + Shown(file));
}

}  // namespace
}  // namespace vorbel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vorbel::fuzz::MakeTree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace vorbel;
    using fuzz::Fail;
    using fuzz::Shown;
    if (Size == 0)
        return 0;
    const std::string spellings[] = {fuzz::Root + "/",       fuzz::Base + "//site//",
                                     fuzz::Base + "/./site", fuzz::Base + "/site2/../site",
                                     fuzz::RelativeRoot,     "./" + fuzz::RelativeRoot + "/"};
    const std::string& spelling = spellings[Data[0] % std::size(spellings)];
    const std::string document(reinterpret_cast<const char*>(Data) + 1, Size - 1);

    const TMappedDocument mapped = MapDocument(fuzz::Root, document);
    fuzz::CheckContained(document, mapped);
    const TMappedDocument other = MapDocument(spelling, document);
    if (other.FilePath != mapped.FilePath || other.MappedDocument != mapped.MappedDocument ||
        other.NamesFolder != mapped.NamesFolder)
        Fail("the root " + Shown(spelling) + " maps " + Shown(document) + " to " + Shown(other.FilePath) +
             ", the plain root to " + Shown(mapped.FilePath));
    if (!MapDocument("/", document).FilePath.empty())
        Fail("the file-system root serves " + Shown(document));
    if (fuzz::IsPlain(document) && mapped.FilePath != fuzz::ExpectedFile(document))
        Fail("MapDocument(" + Shown(document) + ") serves " + Shown(mapped.FilePath) + " instead of " +
             Shown(fuzz::ExpectedFile(document)));
    return 0;
}
