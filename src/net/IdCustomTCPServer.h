#pragma once

#include "net/IdConnectionBound.h"
#include "net/IdContext.h"
#include "net/IdScheduler.h"
#include "net/IdServerIOHandler.h"
#include "net/IdSocketHandle.h"
#include "net/IdStack.h"
#include "net/IdThread.h"
#include "net/IdThreadSafe.h"
#include "platform/BurstGate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vorbel {

class TIdCustomTCPServer;

// Whether listening sockets may be bound while connections of an earlier run of the port wait
// out their close. rsOSDependent allows it on this platform, as its servers do.
enum TIdReuseSocket { rsOSDependent, rsTrue, rsFalse };

// Why a connection was closed without being served.
enum class TIdShedReason {
    MadeRoom,   // closed to make room for a new connection at the bound
    ShareHeld,  // refused: its client holds its share of the bound already
    Full,       // refused: the bound is full and no connection waits for anything
    NoThread,   // refused: no thread could be had for it
    FairShare,  // refused: the bound is full and its client holds its fair share of it
};

// Accepts the connections of one binding and hands each to a context on a thread of its own, or
// hands listening on to a new listener and serves the connection itself.
class TIdListenerThread : public TIdThread {
public:
    TIdListenerThread(TIdCustomTCPServer* AOwnerServer, TIdSocketHandle* ABinding);

    // Also wakes the accept wait, so that a stop is noticed at once.
    void TerminateThread() override;
    // Ends this listener after its current step without touching the listening socket, which
    // the listener that goes on waits on.
    void HandOff();

    TIdSocketHandle* ListenBinding;
    TIdCustomTCPServer* OwnerServer;
    std::function<void(TIdThread&)> ListenerBeforeRun;

protected:
    void BeforeRunning() override;
    // Releases the listening socket, unless listening went on elsewhere.
    void AfterRunning() override;
    // The accept step: one connection accepted and started, or none when stopped.
    void RunOnce() override;

private:
    std::atomic<bool> HandedOff = false;
};

// Listens on every binding and gives each accepted connection a context and a thread of its
// own, in which ServeConnection runs until it answers false. A descendant overrides
// HandleConnect, ServeConnection and HandleDisconnect. Not copyable; used from one thread (the
// one that switches it), apart from the hooks, which run on connection threads.
class TIdCustomTCPServer : public TIdComponent {
public:
    TIdCustomTCPServer() = default;
    // Stops serving. A descendant whose hooks use its own members stops in its own destructor.
    ~TIdCustomTCPServer() override;

    bool GetActive() const { return Active; }
    // Starts or stops serving. Stopping closes every connection and waits for its thread.
    // Throws EIdCouldNotBindSocket when a binding's port cannot be bound; Active stays false.
    virtual void SetActive(bool Value);

    TIdSocketHandles& Bindings() { return FBindings; }
    void SetBindings(const TIdSocketHandles& Value) { FBindings.Assign(Value); }
    int GetDefaultPort() const { return FBindings.DefaultPort; }
    void SetDefaultPort(int Value) { FBindings.DefaultPort = Value; }
    TIdServerIOHandler* GetIOHandler() const { return IOHandler; }
    // Uses Value (not owned) instead of a handler the server makes itself.
    void SetIOHandler(TIdServerIOHandler* Value);
    TIdScheduler* GetScheduler() const { return Scheduler; }
    // Uses Value (not owned). Throws EIdException while the server is active.
    void SetScheduler(TIdScheduler* Value);

