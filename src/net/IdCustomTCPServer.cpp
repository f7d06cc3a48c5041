#include "net/IdCustomTCPServer.h"

#include "platform/ScopeGuard.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace vorbel {

namespace {

// A client that takes nothing of its response for less than this is not closed to make room: it
// may only be slower than the server for a moment.
constexpr std::int64_t MinReaderStall = 1000;

std::string PeerIP(TIdTCPConnection& Connection)
{
    TIdIOHandlerSocket* socket = Connection.Socket();
    return socket && socket->Binding() ? socket->Binding()->RemoteIP : std::string();
}

// Milliseconds since the system last sent data of Connection: for a connection that waits for its
// reader, how long the reader has taken nothing.
std::int64_t ReaderStall(TIdTCPConnection& Connection)
{
    TIdIOHandlerSocket* socket = Connection.Socket();
    if (!socket || !socket->Binding())
        return 0;
    // The descriptor may have been closed by the connection's thread meanwhile, and even reused:
    // that only gives a wrong answer for a connection that is going anyway.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket->Binding()->SocketHandle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return 0;
    return info.tcpi_last_data_sent;
}

// Rank of a wait in the order in which connections make room; 0 for one that never does.
int RoomRank(TIdContext::TWait Wait)
{
    switch (Wait) {
    case TIdContext::TWait::NextRequest:
        return 1;
    case TIdContext::TWait::Request:
        return 2;
    case TIdContext::TWait::Reader:
        return 3;
    case TIdContext::TWait::Nothing:
        break;
    }
    return 0;
}

}  // namespace

// ---- TIdListenerThread

TIdListenerThread::TIdListenerThread(TIdCustomTCPServer* AOwnerServer, TIdSocketHandle* ABinding)
    : TIdThread(true, ""), ListenBinding(ABinding), OwnerServer(AOwnerServer)
{
}

void TIdListenerThread::TerminateThread()
{
    TIdThread::TerminateThread();
    if (!HandedOff)
        ListenBinding->Interrupt();
}

void TIdListenerThread::HandOff()
{
    HandedOff = true;
    TIdThread::TerminateThread();
}

void TIdListenerThread::BeforeRunning()
{
    if (ListenerBeforeRun)
        ListenerBeforeRun(*this);
}

void TIdListenerThread::AfterRunning()
{
    if (!HandedOff)
        ListenBinding->ReleaseSocket();
}

void TIdListenerThread::RunOnce()
{
    OwnerServer->AcceptConnection(*this);
}

// ---- TIdCustomTCPServer

TIdCustomTCPServer::~TIdCustomTCPServer()
{
    try {
        SetActive(false);
    } catch (...) {
        // Nothing can be reported from a destructor; the stop has closed what it could.
    }
}

void TIdCustomTCPServer::SetActive(bool Value)
{
    if (Value == Active)
        return;
    if (Value) {
        BeforeStartServing();
        StartServing();
    } else {
        StopServing();
    }
}

void TIdCustomTCPServer::SetIOHandler(TIdServerIOHandler* Value)
{
    if (OwnedIOHandler && OwnedIOHandler.get() != Value)
        OwnedIOHandler.reset();
    IOHandler = Value;
}

void TIdCustomTCPServer::SetScheduler(TIdScheduler* Value)
{
    if (Active)
        throw EIdException("Cannot change the scheduler while the server is Active.");
    if (OwnedScheduler && OwnedScheduler.get() != Value)
        OwnedScheduler.reset();
    Scheduler = Value;
}

