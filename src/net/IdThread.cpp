#include "net/IdThread.h"

#include "net/IdScheduler.h"
#include "platform/ScopeGuard.h"

#include <chrono>
#include <typeinfo>
#include <utility>

namespace vorbel {

EIdThreadTerminateAndWaitFor::EIdThreadTerminateAndWaitFor()
    : EIdThreadException("Cannot call TerminateAndWaitFor on FreeAndTerminate threads")
{
}

// ---- TIdThread

TIdThread::TIdThread(bool ALoop, std::string AName) : Looping(ALoop), ThreadName(std::move(AName)) {}

TIdThread::~TIdThread()
{
    FreeOnTerminate = false;
    Terminate();
    if (NeedsCleanup)
        TIdThread::CleanupRun();
    OwnYarn.reset();
    std::lock_guard lock(ThreadLock);
}

void TIdThread::StartThread()
{
    {
        std::lock_guard lock(ThreadLock);
        if (!IsStoppedLocked())
            return;
        StoppedFlag = Terminated();
    }
    // Resumed outside ThreadLock: the thread's first step takes it, and would otherwise wait for
    // the starter to let go.
    Resume();
}

void TIdThread::StopThread()
{
    // Terminating twice does no harm, so the check and the terminate need not be one step.
    if (!IsStopped())
        TerminateThread();
}

void TIdThread::TerminateThread()
{
    std::lock_guard lock(ThreadLock);
    StoppedFlag = true;
    Terminate();
    StopSignal.notify_all();
}

void TIdThread::TerminateAndWaitFor()
{
    if (FreeOnTerminate)
        throw EIdThreadTerminateAndWaitFor();
    TerminateThread();
    StartThread();
    WaitFor();
}

bool TIdThread::IsStopped()
{
    std::lock_guard lock(ThreadLock);
    return IsStoppedLocked();
}

bool TIdThread::IsStoppedLocked() const
{
    return Terminated() || StoppedFlag || Suspended();
}

bool TIdThread::PauseUnlessStopped(int Milliseconds)
{
    std::unique_lock lock(ThreadLock);
    return StopSignal.wait_for(lock, std::chrono::milliseconds(Milliseconds),
                               [this] { return IsStoppedLocked(); });
}

void TIdThread::Execute()
{
    ThreadBody();
}

void TIdThread::ThreadBody()
{
    try {
        if (ThreadName.empty())
            ThreadName = "IdThread (unknown)";
        NameThread(ThreadName);
        RunThenFinally(
            [this] {
                BeforeBody();
                while (!Terminated()) {
                    // Stopping always terminates here, so a stopped thread has nothing left to run.
                    if (IsStopped()) {
                        ReportStopped();
                        if (IsStopped())
                            break;
                    }
                    RunPhase();
                }
            },
            [this] { AfterBody(); });
    } catch (const std::exception& e) {
        const auto* known = dynamic_cast<const Exception*>(&e);
        EndingExceptionClass = known ? known->ClassName() : typeid(e).name();
        EndingExceptionText = e.what();
        ReportThreadException(e);
        TerminateThread();
    } catch (...) {
        EndingExceptionClass = "unknown";
        TerminateThread();
    }
    // A thread stopped before its first phase still holds its task and yarn. They go here, while
    // the whole object exists, not in its destructor, where a stop ending every yarn could meet
    // the thread half destroyed.
    if (OwnYarn)
        CleanupRun();
}

void TIdThread::RunPhase()
{
    NeedsCleanup = true;
    RunThenFinally([this] { RunStoppingOnFailure(); }, [this] { CleanupRun(); });
}

void TIdThread::RunStoppingOnFailure()
{
    const TScopeFail stop([this]() noexcept { TerminateThread(); });
    RunThenFinally(
        [this] {
            BeforeRunning();
            RunOnces();
        },
        [this] { AfterRunning(); });
}

void TIdThread::RunOnces()
{
    if (!Looping) {
        RunOnceChecked();
        return;
    }
    while (!IsStopped())
        RunOnceChecked();
}

void TIdThread::RunOnceChecked()
{
    try {
        RunOnce();
    } catch (const std::exception& e) {
        if (HandleRunFailure(e))
            return;
        TerminateThread();
        throw;
    }
}

void TIdThread::CleanupRun()
{
    NeedsCleanup = false;
    OwnYarn.reset();
}

void TIdThread::ReportStopped()
{
    if (StoppedNotify)
        StoppedNotify(*this);
}

void TIdThread::ReportThreadException(const std::exception& E)
{
    if (ExceptionNotify)
        ExceptionNotify(*this, E);
}

bool TIdThread::HandleRunFailure(const std::exception&)
{
    return false;
}

// ---- TIdThreadWithTask

TIdThreadWithTask::TIdThreadWithTask(std::unique_ptr<TIdTask> ATask, std::string AName)
    : TIdThread(true, std::move(AName)), ThreadTask(std::move(ATask))
{
}

TIdThreadWithTask::~TIdThreadWithTask()
{
    ThreadTask.reset();
}

void TIdThreadWithTask::BeforeRunning()
{
    if (ThreadTask)
        ThreadTask->BeginTask();
}

void TIdThreadWithTask::AfterRunning()
{
    if (ThreadTask)
        ThreadTask->EndTask();
}

void TIdThreadWithTask::RunOnce()
{
    if (!ThreadTask || !ThreadTask->RunTask())
        StopThread();
}

void TIdThreadWithTask::CleanupRun()
{
    ThreadTask.reset();
    TIdThread::CleanupRun();
}

}  // namespace vorbel
