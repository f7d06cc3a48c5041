/*
 * Checks TStopSignals, which while it exists turns SIGTERM, SIGINT and SIGHUP into readable data
 * on the descriptor from Handle. Take returns the number of a waiting signal, or 0 when none is
 * waiting. The handlers in place before the object was made come back when it is destroyed.
 */
#include "platform/StopSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>

namespace vorbel {
namespace {

bool Readable(int Handle)
{
    // A zero timeout polls without waiting, so this is true only if data is already there.
    pollfd wait{Handle, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

TEST(StopSignalsTest, EachStopSignalReachesThePipeInsteadOfEndingTheProcess)
{
    TStopSignals signals;
    EXPECT_FALSE(Readable(signals.Handle()));
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        // raise returns only after the handler has run, so the descriptor is readable by the time
        // of the check.
        ASSERT_EQ(0, ::raise(number)) << number;
        EXPECT_TRUE(Readable(signals.Handle())) << number;
        EXPECT_EQ(number, signals.Take()) << number;
        EXPECT_FALSE(Readable(signals.Handle())) << number;
    }
}

TEST(StopSignalsTest, TheHandlersThereBeforeComeBack)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    // SIGHUP is set to be ignored first, to see that the object overrides this and then puts it
    // back.
    ASSERT_EQ(0, ::sigaction(SIGHUP, &ignore, &saved));
    {
        TStopSignals signals;
        struct sigaction during {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_NE(SIG_IGN, during.sa_handler);
        EXPECT_EQ(0, signals.Take());
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(SIG_IGN, after.sa_handler);
    ::sigaction(SIGHUP, &saved, nullptr);
}

}  // namespace
}  // namespace vorbel
