#pragma once

#include "platform/BurstGate.h"
#include "platform/UserFiles.h"
#include "server/TextCharset.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vorbel {

class TIdContext;
class TIdHTTPServer;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;
class TAppendFile;
class TFileStream;
class TLiveReload;

// Told the full path of each file handed to the engine; called on connection threads.
using TFileServedEvent = std::function<void(const std::string& FileName)>;
// Told the error that made the request log switch itself off; called on the thread that wrote.
using TLogFailedEvent = std::function<void(const std::string& Message)>;
// Told the first failure of each burst of failures to accept connections; called on the listener.
using TListenFailedEvent = std::function<void(const std::string& Message)>;
// Told the document of each request answered 404 (the site's own paths only); called on
// connection threads.
using TNotFoundEvent = std::function<void(const std::string& Document)>;
// Told on the watcher's thread how many folders are left unwatched for the budget of watches, when
// that number changes (0 once every folder is watched again).
using TWatchLimitEvent = std::function<void(std::size_t Unwatched)>;

// Serves the files under one site root over HTTP and keeps the request log.
// All members but HandleCommandGet are for the window's thread.
class THomeServer {
public:
    // The log lives in LogFileName; the program keeps it beside the executable, or in the user's
    // state folder when the executable's folder is not the user's to write (see UserFileName).
    explicit THomeServer(std::string ALogFileName = UserFileName("vorbel.log", TUserFileKind::State));
    // Stops serving (with its log line), then closes the log.
    ~THomeServer();
    THomeServer(const THomeServer&) = delete;
    THomeServer& operator=(const THomeServer&) = delete;

    bool GetActive() const;
    // Starts or stops serving on the port. Throws a plain Exception: PortBusy when the port is
    // taken, PortDenied when binding it needs privileges, otherwise the failure's own message.
    void SetActive(bool Value);

    // The port that the next start serves on: that of the bindings set, else the one set, else 80.
    int GetPort() const;
    void SetPort(int Value);

    // Whether the next start keeps connections open for further requests (on unless set);
    // off, each connection carries one request.
    bool GetKeepAlive() const;
    void SetKeepAlive(bool Value);

    const std::string& GetSiteRoot() const { return SiteRoot; }
    // Takes effect at the next start: connection threads serve the root the start found.
    void SetSiteRoot(const std::string& Value) { SiteRoot = Value; }
    void SetOnFileServed(TFileServedEvent Handler) { OnFileServed = std::move(Handler); }
    // Set before serving starts.
    void SetOnLogFailed(TLogFailedEvent Handler) { OnLogFailed = std::move(Handler); }
    // Set before serving starts.
    void SetOnListenFailed(TListenFailedEvent Handler) { OnListenFailed = std::move(Handler); }

    // The size past which vorbel.log is renamed vorbel.log.1 (replacing the one before) and a new
    // log starts; 0 for no bound. Set while the log is off.
    void SetMaxLogSize(std::int64_t Value) { MaxLogSize = Value; }

    // Whether pages reload in the browsers that show them when a file of the site is saved (see
    // TLiveReload); off unless set. Takes effect at once, also while serving.
    bool GetLiveReload() const;
    void SetLiveReload(bool Value);
    // Set before serving starts.
    void SetOnNotFound(TNotFoundEvent Handler) { OnNotFound = std::move(Handler); }
    void SetOnWatchLimit(TWatchLimitEvent Handler);
    // The live reload's channels and watcher; tests look at them.
    TLiveReload& Reloader() { return *LiveReload; }

    bool GetLogEnabled() const { return LogEnabled; }
    // Opens the log file (appending) or closes it. Throws EInOutError; ErrorCode
    // ErrorSharingViolation when another process holds the log. A write that fails later never
    // fails a request: the log switches itself off and tells OnLogFailed.
    void SetLogEnabled(bool Value);

    // The request handler, run on the connection's thread for HEAD, GET and POST.
    void HandleCommandGet(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                          TIdHTTPResponseInfo& AResponseInfo);

    // The HTTP server: its bindings tell where it listens; tests bind their own.
    TIdHTTPServer& GetServer() { return *Server; }
    const std::string& GetLogFileName() const { return LogFileName; }

private:
    static constexpr std::int64_t DefaultMaxLogSize = std::int64_t{64} << 20;
    // How much of one value a log entry holds at most, marker of the cut included.
    static constexpr std::size_t MaxLogValueSize = 2048;
    // Bounds on what a client may make the server hold or wait for.
    static constexpr int MaxConnections = 4096;
    // A whole office behind one address still gets its connections.
    static constexpr int MaxConnectionsPerClient = MaxConnections / 4;
    // Listener failures closer together than this are one burst, told once.
    static constexpr std::chrono::seconds ListenFailureQuiet{10};
    static constexpr int IdleTimeout = 30000;
    static constexpr int KeepAliveTimeout = 15000;
    static constexpr int MaxRequestsPerConnection = 1000;
    static constexpr int MaxRequestLineSize = 8 << 10;
    static constexpr int HeadTimeout = 30000;
    static constexpr int WriteTimeout = 60000;
    static constexpr int MaxHeaderSize = 64 << 10;
    static constexpr std::int64_t MaxBodySize = 1 << 20;

    void OpenLog();
    // Caller holds LogLock. Appends Text, one or more whole lines, in one write; starts a new log
    // when the file has grown past MaxLogSize.
    void WriteLog(const std::string& Text);
    // Caller holds LogLock. Renames the log to its ".1" name and starts a new one with the lines
    // a log starts with.
    void RotateLog();
    std::string ServerStateLine() const;
    void WriteServerStateLine();
    void WriteRequestEntry(const TIdHTTPRequestInfo& ARequestInfo);
    // A line of its own that tells what the server did beside serving: Head, then Text.
    void WriteNote(const char* Head, const std::string& Text);
    // Caller holds LogLock. Closes the log after a failed write and reports Message.
    void SwitchLogOffAfterFailure(const std::string& Message);
    void ListenFailed(const std::exception& E);
    // The answer for a file that could not be opened for the error ErrorCode.
    static int OpenFailureStatus(int ErrorCode);
    // Answers 404, with the site's own 404.html as the body when the root holds one, and tells
    // OnNotFound.
    void AnswerMissing(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo);

    std::unique_ptr<TIdHTTPServer> Server;
    std::string SiteRoot;
    // The root being served, which the log's start and stop lines name: copied from SiteRoot at
    // each start, while no connection thread runs. SiteRoot itself is the window's alone.
    std::string ServedRoot;
    TFileServedEvent OnFileServed;
    TLogFailedEvent OnLogFailed;
    TListenFailedEvent OnListenFailed;
    TBurstGate ListenFailures{ListenFailureQuiet};
    TNotFoundEvent OnNotFound;
    std::unique_ptr<TLiveReload> LiveReload;
    TFileContentTypes ContentTypes;
    // Read by connection threads without LogLock; written under it.
    std::atomic<bool> LogEnabled = false;
    std::unique_ptr<TAppendFile> LogFile;
    std::int64_t MaxLogSize = DefaultMaxLogSize;
    std::string LogFileName;
    std::mutex LogLock;
};

// The one site server of the program; created and destroyed by the program's start-up list.
extern THomeServer* HomeServer;

}  // namespace vorbel