void TIdCustomTCPServer::StartServing()
{
    if (FBindings.Count() == 0) {
        FBindings.Add();
        if (GStack().SupportsIPv6())
            FBindings.Add().SetIPVersion(Id_IPv6);
    }
    if (!IOHandler) {
        OwnedIOHandler = std::make_unique<TIdServerIOHandlerStack>();
        IOHandler = OwnedIOHandler.get();
    }
    IOHandler->PrepareHandler();
    if (!Scheduler) {
        OwnedScheduler = std::make_unique<TIdSchedulerOfThreadDefault>();
        OwnedScheduler->Name = Name + "Scheduler";
        Scheduler = OwnedScheduler.get();
    }
    Scheduler->PrepareScheduler();
    Bound.SetLimits(MaxConnections, MaxConnectionsPerClient, MinFairShare);
    // Stopping may report a failure of its own, which then goes instead.
    RunOrUndo(
        [this] {
            BindAll();
            AfterBindAll();
            StartListeners();
        },
        [this] { AbandonStart(); });
    Active = true;
}

void TIdCustomTCPServer::BindAll()
{
    for (int i = 0; i < FBindings.Count(); ++i) {
        TIdSocketHandle& binding = FBindings[i];
        binding.OpenSocket(Id_SOCK_STREAM, 0);
        if (ReuseSocket != rsFalse)
            binding.SetIntOption(SOL_SOCKET, SO_REUSEADDR, 1);
        // Accepted connections take it over: a small answer on a connection that carries several
        // requests leaves at once instead of waiting for the peer's delayed acknowledgement of
        // the last one.
        binding.SetIntOption(Id_IPPROTO_TCP, Id_TCP_NODELAY, 1);
        // Set once here, the limits come with every accepted connection at no cost. The send
        // timeout bounds the waiting of one send call, and a call that has passed some bytes
        // before its peer stopped returns them only at its end: the next call then waits a whole
        // limit of its own. Half the limit for each call keeps both together within it. But one
        // sendfile call waits anew for each piece the system takes, and the system takes a piece
        // whenever it grows the socket's buffer: the TCP user timeout ends the connection once
        // its peer has taken nothing for the whole limit, however the calls go.
        if (WriteTimeout > 0) {
            binding.SetSendTimeout(std::max(WriteTimeout / 2, 1));
            binding.SetIntOption(Id_IPPROTO_TCP, Id_TCP_USER_TIMEOUT, WriteTimeout);
        }
        binding.BindLocal();
    }
}

void TIdCustomTCPServer::AbandonStart()
{
    // The stop releases every binding, those bound before no listener started included.
    Active = true;
    SetActive(false);
}

void TIdCustomTCPServer::StartListeners()
{
    std::lock_guard lock(ListenersLock);
    Listeners.clear();
    for (int i = 0; i < FBindings.Count(); ++i) {
        TIdSocketHandle& binding = FBindings[i];
        binding.StartListening(ListenQueue);
        // At the connection threads' priority, not above it: a raised listener would preempt a
        // connection thread at each arrival and hand the connection to yet another thread, where
        // the thread that is about to end would have taken it over without a switch.
        Listeners.push_back(NewListener(binding, Name + " Listener #" + std::to_string(i + 1)));
        Listeners.back()->StartThread();
    }
}

std::unique_ptr<TIdListenerThread> TIdCustomTCPServer::NewListener(TIdSocketHandle& Binding,
                                                                   const std::string& ThreadName)
{
    auto listener = std::make_unique<TIdListenerThread>(this, &Binding);
    listener->ThreadName = ThreadName;
    listener->ListenerBeforeRun = OnBeforeListenerRun;
    return listener;
}

bool TIdCustomTCPServer::HandOffListening(TIdListenerThread& Current)
{
    std::lock_guard lock(ListenersLock);
    // A stop that has begun takes the lock only after Active went false: it finds every listener
    // started here, and none starts after it.
    if (!Active)
        return false;
    std::erase_if(Listeners, [](const std::unique_ptr<TIdListenerThread>& l) { return l->Ended(); });
    Listeners.reserve(Listeners.size() + 1);
    std::unique_ptr<TIdListenerThread> next = NewListener(*Current.ListenBinding, Current.ThreadName);
    try {
        next->StartThread();
    } catch (const EThread&) {
        return false;
    }
    Listeners.push_back(std::move(next));
    Current.HandOff();
    return true;
}

