/*
 * Tests the main window as a user meets it: its fixed size and layout under two font families and
 * three languages, its texts and hints, starting and stopping the site server and the failures
 * that stop it, and the billboard's order of held messages, hints, served files and the address to
 * open. It covers too the remembered roots, the log box, the position kept between runs, colours
 * under a changed or dark palette, focus and keys, the icon and the QR code popup. Helper classes
 * swap a global, a capability, a port, a font list or a palette for one test and restore it on
 * destruction, so each later test starts from the program's own state.
 */
#include "app/MainForm.h"

#include "FormFixture.h"
#include "Service/Gradient.h"
#include "app/PathEllipsis.h"
#include "app/QrPopup.h"
#include "app/SiteAddress.h"
#include "app/WindowChannel.h"
#include "platform/Classes.h"
#include "support/ChildProcess.h"
#include "support/Sockets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFontInfo>
#include <QFrame>
#include <QIcon>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <utility>

#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorbel {
namespace {

using test::BindLoopback;
using test::FolderDialogAnswer;
using test::LockHolder;
using test::ReadFile;
using test::ScopedLocale;
using test::ShellRecorder;
using test::TestSocket;

// A listening socket on port 80 of every IPv4 address, held while the object lives.
class Port80Holder {
public:
    Port80Holder()
    {
        // SOCK_CLOEXEC keeps the descriptor out of processes the tests start, such as zbarimg.
        Handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connections of earlier tests that linger on the port do not keep a listener away.
        const int reuse = 1;
        ::setsockopt(Handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(Handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            Error = errno;
        else if (::listen(Handle, 1) != 0)
            Error = errno;
    }
    // Closing the socket frees port 80 again once the object goes, before the next test's server
    // may want it.
    ~Port80Holder() { ::close(Handle); }
    Port80Holder(const Port80Holder&) = delete;
    Port80Holder& operator=(const Port80Holder&) = delete;

    int Error = 0;

private:
    int Handle = -1;
};

// Adds to FormFixture the mouse events, the path list reader and a long served path that several
// tests share.
class MainFormTest : public test::FormFixture {
protected:
    // Sends an enter event as the mouse would, at (1, 1) in every coordinate, so the control's
    // hint shows without a real pointer.
    void Hover(QWidget* Control)
    {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(Control, &enter);
    }
    // A bare Leave event, which the window takes as the mouse leaving the control.
    void Leave(QWidget* Control)
    {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(Control, &leave);
    }
    // The path box's items in list order, for comparing with the remembered roots.
    std::vector<std::string> PathList() const
    {
        std::vector<std::string> items;
        for (int i = 0; i < Form->CbPath->count(); ++i)
            items.push_back(Form->CbPath->itemText(i).toStdString());
        return items;
    }
    // A long path of a served file below the test's folder.
    std::string LongServedFile() const
    {
        // Twelve folder names of 28 characters each make a path too wide for the billboard; the
        // path is only named, nothing is written there.
        std::string path = Folder.Path;
        for (int i = 0; i < 12; ++i)
            path += "/a-rather-long-folder-name-" + std::to_string(i);
        return path + "/index.html";
    }
};

// The live reload box's row below the log box, by which everything below moves down.
constexpr int LiveReloadRow = 20;

// How far the controls below the description, below the log box and below the billboard move
// down: the description and the billboard may be taller than laid out where the font needs it
// (the fit of every text is tested below), and the live reload box takes a row of its own.
struct TGrowth {
    // How far the description grew past its laid-out height of 30 px.
    int BelowDescript;
    // The description's growth plus the live reload box's row.
    int BelowLog;
    // The growth below the log plus the billboard's growth past its laid-out 13 px.
    int BelowBillboard;
};

// Example: a 44 px description and a 15 px billboard give 14, 34 and 36, so the window is 218 + 36
// = 254 px tall.
TGrowth GrowthOf(const TFormVorbel668& Form)
{
    const int belowDescript = Form.LbDescript->height() - 30;
    const int belowLog = belowDescript + LiveReloadRow;
    return {belowDescript, belowLog, belowLog + Form.LbBillboard->height() - 13};
}

TEST_F(MainFormTest, TheWindowHasOneSizeAndNoMaximiseButton)
{
    CreateForm();
    const TGrowth growth = GrowthOf(*Form);
    // A negative growth would mean a control shorter than laid out, and none of the geometry
    // expected below would hold.
    ASSERT_GE(growth.BelowDescript, 0);
    ASSERT_GE(growth.BelowBillboard, growth.BelowDescript);
    // 366 px wide in every case; 218 px is the laid-out height before any growth.
    EXPECT_EQ(QSize(366, 218 + growth.BelowBillboard), Form->size());
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(Form->minimumSize(), Form->maximumSize());
    EXPECT_FALSE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ("FormVorbel668", Form->objectName());
}

TEST_F(MainFormTest, ControlsStandWhereTheWindowPutsThem)
{
    CreateForm();
    const auto [belowDescript, belowLog, belowBillboard] = GrowthOf(*Form);
    struct Case {
        const char* Name;
        QRect Geometry;
    };
    // Controls whose whole rectangle is fixed, only moved down by the growth above them.
    const Case fixed[] = {
        {"LbBillboard", {12, 157 + belowLog, 343, Form->LbBillboard->height()}},
        {"Bevel", {0, 176 + belowBillboard, 366, 2}},
        {"Image", {0, 178 + belowBillboard, 366, 40}},
        {"LbDescript", {88, 7, 270, 30 + belowDescript}},
    };
    for (const auto& c : fixed) {
        const auto* control = Form->findChild<QWidget*>(c.Name);
        ASSERT_NE(nullptr, control) << c.Name;
        EXPECT_EQ(c.Geometry, control->geometry()) << c.Name;
    }
    // At least as large as laid out, larger where a caption needs it: the buttons keep their right
    // edge, and the path box ends where it did before Browse.
    const Case widening[] = {
        {"BtnBrowse", {277, 110 + belowDescript, 81, 25}},
        {"BtnStart", {277, 185 + belowBillboard, 81, 25}},
        {"CbLog", {12, 137 + belowDescript, 145, 17}},
        {"CbLiveReload", {12, 137 + belowDescript + LiveReloadRow, 145, 17}},
    };
    // Only the top is exact here; height and width may grow, and the left edge follows the
    // control's anchor.
    for (const auto& c : widening) {
        const auto* control = Form->findChild<QWidget*>(c.Name);
        ASSERT_NE(nullptr, control) << c.Name;
        EXPECT_EQ(c.Geometry.y(), control->y()) << c.Name;
        EXPECT_GE(control->height(), c.Geometry.height()) << c.Name;
        EXPECT_GE(control->width(), c.Geometry.width()) << c.Name;
        // Check boxes, named Cb..., keep x = 12; buttons keep their right edge at 358, so a button
        // grown to 90 px starts at 268.
        EXPECT_EQ(std::string(c.Name).starts_with("Cb") ? 12 : 358 - control->width(), control->x())
            << c.Name;
    }
    // The path box runs from 12 to 6 px short of Browse: with Browse at 277 it is 277 - 6 - 12 =
    // 259 px wide.
    EXPECT_EQ(QRect(12, 112 + belowDescript, Form->BtnBrowse->x() - 6 - 12, 21), Form->CbPath->geometry());
    // Sized to their texts: the left-aligned label keeps its left edge, the others their right one.
    const auto* path = Form->findChild<QLabel*>("LbPath");
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(QPoint(12, 96 + belowDescript), path->pos());
    const Case rightAligned[] = {
        {"LbSite", {0, 82 + belowDescript, 0, 0}},
        {"LbCopyright", {0, 52 + belowDescript, 0, 0}},
        {"LbMail", {0, 66 + belowDescript, 0, 0}},
        {"LbVersion", {0, 38 + belowDescript, 0, 0}},
    };
    for (const auto& c : rightAligned) {
        const auto* label = Form->findChild<QLabel*>(c.Name);
        ASSERT_NE(nullptr, label) << c.Name;
        EXPECT_EQ(c.Geometry.top(), label->y()) << c.Name;
        // QRect::right() is one pixel inside the edge, hence the + 1: each of these labels ends at
        // x = 358 whatever its text's width.
        EXPECT_EQ(358, label->geometry().right() + 1) << c.Name;
    }
}

TEST_F(MainFormTest, LanguageLabelsShowTheirWholeCode)
{
    CreateForm();
    // At least 20 pixels wide, wider where the font needs it to show the whole code.
    const std::pair<const char*, QPoint> labels[] = {
        {"LbEng", {13, 8}}, {"LbRus", {13, 22}}, {"LbUkr", {13, 36}}};
    for (const auto& [name, position] : labels) {
        const auto* label = Form->findChild<QLabel*>(name);
        ASSERT_NE(nullptr, label) << name;
        EXPECT_EQ(position, label->pos()) << name;
        // The height is the font's line height, never less than 13 px.
        EXPECT_EQ(std::max(13, label->fontMetrics().height()), label->height()) << name;
        EXPECT_GE(label->width(), std::max(20, label->sizeHint().width())) << name;
    }
}

TEST_F(MainFormTest, StartHasTheFocusAndTheBillboardTimerRuns)
{
    CreateForm();
    EXPECT_EQ(Form->BtnStart, Form->focusWidget());
    EXPECT_TRUE(Form->Timer->isActive());
    EXPECT_EQ(2500, Form->Timer->interval());
}

// Chooses the window's font family for one test.
class WindowFont {
public:
    // Replaces the families the window takes its font from, for windows made while the object
    // lives.
    explicit WindowFont(const QString& Family) : Saved(WindowFontFamilies) { WindowFontFamilies = {Family}; }
    // Restores the saved list, so windows made in later tests take the program's families again.
    ~WindowFont() { WindowFontFamilies = Saved; }
    WindowFont(const WindowFont&) = delete;
    WindowFont& operator=(const WindowFont&) = delete;

private:
    QStringList Saved;
};

// Whether Label's text, wrapped as the label wraps it, fits inside the label.
::testing::AssertionResult TextFits(const QLabel* Label)
{
    if (Label->text().isEmpty())
        return ::testing::AssertionSuccess();
    const QRect room = Label->contentsRect();
    const int flags = static_cast<int>(Label->alignment()) | (Label->wordWrap() ? Qt::TextWordWrap : 0);
    // The height bound is unlimited so the wrapped text keeps every line it needs; only the width
    // is the label's.
    const QSize needed = Label->fontMetrics()
                             .boundingRect(QRect(0, 0, room.width(), QWIDGETSIZE_MAX), flags, Label->text())
                             .size();
    // Fits only when both the width and the full wrapped height lie inside the contents rectangle.
    if (needed.width() <= room.width() && needed.height() <= room.height())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Label->objectName().toStdString() << " needs " << needed.width()
                                         << "x" << needed.height() << " and has " << room.width() << "x"
                                         << room.height() << " for \"" << Label->text().toStdString() << "\"";
}

// Whether Button, showing Caption, has the room its style asks for.
::testing::AssertionResult CaptionFits(QAbstractButton* Button, const std::string& Caption)
{
    // Swaps the caption in only to read the style's size hint, then restores the text, so the
    // button shows what it showed before.
    const QString saved = Button->text();
    Button->setText(QString::fromStdString(Caption));
    const QSize needed = Button->sizeHint();
    Button->setText(saved);
    if (needed.width() <= Button->width() && needed.height() <= Button->height())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << Button->objectName().toStdString() << " needs " << needed.width() << "x" << needed.height()
           << " and has " << Button->width() << "x" << Button->height() << " for \"" << Caption << "\"";
}

TEST_F(MainFormTest, EveryTextOfEveryLanguageFitsItsControlInEachFontFamily)
{
    struct Language {
        const char* Name;
        // The handler of the language's label, called directly on the window instead of a click.
        void (TFormVorbel668::*Select)();
    };
    const Language languages[] = {{"ENG", &TFormVorbel668::LbEngClick},
                                  {"RUS", &TFormVorbel668::LbRusClick},
                                  {"UKR", &TFormVorbel668::LbUkrClick}};
    // The families Debian installs by default and with the Microsoft-metric fonts.
    for (const QString family : {"DejaVu Sans", "Liberation Sans"}) {
        // Must outlive CreateForm on the next line, which takes the font from the families while
        // it builds the window.
        const WindowFont font(family);
        CreateForm();
        // A missing family would quietly fall back to another font, so this stops the pass instead
        // of testing the wrong one.
        ASSERT_EQ(family, QFontInfo(Form->font()).family()) << "the font must be installed";
        for (const auto& [name, select] : languages) {
            SCOPED_TRACE(family.toStdString() + " " + name);
            (Form.get()->*select)();
            const std::initializer_list<const QLabel*> labels = {
                Form->LbDescript, Form->LbPath, Form->LbVersion, Form->LbCopyright, Form->LbMail,
                Form->LbSite,     Form->LbEng,  Form->LbRus,     Form->LbUkr};
            for (const QLabel* label : labels)
                EXPECT_TRUE(TextFits(label));
            // However many lines the description takes, a gap stays between it and the version.
            const QRect description = Form->LbDescript->fontMetrics().boundingRect(
                Form->LbDescript->contentsRect(),
                static_cast<int>(Form->LbDescript->alignment()) | Qt::TextWordWrap, Form->LbDescript->text());
            // At least 4 px between the last line of the description and the version label,
            // however many lines the description wraps to.
            EXPECT_GE(Form->LbVersion->y() - (Form->LbDescript->y() + description.bottom() + 1), 4);
            EXPECT_TRUE(CaptionFits(Form->BtnBrowse, CurrentText.BrowseCaption));
            EXPECT_TRUE(CaptionFits(Form->BtnStart, CurrentText.StartCaption));
            EXPECT_TRUE(CaptionFits(Form->BtnStart, CurrentText.StopCaption));
            EXPECT_TRUE(CaptionFits(Form->CbLog, CurrentText.LogCaption));
            EXPECT_TRUE(CaptionFits(Form->CbLiveReload, CurrentText.LiveReloadCaption));
            // The widest forms of each message: five-digit ports, the largest counts, the longest
            // IPv4 address and the language hints.
            for (const std::string& message :
                 {CurrentText.StartHint, CurrentText.StopHint, CurrentText.PathNotFound,
                  CurrentText.BrowseHint, CurrentText.MailHint, CurrentText.SiteHint, CurrentText.LogHint,
                  WithPort(CurrentText.PortBusy, 65535), CurrentText.LogFileBusy,
                  WithPort(CurrentText.PortDenied, 65535), CurrentText.LiveReloadHint,
                  WithWatchLimit(CurrentText.WatchLimit, 99999, 1048576),
                  Filled(CurrentText.SwitchNotNumber, "{setting}", "LiveReload=false"),
                  std::string("http://255.255.255.255:65535"), Form->LbRus->statusTip().toStdString(),
                  Form->LbUkr->statusTip().toStdString()}) {
                // Shown without holding, so each message replaces the previous one at once.
                Form->ShowBillboardText(message, false);
                EXPECT_TRUE(TextFits(Form->LbBillboard));
            }
            for (const std::string& reason :
                 {CurrentText.RootMissing, CurrentText.RootNotFolder, CurrentText.RootUnreadable,
                  CurrentText.RootIsFileSystemRoot, CurrentText.RootNotSaved}) {
                // A path of 201 characters forces the billboard to shorten it, and the reason
                // after it must still fit.
                Form->ShowRootFailure(reason, "/" + std::string(200, 'W'));
                EXPECT_TRUE(TextFits(Form->LbBillboard)) << reason;
                // Root failures are held, so the timer's handler ends each one before the next
                // reason is shown.
                Form->TimerTimer();
            }
        }
        // No control lies over another, and all lie inside the window; the band lies under the
        // Start/Stop button by design, and the QR button, shown only while serving, on the
        // billboard's line beside the address (tested with it).
        const QList<QWidget*> controls = Form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // Each pair is checked once, the inner loop starting after i.
        for (qsizetype i = 0; i < controls.size(); ++i) {
            const QWidget* control = controls[i];
            if (control == Form->BtnQr)
                continue;
            EXPECT_TRUE(Form->rect().contains(control->geometry())) << control->objectName().toStdString();
            for (qsizetype j = i + 1; j < controls.size(); ++j) {
                const QWidget* other = controls[j];
                if (control != Form->Image && other != Form->Image && other != Form->BtnQr) {
                    EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                        << family.toStdString() << ": " << control->objectName().toStdString() << " and "
                        << other->objectName().toStdString();
                }
            }
        }
        // Destroyed inside the loop, so the next family gets a new window built under its own
        // font.
        DestroyForm();
    }
}

TEST_F(MainFormTest, FirstStartShowsTheEnglishTextsAndWritesNothing)
{
    CreateForm();
    // Two spaces stand between the name and the state in the title.
    EXPECT_EQ("Vorbel  (stopped)", Form->windowTitle());
    struct Case {
        const QWidget* Control;
        QString Text;
        QString Hint;
    };
    const Case cases[] = {
        // A word joiner, which shows nothing, keeps "-h" on one line.
        {Form->LbDescript,
         "For debugging and publishing HTML sites. Not visible when minimized and the first run with a "
         "parameter -\u2060h",
         ""},
        {Form->LbPath, "The path to the root of the site:", ""},
        {Form->LbSite, "vorbel.example.org", "Visit the program website"},
        {Form->LbMail, "feedback@vorbel.example.org", "Write a review of this program"},
        {Form->LbCopyright, "", ""},
        {Form->LbVersion, "Version ", ""},
        {Form->LbEng, "ENG", "Switch to english"},
        {Form->BtnBrowse, "Browse...", "Choose the path to the site root"},
        {Form->BtnStart, "Start", "Run web-server"},
        {Form->CbLog, "Save query history", "Save queries to file vorbel.log"},
    };
    for (const auto& c : cases) {
        // Labels, buttons and check boxes all keep their caption in the text property, so one read
        // serves every kind of control.
        const QString text = c.Control->property("text").toString();
        EXPECT_EQ(c.Text, text) << c.Control->objectName().toStdString();
        EXPECT_EQ(c.Hint, c.Control->statusTip()) << c.Control->objectName().toStdString();
    }
    EXPECT_TRUE(Form->LbPath->isEnabled());
    EXPECT_TRUE(Form->BtnBrowse->isEnabled());
    EXPECT_EQ("", Form->CbPath->currentText());
    EXPECT_FALSE(Form->CbLog->isChecked());
    EXPECT_EQ("", Billboard());
    // Creating the window and showing its defaults writes no options file.
    EXPECT_FALSE(FileExists(OptionsFile()));
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(nullptr, screen);
    // With no position saved the window is placed by the primary screen's available area.
    EXPECT_EQ(screen->availableGeometry().center() - Form->rect().center(), Form->pos()) << "centred";
}

// Why a root cannot be served names the path and the reason after the fixed first words; the
// billboard shortens a long path to fit, while the message told for standard error keeps it whole.
TEST_F(MainFormTest, StartWithARootThatCannotBeServedHoldsWhyNamingThePath)
{
    CreateForm();
    const std::string file = Folder.Write("file.html");
    // Stripped of every permission just below, so the folder exists but cannot be read, except by
    // the superuser.
    const std::string locked = Folder.MakeDir("locked");
    ::chmod(locked.c_str(), 0);
    const std::string missing = Folder.Path + "/missing";
    // A 300-character folder name makes a path the billboard must shorten.
    const std::string deep = Folder.Path + "/" + std::string(300, 'd');
    const std::string notSaved = "no site root saved yet: choose a folder, or give -r DIR";
    struct Case {
        std::string Root;
        std::string Why;   // told whole after "Path not found to root site: "
        std::string Tail;  // what the billboard ends with, after the shortened path
    };
    std::vector<Case> cases = {
        {"", notSaved, notSaved},
        {"  ", notSaved, notSaved},
        {missing, missing + " does not exist", " does not exist"},
        {deep, deep + " does not exist", " does not exist"},
        {file, file + " is not a folder", " is not a folder"},
        {file + "/below", file + "/below does not exist", " does not exist"},
        {"/", "/ is the file system's root, not a site's folder",
         " is the file system's root, not a site's folder"},
        {Folder.Path + "/../..", Folder.Path + "/../.. is the file system's root, not a site's folder",
         " is the file system's root, not a site's folder"},
    };
    // Reading is never refused to the superuser.
    if (::geteuid() != 0)
        cases.push_back({locked, locked + " cannot be read", " cannot be read"});
    for (const Case& c : cases) {
        // Cleared so each root's check sees only its own messages.
        Told.clear();
        Form->CbPath->setEditText(QString::fromStdString(c.Root));
        Form->BtnStart->click();
        // The full message, the whole path included, is told for standard error exactly once per
        // failed start.
        EXPECT_EQ(std::vector<std::string>{"Path not found to root site: " + c.Why}, Told) << c.Root;
        // rfind at position 0 asks whether the billboard starts with the fixed words.
        EXPECT_EQ(0u, Billboard().rfind("Path not found to root site: ", 0)) << Billboard();
        EXPECT_TRUE(Billboard().ends_with(c.Tail)) << Billboard();
        EXPECT_TRUE(TextFits(Form->LbBillboard)) << c.Root;
        // A failed start is held, stays stopped and leaves the path box usable.
        EXPECT_TRUE(Form->BillboardHold) << c.Root;
        EXPECT_EQ(2500, Form->Timer->interval()) << c.Root;
        EXPECT_TRUE(Form->Timer->isActive()) << c.Root;
        EXPECT_FALSE(HomeServer->GetActive()) << c.Root;
        EXPECT_EQ("Vorbel  (stopped)", Form->windowTitle()) << c.Root;
        EXPECT_TRUE(Form->CbPath->isEnabled()) << c.Root;
        // The failure is held; the timer's handler ends it, so the next root's message shows at
        // once instead of waiting its turn.
        Form->TimerTimer();
    }
    ::chmod(locked.c_str(), 0700);
    EXPECT_FALSE(FileExists(OptionsFile())) << "a failed start remembers no root";
}

// A held message never hides the next one: it waits its turn, and each is told once.
TEST_F(MainFormTest, HeldMessagesWaitTheirTurnInOrderAndEachIsToldOnce)
{
    CreateForm();
    // A repeat of a message still waiting is dropped: four calls tell two messages.
    for (const char* message : {"first", "second", "first", "second"})
        Form->ShowBillboardText(message, true);
    Form->ShowBillboardText("a hint", false);
    // Neither the hint nor the served file takes the billboard from a held message.
    Form->ShowServedFile("/srv/site/index.html");
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), Told);
    EXPECT_EQ("first", Billboard());
    // The first stood since the start, until the user's first action; the next has its 2.5 s.
    Form->UserActs();
    EXPECT_EQ("second", Billboard());
    EXPECT_TRUE(Form->BillboardHold);
    EXPECT_TRUE(Form->Timer->isActive());
    // The second's time ends; with nothing left waiting the billboard clears.
    Form->TimerTimer();
    EXPECT_EQ("", Billboard());
    EXPECT_FALSE(Form->BillboardHold);
    // With the queue empty, an earlier text is a new failure again and is told again.
    Form->ShowBillboardText("first", true);
    EXPECT_EQ((std::vector<std::string>{"first", "second", "first"}), Told) << "a new failure is told again";
}

// The start-up's failures reach the billboard and standard error in the order they happen: the
// options file's switches that hold no number, then the log, then the root.
TEST_F(MainFormTest, StartUpFailuresAreToldInOrderWithoutHidingEachOther)
{
    // UseLog=00000001 is a number and is taken; KeepAlive=no and LiveReload=on are not numbers and
    // fall back to their defaults.
    WriteOptions({"[Native]", "UseLog=00000001", "KeepAlive=no", "LiveReload=on"});
    // A folder where the log file should be, so opening the log fails at start-up.
    std::filesystem::create_directory(LogFile());
    CreateForm();
    Form->CbPath->setEditText(QString::fromStdString(Folder.Path + "/missing"));
    // The handler itself, called before the window was ever shown.
    Form->BtnStartClick();
    ASSERT_EQ(4u, Told.size());
    EXPECT_EQ("vorbel.cfg: KeepAlive=no is no number (0 is off, 1 is on); the default is used", Told[0]);
    EXPECT_EQ("vorbel.cfg: LiveReload=on is no number (0 is off, 1 is on); the default is used", Told[1]);
    EXPECT_NE(std::string::npos, Told[2].find("vorbel.log")) << Told[2];
    EXPECT_EQ("Path not found to root site: " + Folder.Path + "/missing does not exist", Told[3]);
    // The first failure shows; the others wait their turn behind it.
    EXPECT_EQ(Told[0], Billboard());
    EXPECT_FALSE(HomeServer->GetLiveReload()) << "the default stays";
}

TEST_F(MainFormTest, EnterPressesStart)
{
    CreateForm();
    // Return in the path box presses Start, here with an empty path.
    QTest::keyClick(Form->CbPath, Qt::Key_Return);
    EXPECT_EQ("Path not found to root site: no site root saved yet: choose a folder, or give -r DIR",
              Billboard());
    EXPECT_EQ(0, Form->CbPath->count()) << "Enter adds nothing to the path list";
}

TEST_F(MainFormTest, StartAndStopSwitchTheStateTextsAndThePathControls)
{
    CreateForm();
    const std::string root = Folder.MakeDir("site");
    Form->ShowBillboardText("a hint", false);
    // A plain hint first, which a successful start must replace with the address.
    const int port = StartServing(root);
    if (HasFatalFailure())
        return;
    EXPECT_EQ("Vorbel  (running)", Form->windowTitle());
    EXPECT_EQ("Stop", Form->BtnStart->text());
    EXPECT_EQ("Stop web-server", Form->BtnStart->statusTip());
    EXPECT_FALSE(Form->LbPath->isEnabled());
    EXPECT_FALSE(Form->CbPath->isEnabled());
    EXPECT_FALSE(Form->BtnBrowse->isEnabled());
    // Served on loopback only, so the address to open is this machine's own name.
    EXPECT_EQ("http://localhost:" + std::to_string(port), Billboard());
    EXPECT_FALSE(Form->BillboardHold);
    // A successful start saves the root as Site in the options file.
    EXPECT_EQ(root, TVorbelOptions(OptionsFile()).GetSite());

    Form->BtnStart->click();
    EXPECT_FALSE(HomeServer->GetActive());
    EXPECT_EQ("Vorbel  (stopped)", Form->windowTitle());
    EXPECT_EQ("Start", Form->BtnStart->text());
    EXPECT_EQ("Run web-server", Form->BtnStart->statusTip());
    EXPECT_TRUE(Form->LbPath->isEnabled());
    EXPECT_TRUE(Form->CbPath->isEnabled());
    EXPECT_TRUE(Form->BtnBrowse->isEnabled());
    // Stopped, there is no address to show and the billboard clears.
    EXPECT_EQ("", Billboard());
}

TEST_F(MainFormTest, SwitchingToUkrainianWhileServingShowsTheUkrainianState)
{
    const ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.Active);
    CreateForm();
    // Only the running state is needed here, not the port.
    StartServing(Folder.MakeDir("site"));
    if (HasFatalFailure())
        return;
    QTest::mouseClick(Form->LbUkr, Qt::LeftButton);
    EXPECT_EQ("Vorbel  (працює)", Form->windowTitle());
    EXPECT_EQ("Стоп", Form->BtnStart->text());
    EXPECT_EQ("Зупинити веб-сервер", Form->BtnStart->statusTip());
    EXPECT_EQ("Шлях до кореню сайта:", Form->LbPath->text());
    // The language choice is saved as soon as it is made.
    EXPECT_EQ("UKR", TVorbelOptions(OptionsFile()).GetLang());
}

