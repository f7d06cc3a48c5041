/*
 * Implements TIdBuffer, a byte queue whose queued bytes sit in Bytes, starting at HeadOffset and
 * running for Size bytes. An append writes at the tail after compacting the head to index 0. An
 * extraction reads from the head and, unless it peeks at an Index, discards what it took. Discard
 * compacts once more than GrowthStep consumed bytes have piled up.
 */
#include "net/IdBuffer.h"

#include "platform/Classes.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vorbel {

namespace {

// Storage for Used bytes and the spare ones, never longer than an int counts: near the limit
// the sum would overflow, and Capacity() must still hold the length.
std::size_t StorageFor(int Used)
{
    // Example: 3000 used bytes get storage of 5048, and a sum past INT_MAX is cut to INT_MAX.
    return static_cast<std::size_t>(
        std::min<std::int64_t>(std::int64_t{Used} + TIdBuffer::GrowthStep, INT_MAX));
}

}  // namespace

EIdTooMuchDataInBuffer::EIdTooMuchDataInBuffer() : EIdException("Too much data in buffer.") {}

EIdNotEnoughDataInBuffer::EIdNotEnoughDataInBuffer(int Requested, int Queued)
    : EIdException("Not enough data in buffer. (" + std::to_string(Requested) + "/" + std::to_string(Queued) +
                   ")")
{
}

void TIdBuffer::Append(TIdBytes Data, int DestIndex)
{
    const auto added = static_cast<std::int64_t>(Data.size());
    // Computed in 64 bits, so the sum itself cannot overflow before the limit is checked.
    if (added + Size + std::max(DestIndex, 0) > INT_MAX)
        throw EIdTooMuchDataInBuffer();
    if (added == 0)
        return;
    const int count = static_cast<int>(added);
    // Only an append to an empty buffer takes over the array, and the storage then has no spare
    // bytes.
    if (DestIndex < 0 && Size == 0) {
        // The received array becomes the storage as it is: no copy.
        Bytes = std::move(Data);
        HeadOffset = 0;
        Size = count;
        return;
    }
    // Moves the queued bytes to index 0 so that start indexes Bytes directly.
    Compact(false);
    const int start = DestIndex < 0 ? Size : DestIndex;
    if (Capacity() < start + count)
        Bytes.resize(StorageFor(start + count));
    std::memcpy(Bytes.data() + start, Data.data(), Data.size());
    // An overwrite within the queue keeps Size, and one that runs past it extends Size: Size 10,
    // DestIndex 8 and 5 bytes give 13.
    Size = std::max(Size, start + count);
}

int TIdBuffer::Available(int Requested, int Index) const
{
    // Example: Size 10, Index 4 and Requested -1 give 6; a Requested of 0 or of another negative
    // number gives 0.
    const int queued = Size - std::max(Index, 0);
    if (Requested == -1)
        return std::max(queued, 0);
    if (Requested <= 0)
        return 0;
    if (Requested > queued)
        throw EIdNotEnoughDataInBuffer(Requested, Size);
    return Requested;
}

std::string TIdBuffer::ExtractText(int Count)
{
    const int count = Available(Count, -1);
    if (count == 0)
        return {};
    std::string text(reinterpret_cast<const char*>(HeadData()), static_cast<std::size_t>(count));
    Discard(count);
    return text;
}

void TIdBuffer::ExtractBytes(TIdBytes& Dest, int Count, int Index, bool AppendToDest)
{
    const int count = Available(Count, Index);
    if (!AppendToDest)
        Dest.clear();
    const std::uint8_t* from = HeadData() + std::max(Index, 0);
    Dest.insert(Dest.end(), from, from + count);
    if (Index < 0 && count > 0)
        Discard(count);
}

void TIdBuffer::ExtractToStream(TStream& Stream, int Count, int Index)
{
    const int count = Available(Count, Index);
    if (count == 0)
        return;
    Stream.WriteBuffer(HeadData() + std::max(Index, 0), count);
    if (Index < 0)
        Discard(count);
}

void TIdBuffer::Discard(int Count)
{
    if (Count < Size) {
        HeadOffset += Count;
        Size -= Count;
        // Compacting only past GrowthStep consumed bytes keeps memmove from running on every small
        // extraction.
        if (HeadOffset > GrowthStep)
            Compact(true);
    } else {
        Clear();
    }
}

void TIdBuffer::Compact(bool CanShrink)
{
    if (HeadOffset > 0) {
        std::memmove(Bytes.data(), HeadData(), static_cast<std::size_t>(Size));
        HeadOffset = 0;
    }
    // Example: 100 queued bytes in 10000 bytes of storage leave 9900 spare, which is over 2048, so
    // the storage shrinks to 2148.
    if (CanShrink && Capacity() - Size > GrowthStep) {
        Bytes.resize(StorageFor(Size));
        Bytes.shrink_to_fit();
    }
}

int TIdBuffer::Find(const std::string& Pattern, int Start) const
{
    // An empty buffer answers -1 before Pattern and Start are checked, so it never throws.
    if (Size == 0)
        return -1;
    if (Pattern.empty())
        throw EIdException("Buffer terminator must be specified.");
    if (Start < 0 || Start >= Size)
        throw EIdException("Buffer start position is invalid.");
    const auto* first = HeadData() + Start;
    const auto* last = HeadData() + Size;
    if (Pattern.size() == 1) {
        // memchr compares as unsigned char, so pattern bytes of 0x80 and up still match.
        const void* byte = std::memchr(first, Pattern[0], static_cast<std::size_t>(last - first));
        return byte ? static_cast<int>(static_cast<const std::uint8_t*>(byte) - HeadData()) : -1;
    }
    const auto* found = std::search(first, last, Pattern.begin(), Pattern.end(),
                                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    // The position counts from the head, not from Start.
    return found == last ? -1 : static_cast<int>(found - HeadData());
}

void TIdBuffer::Clear()
{
    // Swapping with an empty vector frees the storage, which clear() would keep.
    TIdBytes().swap(Bytes);
    HeadOffset = 0;
    Size = 0;
}

}  // namespace vorbel
