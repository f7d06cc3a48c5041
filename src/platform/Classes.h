#pragma once

#include "platform/SysUtils.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorbel {

// A stream failed to read, write or seek.
class EStreamError : public Exception {
public:
    explicit EStreamError(std::string AMessage, int AErrorCode = 0)
        : Exception(std::move(AMessage)), ErrorCode(AErrorCode)
    {
    }
    int ErrorCode;  // the system's error number, 0 when the failure is not the system's
};

// A file could not be opened; the message reads "Cannot open file "<path>". <system text>".
class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::string& FileName, int ErrorNumber);
};

// A file could not be created; the message reads "Cannot create file "<path>". <system text>".
class EFCreateError : public EStreamError {
public:
    EFCreateError(const std::string& FileName, int ErrorNumber);
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A sequence of bytes with a position: the common base of memory and file streams.
class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Reads up to Count bytes into Buffer; returns how many were read (0 at the end).
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    // Writes Count bytes from Buffer; returns how many were written.
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    // Moves the position and returns the new one.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual std::int64_t GetSize();
    // Grows or cuts the stream to NewSize bytes.
    virtual void SetSize(std::int64_t NewSize) = 0;

    std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t Position) { Seek(Position, TSeekOrigin::soBeginning); }

    // Read and write exactly Count bytes, or throw EStreamError.
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);
    // Copies Count bytes from Source's position (Count 0: all of Source from its start).
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

// A stream held in memory.
class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t GetSize() override { return static_cast<std::int64_t>(Data.size()); }
    void SetSize(std::int64_t NewSize) override;

    // All bytes of the stream as text, one character per byte.
    std::string DataString() const { return std::string(Data.begin(), Data.end()); }
    void Clear();

private:
    std::vector<char> Data;
    std::int64_t Position = 0;
};

// How a file stream opens its file: the access, and how it shares the file with other processes.
// Sharing is advisory (flock): fmShareExclusive takes an exclusive lock, fmShareDenyWrite a
// shared one, fmShareDenyNone none. A lock that another process holds fails the open with
// EFOpenError whose ErrorCode is ErrorSharingViolation.
enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    // With fmOpenRead: the open never waits (a FIFO or a device could hold it without end), and
    // anything but a regular file fails with EFOpenError whose ErrorCode is ENXIO.
    fmOpenRegularOnly = 0x0004,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,  // create or truncate, then read and write; combined with a share mode
};

// What tells one version of a file from another: a file written again, or replaced by another,
// differs in at least one of these.
struct TFileIdentity {
    std::int64_t Size = 0;
    std::int64_t ModifiedSeconds = 0;      // since 1970-01-01 00:00:00 UTC
    std::int64_t ModifiedNanoseconds = 0;  // within that second
    std::uint64_t Inode = 0;
    std::uint64_t Device = 0;  // of the file system that holds the inode
};

// A stream on an open file; it owns the file descriptor.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& FileName, unsigned Mode);
    ~TFileStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t GetSize() override;
    void SetSize(std::int64_t NewSize) override;

    const std::string& FileName() const { return Name; }
    // For calls that take their own offset (sendfile): they must leave the descriptor's alone.
    int Handle() const { return Fd; }
    // The open file's size, modification time and inode; opened with fmOpenRegularOnly, as they
    // were at the open. Throws EStreamError when the system cannot tell them.
    TFileIdentity Identity() const;

private:
    // For fmOpenRegularOnly: 0 when the open file is a regular file, else an error number.
    int KeepRegularOnly(unsigned Mode);
    // Seeks the descriptor to Position, where the next read or write goes, unless it is there.
    void MoveDescriptorToPosition();

    std::string Name;
    int Fd = -1;
    std::int64_t Position = 0;          // where the next read or write goes
    std::int64_t DescriptorOffset = 0;  // the descriptor's offset, which only this stream's calls move
    std::optional<TFileIdentity> IdentityAtOpen;
};

// Replaces the whole content of FileName with Data so that nobody ever finds it half-written: the
// bytes go to a new file beside it, which is synced and then renamed over the old one. A symbolic
// link is followed and the file it names is replaced; an existing file keeps its permission bits
// and, where allowed, its owner. While the new file is written the old one is held with an
// exclusive lock, so the call fails with EFCreateError (ErrorSharingViolation) while another open
// holds a share lock on it, and the old one stays. A read-only file, a folder where no file can be
// created, or a failed write also throw EFCreateError or EStreamError and leave the old content.
void ReplaceFileContent(const std::string& FileName, const std::string& Data);

// An ordered list of text lines; duplicates allowed, with "name=value" access.
class TStringList {
public:
    int Count() const { return static_cast<int>(Items.size()); }
    const std::string& operator[](int Index) const { return Items.at(static_cast<std::size_t>(Index)); }
    std::string& operator[](int Index) { return Items.at(static_cast<std::size_t>(Index)); }

    int Add(const std::string& Line);
    void Insert(int Index, const std::string& Line);
    void Delete(int Index);
    void Clear() { Items.clear(); }
    // The index of the first line equal to Line (case-insensitive), or -1.
    int IndexOf(const std::string& Line) const;

    // Name=value access: the name is the text before the first '=', compared case-insensitively.
    int IndexOfName(const std::string& Name) const;
    std::string Names(int Index) const;
    std::string ValueFromIndex(int Index) const;
    std::string Values(const std::string& Name) const;
    // Sets the value of the first line with that name; an empty value deletes the line.
    void SetValue(const std::string& Name, const std::string& Value);

    // All lines, each followed by CR LF.
    std::string GetText() const;
    // Replaces the lines with Text split at CR LF, CR or LF; a final line end adds no empty line.
    void SetText(const std::string& Text);

    std::vector<std::string>::const_iterator begin() const { return Items.begin(); }
    std::vector<std::string>::const_iterator end() const { return Items.end(); }

    char NameValueSeparator = '=';

private:
    std::vector<std::string> Items;
};

}  // namespace vorbel