TEST_F(MainFormTest, AServedFileShowsItsPathOnTheBillboard)
{
    CreateForm();
    Folder.Write("site/docs/index.html", "<p>docs</p>");
    const int port = StartServing(Folder.Path + "/site");
    if (HasFatalFailure())
        return;
    TestSocket browser(port);
    ASSERT_TRUE(browser.Send("GET /docs/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    browser.ShutdownWrite();
    EXPECT_NE(std::string::npos, browser.ReadAll().find("<p>docs</p>"));
    // The window hears of the served file after the reply has gone, so the billboard is waited
    // for.
    ASSERT_TRUE(QTest::qWaitFor([this] { return Billboard().starts_with(Folder.Path); }, 5000));
    // The billboard shows the file's path on disk, index.html added for the folder request.
    EXPECT_EQ(Folder.Path + "/site/docs/index.html", Billboard());
    EXPECT_EQ(Qt::AlignLeft | Qt::AlignVCenter, Form->LbBillboard->alignment());
}

TEST_F(MainFormTest, ServingRefusedOnABusyPortHoldsPortBusy)
{
    CreateForm();
    // Takes port 80, the window's default port, before Start is pressed.
    const Port80Holder other;
    // Without the right to bind port 80, or with another program on it, the test cannot make the
    // busy state itself.
    if (other.Error == EACCES)
        GTEST_SKIP() << "this user may not listen on port 80";
    if (other.Error == EADDRINUSE)
        GTEST_SKIP() << "another program holds port 80, and may let it go at any moment";
    ASSERT_EQ(0, other.Error);
    Form->CbPath->setEditText(QString::fromStdString(Folder.MakeDir("site")));
    Form->BtnStart->click();
    EXPECT_FALSE(HomeServer->GetActive());
    EXPECT_EQ("Port 80 is currently busy in another program (possibly Skype)", Billboard());
    EXPECT_TRUE(Form->BillboardHold);
    EXPECT_EQ("Vorbel  (stopped)", Form->windowTitle());
    EXPECT_TRUE(Form->CbPath->isEnabled());
}

// Takes the right to bind ports below 1024 from this thread, the one that starts serving, and
// gives it back afterwards. Capabilities belong to each thread, so the test's others keep theirs.
class WithoutPrivilegedPorts {
public:
    WithoutPrivilegedPorts()
    {
        // Reads this thread's capability sets into Saved; on failure Active stays false and
        // nothing is changed.
        if (::syscall(SYS_capget, &Header, Saved) != 0)
            return;
        // Version 3 keeps 64 capabilities in two 32-bit words, and CAP_NET_BIND_SERVICE lies in
        // the first.
        __user_cap_data_struct reduced[2] = {Saved[0], Saved[1]};
        reduced[0].effective &= ~(1u << CAP_NET_BIND_SERVICE);
        // Only the effective set loses the capability, so the permitted set still lets the
        // destructor raise it again.
        Active = ::syscall(SYS_capset, &Header, reduced) == 0;
    }
    ~WithoutPrivilegedPorts()
    {
        // Restores only when the constructor actually changed the sets.
        if (Active)
            ::syscall(SYS_capset, &Header, Saved);
    }
    WithoutPrivilegedPorts(const WithoutPrivilegedPorts&) = delete;
    WithoutPrivilegedPorts& operator=(const WithoutPrivilegedPorts&) = delete;

    bool Active = false;

private:
    // pid 0 names the calling thread.
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Saved[2]{};
};

int FirstUnprivilegedPort()
{
    // 1024 stays when the file cannot be opened; otherwise the kernel's lowest port open to every
    // user is read.
    int port = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> port;
    return port;
}

TEST_F(MainFormTest, ServingRefusedForLackOfPrivilegeSaysSoAndNotBusy)
{
    // When ports from 80 up are open to everybody, dropping the capability would change nothing.
    if (FirstUnprivilegedPort() <= 80)
        GTEST_SKIP() << "this system lets everybody listen on port 80";
    CreateForm();
    // The port in use, whichever it is, is the one named.
    HomeServer->SetPort(79);
    const WithoutPrivilegedPorts unprivileged;
    // Active is false when the sets could not be read or written, and the test would then prove
    // nothing.
    ASSERT_TRUE(unprivileged.Active);
    Form->CbPath->setEditText(QString::fromStdString(Folder.MakeDir("site")));
    Form->BtnStart->click();
    EXPECT_FALSE(HomeServer->GetActive());
    EXPECT_EQ("Port 79 needs root: use setcap, or -p with a port over 1023", Billboard());
    EXPECT_TRUE(Form->BillboardHold);
    EXPECT_EQ("Vorbel  (stopped)", Form->windowTitle());
}

TEST_F(MainFormTest, HintsShowOnTheBillboardWithoutHolding)
{
    CreateForm();
    Hover(Form->BtnBrowse);
    EXPECT_EQ("Choose the path to the site root", Billboard());
    EXPECT_FALSE(Form->BillboardHold);
    // Hints are centred, unlike served files, which align left.
    EXPECT_EQ(Qt::AlignCenter, Form->LbBillboard->alignment());
    Hover(Form->LbEng);
    EXPECT_EQ("Switch to english", Billboard());
    Leave(Form->LbEng);
    // Leaving the control takes its hint away again.
    EXPECT_EQ("", Billboard());
}

TEST_F(MainFormTest, AHeldMessageStandsAgainstHintsAndServedFilesUntilItsTimeIsUp)
{
    CreateForm();
    // Only a start-up error waits for the user; once the user has acted, a held message has its time.
    Form->UserActs();
    QElapsedTimer clock;
    clock.start();
    // Held: the hover, the served file and the plain text after it are all refused while it
    // stands.
    Form->ShowBillboardText("held", true);
    Hover(Form->BtnBrowse);
    Form->ShowServedFile("/srv/site/index.html");
    Form->ShowBillboardText("other", false);
    EXPECT_EQ("held", Billboard());
    EXPECT_TRUE(QTest::qWaitFor([this] { return Billboard().empty(); }, 5000));
    // 2375 is 2500 less 5 %, the early firing a coarse Qt timer is allowed.
    EXPECT_GE(clock.elapsed(), 2375);
    EXPECT_FALSE(Form->BillboardHold);
    EXPECT_FALSE(Form->Timer->isActive());
    // Once the held message is gone, a served file shows at once.
    Form->ShowServedFile("/srv/site/index.html");
    EXPECT_EQ("/srv/site/index.html", Billboard());
}

TEST_F(MainFormTest, AServedFileFromAConnectionThreadShowsShortenedThenClears)
{
    CreateForm();
    const std::string served = LongServedFile();
    QElapsedTimer clock;
    // The clock starts on the connection's thread, as close as possible to the report.
    std::thread connection([&] {
        clock.start();
        // Called without a window object, from a thread other than the window's.
        TFormVorbel668::FileServed(served);
    });
    connection.join();
    EXPECT_EQ("", Billboard()) << "the window shows it on its own thread, later";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Billboard().empty(); }, 5000));
    const QString shown = Form->LbBillboard->text();
    EXPECT_EQ(Qt::AlignLeft | Qt::AlignVCenter, Form->LbBillboard->alignment());
    EXPECT_TRUE(shown.endsWith(".../index.html")) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(Folder.Path))) << shown.toStdString();
    // 343 px, the billboard's width in the layout.
    EXPECT_LE(Form->LbBillboard->fontMetrics().horizontalAdvance(shown), 343);
    EXPECT_FALSE(Form->BillboardHold);
    EXPECT_EQ(1200, Form->Timer->interval());
    EXPECT_TRUE(QTest::qWaitFor([this] { return Billboard().empty(); }, 5000));
    // 1140 is 1200 less 5 %, and the upper bound of 2375 tells this time apart from a held
    // message's.
    EXPECT_GE(clock.elapsed(), 1140);
    EXPECT_LT(clock.elapsed(), 2375) << "cleared by the served file's time, not a message's";
}

