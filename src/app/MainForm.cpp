#include "app/MainForm.h"

#include "CfgFile/Options.h"
#include "Service/Contacts.h"
#include "Service/FileSrv.h"
#include "Service/GlassGradient.h"
#include "Service/Version.h"
#include "app/Application.h"
#include "app/QrPopup.h"
#include "app/ServedFileFeed.h"
#include "app/SiteAddress.h"
#include "app/WindowChannel.h"
#include "http/IdHTTPServer.h"
#include "lang/RegionInfo.h"
#include "lang/TextEng.h"
#include "lang/TextIntface.h"
#include "lang/TextRus.h"
#include "lang/TextUkr.h"
#include "platform/Paths.h"
#include "platform/SysUtils.h"
#include "platform/TreeWatcher.h"
#include "server/HomeServer.h"
#include "server/MapDocument.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusTipEvent>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace vorbel {

TFormVorbel668* FormVorbel668 = nullptr;

namespace {

constexpr int ClientWidth = 366;
constexpr int ClientHeight = 218;
// The right edge of the right-aligned labels, the description and the buttons.
constexpr int RightEdge = 358;
constexpr int MessageMilliseconds = 2500;
constexpr int ServedFileMilliseconds = 1200;
// A person reads the billboard a few times a second; showing every served file would cost the
// window a repaint per request.
constexpr std::chrono::milliseconds ServedFilePace(1000 / 30 + 1);
constexpr char Ellipsis[] = "...";
// The pitch of the check boxes, one below the other.
constexpr int CheckBoxRow = 20;
// A missing file on the billboard: readable on light and dark windows alike.
const QColor WarningColor(0xC0, 0x39, 0x2B);

constexpr auto MaskedFeedbackAddress = MaskText("feedback@vorbel.example.org");

QString Text(const std::string& Value)
{
    return QString::fromStdString(Value);
}

// The executable's own path, whose version note the window shows.
std::string ProgramFile()
{
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

// The colour of an enabled label; a disabled one keeps the disabled look.
void SetFontColor(QLabel* Label, const QColor& Color)
{
    QPalette palette = Label->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, Color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, Color);
    Label->setPalette(palette);
}

// A disabled language label must not look like the enabled ones, which are drawn in the grey-text
// colour already: it fades halfway from that grey into the background of Colours.
void FadeWhenDisabled(QLabel* Label, const QPalette& Colours)
{
    QPalette palette = Label->palette();
    const QColor grey = Colours.color(QPalette::Disabled, QPalette::WindowText);
    const QColor background = Colours.color(QPalette::Window);
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     QColor((grey.red() + background.red()) / 2, (grey.green() + background.green()) / 2,
                            (grey.blue() + background.blue()) / 2));
    Label->setPalette(palette);
}

// Fits an auto-sized label to its text: a left-aligned label keeps its left edge, a right-aligned
// one its right edge.
void AutoSize(QLabel* Label)
{
    const int right = Label->geometry().right();
    Label->adjustSize();
    if (Label->alignment() & Qt::AlignRight)
        Label->move(right + 1 - Label->width(), Label->y());
}

template <typename TKind> TKind* NewLabel(QWidget* Form, const char* Name, const QRect& Geometry)
{
    auto* label = new TKind(Form);
    label->setObjectName(Name);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(Geometry);
    return label;
}

// Underlined in the link colour, with the hand cursor.
void MakeLink(QLabel* Label)
{
    QFont underlined = Label->font();
    underlined.setUnderline(true);
    Label->setFont(underlined);
    SetFontColor(Label, Label->parentWidget()->palette().color(QPalette::Link));
    Label->setCursor(Qt::PointingHandCursor);
}

// Back to the window's font, colours and cursor.
void MakePlain(QLabel* Label)
{
    Label->setFont(QFont());
    Label->setPalette(QPalette());
    Label->unsetCursor();
}

// The program's icon in every size a desktop asks for.
QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vorbel-%1.png").arg(size), QSize(size, size));
    return icon;
}

// Room below the description's last line, so that it never runs into the version line.
constexpr int DescriptGap = 4;

void SetAutoSizeText(QLabel* Label, const std::string& Value)
{
    Label->setText(Text(Value));
    AutoSize(Label);
}

// Where a text may be cut: never between the two halves of a surrogate pair.
qsizetype CutPoint(const QString& Value, qsizetype Length)
{
    return Length > 0 && Length < Value.size() && Value.at(Length - 1).isHighSurrogate() ? Length - 1
                                                                                         : Length;
}

