#pragma once

#include "net/IdBuffer.h"
#include "net/IdSocketHandle.h"
#include "net/IdStack.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorbel {

class TStream;
class TStringList;

class EIdReadLnMaxLineLengthExceeded : public EIdException {
public:
    EIdReadLnMaxLineLengthExceeded();
};

class EIdReadTimeout : public EIdException {
public:
    EIdReadTimeout();
};

// The connection's socket was closed on this side while the connection was being read.
class EIdClosedSocket : public EIdException {
public:
    EIdClosedSocket();
};

class EIdMaxCaptureLineExceeded : public EIdException {
public:
    EIdMaxCaptureLineExceeded();
};

class EIdTCPConnectionError : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdNoDataToRead : public EIdTCPConnectionError {
public:
    EIdNoDataToRead();
};

class EIdFileNotFound : public EIdTCPConnectionError {
public:
    explicit EIdFileNotFound(const std::string& FileName);
};

class EIdIoHandler : public EIdException {
public:
    using EIdException::EIdException;
};

// A size prefix of 2 GiB or more was to be written in 32 bits.
class EIdIoHandlerRequiresLargeStream : public EIdIoHandler {
public:
    EIdIoHandlerRequiresLargeStream() : EIdIoHandler("") {}
};

enum TIdMaxLineAction { maException = 0, maSplit = 1 };

// What ended a wait of TIdIOHandler::WaitForInputOr.
enum class TIdInputWait { Input, Woken, TimedOut };

// Buffered reading and writing on one connection: lines, header blocks, byte counts and streams
// in, text and streams out, with optional write buffering. Used only by the thread that serves
// the connection; the one cross-thread call is CloseHandler from the server's stop.
class TIdIOHandler : public TIdComponent {
public:
    TIdIOHandler() = default;

    virtual void OpenHandler();
    virtual void CloseHandler();
    virtual bool IsConnected();
    // Closes the handler when the peer has closed; then, when RaiseIfDisconnected, throws
    // EIdConnClosedGracefully once no unread input is left (or at once with IgnoreBuffer).
    void CheckDisconnect(bool RaiseIfDisconnected = true, bool IgnoreBuffer = false);
    bool Opened() const { return IsOpen; }

    // The next line, without its terminator (an empty terminator means LF; before an LF a CR is
    // dropped too). A line whose terminator lies more than MaxLength bytes in (a CR counts)
    // throws EIdReadLnMaxLineLengthExceeded, or with maSplit comes back cut. Empty when the wait
    // timed out (see ReadLnTimedOut).
    std::string ReadLine(const std::string& Terminator = "\n", int Timeout = TimeoutDefault,
                         int MaxLength = -1);
    // Reads lines into Dest up to the Delimiter line (not stored); with IsRFCMessage a leading
    // ".." loses one dot. Throws EIdMaxCaptureLineExceeded on the line after CaptureLineLimit + 1,
    // and EIdReadLnMaxLineLengthExceeded when the lines, each with its CR LF, would pass
    // CaptureByteLimit; each line is read with no more room than is left, so no more is held.
    int CaptureLines(TStringList& Dest, const std::string& Delimiter = ".", bool IsRFCMessage = true);
    // As above, each line written to Dest followed by CR LF.
    int CaptureLines(TStream& Dest, const std::string& Delimiter = ".", bool IsRFCMessage = true);
    // Reads Count bytes (-1: whatever one receive brings) into Dest.
    void ReadBytes(TIdBytes& Dest, int Count, bool AppendToDest = true);
    // Reads ByteCount bytes into Stream; -1 reads a size prefix first, unless ReadUntilDisconnect,
    // which reads until the peer closes. The stream is cut to the bytes that arrived.
    void ReadIntoStream(TStream& Stream, std::int64_t ByteCount = -1, bool ReadUntilDisconnect = false);
    // Receives until some input is queued; nothing when some already is.
    void WaitForInput();
    // Waits up to Timeout ms (TimeoutInfinite: without limit) until input is queued or can be
    // received (the peer's close counts: the read that follows tells it), or until WakeHandle, a
    // descriptor of this process, is readable. Input wins when both are there. For a connection
    // that waits for its peer and for work from other threads at once.
    TIdInputWait WaitForInputOr(int WakeHandle, int Timeout);
    // Appends to Dest what is queued or, when nothing is, what one receive brings, waiting for
    // it. Throws EIdConnClosedGracefully when the peer has closed and nothing is left.
    void ReadAvailable(TIdBytes& Dest);
    std::int32_t ReadInt32();
    std::int64_t ReadInt64();

    // With MoreFollows the text may wait, unbuffered, to leave with the write that comes next (a
    // response head with its body), which must then come at once.
    void WriteText(const std::string& Text, bool MoreFollows = false);
    void WriteLine(const std::string& Text = "");
    void WriteBytes(const TIdBytes& Bytes);
    void WriteInt32(std::int32_t Value);
    void WriteInt64(std::int64_t Value);
    // Writes Size bytes of Stream from its position (Size < 0: to its end; 0: the whole stream
    // from its start), after a size prefix when WriteByteCount.
    void WriteStream(TStream& Stream, std::int64_t Size = 0, bool WriteByteCount = false);
    // Writes the whole file and returns its size; throws EIdFileNotFound for a missing file.
    std::int64_t WriteFileContents(const std::string& FileName, bool UseTransferFile = true);