TEST_F(MainFormTest, ABurstOfServedFilesShowsTheLatestThenClearsAsOne)
{
    CreateForm();
    std::vector<std::thread> connections;
    for (int t = 0; t < 2; ++t) {
        // Two threads report 20000 files each while the window's thread is blocked in join, so
        // nothing can be shown before the last report.
        connections.emplace_back([t] {
            for (int i = 0; i < 20000; ++i)
                TFormVorbel668::FileServed("/srv/site/" + std::to_string(t) + "/" + std::to_string(i) +
                                           ".html");
        });
    }
    for (auto& connection : connections)
        connection.join();
    QElapsedTimer clock;
    clock.start();
    // The one report after the burst, which the billboard must settle on.
    TFormVorbel668::FileServed("/srv/site/last.html");
    ASSERT_TRUE(QTest::qWaitFor([this] { return Billboard() == "/srv/site/last.html"; }, 5000));
    EXPECT_EQ(Qt::AlignLeft | Qt::AlignVCenter, Form->LbBillboard->alignment());
    EXPECT_FALSE(Form->BillboardHold);
    EXPECT_TRUE(QTest::qWaitFor([this] { return Billboard().empty(); }, 5000));
    // Timed from the last report: the burst does not add its times together.
    EXPECT_GE(clock.elapsed(), 1140);
    EXPECT_LT(clock.elapsed(), 2375) << "cleared by the served file's time, not a message's";
}