// The longest Count in [0, Limit] for which Fits(Count) holds, Fits(0) assumed; Fits must turn false
// at most once as Count grows.
qsizetype LongestFitting(qsizetype Limit, const std::function<bool(qsizetype)>& Fits)
{
    qsizetype low = 0;
    qsizetype high = Limit;
    while (low < high) {
        const qsizetype middle = low + (high - low + 1) / 2;
        if (Fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

QString EndEllipsis(const QString& Value, const QFontMetrics& Metrics, int Width)
{
    const qsizetype kept = LongestFitting(Value.size(), [&](qsizetype count) {
        return Metrics.horizontalAdvance(Value.left(CutPoint(Value, count)) + Ellipsis) <= Width;
    });
    const QString shortened = Value.left(CutPoint(Value, kept)) + Ellipsis;
    return Metrics.horizontalAdvance(shortened) <= Width ? shortened : QString();
}

// The description as shown: a line may break after a hyphen, but never inside the option "-h".
QString DescriptionText(const std::string& Description)
{
    return Text(Description).replace(QStringLiteral("-h"), QStringLiteral("-\u2060h"));
}

// Every language's texts: the controls are sized once for all of them, so that switching the
// language never cuts a text or changes the window's size.
const std::array<const TTextRecord*, 3> AllLanguages = {&EnglishText, &RussianText, &UkrainianText};

// The texts of one language that the billboard shows: hints and held messages.
std::vector<std::string> BillboardTexts(const TTextRecord& Texts)
{
    return {Texts.StartHint,  Texts.StopHint,       Texts.PathNotFound,
            Texts.BrowseHint, Texts.MailHint,       Texts.SiteHint,
            Texts.LogHint,    Texts.PortBusy,       Texts.LogFileBusy,
            Texts.PortDenied, Texts.LiveReloadHint, WithWatchLimit(Texts.WatchLimit, 99999, 1048576)};
}

// The height Value needs in Label's font, wrapped as Label wraps it at its width.
int NeededHeight(const QLabel* Label, const QString& Value)
{
    const int flags = static_cast<int>(Label->alignment()) | (Label->wordWrap() ? Qt::TextWordWrap : 0);
    return Label->fontMetrics()
        .boundingRect(QRect(0, 0, Label->width(), QWIDGETSIZE_MAX), flags, Value)
        .height();
}

// The room Button's style asks for to show the longest and the tallest of Captions.
QSize LargestHint(QAbstractButton* Button, const std::vector<std::string>& Captions)
{
    const QString saved = Button->text();
    QSize largest;
    for (const std::string& caption : Captions) {
        Button->setText(Text(caption));
        largest = largest.expandedTo(Button->sizeHint());
    }
    Button->setText(saved);
    return largest;
}

// Widens Control to Width, when that is wider, keeping its right edge.
void GrowLeft(QWidget* Control, int Width)
{
    if (Width > Control->width())
        Control->setGeometry(Control->geometry().right() + 1 - Width, Control->y(), Width, Control->height());
}

// Moves every control of Form whose top is at Top or below down by Distance.
void MoveDown(QWidget* Form, int Top, int Distance)
{
    for (QWidget* control : Form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (control->y() >= Top)
            control->move(control->x(), control->y() + Distance);
}

// Makes Control Height tall, when that is taller, and moves what lies below it down by as much.
void GrowDown(QWidget* Control, int Height)
{
    if (Height <= Control->height())
        return;
    MoveDown(Control->parentWidget(), Control->geometry().bottom() + 1, Height - Control->height());
    Control->resize(Control->width(), Height);
}

}  // namespace

QString PathEllipsis(const QString& Path, const QFontMetrics& Metrics, int Width)
{
    if (Metrics.horizontalAdvance(Path) <= Width)
        return Path;
    const qsizetype slash = Path.lastIndexOf(QChar(PathDelim));
    if (slash <= 0)
        return EndEllipsis(Path, Metrics, Width);
    const QString head = Path.left(slash);
    const QString tail = Ellipsis + Path.mid(slash);
    if (Metrics.horizontalAdvance(tail) > Width)
        return EndEllipsis(tail, Metrics, Width);
    const qsizetype kept = LongestFitting(head.size(), [&](qsizetype count) {
        return Metrics.horizontalAdvance(head.left(CutPoint(head, count)) + tail) <= Width;
    });
    return head.left(CutPoint(head, kept)) + tail;
}

std::string FeedbackAddress()
{
    return UnmaskText({MaskedFeedbackAddress.begin(), MaskedFeedbackAddress.end()});
}

TLabel::TLabel(QWidget* Parent) : QLabel(Parent) {}

void TLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    QLabel::mouseReleaseEvent(Event);
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && OnClick)
        OnClick();
}

void TLabel::mouseMoveEvent(QMouseEvent* Event)
{
    QLabel::mouseMoveEvent(Event);
    if (OnMouseMove)
        OnMouseMove(this);
}

void TLabel::leaveEvent(QEvent* Event)
{
    QLabel::leaveEvent(Event);
    if (OnMouseLeave)
        OnMouseLeave(this);
}

TFormVorbel668::TFormVorbel668(TApplication& AApplication) : Application(AApplication)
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
    CreateControls();
    FitToTexts();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

TFormVorbel668::~TFormVorbel668()
{
    Application.OnMessage = nullptr;
}

void TFormVorbel668::CreateControls()
{
    // In the order the controls stack up: the band lies under the Start/Stop button.
    CreateLabels();
    CreateLanguageLabels();
    CreateInputs();
    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(MessageMilliseconds);
    connect(Timer, &QTimer::timeout, this, Handler(Timer, &TFormVorbel668::TimerTimer));
    Timer->start();
    BtnStart->setFocus();
}

void TFormVorbel668::CreateLabels()
{
    LbPath = NewLabel<TLabel>(this, "LbPath", {12, 96, 0, 13});
    LbPath->setEnabled(false);
    LbBillboard = NewLabel<TLabel>(this, "LbBillboard", {12, 157, 343, 13});
    LbBillboard->setAlignment(Qt::AlignCenter);
    LbBillboard->OnClick = Handler(LbBillboard, &TFormVorbel668::LbBillboardClick);
    // A message longer than the billboard's width goes on in a second line, never cut.
    LbBillboard->setWordWrap(true);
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

void TFormVorbel668::CreateLanguageLabels()
{
    struct TLanguageLabel {
        TLabel** Field;
        const char* Name;
        int Top;
        const char* Caption;
        const char* Hint;
        void (TFormVorbel668::*Click)();
    };
    const TLanguageLabel languages[] = {
        {&LbEng, "LbEng", 8, "ENG", "Switch to english", &TFormVorbel668::LbEngClick},
        {&LbRus, "LbRus", 22, "RUS", "Переключиться на русский язык", &TFormVorbel668::LbRusClick},
        {&LbUkr, "LbUkr", 36, "UKR", "Переключитись на українську мову", &TFormVorbel668::LbUkrClick},
    };
    for (const auto& [field, name, top, caption, hint, click] : languages) {
        TLabel* language = *field = NewLabel<TLabel>(this, name, {13, top, 20, 13});
        language->setText(caption);
        // Wider than 20 pixels where this desktop's font needs it, so that no code is cut off, not
        // even in the bold of the current language.
        QFont bold = font();
        bold.setBold(true);
        language->setFont(bold);
        language->resize(std::max(language->width(), language->sizeHint().width()), language->height());
        language->setFont(QFont());
        language->setStatusTip(hint);
        language->setCursor(Qt::PointingHandCursor);
        language->setMouseTracking(true);
        FadeWhenDisabled(language, palette());
        language->OnClick = UserHandler(language, click);
        language->OnMouseMove = [this](TLabel* Sender) { LbEngMouseMove(Sender); };
        language->OnMouseLeave = [this](TLabel* Sender) { LbEngMouseLeave(Sender); };
    }
}

void TFormVorbel668::CreateInputs()
{
    BtnBrowse = new QPushButton(this);
    BtnBrowse->setObjectName("BtnBrowse");
    BtnBrowse->setGeometry(277, 110, 81, 25);
    BtnBrowse->setEnabled(false);
    // A focused button acts on Enter itself; Enter elsewhere presses the default button.
    BtnBrowse->setAutoDefault(true);
    connect(BtnBrowse, &QPushButton::clicked, this, UserHandler(BtnBrowse, &TFormVorbel668::BtnBrowseClick));
    BtnStart = new QPushButton(this);
    BtnStart->setObjectName("BtnStart");
    BtnStart->setGeometry(277, 185, 81, 25);
    BtnStart->setDefault(true);
    BtnStart->setAutoDefault(true);
    connect(BtnStart, &QPushButton::clicked, this, UserHandler(BtnStart, &TFormVorbel668::BtnStartClick));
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
    CbLog->setObjectName("CbLog");
    CbLog->setGeometry(12, 137, 145, 17);
    connect(CbLog, &QCheckBox::clicked, this, UserHandler(CbLog, &TFormVorbel668::CbLogClick));
    // The live reload box stands below the log box; what lies below moves down by a row.
    MoveDown(this, CbLog->geometry().bottom() + 1, CheckBoxRow);
    CbLiveReload = new QCheckBox(this);
    CbLiveReload->setObjectName("CbLiveReload");
    CbLiveReload->setGeometry(CbLog->x(), CbLog->y() + CheckBoxRow, CbLog->width(), CbLog->height());
    connect(CbLiveReload, &QCheckBox::clicked, this,
            UserHandler(CbLiveReload, &TFormVorbel668::CbLiveReloadClick));
    BtnQr = new QPushButton(QStringLiteral("QR"), this);
    BtnQr->setObjectName("BtnQr");
    BtnQr->setAutoDefault(true);
    BtnQr->hide();
    connect(BtnQr, &QPushButton::clicked, this, UserHandler(BtnQr, &TFormVorbel668::BtnQrClick));
    setTabOrder(CbPath, BtnBrowse);
    setTabOrder(BtnBrowse, CbLog);
    setTabOrder(CbLog, CbLiveReload);
    setTabOrder(CbLiveReload, BtnQr);
    setTabOrder(BtnQr, BtnStart);
    // The style draws focus only after the keyboard moved it, and forgets it at activation and on
    // a click; a user who clicked would not see which control Enter and Space act on.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* Now) {
        if (Now == nullptr || Now->window() != this)
            return;
        setAttribute(Qt::WA_KeyboardFocusChange);
        Now->update();
    });
}

