/*
 * Checks the folder picker. BrowseForFolder asks ShowFolderDialog using a request made of the
 * start path, mode, texts and owner. It changes the caller's path only for a confirmed folder that
 * exists. PrepareFolderDialog sets up a QFileDialog from such a request, and the request's mode
 * decides whether the instruction or the status label shows the current selection.
 * FolderDialogAnswer gives a prepared answer and records each request. The last test runs the real
 * dialog modally and answers it from the event loop.
 */
#include "Service/FileSrv.h"

#include "support/FolderDialogAnswer.h"
#include "support/QtApplication.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>

// Readable QString values in failure messages.
void PrintTo(const QString& Text, std::ostream* Out)
{
    *Out << '"' << Text.toStdString() << '"';
}

namespace vorbel {
namespace {

using test::FolderDialogAnswer;
using test::TempDir;

TEST(FileSrvTest, OnlyAConfirmedExistingFolderChangesPath)
{
    TempDir folder;
    const std::string site = folder.MakeDir("site");
    const std::string file = folder.Write("file.html");
    struct Case {
        const char* What;
        std::optional<std::string> Answer;
        bool Taken;
    };
    // Only an answer naming an existing folder is taken. A cancel, a file, a missing folder or an
    // empty string all leave the path as it was.
    const Case cases[] = {
        {"existing folder", site, true},
        {"cancelled", std::nullopt, false},
        {"a file", file, false},
        {"missing folder", folder.Path + "/missing", false},
        {"empty answer", std::string(), false},
    };
    for (const auto& c : cases) {
        FolderDialogAnswer answer(c.Answer);
        std::string path = "/previous/root";
        EXPECT_EQ(c.Taken, BrowseForFolder(path, 0, "", "", "", "", nullptr)) << c.What;
        EXPECT_EQ(c.Taken ? site : "/previous/root", path) << c.What;
    }
}

TEST(FileSrvTest, TheDialogIsAskedWithTheCallersArguments)
{
    // The owner is only compared with what the request carries, so any pointer value will do.
    QWidget* owner = reinterpret_cast<QWidget*>(0x1000);
    FolderDialogAnswer answer(std::nullopt);
    std::string path = "/srv/site";
    // The current path goes out as the dialog's start path, together with the other arguments
    // unchanged.
    BrowseForFolder(path, 3, "Title", "Pick one", "Take", "Leave", owner);
    ASSERT_EQ(1u, answer.Asked.size());
    const TFolderDialogRequest& asked = answer.Asked.front();
    EXPECT_EQ("/srv/site", asked.InitialPath);
    EXPECT_EQ(3, asked.Mode);
    EXPECT_EQ("Title", asked.Title);
    EXPECT_EQ("Pick one", asked.Instruction);
    EXPECT_EQ("Take", asked.OkCaption);
    EXPECT_EQ("Leave", asked.CancelCaption);
    EXPECT_EQ(owner, asked.OwnerWindow);
}

QString LabelText(QFileDialog& Dialog, const char* Name)
{
    auto* label = Dialog.findChild<QLabel*>(Name);
    return label != nullptr ? label->text() : QStringLiteral("<no label>");
}

TEST(FileSrvTest, EmptyTextsKeepTheDialogsOwnAndAnEmptyPathOpensOnTheRoot)
{
    // A plain non-native directory dialog supplies the default texts that empty request texts must
    // leave in place.
    QFileDialog plain;
    plain.setOption(QFileDialog::DontUseNativeDialog);
    plain.setFileMode(QFileDialog::Directory);
    QFileDialog dialog;
    PrepareFolderDialog(dialog, {});
    EXPECT_EQ(QFileDialog::Directory, dialog.fileMode());
    EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
    // An empty start path opens the dialog on the file system root.
    EXPECT_EQ(QStringLiteral("/"), dialog.directory().absolutePath());
    EXPECT_EQ(plain.windowTitle(), dialog.windowTitle());
    EXPECT_EQ(plain.labelText(QFileDialog::Accept), dialog.labelText(QFileDialog::Accept));
    EXPECT_EQ(plain.labelText(QFileDialog::Reject), dialog.labelText(QFileDialog::Reject));
}

TEST(FileSrvTest, TextsAndStartFolderAreShown)
{
    TempDir folder;
    QFileDialog dialog;
    PrepareFolderDialog(
        dialog, {folder.Path, 1, "Site root", "Choose the folder of the site", "Take", "Leave", nullptr});
    EXPECT_EQ(QString::fromStdString(folder.Path), dialog.directory().absolutePath());
    EXPECT_EQ(QStringLiteral("Site root"), dialog.windowTitle());
    EXPECT_EQ(QStringLiteral("Take"), dialog.labelText(QFileDialog::Accept));
    EXPECT_EQ(QStringLiteral("Leave"), dialog.labelText(QFileDialog::Reject));
    EXPECT_EQ(QStringLiteral("Choose the folder of the site"), LabelText(dialog, "LbInstruction"));
    // In mode 1, the status label starts out showing the start folder.
    EXPECT_EQ(QString::fromStdString(folder.Path), LabelText(dialog, "LbStatus"));
}

TEST(FileSrvTest, TheModeDecidesWhereTheSelectionShows)
{
    TempDir folder;
    const QString site = QString::fromStdString(folder.MakeDir("site"));
    const QString missing = QString::fromStdString(folder.Path + "/missing");
    struct Case {
        std::uint8_t Mode;
        QString Selected;
        QString Instruction;
        QString Status;
    };
    const QString none = QStringLiteral("<no label>");
    // Mode 0 replaces the instruction with an existing selection and empties it otherwise. Mode 1
    // keeps the instruction and shows the selection, or nothing, in the status label. Mode 2
    // changes neither label. Mode 3 adds an existing selection after a blank line. Only mode 1 has
    // a status label.
    const Case cases[] = {
        {0, site, site, none},
        {0, missing, "", none},
        {1, site, "Pick", site},
        {1, missing, "Pick", ""},
        {2, site, "Pick", none},
        {2, missing, "Pick", none},
        {3, site, "Pick\n\n" + site, none},
        {3, missing, "Pick", none},
    };
    for (const auto& c : cases) {
        QFileDialog dialog;
        PrepareFolderDialog(dialog, {folder.Path, c.Mode, "", "Pick", "", "", nullptr});
        // Emitting currentChanged directly drives the dialog's reaction to a new selection without
        // any user input.
        emit dialog.currentChanged(c.Selected);
        const std::string what = "mode " + std::to_string(c.Mode) + " " + c.Selected.toStdString();
        EXPECT_EQ(c.Instruction, LabelText(dialog, "LbInstruction")) << what;
        EXPECT_EQ(c.Status, LabelText(dialog, "LbStatus")) << what;
    }
}

TEST(FileSrvTest, TheDialogIsCentredOnTheOwnerWindow)
{
    QWidget owner;
    // Both sides halve with integer division, so the odd sizes compare rounded-down centres.
    owner.setGeometry(101, 51, 801, 601);
    QFileDialog dialog;
    PrepareFolderDialog(dialog, {"/", 0, "", "", "", "", &owner});
    const QRect frame = owner.frameGeometry();
    EXPECT_EQ(frame.x() + frame.width() / 2, dialog.x() + dialog.width() / 2);
    EXPECT_EQ(frame.y() + frame.height() / 2, dialog.y() + dialog.height() / 2);
}

// Runs the real dialog and lets Respond answer it once it is up.
std::optional<std::string> RunDialog(const TFolderDialogRequest& Request,
                                     std::function<void(QFileDialog&)> Respond)
{
    // A zero timer fires once ShowFolderDialog's modal loop is running, so by then the dialog is
    // the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(nullptr, dialog);
        Respond(*dialog);
    });
    // The references captured above stay valid, because ShowFolderDialog returns only after the
    // dialog has closed.
    return ShowFolderDialog(Request);
}

TEST(FileSrvTest, TheRealDialogGivesTheConfirmedFolderOrNothing)
{
    TempDir folder;
    const std::string site = folder.MakeDir("site");
    const TFolderDialogRequest request{folder.Path, 0, "", "", "", "", nullptr};
    EXPECT_EQ(site, RunDialog(request, [&](QFileDialog& Dialog) {
                  // The folder is selected, and then accept is invoked by name through Qt's
                  // meta-object system.
                  Dialog.selectFile(QString::fromStdString(site));
                  QMetaObject::invokeMethod(&Dialog, "accept");
              }));
    // A rejected dialog gives no folder.
    EXPECT_EQ(std::nullopt, RunDialog(request, [](QFileDialog& Dialog) { Dialog.reject(); }));
}

}  // namespace
}  // namespace vorbel