void TIdCustomTCPServer::StopServing()
{
    Active = false;
    {
        // A connection thread taking a waiting connection finishes first; later ones see the stop.
        std::unique_lock waitForTakers(TakeLock);
    }
    StopListeners();
    RunThenFinally(
        [this] {
            CloseConnections();
            if (Scheduler)
                Scheduler->EndAllYarns();
        },
        [this] {
            if (OwnedScheduler)
                SetScheduler(nullptr);
        });
}

void TIdCustomTCPServer::StopListeners()
{
    std::vector<std::unique_ptr<TIdListenerThread>> listeners;
    {
        // Taken once Active is false, so no hand-off adds a listener after this.
        std::lock_guard lock(ListenersLock);
        listeners.swap(Listeners);
    }
    // Each listener notices the stop in its accept wait and gives up its waiting yarn; one that
    // handed off is gone or about to go. Every listener has ended before the sockets are
    // released, each once, however many listeners a binding has had.
    for (const std::unique_ptr<TIdListenerThread>& listener : listeners)
        listener->TerminateThread();
    for (const std::unique_ptr<TIdListenerThread>& listener : listeners)
        if (listener->Started())
            listener->WaitFor();
    for (int i = FBindings.Count(); i-- > 0;)
        FBindings[i].ReleaseSocket();
}

void TIdCustomTCPServer::CloseConnections()
{
    // A connection thread blocked on its socket wakes up, fails and ends its connection.
    const auto contexts = ContextList.Locked();
    for (TIdContext* context : *contexts)
        context->Connection->CloseConnection(false);
}

void TIdCustomTCPServer::AcceptConnection(TIdListenerThread& Listener)
{
    try {
        // The thread exists, suspended, before the client arrives. Made for a connection that
        // never comes, or is refused, it ends unrun.
        TIdUnstartedYarn yarn = NewUnstartedYarn(*Scheduler);
        std::unique_ptr<TIdIOHandler> handler =
            IOHandler->AcceptOnBinding(*Listener.ListenBinding, Listener, yarn.get());
        if (!handler) {
            Listener.StopThread();
            return;
        }
        // A connection refused costs no thread and no wait: the next one waiting, if any, is
        // accepted at once for the same yarn, so that a flood's queue drains fast.
        std::unique_ptr<TIdTCPConnection> connection;
        TIdConnectionBound::TPlace place;
        while (!Admit(*(connection = ConnectionOver(std::move(handler))), place)) {
            if (Listener.IsStopped() || !(handler = IOHandler->AcceptWaiting(*Listener.ListenBinding)))
                return;
        }
        // The connection runs on this thread, which is awake already; the next listener waits
        // on another, woken while this one serves.
        if (HandOffListening(Listener))
            TThread::HandOverThisThread();
        StartConnection(std::move(connection), std::move(place), *Listener.ListenBinding, std::move(yarn));
    } catch (const std::exception& e) {
        if (OnListenException)
            OnListenException(Listener, e);
    }
}

std::unique_ptr<TIdTCPConnection> TIdCustomTCPServer::ConnectionOver(std::unique_ptr<TIdIOHandler> Handler)
{
    auto connection = std::make_unique<TIdTCPConnection>();
    connection->IOHandler = std::move(Handler);
    return connection;
}

bool TIdCustomTCPServer::Admit(TIdTCPConnection& Connection, TIdConnectionBound::TPlace& Place)
{
    // Without limits nothing is counted: the accept stays as cheap as it was.
    if (MaxConnections <= 0 && MaxConnectionsPerClient <= 0)
        return true;
    const std::string client = IdClientKey(PeerIP(Connection));
    const TIdConnectionBound::TAdmission admission = Bound.Admit(client, Place);
    if (admission == TIdConnectionBound::TAdmission::Admitted)
        return true;
    // A client at its share, or at its fair share of a full bound, makes room only from its own
    // idle connections; any other takes it from the client holding the most.
    if (MakeRoom(client, admission != TIdConnectionBound::TAdmission::Full, Place))
        return true;
    Refuse(Connection, ShedReasonOf(admission));
    return false;
}