TEST_F(MainFormTest, AServedFileQueuedForAWindowThatIsGoneIsDropped)
{
    CreateForm();
    // Reported while this window lives; DestroyForm removes the window before the queue is
    // delivered.
    TFormVorbel668::FileServed("/srv/site/late.html");
    DestroyForm();
    QCoreApplication::sendPostedEvents();
    // The new window must not take the old window's queued report.
    CreateForm();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ("", Billboard());
}

// Checks that Shown is Path shortened to Width the way the billboard shortens served files.
void ExpectPathEllipsis(const QString& Path, const QFontMetrics& Metrics, int Width)
{
    const QString shown = PathEllipsis(Path, Metrics, Width);
    const std::string what =
        Path.toStdString() + " in " + std::to_string(Width) + " px -> " + shown.toStdString();
    // Cutting between the two halves of a surrogate pair, as the emoji cases could, would fail
    // here.
    EXPECT_TRUE(shown.isValidUtf16()) << what;
    EXPECT_LE(Metrics.horizontalAdvance(shown), Width) << what;
    // A path that already fits is shown whole.
    if (Metrics.horizontalAdvance(Path) <= Width) {
        EXPECT_EQ(Path, shown) << what;
        return;
    }
    // -1 with no slash and 0 when the only slash begins the path; both skip the middle-shortening
    // case.
    const qsizetype slash = Path.lastIndexOf('/');
    const QString tail = "..." + Path.mid(slash);
    // Example: a path too wide for 343 px whose ".../index.html" fits keeps the longest start that
    // fits before ".../index.html".
    if (slash > 0 && Metrics.horizontalAdvance(tail) <= Width) {
        // The middle gives way: as much of the beginning as fits, then ".../name".
        ASSERT_TRUE(shown.endsWith(tail)) << what;
        const QString kept = shown.left(shown.size() - tail.size());
        EXPECT_TRUE(Path.startsWith(kept)) << what;
        // Maximal: one more character of the beginning would no longer fit.
        EXPECT_GT(Metrics.horizontalAdvance(Path.left(kept.size() + 1) + tail), Width) << what;
        return;
    }
    // Even ".../name" is too wide: its end is cut as well.
    const QString cut = slash > 0 ? tail : Path;
    // Narrower than "..." itself, nothing at all is shown.
    if (Metrics.horizontalAdvance("...") > Width) {
        EXPECT_EQ("", shown) << what;
        return;
    }
    ASSERT_TRUE(shown.endsWith("...")) << what;
    const QString kept = shown.left(shown.size() - 3);
    EXPECT_TRUE(cut.startsWith(kept)) << what;
    // Again maximal: one more character before the ellipsis would overflow.
    EXPECT_GT(Metrics.horizontalAdvance(cut.left(kept.size() + 1) + "..."), Width) << what;
}

TEST_F(MainFormTest, PathEllipsisKeepsTheBeginningAndTheNameAsFarAsTheyFit)
{
    CreateForm();
    // The billboard's own font, the one the window shortens with.
    const QFontMetrics metrics = Form->LbBillboard->fontMetrics();
    const QString deep = "/home/user/sites/a-rather-long-folder-name/another-long-folder-name/index.html";
    const QString longName = "/srv/" + QString(80, 'n') + ".html";
    // Cyrillic letters and emoji outside the basic plane, two UTF-16 units each.
    const QString wide = QString::fromUtf8("/домашня/папка/😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀/😀😀😀.html");
    struct Case {
        QString Path;
        int Width;
    };
    // Widths at each boundary: exactly the path, one pixel short, exactly ".../index.html" and one
    // short, narrower than "...", and the empty path at 0.
    const Case cases[] = {
        {"/srv/site/index.html", 343},
        {deep, 343},
        {deep, metrics.horizontalAdvance(deep)},
        {deep, metrics.horizontalAdvance(deep) - 1},
        {deep, 150},
        {deep, metrics.horizontalAdvance(".../index.html")},
        {deep, metrics.horizontalAdvance(".../index.html") - 1},
        {longName, 343},
        {QString(200, 'x'), 343},
        {"/" + QString(200, 'x'), 343},
        {wide, 120},
        {wide, 40},
        {deep, metrics.horizontalAdvance("..")},
        {"", 0},
    };
    for (const auto& c : cases)
        ExpectPathEllipsis(c.Path, metrics, c.Width);
}

