#include "net/IdCustomTCPServer.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include <sys/socket.h>

namespace vorbel {

// ---- TIdListenerThread

TIdListenerThread::TIdListenerThread(TIdCustomTCPServer* AOwnerServer, TIdSocketHandle* ABinding)
    : TIdThread(true, ""), ListenBinding(ABinding), OwnerServer(AOwnerServer)
{
}

void TIdListenerThread::TerminateThread()
{
    TIdThread::TerminateThread();
    ListenBinding->Interrupt();
}

void TIdListenerThread::BeforeRunning()
{
    if (ListenerBeforeRun)
        ListenerBeforeRun(*this);
}

void TIdListenerThread::AfterRunning()
{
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
    BindAll();
    AfterBindAll();
    try {
        StartListeners();
    } catch (...) {
        // A listener that cannot start must not leave the others running with Active false.
        Active = true;
        SetActive(false);
        throw;
    }
    Active = true;
}

void TIdCustomTCPServer::BindAll()
{
    int bound = 0;
    try {
        for (; bound < FBindings.Count(); ++bound) {
            TIdSocketHandle& binding = FBindings[bound];
            binding.OpenSocket(Id_SOCK_STREAM, 0);
            if (ReuseSocket != rsFalse)
                binding.SetIntOption(SOL_SOCKET, SO_REUSEADDR, 1);
            // Set once here, the limit comes with every accepted connection at no cost. It bounds
            // the waiting of one send call, and a call that has passed some bytes before its peer
            // stopped returns them only at its end: the next call then waits a whole limit of its
            // own. Half the limit for each call keeps both together within it.
            if (WriteTimeout > 0)
                binding.SetSendTimeout(std::max(WriteTimeout / 2, 1));
            binding.BindLocal();
        }
    } catch (...) {
        for (int i = bound - 1; i >= 0; --i)
            FBindings[i].ReleaseSocket();
        Active = true;
        SetActive(false);
        throw;
    }
}

void TIdCustomTCPServer::StartListeners()
{
    ListenerList = std::make_unique<TIdThreadSafeList<TIdListenerThread>>();
    for (int i = 0; i < FBindings.Count(); ++i) {
        TIdSocketHandle& binding = FBindings[i];
        binding.StartListening(ListenQueue);
        auto listener = std::make_unique<TIdListenerThread>(this, &binding);
        listener->ThreadName = Name + " Listener #" + std::to_string(i + 1);
        listener->ListenerBeforeRun = OnBeforeListenerRun;
        listener->SetPriority(tpHighest);
        ListenerList->Add(listener.get());
        listener.release()->StartThread();
    }
}

void TIdCustomTCPServer::StopServing()
{
    Active = false;
    {
        // A connection thread taking a waiting connection finishes first; later ones see the stop.
        std::unique_lock waitForTakers(TakeLock);
    }
    StopListeners();
    try {
        CloseConnections();
        if (Scheduler)
            Scheduler->EndAllYarns();
    } catch (...) {
        if (OwnedScheduler)
            SetScheduler(nullptr);
        throw;
    }
    if (OwnedScheduler)
        SetScheduler(nullptr);
}

void TIdCustomTCPServer::StopListeners()
{
    if (!ListenerList)
        return;
    auto& listeners = ListenerList->LockList();
    for (TIdListenerThread* listener : listeners) {
        // The listener notices the stop in its accept wait, gives up its waiting yarn and
        // releases its socket.
        listener->TerminateThread();
        if (listener->Started())
            listener->WaitFor();
        listener->ListenBinding->ReleaseSocket();
        delete listener;
    }
    listeners.clear();
    ListenerList->UnlockList();
    ListenerList.reset();
}

void TIdCustomTCPServer::CloseConnections()
{
    // A connection thread blocked on its socket wakes up, fails and ends its connection.
    auto& contexts = ContextList.LockList();
    try {
        for (TIdContext* context : contexts)
            context->Connection->CloseConnection(false);
    } catch (...) {
        ContextList.UnlockList();
        throw;
    }
    ContextList.UnlockList();
}

void TIdCustomTCPServer::AcceptConnection(TIdListenerThread& Listener)
{
    TIdYarn* yarn = nullptr;
    // A thread made for a connection that never came, or was refused, ends unrun.
    const auto abandon = [&] {
        if (yarn)
            Scheduler->EndYarn(std::exchange(yarn, nullptr));
    };
    try {
        // The thread exists, suspended, before the client arrives.
        yarn = Scheduler->NewYarn();
        std::unique_ptr<TIdIOHandler> handler =
            IOHandler->AcceptOnBinding(*Listener.ListenBinding, Listener, yarn);
        if (!handler) {
            Listener.StopThread();
            abandon();
            return;
        }
        if (MaxConnections > 0 && ContextList.Count() >= MaxConnections) {
            TIdTCPConnection refused;
            refused.IOHandler = std::move(handler);
            RefuseConnection(*refused.IOHandler);
            refused.CloseConnection(true);
            abandon();
            return;
        }
        StartConnection(std::move(handler), *Listener.ListenBinding, std::exchange(yarn, nullptr));
    } catch (const std::exception& e) {
        abandon();
        if (OnListenException)
            OnListenException(Listener, e);
    }
}

void TIdCustomTCPServer::StartConnection(std::unique_ptr<TIdIOHandler> Handler, TIdSocketHandle& Binding,
                                         TIdYarn* Yarn)
{
    auto connection = std::make_unique<TIdTCPConnection>();
    connection->IOHandler = std::move(Handler);
    std::unique_ptr<TIdContext> context;
    try {
        context = std::make_unique<TIdContext>(std::move(connection), Yarn, &ContextList);
        context->ListenBinding = &Binding;
        context->StartHook = [this](TIdContext& c) { ConnectionStarting(c); };
        context->WorkHook = [this](TIdContext& c) { return ServeConnection(c); };
        context->EndHook = [this](TIdContext& c) { ConnectionEnding(c); };
        NoteNewContext(*context);
        Scheduler->StartYarnTask(Yarn, context.get());
    } catch (...) {
        // The connection closes with its context; the yarn's thread never ran.
        context.reset();
        Scheduler->EndYarn(Yarn);
        throw;
    }
    static_cast<void>(context.release());
}

void TIdCustomTCPServer::TakeWaitingConnection(TIdContext& Ending)
{
    // Once a stop has begun no take starts, so the stop's wait for the takes in progress is short.
    // The ending connection still counts: a take only replaces it, and keeps within the limit.
    if (!Ending.ListenBinding || !Active || (MaxConnections > 0 && ContextList.Count() > MaxConnections))
        return;
    std::shared_lock stopWaits(TakeLock);
    TIdSocketHandle& binding = *Ending.ListenBinding;
    TIdYarn* yarn = nullptr;
    try {
        // Often nothing waits: found out with one call, before anything is made.
        if (!Active || !binding.WaitReadable(0))
            return;
        yarn = Scheduler->NewYarn();
        std::unique_ptr<TIdIOHandler> handler = IOHandler->AcceptWaiting(binding);
        if (!handler) {
            // The listener took it first.
            Scheduler->EndYarn(std::exchange(yarn, nullptr));
            return;
        }
        // A connection left open is closed with its context, which may wait for its client; the
        // next one must not wait behind that, so it then gets a thread of its own.
        TIdIOHandlerSocket* ending = Ending.Connection ? Ending.Connection->Socket() : nullptr;
        if (!ending || !ending->Binding() || !ending->Binding()->HasSocket())
            TThread::HandOverThisThread();
        StartConnection(std::move(handler), binding, std::exchange(yarn, nullptr));
    } catch (const std::exception&) {
        // What fails here (no memory, no thread) fails the listener's next accept as well, which
        // reports it; a connection still waiting is left to the listener.
        if (yarn)
            Scheduler->EndYarn(yarn);
    }
}

void TIdCustomTCPServer::ConnectionStarting(TIdContext& AContext)
{
    HandleConnect(AContext);
}

void TIdCustomTCPServer::ConnectionEnding(TIdContext& AContext)
{
    HandleDisconnect(AContext);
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

} // namespace vorbel
