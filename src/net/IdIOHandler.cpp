/*
 * Buffers a connection's input and output. Received bytes collect in InputQueue, from which lines,
 * counted runs of bytes, big-endian integers and stream bodies are taken. Writes go straight to
 * SendDirect, or into OutputQueue while buffering is on, until a threshold or a flush sends them.
 * TIdIOHandler holds the shared logic and relies on FillInputBuffer, SendDirect and
 * SourceIsAvailable from descendants; TIdIOHandlerSocket adds the socket binding, and
 * TIdIOHandlerStack receives and sends through it. PeerClosed, set when a receive or send returns
 * 0, decides together with the queued bytes when CheckDisconnect throws EIdConnClosedGracefully.
 */
#include "net/IdIOHandler.h"

#include "platform/Classes.h"
#include "platform/Paths.h"
#include "platform/ScopeGuard.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>

#include <endian.h>

namespace vorbel {

EIdReadLnMaxLineLengthExceeded::EIdReadLnMaxLineLengthExceeded() : EIdException("Max line length exceeded.")
{
}

EIdReadTimeout::EIdReadTimeout() : EIdException("Read Timeout") {}

EIdClosedSocket::EIdClosedSocket() : EIdException("Disconnected.") {}

EIdMaxCaptureLineExceeded::EIdMaxCaptureLineExceeded()
    : EIdException("Maximum number of line allowed exceeded")
{
}

EIdNoDataToRead::EIdNoDataToRead() : EIdTCPConnectionError("No data to read.") {}

EIdFileNotFound::EIdFileNotFound(const std::string& FileName)
    : EIdTCPConnectionError("File \"" + FileName + "\" not found")
{
}

namespace {

// Pre-sizing a stream for a body saves reallocations, but the announced size comes from the
// peer: beyond this the stream grows as bytes really arrive.
constexpr std::int64_t PreSizeLimit = 1 << 20;

}  // namespace

// ---- TIdIOHandler: opening and closing

void TIdIOHandler::OpenHandler()
{
    // IsOpen turns true only once the new queue exists; a reopen drops bytes left from an earlier
    // connection and forgets an earlier peer close.
    IsOpen = false;
    PeerClosed = false;
    InputQueue = std::make_unique<TIdBuffer>();
    IsOpen = true;
}

void TIdIOHandler::CloseHandler()
{
    IsOpen = false;
}

bool TIdIOHandler::IsConnected()
{
    return IsOpen;
}

// Lost means the peer has closed or there is no socket; a peer close still holding its socket
// releases it through CloseHandler, so this branch does not repeat. It throws only when asked,
// when InputQueue exists, and when IgnoreBuffer is set or nothing is queued, so buffered bytes of
// a closed peer stay readable.
void TIdIOHandler::CheckDisconnect(bool RaiseIfDisconnected, bool IgnoreBuffer)
{
    bool lost;
    if (PeerClosed) {
        if (SourceIsAvailable())
            CloseHandler();
        lost = true;
    } else {
        lost = !SourceIsAvailable();
    }
    if (lost && InputQueue && (IgnoreBuffer || InputQueue->ByteCount() == 0) && RaiseIfDisconnected)
        throw EIdConnClosedGracefully();
}

// ---- Reading

std::string TIdIOHandler::ReadLine(const std::string& Terminator, int Timeout, int MaxLength)
{
    // A negative MaxLength takes MaxLineLength, and 0 means no limit. With the LF terminator, a CR
    // before it is stripped and LastLineBareLF records that it was missing.
    if (MaxLength < 0)
        MaxLength = MaxLineLength;
    const std::string terminator = Terminator.empty() ? "\n" : Terminator;
    LastLineSplit = false;
    LastLineTimedOut = false;
    LastLineBareLF = false;
    const auto started = std::chrono::steady_clock::now();
    const auto queued = [this] { return InputQueue ? InputQueue->ByteCount() : 0; };
    int searchFrom = 0;
    int found = -1;
    for (;;) {
        // Searching only when new bytes arrived; with terminator CRLF and 10 bytes queued, the
        // next search starts at 9, so a CR at index 9 joined by an LF from the next receive is
        // still found.
        if (queued() > searchFrom) {
            found = InputQueue->Find(terminator, searchFrom);
            // The next search covers only new bytes, and a terminator that straddles two receives.
            searchFrom = std::max(0, queued() - static_cast<int>(terminator.size()) + 1);
        }
        // found counts the bytes before the terminator. With MaxLength 4 and "abcdef\n" queued,
        // found is 6: maException throws, otherwise "abcd" is returned with LastLineSplit set and
        // "ef\n" stays queued.
        if (MaxLength > 0 && found > MaxLength)
            return LineTooLong(MaxLength);
        if (found >= 0)
            break;
        // Catches an overlong line whose terminator has not arrived yet.
        if (MaxLength > 0 && queued() > MaxLength)
            return LineTooLong(MaxLength);
        // With IgnoreBuffer, a peer close throws even though bytes are queued, so a last line
        // without its terminator is not returned.
        CheckDisconnect(true, true);
        if (FillInputBuffer(true, Timeout, false) == -1)
            LastLineTimedOut = true;
        // A non-negative Timeout bounds the whole read, not just each fill, since a fill can bring
        // bytes without a terminator. A timeout returns an empty string, so callers must check
        // LastLineTimedOut to tell it from an empty line.
        if (!LastLineTimedOut && Timeout >= 0 &&
            std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(Timeout))
            LastLineTimedOut = true;
        if (LastLineTimedOut)
            return {};
    }
    // The terminator is extracted with the line, so it leaves the queue, then cut off the result.
    std::string line = InputQueue->ExtractText(found + static_cast<int>(terminator.size()));
    line.resize(static_cast<std::size_t>(found));
    if (terminator == "\n") {
        LastLineBareLF = line.empty() || line.back() != '\r';
        if (!LastLineBareLF)
            line.pop_back();
    }
    return line;
}

std::string TIdIOHandler::LineTooLong(int MaxLength)
{
    if (MaxLineAction == maException)
        throw EIdReadLnMaxLineLengthExceeded();
    LastLineSplit = true;
    return InputQueue->ExtractText(MaxLength);
}

// The longest line the capture budget still allows. With MaxLineLength 1000 and 300 bytes left,
// 300; with MaxLineLength 0 or less, all of Left.
int TIdIOHandler::LineRoom(std::int64_t Left) const
{
    if (Left <= 0)
        throw EIdReadLnMaxLineLengthExceeded();
    return static_cast<int>(MaxLineLength > 0 ? std::min<std::int64_t>(MaxLineLength, Left) : Left);
}

// Reads until a line equals Delimiter exactly; that line is not stored, and the count of stored
// lines is returned. A CaptureByteLimit of 0 or more caps the total, each line costing two bytes
// more for its line end.
int TIdIOHandler::CaptureLines(TStringList& Dest, const std::string& Delimiter, bool IsRFCMessage)
{
    int stored = 0;
    const bool limited = CaptureByteLimit >= 0;
    std::int64_t left = CaptureByteLimit;
    for (;;) {
        std::string line = limited ? ReadLine("\n", TimeoutDefault, LineRoom(left)) : ReadLine();
        if (line == Delimiter)
            return stored;
        if (CaptureLineLimit > 0 && stored > CaptureLineLimit)
            throw EIdMaxCaptureLineExceeded();
        if (limited)
            left -= static_cast<std::int64_t>(line.size()) + 2;
        // Undoes dot-stuffing after the delimiter check, so "..x" is stored as ".x" while "."
        // still ends the capture.
        if (IsRFCMessage && line.starts_with(".."))
            line.erase(0, 1);
        Dest.Add(line);
        ++stored;
    }
}

// Lines are collected first and written in one call, joined by whatever line breaks
// TStringList::GetText uses.
int TIdIOHandler::CaptureLines(TStream& Dest, const std::string& Delimiter, bool IsRFCMessage)
{
    TStringList lines;
    const int stored = CaptureLines(lines, Delimiter, IsRFCMessage);
    const std::string text = lines.GetText();
    Dest.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    return stored;
}

// Count > 0 waits until that many bytes are queued, a fill timing out throws; -1 takes whatever
// one fill under ReadTimeout brings; 0 and other negatives read nothing.
void TIdIOHandler::ReadBytes(TIdBytes& Dest, int Count, bool AppendToDest)
{
    if (Count > 0) {
        while (!InputQueue || InputQueue->ByteCount() < Count) {
            FillInputBuffer(false, TimeoutDefault, true);
            // A peer close throws even when part of Count is queued; those bytes stay in the
            // queue, where ReadIntoStream picks them up.
            CheckDisconnect(true, true);
        }
        InputQueue->ExtractBytes(Dest, Count, -1, AppendToDest);
    } else if (Count == -1) {
        FillInputBuffer(false, ReadTimeout, false);
        CheckDisconnect(true, true);
        if (InputQueue)
            InputQueue->ExtractBytes(Dest, -1, -1, AppendToDest);
    }
}

void TIdIOHandler::ReadIntoStream(TStream& Stream, std::int64_t ByteCount, bool ReadUntilDisconnect)
{
    // A size prefix is read only for a sized body with no size given: 8 bytes when SizesAre64Bit,
    // else 4.
    if (ByteCount == -1 && !ReadUntilDisconnect)
        ByteCount = SizesAre64Bit ? ReadInt64() : ReadInt32();
    if (ByteCount >= 0) {
        const std::int64_t position = Stream.GetPosition();
        // A peer announcing 5 MiB gets only 1 MiB pre-sized; the rest grows as it arrives.
        Stream.SetSize(position + std::min(ByteCount, PreSizeLimit));
        Stream.SetPosition(position);
    }
    std::int64_t remaining = ReadUntilDisconnect ? std::numeric_limits<std::int64_t>::max() : ByteCount;
    // Runs even when the read throws, trimming pre-sized space that was never filled: announced
    // 100, 60 arrived, so the size ends at position plus 60.
    const auto cutToPosition = [&Stream] {
        if (Stream.GetSize() > Stream.GetPosition())
            Stream.SetSize(Stream.GetPosition());
    };
    RunThenFinally(
        [&] {
            // Bytes already queued go first, never more than the body still needs.
            if (InputQueue) {
                const int queued =
                    static_cast<int>(std::min<std::int64_t>(remaining, InputQueue->ByteCount()));
                InputQueue->ExtractToStream(Stream, queued);
                remaining -= queued;
            }
            TIdBytes chunk;
            // IsConnected stays true while bytes are queued, so the loop drains them after a peer
            // close.
            while (remaining > 0 && IsConnected()) {
                const int size = static_cast<int>(std::min<std::int64_t>(RecvBufferSize, remaining));
                try {
                    ReadBytes(chunk, size, false);
                } catch (const EIdException& e) {
                    // Keep what of the chunk did arrive; a close is the normal end of an unsized body.
                    const int arrived = std::min(size, InputQueue ? InputQueue->ByteCount() : 0);
                    if (InputQueue)
                        InputQueue->ExtractToStream(Stream, arrived);
                    // Only an unsized read ends quietly on a close; a sized body cut short, or any
                    // other error, is rethrown after keeping what arrived.
                    if (ReadUntilDisconnect && dynamic_cast<const EIdConnClosedGracefully*>(&e))
                        break;
                    throw;
                }
                Stream.WriteBuffer(chunk.data(), size);
                remaining -= size;
            }
        },
        cutToPosition);
}

// Blocks until at least one byte is queued; the disconnect check comes first, so an earlier close
// throws at once rather than waiting, and a fill past ReadTimeout throws EIdReadTimeout.
void TIdIOHandler::WaitForInput()
{
    while (!InputQueue || InputQueue->ByteCount() == 0) {
        CheckDisconnect(true, true);
        FillInputBuffer(true, TimeoutDefault, true);
    }
}

TIdInputWait TIdIOHandler::WaitForInputOr(int WakeHandle, int Timeout)
{
    // Queued bytes count as input without touching the source.
    if (InputQueue && InputQueue->ByteCount() > 0)
        return TIdInputWait::Input;
    CheckDisconnect(true, true);
    return WaitSourceOr(WakeHandle, Timeout);
}

TIdInputWait TIdIOHandler::WaitSourceOr(int, int Timeout)
{
    // This form ignores WakeHandle: a fill returning -1 is a timeout, any other result is input.
    return FillInputBuffer(true, Timeout, false) == -1 ? TIdInputWait::TimedOut : TIdInputWait::Input;
}

void TIdIOHandler::ReadAvailable(TIdBytes& Dest)
{
    // Never waits while something is queued; only an empty queue waits for one fill.
    if (InputQueue && InputQueue->ByteCount() > 0)
        InputQueue->ExtractBytes(Dest, -1, -1, true);
    else
        ReadBytes(Dest, -1, true);
}

std::int32_t TIdIOHandler::ReadInt32()
{
    TIdBytes bytes;
    ReadBytes(bytes, 4, false);
    std::uint32_t value;
    std::memcpy(&value, bytes.data(), 4);
    // The bytes are in network order: 00 00 01 00 reads as 256.
    return static_cast<std::int32_t>(be32toh(value));
}

std::int64_t TIdIOHandler::ReadInt64()
{
    TIdBytes bytes;
    ReadBytes(bytes, 8, false);
    std::uint64_t value;
    std::memcpy(&value, bytes.data(), 8);
    return static_cast<std::int64_t>(be64toh(value));
}

// ---- Writing

void TIdIOHandler::WriteData(const void* Data, std::size_t Length, bool MoreFollows)
{
    // Without OutputQueue the data goes out at once. When buffering with threshold 4096 and 5000
    // bytes queued, 4096 are sent and 904 wait. MoreFollows reaches only the direct send.
    if (Length == 0)
        return;
    if (!OutputQueue) {
        SendDirect(static_cast<const std::uint8_t*>(Data), Length, MoreFollows);
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    OutputQueue->Append(TIdBytes(bytes, bytes + Length));
    if (OutputThreshold > 0 && OutputQueue->ByteCount() >= OutputThreshold)
        FlushWriteBuffer(OutputThreshold);
}

void TIdIOHandler::WriteText(const std::string& Text, bool MoreFollows)
{
    WriteData(Text.data(), Text.size(), MoreFollows);
}

void TIdIOHandler::WriteLine(const std::string& Text)
{
    WriteText(Text + "\r\n");
}

void TIdIOHandler::WriteBytes(const TIdBytes& Bytes)
{
    WriteData(Bytes.data(), Bytes.size());
}

void TIdIOHandler::WriteInt32(std::int32_t Value)
{
    const std::uint32_t value = htobe32(static_cast<std::uint32_t>(Value));
    WriteData(&value, sizeof value);
}

void TIdIOHandler::WriteInt64(std::int64_t Value)
{
    const std::uint64_t value = htobe64(static_cast<std::uint64_t>(Value));
    WriteData(&value, sizeof value);
}

// In 32-bit mode the cast keeps the low bits; WriteStream throws before getting here with a size
// beyond INT_MAX.
void TIdIOHandler::WriteSize(std::int64_t Size)
{
    if (SizesAre64Bit)
        WriteInt64(Size);
    else
        WriteInt32(static_cast<std::int32_t>(Size));
}

void TIdIOHandler::WriteStream(TStream& Stream, std::int64_t Size, bool WriteByteCount)
{
    // For a 1000-byte stream at position 200, a negative Size sends 800 bytes from there; 0
    // rewinds and sends all 1000; a positive Size sends that many from the position.
    if (Size < 0) {
        Size = Stream.GetSize() - Stream.GetPosition();
    } else if (Size == 0) {
        Stream.SetPosition(0);
        Size = Stream.GetSize();
    }
    // Only a size prefix is bound to 32 bits; the bytes themselves go whatever their number.
    if (WriteByteCount) {
        if (Size > INT_MAX && !SizesAre64Bit)
            throw EIdIoHandlerRequiresLargeStream();
        WriteSize(Size);
    }
    // The file path is skipped while buffering, so bytes already queued keep their order; when
    // SendStreamDirect declines, the stream goes in chunks.
    if (Size == 0 || (!WriteBufferingActive() && SendStreamDirect(Stream, Size)))
        return;
    TIdBytes chunk(static_cast<std::size_t>(std::min<std::int64_t>(SendBufferSize, Size)));
    for (std::int64_t remaining = Size; remaining > 0;) {
        const std::int64_t wanted = std::min<std::int64_t>(SendBufferSize, remaining);
        const std::int64_t got = Stream.Read(chunk.data(), wanted);
        // A stream ending before Size throws; chunks written already stay written.
        if (got <= 0)
            throw EIdNoDataToRead();
        WriteData(chunk.data(), static_cast<std::size_t>(got));
        remaining -= got;
    }
}

std::int64_t TIdIOHandler::WriteFileContents(const std::string& FileName, bool UseTransferFile)
{
    // Files always go through WriteStream, which sends a file stream without copying when it can.
    static_cast<void>(UseTransferFile);
    if (!FileExists(FileName))
        throw EIdFileNotFound(FileName);
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    WriteStream(file, 0, false);
    // WriteStream was given Size 0, so the whole file went, whatever the stream's position.
    return file.GetSize();
}

void TIdIOHandler::BeginWriteBuffering(int Threshold)
{
    // Starting again drops anything still buffered and unsent. A Threshold of 0 or less sends
    // nothing until a flush or the end.
    if (OutputQueue)
        OutputQueue->Clear();
    else
        OutputQueue = std::make_unique<TIdBuffer>();
    OutputThreshold = Threshold;
}

void TIdIOHandler::FlushWriteBuffer(int Count)
{
    if (!OutputQueue || OutputQueue->ByteCount() == 0)
        return;
    TIdBytes bytes;
    // Count -1 sends everything, otherwise at most Count bytes from the front.
    OutputQueue->ExtractBytes(bytes, Count == -1 ? -1 : std::min(Count, OutputQueue->ByteCount()));
    SendDirect(bytes.data(), bytes.size(), false);
}

void TIdIOHandler::EndWriteBuffering()
{
    // The queue is freed even when the flush throws, so buffering ends either way and later writes
    // go direct.
    struct Free {
        std::unique_ptr<TIdBuffer>& Queue;
        ~Free() { Queue.reset(); }
    } freeQueue{OutputQueue};
    FlushWriteBuffer(-1);
}

void TIdIOHandler::ClearWriteBuffer()
{
    if (OutputQueue)
        OutputQueue->Clear();
}

void TIdIOHandler::CancelWriteBuffering()
{
    // Clearing first leaves EndWriteBuffering nothing to send.
    ClearWriteBuffer();
    EndWriteBuffering();
}

// ---- TIdIOHandlerSocket

void TIdIOHandlerSocket::OpenHandler()
{
    TIdIOHandler::OpenHandler();
    if (!SocketBinding)
        SocketBinding = std::make_unique<TIdSocketHandle>();
}

void TIdIOHandlerSocket::CloseHandler()
{
    // The socket goes before IsOpen is cleared, after which SourceIsAvailable is false.
    if (SocketBinding)
        SocketBinding->ReleaseSocket();
    TIdIOHandler::CloseHandler();
}

bool TIdIOHandlerSocket::IsConnected()
{
    // Called not to throw but to release the socket of a peer that closed; queued bytes alone
    // still count as connected, so readers can drain them.
    CheckDisconnect(false, false);
    return (IsOpen && SourceIsAvailable() && !PeerClosed) || (InputQueue && InputQueue->ByteCount() > 0);
}

bool TIdIOHandlerSocket::SourceIsAvailable() const
{
    return SocketBinding && SocketBinding->HasSocket();
}

// ---- TIdIOHandlerStack

bool TIdIOHandlerStack::IsReadable(int Timeout)
{
    if (!SocketBinding)
        throw EIdConnClosedGracefully();
    return SocketBinding->WaitReadable(Timeout);
}

int TIdIOHandlerStack::FillInputBuffer(bool RaiseIfDisconnected, int Timeout, bool RaiseOnTimeout)
{
    if (Timeout == TimeoutDefault)
        Timeout = ReadTimeout == -1 || ReadTimeout == 0 ? TimeoutInfinite : ReadTimeout;
    CheckDisconnect(RaiseIfDisconnected, false);
    if (!SourceIsAvailable()) {
        if (RaiseIfDisconnected)
            throw EIdException("Not Connected");
        return 0;
    }
    int received;
    do {
        // Without a time limit the receive itself waits: a poll before it would only cost a call.
        if (Timeout != TimeoutInfinite && !IsReadable(Timeout)) {
            if (RaiseOnTimeout)
                throw EIdReadTimeout();
            return -1;
        }
        if (!InputQueue) {
            if (RaiseIfDisconnected)
                throw EIdException("Not Connected");
            return 0;
        }
        if (!SourceIsAvailable())
            throw EIdClosedSocket();
        received = ReceiveOnce();
        // A receive of 0 is the peer's close; the check after it releases the socket, so the loop
        // runs once more at most when the socket somehow remains.
        if (received == 0)
            PeerClosed = true;
        CheckDisconnect(RaiseIfDisconnected, false);
    } while (received == 0 && SourceIsAvailable());
    return received;
}

TIdInputWait TIdIOHandlerStack::WaitSourceOr(int WakeHandle, int Timeout)
{
    if (!SocketBinding)
        throw EIdConnClosedGracefully();
    const int ready = SocketBinding->WaitReadableOr(WakeHandle, Timeout);
    return (ready & IdReadableSocket) != 0  ? TIdInputWait::Input
           : (ready & IdReadableOther) != 0 ? TIdInputWait::Woken
                                            : TIdInputWait::TimedOut;
}

int TIdIOHandlerStack::ReceiveOnce()
{
    // The usual size is received on the stack: an idle connection then keeps only the pages a
    // receive really wrote, not a whole buffer of its own.
    std::uint8_t onStack[32768];
    std::unique_ptr<std::uint8_t[]> onHeap;
    std::uint8_t* scratch = onStack;
    // Only a RecvBufferSize beyond the stack buffer costs a heap allocation per receive.
    if (RecvBufferSize > static_cast<int>(sizeof onStack)) {
        onHeap.reset(new std::uint8_t[static_cast<std::size_t>(RecvBufferSize)]);
        scratch = onHeap.get();
    }
    // A set ReadDeadline bounds this receive by time left rather than waiting without limit.
    const int received = ReadDeadline == NoReadDeadline ? SocketBinding->Receive(scratch, RecvBufferSize)
                                                        : ReceiveBeforeDeadline(scratch);
    if (received > 0)
        InputQueue->Append(TIdBytes(scratch, scratch + received));
    return received;
}

int TIdIOHandlerStack::ReceiveBeforeDeadline(std::uint8_t* Buffer)
{
    // A wait may end a little before the deadline; only the deadline itself ends the read.
    for (;;) {
        // Rounding up means 0.4 ms left waits 1 ms instead of giving up; a negative result from
        // ReceiveWithin loops with a fresh count.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(ReadDeadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            throw EIdReadTimeout();
        const int received = SocketBinding->ReceiveWithin(Buffer, RecvBufferSize, static_cast<int>(left));
        if (received >= 0)
            return received;
    }
}

void TIdIOHandlerStack::SendDirect(const std::uint8_t* Data, std::size_t Length, bool MoreFollows)
{
    if (!SocketBinding)
        throw EIdException("Not Connected");
    CheckDisconnect(true, true);
    for (std::size_t offset = 0; offset < Length;) {
        // Send takes an int size, so larger writes go in pieces of at most INT_MAX bytes.
        const int size = static_cast<int>(std::min<std::size_t>(Length - offset, INT_MAX));
        const int sent = SocketBinding->Send(Data + offset, size, MoreFollows);
        if (sent == 0)
            PeerClosed = true;
        CheckDisconnect(true, false);
        offset += static_cast<std::size_t>(sent);
    }
}

bool TIdIOHandlerStack::SendStreamDirect(TStream& Stream, std::int64_t Count)
{
    // Only a file stream can be sent by the kernel; anything else, or no socket, answers false so
    // WriteStream sends it in chunks.
    auto* file = dynamic_cast<TFileStream*>(&Stream);
    if (!file || !SocketBinding)
        return false;
    CheckDisconnect(true, true);
    const std::int64_t start = file->GetPosition();
    for (std::int64_t sent = 0; sent < Count;) {
        std::int64_t step;
        try {
            // Offsets are passed explicitly from the stream's position, so each step resumes where
            // the last one stopped.
            step = SocketBinding->SendFile(file->Handle(), start + sent, Count - sent);
        } catch (const EIdSocketError& e) {
            // A file the kernel cannot splice (EINVAL) goes the chunked way, if nothing went yet.
            if (sent == 0 && e.LastError == 10022)
                return false;
            throw;
        }
        // The file ended early: the same failure as a chunked read that yields nothing.
        if (step == 0)
            throw EIdNoDataToRead();
        sent += step;
    }
    // sendfile leaves the descriptor's offset alone; the stream moves past what went, as a read would.
    file->SetPosition(start + Count);
    return true;
}

}  // namespace vorbel