TEST_F(MainFormTest, RememberPathKeepsSixRootsMostRecentFirst)
{
    struct Case {
        const char* What;
        std::string Typed;
        std::vector<std::string> Expected;  // Site, Hist1 ... Hist5
    };
    // Site, then Hist1 to Hist5: six slots.
    const std::vector<std::string> saved = {"/s/site", "/s/h1", "/s/h2", "/s/h3", "/s/h4", "/s/h5"};
    // Matching ignores letter case and surrounding blanks, and the typed form, trimmed, replaces
    // the match; a matched entry moves to the front and those before it move down one, while a new
    // root pushes Hist5 out.
    const Case cases[] = {
        {"the root in Site", "/s/site", saved},
        {"Site in other letter case and with blanks",
         "  /S/Site \t",
         {"/S/Site", "/s/h1", "/s/h2", "/s/h3", "/s/h4", "/s/h5"}},
        {"the root in Hist3 in other letter case",
         "/S/H3",
         {"/S/H3", "/s/site", "/s/h1", "/s/h2", "/s/h4", "/s/h5"}},
        {"the root in Hist5", "/s/h5", {"/s/h5", "/s/site", "/s/h1", "/s/h2", "/s/h3", "/s/h4"}},
        {"a seventh root", "/s/new", {"/s/new", "/s/site", "/s/h1", "/s/h2", "/s/h3", "/s/h4"}},
    };
    for (const auto& c : cases) {
        // Each case starts from the same six roots in a fresh window.
        WriteOptions({"[Path]", "Site=" + saved[0], "Hist1=" + saved[1], "Hist2=" + saved[2],
                      "Hist3=" + saved[3], "Hist4=" + saved[4], "Hist5=" + saved[5]});
        CreateForm();
        Form->CbPath->setEditText(QString::fromStdString(c.Typed));
        Form->RememberPath();
        TVorbelOptions stored(OptionsFile());
        const std::vector<std::string> actual = {stored.GetSite(),  stored.GetHist1(), stored.GetHist2(),
                                                 stored.GetHist3(), stored.GetHist4(), stored.GetHist5()};
        EXPECT_EQ(c.Expected, actual) << c.What;
        EXPECT_EQ(c.Expected, PathList()) << c.What;
        EXPECT_EQ(c.Expected[0], Form->CbPath->currentText().toStdString()) << c.What;
        DestroyForm();
        // Freed so the next CreateForm reads the rewritten file anew.
        FreeVorbelOptions();
    }
}

TEST_F(MainFormTest, ThePathListShowsTheSiteThenEveryNonEmptyEarlierRoot)
{
    struct Case {
        const char* What;
        std::vector<std::string> Lines;
        std::string Text;
        std::vector<std::string> Items;
    };
    // Empty slots are skipped but equal roots are both listed, as Hist5=/a beside Site=/a shows;
    // without a site the box's text stays empty.
    const Case cases[] = {
        {"no options", {}, "", {}},
        {"site and history",
         {"[Path]", "Site=/a", "Hist1=/b", "Hist3=/c", "Hist5=/a"},
         "/a",
         {"/a", "/b", "/c", "/a"}},
        {"history without a site", {"[Path]", "Hist2=/b", "Hist4=/d"}, "", {"/b", "/d"}},
    };
    for (const auto& c : cases) {
        WriteOptions(c.Lines);
        CreateForm();
        EXPECT_EQ(c.Text, Form->CbPath->currentText().toStdString()) << c.What;
        EXPECT_EQ(c.Items, PathList()) << c.What;
        DestroyForm();
        FreeVorbelOptions();
    }
}

TEST_F(MainFormTest, TheLogBoxSwitchesTheRequestLogAndItsOption)
{
    CreateForm();
    QTest::mouseClick(Form->CbLog, Qt::LeftButton);
    EXPECT_TRUE(HomeServer->GetLogEnabled());
    EXPECT_TRUE(Form->CbLog->isChecked());
    EXPECT_TRUE(TVorbelOptions(OptionsFile()).GetUseLog());
    // Switching the log on creates vorbel.log in the options' folder.
    EXPECT_TRUE(FileExists(LogFile()));
    QTest::mouseClick(Form->CbLog, Qt::LeftButton);
    EXPECT_FALSE(HomeServer->GetLogEnabled());
    EXPECT_FALSE(Form->CbLog->isChecked());
    EXPECT_FALSE(TVorbelOptions(OptionsFile()).GetUseLog());
    // Neither switch leaves anything on the billboard.
    EXPECT_EQ("", Billboard());
}

TEST_F(MainFormTest, ALogHeldByAnotherProcessLeavesTheBoxUnchecked)
{
    CreateForm();
    Folder.Write("vorbel.log", "");
    // Another open of the file with an exclusive share keeps the server from opening it.
    LockHolder other(LogFile(), fmShareExclusive);
    ASSERT_TRUE(other.Locked);
    QTest::mouseClick(Form->CbLog, Qt::LeftButton);
    EXPECT_EQ("File vorbel.log is currently busy in another program", Billboard());
    EXPECT_TRUE(Form->BillboardHold);
    // The box goes back to unchecked, and the option is not saved as on.
    EXPECT_FALSE(Form->CbLog->isChecked());
    EXPECT_FALSE(HomeServer->GetLogEnabled());
    EXPECT_FALSE(TVorbelOptions(OptionsFile()).GetUseLog());
}

TEST_F(MainFormTest, ASavedLogSwitchThatCannotBeHonouredIsReportedAndCreationGoesOn)
{
    // Position and log switch together: the window must still take its position from the file
    // while the log fails.
    WriteOptions({"[Position]", "Top=00000021", "Left=00000042", "[Native]", "UseLog=00000001"});
    Folder.Write("vorbel.log", "");
    LockHolder other(LogFile(), fmShareExclusive);
    ASSERT_TRUE(other.Locked);
    CreateForm();
    EXPECT_EQ("File vorbel.log is currently busy in another program", Billboard());
    EXPECT_TRUE(Form->BillboardHold);
    EXPECT_FALSE(Form->CbLog->isChecked());
    // Left=00000042 and Top=00000021 are read as hex, so x = 66 and y = 33.
    EXPECT_EQ(QPoint(0x42, 0x21), Form->pos());
    EXPECT_EQ("Vorbel  (stopped)", Form->windowTitle());
    EXPECT_TRUE(Form->CbPath->isEnabled());
    EXPECT_TRUE(TVorbelOptions(OptionsFile()).GetUseLog()) << "the user's choice stays for the next start";
}

TEST_F(MainFormTest, ClosingStoresThePositionAndTheNextStartTakesIt)
{
    // A negative x checks that a position partly off the screen is kept as it is.
    for (const QPoint position : {QPoint(123, 45), QPoint(-200, 37)}) {
        CreateForm();
        Form->move(position);
        // Closing writes Top and Left to the options file.
        Form->close();
        TVorbelOptions stored(OptionsFile());
        EXPECT_EQ(position.y(), stored.GetTop());
        EXPECT_EQ(position.x(), stored.GetLeft());
        DestroyForm();
        // Freed so the next window reads the position from the file.
        FreeVorbelOptions();
        CreateForm();
        EXPECT_EQ(position, Form->pos());
        DestroyForm();
        FreeVorbelOptions();
    }
}

TEST_F(MainFormTest, LanguageLabelsSwitchEveryTextAtOnce)
{
    const ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.Active);
    CreateForm();
    // Cyrillic letters can be shown under C.UTF-8, so Russian is offered.
    EXPECT_TRUE(Form->LbRus->isEnabled());
    EXPECT_EQ("Переключиться на русский язык", Form->LbRus->statusTip());
    QTest::mouseClick(Form->LbRus, Qt::LeftButton);
    EXPECT_EQ("Vorbel  (остановлен)", Form->windowTitle());
    EXPECT_EQ("Путь к корню сайта:", Form->LbPath->text());
    EXPECT_EQ("Обзор...", Form->BtnBrowse->text());
    EXPECT_EQ("Вести журнал запросов", Form->CbLog->text());
    EXPECT_EQ("Старт", Form->BtnStart->text());
    EXPECT_TRUE(Form->LbVersion->text().startsWith("Версия "));
    EXPECT_EQ("Посетить сайт программы", Form->LbSite->statusTip());
    const std::string stored = ReadFile(OptionsFile());
    EXPECT_NE(std::string::npos, stored.find("Lang=RUS"));
    QTest::mouseClick(Form->LbRus, Qt::LeftButton);
    EXPECT_EQ(stored, ReadFile(OptionsFile())) << "clicking the current language rewrites nothing";
    EXPECT_EQ("Путь к корню сайта:", Form->LbPath->text());
    QTest::mouseClick(Form->LbEng, Qt::LeftButton);
    EXPECT_EQ("The path to the root of the site:", Form->LbPath->text());
    EXPECT_EQ("Vorbel  (stopped)", Form->windowTitle());
}

TEST_F(MainFormTest, WithoutCyrillicLettersRussianAndUkrainianAreNotOfferedButASavedOneHolds)
{
    const ScopedLocale plain("C");
    ASSERT_TRUE(plain.Active);
    WriteOptions({"[Native]", "Lang=UKR"});
    CreateForm();
    EXPECT_EQ("Шлях до кореню сайта:", Form->LbPath->text());
    for (const TLabel* language : {Form->LbRus, Form->LbUkr}) {
        EXPECT_FALSE(language->isEnabled()) << language->objectName().toStdString();
        EXPECT_EQ("", language->statusTip()) << language->objectName().toStdString();
    }
    EXPECT_TRUE(Form->LbEng->isEnabled());
    EXPECT_EQ("Switch to english", Form->LbEng->statusTip());
    // A click on the disabled label changes nothing.
    QTest::mouseClick(Form->LbRus, Qt::LeftButton);
    EXPECT_EQ("Шлях до кореню сайта:", Form->LbPath->text());
    // Drawn disabled, unlike the enabled labels in their grey.
    const QImage disabled = Form->LbRus->grab().toImage();
    // Enabled, the same label draws otherwise, so a disabled label is more than grey text.
    Form->LbRus->setEnabled(true);
    EXPECT_NE(disabled, Form->LbRus->grab().toImage());
}

