// The serving controls of the main window: the site root with its history, Browse, Start/Stop
// and the switches of the site server.

#include "app/MainForm.h"

#include "CfgFile/Options.h"
#include "Service/FileSrv.h"
#include "app/FormControls.h"
#include "lang/TextIntface.h"
#include "platform/Paths.h"
#include "platform/SysUtils.h"
#include "server/HomeServer.h"
#include "server/MapDocument.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace vorbel {

namespace {

// The pitch of the check boxes, one below the other.
constexpr int CheckBoxRow = 20;

// Shows Value in Box without running Box's click handler.
void SyncCheckBox(QCheckBox* Box, bool Value)
{
    if (Box->isChecked() == Value)
        return;
    const QSignalBlocker detached(Box);
    Box->setChecked(Value);
}

// Why Root cannot be served, as one of the current language's reasons; null when it can.
const std::string* RootProblem(const std::string& Root)
{
    namespace fs = std::filesystem;
    if (Trim(Root).empty())
        return &CurrentText.RootNotSaved;
    std::error_code error;
    const fs::file_status status = fs::status(Root, error);
    if (!fs::exists(status))
        return error == std::errc::permission_denied ? &CurrentText.RootUnreadable : &CurrentText.RootMissing;
    if (!fs::is_directory(status))
        return &CurrentText.RootNotFolder;
    if (fs::directory_iterator(Root, error); error)
        return &CurrentText.RootUnreadable;
    // Every request would be refused: nothing under the file system's root is a site's file.
    if (fs::canonical(Root, error) == fs::path("/"))
        return &CurrentText.RootIsFileSystemRoot;
    return nullptr;
}

}  // namespace

void TFormVorbel668::CreateServingControls()
{
    LbPath = NewLabel<TLabel>(this, "LbPath", {12, 96, 0, 13});
    LbPath->setEnabled(false);
    BtnBrowse = new QPushButton(this);
    SetUpButton(BtnBrowse, "BtnBrowse", {277, 110, 81, 25}, &TFormVorbel668::BtnBrowseClick);
    BtnBrowse->setEnabled(false);
    // A focused button acts on Enter itself; Enter elsewhere presses the default button.
    BtnBrowse->setAutoDefault(true);
    BtnStart = new QPushButton(this);
    SetUpButton(BtnStart, "BtnStart", {277, 185, 81, 25}, &TFormVorbel668::BtnStartClick);
    BtnStart->setDefault(true);
    BtnStart->setAutoDefault(true);
    CbPath = new QComboBox(this);
    CbPath->setObjectName("CbPath");
    CbPath->setEditable(true);
    CbPath->setInsertPolicy(QComboBox::NoInsert);
    CbPath->setGeometry(12, 112, 259, 21);
    // A remembered root is offered below the box, never written into it: the text typed is the
    // root served, letter case and all.
    CbPath->completer()->setCaseSensitivity(Qt::CaseSensitive);
    CbPath->completer()->setCompletionMode(QCompleter::PopupCompletion);
    connect(CbPath->lineEdit(), &QLineEdit::textEdited, this, [this] { UserActs(); });
    connect(CbPath, &QComboBox::activated, this, [this] { UserActs(); });
    CbLog = new QCheckBox(this);
    SetUpButton(CbLog, "CbLog", {12, 137, 145, 17}, &TFormVorbel668::CbLogClick);
    // The live reload box stands below the log box; what lies below moves down by a row.
    MoveDown(this, CbLog->geometry().bottom() + 1, CheckBoxRow);
    CbLiveReload = new QCheckBox(this);
    SetUpButton(CbLiveReload, "CbLiveReload", CbLog->geometry().translated(0, CheckBoxRow),
                &TFormVorbel668::CbLiveReloadClick);
}

void TFormVorbel668::SetUpButton(QAbstractButton* Button, const char* Name, const QRect& Geometry,
                                 void (TFormVorbel668::*Click)())
{
    Button->setObjectName(Name);
    Button->setGeometry(Geometry);
    connect(Button, &QAbstractButton::clicked, this, UserHandler(Button, Click));
}

void TFormVorbel668::FitServingControls()
{
    std::vector<std::string> logCaptions, liveReloadCaptions, browseCaptions, startCaptions;
    for (const TTextRecord* language : AllLanguages) {
        logCaptions.push_back(language->LogCaption);
        liveReloadCaptions.push_back(language->LiveReloadCaption);
        browseCaptions.push_back(language->BrowseCaption);
        startCaptions.insert(startCaptions.end(), {language->StartCaption, language->StopCaption});
    }
    // A check box may also need a little more height, which the gap above the control below it
    // gives first.
    const auto fitBox = [this](QCheckBox* Box, const QWidget* Below,
                               const std::vector<std::string>& Captions) {
        const QSize hint = LargestHint(Box, Captions);
        const int gap = Below->y() - Box->geometry().bottom() - 1;
        const int height = std::max(Box->height(), hint.height());
        MoveDown(this, Box->geometry().bottom() + 1, std::max(0, height - Box->height() - gap + 1));
        Box->resize(std::max(Box->width(), hint.width()), height);
    };
    fitBox(CbLog, CbLiveReload, logCaptions);
    fitBox(CbLiveReload, LbBillboard, liveReloadCaptions);
    // The buttons keep their right edge, and the path box gives way to Browse.
    const int pathGap = BtnBrowse->x() - CbPath->geometry().right() - 1;
    GrowLeft(BtnBrowse, LargestHint(BtnBrowse, browseCaptions).width());
    CbPath->resize(BtnBrowse->x() - pathGap - CbPath->x(), CbPath->height());
    GrowLeft(BtnStart, LargestHint(BtnStart, startCaptions).width());
}

