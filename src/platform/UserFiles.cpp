#include "platform/UserFiles.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorbel {

namespace {

constexpr char ProgramFolderName[] = "vorbel";
constexpr mode_t PrivateFolderMode = 0700;

// Where an installed copy lives (this build's install prefix and the package's): such a copy
// keeps its files per user even when run by root, who may write there.
constexpr std::string_view InstalledFolders[] = {VORBEL_INSTALL_BINDIR "/", "/usr/bin/"};

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return "/";
}

// Creates Folder and its missing parents with PrivateFolderMode; folders that exist stay as
// they are. A failure shows later, when the file in it cannot be opened.
void MakePrivateFolders(const std::string& Folder)
{
    std::size_t slash = 0;
    do {
        slash = Folder.find(PathDelim, slash + 1);
        ::mkdir(Folder.substr(0, slash).c_str(), PrivateFolderMode);
    } while (slash != std::string::npos);
}

// True for a folder named "bin" with a "share" folder beside it: an install prefix's layout
// (/usr, /usr/local, ~/.local, /opt/<name>), wherever the copy was installed to.
bool PrefixLayout(const std::string& Folder)
{
    const std::string folder = ExcludeTrailingPathDelimiter(Folder);
    const std::size_t slash = folder.rfind(PathDelim);
    if (slash == std::string::npos || folder.substr(slash + 1) != "bin")
        return false;
    struct stat info {};
    return ::stat((folder.substr(0, slash) + "/share").c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool InstalledFolder(const std::string& Folder)
{
    for (const std::string_view installed : InstalledFolders)
        if (Folder == installed)
            return true;
    return PrefixLayout(Folder);
}

}  // namespace

bool FolderWritable(const std::string& Folder)
{
    return ::access(Folder.c_str(), W_OK | X_OK) == 0;
}

std::string UserBaseFolder(TUserFileKind Kind)
{
    const bool config = Kind == TUserFileKind::Config;
    const char* variable = std::getenv(config ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME");
    if (variable != nullptr && *variable == '/')
        return ExcludeTrailingPathDelimiter(variable);
    return ExcludeTrailingPathDelimiter(HomeFolder()) + (config ? "/.config" : "/.local/state");
}

std::string UserFileName(const std::string& Name, TUserFileKind Kind, const std::string& ExeFolder)
{
    if (FolderWritable(ExeFolder) && !InstalledFolder(ExeFolder))
        return ExeFolder + Name;
    const std::string folder = UserBaseFolder(Kind) + PathDelim + ProgramFolderName;
    MakePrivateFolders(folder);
    return folder + PathDelim + Name;
}

}  // namespace vorbel
