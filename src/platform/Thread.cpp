#include "platform/Thread.h"

#include "platform/ScopeGuard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

#include <pthread.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vorbel {

// GCC names a sanitizer in a macro of its own; clang (which builds the fuzz targets) answers
// __has_feature instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORBEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORBEL_SANITIZED 1
#endif
#endif

#ifdef VORBEL_SANITIZED
// The sanitizers keep records of their own on every thread's stack.
const std::size_t TThread::StackSize = 1 << 20;
#else
const std::size_t TThread::StackSize = 256 << 10;
#endif

// Runs thread bodies on OS threads, keeping up to Limit idle ones parked for the next body.
// Parked threads are detached and end after IdleTime without work; the runner itself is never
// destroyed, so a thread finishing while the process exits finds it still there.
// Lock guards only the lists of workers; each thread waits for its next body on a semaphore of its
// own, so that handing over work, parking and waking never queue behind one another, and a hand-over
// costs one wake-up call and nothing else. The record of a thread that ends is kept for the next new
// thread, never freed: a hand-over may still be in its wake-up call on it.
class TThreadRunner {
public:
    static TThreadRunner& Instance()
    {
        static auto* runner = new TThreadRunner;
        return *runner;
    }

    TThreadRunner() { ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }

    // Throws EThread when no OS thread can be created.
    void Start(TThread* Body);
    void SetLimit(int Value);
    int GetLimit();
    // Makes the calling thread, when the runner runs it, the OS thread of the next body started.
    static void OfferCurrentThread();

private:
    static constexpr auto IdleTime = std::chrono::seconds(10);

    struct TWorker {
        TWorker() { ::sem_init(&Wake, 0, 0); }
        TWorker(const TWorker&) = delete;
        TWorker& operator=(const TWorker&) = delete;

        // Posted once for each hand-over. Next, none when the thread is to end, is stored before
        // the post and taken after the wait; its release and acquire order the body's own fields
        // as well, where the thread checker does not see through the semaphore's timed wait.
        sem_t Wake;
        std::atomic<TThread*> Next = nullptr;
        int Nice = 0;
        // Only ever touched by the worker's own thread: whether it offers itself to the next
        // body started from its current one, and that body once started.
        bool Offered = false;
        TThread* Successor = nullptr;
    };

    // The worker whose OS thread is the calling one; none on other threads.
    static thread_local TWorker* CurrentWorker;

    static void* Main(void* Argument);
    // A forked child has none of the parked threads, only their records; it starts afresh, so
    // that a thread started there never waits for a parked thread that does not exist. The
    // records stay unfreed: a thread of the parent may have been posting on one at the fork.
    static void BeforeFork() { Instance().Lock.lock(); }
    static void AfterForkInParent() { Instance().Lock.unlock(); }
    static void AfterForkInChild();
    // Adds Worker to the parked ones when there is room.
    bool Park(TWorker* Worker);
    // Gives a worker taken off the parked list its next body, or tells it to end (no Body).
    static void HandOver(TWorker* Worker, TThread* Body);
    // Waits, parked, for Worker's next body; none when it is to end.
    TThread* NextBody(TWorker* Worker);
    // Waits up to IdleTime for a hand-over posted on Wake; false when none came.
    static bool WaitForHandOver(sem_t& Wake);
    // Takes Worker off the parked list; false when a hand-over took it first.
    bool Unpark(TWorker* Worker);
    // A record for a new thread, with Body as its first body.
    TWorker* NewWorker(TThread* Body);
    // Keeps the record of a thread that ends, for the next one.
    void Retire(TWorker* Worker);
    static void ApplyPriority(TWorker& Worker, TThreadPriority Priority);

    std::mutex Lock;
    std::vector<TWorker*> Parked;  // guarded by Lock, as are Spare and Limit
    std::vector<TWorker*> Spare;
    // Enough for a few hundred clients at once; a parked thread costs little (its stack pages, until it
    // ends after IdleTime), a new one per connection costs much.
    int Limit = 512;
};

thread_local TThreadRunner::TWorker* TThreadRunner::CurrentWorker = nullptr;

void TThreadRunner::OfferCurrentThread()
{
    if (CurrentWorker)
        CurrentWorker->Offered = true;
}

void TThreadRunner::Start(TThread* Body)
{
    if (TWorker* self = CurrentWorker; self && self->Offered && !self->Successor) {
        self->Offered = false;
        self->Successor = Body;
        return;
    }
    TWorker* parked = nullptr;
    {
        std::lock_guard lock(Lock);
        if (!Parked.empty()) {
            parked = Parked.back();
            Parked.pop_back();
        }
    }
    if (parked) {
        HandOver(parked, Body);
        return;
    }
    TWorker* worker = NewWorker(Body);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, TThread::StackSize);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    const int result = ::pthread_create(&id, &attributes, Main, worker);
    ::pthread_attr_destroy(&attributes);
    if (result != 0) {
        Retire(worker);
        throw EThread("Thread creation error: " + SysErrorMessage(result));
    }
}

