/*
 * Every event and each of the program's own handlers passes through one exception path: notify and
 * Guard both catch std::exception and hand it to HandleException, which uses OnException when set
 * and writes to standard error otherwise.
 */
#include "app/Application.h"

#include <cstdio>

namespace vorbel {

TApplication::TApplication(int& ArgumentCount, char** Arguments) : QApplication(ArgumentCount, Arguments) {}

bool TApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        bool handled = false;
        if (OnMessage)
            OnMessage(Receiver, Event, handled);
        return handled || QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        HandleException(Receiver, e);
    }
    // Reached only after a caught exception, so the event counts as not handled.
    return false;
}

void TApplication::Guard(QObject* Sender, const std::function<void()>& Handler)
{
    try {
        Handler();
    } catch (const std::exception& e) {
        HandleException(Sender, e);
    }
}

void TApplication::HandleException(QObject* Sender, const std::exception& E)
{
    if (OnException)
        OnException(Sender, E);
    else
        std::fprintf(stderr, "vorbel: %s\n", E.what());
}

}  // namespace vorbel
