#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QFileDialog;
class QWidget;

namespace vorbel {

// What BrowseForFolder asks of a folder dialog.
struct TFolderDialogRequest {
    std::string InitialPath;  // the folder the dialog opens on; "/" when empty
    std::uint8_t Mode = 0;    // 0 to 3: where the dialog shows the selected folder
    std::string Title;
    std::string Instruction;
    std::string OkCaption;
    std::string CancelCaption;
    QWidget* OwnerWindow = nullptr;  // when given, the dialog is centred on it
};

// Shows a folder dialog for Request and gives the folder the user confirmed, or nothing when the
// dialog was cancelled. It is ShowFolderDialog; window tests put their own answer here.
extern std::function<std::optional<std::string>(const TFolderDialogRequest& Request)> FolderDialog;

// Runs a modal QFileDialog set up by PrepareFolderDialog, owned by the active window.
std::optional<std::string> ShowFolderDialog(const TFolderDialogRequest& Request);

// Sets Dialog up for Request: directories only, the texts that are not empty, the start folder,
// a label with the instruction, the selection shown where the Mode says (0: in place of the
// instruction, 1: in a status line below it, 2: in the dialog's own edit box, 3: after the
// instruction), and the position over the owner window.
void PrepareFolderDialog(QFileDialog& Dialog, const TFolderDialogRequest& Request);

// Lets the user pick a folder with FolderDialog. Returns true and sets Path when the user
// confirmed an existing folder; after a cancelled dialog or any other choice Path stays as it
// was and the result is false.
bool BrowseForFolder(std::string& Path, std::uint8_t Mode, const std::string& Title,
                     const std::string& Instruction, const std::string& OkCaption,
                     const std::string& CancelCaption, QWidget* OwnerWindow);

}  // namespace vorbel
