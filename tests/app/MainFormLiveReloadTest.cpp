/*
 * Tests the main window's live reload check box: its place and tab order, how it switches the site
 * server and the saved option, that a saved switch puts the reload script into served pages, and
 * that a switch made for one run is not saved. It also checks how the billboard reports files not
 * found, how it shortens them, their colour and timing, and the single held message when the
 * folder watch limit is reached. Each test builds the window through FormFixture, which makes
 * options and server only where they are still missing.
 */
#include "app/MainForm.h"

#include "FormFixture.h"
#include "server/LiveReload.h"
#include "support/HttpClient.h"
#include "support/Sockets.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace vorbel {
namespace {

using test::ReadFile;
using test::TestSocket;

// The live reload box, the missing files on the billboard and the watch limit.
class MainFormLiveReloadTest : public test::FormFixture {};

TEST_F(MainFormLiveReloadTest, TheBoxBelowTheLogBoxSwitchesLiveReloadAndItsOption)
{
    CreateForm();
    ASSERT_NE(nullptr, Form->findChild<QCheckBox*>("CbLiveReload"));
    // Same left edge as the log box, wholly below it and wholly above the billboard.
    EXPECT_EQ(Form->CbLog->x(), Form->CbLiveReload->x());
    EXPECT_GT(Form->CbLiveReload->y(), Form->CbLog->geometry().bottom());
    EXPECT_LT(Form->CbLiveReload->geometry().bottom(), Form->LbBillboard->y());
    EXPECT_EQ("Reload pages on save", Form->CbLiveReload->text());
    EXPECT_FALSE(Form->CbLiveReload->isChecked());
    EXPECT_FALSE(HomeServer->GetLiveReload());
    // Tab goes from the log box to this one, then to Start.
    EXPECT_EQ(Form->CbLiveReload, Form->CbLog->nextInFocusChain());

    QTest::mouseClick(Form->CbLiveReload, Qt::LeftButton);
    EXPECT_TRUE(HomeServer->GetLiveReload());
    EXPECT_TRUE(Form->CbLiveReload->isChecked());
    // Switches are stored as eight hex digits, so on reads 00000001 in the file.
    EXPECT_NE(std::string::npos, ReadFile(OptionsFile()).find("LiveReload=00000001"));
    QTest::mouseClick(Form->CbLiveReload, Qt::LeftButton);
    EXPECT_FALSE(HomeServer->GetLiveReload());
    // Read back through a fresh TVorbelOptions, so this checks the file and not the window's copy
    // of the options.
    EXPECT_FALSE(TVorbelOptions(OptionsFile()).GetLiveReload());
}

TEST_F(MainFormLiveReloadTest, TheSavedSwitchHoldsAtTheStartAndServesTheTag)
{
    WriteOptions({"[Native]", "LiveReload=00000001"});
    CreateForm();
    EXPECT_TRUE(Form->CbLiveReload->isChecked());
    EXPECT_TRUE(HomeServer->GetLiveReload());
    Folder.Write("site/index.html", "<body></body>");
    const int port = StartServing(Folder.Path + "/site");
    // A fatal failure inside a helper returns only from the helper, so the test checks for one
    // before it uses the port.
    if (HasFatalFailure())
        return;
    // The script tag goes in just before the closing body tag of the served page.
    EXPECT_EQ("<body><script src=\"/.vorbel/live.js\"></script></body>",
              test::Exchange(port, "GET / HTTP/1.1\r\nHost: t\r\n\r\n").Body);
}

TEST_F(MainFormLiveReloadTest, OnForOneRunTheBoxShowsItAndNothingIsSaved)
{
    // As --live-reload leaves it before the window is made.
    InitVorbelOptions(OptionsFile());
    // CreateForm keeps these objects, since it makes the options and the server only when they are
    // missing, so the window sees live reload already on.
    HomeServer = new THomeServer(LogFile());
    HomeServer->SetLiveReload(true);
    CreateForm();
    EXPECT_TRUE(Form->CbLiveReload->isChecked());
    EXPECT_FALSE(TVorbelOptions(OptionsFile()).GetLiveReload());
}

TEST_F(MainFormLiveReloadTest, TheBoxSpeaksEachLanguage)
{
    // Russian and Ukrainian are offered only where the locale can show Cyrillic letters, so the
    // test needs C.UTF-8 and stops when it cannot be set.
    const test::ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.Active);
    CreateForm();
    QTest::mouseClick(Form->LbRus, Qt::LeftButton);
    EXPECT_EQ("Обновлять страницы при сохранении", Form->CbLiveReload->text());
    QTest::mouseClick(Form->LbUkr, Qt::LeftButton);
    EXPECT_EQ("Оновлювати сторінки при збереженні", Form->CbLiveReload->text());
    EXPECT_EQ("Оновлювати сторінки сайту в браузері при збереженні його файлів",
              Form->CbLiveReload->statusTip());
}

