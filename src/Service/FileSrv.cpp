/*
 * Shows Qt's own folder dialog with an instruction label and, as the request's Mode says, the
 * highlighted folder echoed in a label, and hands back the confirmed folder. BrowseForFolder goes
 * through the FolderDialog hook, which ShowFolderDialog fills by building a dialog and passing it
 * to PrepareFolderDialog. ShowSelection runs again each time the highlighted entry changes. Paths
 * cross between std::string and QString through Qt's file-name encoding.
 */
#include "Service/FileSrv.h"

#include "platform/Paths.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace vorbel {

namespace {

QString FromPath(const std::string& Path)
{
    // Uses Qt's file-name encoding, the same one ToPath encodes with.
    return QFile::decodeName(QByteArray::fromStdString(Path));
}

std::string ToPath(const QString& Path)
{
    return QFile::encodeName(Path).toStdString();
}

// Adds a label across the whole width of the dialog, below its own controls.
QLabel* AddLabel(QFileDialog& Dialog, const char* Name)
{
    auto* label = new QLabel(&Dialog);
    label->setObjectName(Name);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // In a grid layout the label takes a new row past the last one and spans all columns; any
    // other layout just appends it.
    if (auto* grid = qobject_cast<QGridLayout*>(Dialog.layout()))
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    else
        Dialog.layout()->addWidget(label);
    return label;
}

// Shows Folder where Mode shows the selection; a folder that does not exist shows as none.
void ShowSelection(const TFolderDialogRequest& Request, QLabel* Instruction, QLabel* Status,
                   const QString& Folder)
{
    // A Folder that does not name an existing directory shows as an empty selection, or leaves
    // only the instruction in Mode 3.
    const bool valid = DirectoryExists(ToPath(Folder));
    const QString instruction = QString::fromStdString(Request.Instruction);
    switch (Request.Mode) {
    case 1:
        Status->setText(valid ? Folder : QString());
        break;
    case 2:
        // The dialog's own edit box shows the selection.
        break;
    case 3:
        Instruction->setText(valid ? instruction + "\n\n" + Folder : instruction);
        break;
    default:
        Instruction->setText(valid ? Folder : QString());
        break;
    }
}

void CentreOn(QFileDialog& Dialog, const QWidget& Owner)
{
    Dialog.adjustSize();
    const QRect owner = Owner.window()->frameGeometry();
    // The size is fixed first so the dialog's width and height are those it will show with. With
    // the owner's frame at x 100 and width 800 and a dialog width of 400, x = 100 + 400 - 200 =
    // 300.
    Dialog.move(owner.x() + owner.width() / 2 - Dialog.width() / 2,
                owner.y() + owner.height() / 2 - Dialog.height() / 2);
}

}  // namespace

std::function<std::optional<std::string>(const TFolderDialogRequest& Request)> FolderDialog =
    ShowFolderDialog;

void PrepareFolderDialog(QFileDialog& Dialog, const TFolderDialogRequest& Request)
{
    // Qt's own dialog everywhere, so that the labels and captions below are shown.
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.setOption(QFileDialog::ShowDirsOnly);
    Dialog.setFileMode(QFileDialog::Directory);
    if (!Request.Title.empty())
        Dialog.setWindowTitle(QString::fromStdString(Request.Title));
    if (!Request.OkCaption.empty())
        Dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(Request.OkCaption));
    if (!Request.CancelCaption.empty())
        Dialog.setLabelText(QFileDialog::Reject, QString::fromStdString(Request.CancelCaption));
    const QString start = FromPath(Request.InitialPath.empty() ? "/" : Request.InitialPath);
    Dialog.setDirectory(start);

    QLabel* instruction = AddLabel(Dialog, "LbInstruction");
    instruction->setText(QString::fromStdString(Request.Instruction));
    // Only Mode 1 gets the status label; in the other modes ShowSelection never uses Status, so
    // the null is never read.
    QLabel* status = Request.Mode == 1 ? AddLabel(Dialog, "LbStatus") : nullptr;
    ShowSelection(Request, instruction, status, start);
    // Request is copied into the handler, so the handler does not depend on the caller's object
    // once this returns; the connection ends with the instruction label.
    QObject::connect(&Dialog, &QFileDialog::currentChanged, instruction,
                     [Request, instruction, status](const QString& Folder) {
                         ShowSelection(Request, instruction, status, Folder);
                     });
    if (Request.OwnerWindow != nullptr)
        CentreOn(Dialog, *Request.OwnerWindow);
}

std::optional<std::string> ShowFolderDialog(const TFolderDialogRequest& Request)
{
    QFileDialog dialog(QApplication::activeWindow());
    PrepareFolderDialog(dialog, Request);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return ToPath(dialog.selectedFiles().constFirst());
}

bool BrowseForFolder(std::string& Path, std::uint8_t Mode, const std::string& Title,
                     const std::string& Instruction, const std::string& OkCaption,
                     const std::string& CancelCaption, QWidget* OwnerWindow)
{
    const std::optional<std::string> chosen =
        FolderDialog({Path, Mode, Title, Instruction, OkCaption, CancelCaption, OwnerWindow});
    // The chosen folder is checked again, since the dialog may return a path that no longer names
    // an existing directory; Path is then left unchanged.
    if (!chosen || !DirectoryExists(*chosen))
        return false;
    Path = *chosen;
    return true;
}

}  // namespace vorbel
