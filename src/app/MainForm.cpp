#include "app/MainForm.h"

#include "CfgFile/Options.h"
#include "Service/Contacts.h"
#include "Service/GlassGradient.h"
#include "Service/Version.h"
#include "app/Application.h"
#include "app/FormControls.h"
#include "lang/RegionInfo.h"
#include "lang/TextIntface.h"
#include "platform/Paths.h"
#include "server/HomeServer.h"

#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace vorbel {

TFormVorbel668* FormVorbel668 = nullptr;

namespace {

constexpr int ClientWidth = 366;
constexpr int ClientHeight = 218;
// The right edge of the right-aligned labels and the description.
constexpr int RightEdge = 358;
constexpr int MessageMilliseconds = 2500;
// Room below the description's last line, so that it never runs into the version line.
constexpr int DescriptGap = 4;

constexpr auto MaskedFeedbackAddress = MaskText("feedback@vorbel.example.org");

// The executable's own path, whose version note the window shows.
std::string ProgramFile()
{
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

// The program's icon in every size a desktop asks for.
QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vorbel-%1.png").arg(size), QSize(size, size));
    return icon;
}

// The description as shown: a line may break after a hyphen, but never inside the option "-h".
QString DescriptionText(const std::string& Description)
{
    return Text(Description).replace(QStringLiteral("-h"), QStringLiteral("-\u2060h"));
}

}  // namespace

std::string FeedbackAddress()
{
    return UnmaskText({MaskedFeedbackAddress.begin(), MaskedFeedbackAddress.end()});
}

TFormVorbel668::TFormVorbel668(TApplication& AApplication,
                               std::function<void(const std::string& Message)> AOnHeldText)
    : OnHeldText(std::move(AOnHeldText)), Application(AApplication)
{
    setObjectName("FormVorbel668");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);
    setWindowIcon(ProgramIcon());
    QFont font;
    font.setFamilies(WindowFontFamilies);
    font.setPixelSize(11);
    setFont(font);
    // In the order the controls stack up: the band lies under the Start/Stop button, the billboard
    // under the QR button.
    CreateLabels();
    CreateBillboard();
    CreateLanguageLabels();
    CreateServingControls();
    CreateAddressRow();
    SetUpKeyboard();
    // Made last: changeEvent knows by it that every control is there.
    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(MessageMilliseconds);
    connect(Timer, &QTimer::timeout, this, Handler(Timer, &TFormVorbel668::TimerTimer));
    Timer->start();
    BtnStart->setFocus();
    FitToTexts();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

TFormVorbel668::~TFormVorbel668()
{
    Application.OnMessage = nullptr;
}

void TFormVorbel668::CreateLabels()
{
    Bevel = new QFrame(this);
    Bevel->setObjectName("Bevel");
    Bevel->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Bevel->setGeometry(0, 176, ClientWidth, 2);
    Image = new TImage(this);
    Image->setObjectName("Image");
    Image->setGeometry(0, 178, ClientWidth, 40);
    LbDescript = NewLabel<QLabel>(this, "LbDescript", {88, 7, 270, 30});
    LbDescript->setAlignment(Qt::AlignRight | Qt::AlignTop);
    LbDescript->setWordWrap(true);
    LbSite = NewLabel<TLabel>(this, "LbSite", {216, 82, RightEdge - 216, 13});
    LbSite->setAlignment(Qt::AlignRight);
    MakeLink(LbSite);
    LbSite->OnClick = Handler(LbSite, &TFormVorbel668::LbSiteClick);
    LbCopyright = NewLabel<QLabel>(this, "LbCopyright", {300, 52, RightEdge - 300, 13});
    LbCopyright->setAlignment(Qt::AlignRight);
    LbMail = NewLabel<TLabel>(this, "LbMail", {283, 66, RightEdge - 283, 13});
    LbMail->setAlignment(Qt::AlignRight);
    MakeLink(LbMail);
    LbMail->OnClick = Handler(LbMail, &TFormVorbel668::LbMailClick);
    LbVersion = NewLabel<QLabel>(this, "LbVersion", {312, 38, RightEdge - 312, 13});
    LbVersion->setAlignment(Qt::AlignRight);
}

