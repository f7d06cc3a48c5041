/*
 * Keeps the server's sessions in a vector under one mutex and hands out raw pointers while the
 * list keeps ownership. Add gives a session without an ID a random 15-character one that no
 * matching session holds. GetSession refreshes a session's timestamp on each lookup. EndSession,
 * PurgeStaleSessions and Clear move ended sessions out under the lock, then report and free them
 * outside it through Finish. The cleaner thread sleeps on a condition variable between purges and
 * purges everything when it ends.
 */
#include "http/IdHTTPSession.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <random>
#include <string_view>
#include <utility>

namespace vorbel {

namespace {

// The first 61 characters of this text make up session IDs.
constexpr std::string_view IDCharacters = "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM1234567890";
// Indexes 0 to 60 of IDCharacters are drawn.
constexpr std::size_t IDAlphabetSize = 61;
constexpr std::size_t IDLength = 15;

bool Matches(const TIdHTTPSession& Session, const std::string& SessionID, const std::string& RemoteIP)
{
    // IDs compare without letter case. An empty RemoteIP matches a session of any host, so "abc"
    // and "" find a session with ID "ABC" from any host.
    return SameText(Session.SessionID, SessionID) &&
           (RemoteIP.empty() || SameText(Session.RemoteHost, RemoteIP));
}

}  // namespace

// ---- TIdHTTPSession

TIdHTTPSession::TIdHTTPSession(std::string ASessionID, std::string ARemoteHost)
    : SessionID(std::move(ASessionID)), RemoteHost(std::move(ARemoteHost)),
      LastTimeStamp(std::chrono::steady_clock::now())
{
}

bool TIdHTTPSession::IsSessionStale(int TimeOut) const
{
    // For example, a TimeOut of 60000 makes a session stale once 60 seconds have passed since its
    // last lookup or addition.
    return std::chrono::steady_clock::now() - LastTimeStamp > std::chrono::milliseconds(TimeOut);
}

// ---- TIdHTTPDefaultSessionList

TIdHTTPDefaultSessionList::TIdHTTPDefaultSessionList()
{
    Sessions.reserve(InitialCapacity);
}

TIdHTTPDefaultSessionList::~TIdHTTPDefaultSessionList()
{
    // Clear runs OnSessionEnd for each remaining session before the vector frees them.
    Clear();
}

TIdHTTPSession* TIdHTTPDefaultSessionList::GetSession(const std::string& SessionID,
                                                      const std::string& RemoteIP)
{
    std::lock_guard lock(SessionLock);
    for (const auto& session : Sessions)
        if (Matches(*session, SessionID, RemoteIP)) {
            // The lookup counts as use, so an active session is not purged.
            session->LastTimeStamp = std::chrono::steady_clock::now();
            return session.get();
        }
    return nullptr;
}

TIdHTTPSession* TIdHTTPDefaultSessionList::CreateUniqueSession(const std::string& RemoteIP)
{
    // The empty ID makes Add generate one under the list's lock.
    return Add(std::make_unique<TIdHTTPSession>("", RemoteIP));
}

TIdHTTPSession* TIdHTTPDefaultSessionList::Add(std::unique_ptr<TIdHTTPSession> Session)
{
    TIdHTTPSession* added = Session.get();
    {
        std::lock_guard lock(SessionLock);
        // The ID is generated and the session stored under the same lock, so two concurrent adds
        // cannot receive the same ID.
        if (added->SessionID.empty())
            added->SessionID = NewSessionID(added->RemoteHost);
        added->Owner = this;
        added->LastTimeStamp = std::chrono::steady_clock::now();
        Sessions.push_back(std::move(Session));
    }
    // Called after the lock is released: the mutex is not recursive, so a handler calling back
    // into the list would otherwise deadlock.
    if (OnSessionStart)
        OnSessionStart(*added);
    return added;
}

std::string TIdHTTPDefaultSessionList::NewSessionID(const std::string& RemoteIP)
{
    // Drawn from the system's entropy source: an ID that could be guessed from the time it was
    // made would let anyone take over the session.
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, IDAlphabetSize - 1);
    std::string id(IDLength, ' ');
    // Drawing repeats until no session matching this host holds the ID. With an empty host, the ID
    // is checked against every session.
    do
        std::generate(id.begin(), id.end(), [&] { return IDCharacters[pick(entropy)]; });
    while (IDInUse(id, RemoteIP));
    return id;
}

