#pragma once

#include <string>

namespace vorbel {

inline constexpr char PathDelim = '/';

// The folder of the running executable, with a trailing "/".
std::string ExecutableFolder();

// Expands Path to a full path without touching the file system: made absolute against the
// current folder, "." and ".." segments resolved (".." at the top stays at "/"), repeated "/"
// folded, a trailing "/" kept. Symbolic links are not resolved. Returns false, leaving FullPath
// empty, when the result would be longer than PATH_MAX or Path holds a zero byte.
bool ExpandFileName(const std::string& Path, std::string& FullPath);

// What a path names, after following symbolic links.
enum class TPathKind { None, File, Folder, Other };
TPathKind PathKind(const std::string& Path);

// True for an existing regular file (after following symbolic links); a folder is no file.
bool FileExists(const std::string& Path);
// True for an existing folder (after following symbolic links).
bool DirectoryExists(const std::string& Path);

std::string IncludeTrailingPathDelimiter(const std::string& Path);
std::string ExcludeTrailingPathDelimiter(const std::string& Path);
// The part up to and including the last "/".
std::string ExtractFilePath(const std::string& Path);
// The part after the last "/".
std::string ExtractFileName(const std::string& Path);
// The extension of the file name with its dot ("" when there is none).
std::string ExtractFileExt(const std::string& Path);

}  // namespace vorbel