void TThreadRunner::HandOver(TWorker* Worker, TThread* Body)
{
    Worker->Next.store(Body, std::memory_order_release);
    ::sem_post(&Worker->Wake);
}

void* TThreadRunner::Main(void* Argument)
{
    auto* worker = static_cast<TWorker*>(Argument);
    TThreadRunner& runner = Instance();
    // A new thread starts with its creator's priority, not necessarily the normal one.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    worker->Nice = errno == 0 ? nice : 0;
    CurrentWorker = worker;
    TThread* body = worker->Next.exchange(nullptr, std::memory_order_acquire);
    while (body) {
        ApplyPriority(*worker, body->GetPriority());
        body->RunBody();
        worker->Offered = false;
        const bool freeItself = body->FreeOnTerminate;
        if (freeItself) {
            body->MarkFinished();
            delete body;
        }
        if (TThread* successor = std::exchange(worker->Successor, nullptr)) {
            if (!freeItself)
                body->MarkFinished();
            body = successor;
            continue;
        }
        // Parked before the owner learns that the body has ended, so that the owner's next
        // thread finds this one waiting.
        const bool parked = runner.Park(worker);
        if (!freeItself)
            body->MarkFinished();
        body = parked ? runner.NextBody(worker) : nullptr;
    }
    runner.Retire(worker);
    return nullptr;
}

void TThreadRunner::AfterForkInChild()
{
    TThreadRunner& runner = Instance();
    runner.Parked.clear();
    runner.Spare.clear();
    runner.Lock.unlock();
}

bool TThreadRunner::Park(TWorker* Worker)
{
    std::lock_guard lock(Lock);
    if (static_cast<int>(Parked.size()) >= Limit)
        return false;
    Parked.push_back(Worker);
    return true;
}

TThread* TThreadRunner::NextBody(TWorker* Worker)
{
    if (!WaitForHandOver(Worker->Wake)) {
        if (Unpark(Worker))
            return nullptr;
        // Taken off the list just as the idle time ran out: its hand-over is on its way.
        while (::sem_wait(&Worker->Wake) != 0) {
        }
    }
    return Worker->Next.exchange(nullptr, std::memory_order_acquire);
}

bool TThreadRunner::WaitForHandOver(sem_t& Wake)
{
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(IdleTime).count();
    for (;;) {
        if (::sem_clockwait(&Wake, CLOCK_MONOTONIC, &deadline) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool TThreadRunner::Unpark(TWorker* Worker)
{
    std::lock_guard lock(Lock);
    const auto found = std::find(Parked.begin(), Parked.end(), Worker);
    if (found == Parked.end())
        return false;
    Parked.erase(found);
    return true;
}

TThreadRunner::TWorker* TThreadRunner::NewWorker(TThread* Body)
{
    TWorker* worker = nullptr;
    {
        std::lock_guard lock(Lock);
        if (!Spare.empty()) {
            worker = Spare.back();
            Spare.pop_back();
        }
    }
    if (!worker)
        worker = new TWorker;
    // Read by the new thread, which pthread_create orders after these writes.
    worker->Next.store(Body, std::memory_order_relaxed);
    return worker;
}

void TThreadRunner::Retire(TWorker* Worker)
{
    std::lock_guard lock(Lock);
    Spare.push_back(Worker);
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
        HandOver(worker, nullptr);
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
    StateChanged.wait(lock, [this] { return Finished || !HasStarted; });
}

void TThread::Resume()
{
    std::unique_lock lock(StateLock);
    if (HasStarted)
        return;
    HasStarted = true;
    lock.unlock();
    // A start that fails leaves the thread unstarted again, and tells whoever began to wait for
    // its end meanwhile, so that a WaitFor fails instead of waiting for an end that never comes.
    const TScopeFail notStarted([&lock, this]() noexcept {
        lock.lock();
        HasStarted = false;
        StateChanged.notify_all();
    });
    TThreadRunner::Instance().Start(this);
}

bool TThread::Started() const
{
    std::lock_guard lock(StateLock);
    return HasStarted;
}

bool TThread::Ended() const
{
    std::lock_guard lock(StateLock);
    return Finished;
}

void TThread::WaitFor()
{
    std::unique_lock lock(StateLock);
    StateChanged.wait(lock, [this] { return Finished || !HasStarted; });
    if (!HasStarted)
        throw EThread("Cannot wait for a thread that was never started");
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
    // A cached OS thread runs one body after another, mostly of the same name.
    thread_local std::string current;
    std::string name = Name.substr(0, 15);
    if (name == current)
        return;
    ::pthread_setname_np(::pthread_self(), name.c_str());
    current = std::move(name);
}

void TThread::SetThreadCacheLimit(int Limit)
{
    TThreadRunner::Instance().SetLimit(Limit);
}

int TThread::ThreadCacheLimit()
{
    return TThreadRunner::Instance().GetLimit();
}

void TThread::HandOverThisThread()
{
    TThreadRunner::OfferCurrentThread();
}

}  // namespace vorbel
