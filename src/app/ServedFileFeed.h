#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

class QObject;

namespace vorbel {

// Carries served file names from connection threads to a receiver's thread: only the latest name
// is kept, and the receiver shows it at most once per pace, however many files are served.
class TServedFileFeed {
public:
    using TShow = std::function<void(const std::string& FileName)>;

    // Show runs on Receiver's thread with the latest name; Receiver must outlive the feed's work,
    // and the feed must outlive every queued call (both hold while Receiver's events are not
    // processed after the feed is gone).
    TServedFileFeed(QObject* AReceiver, TShow AShow, std::chrono::milliseconds APace);
    TServedFileFeed(const TServedFileFeed&) = delete;
    TServedFileFeed& operator=(const TServedFileFeed&) = delete;

    // Any thread: records FileName as the latest. Wakes the receiver only when no showing is
    // under way, so a burst costs the serving threads one queued call and a short lock each.
    void Post(const std::string& FileName);

private:
    // Receiver's thread: shows the latest name if one came since the last, then waits one pace
    // before looking again; with nothing new, the feed goes idle and the next Post wakes it.
    void Drain();

    QObject* Receiver;
    TShow Show;
    std::chrono::milliseconds Pace;

    std::mutex Lock;
    std::string Latest;  // guarded by Lock
    bool Fresh = false;  // guarded by Lock: Latest has not been shown yet
    bool Busy = false;   // guarded by Lock: a Drain is queued or timed
};

}  // namespace vorbel
