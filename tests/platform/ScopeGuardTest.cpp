#include "platform/ScopeGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vorbel {
namespace {

TEST(ScopeGuardTest, ScopeFailUndoesOnlyWhenLeftByAnException)
{
    std::string log;
    {
        const TScopeFail undo([&log]() noexcept { log += "undo "; });
        log += "done ";
    }
    try {
        const TScopeFail undo([&log]() noexcept { log += "undo "; });
        throw std::runtime_error("fails");
    } catch (const std::runtime_error& e) {
        log += std::string("caught ") + e.what();
    }
    EXPECT_EQ("done undo caught fails", log);
}

TEST(ScopeGuardTest, ScopeFailInADestructorDuringUnwindingSeesOnlyItsOwnScope)
{
    // Made while another exception already travels: it undoes only for one of its own.
    struct Cleaner {
        std::string& Log;
        ~Cleaner()
        {
            const TScopeFail undo([this]() noexcept { Log += "undo "; });
            Log += "clean ";
        }
    };
    std::string log;
    try {
        Cleaner cleaner{log};
        throw std::runtime_error("fails");
    } catch (const std::runtime_error&) {
        log += "caught";
    }
    EXPECT_EQ("clean caught", log);
}

TEST(ScopeGuardTest, RunThenFinallyRunsFinallyOnEveryPathAndLetsTheRightExceptionGo)
{
    std::string log;
    RunThenFinally([&log] { log += "work "; }, [&log] { log += "finally "; });
    EXPECT_EQ("work finally ", log);

    log.clear();
    try {
        RunThenFinally([] { throw std::runtime_error("work"); }, [&log] { log += "finally "; });
    } catch (const std::runtime_error& e) {
        log += e.what();
    }
    EXPECT_EQ("finally work", log);

    // A Finally that fails takes the place of the work's failure, as a throw in a catch block does.
    log.clear();
    try {
        RunThenFinally([] { throw std::runtime_error("work"); }, [] { throw std::logic_error("finally"); });
    } catch (const std::logic_error& e) {
        log += e.what();
    }
    EXPECT_EQ("finally", log);
}

}  // namespace
}  // namespace vorbel