    int ListenQueue = 15;
    // The largest number of live connections; 0 for no limit. At the bound a client that holds
    // its fair share (MaxConnections shared among the clients present, at least MinFairShare) is
    // refused (RefuseConnection), unless it has an idle connection of its own to give up. Any
    // other client's connection takes the place of one of the client holding the most (an IPv6
    // /64 counts first as a whole, then each of its addresses); of that client's, the one that
    // has waited longest (see TIdContext::TWait): one waiting for its next request first, then one
    // waiting for the rest of a request, then one whose client has taken nothing of its response
    // for longest (a second at least), then the one answered longest ago. When none waits, the
    // next client is asked; when no connection waits, the new one is refused. Read at the start.
    int MaxConnections = 0;
    // The most connections one client (an IPv4 address, an IPv6 address) holds at once; 0 for no
    // share. An IPv6 /64 as a whole holds at most half of MaxConnections. A connection beyond
    // either takes the place of its client's longest idle one, or is refused. Read at the start.
    int MaxConnectionsPerClient = 0;
    // The least a client's fair share of a full bound comes to, however many clients share it.
    // Read at the start.
    int MinFairShare = 16;
    // A connection whose peer stops taking what is sent is dropped within this many ms (and not
    // before half of it): the send fails with code 10035. A slow peer that keeps taking bytes is
    // never dropped. 0 waits without limit.
    int WriteTimeout = 0;
    TIdReuseSocket ReuseSocket = rsOSDependent;
    // Kept for callers that set it; the stop waits for every thread however long it takes.
    int TerminateWaitTime = 5000;

    std::function<void(TIdCustomTCPServer&)> OnAfterBind;
    std::function<void(TIdThread&)> OnBeforeListenerRun;
    std::function<void(TIdContext&)> OnConnect;
    std::function<void(TIdContext&)> OnDisconnect;
    std::function<void(TIdThread&, const std::exception&)> OnListenException;
    // Told the first connection of each burst closed without being served (a burst ends after
    // ShedBurstQuiet without one); called on the thread that closed it. GetShedCount counts all.
    std::function<void(TIdShedReason, const std::string& RemoteIP)> OnConnectionShed;
    static constexpr std::chrono::seconds ShedBurstQuiet{10};
    // The per-connection work of a server that does not override ServeConnection.
    std::function<void(TIdContext&)> ExecuteHandler;

    // The live connections.
    TIdContextThreadList ContextList;

    // Connections closed without being served for Reason since the server was made.
    std::uint64_t GetShedCount(TIdShedReason Reason) const;
    // Takes AContext out of the bound: it no longer counts against MaxConnections or its client's
    // share, and is never closed to make room. For connections that have a bound of their own.
    void KeepOutsideBound(TIdContext& AContext);

protected:
    virtual void BeforeStartServing() {}
    virtual void NoteNewContext(TIdContext&) {}
    virtual void ConnectionStarting(TIdContext& AContext);
    virtual void ConnectionEnding(TIdContext& AContext);
    virtual void AfterBindAll();
    virtual void HandleConnect(TIdContext& AContext);
    virtual void HandleDisconnect(TIdContext& AContext);
    // One pass of the connection's work; false ends the connection.
    virtual bool ServeConnection(TIdContext& AContext);
    // Tells the client of a connection that is refused why, before it is closed.
    virtual void RefuseConnection(TIdIOHandler&, TIdShedReason) {}
    virtual void StartServing();
    virtual void StopServing();

private:
    friend class TIdListenerThread;

