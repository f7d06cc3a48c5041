#pragma once

#include <QApplication>

#include <exception>
#include <functional>

namespace vorbel {

// The program's application object: Qt's, with a message event that sees every event before its
// receiver, an exception event for exceptions that escape event handlers, and the flag that tells
// whether the main window is shown when the message loop starts.
class TApplication : public QApplication {
public:
    TApplication(int& ArgumentCount, char** Arguments);

    // Offers Event to OnMessage first; when that sets Handled, the receiver never sees it.
    // Otherwise delivers it. An exception that escapes either goes to OnException (to the
    // standard error stream while none is set) and the event counts as not handled.
    bool notify(QObject* Receiver, QEvent* Event) override;

    // Runs Handler, an event handler of the program's own, for Sender; an exception out of it
    // goes where notify sends one. Qt's widget code is built without exception support, so an
    // exception unwinding through it skips its clean-up; handlers are caught before that.
    void Guard(QObject* Sender, const std::function<void()>& Handler);

    std::function<void(QObject* Receiver, QEvent* Event, bool& Handled)> OnMessage;
    std::function<void(QObject* Sender, const std::exception& E)> OnException;
    bool ShowMainForm = true;

private:
    void HandleException(QObject* Sender, const std::exception& E);
};

}  // namespace vorbel
