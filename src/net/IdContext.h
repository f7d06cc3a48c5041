#pragma once

#include "net/IdConnectionBound.h"
#include "net/IdTCPConnection.h"
#include "net/IdThread.h"
#include "net/IdThreadSafe.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vorbel {

class TIdContext;

using TIdContextThreadList = TIdThreadSafeList<TIdContext>;

// One accepted connection and what runs it: the server's connect, work and disconnect hooks.
// It is on the server's context list for as long as it exists, and it owns the connection.
class TIdContext : public TIdTask {
public:
    // Adds the context to AList, unless none.
    TIdContext(std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn, TIdContextThreadList* AList);
    // Adds the context to AList, which it leaves when it is freed: for a context set up before
    // other threads may see it there.
    void Enlist(TIdContextThreadList* AList);
    // Closes the connection, leaves the list, then frees the connection.
    ~TIdContext() override;

    std::unique_ptr<TIdTCPConnection> Connection;
    TIdContextThreadList* ContextList;
    // The listening binding the connection came through; none for one made otherwise.
    TIdSocketHandle* ListenBinding = nullptr;
    std::function<void(TIdContext&)> StartHook;
    // Answers whether the connection goes on; unset means it does.
    std::function<bool(TIdContext&)> WorkHook;
    std::function<void(TIdContext&)> EndHook;
    // What the connection waits for, and since when. This is the one rule of which connections
    // a thread other than the connection's own may close:
    //  - the server's stop closes every connection, whatever it does;
    //  - to make room under the bound (TIdCustomTCPServer::MaxConnections), another thread closes
    //    only a connection that it has first taken out of one of the waits below (ClaimWait), and
    //    never one that is OutsideBound.
    // So a connection's own thread sets its wait (SetWait) right before it blocks on its client, to
    // what it blocks for, and Nothing before work of its own that a close would cut (handling a
    // request, writing the log). A wait set anywhere else lets the bound cut that work; a
    // connection that never sets one is never closed for room. A closed connection only
    // fails its thread's next call on the socket, and the thread ends it as on any failure.
    enum class TWait : std::uint8_t {
        Nothing,      // busy, or new to a server that does not tell: never closed for room
        NextRequest,  // between two requests, for the client's next one: the first to go
        Request,      // for the rest of a request the client is sending
        Reader,       // for the client to take the response being sent: a stalled one goes
                      // third, one that reads goes last
    };
    // Set by the connection's thread as it goes from one wait to the next.
    void SetWait(TWait Wait);
    // The wait as one word, for ClaimWait: TWait in the top byte, milliseconds of the steady
    // clock below it.
    std::uint64_t WaitWord() const { return WaitState.load(std::memory_order_relaxed); }
    static TWait WaitOf(std::uint64_t Word) { return static_cast<TWait>(Word >> 56); }
    static std::int64_t WaitStart(std::uint64_t Word)
    {
        return static_cast<std::int64_t>(Word & ~(0xFFull << 56));
    }
    // Takes the connection out of its wait Word, to close it: false when it has moved on since, or
    // another thread has claimed it. A claimed connection waits for Nothing.
    bool ClaimWait(std::uint64_t Word);
    // Milliseconds of the steady clock, the time base of the waits.
    static std::int64_t NowMs();

    // The connection's place under the server's bound; released as the connection's close
    // begins, by a connection the bound does not count (TIdCustomTCPServer::KeepOutsideBound), or
    // by the context's end; passed on to a new connection when this one is closed to make room.
    TIdConnectionBound::TPlace BoundPlace;
    // Never closed to make room.
    std::atomic<bool> OutsideBound = false;

private:
    std::atomic<std::uint64_t> WaitState = 0;

protected:
    void BeforeRun() override;
    bool Run() override;
    void AfterRun() override;
};

}  // namespace vorbel