void TFormVorbel668::FitToTexts()
{
    // Lines of this desktop's font may be taller than the 13 pixels laid out for them.
    const int lineHeight = std::max(LbBillboard->height(), fontMetrics().height());
    for (QLabel* label : {LbEng, LbRus, LbUkr})
        label->resize(label->width(), lineHeight);
    // The description and the billboard take as many lines as their longest text needs, and
    // push everything below them down.
    int descriptHeight = LbDescript->height();
    int billboardHeight = lineHeight;
    for (const TTextRecord* language : AllLanguages) {
        descriptHeight = std::max(
            descriptHeight, NeededHeight(LbDescript, DescriptionText(language->Description)) + DescriptGap);
        for (const std::string& message : BillboardTexts(*language))
            billboardHeight = std::max(billboardHeight, NeededHeight(LbBillboard, Text(message)));
    }
    GrowDown(LbDescript, descriptHeight);
    FitCaptions();
    GrowDown(LbBillboard, billboardHeight);
    setFixedSize(ClientWidth, Image->geometry().bottom() + 1);
    // As tall as a line of the billboard, so that it stands beside the address without moving it.
    BtnQr->resize(fontMetrics().horizontalAdvance(BtnQr->text()) + fontMetrics().height(), lineHeight + 2);
}

void TFormVorbel668::PlaceQrButton()
{
    const int textWidth = LbBillboard->fontMetrics().horizontalAdvance(LbBillboard->text());
    const int besideText = LbBillboard->x() + (LbBillboard->width() + textWidth) / 2 + BtnQr->height() / 2;
    const int lineHeight = std::min(LbBillboard->height(), LbBillboard->fontMetrics().height());
    BtnQr->move(std::min(besideText, LbBillboard->geometry().right() + 1 - BtnQr->width()),
                LbBillboard->y() + (lineHeight - BtnQr->height()) / 2);
}

