#pragma once

#include "net/IdStack.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorbel {

class TStream;

using TIdBytes = std::vector<std::uint8_t>;

class EIdTooMuchDataInBuffer : public EIdException {
public:
    EIdTooMuchDataInBuffer();
};

// Fewer bytes are queued than asked for; the message names both counts.
class EIdNotEnoughDataInBuffer : public EIdException {
public:
    EIdNotEnoughDataInBuffer(int Requested, int Queued);
};

// A byte queue: bytes are appended at the tail and extracted from the head. Storage grows by
// GrowthStep spare bytes and is compacted once the consumed head passes GrowthStep bytes.
class TIdBuffer {
public:
    static constexpr int GrowthStep = 2048;

    TIdBuffer() { AcquireStack(); }
    TIdBuffer(const TIdBuffer&) = delete;
    TIdBuffer& operator=(const TIdBuffer&) = delete;
    ~TIdBuffer() { ReleaseStack(); }

    // Adds Bytes at the tail, or overwrites from DestIndex (relative to the head) when it is 0
    // or more. Throws EIdTooMuchDataInBuffer past 2,147,483,647 bytes.
    void Append(TIdBytes Bytes, int DestIndex = -1);
    void Append(const std::string& Text) { Append(TIdBytes(Text.begin(), Text.end())); }

    // Remove Count bytes from the head (-1: all), or copy them from Index without removing
    // when Index is 0 or more. Throw EIdNotEnoughDataInBuffer when fewer are queued.
    std::string ExtractText(int Count = -1);
    void ExtractBytes(TIdBytes& Dest, int Count = -1, int Index = -1, bool AppendToDest = true);
    void ExtractToStream(TStream& Stream, int Count = -1, int Index = -1);

    void Discard(int Count);
    void Compact(bool CanShrink);
    // The position of the first match of Pattern at or after Start, counted from the head, or -1.
    // Throws EIdException for an empty pattern or a start outside the queued bytes.
    int Find(const std::string& Pattern, int Start = 0) const;
    void Clear();

    int ByteCount() const { return Size; }
    int Capacity() const { return static_cast<int>(Bytes.size()); }

private:
    // The number of bytes an extraction of Requested from Index takes; throws when too few are
    // queued.
    int Available(int Requested, int Index) const;
    const std::uint8_t* HeadData() const { return Bytes.data() + HeadOffset; }

    TIdBytes Bytes;      // storage; its length is the capacity
    int HeadOffset = 0;  // index in Bytes of the first queued byte
    int Size = 0;        // number of queued bytes
};

}  // namespace vorbel
