#pragma once

#include "app/Label.h"

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QPushButton;
class QTimer;

namespace vorbel {

class TApplication;
class TImage;

// The program's one window: the site root, Start/Stop, the request log switch, the language
// labels and the one-line billboard for messages, hints and served files. Everything but
// FileServed and the other events of the site server runs on the window's thread.
//
// Its parts live in files of their own, each with the controls it makes, sizes and labels:
//   MainForm.cpp           the window: creation, FormCreate and FormClose, the program's own labels
//   MainFormServing.cpp    the serving controls: path box and history, Browse, Start/Stop, the
//                          switches of the site server (log, live reload)
//   MainFormBillboard.cpp  the billboard and its precedence, and what worker threads tell it
//   MainFormAddress.cpp    the address row: the address to open as a link, the QR code of it
//   MainFormLanguage.cpp   the language labels and the texts of the current language
//   MainFormKeyboard.cpp   tab order, focus shown, Enter
//   MainFormMessages.cpp   the window system's messages: minimise, show, activation, colours
class TFormVorbel668 : public QWidget {
public:
    // Creates the controls, then runs FormCreate. The site server, the options, the painter and
    // the language tables must exist. OnHeldText, when given, is told each held message as the
    // billboard takes it, from FormCreate on (see OnHeldText below).
    explicit TFormVorbel668(TApplication& AApplication,
                            std::function<void(const std::string& Message)> AOnHeldText = {});
    ~TFormVorbel668() override;

    // ---- The window (MainForm.cpp)
    void FormCreate();
    void FormClose();
    void LbSiteClick();
    void LbMailClick();

    // ---- The serving controls (MainFormServing.cpp)
    void BtnBrowseClick();
    void BtnStartClick();
    void CbLogClick();
    void CbLiveReloadClick();
    void UpdateStateTexts();
    void UpdateControls();
    void FillPathList();
    void RememberPath();
    void SyncLogCheckBox();
    void SyncLiveReloadCheckBox();

    // ---- The billboard (MainFormBillboard.cpp)
    // The billboard shows one text at a time, and a text gives way only to one of the same rank or
    // above:
    //   1. a held message (an error), until its 2.5 s are up; held before the user's first action
    //      (a start-up error), until the user acts; a held message that comes while another
    //      stands waits for it, in order, and one already standing or waiting is not taken again;
    //   2. "Not found:", served names, hints and other messages, the latest for its time;
    //   3. with nothing else to show, the address to open while serving (MainFormAddress.cpp).

    // Shows Text centred for 2.5 s; a held text stands against every other billboard text until
    // its time is up, or until the user acts when it comes before the user's first action. While
    // a held text stands, another held text waits its turn and any other does nothing.
    void ShowBillboardText(const std::string& Text, bool Hold);
    // Shows "Path not found to root site: " and Reason with its "{path}" filled, held; the path is
    // shortened to fit the billboard, while OnHeldText is told it whole.
    void ShowRootFailure(const std::string& Reason, const std::string& Path);
    // Shows the served file's path left-aligned and shortened to the billboard's width for 1.2 s.
    // Does nothing while a held text stands.
    void ShowServedFile(const std::string& FileName);
    // Shows "Not found:" and the document of a request answered 404, left-aligned in the warning
    // colour and shortened to the billboard's width, for 1.2 s. Does nothing while a held text
    // stands.
    void ShowNotFound(const std::string& Document);
    // The hint under the mouse changed (also to nothing).
    void AppHintChanged(const QString& Hint);
    void TimerTimer();
    // The user did something in the window: a held message that stood since before the user's
    // first action goes.
    void UserActs();
    // The site server's served-file event: any thread. Records FileName as the latest served
    // file and returns at once; the window's thread shows the latest, at most about 30 times a
    // second.
    static void FileServed(const std::string& FileName);
    // The site server's not-found event: any thread. As FileServed, for ShowNotFound.
    static void NotFound(const std::string& Document);
    // Told on a connection thread that the log switched itself off; shows why, held.
    static void LogFailed(const std::string& Message);
    // Told on a listener thread the first failure of a burst to accept connections; shows it, held.
    static void ListenFailed(const std::string& Message);
    // Told on the watcher's thread how many folders are not watched for the budget of watches;
    // shows it, held, with the command that makes room.
    static void WatchLimitReached(std::size_t Unwatched);
    // The message for Unwatched folders in the current language.
    static std::string WatchLimitMessage(std::size_t Unwatched);

    // ---- The address row (MainFormAddress.cpp)
    // The billboard with nothing else to show: while serving, the address to open, its hint
    // listing every address served; otherwise empty.
    void ShowIdleText();
    // Opens the address shown on the idle billboard in the desktop's browser.
    void LbBillboardClick();
    // Opens the window with the QR code of the address for a phone, or raises it when it is open.
    void BtnQrClick();

    // ---- The languages (MainFormLanguage.cpp)
    void ApplyLanguage();
    void LbEngClick();
    void LbRusClick();
    void LbUkrClick();
    void LbEngMouseMove(TLabel* Sender);
    void LbEngMouseLeave(TLabel* Sender);

