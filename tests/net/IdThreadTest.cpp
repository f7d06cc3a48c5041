/*
 * Tests the thread base class through StepThread, which records its lifecycle hooks and runs a
 * given function on each RunOnce pass, and TIdThreadWithTask through CountingTask. The tests check
 * that a thread starts suspended and runs RunOnce until stopped or until an exception, then calls
 * AfterRunning and AfterBody. They also check that an ending exception is recorded and passed to
 * ExceptionNotify, that PauseUnlessStopped ends early when the thread is stopped, and that
 * TerminateAndWaitFor refuses threads set to free themselves.
 */
#include "net/IdThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace vorbel {
namespace {

// A looping thread whose RunOnce runs a given function and that records its steps.
class StepThread : public TIdThread {
public:
    explicit StepThread(std::function<void(StepThread&)> AStep, std::string AName = "")
        : TIdThread(true, std::move(AName)), Step(std::move(AStep))
    {
    }

    std::string Steps()
    {
        // Steps and Record take the lock because the hooks write on the worker thread while the
        // test reads on its own.
        std::lock_guard lock(StepsLock);
        return Recorded;
    }
    void Record(const std::string& Name)
    {
        std::lock_guard lock(StepsLock);
        Recorded += Name + " ";
    }

    // Atomic because RunOnce increments it on the worker thread while the test reads it.
    std::atomic<int> Runs = 0;

protected:
    void BeforeBody() override { Record("BeforeBody"); }
    void BeforeRunning() override { Record("BeforeRunning"); }
    void RunOnce() override
    {
        ++Runs;
        Step(*this);
    }
    void AfterRunning() override { Record("AfterRunning"); }
    void AfterBody() override { Record("AfterBody"); }

private:
    std::function<void(StepThread&)> Step;
    std::mutex StepsLock;
    std::string Recorded;
};

TEST(IdThreadTest, RunsUntilStoppedThenEndsInOrder)
{
    StepThread thread([](StepThread& self) {
        // The third pass stops the thread, so Runs ends at 3.
        if (self.Runs == 3)
            self.StopThread();
    });
    EXPECT_TRUE(thread.IsStopped());  // created suspended
    thread.StartThread();
    thread.WaitFor();
    EXPECT_EQ(3, thread.Runs);
    // RunOnce passes leave no record; only the four hooks appear, each once.
    EXPECT_EQ("BeforeBody BeforeRunning AfterRunning AfterBody ", thread.Steps());
    // A thread without a name gets "IdThread (unknown)".
    EXPECT_EQ("IdThread (unknown)", thread.ThreadName);
    EXPECT_TRUE(thread.IsStopped());
    EXPECT_EQ("", thread.EndingExceptionClass);
}

TEST(IdThreadTest, AnExceptionEndsTheThreadAndIsRecorded)
{
    StepThread thread([](StepThread&) { throw EIdException("work failed"); }, "worker");
    std::string notified;
    thread.ExceptionNotify = [&notified](TIdThread&, const std::exception& e) { notified = e.what(); };
    thread.StartThread();
    thread.WaitFor();
    EXPECT_EQ(1, thread.Runs);
    EXPECT_EQ("BeforeBody BeforeRunning AfterRunning AfterBody ", thread.Steps());
    // The thrown exception's class and text stay on the thread after it ends.
    EXPECT_EQ("EIdException", thread.EndingExceptionClass);
    EXPECT_EQ("work failed", thread.EndingExceptionText);
    EXPECT_EQ("work failed", notified);
    EXPECT_EQ("worker", thread.ThreadName);
}

TEST(IdThreadTest, APauseEndsAtOnceWhenTheThreadIsStopped)
{
    std::atomic<bool> pausing = false;
    std::atomic<bool> stoppedEarly = false;
    StepThread thread([&](StepThread& Self) {
        pausing = true;
        // Records whether the pause ended because the thread was stopped.
        stoppedEarly = Self.PauseUnlessStopped(60000);
    });
    const auto started = std::chrono::steady_clock::now();
    thread.StartThread();
    // Waits until the worker is inside the step, so the terminate interrupts a pause already
    // begun.
    while (!pausing)
        std::this_thread::yield();
    thread.TerminateThread();
    thread.WaitFor();
    EXPECT_TRUE(stoppedEarly);
    // The 60-second pause must end well within 5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    StepThread running([](StepThread&) {});
    EXPECT_TRUE(running.PauseUnlessStopped(1));  // never started counts as stopped
}

TEST(IdThreadTest, TerminateAndWaitFor)
{
    StepThread never([](StepThread&) {});
    never.TerminateAndWaitFor();  // a thread that never ran still runs to its end
    EXPECT_EQ(0, never.Runs);

    StepThread spinning([](StepThread&) {});
    spinning.StartThread();
    spinning.TerminateAndWaitFor();
    EXPECT_TRUE(spinning.Terminated());

    StepThread selfFreeing([](StepThread&) {});
    // A self-freeing thread cannot be waited on through TerminateAndWaitFor.
    selfFreeing.FreeOnTerminate = true;
    try {
        selfFreeing.TerminateAndWaitFor();
        FAIL() << "no exception";
    } catch (const EIdThreadTerminateAndWaitFor& e) {
        EXPECT_EQ("Cannot call TerminateAndWaitFor on FreeAndTerminate threads", e.Message);
    }
    // Cleared again because this thread is a local that goes out of scope normally.
    selfFreeing.FreeOnTerminate = false;
}

// A task that records its steps and runs a given number of times.
class CountingTask : public TIdTask {
public:
    CountingTask(int ARuns, std::string* ALog) : TIdTask(nullptr), RunsLeft(ARuns), Log(ALog) {}
    ~CountingTask() override { *Log += "freed "; }

protected:
    void BeforeRun() override { *Log += "begin "; }
    bool Run() override
    {
        *Log += "run ";
        // With no runs left, Run throws, which covers the raising case.
        if (RunsLeft == 0)
            throw EIdException("no runs left");
        // Answers true while runs remain: 2 gives true and then false, so two runs.
        return --RunsLeft > 0;
    }
    void AfterRun() override { *Log += "end "; }

private:
    int RunsLeft;
    std::string* Log;
};

TEST(IdThreadTest, ThreadWithTaskRunsItsTaskAndFreesIt)
{
    struct Case {
        int Runs;
        const char* Log;
    };
    const Case cases[] = {
        {2, "begin run run end freed "},
        {0, "begin run end freed "},  // the task raised: its end step still runs
    };
    for (const Case& c : cases) {
        std::string log;
        TIdThreadWithTask thread(std::make_unique<CountingTask>(c.Runs, &log));
        thread.StartThread();
        thread.WaitFor();
        EXPECT_EQ(c.Log, log) << c.Runs;
        // The thread frees its task when it is done, leaving GetTask null.
        EXPECT_EQ(nullptr, thread.GetTask());
    }
}

}  // namespace
}  // namespace vorbel