TIdShedReason TIdCustomTCPServer::ShedReasonOf(TIdConnectionBound::TAdmission Admission)
{
    switch (Admission) {
    case TIdConnectionBound::TAdmission::ShareHeld:
        return TIdShedReason::ShareHeld;
    case TIdConnectionBound::TAdmission::FairShare:
        return TIdShedReason::FairShare;
    case TIdConnectionBound::TAdmission::Admitted:
    case TIdConnectionBound::TAdmission::Full:
        break;
    }
    return TIdShedReason::Full;
}

bool TIdCustomTCPServer::MakeRoom(const std::string& Client, bool OwnIdleOnly,
                                  TIdConnectionBound::TPlace& Place)
{
    std::string closedPeer;
    bool placed = false;
    {
        const auto contexts = ContextList.Locked();
        std::uint64_t word = 0;
        TIdContext* closed = OwnIdleOnly ? ClaimLongestWaiting(ContextsOf(*contexts, Client), true, word)
                                         : ClaimFromTheMostHolding(*contexts, word);
        if (!closed)
            return false;
        closedPeer = PeerIP(*closed->Connection);
        // Its place goes to the new connection at once, before any other can take it; the list's
        // lock keeps the context alive while its connection closes.
        closed->OutsideBound = true;
        const bool passedOn = Bound.PassOn(closed->BoundPlace, Client, Place);
        CloseForRoom(*closed->Connection, TIdContext::WaitOf(word) == TIdContext::TWait::Reader);
        placed = passedOn || Bound.Admit(Client, Place) == TIdConnectionBound::TAdmission::Admitted;
    }
    NoteShed(TIdShedReason::MadeRoom, closedPeer);
    return placed;
}

TIdContext* TIdCustomTCPServer::ClaimFromTheMostHolding(const std::vector<TIdContext*>& Contexts,
                                                        std::uint64_t& Word)
{
    std::unordered_map<std::string_view, std::vector<TIdContext*>> byClient;
    for (TIdContext* context : Contexts)
        if (!context->OutsideBound)
            byClient[context->BoundPlace.Client()].push_back(context);
    for (const std::string& client : Bound.RoomOrder()) {
        const auto held = byClient.find(client);
        if (held == byClient.end())
            continue;
        if (TIdContext* claimed = ClaimLongestWaiting(held->second, false, Word))
            return claimed;
    }
    return nullptr;
}

std::vector<TIdContext*> TIdCustomTCPServer::ContextsOf(const std::vector<TIdContext*>& Contexts,
                                                        const std::string& Client)
{
    std::vector<TIdContext*> own;
    for (TIdContext* context : Contexts)
        if (!context->OutsideBound && context->BoundPlace.Client() == Client)
            own.push_back(context);
    return own;
}

TIdContext* TIdCustomTCPServer::ClaimLongestWaiting(const std::vector<TIdContext*>& Contexts, bool IdleOnly,
                                                    std::uint64_t& Word)
{
    // Claimed, unless it has moved on meanwhile: then the next one goes instead.
    for (;;) {
        TIdContext* longest = LongestWaiting(Contexts, IdleOnly, Word);
        if (!longest || longest->ClaimWait(Word))
            return longest;
    }
}

