#pragma once

#include "Service/FileSrv.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorbel::test {

// Answers the folder dialog with Answer instead of showing it, and records what it was asked;
// the real dialog comes back when the object goes.
class FolderDialogAnswer {
public:
    explicit FolderDialogAnswer(std::optional<std::string> Answer) : Saved(FolderDialog)
    {
        FolderDialog = [this, Answer](const TFolderDialogRequest& Request) {
            Asked.push_back(Request);
            return Answer;
        };
    }
    ~FolderDialogAnswer() { FolderDialog = Saved; }
    FolderDialogAnswer(const FolderDialogAnswer&) = delete;
    FolderDialogAnswer& operator=(const FolderDialogAnswer&) = delete;

    std::vector<TFolderDialogRequest> Asked;

private:
    std::function<std::optional<std::string>(const TFolderDialogRequest&)> Saved;
};

}  // namespace vorbel::test
