#pragma once

#include "net/IdStack.h"
#include "net/IdThread.h"
#include "net/IdThreadSafe.h"
#include "platform/Thread.h"

#include <condition_variable>
#include <memory>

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

// One strand of execution that a scheduler hands out for one connection.
class TIdYarn {
public:
    TIdYarn() = default;
    TIdYarn(const TIdYarn&) = delete;
    TIdYarn& operator=(const TIdYarn&) = delete;
    virtual ~TIdYarn() = default;
};

// A yarn that is one thread. The thread owns the yarn; destroying the yarn takes it off its
// scheduler's list.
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
    // Runs Task on Yarn; the yarn's thread owns the task once this returns. When it throws, the
    // task stays the caller's.
    virtual void StartYarnTask(TIdYarn* Yarn, TIdTask* Task) = 0;
    // Frees a yarn whose thread never started, or stops its thread.
    virtual void EndYarn(TIdYarn* Yarn) = 0;
    // Stops every yarn, again every 500 ms, and returns when no yarn is left.
    virtual void EndAllYarns();

    TIdThreadSafeList<TIdYarn> ActiveYarns;

private:
    std::condition_variable_any YarnDropped;
};

// A scheduler whose yarns are threads.
class TIdSchedulerOfThread : public TIdScheduler {
public:
    // A suspended thread named "<scheduler name> User". Throws EIdSchedulerMaxThreadsExceeded
    // when MaxThreads is set and reached.
    virtual TIdThreadWithTask* NewThread();
    void StartYarnTask(TIdYarn* Yarn, TIdTask* Task) override;
    void EndYarn(TIdYarn* Yarn) override;

    int MaxThreads = 0;
    TThreadPriority ThreadPriority = tpNormal;
};

// One new self-freeing thread per yarn; no pool.
class TIdSchedulerOfThreadDefault : public TIdSchedulerOfThread {
public:
    TIdYarn* NewYarn() override;
    TIdThreadWithTask* NewThread() override;
};

} // namespace vorbel
