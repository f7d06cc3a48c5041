/*
 * Checks that a TWakeEvent signal stays pending until a wait or Clear takes it, that repeated
 * signals merge into one, and that a signal from another thread ends a wait.
 */
#include "platform/WakeEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorbel {
namespace {

TEST(WakeEventTest, ASignalStaysUntilClearedAndSignalsFold)
{
    TWakeEvent event;
    EXPECT_FALSE(event.Clear());
    EXPECT_FALSE(event.WaitFor(0));
    event.Signal();
    event.Signal();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(0)) << "two signals are one wake-up";
}

TEST(WakeEventTest, AnotherThreadWakesAWait)
{
    TWakeEvent event;
    std::thread signaller([&event] { event.Signal(); });
    EXPECT_TRUE(event.WaitFor(10000));
    signaller.join();
}

}  // namespace
}  // namespace vorbel
