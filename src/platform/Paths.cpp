/*
 * Path helpers for Linux. ExecutableFolder reads /proc/self/exe, ExpandFileName normalises a path
 * purely as text, and PathKind stats a path for FileExists and DirectoryExists. The other
 * functions split or pad a path at its last '/'.
 */
#include "platform/Paths.h"

#include <climits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vorbel {

std::string ExecutableFolder()
{
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink does not report truncation, so a result that fills the whole buffer may be cut
    // short. In that case, as on failure, "./" is returned.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return "./";
    return ExtractFilePath(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

namespace {

std::string CurrentFolder()
{
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return "/";
    return buffer.data();
}

}  // namespace

bool ExpandFileName(const std::string& Path, std::string& FullPath)
{
    FullPath.clear();
    if (Path.empty() || Path.find('\0') != std::string::npos)
        return false;
    // A relative path is joined to the working folder, or to "/" when getcwd fails. For example,
    // "a/b" in /home/u gives "/home/u/a/b".
    const std::string absolute = Path.front() == PathDelim ? Path : CurrentFolder() + PathDelim + Path;

    std::vector<std::string_view> segments;
    segments.reserve(16);
    const std::string_view rest(absolute);
    std::size_t start = 0;
    // The loop runs once past the last '/' so that the final segment is seen. For "/a/./b/../c", a
    // and b are pushed, ".." drops b, and c is added, giving "/a/c".
    while (start <= rest.size()) {
        std::size_t end = rest.find(PathDelim, start);
        if (end == std::string_view::npos)
            end = rest.size();
        const std::string_view segment = rest.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }

    std::string expanded;
    expanded.reserve(absolute.size() + 1);
    for (const auto& segment : segments) {
        expanded += PathDelim;
        expanded += segment;
    }
    // A path that resolves to nothing, such as "/..", becomes "/". A trailing '/' on the input
    // survives, so "/a/b/" stays "/a/b/".
    if (expanded.empty() || absolute.back() == PathDelim)
        expanded += PathDelim;
    // A result of exactly PATH_MAX characters is refused as well.
    if (expanded.size() >= PATH_MAX)
        return false;
    FullPath = std::move(expanded);
    return true;
}

namespace {

// A zero byte would cut the name short at the system call, so such a name names nothing.
bool StatPath(const std::string& Path, struct stat& Info)
{
    return Path.find('\0') == std::string::npos && ::stat(Path.c_str(), &Info) == 0;
}

}  // namespace

TPathKind PathKind(const std::string& Path)
{
    struct stat info {};
    if (!StatPath(Path, info))
        return TPathKind::None;
    if (S_ISREG(info.st_mode))
        return TPathKind::File;
    // Anything that is neither a regular file nor a folder, such as a device or a pipe, is Other.
    return S_ISDIR(info.st_mode) ? TPathKind::Folder : TPathKind::Other;
}

bool FileExists(const std::string& Path)
{
    return PathKind(Path) == TPathKind::File;
}

bool DirectoryExists(const std::string& Path)
{
    return PathKind(Path) == TPathKind::Folder;
}

std::string IncludeTrailingPathDelimiter(const std::string& Path)
{
    // An empty path becomes "/".
    return !Path.empty() && Path.back() == PathDelim ? Path : Path + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& Path)
{
    return !Path.empty() && Path.back() == PathDelim ? Path.substr(0, Path.size() - 1) : Path;
}

std::string ExtractFilePath(const std::string& Path)
{
    const auto slash = Path.rfind(PathDelim);
    return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& Path)
{
    const auto slash = Path.rfind(PathDelim);
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& Path)
{
    const std::string name = ExtractFileName(Path);
    const auto dot = name.rfind('.');
    // Only the file name is searched, so a dot in a folder name is never taken. "dir.v/file" gives
    // "" and "a.tar.gz" gives ".gz".
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace vorbel