TEST_F(MainFormTest, TheCurrentLanguageIsMarkedAndTheOthersDarkenUnderTheMouse)
{
    const ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.Active);
    CreateForm();
    // The active text colour marks the current language; the disabled colour greys the others.
    const QColor text = Form->palette().color(QPalette::Active, QPalette::WindowText);
    const QColor grey = Form->palette().color(QPalette::Disabled, QPalette::WindowText);
    ASSERT_NE(text, grey);
    const std::pair<TLabel*, void (TFormVorbel668::*)()> choices[] = {
        {Form->LbEng, &TFormVorbel668::LbEngClick},
        {Form->LbRus, &TFormVorbel668::LbRusClick},
        {Form->LbUkr, &TFormVorbel668::LbUkrClick},
    };
    for (const auto& [current, select] : choices) {
        (Form.get()->*select)();
        for (TLabel* language : {Form->LbEng, Form->LbRus, Form->LbUkr}) {
            const std::string name =
                current->objectName().toStdString() + " current, " + language->objectName().toStdString();
            const QColor resting = language == current ? text : grey;
            EXPECT_EQ(resting, language->palette().color(QPalette::WindowText)) << name;
            EXPECT_EQ(language == current, language->font().bold()) << name;
            EXPECT_TRUE(TextFits(language)) << name;
            // A move over the label darkens it to the text colour, whichever language it is.
            QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(language, &move);
            EXPECT_EQ(text, language->palette().color(QPalette::WindowText)) << name;
            Leave(language);
            // Leaving brings back the resting colour.
            EXPECT_EQ(resting, language->palette().color(QPalette::WindowText)) << name;
        }
    }
}

// Puts a fixed list of interface addresses where the window asks for them, for one test.
class StubInterfaces {
public:
    // Addresses is captured by value, so the list lives as long as the lister, not as long as the
    // argument.
    explicit StubInterfaces(std::vector<TInterfaceAddress> Addresses) : Saved(InterfaceLister)
    {
        InterfaceLister = [Addresses] { return Addresses; };
    }
    // Restores the program's lister for later tests.
    ~StubInterfaces() { InterfaceLister = Saved; }
    StubInterfaces(const StubInterfaces&) = delete;
    StubInterfaces& operator=(const StubInterfaces&) = delete;

private:
    std::function<std::vector<TInterfaceAddress>()> Saved;
};

TEST_F(MainFormTest, WhileServingTheIdleBillboardShowsTheAddressToOpenAndAClickOpensIt)
{
    ShellRecorder shell;
    // Two loopback addresses, a link-local one and two others; only the two others can be reached
    // from another machine.
    const StubInterfaces interfaces({
        {.IPv6 = false, .IP = "127.0.0.1", .Interface = "lo", .Loopback = true, .LinkLocal = false},
        {.IPv6 = true, .IP = "::1", .Interface = "lo", .Loopback = true, .LinkLocal = false},
        {.IPv6 = false, .IP = "192.168.1.5", .Interface = "wlan0", .Loopback = false, .LinkLocal = false},
        {.IPv6 = true, .IP = "fe80::1", .Interface = "wlan0", .Loopback = false, .LinkLocal = true},
        {.IPv6 = false, .IP = "10.0.0.7", .Interface = "eth0", .Loopback = false, .LinkLocal = false},
    });
    CreateForm();
    // Binds every address on an ephemeral port, so the window lists the stub's addresses.
    StartServingOnEveryAddress(Folder.MakeDir("site"));
    ASSERT_TRUE(HomeServer->GetActive()) << Billboard();
    // The port the server was actually given, read back from its first binding.
    const std::string port = ":" + std::to_string(HomeServer->GetServer().Bindings()[0].Port);
    const std::string address = "http://192.168.1.5" + port;
    // The first address other machines can reach is the one shown.
    EXPECT_EQ(address, Billboard());
    EXPECT_EQ(Qt::AlignCenter, Form->LbBillboard->alignment());
    // Only what other machines reach: no loopback, no link-local address.
    EXPECT_EQ("http://192.168.1.5" + port + "\nhttp://10.0.0.7" + port,
              Form->LbBillboard->toolTip().toStdString());
    // It looks like a link.
    EXPECT_TRUE(Form->LbBillboard->font().underline());
    EXPECT_EQ(Form->palette().color(QPalette::Link),
              Form->LbBillboard->palette().color(QPalette::WindowText));
    EXPECT_EQ(Qt::PointingHandCursor, Form->LbBillboard->cursor().shape());
    // A click hands the shown address to the desktop's opener, here recorded by ShellRecorder.
    QTest::mouseClick(Form->LbBillboard, Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>{address}, shell.Targets);

    // A hint, a served file and a message take the billboard, and a click there opens nothing.
    Hover(Form->BtnStart);
    EXPECT_EQ("Stop web-server", Billboard());
    Form->ShowServedFile("/srv/site/index.html");
    // A served file takes the address's tooltip, underline, link colour and hand cursor away.
    EXPECT_EQ("", Form->LbBillboard->toolTip());
    EXPECT_FALSE(Form->LbBillboard->font().underline());
    EXPECT_EQ(Form->palette().color(QPalette::WindowText),
              Form->LbBillboard->palette().color(QPalette::WindowText));
    EXPECT_NE(Qt::PointingHandCursor, Form->LbBillboard->cursor().shape());
    QTest::mouseClick(Form->LbBillboard, Qt::LeftButton);
    EXPECT_EQ(1u, shell.Targets.size());
    // Then the address comes back, when its time is up or when the mouse leaves the hint.
    Form->TimerTimer();
    EXPECT_EQ(address, Billboard());
    Hover(Form->BtnStart);
    Leave(Form->BtnStart);
    EXPECT_EQ(address, Billboard());

    // Stopping takes the address away, and a click opens nothing.
    Form->BtnStart->click();
    EXPECT_EQ("", Billboard());
    EXPECT_EQ("", Form->LbBillboard->toolTip());
    QTest::mouseClick(Form->LbBillboard, Qt::LeftButton);
    EXPECT_EQ(1u, shell.Targets.size());
}

TEST_F(MainFormTest, SiteAndMailLabelsGoThroughTheDesktopOpener)
{
    ShellRecorder shell;
    CreateForm();
    QTest::mouseClick(Form->LbSite, Qt::LeftButton);
    QTest::mouseClick(Form->LbMail, Qt::LeftButton);
    // The site label opens a web address and the mail label a mailto link with subject and body
    // encoded.
    const std::vector<std::string> expected = {
        "https://vorbel.example.org/en/",
        "mailto:feedback@vorbel.example.org?subject=Program%20feedback&body=Write%20your%20feedback%20here.."
        ".",
    };
    EXPECT_EQ(expected, shell.Targets);
}

TEST_F(MainFormTest, BrowseOpensAtTheRootOrHomeAndPutsAChosenFolderIntoThePathBox)
{
    CreateForm();
    // Where the dialog opens when the typed root cannot be used.
    const std::string home = QDir::homePath().toStdString();
    const std::string before = Folder.MakeDir("before");
    for (const auto& [typed, opened] : {std::pair<std::string, std::string>{before, before},
                                        {Folder.Path + "/missing", home},
                                        {"", home}}) {
        Form->CbPath->setEditText(QString::fromStdString(typed));
        // Answers with nullopt, as a cancelled dialog, and records each request.
        FolderDialogAnswer answer(std::nullopt);
        QTest::mouseClick(Form->BtnBrowse, Qt::LeftButton);
        ASSERT_EQ(1u, answer.Asked.size()) << typed;
        EXPECT_EQ(opened, answer.Asked.front().InitialPath) << typed;
        EXPECT_EQ(typed, Form->CbPath->currentText().toStdString()) << "a cancelled dialog changes nothing";
    }
    const std::string chosen = Folder.MakeDir("chosen");
    Form->CbPath->setEditText(QString::fromStdString(before));
    {
        FolderDialogAnswer answer(chosen);
        QTest::mouseClick(Form->BtnBrowse, Qt::LeftButton);
        ASSERT_EQ(1u, answer.Asked.size());
        // Mode, captions and owner are left at their defaults.
        const TFolderDialogRequest& asked = answer.Asked.front();
        EXPECT_EQ(before, asked.InitialPath);
        EXPECT_EQ(0, asked.Mode);
        EXPECT_EQ("", asked.Title + asked.Instruction + asked.OkCaption + asked.CancelCaption);
        EXPECT_EQ(nullptr, asked.OwnerWindow);
    }
    EXPECT_EQ(chosen, Form->CbPath->currentText().toStdString());
    FolderDialogAnswer cancelled(std::nullopt);
    QTest::mouseClick(Form->BtnBrowse, Qt::LeftButton);
    EXPECT_EQ(chosen, Form->CbPath->currentText().toStdString());
}

TEST_F(MainFormTest, MinimisingHidesAndOnlyTheShowMessageWith668ShowsAgain)
{
    CreateForm();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    // Minimising hides the window, so isVisible turns false.
    Form->showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !Form->isVisible(); }, 5000));
    struct Case {
        std::uint32_t Msg;
        std::uintptr_t WParam;
        bool Shown;
    };
    // A wrong wParam or the message after WM_SHOWMAINWINDOW leaves it hidden; only
    // WM_SHOWMAINWINDOW with 668 shows it.
    const Case cases[] = {
        {WM_SHOWMAINWINDOW, 667, false}, {WM_SHOWMAINWINDOW + 1, 668, false}, {WM_SHOWMAINWINDOW, 668, true}};
    for (const auto& c : cases) {
        Form->WindowMessage(c.Msg, c.WParam, 0);
        EXPECT_EQ(c.Shown, Form->isVisible()) << c.Msg << " " << c.WParam;
    }
    // Shown again in its normal state, not minimised.
    EXPECT_FALSE(Form->isMinimized());
}

// Sets the painter's colours for one test, and lets it work them out anew afterwards.
class PainterColours {
public:
    PainterColours()
    {
        // Fixed colours set by hand, so the band's pixels can be compared exactly.
        GlassPainter->ActiveColor = 0x803010;
        GlassPainter->ActiveGradientColor = 0xF0E0D0;
        GlassPainter->InactiveColor = 0x404040;
        GlassPainter->InactiveGradientColor = 0xC0C0C0;
        GlassPainter->ComputeColors(true);
    }
    ~PainterColours() { GlassPainter->Reset(nullptr); }
    PainterColours(const PainterColours&) = delete;
    PainterColours& operator=(const PainterColours&) = delete;
};

TColor BandColor(const TImage* Image, int Y)
{
    // The pixel at x = 10 of row Y, in the painter's colour form.
    return QColorToColor(QColor(Image->Picture.pixel(10, Y)));
}

