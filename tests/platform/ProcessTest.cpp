/*
 * Checks StartDetached, which starts a program found by name with a list of arguments. FakeProgram
 * provides a program called fake-opener. Its Received text holds each argument on its own line,
 * followed by a report on descriptor FakeProgram::WatchedDescriptor, which the expected text gives
 * as 57.
 */
#include "platform/Process.h"

#include "support/FakeProgram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace vorbel {
namespace {

using test::FakeProgram;

TEST(ProcessTest, HandsEveryArgumentOverUntouched)
{
    FakeProgram program("fake-opener");
    // Spaces, quotes, shell operators, a glob, an empty string and an option-like "-n" must each
    // arrive as a separate, unchanged argument, which holds only if no shell splits or expands
    // them.
    const std::vector<std::string> arguments = {
        "plain", "two words", "quote\" and 'apostrophe'",         "$HOME;`true` && echo $(id)", "*",
        "",      "-n",        "mailto:a@b?subject=x%20y&body=z#w"};
    ASSERT_TRUE(StartDetached("fake-opener", arguments));
    std::string expected;
    for (const auto& argument : arguments)
        expected += argument + "\n";
    expected += "fd 57 closed\n";
    EXPECT_EQ(expected, program.Received());
}

TEST(ProcessTest, TheStartedProgramGetsNoneOfOurFiles)
{
    FakeProgram program("fake-opener");
    // A descriptor opened without close-on-exec, as a listening socket might be.
    const int held = ::open("/dev/null", O_RDONLY);
    // Without close-on-exec this descriptor stays open in a started program unless StartDetached
    // closes it.
    ASSERT_EQ(FakeProgram::WatchedDescriptor, ::dup2(held, FakeProgram::WatchedDescriptor));
    ::close(held);
    // The descriptor is closed before the assertion, so a failed start cannot leave it open for
    // later tests.
    const bool started = StartDetached("fake-opener", {"x"});
    ::close(FakeProgram::WatchedDescriptor);
    ASSERT_TRUE(started);
    EXPECT_EQ("x\nfd 57 closed\n", program.Received());
}

TEST(ProcessTest, AMissingProgramIsNotStarted)
{
    FakeProgram program("fake-opener");
    EXPECT_FALSE(StartDetached("no-such-opener", {"x"}));
    EXPECT_FALSE(StartDetached("", {"x"}));
}

}  // namespace
}  // namespace vorbel
