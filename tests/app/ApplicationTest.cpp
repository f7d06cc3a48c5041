/*
 * Drives the application object through Qt's own event delivery. OnMessage sees an event before
 * its receiver and can mark it handled; OnException is given any exception that an event handler
 * or a guarded function throws, together with the object concerned, and delivery goes on
 * afterwards. Receiver counts user Ping events and throws on Fail. The fixture clears both
 * callbacks after each test because the application object, built once by AppEnvironment, outlives
 * every test.
 */
#include "app/Application.h"

#include "AppEnvironment.h"
#include "platform/SysUtils.h"

#include <QEvent>

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorbel {
namespace {

using test::AppEnvironment;

const QEvent::Type Ping = QEvent::User;
// The next user type after Ping, so both lie in the range Qt leaves to programs.
const QEvent::Type Fail = static_cast<QEvent::Type>(QEvent::User + 1);

// Counts the pings it receives and throws on a fail event.
class Receiver : public QObject {
public:
    bool event(QEvent* Event) override
    {
        if (Event->type() == Fail)
            throw Exception("handler failed");
        // Events that Qt itself sends go on to the base class, so the object still behaves as a
        // plain QObject.
        if (Event->type() != Ping)
            return QObject::event(Event);
        ++Pings;
        return true;
    }
    int Pings = 0;
};

// Clears the application's events after a test.
class ApplicationTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        AppEnvironment::App().OnMessage = nullptr;
        AppEnvironment::App().OnException = nullptr;
    }
    TApplication& App = AppEnvironment::App();
};

TEST_F(ApplicationTest, TheMessageEventSeesEveryEventFirstAndCanKeepItFromItsReceiver)
{
    Receiver kept;
    Receiver passed;
    std::vector<QObject*> seen;
    App.OnMessage = [&](QObject* Target, QEvent* Event, bool& Handled) {
        if (Event->type() != Ping)
            return;
        seen.push_back(Target);
        Handled = Target == &kept;
    };
    QEvent ping(Ping);
    // True although kept's handler never ran: the message event reported the ping handled, and
    // that result is what sendEvent returns.
    EXPECT_TRUE(QCoreApplication::sendEvent(&kept, &ping));
    EXPECT_TRUE(QCoreApplication::sendEvent(&passed, &ping));
    EXPECT_EQ(0, kept.Pings);
    EXPECT_EQ(1, passed.Pings);
    EXPECT_EQ((std::vector<QObject*>{&kept, &passed}), seen);
}

TEST_F(ApplicationTest, AnExceptionOutOfAHandlerGoesToTheExceptionEventAndTheLoopGoesOn)
{
    Receiver target;
    QObject* sender = nullptr;
    std::string message;
    App.OnException = [&](QObject* Sender, const std::exception& E) {
        sender = Sender;
        message = E.what();
    };
    QEvent fail(Fail);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &fail));
    EXPECT_EQ(&target, sender);
    EXPECT_EQ("handler failed", message);
    // The posted Fail throws first, yet the Ping queued after it is still delivered, so one
    // exception does not end the queue.
    QCoreApplication::postEvent(&target, new QEvent(Fail));
    QCoreApplication::postEvent(&target, new QEvent(Ping));
    QCoreApplication::sendPostedEvents(&target);
    EXPECT_EQ(1, target.Pings);
}

TEST_F(ApplicationTest, AGuardedHandlerReportsItsExceptionForItsSender)
{
    QObject button;
    std::vector<std::pair<QObject*, std::string>> reported;
    App.OnException = [&](QObject* Sender, const std::exception& E) {
        reported.emplace_back(Sender, E.what());
    };
    int runs = 0;
    App.Guard(&button, [&] { ++runs; });
    App.Guard(&button, [&] {
        ++runs;
        throw std::runtime_error("click failed");
    });
    EXPECT_EQ(2, runs);
    EXPECT_EQ((std::vector<std::pair<QObject*, std::string>>{{&button, "click failed"}}), reported);
}

TEST_F(ApplicationTest, WithoutAnExceptionEventTheExceptionIsStillCaught)
{
    Receiver target;
    QEvent fail(Fail);
    // With OnException null the exception still ends inside delivery, reported as false, instead
    // of leaving sendEvent and ending the test.
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &fail));
}

}  // namespace
}  // namespace vorbel