TEST_F(MainFormLiveReloadTest, AMissingFileShowsNotFoundInTheWarningColourThenClears)
{
    CreateForm();
    Folder.Write("site/index.html", "<p>home</p>");
    const int port = StartServing(Folder.Path + "/site");
    if (HasFatalFailure())
        return;
    // Read before the miss: the colour a served file must bring back at the end.
    const QColor textColour = Form->palette().color(QPalette::WindowText);
    TestSocket browser(port);
    ASSERT_TRUE(browser.Send("GET /img/missing.png HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    std::string pending;
    // The billboard changes only once the window has handled the miss, hence the wait that follows
    // instead of an immediate check.
    EXPECT_EQ(404, test::ReadReply(browser, pending).Status());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Billboard().starts_with("Not found:"); }, 5000));
    EXPECT_EQ("Not found: /img/missing.png", Billboard());
    EXPECT_EQ(Qt::AlignLeft | Qt::AlignVCenter, Form->LbBillboard->alignment());
    EXPECT_EQ(QColor(0xC0, 0x39, 0x2B), Form->LbBillboard->palette().color(QPalette::WindowText));
    EXPECT_FALSE(Form->BillboardHold);
    // The 1200 ms interval of a served file, not the 2500 ms of a held message, since a miss is
    // shown without holding.
    EXPECT_EQ(1200, Form->Timer->interval());
    // Cleared like a served file: after 1.2 s the address to open comes back, drawn as a link.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Billboard().starts_with("Not found:"); }, 5000));
    // 1000 rather than 1200 leaves room for a timer that fires a little early and for the clock
    // starting after the reply.
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_TRUE(Billboard().starts_with("http://")) << Billboard();
    EXPECT_EQ(Form->palette().color(QPalette::Link),
              Form->LbBillboard->palette().color(QPalette::WindowText));
    // A file served shows in the text colour.
    ASSERT_TRUE(browser.Send("GET /img/missing.png HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    // A second miss first, so the served file below must replace the warning colour, not the link
    // colour of the address.
    ASSERT_TRUE(QTest::qWaitFor([this] { return Billboard().starts_with("Not found:"); }, 5000));
    ASSERT_TRUE(browser.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return Billboard().ends_with("/index.html"); }, 5000));
    EXPECT_EQ(textColour, Form->LbBillboard->palette().color(QPalette::WindowText));
}

TEST_F(MainFormLiveReloadTest, ALongMissingDocumentIsShortenedToTheBillboard)
{
    CreateForm();
    std::string document;
    for (int i = 0; i < 10; ++i)
        document += "/a-rather-long-folder-name-" + std::to_string(i);
    document += "/missing.png";
    // Ten folder names of 28 characters each plus "/missing.png" give a 292-character path, far
    // wider than the billboard.
    Form->ShowNotFound(document);
    const QString shown = Form->LbBillboard->text();
    EXPECT_TRUE(shown.startsWith("Not found: /a-rather")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".../missing.png")) << shown.toStdString();
    EXPECT_LE(Form->LbBillboard->fontMetrics().horizontalAdvance(shown), Form->LbBillboard->width());
}

TEST_F(MainFormLiveReloadTest, AHeldMessageStandsAgainstMissingFiles)
{
    CreateForm();
    // Held, so it waits for its own time and a miss cannot take the billboard from it.
    Form->ShowBillboardText("held", true);
    Form->ShowNotFound("/missing.png");
    EXPECT_EQ("held", Billboard());
}

TEST_F(MainFormLiveReloadTest, TheWatchLimitIsHeldOnTheBillboardOnceAndServingGoesOn)
{
    WriteOptions({"[Native]", "LiveReload=00000001"});
    Folder.Write("site/index.html", "<p>home</p>");
    for (const char* folder : {"site/a", "site/b", "site/c"})
        Folder.MakeDir(folder);
    InitVorbelOptions(OptionsFile());
    HomeServer = new THomeServer(LogFile());
    // Two watches for the four folders site, a, b and c leave two unwatched; set before
    // CreateForm, which keeps this server.
    HomeServer->Reloader().MaxWatches = 2;
    CreateForm();
    const int port = StartServing(Folder.Path + "/site");
    if (HasFatalFailure())
        return;
    // Four folders, two of them watched.
    const std::string message = TFormVorbel668::WatchLimitMessage(2);
    EXPECT_NE(std::string::npos, message.find("2 folders not watched")) << message;
    EXPECT_NE(std::string::npos, message.find("sudo sysctl fs.inotify.max_user_watches=")) << message;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Billboard() == message; }, 5000));
    EXPECT_TRUE(Form->BillboardHold);
    EXPECT_EQ(2500, Form->Timer->interval());
    // Serving goes on while the message is held: a request is still answered with 200.
    EXPECT_EQ(200, test::Exchange(port, "GET / HTTP/1.1\r\nHost: t\r\n\r\n").Status());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Billboard() != message; }, 5000));
    // 300 ms more gives a second report time to show up if one were queued, so "once" is checked
    // and not just "at first".
    QTest::qWait(300);
    EXPECT_NE(message, Billboard()) << "said once";
}

}  // namespace
}  // namespace vorbel
