#include "net/IdScheduler.h"

#include <chrono>
#include <utility>
#include <vector>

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
}

TIdYarnOfThread::~TIdYarnOfThread()
{
    YarnScheduler->DropYarn(this);
}

// ---- TIdScheduler

void TIdScheduler::DropYarn(TIdYarn* Yarn)
{
    auto yarns = ActiveYarns.Locked();
    std::erase(*yarns, Yarn);
    YarnDropped.notify_all();
}

void TIdScheduler::EndAllYarns()
{
    for (;;) {
        for (TIdYarn* yarn : StopStartedYarns())
            EndYarn(yarn);
        auto yarns = ActiveYarns.Locked();
        // Threads busy in their work notice the stop only when it returns: ask again every 500 ms.
        if (YarnDropped.wait_for(yarns.Lock(), std::chrono::milliseconds(500),
                                 [&yarns] { return yarns->empty(); }))
            return;
    }
}

std::vector<TIdYarn*> TIdScheduler::StopStartedYarns()
{
    // The list's lock keeps each started yarn alive while it is stopped: a thread that ends frees
    // its yarn only after taking the lock to drop it.
    auto yarns = ActiveYarns.Locked();
    std::vector<TIdYarn*> unstarted;
    for (TIdYarn* yarn : *yarns) {
        if (IsUnstarted(yarn))
            unstarted.push_back(yarn);
        else
            EndYarn(yarn);
    }
    for (TIdYarn* yarn : unstarted)
        std::erase(*yarns, yarn);
    return unstarted;
}

// ---- TIdSchedulerOfThread

std::unique_ptr<TIdThreadWithTask> TIdSchedulerOfThread::NewThread()
{
    if (MaxThreads != 0 && ActiveYarns.Count() > MaxThreads)
        throw EIdSchedulerMaxThreadsExceeded();
    auto thread = std::make_unique<TIdThreadWithTask>(nullptr, Name + " User");
    if (ThreadPriority != tpNormal)
        thread->SetPriority(ThreadPriority);
    return thread;
}

void TIdSchedulerOfThread::StartYarnTask(TIdYarn* Yarn, std::unique_ptr<TIdTask> Task)
{
    TIdThreadWithTask* thread = static_cast<TIdYarnOfThread*>(Yarn)->YarnThread;
    thread->SetTask(std::move(Task));
    thread->StartThread();
}

bool TIdSchedulerOfThread::IsUnstarted(TIdYarn* Yarn) const
{
    return !static_cast<TIdYarnOfThread*>(Yarn)->YarnThread->Started();
}

void TIdSchedulerOfThread::EndYarn(TIdYarn* Yarn)
{
    TIdThreadWithTask* thread = static_cast<TIdYarnOfThread*>(Yarn)->YarnThread;
    if (!thread->Started())
        delete thread;  // the yarn's holder owned it: it never ran, so it never came to free itself
    else
        thread->StopThread();
}

// ---- TIdSchedulerOfThreadDefault

TIdYarn* TIdSchedulerOfThreadDefault::NewYarn()
{
    std::unique_ptr<TIdThreadWithTask> thread = NewThread();
    thread->OwnYarn = std::make_unique<TIdYarnOfThread>(this, thread.get());
    TIdYarn* yarn = thread->OwnYarn.get();
    ActiveYarns.Add(yarn);
    // The thread goes with its yarn from here: freed by EndYarn until it starts, by itself after.
    static_cast<void>(thread.release());
    return yarn;
}

std::unique_ptr<TIdThreadWithTask> TIdSchedulerOfThreadDefault::NewThread()
{
    std::unique_ptr<TIdThreadWithTask> thread = TIdSchedulerOfThread::NewThread();
    thread->FreeOnTerminate = true;
    return thread;
}

}  // namespace vorbel