    // The accept step of Listener.
    void AcceptConnection(TIdListenerThread& Listener);
    static std::unique_ptr<TIdTCPConnection> ConnectionOver(std::unique_ptr<TIdIOHandler> Handler);
    // Whether Connection may be served, after making room for it when the bound or its client's
    // share is full; its place under the bound goes to Place. A connection that may not is refused.
    bool Admit(TIdTCPConnection& Connection, TIdConnectionBound::TPlace& Place);
    static TIdShedReason ShedReasonOf(TIdConnectionBound::TAdmission Admission);
    // Closes a connection to make room for a new one of Client, in the order of MaxConnections, or
    // with OwnIdleOnly Client's own longest idle one, and gives its place to Place. False when no
    // connection may go.
    bool MakeRoom(const std::string& Client, bool OwnIdleOnly, TIdConnectionBound::TPlace& Place);
    // Caller holds ContextList's lock, as for the next three. Claims (TIdContext::ClaimWait) the
    // connection to close of the client holding the most that has one, with its wait in Word.
    TIdContext* ClaimFromTheMostHolding(const std::vector<TIdContext*>& Contexts, std::uint64_t& Word);
    static std::vector<TIdContext*> ContextsOf(const std::vector<TIdContext*>& Contexts,
                                               const std::string& Client);
    static TIdContext* ClaimLongestWaiting(const std::vector<TIdContext*>& Contexts, bool IdleOnly,
                                           std::uint64_t& Word);
    // The connection among Contexts that has waited longest, in the order of MaxConnections (with
    // IdleOnly, only those waiting for their next request), with its wait in Word; none when no
    // connection waits.
    static TIdContext* LongestWaiting(const std::vector<TIdContext*>& Contexts, bool IdleOnly,
                                      std::uint64_t& Word);
    // Closes Connection without waiting for its client; resets it when it waits for its Reader.
    static void CloseForRoom(TIdTCPConnection& Connection, bool Reader);
    // Tells the client of Connection why it is not served, closes it and counts it.
    void Refuse(TIdTCPConnection& Connection, TIdShedReason Reason);
    void NoteShed(TIdShedReason Reason, const std::string& RemoteIP);
    // A connection gets its thread one of three ways, each the cheapest at its moment, and every
    // one passes Admit and is started here alike:
    //  1. accepted by a listener that can hand listening on to a new listener (HandOffListening):
    //     it runs on the listener's own OS thread, which is awake already;
    //  2. accepted by a listener that cannot (a stop has begun, no thread to be had): a parked OS
    //     thread is woken for it, or a new one made (TThread::Resume);
    //  3. taken from the queue by a connection that ends (TakeWaitingConnection): it runs on the
    //     ending connection's OS thread once that is done with it, or, while the ending
    //     connection's close may still wait for its client, on a parked or new one.
    // Gives Connection, which came through Binding and holds Place, a context and starts it on
    // the thread of Yarn; when no thread can be had, the client is told so (RefuseConnection) and
    // the yarn ends unrun.
    void StartConnection(std::unique_ptr<TIdTCPConnection> Connection, TIdConnectionBound::TPlace Place,
                         TIdSocketHandle& Binding, TIdUnstartedYarn Yarn);
    // Starts a new listener on the binding of Current in its place, so that the connection Current
    // has just accepted can run on Current's thread without waking another; false when the server
    // stops or no listener can start, and Current listens on.
    bool HandOffListening(TIdListenerThread& Current);
    // Starts the next connection already waiting on the binding of Ending, whose client is gone,
    // on the thread of Ending once it is done with it.
    void TakeWaitingConnection(TIdContext& Ending);
    void BindAll();
    // Undoes a start that failed part-way: stops what started and closes what was bound, so that
    // nothing serves while Active is false.
    void AbandonStart();
    void StartListeners();
    std::unique_ptr<TIdListenerThread> NewListener(TIdSocketHandle& Binding, const std::string& ThreadName);
    void StopListeners();
    void CloseConnections();

    std::atomic<bool> Active = false;
    TIdConnectionBound Bound;
    static constexpr int ShedReasons = 5;
    std::atomic<std::uint64_t> ShedCounts[ShedReasons] = {};
    TBurstGate ShedBursts[ShedReasons] = {TBurstGate(ShedBurstQuiet), TBurstGate(ShedBurstQuiet),
                                          TBurstGate(ShedBurstQuiet), TBurstGate(ShedBurstQuiet),
                                          TBurstGate(ShedBurstQuiet)};
    // Held shared while a connection thread takes a waiting connection, and once exclusively by
    // a stop, which so never misses a connection taken that way.
    std::shared_mutex TakeLock;
    TIdSocketHandles FBindings;
    TIdServerIOHandler* IOHandler = nullptr;
    std::unique_ptr<TIdServerIOHandler> OwnedIOHandler;
    TIdScheduler* Scheduler = nullptr;
    std::unique_ptr<TIdScheduler> OwnedScheduler;
    // Made by the start and by each hand-off, freed once ended (by a later hand-off, or by the
    // stop after it has ended them); guarded by ListenersLock.
    std::vector<std::unique_ptr<TIdListenerThread>> Listeners;
    std::mutex ListenersLock;
};

}  // namespace vorbel
