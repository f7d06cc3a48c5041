#pragma once

#include <QLocalServer>
#include <QLocalSocket>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace vorbel {

// The message that asks the hidden main window to show itself (the first application-defined
// message number), and the wParam it must carry.
inline constexpr std::uint32_t WM_SHOWMAINWINDOW = 0x8000;
inline constexpr std::uintptr_t ShowMainWindowParam = 668;

// The main window's class name; its channel is named after it.
inline constexpr char MainWindowClassName[] = "TFormVorbel668";

// The socket through which a second start reaches the running main window: the window class
// name in the user's runtime folder. Empty when the user has no runtime folder.
std::string WindowChannelName();

// A window message as it travels over the channel.
using TWindowMessageEvent =
    std::function<void(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam)>;

// The running main window's end of the channel. Each caller is told at once whether Window is
// visible; then every message it posts goes to OnMessage and every foreground request raises and
// activates Window. Main thread only.
class TWindowChannel : public QObject {
public:
    // Listens at Name, reachable by this user only. The caller holds the instance lock, so a
    // socket already at Name is the leftover of a run that ended without removing it, and is
    // replaced. Listening() tells whether it worked.
    TWindowChannel(const std::string& Name, QWidget& AWindow, TWindowMessageEvent AOnMessage);

    bool Listening() const { return Server.isListening(); }

private:
    void Accept();
    void Read(QLocalSocket& Caller);

    QWidget& Window;
    TWindowMessageEvent OnMessage;
    QLocalServer Server;
};

// A second start's handle on the running main window, found through the window's channel.
// Each call waits a bounded time for the other side.
class TWindowLink {
public:
    // Finds the window listening at Name and learns whether it is visible.
    explicit TWindowLink(const std::string& Name);
    ~TWindowLink();
    TWindowLink(const TWindowLink&) = delete;
    TWindowLink& operator=(const TWindowLink&) = delete;

    // False when no window listens at the name or it did not answer.
    bool Found() const { return Visible.has_value(); }
    bool IsWindowVisible() const { return Visible.value_or(false); }
    // Queues the message for the window; returns at once.
    void PostMessage(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
    // Asks the window to raise and activate itself.
    void SetForegroundWindow();

private:
    void Send(const QByteArray& Line);

    QLocalSocket Socket;
    std::optional<bool> Visible;
};

}  // namespace vorbel
