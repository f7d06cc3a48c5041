/*
 * Coalesces file names posted from any thread into at most one Show call per pace on the
 * receiver's thread, first through a queued call and then through single-shot timers.
 */
#include "app/ServedFileFeed.h"

#include <QObject>
#include <QTimer>

#include <utility>

namespace vorbel {

TServedFileFeed::TServedFileFeed(QObject* AReceiver, TShow AShow, std::chrono::milliseconds APace)
    : Receiver(AReceiver), Show(std::move(AShow)), Pace(APace)
{
}

void TServedFileFeed::Post(const std::string& FileName)
{
    {
        const std::lock_guard guard(Lock);
        Latest = FileName;
        Fresh = true;
        // When Busy was already set, a Drain is queued or timed and will pick up Latest, so no
        // second wake is sent.
        if (std::exchange(Busy, true))
            return;
    }
    QMetaObject::invokeMethod(
        Receiver, [this] { Drain(); }, Qt::QueuedConnection);
}

void TServedFileFeed::Drain()
{
    std::string fileName;
    {
        const std::lock_guard guard(Lock);
        if (!std::exchange(Fresh, false)) {
            Busy = false;
            return;
        }
        fileName.swap(Latest);
    }
    // The timer is armed before Show runs, so the next look comes one pace after this one.
    QTimer::singleShot(Pace, Receiver, [this] { Drain(); });
    Show(fileName);
}

}  // namespace vorbel