TIdContext* TIdCustomTCPServer::LongestWaiting(const std::vector<TIdContext*>& Contexts, bool IdleOnly,
                                               std::uint64_t& Word)
{
    TIdContext* longest = nullptr;
    int longestRank = 0;
    std::int64_t longestAge = 0;
    const auto consider = [&](TIdContext* Context, std::uint64_t Wait, int Rank, std::int64_t Age) {
        if (!longest || Rank < longestRank || (Rank == longestRank && Age > longestAge)) {
            longest = Context;
            Word = Wait;
            longestRank = Rank;
            longestAge = Age;
        }
    };
    const std::int64_t now = TIdContext::NowMs();
    // Readers are asked for their stall, a system call each, only when no connection waits for a
    // request.
    for (const bool readers : {false, true}) {
        for (TIdContext* context : Contexts) {
            const std::uint64_t word = context->WaitWord();
            const TIdContext::TWait wait = TIdContext::WaitOf(word);
            if (wait == TIdContext::TWait::Nothing || context->OutsideBound ||
                (wait == TIdContext::TWait::Reader) != readers ||
                (IdleOnly && wait != TIdContext::TWait::NextRequest))
                continue;
            const std::int64_t waited = now - TIdContext::WaitStart(word);
            if (!readers) {
                consider(context, word, RoomRank(wait), waited);
                continue;
            }
            // A reader that took something within the last second goes after every stalled one,
            // the one answered longest ago first.
            const std::int64_t stall = ReaderStall(*context->Connection);
            if (stall >= MinReaderStall)
                consider(context, word, RoomRank(wait), stall);
            else
                consider(context, word, RoomRank(wait) + 1, waited);
        }
        if (longest || IdleOnly)
            break;
    }
    return longest;
}

void TIdCustomTCPServer::CloseForRoom(TIdTCPConnection& Connection, bool Reader)
{
    // Nothing more from its client needs waiting for. A reader that takes nothing would leave
    // what the system holds for it: it is reset instead.
    if (TIdIOHandlerSocket* socket = Connection.Socket(); socket && socket->Binding()) {
        socket->Binding()->SetPeerSendsNoMore(true);
        if (Reader) {
            try {
                socket->Binding()->ResetOnClose();
            } catch (const EIdSocketError&) {
                // Closed already.
            }
        }
    }
    Connection.CloseConnection(false);
}

void TIdCustomTCPServer::Refuse(TIdTCPConnection& Connection, TIdShedReason Reason)
{
    const std::string peer = PeerIP(Connection);
    try {
        RefuseConnection(*Connection.IOHandler, Reason);
    } catch (const EIdSocketError&) {
        // Its client is gone already.
    }
    // Only what the client has sent already is read before the close, which so never waits on
    // the accepting thread, not even for the client's acknowledgement of the refusal.
    if (TIdIOHandlerSocket* socket = Connection.Socket(); socket && socket->Binding()) {
        socket->Binding()->SetPeerSendsNoMore(true);
        socket->Binding()->SetAwaitAcknowledgement(false);
    }
    // Counted before the client can see the close.
    NoteShed(Reason, peer);
    Connection.CloseConnection(true);
}

void TIdCustomTCPServer::NoteShed(TIdShedReason Reason, const std::string& RemoteIP)
{
    const auto index = static_cast<std::size_t>(Reason);
    ++ShedCounts[index];
    if (ShedBursts[index].Pass() && OnConnectionShed)
        OnConnectionShed(Reason, RemoteIP);
}

std::uint64_t TIdCustomTCPServer::GetShedCount(TIdShedReason Reason) const
{
    return ShedCounts[static_cast<std::size_t>(Reason)];
}

void TIdCustomTCPServer::KeepOutsideBound(TIdContext& AContext)
{
    AContext.OutsideBound = true;
    AContext.BoundPlace.Release();
}

