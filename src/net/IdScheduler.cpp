#include "net/IdScheduler.h"

#include <chrono>
#include <mutex>

namespace vorbel {

EIdSchedulerMaxThreadsExceeded::EIdSchedulerMaxThreadsExceeded()
    : EIdSchedulerException("The maximum number of threads for this scheduler is exceeded.")
{
}

TIdYarnOfThread::TIdYarnOfThread(TIdScheduler* AScheduler, TIdThreadWithTask* AThread)
    : YarnScheduler(AScheduler), YarnThread(AThread)
{
    if (!AThread)
        throw EIdException("Thread must be specified for the scheduler.");
    AThread->OwnYarn = this;
}

TIdYarnOfThread::~TIdYarnOfThread()
{
    YarnScheduler->DropYarn(this);
}

// ---- TIdScheduler

void TIdScheduler::DropYarn(TIdYarn* Yarn)
{
    std::lock_guard lock(ActiveYarns.Mutex());
    ActiveYarns.Remove(Yarn);
    YarnDropped.notify_all();
}

void TIdScheduler::EndAllYarns()
{
    std::unique_lock lock(ActiveYarns.Mutex());
    for (;;) {
        auto& yarns = ActiveYarns.LockList();
        // Ending a yarn whose thread never ran frees it, which takes it off the list at once.
        for (auto i = yarns.size(); i-- > 0;)
            if (i < yarns.size())
                EndYarn(yarns[i]);
        const bool empty = yarns.empty();
        ActiveYarns.UnlockList();
        if (empty)
            return;
        // Threads busy in their work notice the stop only when it returns: ask again every 500 ms.
        YarnDropped.wait_for(lock, std::chrono::milliseconds(500), [this] { return ActiveYarns.IsEmpty(); });
    }
}

// ---- TIdSchedulerOfThread

TIdThreadWithTask* TIdSchedulerOfThread::NewThread()
{
    if (MaxThreads != 0 && ActiveYarns.Count() > MaxThreads)
        throw EIdSchedulerMaxThreadsExceeded();
    auto* thread = new TIdThreadWithTask(nullptr, Name + " User");
    if (ThreadPriority != tpNormal)
        thread->SetPriority(ThreadPriority);
    return thread;
}

void TIdSchedulerOfThread::StartYarnTask(TIdYarn* Yarn, TIdTask* Task)
{
    TIdThreadWithTask* thread = static_cast<TIdYarnOfThread*>(Yarn)->YarnThread;
    thread->SetTask(std::unique_ptr<TIdTask>(Task));
    try {
        thread->StartThread();
    } catch (...) {
        // The thread did not start: the task goes back to the caller, who frees it.
        static_cast<void>(thread->ReleaseTask().release());
        throw;
    }
}

void TIdSchedulerOfThread::EndYarn(TIdYarn* Yarn)
{
    TIdThreadWithTask* thread = static_cast<TIdYarnOfThread*>(Yarn)->YarnThread;
    if (!thread->Started())
        delete thread;
    else
        thread->StopThread();
}

// ---- TIdSchedulerOfThreadDefault

TIdYarn* TIdSchedulerOfThreadDefault::NewYarn()
{
    TIdThreadWithTask* thread = NewThread();
    TIdYarn* yarn;
    try {
        yarn = new TIdYarnOfThread(this, thread);
    } catch (...) {
        delete thread;
        throw;
    }
    ActiveYarns.Add(yarn);
    return yarn;
}

TIdThreadWithTask* TIdSchedulerOfThreadDefault::NewThread()
{
    TIdThreadWithTask* thread = TIdSchedulerOfThread::NewThread();
    thread->FreeOnTerminate = true;
    return thread;
}

} // namespace vorbel
