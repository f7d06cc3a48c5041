#pragma once

#include "net/IdThread.h"
#include "platform/Classes.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorbel {

class TIdHTTPSession;
class TIdHTTPDefaultSessionList;

using TOnSessionStartEvent = std::function<void(TIdHTTPSession& Sender)>;
using TOnSessionEndEvent = std::function<void(TIdHTTPSession& Sender)>;

// What the application keeps for one client between requests, found again by the session cookie.
class TIdHTTPSession {
public:
    TIdHTTPSession(std::string ASessionID, std::string ARemoteHost);
    TIdHTTPSession(const TIdHTTPSession&) = delete;
    TIdHTTPSession& operator=(const TIdHTTPSession&) = delete;
    virtual ~TIdHTTPSession() = default;

    // Guards Content against the other requests of the same session.
    void Lock() { ContentLock.lock(); }
    void Unlock() { ContentLock.unlock(); }
    // The list the session is on; none before it is added to one.
    TIdHTTPDefaultSessionList* GetOwner() const { return Owner; }

    std::string SessionID;  // a list gives one to a session added without it
    std::string RemoteHost;
    TStringList Content;  // name=value pairs of the application, under Lock

private:
    friend class TIdHTTPDefaultSessionList;

    // Whether the session went unused for longer than TimeOut milliseconds. Caller holds the
    // owner's lock.
    bool IsSessionStale(int TimeOut) const;

    std::mutex ContentLock;
    TIdHTTPDefaultSessionList* Owner = nullptr;
    std::chrono::steady_clock::time_point LastTimeStamp;  // guarded by the owner's lock
};

// The sessions of one server, with the lookup by cookie, the creation of unique IDs and the
// purge of stale sessions. Every call may come from any thread. The list owns its sessions; a
// session pointer it hands out stays valid until the session is ended, purged or cleared.
class TIdHTTPDefaultSessionList {
public:
    TIdHTTPDefaultSessionList();
    TIdHTTPDefaultSessionList(const TIdHTTPDefaultSessionList&) = delete;
    TIdHTTPDefaultSessionList& operator=(const TIdHTTPDefaultSessionList&) = delete;
    // Ends every session.
    ~TIdHTTPDefaultSessionList();

    // The session of that ID (letter case ignored) and, when RemoteIP is not empty, of that
    // remote host, marked as used now; none when there is no such session.
    TIdHTTPSession* GetSession(const std::string& SessionID, const std::string& RemoteIP);
    // A new session for RemoteIP whose 15-character ID no session of that host has yet.
    TIdHTTPSession* CreateUniqueSession(const std::string& RemoteIP);
    // Takes a session made elsewhere; one without an ID gets a new one.
    TIdHTTPSession* Add(std::unique_ptr<TIdHTTPSession> Session);
    // Ends and frees Session; nothing when it is not on this list.
    void EndSession(TIdHTTPSession* Session);
    // Ends every session not used for longer than SessionTimeout, or every session with PurgeAll.
    void PurgeStaleSessions(bool PurgeAll = false);
    // Ends every session.
    void Clear();
    int Count();

    int SessionTimeout = 0;  // milliseconds; set before the cleaner thread starts
    // Told after a session is added and before an ended one is freed, outside the list's lock.
    TOnSessionStartEvent OnSessionStart;
    TOnSessionEndEvent OnSessionEnd;

private:
    static constexpr std::size_t InitialCapacity = 128;

    // Caller holds SessionLock.
    std::string NewSessionID(const std::string& RemoteIP);
    // Caller holds SessionLock.
    bool IDInUse(const std::string& SessionID, const std::string& RemoteIP) const;
    // Tells OnSessionEnd about each session, then frees it.
    void Finish(std::vector<std::unique_ptr<TIdHTTPSession>> Ended);

    std::mutex SessionLock;
    std::vector<std::unique_ptr<TIdHTTPSession>> Sessions;  // guarded by SessionLock
};

// Purges the stale sessions of a list once a second, and every session when it ends.
class TIdHTTPSessionCleanerThread : public TIdThread {
public:
    explicit TIdHTTPSessionCleanerThread(TIdHTTPDefaultSessionList& ASessionList);

    // Also cuts the current wait short.
    void TerminateThread() override;

protected:
    void RunOnce() override;
    void AfterBody() override;

private:
    static constexpr auto PurgeInterval = std::chrono::milliseconds(1000);

    TIdHTTPDefaultSessionList& SessionList;
    std::mutex WaitLock;
    std::condition_variable Wake;
};

}  // namespace vorbel