void TFormVorbel668::FitCaptions()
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

void TFormVorbel668::ApplyLanguage()
{
    const std::string lang = VorbelOptions->GetLang();
    if (lang == "RUS")
        SelectRussian();
    else if (lang == "UKR")
        SelectUkrainian();
    else
        SelectEnglish();
    // The window caption stands for the program in the desktop's task list; it carries ProductName.
    SetAutoSizeText(LbVersion, CurrentText.VersionPrefix + GetProductVersion(ProgramFile()));
    LbDescript->setText(DescriptionText(CurrentText.Description));
    SetAutoSizeText(LbPath, CurrentText.PathLabel);
    BtnBrowse->setText(Text(CurrentText.BrowseCaption));
    BtnBrowse->setStatusTip(Text(CurrentText.BrowseHint));
    LbMail->setStatusTip(Text(CurrentText.MailHint));
    LbSite->setStatusTip(Text(CurrentText.SiteHint));
    CbLog->setText(Text(CurrentText.LogCaption));
    CbLog->setStatusTip(Text(CurrentText.LogHint));
    // A tooltip, not a hint: a hint would take the billboard's place, and the button's with it.
    BtnQr->setToolTip(Text(CurrentText.QrHint));
    MarkLanguage();
    CbLiveReload->setText(Text(CurrentText.LiveReloadCaption));
    CbLiveReload->setStatusTip(Text(CurrentText.LiveReloadHint));
    UpdateStateTexts();
}

