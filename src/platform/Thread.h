#pragma once

#include "platform/SysUtils.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace vorbel {

// A thread could not be started or waited for.
class EThread : public Exception {
public:
    using Exception::Exception;
};

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread object whose body, Execute, runs on an operating-system thread of its own. It is
// created suspended: the body starts at the first Resume. A self-freeing thread
// (FreeOnTerminate) is deleted on its own thread when its body returns; any other is deleted by
// its owner after WaitFor. The OS thread underneath may come from a small cache of parked
// threads and go back to it afterwards; that changes nothing of the object's life.
class TThread {
public:
    // The stack of every thread: small, so that many idle connection threads cost little.
    static const std::size_t StackSize;

    TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // A started thread that has not ended is asked to terminate and waited for. The
    // parts of a derived class are gone by then: its owner waits for it (WaitFor) before
    // deleting it.
    virtual ~TThread();

    // Starts the body; nothing once it has started. Throws EThread when no OS thread can be had.
    void Resume();
    // Asks the body to end; it is the body's task to look at Terminated.
    void Terminate() { TerminatedFlag = true; }
    bool Terminated() const { return TerminatedFlag; }
    // True once Resume has started the body.
    bool Started() const;
    // True before the first Resume.
    bool Suspended() const { return !Started(); }
    // True once the body has returned: the owner of a thread that does not free itself may then
    // delete it without waiting.
    bool Ended() const;
    // Waits until the body has returned. Throws EThread for a thread never started.
    void WaitFor();
    void SetPriority(TThreadPriority Value) { Priority = Value; }
    TThreadPriority GetPriority() const { return Priority; }

    // How many idle OS threads are kept for the next thread to start on (0: none, every thread
    // gets a new OS thread); an idle one ends after a while without work.
    static void SetThreadCacheLimit(int Limit);
    static int ThreadCacheLimit();
    // Lets the next thread that the calling body starts run on the calling OS thread as soon as
    // the calling body has returned, instead of waking or creating another OS thread: for a body
    // whose last act is to start its successor. Without effect where the body does not return
    // soon after (it would hold the successor back) or on a thread that no TThread runs.
    static void HandOverThisThread();

    std::atomic<bool> FreeOnTerminate = false;

protected:
    virtual void Execute() = 0;
    // Names the calling thread for debuggers and process listings (the first 15 bytes).
    static void NameThread(const std::string& Name);

private:
    friend class TThreadRunner;
    // Runs Execute on the OS thread, absorbing what it throws.
    void RunBody();
    // From here on the owner of a thread that does not free itself may delete it.
    void MarkFinished();

    mutable std::mutex StateLock;
    std::condition_variable StateChanged;
    bool HasStarted = false;  // guarded by StateLock, as is Finished
    bool Finished = false;
    std::atomic<bool> TerminatedFlag = false;
    std::atomic<TThreadPriority> Priority = tpNormal;
};

}  // namespace vorbel