void TFormVorbel668::FitToTexts()
{
    // Lines of this desktop's font may be taller than the 13 pixels laid out for them.
    const int lineHeight = std::max(LbBillboard->height(), fontMetrics().height());
    FitLanguageLabels(lineHeight);
    // The description takes as many lines as its longest text needs, and pushes everything below
    // it down.
    int descriptHeight = LbDescript->height();
    for (const TTextRecord* language : AllLanguages)
        descriptHeight = std::max(
            descriptHeight, NeededHeight(LbDescript, DescriptionText(language->Description)) + DescriptGap);
    GrowDown(LbDescript, descriptHeight);
    FitServingControls();
    FitBillboard(lineHeight);
    setFixedSize(ClientWidth, Image->geometry().bottom() + 1);
    FitAddressRow(lineHeight);
}

std::function<void()> TFormVorbel668::Handler(QObject* Sender, void (TFormVorbel668::*Method)())
{
    return [this, Sender, Method] { Application.Guard(Sender, [this, Method] { (this->*Method)(); }); };
}

std::function<void()> TFormVorbel668::UserHandler(QObject* Sender, void (TFormVorbel668::*Method)())
{
    return [this, Sender, Method] {
        Application.Guard(Sender, [this, Method] {
            UserActs();
            (this->*Method)();
        });
    };
}

void TFormVorbel668::FormCreate()
{
    BillboardHold = false;
    SetAutoSizeText(LbSite, SiteHostName);
    SetAutoSizeText(LbMail, FeedbackAddress());
    SetAutoSizeText(LbCopyright, GetLegalCopyright(ProgramFile()));
    ApplyLanguage();
    if (!CyrillicLanguagesOffered()) {
        for (TLabel* language : {LbRus, LbUkr}) {
            language->setEnabled(false);
            language->setStatusTip(QString());
        }
    }
    // Hints need no installing: each control's status tip reaches this window's event().
    Application.OnMessage = [this](QObject* Receiver, QEvent* Event, bool& Handled) {
        AppMessageHook(Receiver, Event, Handled);
    };
    FillPathList();
    for (const std::string& setting : VorbelOptions->SwitchesNotNumbers())
        ShowBillboardText(Filled(CurrentText.SwitchNotNumber, "{setting}", setting), true);
    SwitchLog(VorbelOptions->GetUseLog());
    SyncLogCheckBox();
    // The saved switch turns live reload on; it never turns off what the command line turned on.
    if (VorbelOptions->GetLiveReload())
        HomeServer->SetLiveReload(true);
    SyncLiveReloadCheckBox();
    if (FileExists(VorbelOptions->IniFile->FileName()))
        move(VorbelOptions->GetLeft(), VorbelOptions->GetTop());
    HomeServer->SetOnFileServed(FileServed);
    HomeServer->SetOnLogFailed(LogFailed);
    HomeServer->SetOnListenFailed(ListenFailed);
    HomeServer->SetOnNotFound(NotFound);
    HomeServer->SetOnWatchLimit(WatchLimitReached);
    UpdateControls();
}

void TFormVorbel668::FormClose()
{
    // A Wayland compositor never tells a window where it is, so what it reads there is no place
    // on the screen: the place saved before is kept.
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        return;
    VorbelOptions->SetTop(y());
    VorbelOptions->SetLeft(x());
}

void TFormVorbel668::ApplyLabelTexts()
{
    SetAutoSizeText(LbVersion, CurrentText.VersionPrefix + GetProductVersion(ProgramFile()));
    LbDescript->setText(DescriptionText(CurrentText.Description));
    LbMail->setStatusTip(Text(CurrentText.MailHint));
    LbSite->setStatusTip(Text(CurrentText.SiteHint));
}

void TFormVorbel668::ApplyColours()
{
    for (QLabel* link : {LbSite, LbMail})
        SetFontColor(link, palette().color(QPalette::Link));
    ApplyLanguageColours();
    if (!IdleAddress.empty())
        SetFontColor(LbBillboard, palette().color(QPalette::Link));
}

void TFormVorbel668::LbSiteClick()
{
    OpenMaskedLink(CurrentPageAddress, "");
}

void TFormVorbel668::LbMailClick()
{
    SendMail({MaskedFeedbackAddress.begin(), MaskedFeedbackAddress.end()}, CurrentText.FeedbackSubject,
             CurrentText.FeedbackBody);
}

}  // namespace vorbel
