#pragma once

#include "net/IdStack.h"
#include "net/IdThreadSafe.h"
#include "platform/Thread.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace vorbel {

class TIdYarn;

class EIdThreadException : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdThreadTerminateAndWaitFor : public EIdThreadException {
public:
    EIdThreadTerminateAndWaitFor();
};

// A thread with a stop/start state and a run loop: it runs RunOnce, repeatedly when Looping,
// until stopped; stopping ends the thread. An exception that ends the body is recorded, not
// passed on. Created suspended; StartThread starts it.
class TIdThread : public TThread {
public:
    explicit TIdThread(bool ALoop = true, std::string AName = "");
    ~TIdThread() override;

    virtual void StartThread();
    virtual void StopThread();
    virtual void TerminateThread();
    // Ends the thread and waits for it. Throws EIdThreadTerminateAndWaitFor for a self-freeing one.
    void TerminateAndWaitFor();
    bool IsStopped();
    // Waits Milliseconds, or less when the thread is stopped meanwhile; true when it is stopped.
    bool PauseUnlessStopped(int Milliseconds);

    bool Looping;
    // Set before the start; an empty name becomes "IdThread (unknown)".
    std::string ThreadName;
    // The yarn this thread serves, freed with the run.
    std::unique_ptr<TIdYarn> OwnYarn;
    // Filled when an exception ended the thread.
    std::string EndingExceptionClass;
    std::string EndingExceptionText;
    // Told when the run loop finds the thread stopped, and when an exception ends the thread.
    std::function<void(TIdThread&)> StoppedNotify;
    std::function<void(TIdThread&, const std::exception&)> ExceptionNotify;

protected:
    void Execute() final;
    virtual void ThreadBody();
    virtual void BeforeBody() {}
    virtual void AfterBody() {}
    virtual void BeforeRunning() {}
    virtual void AfterRunning() {}
    // Ends one run: frees the yarn.
    virtual void CleanupRun();
    virtual void ReportStopped();
    virtual void ReportThreadException(const std::exception& E);
    // Whether the run goes on after RunOnce raised E; here it does not.
    virtual bool HandleRunFailure(const std::exception& E);
    virtual void RunOnce() = 0;

private:
    // One run of the thread: RunStoppingOnFailure, then CleanupRun, also when that throws.
    void RunPhase();
    // BeforeRunning, RunOnces, then AfterRunning, also when those throw; a throw stops the thread.
    void RunStoppingOnFailure();
    // RunOnce until the thread is stopped when Looping, else once.
    void RunOnces();
    void RunOnceChecked();
    // Caller holds ThreadLock.
    bool IsStoppedLocked() const;

    TIdCriticalSection ThreadLock;
    std::condition_variable StopSignal;
    bool StoppedFlag = true;  // guarded by ThreadLock
    bool NeedsCleanup = false;
};

class TIdTask;

// A thread that runs one task: its begin step, its run step until that answers false, and its
// end step. The thread owns the task.
class TIdThreadWithTask : public TIdThread {
public:
    explicit TIdThreadWithTask(std::unique_ptr<TIdTask> ATask = nullptr, std::string AName = "");
    ~TIdThreadWithTask() override;

    TIdTask* GetTask() const { return ThreadTask.get(); }
    void SetTask(std::unique_ptr<TIdTask> Value) { ThreadTask = std::move(Value); }

protected:
    void BeforeRunning() override;
    void AfterRunning() override;
    void RunOnce() override;
    // Frees the task before the yarn, so that the task's resources are gone when the yarn
    // leaves the scheduler.
    void CleanupRun() override;

private:
    std::unique_ptr<TIdTask> ThreadTask;
};

// A unit of work run on a yarn: a begin step, a run step repeated while it answers true, an end
// step.
class TIdTask {
public:
    explicit TIdTask(TIdYarn* AYarn) : TaskYarn(AYarn) {}
    TIdTask(const TIdTask&) = delete;
    TIdTask& operator=(const TIdTask&) = delete;
    virtual ~TIdTask() = default;

    void BeginTask()
    {
        BeforeRunDone = true;
        BeforeRun();
    }
    bool RunTask() { return Run(); }
    void EndTask() { AfterRun(); }

    TIdYarn* TaskYarn;
    bool BeforeRunDone = false;

protected:
    virtual void AfterRun() {}
    virtual void BeforeRun() {}
    virtual bool Run() = 0;
};

}  // namespace vorbel