TEST_F(MainFormTest, ActivationPaintsTheBandActiveOrInactive)
{
    const PainterColours colours;
    CreateForm();
    QWidget other;
    other.setGeometry(0, 0, 50, 50);
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    // Row 0 carries the gradient colour and row 39, the last of the band's 40, the base colour.
    EXPECT_EQ(0xF0E0D0u, BandColor(Form->Image, 0));
    EXPECT_EQ(0x803010u, BandColor(Form->Image, 39));
    // Activating another window makes the form inactive, and the band is painted again in the
    // inactive pair.
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(0xC0C0C0u, BandColor(Form->Image, 0));
    EXPECT_EQ(0x404040u, BandColor(Form->Image, 39));
}

TEST_F(MainFormTest, APaletteChangeWorksTheColoursOutAgainAndPaintsTheBandInactive)
{
    const PainterColours colours;
    CreateForm();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    const QPalette saved = QApplication::palette();
    QPalette changed = saved;
    changed.setColor(QPalette::Highlight, QColor(0x20, 0x90, 0x30));
    changed.setColor(QPalette::Window, QColor(0xE8, 0xF0, 0xE0));
    // Events the change left queued are delivered before the checks.
    QApplication::setPalette(changed);
    QCoreApplication::sendPostedEvents();
    const TColor top = GlassPainter->InactiveGradientColor;
    EXPECT_NE(0xC0C0C0u, top) << "the colours were worked out again";
    EXPECT_EQ(top, BandColor(Form->Image, 0));
    EXPECT_EQ(GlassPainter->InactiveColor, BandColor(Form->Image, 39));
    EXPECT_EQ(Form->winId(), Form->Image->Tag) << "the band is prepared again";
    // The application's palette is restored for later tests.
    QApplication::setPalette(saved);
}

// A dark palette such as a desktop's dark theme gives.
QPalette DarkPalette()
{
    // Roles not set keep the defaults of a fresh palette.
    QPalette dark;
    const std::pair<QPalette::ColorRole, QColor> colours[] = {
        {QPalette::Window, QColor(0x2B, 0x2B, 0x2B)},
        {QPalette::WindowText, QColor(0xE8, 0xE8, 0xE8)},
        {QPalette::Base, QColor(0x1E, 0x1E, 0x1E)},
        {QPalette::Text, QColor(0xE8, 0xE8, 0xE8)},
        {QPalette::Button, QColor(0x3A, 0x3A, 0x3A)},
        {QPalette::ButtonText, QColor(0xE8, 0xE8, 0xE8)},
        {QPalette::Highlight, QColor(0x3D, 0x7A, 0xC8)},
        {QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF)},
        {QPalette::Link, QColor(0x7C, 0xB7, 0xFF)},
        {QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3A)},
        {QPalette::ToolTipText, QColor(0xE8, 0xE8, 0xE8)},
    };
    for (const auto& [role, colour] : colours)
        dark.setColor(role, colour);
    // Disabled WindowText is the grey the window gives the languages that are not current.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    return dark;
}

// The application's palette for one test.
class ApplicationPalette {
public:
    explicit ApplicationPalette(const QPalette& Palette) : Saved(QApplication::palette())
    {
        // Any events the change posted are delivered before the constructor returns.
        QApplication::setPalette(Palette);
        QCoreApplication::sendPostedEvents();
    }
    ~ApplicationPalette()
    {
        QApplication::setPalette(Saved);
        QCoreApplication::sendPostedEvents();
    }
    ApplicationPalette(const ApplicationPalette&) = delete;
    ApplicationPalette& operator=(const ApplicationPalette&) = delete;

private:
    const QPalette Saved;
};

// Brightness from 0 to 255, as the eye weighs the channels.
int Brightness(const QColor& Colour)
{
    // Weights of 299, 587 and 114 per thousand: white gives 255, the dark window's 0x2B gives 43.
    return (Colour.red() * 299 + Colour.green() * 587 + Colour.blue() * 114) / 1000;
}

TEST_F(MainFormTest, AStyleSheetAndAPaletteChangeAtRunTimeLeaveTheWindowUp)
{
    const QString savedSheet = qApp->styleSheet();
    // An empty sheet, one that pads buttons and one that recolours every widget.
    for (const char* sheet :
         {"", "QPushButton { padding: 2px 6px; }", "QWidget { color: #ddd; background: #222; }"}) {
        qApp->setStyleSheet(sheet);
        CreateForm();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get())) << sheet;
        {
            // The dark palette lasts only for this block; its destructor restores the saved one
            // while the window is up.
            const ApplicationPalette palette(DarkPalette());
            EXPECT_TRUE(Form->isVisible()) << sheet;
        }
        QTest::mouseClick(Form->LbRus, Qt::LeftButton);
        EXPECT_TRUE(Form->isVisible()) << sheet;
        // Each sheet gets a window of its own, built after the sheet is set.
        DestroyForm();
    }
    qApp->setStyleSheet(savedSheet);
}

TEST_F(MainFormTest, UnderADarkPaletteAtRunTimeEveryTextIsInThePalettesColours)
{
    const ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.Active);
    // One reachable address, so the billboard shows a link while serving.
    const StubInterfaces interfaces({{.IPv6 = false, .IP = "192.168.1.5", .Interface = "wlan0"}});
    CreateForm();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    StartServingOnEveryAddress(Folder.MakeDir("site"));
    ASSERT_TRUE(HomeServer->GetActive()) << Billboard();
    {
        const QPalette dark = DarkPalette();
        const ApplicationPalette palette(dark);
        const QColor text = dark.color(QPalette::WindowText);
        const QColor link = dark.color(QPalette::Link);
        EXPECT_EQ(link, Form->LbSite->palette().color(QPalette::WindowText));
        EXPECT_EQ(link, Form->LbMail->palette().color(QPalette::WindowText));
        EXPECT_EQ(link, Form->LbBillboard->palette().color(QPalette::WindowText)) << "the address";
        EXPECT_EQ(text, Form->LbDescript->palette().color(QPalette::WindowText));
        EXPECT_EQ(text, Form->LbEng->palette().color(QPalette::WindowText)) << "the current language";
        // The languages that are not current take the palette's disabled text colour.
        const QColor other = Form->LbRus->palette().color(QPalette::WindowText);
        EXPECT_EQ(dark.color(QPalette::Disabled, QPalette::WindowText), other);
        // What is drawn: the window's background is the palette's, and every text stands out from it.
        const QImage drawn = Form->grab().toImage();
        // A pixel 3 px inside the right edge, right of the 358 px edge the controls keep, on the
        // path label's row.
        const int background = Brightness(drawn.pixelColor(Form->width() - 3, Form->LbPath->y()));
        EXPECT_EQ(Brightness(dark.color(QPalette::Window)), background);
        // The grey 0x80 gives 128, 85 above the dark window's 43.
        for (const QColor& colour : {text, link, other})
            EXPECT_GE(Brightness(colour) - background, 60) << colour.name().toStdString();
        // The band, too, is worked out again from the dark palette.
        EXPECT_LT(Brightness(Form->Image->Picture.pixelColor(10, 39)), 128);
        Form->ShowServedFile("/srv/site/index.html");
        EXPECT_EQ(text, Form->LbBillboard->palette().color(QPalette::WindowText)) << "a served name";
    }
    // After the block the saved palette is back and the site label's link colour follows it.
    EXPECT_EQ(QApplication::palette().color(QPalette::Link),
              Form->LbSite->palette().color(QPalette::WindowText))
        << "and back";
}

TEST_F(MainFormTest, AFocusedButtonActsOnEnterAndSpace)
{
    CreateForm();
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    // Return, the keypad's Enter and Space each act on a focused button.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        const std::string name = QKeySequence(key).toString().toStdString();
        {
            FolderDialogAnswer answer(std::nullopt);
            Form->BtnBrowse->setFocus();
            QTest::keyClick(Form->BtnBrowse, key);
            EXPECT_EQ(1u, answer.Asked.size()) << name << " on Browse opens the dialog";
            EXPECT_EQ("", Billboard()) << name << " on Browse starts nothing";
        }
        Form->BtnStart->setFocus();
        QTest::keyClick(Form->BtnStart, key);
        // With an empty path box, pressing Start shows the path-not-found message.
        EXPECT_EQ(0u, Billboard().rfind("Path not found to root site: ", 0)) << name << " on Start";
        // The message is held; ending it lets the next key's message show at once.
        Form->TimerTimer();
    }
    Form->CbLog->setFocus();
    // Space toggles the check box and switches the log on.
    QTest::keyClick(Form->CbLog, Qt::Key_Space);
    EXPECT_TRUE(HomeServer->GetLogEnabled()) << "Space on the log box";
}

TEST_F(MainFormTest, EveryFocusableControlShowsItsFocus)
{
    const StubInterfaces interfaces({{.IPv6 = false, .IP = "192.168.1.5", .Interface = "wlan0"}});
    CreateForm();
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    // Port 0 lets the system choose a free port, so no privilege is needed.
    HomeServer->GetServer().Bindings().Add().Port = 0;
    Form->CbPath->setEditText(QString::fromStdString(Folder.MakeDir("site")));
    // Focus as the mouse leaves it, never moved by the keyboard.
    QTest::mouseClick(Form->BtnStart, Qt::LeftButton);
    ASSERT_TRUE(HomeServer->GetActive()) << Billboard();
    QTest::mouseClick(Form->BtnStart, Qt::LeftButton);
    ASSERT_FALSE(HomeServer->GetActive());
    // Path box, Browse and log box while stopped; Start, and the QR button while serving.
    const auto focusShows = [this](QWidget* Control, QWidget* Elsewhere) {
        Control->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(Control->hasFocus()) << Control->objectName().toStdString();
        // Two grabs of the same control, focused and not, must differ.
        const QImage focused = Control->grab().toImage();
        Elsewhere->setFocus(Qt::MouseFocusReason);
        EXPECT_NE(focused, Control->grab().toImage()) << Control->objectName().toStdString();
    };
    focusShows(Form->CbPath, Form->BtnStart);
    focusShows(Form->BtnBrowse, Form->BtnStart);
    focusShows(Form->CbLog, Form->BtnStart);
    focusShows(Form->BtnStart, Form->CbLog);
    // Started again, so the QR button is visible and can take focus.
    QTest::mouseClick(Form->BtnStart, Qt::LeftButton);
    ASSERT_TRUE(Form->BtnQr->isVisible());
    focusShows(Form->BtnQr, Form->CbLog);
}

