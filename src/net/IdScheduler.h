#pragma once

#include "net/IdStack.h"
#include "net/IdThread.h"
#include "net/IdThreadSafe.h"
#include "platform/Thread.h"

#include <condition_variable>
#include <memory>
#include <vector>

namespace vorbel {

class EIdSchedulerException : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdSchedulerMaxThreadsExceeded : public EIdSchedulerException {
public:
    EIdSchedulerMaxThreadsExceeded();
};

class TIdScheduler;

// Who owns what, and when it is freed:
// - NewYarn makes a suspended thread and its yarn, which the thread owns (OwnYarn). Until the
//   thread starts, whoever asked for the yarn holds it, best as a TIdUnstartedYarn: ending it
//   (EndYarn) frees the thread and with it the yarn.
// - StartYarnTask gives the task, a connection's context, to the yarn's thread, which owns it
//   from then on, also when the thread cannot start.
// - A started thread frees itself when its body returns: first the task (the context closes and
//   frees its connection, and leaves the server's ContextList), then the yarn (it leaves
//   ActiveYarns), then the thread object.
// - ActiveYarns and ContextList only point at what the threads own: a stop ends every yarn and
//   waits until ActiveYarns is empty, and so until every connection thread has freed its own.
// - The TCP server owns its listener threads and frees each once it has ended.

// One strand of execution that a scheduler hands out for one connection.
class TIdYarn {
public:
    TIdYarn() = default;
    TIdYarn(const TIdYarn&) = delete;
    TIdYarn& operator=(const TIdYarn&) = delete;
    virtual ~TIdYarn() = default;
};

// A yarn that is one thread, which owns it; destroying the yarn takes it off its scheduler's
// list.
class TIdYarnOfThread : public TIdYarn {
public:
    // Throws EIdException "Thread must be specified for the scheduler." without a thread.
    TIdYarnOfThread(TIdScheduler* AScheduler, TIdThreadWithTask* AThread);
    ~TIdYarnOfThread() override;

    TIdScheduler* YarnScheduler;
    TIdThreadWithTask* YarnThread;
};

// Hands out yarns for connections and ends them.
class TIdScheduler : public TIdComponent {
public:
    // A yarn whose thread waits, suspended, for StartYarnTask.
    virtual TIdYarn* NewYarn() = 0;
    virtual void PrepareScheduler() {}
    // Takes Yarn off ActiveYarns; called as the yarn is destroyed.
    virtual void DropYarn(TIdYarn* Yarn);
    // Runs Task on Yarn, whose thread owns the task from here on; when the thread cannot start,
    // the task goes with the yarn's end.
    virtual void StartYarnTask(TIdYarn* Yarn, std::unique_ptr<TIdTask> Task) = 0;
    // Frees a yarn whose thread never started, or stops its thread.
    virtual void EndYarn(TIdYarn* Yarn) = 0;
    // Stops every yarn, again every 500 ms, and returns when no yarn is left.
    virtual void EndAllYarns();

    TIdThreadSafeList<TIdYarn> ActiveYarns;

protected:
    // Whether Yarn's thread never started, so that ending it frees it; such a yarn is ended
    // outside the list's lock, since freeing a yarn takes it off the list.
    virtual bool IsUnstarted(TIdYarn*) const { return false; }

private:
    // Stops the yarns on the list that have started, and takes off it those that have not,
    // which it answers.
    std::vector<TIdYarn*> StopStartedYarns();

    std::condition_variable YarnDropped;
};

// Ends a yarn that no task was started on.
struct TIdYarnEnd {
    TIdScheduler* Scheduler;
    void operator()(TIdYarn* Yarn) const { Scheduler->EndYarn(Yarn); }
};

// A yarn no task has started on yet: it ends, unrun, when this goes, unless released once a task
// has been started on it.
using TIdUnstartedYarn = std::unique_ptr<TIdYarn, TIdYarnEnd>;

// A new yarn of Scheduler, held until a task starts on it.
inline TIdUnstartedYarn NewUnstartedYarn(TIdScheduler& Scheduler)
{
    return TIdUnstartedYarn(Scheduler.NewYarn(), TIdYarnEnd{&Scheduler});
}

// A scheduler whose yarns are threads.
class TIdSchedulerOfThread : public TIdScheduler {
public:
    // A suspended thread named "<scheduler name> User". Throws EIdSchedulerMaxThreadsExceeded
    // when MaxThreads is set and reached.
    virtual std::unique_ptr<TIdThreadWithTask> NewThread();
    void StartYarnTask(TIdYarn* Yarn, std::unique_ptr<TIdTask> Task) override;
    void EndYarn(TIdYarn* Yarn) override;

    int MaxThreads = 0;
    TThreadPriority ThreadPriority = tpNormal;

protected:
    bool IsUnstarted(TIdYarn* Yarn) const override;
};

// One new self-freeing thread per yarn; no pool.
class TIdSchedulerOfThreadDefault : public TIdSchedulerOfThread {
public:
    TIdYarn* NewYarn() override;
    std::unique_ptr<TIdThreadWithTask> NewThread() override;
};

}  // namespace vorbel