void TIdCustomTCPServer::StartConnection(std::unique_ptr<TIdTCPConnection> Connection,
                                         TIdConnectionBound::TPlace Place, TIdSocketHandle& Binding,
                                         TIdUnstartedYarn Yarn)
{
    TIdTCPConnection& connection = *Connection;
    // On any failure from here the connection closes with its context, then the yarn ends unrun.
    // Set up before it goes on the list, where making room and the stop read it.
    auto context = std::make_unique<TIdContext>(std::move(Connection), Yarn.get(), nullptr);
    context->BoundPlace = std::move(Place);
    // A closing connection holds no place: its close may wait for the client's acknowledgement
    // of the answer, and the next client need not wait for that.
    connection.OnClosing = [this, closing = context.get()](TIdTCPConnection&) { KeepOutsideBound(*closing); };
    context->ListenBinding = &Binding;
    context->StartHook = [this](TIdContext& c) { ConnectionStarting(c); };
    context->WorkHook = [this](TIdContext& c) { return ServeConnection(c); };
    context->EndHook = [this](TIdContext& c) { ConnectionEnding(c); };
    NoteNewContext(*context);
    context->Enlist(&ContextList);
    try {
        Scheduler->StartYarnTask(Yarn.get(), std::move(context));
    } catch (const EThread&) {
        // The context lives on with the thread that could not start until the yarn ends.
        Refuse(connection, TIdShedReason::NoThread);
        throw;
    }
    // Started: the yarn's thread frees it.
    static_cast<void>(Yarn.release());
}

void TIdCustomTCPServer::TakeWaitingConnection(TIdContext& Ending)
{
    // Once a stop has begun no take starts, so the stop's wait for the takes in progress is short.
    // The connection taken passes the bound as the listener's do (Admit).
    if (!Ending.ListenBinding || !Active)
        return;
    std::shared_lock stopWaits(TakeLock);
    TIdSocketHandle& binding = *Ending.ListenBinding;
    try {
        // Often nothing waits: found out with one call, before anything is made.
        if (!Active || !binding.WaitReadable(0))
            return;
        // Ends unrun when the listener took the connection first.
        TIdUnstartedYarn yarn = NewUnstartedYarn(*Scheduler);
        std::unique_ptr<TIdIOHandler> handler = IOHandler->AcceptWaiting(binding);
        if (!handler)
            return;
        std::unique_ptr<TIdTCPConnection> connection = ConnectionOver(std::move(handler));
        TIdConnectionBound::TPlace place;
        if (!Admit(*connection, place))
            return;
        // A connection left open is closed with its context, which may wait for its client; the
        // next one must not wait behind that, so it then gets a thread of its own.
        TIdIOHandlerSocket* ending = Ending.Connection ? Ending.Connection->Socket() : nullptr;
        if (!ending || !ending->Binding() || !ending->Binding()->HasSocket())
            TThread::HandOverThisThread();
        StartConnection(std::move(connection), std::move(place), binding, std::move(yarn));
    } catch (const std::exception&) {
        // What fails here (no memory, no thread) fails the listener's next accept as well, which
        // reports it; a connection still waiting is left to the listener.
    }
}

void TIdCustomTCPServer::ConnectionStarting(TIdContext& AContext)
{
    HandleConnect(AContext);
}

void TIdCustomTCPServer::ConnectionEnding(TIdContext& AContext)
{
    HandleDisconnect(AContext);
    // Its work is over: its place goes back before a take looks for room, which a full bound
    // would otherwise find only by closing another connection, or the one taken.
    AContext.BoundPlace.Release();
    // Takes over a connection that waits, saving the listener the wake-up of another thread.
    TakeWaitingConnection(AContext);
}

void TIdCustomTCPServer::AfterBindAll()
{
    if (OnAfterBind)
        OnAfterBind(*this);
}

void TIdCustomTCPServer::HandleConnect(TIdContext& AContext)
{
    if (OnConnect)
        OnConnect(AContext);
}

void TIdCustomTCPServer::HandleDisconnect(TIdContext& AContext)
{
    if (OnDisconnect)
        OnDisconnect(AContext);
}

bool TIdCustomTCPServer::ServeConnection(TIdContext& AContext)
{
    if (ExecuteHandler)
        ExecuteHandler(AContext);
    return AContext.Connection->IsConnected();
}

}  // namespace vorbel