void TFormVorbel668::ApplyServingTexts()
{
    SetAutoSizeText(LbPath, CurrentText.PathLabel);
    BtnBrowse->setText(Text(CurrentText.BrowseCaption));
    BtnBrowse->setStatusTip(Text(CurrentText.BrowseHint));
    CbLog->setText(Text(CurrentText.LogCaption));
    CbLog->setStatusTip(Text(CurrentText.LogHint));
    CbLiveReload->setText(Text(CurrentText.LiveReloadCaption));
    CbLiveReload->setStatusTip(Text(CurrentText.LiveReloadHint));
}

void TFormVorbel668::UpdateStateTexts()
{
    const bool active = HomeServer->GetActive();
    BtnStart->setText(Text(active ? CurrentText.StopCaption : CurrentText.StartCaption));
    BtnStart->setStatusTip(Text(active ? CurrentText.StopHint : CurrentText.StartHint));
    setWindowTitle(Text(CurrentText.ProductName + "  " +
                        (active ? CurrentText.RunningState : CurrentText.StoppedState)));
}

void TFormVorbel668::UpdateControls()
{
    const bool active = HomeServer->GetActive();
    LbPath->setEnabled(!active);
    CbPath->setEnabled(!active);
    BtnBrowse->setEnabled(!active);
    if (active && (RunOnlyRoot.empty() || Trim(PathText()) != RunOnlyRoot))
        RememberPath();
    if (!active)
        CloseQrPopups();
    UpdateStateTexts();
}

void TFormVorbel668::FillPathList()
{
    const std::string site = VorbelOptions->GetSite();
    CbPath->clear();
    if (!site.empty())
        CbPath->addItem(Text(site));
    for (const std::string& earlier :
         {VorbelOptions->GetHist1(), VorbelOptions->GetHist2(), VorbelOptions->GetHist3(),
          VorbelOptions->GetHist4(), VorbelOptions->GetHist5()})
        if (!earlier.empty())
            CbPath->addItem(Text(earlier));
    // Adding to an empty list selects the first entry; the edit text is the site alone.
    CbPath->setCurrentIndex(site.empty() ? -1 : 0);
    CbPath->setEditText(Text(site));
}

void TFormVorbel668::RememberPath()
{
    const std::string root = Trim(PathText());
    std::array<std::string, 6> entries = {VorbelOptions->GetSite(),  VorbelOptions->GetHist1(),
                                          VorbelOptions->GetHist2(), VorbelOptions->GetHist3(),
                                          VorbelOptions->GetHist4(), VorbelOptions->GetHist5()};
    std::size_t found = entries.size() - 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (SamePathText(entries[i], root)) {
            found = i;
            break;
        }
    }
    for (std::size_t i = found; i >= 1; --i)
        entries[i] = entries[i - 1];
    VorbelOptions->SetSite(root);
    VorbelOptions->SetHist1(entries[1]);
    VorbelOptions->SetHist2(entries[2]);
    VorbelOptions->SetHist3(entries[3]);
    VorbelOptions->SetHist4(entries[4]);
    VorbelOptions->SetHist5(entries[5]);
    FillPathList();
}

void TFormVorbel668::BtnBrowseClick()
{
    // The dialog opens at the root being edited, or at home when that is no folder; the system's
    // dialog would start at "/" otherwise.
    std::string path = PathText();
    if (!DirectoryExists(path))
        path = QFile::encodeName(QDir::homePath()).toStdString();
    if (BrowseForFolder(path, 0, "", "", "", "", nullptr))
        CbPath->setEditText(Text(path));
}

void TFormVorbel668::BtnStartClick()
{
    HomeServer->SetSiteRoot(PathText());
    if (const std::string* problem = RootProblem(HomeServer->GetSiteRoot())) {
        HomeServer->SetActive(false);
        ShowRootFailure(*problem, HomeServer->GetSiteRoot());
    } else {
        try {
            HomeServer->SetActive(!HomeServer->GetActive());
            ShowBillboardText("", false);
        } catch (const std::exception& e) {
            ShowBillboardText(e.what(), true);
        }
    }
    UpdateControls();
}

void TFormVorbel668::SwitchLog(bool Value)
{
    try {
        HomeServer->SetLogEnabled(Value);
    } catch (const EInOutError& e) {
        ShowBillboardText(e.ErrorCode == ErrorSharingViolation ? CurrentText.LogFileBusy : e.Message, true);
    } catch (const std::exception& e) {
        ShowBillboardText(e.what(), true);
    }
}

void TFormVorbel668::CbLogClick()
{
    SwitchLog(!HomeServer->GetLogEnabled());
    VorbelOptions->SetUseLog(HomeServer->GetLogEnabled());
    SyncLogCheckBox();
}

void TFormVorbel668::SyncLogCheckBox()
{
    SyncCheckBox(CbLog, HomeServer->GetLogEnabled());
}

void TFormVorbel668::CbLiveReloadClick()
{
    HomeServer->SetLiveReload(!HomeServer->GetLiveReload());
    VorbelOptions->SetLiveReload(HomeServer->GetLiveReload());
    SyncLiveReloadCheckBox();
}

void TFormVorbel668::SyncLiveReloadCheckBox()
{
    SyncCheckBox(CbLiveReload, HomeServer->GetLiveReload());
}

std::string TFormVorbel668::PathText() const
{
    return CbPath->currentText().toStdString();
}

}  // namespace vorbel
