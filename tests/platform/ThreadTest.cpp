#include "platform/Thread.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace vorbel {
namespace {

// A thread that runs a given function.
class FunctionThread : public TThread {
public:
    explicit FunctionThread(std::function<void(FunctionThread&)> ABody) : Body(std::move(ABody)) {}
    ~FunctionThread() override
    {
        if (OnDestroyed)
            OnDestroyed();
    }
    std::function<void()> OnDestroyed;

protected:
    void Execute() override { Body(*this); }

private:
    std::function<void(FunctionThread&)> Body;
};

TEST(ThreadTest, CreatedSuspendedTheBodyStartsOnResume)
{
    std::atomic<int> runs = 0;
    FunctionThread thread([&runs](FunctionThread&) { ++runs; });
    EXPECT_TRUE(thread.Suspended());
    EXPECT_FALSE(thread.Started());
    EXPECT_THROW(thread.WaitFor(), EThread);
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(1, runs);
    EXPECT_TRUE(thread.Started());
    EXPECT_FALSE(thread.Suspended());
}

TEST(ThreadTest, ASelfFreeingThreadIsDeletedWhenItsBodyEnds)
{
    std::promise<void> destroyed;
    auto* thread = new FunctionThread([](FunctionThread&) { throw std::runtime_error("absorbed"); });
    thread->OnDestroyed = [&destroyed] { destroyed.set_value(); };
    thread->FreeOnTerminate = true;
    thread->Resume();
    EXPECT_EQ(std::future_status::ready, destroyed.get_future().wait_for(std::chrono::seconds(10)));
}

// The OS thread ids on which Count threads, run one after another, ran their bodies.
std::set<pid_t> ThreadIdsOfSequentialRuns(int Count)
{
    std::set<pid_t> ids;
    for (int i = 0; i < Count; ++i) {
        pid_t id = 0;
        FunctionThread thread([&id](FunctionThread&) { id = ::gettid(); });
        thread.Resume();
        thread.WaitFor();
        ids.insert(id);
    }
    return ids;
}

TEST(ThreadTest, IdleOSThreadsAreReusedUpToTheCacheLimit)
{
    const int saved = TThread::ThreadCacheLimit();
    TThread::SetThreadCacheLimit(4);
    EXPECT_EQ(1u, ThreadIdsOfSequentialRuns(5).size());
    TThread::SetThreadCacheLimit(0);
    EXPECT_EQ(5u, ThreadIdsOfSequentialRuns(5).size());
    TThread::SetThreadCacheLimit(saved);
}

TEST(ThreadTest, EveryBodyRunsOnceWhileThreadsComeAndGoAtOnce)
{
    // Several starters hand bodies to parked threads while others end because the small cache is
    // full: no body may be lost, run twice, or land on a thread that has gone.
    const int saved = TThread::ThreadCacheLimit();
    TThread::SetThreadCacheLimit(3);
    constexpr int Starters = 4;
    constexpr int PerStarter = 200;
    std::atomic<int> runs = 0;
    std::vector<std::thread> starters;
    for (int s = 0; s < Starters; ++s) {
        starters.emplace_back([&runs] {
            for (int i = 0; i < PerStarter; ++i) {
                FunctionThread thread([&runs](FunctionThread&) { ++runs; });
                thread.Resume();
                thread.WaitFor();
            }
        });
    }
    for (std::thread& starter : starters)
        starter.join();
    EXPECT_EQ(Starters * PerStarter, runs);
    TThread::SetThreadCacheLimit(saved);
}

TEST(ThreadTest, AThreadHandedOverRunsOnItsStartersOSThreadAfterTheStarterEnds)
{
    // Every starter of the chain makes its successor its last act, so the whole chain runs on one
    // OS thread, each body after the one before it has returned, however small the cache.
    const int saved = TThread::ThreadCacheLimit();
    TThread::SetThreadCacheLimit(0);
    constexpr int Length = 5;
    std::vector<pid_t> ids;
    std::atomic<bool> running = false;
    bool overlapped = false;
    std::promise<void> done;
    std::function<void(FunctionThread&, int)> link = [&](FunctionThread&, int Index) {
        overlapped = overlapped || running.exchange(true);
        ids.push_back(::gettid());
        if (Index + 1 == Length) {
            running = false;
            done.set_value();
            return;
        }
        auto* next = new FunctionThread([&link, Index](FunctionThread& self) { link(self, Index + 1); });
        next->FreeOnTerminate = true;
        TThread::HandOverThisThread();
        next->Resume();
        running = false;
    };
    auto* first = new FunctionThread([&link](FunctionThread& self) { link(self, 0); });
    first->FreeOnTerminate = true;
    first->Resume();
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(10)));
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(static_cast<std::size_t>(Length), ids.size());
    EXPECT_EQ(1u, std::set<pid_t>(ids.begin(), ids.end()).size());

    // A thread that no TThread runs has no OS thread to hand over: the thread starts as usual.
    TThread::HandOverThisThread();
    pid_t id = 0;
    FunctionThread elsewhere([&id](FunctionThread&) { id = ::gettid(); });
    elsewhere.Resume();
    elsewhere.WaitFor();
    EXPECT_NE(::gettid(), id);
    TThread::SetThreadCacheLimit(saved);
}

TEST(ThreadTest, AForkedChildStartsThreadsOfItsOwn)
{
    // A thread that has ended leaves its OS thread parked for the next one; the child of a fork
    // has no such thread and must not wait for it.
    FunctionThread parked([](FunctionThread&) {});
    parked.Resume();
    parked.WaitFor();
    const int code = test::RunInChild([] {
        ::alarm(10);
        FunctionThread inChild([](FunctionThread&) {});
        inChild.Resume();
        inChild.WaitFor();
        return 0;
    });
    EXPECT_EQ(0, code);
}

TEST(ThreadTest, ANewOSThreadRunsAtItsOwnPriorityNotItsCreators)
{
    // Without the cache every thread gets a new OS thread, which starts with the priority of the
    // thread that created it.
    const int saved = TThread::ThreadCacheLimit();
    TThread::SetThreadCacheLimit(0);
    int creatorNice = 0;
    int createdNice = 0;
    FunctionThread creator([&](FunctionThread&) {
        creatorNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        FunctionThread created([&](FunctionThread&) {
            createdNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        });
        created.Resume();
        created.WaitFor();
    });
    creator.SetPriority(tpHighest);
    creator.Resume();
    creator.WaitFor();
    TThread::SetThreadCacheLimit(saved);
    if (creatorNice == 0)
        GTEST_SKIP() << "raising a thread's priority needs privileges this process lacks";
    EXPECT_EQ(0, createdNice);
}

}  // namespace
}  // namespace vorbel
