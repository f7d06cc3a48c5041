// The billboard of the main window: one text at a time by its precedence, and the events of
// worker threads that reach it.

#include "app/MainForm.h"

#include "app/FormControls.h"
#include "app/PathEllipsis.h"
#include "app/ServedFileFeed.h"
#include "lang/TextIntface.h"
#include "platform/TreeWatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace vorbel {

namespace {

constexpr int MessageMilliseconds = 2500;
constexpr int ServedFileMilliseconds = 1200;
// A person reads the billboard a few times a second; showing every served file would cost the
// window a repaint per request.
constexpr std::chrono::milliseconds ServedFilePace(1000 / 30 + 1);
// A missing file on the billboard: readable on light and dark windows alike.
const QColor WarningColor(0xC0, 0x39, 0x2B);

// The texts of one language that the billboard shows: hints and held messages, with PathSample
// standing for the path of a root that cannot be served.
std::vector<std::string> BillboardTexts(const TTextRecord& Texts, const std::string& PathSample)
{
    std::vector<std::string> texts = {Texts.StartHint,
                                      Texts.StopHint,
                                      Texts.PathNotFound,
                                      Texts.BrowseHint,
                                      Texts.MailHint,
                                      Texts.SiteHint,
                                      Texts.LogHint,
                                      Texts.PortBusy,
                                      Texts.LogFileBusy,
                                      Texts.PortDenied,
                                      Texts.LiveReloadHint,
                                      WithWatchLimit(Texts.WatchLimit, 99999, 1048576),
                                      Filled(Texts.SwitchNotNumber, "{setting}", "LiveReload=false")};
    for (const std::string& reason : {Texts.RootMissing, Texts.RootNotFolder, Texts.RootUnreadable,
                                      Texts.RootIsFileSystemRoot, Texts.RootNotSaved})
        texts.push_back(Texts.PathNotFound + ": " + Filled(reason, "{path}", PathSample));
    return texts;
}

// A path as wide as a shortened one on the billboard at most: half the billboard's width.
std::string LongestShownPath(const QLabel& Billboard)
{
    QString path = "/";
    while (Billboard.fontMetrics().horizontalAdvance(path + 'W') <= Billboard.width() / 2)
        path += 'W';
    return path.toStdString();
}

// Runs Show on the window's thread, with the window when there is one by then. The application
// object outlives the window and the site server, so a worker thread can always reach it.
void PostToForm(std::function<void(TFormVorbel668& Form)> Show)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [Show = std::move(Show)] {
            if (FormVorbel668 != nullptr)
                Show(*FormVorbel668);
        },
        Qt::QueuedConnection);
}

// A feed of the latest of many texts from worker threads to Show, a few times a second; the
// window is looked up when a text is shown, as it may be gone by then.
TServedFileFeed NewFeed(void (TFormVorbel668::*Show)(const std::string&))
{
    return TServedFileFeed(
        QCoreApplication::instance(),
        [Show](const std::string& Latest) {
            if (FormVorbel668 != nullptr)
                (FormVorbel668->*Show)(Latest);
        },
        ServedFilePace);
}

}  // namespace

void TFormVorbel668::CreateBillboard()
{
    LbBillboard = NewLabel<TLabel>(this, "LbBillboard", {12, 157, 343, 13});
    LbBillboard->setAlignment(Qt::AlignCenter);
    LbBillboard->OnClick = Handler(LbBillboard, &TFormVorbel668::LbBillboardClick);
    // A message longer than the billboard's width goes on in a second line, never cut.
    LbBillboard->setWordWrap(true);
}

void TFormVorbel668::FitBillboard(int LineHeight)
{
    int height = LineHeight;
    const std::string pathSample = LongestShownPath(*LbBillboard);
    for (const TTextRecord* language : AllLanguages)
        for (const std::string& message : BillboardTexts(*language, pathSample))
            height = std::max(height, NeededHeight(LbBillboard, Text(message)));
    GrowDown(LbBillboard, height);
}

void TFormVorbel668::AppHintChanged(const QString& Hint)
{
    ShowBillboardText(Hint.toStdString(), false);
}

void TFormVorbel668::ShowBillboardText(const std::string& Value, bool Hold)
{
    if (Hold) {
        HoldText({Value, Text(Value)});
        return;
    }
    if (BillboardHold)
        return;
    Timer->stop();
    SetBillboardText(Text(Value), Qt::AlignCenter);
    if (Value.empty())
        ShowIdleText();
    Timer->setInterval(MessageMilliseconds);
    Timer->start();
}

void TFormVorbel668::ShowRootFailure(const std::string& Reason, const std::string& Path)
{
    const std::string prefix = CurrentText.PathNotFound + ": ";
    // Half the billboard's width (as FitBillboard measures it) leaves the words around the path a line or two
    // of their own.
    const QString shortPath = PathEllipsis(QFile::decodeName(QByteArray::fromStdString(Path)),
                                           LbBillboard->fontMetrics(), LbBillboard->width() / 2);
    HoldText({prefix + Filled(Reason, "{path}", Path),
              Text(prefix) + QString(Text(Reason)).replace("{path}", shortPath)});
}

void TFormVorbel668::HoldText(const THeldText& Held)
{
    if (HeldAlready(Held.Told))
        return;
    if (OnHeldText)
        OnHeldText(Held.Told);
    if (BillboardHold)
        WaitingHeld.push_back(Held);
    else
        ShowHeld(Held);
}

void TFormVorbel668::ShowHeld(const THeldText& Held)
{
    Timer->stop();
    SetBillboardText(Held.Shown, Qt::AlignCenter);
    BillboardHold = true;
    HeldTold = Held.Told;
    // Before the user's first action nobody may be there to read it in time: it stands until then.
    if (!UserActed)
        return;
    Timer->setInterval(MessageMilliseconds);
    Timer->start();
}

bool TFormVorbel668::HeldAlready(const std::string& Told) const
{
    return (BillboardHold && HeldTold == Told) ||
           std::any_of(WaitingHeld.begin(), WaitingHeld.end(),
                       [&Told](const THeldText& Waiting) { return Waiting.Told == Told; });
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

void TFormVorbel668::FileServed(const std::string& FileName)
{
    static TServedFileFeed feed = NewFeed(&TFormVorbel668::ShowServedFile);
    feed.Post(FileName);
}

void TFormVorbel668::NotFound(const std::string& Document)
{
    static TServedFileFeed feed = NewFeed(&TFormVorbel668::ShowNotFound);
    feed.Post(Document);
}

void TFormVorbel668::LogFailed(const std::string& Message)
{
    PostToForm([Message](TFormVorbel668& Form) {
        Form.SyncLogCheckBox();
        Form.ShowBillboardText(Message, true);
    });
}

void TFormVorbel668::ListenFailed(const std::string& Message)
{
    PostToForm([Message](TFormVorbel668& Form) { Form.ShowBillboardText(Message, true); });
}

void TFormVorbel668::WatchLimitReached(std::size_t Unwatched)
{
    if (Unwatched == 0)
        return;
    PostToForm(
        [Unwatched](TFormVorbel668& Form) { Form.ShowBillboardText(WatchLimitMessage(Unwatched), true); });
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
    HeldTold.clear();
    if (WaitingHeld.empty()) {
        ShowIdleText();
        return;
    }
    const THeldText next = WaitingHeld.front();
    WaitingHeld.pop_front();
    ShowHeld(next);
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

}  // namespace vorbel