    // ---- Window messages (MainFormMessages.cpp)
    // Every event of the application before its receiver: a window of the application being
    // minimised hides the main window instead.
    void AppMessageHook(QObject* Receiver, QEvent* Event, bool& Handled);
    // A message posted to the window through its channel; only WM_SHOWMAINWINDOW is known.
    void WindowMessage(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
    // Shows and raises the window when WParam is 668; ignores any other.
    void WMShowMainWindow(std::uintptr_t WParam);
    // The frame is drawn: the band is painted in the look the window has now.
    void WMNCPaint();
    // Activation changed: the band is painted in the active or inactive look.
    void WMNCActivate(bool Active);
    // Colours or style changed: the painter starts over, and the band is painted inactive.
    void WMSysColorChange();

    TLabel* LbPath = nullptr;
    TLabel* LbBillboard = nullptr;
    QFrame* Bevel = nullptr;
    TImage* Image = nullptr;
    QLabel* LbDescript = nullptr;
    TLabel* LbSite = nullptr;
    QLabel* LbCopyright = nullptr;
    TLabel* LbMail = nullptr;
    QLabel* LbVersion = nullptr;
    TLabel* LbEng = nullptr;
    TLabel* LbRus = nullptr;
    TLabel* LbUkr = nullptr;
    QPushButton* BtnBrowse = nullptr;
    QPushButton* BtnStart = nullptr;
    QComboBox* CbPath = nullptr;
    QCheckBox* CbLog = nullptr;
    QCheckBox* CbLiveReload = nullptr;
    QTimer* Timer = nullptr;
    // Beside the address on the idle billboard, when a phone can reach the site.
    QPushButton* BtnQr = nullptr;

    // A site root given for this run only (the command line's --root): serving it leaves the
    // saved root and the path history as they are. Empty when none was given.
    std::string RunOnlyRoot;
    // While true, a held message stands on the billboard.
    bool BillboardHold = false;
    // The address the idle billboard shows; empty while it shows anything else.
    std::string IdleAddress;
    // The addresses a phone on the same network reaches, best first, while the idle billboard
    // shows the address; empty otherwise.
    std::vector<std::string> PhoneAddresses;
    // Set at the user's first action in the window; until then a held message has no time limit.
    bool UserActed = false;
    // Told each held message once, as the billboard takes it (shown or waiting), so that a hidden
    // window's failures reach the standard error stream; none when empty.
    std::function<void(const std::string& Message)> OnHeldText;

protected:
    bool event(QEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    // A slot that runs Method as the handler of Sender's event, under the application's guard.
    std::function<void()> Handler(QObject* Sender, void (TFormVorbel668::*Method)());
    // The same for an event that only the user causes: UserActs first.
    std::function<void()> UserHandler(QObject* Sender, void (TFormVorbel668::*Method)());
    // Gives every control the room its longest text in any language needs in the window's font:
    // taller description and billboard (the window grows by as much), wider check boxes and
    // buttons.
    void FitToTexts();
    // Links, language labels and the billboard in the colours of the window's palette.
    void ApplyColours();

    // The window's own labels: description, version, copyright, the links to the site and mail.
    void CreateLabels();
    void ApplyLabelTexts();

    void CreateServingControls();
    // Names Button, places it at Geometry and runs Click, as the user's act, when it is clicked.
    void SetUpButton(QAbstractButton* Button, const char* Name, const QRect& Geometry,
                     void (TFormVorbel668::*Click)());
    // The check boxes and the buttons widen to their longest caption.
    void FitServingControls();
    void ApplyServingTexts();
    void SwitchLog(bool Value);
    std::string PathText() const;

    void CreateBillboard();
    // A held message: the text told to OnHeldText and the one the billboard shows.
    struct THeldText {
        std::string Told;
        QString Shown;
    };
    // Takes Held onto the billboard, or into the queue while another held text stands.
    void HoldText(const THeldText& Held);
    // Shows Held on the billboard, held, for 2.5 s once the user has acted.
    void ShowHeld(const THeldText& Held);
    // Whether Told stands on the billboard or waits.
    bool HeldAlready(const std::string& Told) const;
    // The billboard takes as many lines as its longest message needs.
    void FitBillboard(int LineHeight);
    // Shows Value on the billboard, no longer as the address to open.
    void SetBillboardText(const QString& Value, Qt::Alignment Alignment);
    // Draws the billboard's text in the warning colour, or in the window's text colour again.
    void SetBillboardWarning(bool On);

    void CreateAddressRow();
    // The QR button as tall as a line of the billboard, so that it stands beside the address
    // without moving it.
    void FitAddressRow(int LineHeight);
    void ApplyAddressTexts();
    // Puts the QR button at the right end of the billboard's first line.
    void PlaceQrButton();
    // The addresses they show are served no more.
    void CloseQrPopups();

    void CreateLanguageLabels();
    void FitLanguageLabels(int LineHeight);
    // The language labels in the colours of the window's palette.
    void ApplyLanguageColours();
    // The current language's label stands out: bold, in the text colour; the others are grey.
    void MarkLanguage();
    bool IsCurrentLanguage(const TLabel* Label) const;
    void SetLanguage(const char* Lang);

    // Tab order, and focus always drawn.
    void SetUpKeyboard();

    TApplication& Application;
    // The billboard's text is drawn in the warning colour.
    bool BillboardWarning = false;
    // The held text standing on the billboard (while BillboardHold), and those waiting after it.
    std::string HeldTold;
    std::deque<THeldText> WaitingHeld;
};

// The program's main window while it exists; null before and after.
extern TFormVorbel668* FormVorbel668;

// The window font's families, the first one installed being used; tests choose one of their own.
inline QStringList WindowFontFamilies = {"Tahoma", "Liberation Sans", "DejaVu Sans"};

// The host name shown for the program's web site and the address that feedback mail goes to.
inline constexpr char SiteHostName[] = "vorbel.example.org";
std::string FeedbackAddress();

}  // namespace vorbel
