/*
 * Exercises the thread scheduler: NewYarn makes a yarn tied to a suspended thread and enters it in
 * ActiveYarns, StartYarnTask hands that yarn's thread a task, and EndYarn or EndAllYarns take
 * yarns off the list. The tests run real threads and wait on std::promise values, so every count
 * is checked only once the threads have reached a known point. One test checks that a context's
 * start, work and end hooks run in order and that the context leaves its list when freed. The last
 * checks that the integer counter's Increment and Decrement answer the value before the change.
 */
#include "net/IdScheduler.h"

#include "net/IdContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <utility>

namespace vorbel {
namespace {

// A task that runs until its thread is told to stop, announcing its first run.
class EndlessTask : public TIdTask {
public:
    // Running may be null, in which case Run announces nothing.
    EndlessTask(TIdYarn* AYarn, std::promise<void>* ARunning) : TIdTask(AYarn), Running(ARunning) {}

protected:
    bool Run() override
    {
        // Sets the promise only on the first pass and clears the pointer, because a second
        // set_value on the same promise throws std::future_error.
        if (Running) {
            Running->set_value();
            Running = nullptr;
        }
        // Returning true asks for another pass, so the task loops until its thread is stopped from
        // outside.
        return true;
    }

private:
    // Not owned: the promise lives in the test and must outlive the task's first pass.
    std::promise<void>* Running;
};

TEST(IdSchedulerTest, NewYarnHoldsASuspendedSelfFreeingThread)
{
    TIdSchedulerOfThreadDefault scheduler;
    scheduler.Name = "Server";
    TIdYarn* yarn = scheduler.NewYarn();
    // The cast relies on this scheduler's NewYarn handing out TIdYarnOfThread yarns.
    auto* thread = static_cast<TIdYarnOfThread*>(yarn)->YarnThread;
    EXPECT_TRUE(thread->Suspended());
    EXPECT_TRUE(thread->FreeOnTerminate);
    // The thread name is the scheduler's Name followed by " User", so "Server" gives "Server
    // User".
    EXPECT_EQ("Server User", thread->ThreadName);
    // The thread holds its yarn through OwnYarn.
    EXPECT_EQ(yarn, thread->OwnYarn.get());
    EXPECT_EQ(1, scheduler.ActiveYarns.Count());
    scheduler.EndYarn(yarn);  // never ran: freed, thread and yarn
    EXPECT_EQ(0, scheduler.ActiveYarns.Count());
    // A thread yarn cannot be built without a thread.
    EXPECT_THROW(TIdYarnOfThread(&scheduler, nullptr), EIdException);
}

TEST(IdSchedulerTest, EndAllYarnsStopsRunningThreadsAndWaitsForThem)
{
    TIdSchedulerOfThreadDefault scheduler;
    // With ActiveYarns empty, EndAllYarns has nothing to do and must simply return.
    scheduler.EndAllYarns();  // nothing to end
    std::promise<void> running[3];
    for (auto& promise : running) {
        TIdYarn* yarn = scheduler.NewYarn();
        // The scheduler takes ownership of the task.
        scheduler.StartYarnTask(yarn, std::make_unique<EndlessTask>(yarn, &promise));
    }
    // This fourth yarn's thread stays suspended, so EndAllYarns must end a yarn that never ran as
    // well as the three running ones.
    scheduler.NewYarn();  // one that never starts
    // Waiting on every promise ensures that each thread has entered Run before the count is
    // checked and the yarns are ended.
    for (auto& promise : running)
        promise.get_future().wait();
    // Three started yarns plus the one never started give 4.
    EXPECT_EQ(4, scheduler.ActiveYarns.Count());
    scheduler.EndAllYarns();
    EXPECT_EQ(0, scheduler.ActiveYarns.Count());
}

TEST(IdSchedulerTest, MaxThreadsLimitsNewThreads)
{
    TIdSchedulerOfThreadDefault scheduler;
    scheduler.MaxThreads = 1;
    TIdYarn* first = scheduler.NewYarn();
    // With MaxThreads 1, the first NewYarn sees 0 yarns and this one sees 1, neither above the
    // limit; the third sees 2 and throws.
    TIdYarn* second = scheduler.NewYarn();  // the test counts the yarns before this one
    try {
        scheduler.NewYarn();
        FAIL() << "no exception";
    } catch (const EIdSchedulerMaxThreadsExceeded& e) {
        EXPECT_EQ("The maximum number of threads for this scheduler is exceeded.", e.Message);
    }
    // Neither yarn ever ran, so ending them frees their suspended threads directly.
    scheduler.EndYarn(second);
    scheduler.EndYarn(first);
}

TEST(IdSchedulerTest, ContextRunsItsHooksAndLeavesTheListWhenFreed)
{
    TIdSchedulerOfThreadDefault scheduler;
    TIdContextThreadList contexts;
    std::string log;
    std::promise<void> ended;
    TIdYarn* yarn = scheduler.NewYarn();
    auto context = std::make_unique<TIdContext>(std::make_unique<TIdTCPConnection>(), yarn, &contexts);
    // Building the context put it in contexts, which is why the count is already 1 before it runs.
    EXPECT_EQ(1, contexts.Count());
    int passes = 0;
    context->StartHook = [&log](TIdContext&) { log += "start "; };
    context->WorkHook = [&log, &passes](TIdContext&) {
        log += "work ";
        // passes becomes 1 and then 2: the first call answers true and the second false, so
        // WorkHook runs exactly twice.
        return ++passes < 2;
    };
    context->EndHook = [&log, &ended](TIdContext&) {
        log += "end ";
        // Tells the test that the thread has reached the end hook.
        ended.set_value();
    };
    scheduler.StartYarnTask(yarn, std::move(context));
    ended.get_future().wait();
    scheduler.EndAllYarns();  // returns once the thread has freed its context and yarn
    EXPECT_EQ("start work work end ", log);
    // The thread freed the context, and the context took itself out of contexts.
    EXPECT_EQ(0, contexts.Count());
}

TEST(IdSchedulerTest, ThreadSafeIntegerAnswersTheOldValue)
{
    TIdThreadSafeInteger value;
    // Increment answers the value before adding, giving 0 and then 1; Decrement answers 2 and
    // leaves 1.
    EXPECT_EQ(0, value.Increment());
    EXPECT_EQ(1, value.Increment());
    EXPECT_EQ(2, value.Decrement());
    EXPECT_EQ(1, value.Value());
}

}  // namespace
}  // namespace vorbel
