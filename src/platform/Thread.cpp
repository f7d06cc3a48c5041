#include "platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vorbel {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep records of their own on every thread's stack.
const std::size_t TThread::StackSize = 1 << 20;
#else
const std::size_t TThread::StackSize = 256 << 10;
#endif

// Runs thread bodies on OS threads, keeping up to Limit idle ones parked for the next body.
// Parked threads are detached and end after IdleTime without work; the runner itself is never
// destroyed, so a thread finishing while the process exits finds it still there.
class TThreadRunner {
public:
    static TThreadRunner& Instance()
    {
        static auto* runner = new TThreadRunner;
        return *runner;
    }

    // Throws EThread when no OS thread can be created.
    void Start(TThread* Body);
    void SetLimit(int Value);
    int GetLimit();

private:
    static constexpr auto IdleTime = std::chrono::seconds(10);

    struct TWorker {
        std::condition_variable Wake;
        TThread* Next = nullptr; // guarded by Lock, as is Quit
        bool Quit = false;
        int Nice = 0;
    };

    static void* Main(void* Argument);
    // Adds Worker to the parked ones when there is room. Caller holds Lock.
    bool Park(TWorker* Worker);
    // Waits, parked, for Worker's next body; none when it is to end. Caller holds Lock.
    TThread* NextBody(TWorker* Worker, std::unique_lock<std::mutex>& Held);
    static void ApplyPriority(TWorker& Worker, TThreadPriority Priority);

    std::mutex Lock;
    std::vector<TWorker*> Parked; // guarded by Lock, as is Limit
    int Limit = 64;
};

void TThreadRunner::Start(TThread* Body)
{
    {
        std::lock_guard lock(Lock);
        if (!Parked.empty()) {
            TWorker* worker = Parked.back();
            Parked.pop_back();
            worker->Next = Body;
            worker->Wake.notify_one();
            return;
        }
    }
    auto* worker = new TWorker;
    worker->Next = Body;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, TThread::StackSize);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    const int result = ::pthread_create(&id, &attributes, Main, worker);
    ::pthread_attr_destroy(&attributes);
    if (result != 0) {
        delete worker;
        throw EThread("Thread creation error: " + SysErrorMessage(result));
    }
}

void* TThreadRunner::Main(void* Argument)
{
    auto* worker = static_cast<TWorker*>(Argument);
    TThreadRunner& runner = Instance();
    std::unique_lock lock(runner.Lock);
    TThread* body = worker->Next;
    worker->Next = nullptr;
    while (body) {
        lock.unlock();
        ApplyPriority(*worker, body->GetPriority());
        body->RunBody();
        const bool freeItself = body->FreeOnTerminate;
        if (freeItself) {
            body->MarkFinished();
            delete body;
        }
        lock.lock();
        // Parked before the owner learns that the body has ended, so that the owner's next
        // thread finds this one waiting.
        const bool parked = runner.Park(worker);
        if (!freeItself)
            body->MarkFinished();
        body = parked ? runner.NextBody(worker, lock) : nullptr;
    }
    lock.unlock();
    delete worker;
    return nullptr;
}

bool TThreadRunner::Park(TWorker* Worker)
{
    if (static_cast<int>(Parked.size()) >= Limit)
        return false;
    Parked.push_back(Worker);
    return true;
}

TThread* TThreadRunner::NextBody(TWorker* Worker, std::unique_lock<std::mutex>& Held)
{
    const bool woken =
        Worker->Wake.wait_for(Held, IdleTime, [Worker] { return Worker->Next || Worker->Quit; });
    if (!woken) {
        Parked.erase(std::find(Parked.begin(), Parked.end(), Worker));
        return nullptr;
    }
    TThread* body = Worker->Next;
    Worker->Next = nullptr;
    return body;
}

void TThreadRunner::ApplyPriority(TWorker& Worker, TThreadPriority Priority)
{
    static constexpr int Nice[] = {19, 10, 5, 0, -5, -10, -20};
    const int nice = Nice[Priority];
    // Raising a priority needs privileges; without them the thread keeps the normal one.
    if (nice != Worker.Nice && ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0)
        Worker.Nice = nice;
}

void TThreadRunner::SetLimit(int Value)
{
    std::lock_guard lock(Lock);
    Limit = std::max(Value, 0);
    while (static_cast<int>(Parked.size()) > Limit) {
        TWorker* worker = Parked.back();
        Parked.pop_back();
        worker->Quit = true;
        worker->Wake.notify_one();
    }
}

int TThreadRunner::GetLimit()
{
    std::lock_guard lock(Lock);
    return Limit;
}

// ---- TThread

TThread::~TThread()
{
    std::unique_lock lock(StateLock);
    if (!HasStarted || Finished)
        return;
    TerminatedFlag = true;
    StateChanged.wait(lock, [this] { return Finished; });
}

void TThread::Resume()
{
    std::unique_lock lock(StateLock);
    if (HasStarted)
        return;
    HasStarted = true;
    lock.unlock();
    try {
        TThreadRunner::Instance().Start(this);
    } catch (...) {
        lock.lock();
        HasStarted = false;
        throw;
    }
}

bool TThread::Started() const
{
    std::lock_guard lock(StateLock);
    return HasStarted;
}

void TThread::WaitFor()
{
    std::unique_lock lock(StateLock);
    if (!HasStarted)
        throw EThread("Cannot wait for a thread that was never started");
    StateChanged.wait(lock, [this] { return Finished; });
}

void TThread::RunBody()
{
    try {
        Execute();
    } catch (...) {
        // No exception leaves a thread; a body that wants to report one catches it itself.
    }
}

void TThread::MarkFinished()
{
    std::lock_guard lock(StateLock);
    Finished = true;
    StateChanged.notify_all();
}

void TThread::NameThread(const std::string& Name)
{
    ::pthread_setname_np(::pthread_self(), Name.substr(0, 15).c_str());
}

void TThread::SetThreadCacheLimit(int Limit)
{
    TThreadRunner::Instance().SetLimit(Limit);
}

int TThread::ThreadCacheLimit()
{
    return TThreadRunner::Instance().GetLimit();
}

} // namespace vorbel
