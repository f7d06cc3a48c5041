#include "app/ServedFileFeed.h"

#include "AppEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vorbel {
namespace {

using namespace std::chrono_literals;

constexpr auto Pace = 40ms;

// A feed whose receiver records every name it is shown and when.
struct FeedProbe {
    struct Shown {
        std::string Name;
        qint64 At;
    };

    FeedProbe() { Clock.start(); }

    QElapsedTimer Clock;
    std::vector<Shown> Names;
    QObject Receiver;
    TServedFileFeed Feed{&Receiver,
                         [this](const std::string& Name) {
                             Names.push_back({Name, Clock.elapsed()});
                         },
                         Pace};
};

TEST(ServedFileFeedTest, ABurstFromManyThreadsIsShownAtThePaceAndEndsWithTheLatest)
{
    FeedProbe probe;
    constexpr int Threads = 2;
    std::atomic<int> finished{0};
    std::vector<std::thread> connections;
    for (int t = 0; t < Threads; ++t) {
        connections.emplace_back([&probe, &finished, t] {
            // Serving threads post for a while, so the window has to show names during the burst.
            QElapsedTimer burst;
            burst.start();
            for (int i = 0; burst.elapsed() < 300; ++i)
                probe.Feed.Post("/srv/site/" + std::to_string(t) + "/" + std::to_string(i) + ".html");
            ++finished;
        });
    }
    const bool allPosted = QTest::qWaitFor([&] { return finished == Threads; }, 10000);
    for (auto& connection : connections)
        connection.join();
    ASSERT_TRUE(allPosted);
    EXPECT_GE(probe.Names.size(), 2u) << "names are shown while the burst goes on, not only after it";
    probe.Feed.Post("/srv/site/last.html");
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.Names.back().Name == "/srv/site/last.html"; }, 5000));
    // Half a pace of slack for a busy machine; a show per post would come with no gap at all.
    for (size_t i = 1; i < probe.Names.size(); ++i)
        EXPECT_GE(probe.Names[i].At - probe.Names[i - 1].At, Pace.count() / 2)
            << probe.Names[i - 1].Name << " then " << probe.Names[i].Name;
}

TEST(ServedFileFeedTest, AnIdleFeedShowsANameAtOnceAndANameSoonAfterItOnePaceLater)
{
    FeedProbe probe;
    probe.Feed.Post("/srv/site/first.html");
    QCoreApplication::sendPostedEvents(&probe.Receiver);
    ASSERT_EQ(1u, probe.Names.size());
    EXPECT_EQ("/srv/site/first.html", probe.Names[0].Name);

    probe.Feed.Post("/srv/site/second.html");
    QCoreApplication::sendPostedEvents(&probe.Receiver);
    EXPECT_EQ(1u, probe.Names.size()) << "the second waits for the pace";
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.Names.size() == 2; }, 5000));
    EXPECT_EQ("/srv/site/second.html", probe.Names[1].Name);
    EXPECT_GE(probe.Names[1].At - probe.Names[0].At, Pace.count() / 2);

    // One pace with nothing new and the feed is idle again: the next name needs no wait.
    QTest::qWait(3 * Pace.count());
    probe.Feed.Post("/srv/site/third.html");
    QCoreApplication::sendPostedEvents(&probe.Receiver);
    ASSERT_EQ(3u, probe.Names.size());
    EXPECT_EQ("/srv/site/third.html", probe.Names[2].Name);
}

}  // namespace
}  // namespace vorbel