bool TFormVorbel668::IsCurrentLanguage(const TLabel* Label) const
{
    const std::string lang = VorbelOptions->GetLang();
    return Label == (lang == "RUS" ? LbRus : lang == "UKR" ? LbUkr : LbEng);
}

void TFormVorbel668::MarkLanguage()
{
    for (TLabel* language : {LbEng, LbRus, LbUkr}) {
        QFont marked = language->font();
        marked.setBold(IsCurrentLanguage(language));
        language->setFont(marked);
        LbEngMouseLeave(language);
    }
}

void TFormVorbel668::ApplyColours()
{
    for (QLabel* link : {LbSite, LbMail})
        SetFontColor(link, palette().color(QPalette::Link));
    for (TLabel* language : {LbEng, LbRus, LbUkr})
        FadeWhenDisabled(language, palette());
    MarkLanguage();
    if (!IdleAddress.empty())
        SetFontColor(LbBillboard, palette().color(QPalette::Link));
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
    // The addresses it shows are served no more.
    if (!active)
        for (TQrPopup* popup : findChildren<TQrPopup*>())
            popup->close();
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
    if (DirectoryExists(HomeServer->GetSiteRoot())) {
        try {
            HomeServer->SetActive(!HomeServer->GetActive());
            ShowBillboardText("", false);
        } catch (const std::exception& e) {
            ShowBillboardText(e.what(), true);
        }
    } else {
        HomeServer->SetActive(false);
        ShowBillboardText(CurrentText.PathNotFound, true);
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
    if (CbLog->isChecked() == HomeServer->GetLogEnabled())
        return;
    const QSignalBlocker detached(CbLog);
    CbLog->setChecked(HomeServer->GetLogEnabled());
}

void TFormVorbel668::CbLiveReloadClick()
{
    HomeServer->SetLiveReload(!HomeServer->GetLiveReload());
    VorbelOptions->SetLiveReload(HomeServer->GetLiveReload());
    SyncLiveReloadCheckBox();
}

void TFormVorbel668::SyncLiveReloadCheckBox()
{
    if (CbLiveReload->isChecked() == HomeServer->GetLiveReload())
        return;
    const QSignalBlocker detached(CbLiveReload);
    CbLiveReload->setChecked(HomeServer->GetLiveReload());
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

void TFormVorbel668::SetLanguage(const char* Lang)
{
    VorbelOptions->SetLang(Lang);
    ApplyLanguage();
}

void TFormVorbel668::LbEngClick()
{
    SetLanguage("ENG");
}

void TFormVorbel668::LbRusClick()
{
    SetLanguage("RUS");
}

void TFormVorbel668::LbUkrClick()
{
    SetLanguage("UKR");
}

void TFormVorbel668::LbEngMouseMove(TLabel* Sender)
{
    SetFontColor(Sender, palette().color(QPalette::Active, QPalette::WindowText));
}

void TFormVorbel668::LbEngMouseLeave(TLabel* Sender)
{
    SetFontColor(Sender, palette().color(IsCurrentLanguage(Sender) ? QPalette::Active : QPalette::Disabled,
                                         QPalette::WindowText));
}

void TFormVorbel668::AppHintChanged(const QString& Hint)
{
    ShowBillboardText(Hint.toStdString(), false);
}

void TFormVorbel668::ShowBillboardText(const std::string& Value, bool Hold)
{
    if (BillboardHold)
        return;
    Timer->stop();
    SetBillboardText(Text(Value), Qt::AlignCenter);
    BillboardHold = Hold;
    if (Value.empty() && !Hold)
        ShowIdleText();
    // Before the user's first action nobody may be there to read it in time: it stands until then.
    if (Hold && !UserActed)
        return;
    Timer->setInterval(MessageMilliseconds);
    Timer->start();
}

void TFormVorbel668::UserActs()
{
    if (UserActed)
        return;
    UserActed = true;
    if (BillboardHold)
        TimerTimer();
}

void TFormVorbel668::ShowServedFile(const std::string& FileName)
{
    if (BillboardHold)
        return;
    Timer->stop();
    // Only this thread draws, so measuring and changing the label need no lock.
    SetBillboardText(PathEllipsis(QFile::decodeName(QByteArray::fromStdString(FileName)),
                                  LbBillboard->fontMetrics(), LbBillboard->width()),
                     Qt::AlignLeft | Qt::AlignVCenter);
    Timer->setInterval(ServedFileMilliseconds);
    Timer->start();
}

void TFormVorbel668::FileServed(const std::string& FileName)
{
    // The application object outlives the window and the site server, so the feed can always
    // reach it; the window is looked up when a name is shown, as it may be gone by then.
    static TServedFileFeed feed(
        QCoreApplication::instance(),
        [](const std::string& Latest) {
            if (FormVorbel668 != nullptr)
                FormVorbel668->ShowServedFile(Latest);
        },
        ServedFilePace);
    feed.Post(FileName);
}

void TFormVorbel668::LogFailed(const std::string& Message)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [Message] {
            if (FormVorbel668 == nullptr)
                return;
            FormVorbel668->SyncLogCheckBox();
            FormVorbel668->ShowBillboardText(Message, true);
        },
        Qt::QueuedConnection);
}