TEST_F(MainFormTest, AStartUpErrorStaysUntilTheUserActs)
{
    const std::string site = Folder.MakeDir("site");
    struct Case {
        const char* Action;
        std::function<void()> Act;
    };
    const Case cases[] = {
        {"Start",
         [&] {
             // Loopback on an ephemeral port, so Start can succeed.
             BindLoopback(HomeServer->GetServer());
             Form->CbPath->setEditText(QString::fromStdString(site));
             QTest::mouseClick(Form->BtnStart, Qt::LeftButton);
         }},
        {"a new root", [&] { QTest::keyClicks(Form->CbPath->lineEdit(), "/"); }},
        {"a language", [&] { QTest::mouseClick(Form->LbEng, Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        // A new window for each action, so each begins with the start-up error.
        CreateForm();
        Form->CbPath->setEditText(QString::fromStdString(Folder.Path + "/missing"));
        // As a -h start does, before anybody sees the window.
        Form->BtnStartClick();
        Hover(Form->BtnBrowse);
        Form->ShowServedFile("/srv/site/index.html");
        // 2.7 s, past the 2.5 s a held message would otherwise have.
        QTest::qWait(2700);
        EXPECT_EQ(0u, Billboard().rfind("Path not found to root site: ", 0)) << c.Action;
        EXPECT_TRUE(Form->BillboardHold) << c.Action;
        c.Act();
        EXPECT_NE(0u, Billboard().rfind("Path not found to root site: ", 0)) << c.Action;
        EXPECT_FALSE(Form->BillboardHold) << c.Action;
        // Stops a server the Start action may have started.
        HomeServer->SetActive(false);
        DestroyForm();
    }
}

TEST_F(MainFormTest, TheWindowCarriesTheProgramsIconInEverySize)
{
    CreateForm();
    const QIcon icon = Form->windowIcon();
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Each size from 16 to 256 is in the icon and comes out at exactly that size.
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        EXPECT_EQ(QSize(size, size), icon.pixmap(size, size).size()) << size;
    }
}

TEST_F(MainFormTest, TypedPathsAreServedAsTypedWhateverTheRememberedRoots)
{
    const std::string site = Folder.MakeDir("site");
    Folder.MakeDir("site/docs");
    struct Case {
        const char* What;
        std::string Remembered;
    };
    // A remembered root that the typed one is the start of, and the same root in other letter
    // case.
    const Case cases[] = {
        {"a longer remembered root", site + "/docs"},
        {"the same root in other letter case", Folder.Path + "/SITE"},
    };
    for (const Case& c : cases) {
        WriteOptions({"[Path]", "Site=" + c.Remembered});
        CreateForm();
        BindLoopback(HomeServer->GetServer());
        Form->show();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        // Emptied first, so the typed text alone is in the box.
        Form->CbPath->lineEdit()->clear();
        Form->CbPath->setFocus();
        QTest::keyClicks(Form->CbPath->lineEdit(), QString::fromStdString(site));
        // The remembered root neither completes nor replaces what was typed.
        EXPECT_EQ(site, Form->CbPath->currentText().toStdString()) << c.What;
        // Return in the focused line edit presses Start.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(HomeServer->GetActive()) << c.What << ": " << Billboard();
        EXPECT_EQ(site, HomeServer->GetSiteRoot()) << c.What;
        HomeServer->SetActive(false);
        DestroyForm();
    }
}

TEST_F(MainFormTest, TheBillboardShowsAHeldErrorThenServedNamesThenTheAddress)
{
    const StubInterfaces interfaces({{.IPv6 = false, .IP = "192.168.1.5", .Interface = "wlan0"}});
    CreateForm();
    StartServingOnEveryAddress(Folder.MakeDir("site"));
    ASSERT_TRUE(HomeServer->GetActive()) << Billboard();
    const std::string address = Billboard();
    ASSERT_TRUE(address.starts_with("http://192.168.1.5:")) << address;
    // While serving, a served name replaces the address.
    Form->ShowServedFile("/srv/site/a.html");
    EXPECT_EQ("/srv/site/a.html", Billboard()) << "a served name before the address";
    Form->ShowBillboardText("error", true);
    Form->ShowServedFile("/srv/site/b.html");
    // An empty plain text does not end the held error.
    Form->ShowBillboardText("", false);
    EXPECT_EQ("error", Billboard()) << "a held error before served names and the address";
    // Ending the held error with nothing queued brings back the address, not the earlier served
    // name.
    Form->TimerTimer();
    EXPECT_EQ(address, Billboard()) << "the address when nothing else is shown";
}

// What zbarimg reads from Image, one code a line; empty when it finds none.
std::string DecodeQr(const QImage& Image, const std::string& Folder)
{
    // A fixed name in the test's folder; each call overwrites the last image.
    const QString file = QString::fromStdString(Folder + "/code.png");
    // An image that cannot be saved reads as no code.
    if (!Image.save(file))
        return "";
    QProcess zbar;
    zbar.start("zbarimg", {"--quiet", "--raw", file});
    // Waits at most 20 s; the result is what zbarimg printed until then, trimmed of the line end.
    zbar.waitForFinished(20000);
    return zbar.readAllStandardOutput().trimmed().toStdString();
}

// Every pixel black or white: no module edge smoothed into grey by scaling.
::testing::AssertionResult Crisp(const QImage& Image)
{
    // Stops at the first pixel that is neither pure black nor pure white, and names it.
    for (int y = 0; y < Image.height(); ++y)
        for (int x = 0; x < Image.width(); ++x)
            if (const QRgb pixel = Image.pixel(x, y); pixel != qRgb(0, 0, 0) && pixel != qRgb(255, 255, 255))
                return ::testing::AssertionFailure() << "grey at " << x << "," << y;
    return ::testing::AssertionSuccess();
}

TEST_F(MainFormTest, TheQrButtonShowsTheCodeOfTheAddressAPhoneReachesAndLetsTheUserPickAnother)
{
    if (QStandardPaths::findExecutable("zbarimg").isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is needed";
    // Loopback, a bridge, a tunnel, and the wireless interface that carries the default route.
    const StubInterfaces interfaces({
        {.IPv6 = false, .IP = "127.0.0.1", .Interface = "lo", .Loopback = true},
        {.IPv6 = false, .IP = "172.17.0.1", .Interface = "docker0"},
        {.IPv6 = false, .IP = "10.8.0.3", .Interface = "tun0"},
        {.IPv6 = false, .IP = "192.168.1.5", .Interface = "wlan0", .DefaultRoute = true},
    });
    CreateForm();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    EXPECT_FALSE(Form->BtnQr->isVisible()) << "not while stopped";
    StartServingOnEveryAddress(Folder.MakeDir("site"));
    ASSERT_TRUE(HomeServer->GetActive()) << Billboard();
    const std::string port = ":" + std::to_string(HomeServer->GetServer().Bindings()[0].Port);
    const std::string phone = "http://192.168.1.5" + port;
    // The address of the interface with the default route is the one shown.
    EXPECT_EQ(phone, Billboard());
    ASSERT_TRUE(Form->BtnQr->isVisible());
    // Beside the address on its line, not over it.
    const QRect text = Form->LbBillboard->fontMetrics().boundingRect(
        Form->LbBillboard->rect(), static_cast<int>(Form->LbBillboard->alignment()),
        Form->LbBillboard->text());
    // The text's own rectangle, moved into the window's coordinates, must not meet the button.
    EXPECT_FALSE(text.translated(Form->LbBillboard->pos()).intersects(Form->BtnQr->geometry()));
    EXPECT_TRUE(Form->rect().contains(Form->BtnQr->geometry()));
    EXPECT_EQ("QR code of the address, for a phone on this network", Form->BtnQr->toolTip());

    QTest::mouseClick(Form->BtnQr, Qt::LeftButton);
    auto* popup = Form->findChild<TQrPopup*>("QrPopup");
    ASSERT_NE(nullptr, popup);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_EQ("Open on a phone", popup->windowTitle());
    EXPECT_EQ(phone, popup->Address());
    ASSERT_NE(nullptr, popup->CbQrAddress);
    // Only the tunnel joins the default route's address in the list.
    EXPECT_EQ(2, popup->CbQrAddress->count()) << "neither loopback nor the bridge";
    EXPECT_EQ("http://10.8.0.3" + port, popup->CbQrAddress->itemText(1).toStdString());
    const QPixmap drawn = popup->LbQrCode->pixmap();
    // The pixmap takes the popup's device pixel ratio, so the code is drawn for the screen's real
    // pixels.
    EXPECT_EQ(popup->devicePixelRatioF(), drawn.devicePixelRatio()) << "drawn at the screen's scale";
    EXPECT_TRUE(Crisp(drawn.toImage()));
    EXPECT_EQ(phone, DecodeQr(drawn.toImage(), Folder.Path));
    // Decoded from a grab of the whole popup too, so the code must survive as it is shown.
    EXPECT_EQ(phone, DecodeQr(popup->grab().toImage(), Folder.Path)) << "as the window shows it";

    // Choosing the second entry redraws the code for that address.
    popup->CbQrAddress->setCurrentIndex(1);
    EXPECT_EQ("http://10.8.0.3" + port, popup->Address());
    EXPECT_EQ(popup->Address(), DecodeQr(popup->LbQrCode->pixmap().toImage(), Folder.Path));

    QTest::mouseClick(Form->BtnQr, Qt::LeftButton);
    EXPECT_EQ(1, Form->findChildren<TQrPopup*>().size()) << "a second click raises the one open";
    Form->BtnStart->click();
    EXPECT_FALSE(popup->isVisible()) << "stopping closes it";
    EXPECT_FALSE(Form->BtnQr->isVisible());
}

TEST_F(MainFormTest, WithoutAnAddressAPhoneCanReachThereIsNoQrButton)
{
    const StubInterfaces interfaces({
        {.IPv6 = false, .IP = "127.0.0.1", .Interface = "lo", .Loopback = true},
        {.IPv6 = false, .IP = "172.17.0.1", .Interface = "docker0"},
    });
    CreateForm();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    StartServingOnEveryAddress(Folder.MakeDir("site"));
    ASSERT_TRUE(HomeServer->GetActive()) << Billboard();
    // With no reachable address the billboard falls back to localhost.
    EXPECT_TRUE(QString::fromStdString(Billboard()).startsWith("http://localhost:"));
    EXPECT_FALSE(Form->BtnQr->isVisible());
}

TEST(QrImageTest, TooLongATextHasNoCode)
{
    // A short address gives an image.
    EXPECT_FALSE(QrImage("http://192.168.1.5", 1).isNull());
    // 8000 characters are more than a QR code can hold, so the image is null.
    EXPECT_TRUE(QrImage(std::string(8000, 'a'), 4).isNull());
}

}  // namespace
}  // namespace vorbel