bool TIdHTTPDefaultSessionList::IDInUse(const std::string& SessionID, const std::string& RemoteIP) const
{
    return std::any_of(Sessions.begin(), Sessions.end(),
                       [&](const auto& session) { return Matches(*session, SessionID, RemoteIP); });
}

void TIdHTTPDefaultSessionList::EndSession(TIdHTTPSession* Session)
{
    // The session is moved out under the lock, and its end event and destruction run outside it.
    std::vector<std::unique_ptr<TIdHTTPSession>> ended;
    {
        std::lock_guard lock(SessionLock);
        const auto found = std::find_if(Sessions.begin(), Sessions.end(),
                                        [Session](const auto& item) { return item.get() == Session; });
        if (found == Sessions.end())
            return;
        ended.push_back(std::move(*found));
        Sessions.erase(found);
    }
    Finish(std::move(ended));
}

void TIdHTTPDefaultSessionList::PurgeStaleSessions(bool PurgeAll)
{
    std::vector<std::unique_ptr<TIdHTTPSession>> ended;
    {
        std::lock_guard lock(SessionLock);
        // Walking backwards keeps the remaining indexes valid after each erase.
        for (auto i = Sessions.size(); i-- > 0;)
            if (PurgeAll || Sessions[i]->IsSessionStale(SessionTimeout)) {
                ended.push_back(std::move(Sessions[i]));
                Sessions.erase(Sessions.begin() + static_cast<std::ptrdiff_t>(i));
            }
    }
    Finish(std::move(ended));
}

void TIdHTTPDefaultSessionList::Clear()
{
    PurgeStaleSessions(true);
    std::lock_guard lock(SessionLock);
    // Releases the space a large list grew to, then reserves the starting size again.
    Sessions.shrink_to_fit();
    Sessions.reserve(InitialCapacity);
}

int TIdHTTPDefaultSessionList::Count()
{
    std::lock_guard lock(SessionLock);
    return static_cast<int>(Sessions.size());
}

void TIdHTTPDefaultSessionList::Finish(std::vector<std::unique_ptr<TIdHTTPSession>> Ended)
{
    for (auto& session : Ended) {
        // Owner is cleared before OnSessionEnd, so the handler sees the session as no longer on
        // any list.
        session->Owner = nullptr;
        if (OnSessionEnd)
            OnSessionEnd(*session);
        session.reset();
    }
}

// ---- TIdHTTPSessionCleanerThread

TIdHTTPSessionCleanerThread::TIdHTTPSessionCleanerThread(TIdHTTPDefaultSessionList& ASessionList)
    : TIdThread(true, "Session Cleaner"), SessionList(ASessionList)
{
}

void TIdHTTPSessionCleanerThread::TerminateThread()
{
    TIdThread::TerminateThread();
    // Taken once so that a wait between its test of Terminated and its sleep cannot miss the call.
    {
        std::lock_guard lock(WaitLock);
    }
    Wake.notify_all();
}

void TIdHTTPSessionCleanerThread::RunOnce()
{
    {
        std::unique_lock lock(WaitLock);
        // Wakes after a second or as soon as termination is signalled.
        Wake.wait_for(lock, PurgeInterval, [this] { return Terminated(); });
    }
    // Once terminated, the final pass ends every session rather than only the stale ones.
    SessionList.PurgeStaleSessions(Terminated());
}

void TIdHTTPSessionCleanerThread::AfterBody()
{
    SessionList.PurgeStaleSessions(true);
}

}  // namespace vorbel
