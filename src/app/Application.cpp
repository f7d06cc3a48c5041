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
        if (OnException)
            OnException(Receiver, e);
        else
            std::fprintf(stderr, "vorbel: %s\n", e.what());
    }
    return false;
}

}  // namespace vorbel
