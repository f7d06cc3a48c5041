#pragma once

#include "platform/Paths.h"

#include <string>

namespace vorbel {

// The two kinds of files the program keeps for its user: its options and its request log.
enum class TUserFileKind { Config, State };

// True when this process may create files in Folder.
bool FolderWritable(const std::string& Folder);

// The user's base folder for Kind, without a trailing "/": $XDG_CONFIG_HOME or ~/.config,
// $XDG_STATE_HOME or ~/.local/state. A variable holding a relative path is ignored.
std::string UserBaseFolder(TUserFileKind Kind);

// Where the program keeps its file Name: in ExeFolder (given with its trailing "/") when that
// folder is writable and is not a folder the program is installed to (this build's or the
// package's, or any "<prefix>/bin" with "<prefix>/share" beside it), so a portable copy and a
// build tree keep their files beside the executable; otherwise in "<UserBaseFolder>/vorbel/",
// which is created with mode 0700, missing parents included, when it does not exist yet.
std::string UserFileName(const std::string& Name, TUserFileKind Kind,
                         const std::string& ExeFolder = ExecutableFolder());

}  // namespace vorbel
