/*
 * Links a second start to the running main window over a local socket in the user's runtime
 * folder. The window's TWindowChannel accepts each caller and writes it one visibility line at
 * once. It then parses the caller's newline-ended lines into foreground requests or message
 * callbacks. TWindowLink connects, blocks for that first line to learn visibility, and then sends
 * lines, each with a bounded wait.
 */
#include "app/WindowChannel.h"

#include "platform/InstanceLock.h"

#include <QWidget>

namespace vorbel {

namespace {

// The channel's lines: the window's answer "visible 0" or "visible 1" when a caller connects,
// then the caller's "message <msg> <wParam> <lParam>" (decimal) and "foreground" lines.
constexpr char VisibleWord[] = "visible";
constexpr char MessageWord[] = "message";
constexpr char ForegroundWord[] = "foreground";
// No line of the channel is longer; a caller that sends more without a line end is cut off.
constexpr qint64 LongestLine = 80;
// How long a second start waits for each step of the running window.
constexpr int WaitMilliseconds = 3000;

QString ChannelPath(const std::string& Name)
{
    // The name is already a full socket path and is used as it stands.
    return QString::fromStdString(Name);
}

}  // namespace

std::string WindowChannelName()
{
    const std::string folder = UserRuntimeFolder();
    // Without a runtime folder the name is empty, and both constructors then do nothing: the
    // channel never listens and the link is never Found.
    return folder.empty() ? std::string() : folder + "/" + MainWindowClassName;
}

TWindowChannel::TWindowChannel(const std::string& Name, QWidget& AWindow, TWindowMessageEvent AOnMessage)
    : Window(AWindow), OnMessage(std::move(AOnMessage))
{
    Server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&Server, &QLocalServer::newConnection, this, &TWindowChannel::Accept);
    if (Name.empty())
        return;
    // Removes a leftover socket file, without which listen would fail on a name already in use.
    QLocalServer::removeServer(ChannelPath(Name));
    Server.listen(ChannelPath(Name));
}

void TWindowChannel::Accept()
{
    while (QLocalSocket* caller = Server.nextPendingConnection()) {
        // Each caller socket is deleted once it disconnects.
        connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
        connect(caller, &QLocalSocket::readyRead, this, [this, caller] { Read(*caller); });
        caller->write(QByteArray(VisibleWord) + (Window.isVisible() ? " 1\n" : " 0\n"));
    }
}

void TWindowChannel::Read(QLocalSocket& Caller)
{
    while (Caller.canReadLine()) {
        // Each line is trimmed and split on single spaces, so a doubled space yields an empty word
        // and the line matches nothing.
        const QList<QByteArray> words = Caller.readLine(LongestLine + 1).trimmed().split(' ');
        if (words.size() == 1 && words[0] == ForegroundWord) {
            Window.raise();
            Window.activateWindow();
        } else if (words.size() == 4 && words[0] == MessageWord) {
            // All three numbers must parse as decimal; a line with any other word is dropped
            // without an answer.
            bool valid[3] = {};
            const auto msg = words[1].toUInt(&valid[0]);
            const auto wParam = words[2].toULongLong(&valid[1]);
            const auto lParam = words[3].toLongLong(&valid[2]);
            if (valid[0] && valid[1] && valid[2] && OnMessage)
                OnMessage(msg, static_cast<std::uintptr_t>(wParam), static_cast<std::intptr_t>(lParam));
        }
    }
    // Once all whole lines are consumed, more than LongestLine bytes still waiting means a line
    // with no end, so the caller is cut off.
    if (Caller.bytesAvailable() > LongestLine)
        Caller.abort();
}

TWindowLink::TWindowLink(const std::string& Name)
{
    if (Name.empty())
        return;
    Socket.connectToServer(ChannelPath(Name));
    // A failed connection leaves Visible empty, so Found is false.
    if (!Socket.waitForConnected(WaitMilliseconds))
        return;
    // A line may arrive in pieces, so reading waits repeatedly, each wait bounded.
    while (!Socket.canReadLine())
        if (!Socket.waitForReadyRead(WaitMilliseconds))
            return;
    const QList<QByteArray> words = Socket.readLine(LongestLine + 1).trimmed().split(' ');
    // A first line of another shape also leaves Visible empty.
    if (words.size() == 2 && words[0] == VisibleWord)
        Visible = words[1] == "1";
}

TWindowLink::~TWindowLink()
{
    if (Socket.state() == QLocalSocket::ConnectedState) {
        Socket.disconnectFromServer();
        // The disconnect may finish at once when nothing is left to write; otherwise this waits so
        // that queued lines leave first.
        if (Socket.state() != QLocalSocket::UnconnectedState)
            Socket.waitForDisconnected(WaitMilliseconds);
    }
}

void TWindowLink::PostMessage(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam)
{
    // Example: PostMessage(5, 7, -1) sends "message 5 7 -1"; the signed LParam survives because
    // the window parses it with toLongLong.
    Send(QByteArray(MessageWord) + ' ' + QByteArray::number(Msg) + ' ' +
         QByteArray::number(static_cast<qulonglong>(WParam)) + ' ' +
         QByteArray::number(static_cast<qlonglong>(LParam)));
}

void TWindowLink::SetForegroundWindow()
{
    Send(ForegroundWord);
}

void TWindowLink::Send(const QByteArray& Line)
{
    // Nothing is sent unless the first answer arrived.
    if (!Found())
        return;
    Socket.write(Line + '\n');
    // Blocks until the line is written or the wait runs out.
    Socket.waitForBytesWritten(WaitMilliseconds);
}

}  // namespace vorbel
