#pragma once

#include "net/IdServerIOHandler.h"
#include "support/Sockets.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vorbel::test {

// Lets the listener accept only as many connections as allowed, so that a connection can be left
// waiting for a finishing connection thread to take it; can hold a take once it has accepted.
// Open lets everything go on, as a stop needs.
class GatedIOHandler : public TIdServerIOHandlerStack {
public:
    void AllowAccepts(int Count)
    {
        std::lock_guard lock(Mutex);
        Accepts += Count;
        Changed.notify_all();
    }
    void HoldTakes()
    {
        std::lock_guard lock(Mutex);
        Holding = true;
    }
    // A held take goes on TakeGrace after this, or at once when the stop is done first.
    void Open(std::chrono::milliseconds TakeGrace = {})
    {
        std::lock_guard lock(Mutex);
        Opened = true;
        Grace = TakeGrace;
        Changed.notify_all();
    }
    // The stop has returned; a take still held notes that it did not wait for the take.
    void StopDone()
    {
        std::lock_guard lock(Mutex);
        Stopped = true;
        Changed.notify_all();
    }
    bool StopDidNotWaitForTake()
    {
        std::lock_guard lock(Mutex);
        return StoppedDuringTake;
    }
    int Takes()
    {
        std::lock_guard lock(Mutex);
        return Taken;
    }
    // Waits, within the test socket's limit, until a take has accepted a connection.
    bool WaitTaken()
    {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::milliseconds(TestSocket::WaitLimit),
                                [this] { return Taken > 0; });
    }

    std::unique_ptr<TIdIOHandler> AcceptOnBinding(TIdSocketHandle& ListeningBinding, TIdThread& Listener,
                                                  TIdYarn* Yarn) override
    {
        {
            std::unique_lock lock(Mutex);
            Changed.wait(lock, [this] { return Accepts > 0 || Opened; });
            if (Accepts > 0)
                --Accepts;
        }
        return TIdServerIOHandlerStack::AcceptOnBinding(ListeningBinding, Listener, Yarn);
    }
    std::unique_ptr<TIdIOHandler> AcceptWaiting(TIdSocketHandle& ListeningBinding) override
    {
        std::unique_ptr<TIdIOHandler> handler = TIdServerIOHandlerStack::AcceptWaiting(ListeningBinding);
        std::unique_lock lock(Mutex);
        if (handler)
            ++Taken;
        Changed.notify_all();
        Changed.wait(lock, [this] { return !Holding || Opened; });
        if (Holding) {
            Changed.wait_for(lock, Grace, [this] { return Stopped; });
            StoppedDuringTake = Stopped;
        }
        return handler;
    }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    int Accepts = 0;  // guarded by Mutex, as are the others
    int Taken = 0;
    bool Holding = false;
    bool Opened = false;
    std::chrono::milliseconds Grace{};
    bool Stopped = false;
    bool StoppedDuringTake = false;
};

}  // namespace vorbel::test