void TFormVorbel668::ListenFailed(const std::string& Message)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [Message] {
            if (FormVorbel668 != nullptr)
                FormVorbel668->ShowBillboardText(Message, true);
        },
        Qt::QueuedConnection);
}

void TFormVorbel668::ShowNotFound(const std::string& Document)
{
    if (BillboardHold)
        return;
    Timer->stop();
    const QString prefix = Text(CurrentText.NotFound) + ' ';
    const QFontMetrics metrics = LbBillboard->fontMetrics();
    SetBillboardText(prefix + PathEllipsis(QString::fromUtf8(Document), metrics,
                                           LbBillboard->width() - metrics.horizontalAdvance(prefix)),
                     Qt::AlignLeft | Qt::AlignVCenter);
    SetBillboardWarning(true);
    Timer->setInterval(ServedFileMilliseconds);
    Timer->start();
}

void TFormVorbel668::NotFound(const std::string& Document)
{
    // As for served files: the latest, a few times a second, whatever the window's state.
    static TServedFileFeed feed(
        QCoreApplication::instance(),
        [](const std::string& Latest) {
            if (FormVorbel668 != nullptr)
                FormVorbel668->ShowNotFound(Latest);
        },
        ServedFilePace);
    feed.Post(Document);
}

void TFormVorbel668::WatchLimitReached(std::size_t Unwatched)
{
    if (Unwatched == 0)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [Unwatched] {
            if (FormVorbel668 != nullptr)
                FormVorbel668->ShowBillboardText(WatchLimitMessage(Unwatched), true);
        },
        Qt::QueuedConnection);
}

std::string TFormVorbel668::WatchLimitMessage(std::size_t Unwatched)
{
    return WithWatchLimit(CurrentText.WatchLimit, Unwatched, TTreeWatcher::LimitToWatch(Unwatched));
}

void TFormVorbel668::SetBillboardWarning(bool On)
{
    if (On == BillboardWarning)
        return;
    BillboardWarning = On;
    // A palette with the one colour set leaves every other to the window; an empty one gives the
    // text colour back to it too.
    QPalette palette;
    if (On)
        palette.setColor(QPalette::WindowText, WarningColor);
    LbBillboard->setPalette(palette);
}

void TFormVorbel668::TimerTimer()
{
    LbBillboard->clear();
    Timer->stop();
    BillboardHold = false;
    ShowIdleText();
}

void TFormVorbel668::SetBillboardText(const QString& Value, Qt::Alignment Alignment)
{
    SetBillboardWarning(false);
    IdleAddress.clear();
    PhoneAddresses.clear();
    BtnQr->hide();
    LbBillboard->setToolTip(QString());
    MakePlain(LbBillboard);
    LbBillboard->setAlignment(Alignment);
    LbBillboard->setText(Value);
}

