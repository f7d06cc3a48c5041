/*
 * Checks the channel a running window opens at a socket path, and the link a second start uses to
 * reach it. The link can find the window, ask whether it is visible, post messages to it and ask
 * it to come forward. Each test builds a TWindowChannel around a QWidget on the test thread and
 * drives a TWindowLink from another thread through RunCaller, so the channel's events are handled
 * while the caller blocks. Messages that arrive are gathered in order by Recorder.
 */
#include "app/WindowChannel.h"

#include "AppEnvironment.h"
#include "support/TempDir.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace vorbel {
namespace {

using test::TempDir;
using TMessage = std::tuple<std::uint32_t, std::uintptr_t, std::intptr_t>;

class WindowChannelTest : public ::testing::Test {
protected:
    // Runs Caller on a thread of its own, as a second start would, while this thread runs the
    // window's events; returns when the caller is done.
    static void RunCaller(const std::function<void()>& Caller)
    {
        std::atomic<bool> done = false;
        // The caller must be on another thread: qWaitFor below keeps this thread's event loop
        // turning, which the channel needs in order to answer a caller that blocks.
        std::thread caller([&] {
            Caller();
            done = true;
        });
        // The 20 s limit only bounds a hung caller; join still waits for the thread either way.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
        caller.join();
    }

    TWindowMessageEvent Recorder()
    {
        return [this](std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
            Messages.emplace_back(Msg, WParam, LParam);
        };
    }

    TempDir Folder;
    // The socket sits in this test's own temporary folder, so tests never meet each other's
    // channel.
    const std::string Name = Folder.Path + "/" + MainWindowClassName;
    QWidget Window;
    std::vector<TMessage> Messages;
};

TEST_F(WindowChannelTest, AHiddenWindowIsFoundAndGetsThePostedMessagesInOrder)
{
    const TWindowChannel channel(Name, Window, Recorder());
    ASSERT_TRUE(channel.Listening());
    bool found = false;
    bool visible = true;
    RunCaller([&] {
        TWindowLink link(Name);
        found = link.Found();
        visible = link.IsWindowVisible();
        link.PostMessage(WM_SHOWMAINWINDOW, ShowMainWindowParam, 0);
        link.PostMessage(7, UINTPTR_MAX, -3);
        link.SetForegroundWindow();
    });
    EXPECT_TRUE(found);
    EXPECT_FALSE(visible);
    EXPECT_TRUE(QTest::qWaitFor([this] { return Messages.size() >= 2; }, 5000));
    // Messages come in the order posted with all three values kept, including the largest unsigned
    // WParam and a negative LParam; the foreground request adds no message.
    const std::vector<TMessage> expected = {{0x8000, 668, 0}, {7, UINTPTR_MAX, -3}};
    EXPECT_EQ(expected, Messages);
    EXPECT_FALSE(Window.isVisible()) << "a foreground request does not show a hidden window";
}

TEST_F(WindowChannelTest, AVisibleWindowSaysSoAndComesToTheForeground)
{
    QWidget other;
    Window.setGeometry(0, 0, 100, 100);
    other.setGeometry(200, 0, 100, 100);
    Window.show();
    other.show();
    // The other window holds the focus first, so Window becoming active can only come from the
    // link's request.
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const TWindowChannel channel(Name, Window, Recorder());
    bool visible = false;
    RunCaller([&] {
        TWindowLink link(Name);
        visible = link.IsWindowVisible();
        link.SetForegroundWindow();
    });
    EXPECT_TRUE(visible);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(WindowChannelTest, NoListenerMeansNoWindow)
{
    // Neither a path with no channel behind it nor an empty name may be found, and posting through
    // such a link must still return.
    for (const std::string& name : {Name, std::string()}) {
        bool found = true;
        RunCaller([&] {
            TWindowLink link(name);
            found = link.Found();
            link.PostMessage(WM_SHOWMAINWINDOW, ShowMainWindowParam, 0);
            link.SetForegroundWindow();
        });
        EXPECT_FALSE(found) << name;
    }
    EXPECT_FALSE(TWindowChannel("", Window, Recorder()).Listening());
}

TEST_F(WindowChannelTest, ALeftoverAtTheNameIsReplacedAndTheSocketIsTheUsersAlone)
{
    Folder.Write(MainWindowClassName, "left over by a run that died");
    const TWindowChannel channel(Name, Window, Recorder());
    ASSERT_TRUE(channel.Listening());
    struct stat info {};
    ASSERT_EQ(0, ::stat(Name.c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // No permission bit for group or others may be set on the socket.
    EXPECT_EQ(0u, info.st_mode & 077);
}

TEST_F(WindowChannelTest, LinesTheWindowDoesNotKnowAreIgnoredAndAnEndlessOneCutsTheCallerOff)
{
    const TWindowChannel channel(Name, Window, Recorder());
    QByteArray greeting;
    bool cutOff = false;
    RunCaller([&] {
        QLocalSocket caller;
        caller.connectToServer(QString::fromStdString(Name));
        if (!caller.waitForConnected(5000) || !caller.waitForReadyRead(5000))
            return;
        greeting = caller.readLine();
        // Only the last line is a well-formed message; the others are an unknown word, a bad
        // number, too many fields, an empty line and a foreground request, and none of them is
        // recorded.
        caller.write(
            "hello\nmessage 1 2\nmessage x 1 2\nmessage 1 2 3 4\n\nforeground now\nmessage 32768 668 0\n");
        // 200 bytes with no line end, after which the channel is expected to drop the caller.
        caller.write(QByteArray(200, 'm'));
        caller.waitForBytesWritten(5000);
        cutOff = caller.waitForDisconnected(5000);
    });
    // The channel greets each caller with the window's visibility before it reads any line.
    EXPECT_EQ("visible 0\n", greeting);
    EXPECT_TRUE(cutOff);
    EXPECT_EQ((std::vector<TMessage>{{0x8000, 668, 0}}), Messages);
}

}  // namespace
}  // namespace vorbel