    // Collects output until EndWriteBuffering; with a Threshold above 0, flushes that many bytes
    // whenever at least that many are collected.
    void BeginWriteBuffering(int Threshold = -1);
    // Sends what was collected and ends buffering, also when sending fails.
    void EndWriteBuffering();
    void FlushWriteBuffer(int Count = -1);
    void ClearWriteBuffer();
    // Ends buffering without sending anything collected.
    void CancelWriteBuffering();
    bool WriteBufferingActive() const { return OutputQueue != nullptr; }

    // From now on no read waits past Deadline: one that would throws EIdReadTimeout, whatever
    // its own timeout. NoReadDeadline lifts the limit.
    void SetReadDeadline(std::chrono::steady_clock::time_point Deadline) { ReadDeadline = Deadline; }
    static constexpr std::chrono::steady_clock::time_point NoReadDeadline =
        std::chrono::steady_clock::time_point::max();

    bool ReadLnSplit() const { return LastLineSplit; }
    bool ReadLnTimedOut() const { return LastLineTimedOut; }
    // Whether the last line read up to an LF had no CR before it.
    bool ReadLnBareLF() const { return LastLineBareLF; }
    // The received bytes not read yet; none before OpenHandler.
    TIdBuffer* InputBuffer() { return InputQueue.get(); }

    int MaxLineLength = 16384;
    TIdMaxLineAction MaxLineAction = maException;
    int RecvBufferSize = 32768;
    int SendBufferSize = 32768;
    int ReadTimeout = -1;
    int CaptureLineLimit = -1;
    std::int64_t CaptureByteLimit = -1;
    bool SizesAre64Bit = false;

protected:
    // Receives once into the input queue: the byte count, 0 when nothing came, -1 on a timeout.
    virtual int FillInputBuffer(bool RaiseIfDisconnected, int Timeout, bool RaiseOnTimeout) = 0;
    // Sends all Length bytes now, bypassing write buffering; with MoreFollows they may wait for
    // the next send.
    virtual void SendDirect(const std::uint8_t* Data, std::size_t Length, bool MoreFollows) = 0;
    // Sends Count bytes of Stream from its position without reading them through memory, when
    // the stream allows it; false leaves the stream untouched for the chunked path.
    virtual bool SendStreamDirect(TStream& Stream, std::int64_t Count) = 0;
    virtual bool SourceIsAvailable() const = 0;
    // The wait of WaitForInputOr once nothing is queued. A handler without a descriptor of its own
    // can only wait for its input, which it receives.
    virtual TIdInputWait WaitSourceOr(int WakeHandle, int Timeout);

    std::atomic<bool> IsOpen = false;
    bool PeerClosed = false;
    std::unique_ptr<TIdBuffer> InputQueue;
    std::chrono::steady_clock::time_point ReadDeadline = NoReadDeadline;

private:
    // The room ReadLine may give a line when Left bytes of CaptureByteLimit remain; throws
    // EIdReadLnMaxLineLengthExceeded when none remain.
    int LineRoom(std::int64_t Left) const;
    void WriteData(const void* Data, std::size_t Length, bool MoreFollows = false);
    std::string LineTooLong(int MaxLength);
    void WriteSize(std::int64_t Size);

    std::unique_ptr<TIdBuffer> OutputQueue;
    int OutputThreshold = -1;
    bool LastLineSplit = false;
    bool LastLineTimedOut = false;
    bool LastLineBareLF = false;
};

// An I/O handler over one socket, its SocketBinding.
class TIdIOHandlerSocket : public TIdIOHandler {
public:
    void OpenHandler() override;
    void CloseHandler() override;
    bool IsConnected() override;

    // The connection's socket; none before OpenHandler.
    TIdSocketHandle* Binding() { return SocketBinding.get(); }

    bool UseNagle = true;
    TIdIPVersion IPVersion = Id_IPv4;

protected:
    bool SourceIsAvailable() const override;

    std::unique_ptr<TIdSocketHandle> SocketBinding;
};

// The I/O handler every accepted connection gets: blocking socket calls through the stack.
class TIdIOHandlerStack : public TIdIOHandlerSocket {
protected:
    int FillInputBuffer(bool RaiseIfDisconnected, int Timeout, bool RaiseOnTimeout) override;
    void SendDirect(const std::uint8_t* Data, std::size_t Length, bool MoreFollows) override;
    bool SendStreamDirect(TStream& Stream, std::int64_t Count) override;
    TIdInputWait WaitSourceOr(int WakeHandle, int Timeout) override;

private:
    bool IsReadable(int Timeout);
    // One receive of up to RecvBufferSize bytes into the input queue; the byte count. Throws
    // EIdReadTimeout when nothing arrives before the read deadline.
    int ReceiveOnce();
    // One receive into Buffer (RecvBufferSize bytes) that waits until the read deadline at most.
    int ReceiveBeforeDeadline(std::uint8_t* Buffer);
};

}  // namespace vorbel