void TFormVorbel668::ShowIdleText()
{
    const TSiteAddresses addresses =
        SiteAddresses(InterfaceLister(), ListeningSockets(HomeServer->GetServer()));
    QStringList all;
    for (const std::string& address : addresses.All)
        all.append(Text(address));
    SetBillboardText(Text(addresses.Open), Qt::AlignCenter);
    IdleAddress = addresses.Open;
    if (IdleAddress.empty())
        return;
    // The list can be long, so it is a tooltip rather than a hint: a hint would cover the address.
    LbBillboard->setToolTip(all.join('\n'));
    MakeLink(LbBillboard);
    PhoneAddresses = addresses.Phone;
    if (PhoneAddresses.empty())
        return;
    PlaceQrButton();
    BtnQr->show();
}

void TFormVorbel668::BtnQrClick()
{
    if (PhoneAddresses.empty())
        return;
    // A closed one is on its way out; an open one comes to the front.
    const QList<TQrPopup*> popups = findChildren<TQrPopup*>();
    const auto open =
        std::find_if(popups.begin(), popups.end(), [](TQrPopup* Popup) { return Popup->isVisible(); });
    TQrPopup* popup =
        open != popups.end() ? *open : new TQrPopup(PhoneAddresses, Text(CurrentText.QrTitle), this);
    popup->show();
    popup->raise();
    popup->activateWindow();
}

void TFormVorbel668::LbBillboardClick()
{
    if (!IdleAddress.empty())
        ShellOpen(IdleAddress);
}

std::string TFormVorbel668::PathText() const
{
    return CbPath->currentText().toStdString();
}

void TFormVorbel668::AppMessageHook(QObject* Receiver, QEvent* Event, bool& Handled)
{
    if (Event->type() != QEvent::WindowStateChange)
        return;
    auto* window = qobject_cast<QWidget*>(Receiver);
    if (window == nullptr || !window->isWindow() || !window->isMinimized())
        return;
    // Whoever minimises may still be at work on the window (showMinimized shows it afterwards), so
    // the window is hidden once that is done. Hiding withdraws it from the window manager; the
    // minimised state is left for WMShowMainWindow to clear, because on X11 clearing it maps the
    // window again, and a window mapped behind the toolkit's back stays unpainted.
    QMetaObject::invokeMethod(
        this, [this] { hide(); }, Qt::QueuedConnection);
    Handled = true;
}

void TFormVorbel668::WindowMessage(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t)
{
    if (Msg == WM_SHOWMAINWINDOW)
        WMShowMainWindow(WParam);
}

void TFormVorbel668::WMShowMainWindow(std::uintptr_t WParam)
{
    if (WParam != ShowMainWindowParam)
        return;
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TFormVorbel668::WMNCPaint()
{
    GlassPainter->Paint(Image, QApplication::activeWindow() == this);
}

void TFormVorbel668::WMNCActivate(bool Active)
{
    GlassPainter->Paint(Image, Active);
    Image->repaint();
    BtnStart->repaint();
}

void TFormVorbel668::WMSysColorChange()
{
    GlassPainter->Reset(Image);
    Image->repaint();
    repaint();
    WMNCActivate(false);
}

bool TFormVorbel668::event(QEvent* Event)
{
    if (Event->type() == QEvent::StatusTip) {
        AppHintChanged(static_cast<QStatusTipEvent*>(Event)->tip());
        return true;
    }
    return QWidget::event(Event);
}

void TFormVorbel668::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    // A style sheet given on the command line (-stylesheet) is applied while the window is still
    // being made: the controls are not all there yet. The timer is made last.
    if (Timer == nullptr)
        return;
    switch (Event->type()) {
    case QEvent::ActivationChange:
        WMNCActivate(isActiveWindow());
        break;
    case QEvent::PaletteChange:
        ApplyColours();
        WMSysColorChange();
        break;
    case QEvent::StyleChange:
        WMSysColorChange();
        break;
    default:
        break;
    }
}

void TFormVorbel668::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    WMNCPaint();
}

void TFormVorbel668::closeEvent(QCloseEvent* Event)
{
    FormClose();
    QWidget::closeEvent(Event);
}

void TFormVorbel668::keyPressEvent(QKeyEvent* Event)
{
    // The Start/Stop button is the window's default button.
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        BtnStart->click();
        return;
    }
    QWidget::keyPressEvent(Event);
}

}  // namespace vorbel
