#include "platform/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorbel {

namespace {

std::string FileErrorText(int ErrorNumber)
{
    if (ErrorNumber == ErrorSharingViolation)
        return "The process cannot access the file because it is being used by another process.";
    return SysErrorMessage(ErrorNumber);
}

[[noreturn]] void ThrowStreamError(const std::string& What, int ErrorNumber)
{
    throw EStreamError(What + SysErrorMessage(ErrorNumber), ErrorNumber);
}

}  // namespace

EFOpenError::EFOpenError(const std::string& FileName, int ErrorNumber)
    : EStreamError("Cannot open file \"" + FileName + "\". " + FileErrorText(ErrorNumber), ErrorNumber)
{
}

EFCreateError::EFCreateError(const std::string& FileName, int ErrorNumber)
    : EStreamError("Cannot create file \"" + FileName + "\". " + FileErrorText(ErrorNumber), ErrorNumber)
{
}

// ---- TStream

std::int64_t TStream::GetSize()
{
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count)
{
    auto* bytes = static_cast<char*>(Buffer);
    while (Count > 0) {
        const std::int64_t got = Read(bytes, Count);
        if (got <= 0)
            throw EStreamError("Stream read error");
        bytes += got;
        Count -= got;
    }
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count)
{
    const auto* bytes = static_cast<const char*>(Buffer);
    while (Count > 0) {
        const std::int64_t put = Write(bytes, Count);
        if (put <= 0)
            throw EStreamError("Stream write error");
        bytes += put;
        Count -= put;
    }
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count)
{
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.GetSize();
    }
    constexpr std::int64_t ChunkSize = 65536;
    std::vector<char> chunk(static_cast<std::size_t>(std::min(Count, ChunkSize)));
    std::int64_t copied = 0;
    while (copied < Count) {
        const std::int64_t n = std::min(Count - copied, ChunkSize);
        Source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        copied += n;
    }
    return copied;
}

// ---- TMemoryStream

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count)
{
    const std::int64_t available = GetSize() - Position;
    const std::int64_t n = std::clamp<std::int64_t>(Count, 0, std::max<std::int64_t>(available, 0));
    if (n > 0)
        std::memcpy(Buffer, Data.data() + Position, static_cast<std::size_t>(n));
    Position += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    if (Position + Count > GetSize())
        Data.resize(static_cast<std::size_t>(Position + Count));
    std::memcpy(Data.data() + Position, Buffer, static_cast<std::size_t>(Count));
    Position += Count;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    std::int64_t base = 0;
    if (Origin == TSeekOrigin::soCurrent)
        base = Position;
    else if (Origin == TSeekOrigin::soEnd)
        base = GetSize();
    if (base + Offset < 0)
        throw EStreamError("Stream seek error");
    Position = base + Offset;
    return Position;
}

void TMemoryStream::SetSize(std::int64_t NewSize)
{
    Data.resize(static_cast<std::size_t>(std::max<std::int64_t>(NewSize, 0)));
    Position = std::min(Position, GetSize());
}

void TMemoryStream::Clear()
{
    Data.clear();
    Data.shrink_to_fit();
    Position = 0;
}

// ---- TFileStream

namespace {

int OpenFlags(unsigned Mode)
{
    if ((Mode & fmCreate) == fmCreate)
        return O_RDWR | O_CREAT;  // truncated only once the share lock is held
    switch (Mode & 0x3) {
    case fmOpenWrite:
        return O_WRONLY;
    case fmOpenReadWrite:
        return O_RDWR;
    default:
        return (Mode & fmOpenRegularOnly) != 0 ? O_RDONLY | O_NONBLOCK : O_RDONLY;
    }
}

TFileIdentity IdentityOf(const struct stat& Status)
{
    return {Status.st_size, Status.st_mtim.tv_sec, Status.st_mtim.tv_nsec, Status.st_ino, Status.st_dev};
}

// Takes the advisory lock that stands for the share mode; returns 0 or an error number.
int LockForShareMode(int Fd, unsigned Mode)
{
    const unsigned share = Mode & 0xF0;
    int operation = 0;
    if (share == fmShareExclusive)
        operation = LOCK_EX;
    else if (share == fmShareDenyWrite)
        operation = LOCK_SH;
    else
        return 0;
    if (flock(Fd, operation | LOCK_NB) == 0)
        return 0;
    return errno == EWOULDBLOCK ? ErrorSharingViolation : errno;
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, unsigned Mode) : Name(FileName)
{
    const bool create = (Mode & fmCreate) == fmCreate;
    Fd = ::open(FileName.c_str(), OpenFlags(Mode) | O_CLOEXEC, 0644);
    if (Fd < 0) {
        const int error = errno;
        if (create)
            throw EFCreateError(FileName, error);
        throw EFOpenError(FileName, error);
    }
    int error = KeepRegularOnly(Mode);
    if (error == 0)
        error = LockForShareMode(Fd, Mode);
    if (error == 0 && create && ::ftruncate(Fd, 0) != 0)
        error = errno;
    if (error != 0) {
        ::close(Fd);
        Fd = -1;
        if (create)
            throw EFCreateError(FileName, error);
        throw EFOpenError(FileName, error);
    }
}

TFileStream::~TFileStream()
{
    if (Fd >= 0)
        ::close(Fd);
}

void TFileStream::MoveDescriptorToPosition()
{
    if (DescriptorOffset == Position)
        return;
    if (::lseek(Fd, Position, SEEK_SET) < 0)
        ThrowStreamError("Stream seek error: ", errno);
    DescriptorOffset = Position;
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count)
{
    MoveDescriptorToPosition();
    for (;;) {
        const ssize_t n = ::read(Fd, Buffer, static_cast<std::size_t>(std::max<std::int64_t>(Count, 0)));
        if (n >= 0) {
            Position += n;
            DescriptorOffset = Position;
            return n;
        }
        if (errno != EINTR)
            ThrowStreamError("Stream read error: ", errno);
    }
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count)
{
    MoveDescriptorToPosition();
    for (;;) {
        const ssize_t n = ::write(Fd, Buffer, static_cast<std::size_t>(std::max<std::int64_t>(Count, 0)));
        if (n >= 0) {
            Position += n;
            DescriptorOffset = Position;
            return n;
        }
        if (errno != EINTR)
            ThrowStreamError("Stream write error: ", errno);
    }
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    // A position from the start or from the current one is only noted: the descriptor follows at
    // the next read or write, so that a stream sent by calls that take their own offset, then
    // closed, costs no seek at all. Only the end needs the system.
    if (Origin != TSeekOrigin::soEnd) {
        const std::int64_t position = Origin == TSeekOrigin::soBeginning ? Offset : Position + Offset;
        if (position < 0)
            ThrowStreamError("Stream seek error: ", EINVAL);
        Position = position;
        return position;
    }
    const off_t position = ::lseek(Fd, Offset, SEEK_END);
    if (position < 0)
        ThrowStreamError("Stream seek error: ", errno);
    Position = DescriptorOffset = position;
    return position;
}

std::int64_t TFileStream::GetSize()
{
    // One call for a regular file instead of three seeks; anything else is measured by seeking.
    struct stat info {};
    if (::fstat(Fd, &info) == 0 && S_ISREG(info.st_mode))
        return info.st_size;
    return TStream::GetSize();
}

// O_NONBLOCK may stay on: it has no effect on the reads of a regular file. The status read here
// is the file's identity, so that serving the file needs no second look.
int TFileStream::KeepRegularOnly(unsigned Mode)
{
    if ((Mode & fmOpenRegularOnly) == 0 || (Mode & fmCreate) == fmCreate)
        return 0;
    struct stat status {};
    if (::fstat(Fd, &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return ENXIO;
    IdentityAtOpen = IdentityOf(status);
    return 0;
}

TFileIdentity TFileStream::Identity() const
{
    if (IdentityAtOpen)
        return *IdentityAtOpen;
    struct stat status {};
    if (::fstat(Fd, &status) != 0)
        ThrowStreamError("Stream status error: ", errno);
    return IdentityOf(status);
}

void TFileStream::SetSize(std::int64_t NewSize)
{
    if (::ftruncate(Fd, NewSize) != 0)
        ThrowStreamError("Stream size error: ", errno);
    if (GetPosition() > NewSize)
        SetPosition(NewSize);
}

// ---- ReplaceFileContent

namespace {

// A file descriptor, closed when it goes.
class TDescriptor {
public:
    explicit TDescriptor(int AFd = -1) : Fd(AFd) {}
    ~TDescriptor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int Release() { return std::exchange(Fd, -1); }

    int Fd;
};

// The file a save really replaces: the one a symbolic link names, so that the link itself stays.
std::string ReplacedPath(const std::string& FileName)
{
    const std::unique_ptr<char, void (*)(void*)> real(::realpath(FileName.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : FileName;
}

// Opens the old file for writing (a read-only file must stay unwritten) and locks it exclusively;
// returns its descriptor, or -1 when there is no old file. A rename gives the name a new inode, so
// a lock taken on a descriptor opened just before another writer's rename would guard a file that
// is gone: the lock only counts once the name still refers to the locked file. Each retry means
// another writer has just finished, so a few are plenty.
int LockOldFile(const std::string& Path, const std::string& FileName, struct stat& Info)
{
    constexpr int MaxAttempts = 8;
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        TDescriptor old(::open(Path.c_str(), O_WRONLY | O_CLOEXEC));
        if (old.Fd < 0) {
            const int error = errno;
            if (error == ENOENT)
                return -1;
            throw EFCreateError(FileName, error);
        }
        if (::flock(old.Fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            throw EFCreateError(FileName, error == EWOULDBLOCK ? ErrorSharingViolation : error);
        }
        struct stat current {};
        if (::fstat(old.Fd, &Info) == 0 && ::stat(Path.c_str(), &current) == 0 &&
            Info.st_dev == current.st_dev && Info.st_ino == current.st_ino)
            return old.Release();
    }
    throw EFCreateError(FileName, ErrorSharingViolation);
}

// A new file beside Path under a name nobody else uses; removed again unless it was kept.
class TTempFile {
public:
    TTempFile(const std::string& Path, const std::string& FileName)
    {
        constexpr int MaxAttempts = 16;
        std::random_device random;
        int error = EEXIST;
        for (int attempt = 0; attempt < MaxAttempts && error == EEXIST; ++attempt) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
            Name = Path + suffix;
            File.Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            error = File.Fd < 0 ? errno : 0;
        }
        if (error != 0)
            throw EFCreateError(FileName, error);
    }
    ~TTempFile()
    {
        if (!Kept)
            ::unlink(Name.c_str());
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    void Keep() { Kept = true; }

    std::string Name;
    TDescriptor File;

private:
    bool Kept = false;
};

// Gives the new file the old one's owner and group where that is allowed (as root, or a group the
// writer belongs to), so that a save by root does not take the file away from its user. Where it
// is not allowed the file stays the writer's, as any new file would be.
bool TryKeepOwner(int Fd, const struct stat& Old)
{
    return ::fchown(Fd, Old.st_uid, Old.st_gid) == 0;
}

void WriteAll(int Fd, const std::string& Data)
{
    std::size_t written = 0;
    while (written < Data.size()) {
        const ssize_t n = ::write(Fd, Data.data() + written, Data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ThrowStreamError("Stream write error: ", n < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(Fd) != 0)
        ThrowStreamError("Stream write error: ", errno);
}

}  // namespace

void ReplaceFileContent(const std::string& FileName, const std::string& Data)
{
    const std::string path = ReplacedPath(FileName);
    struct stat oldInfo {};
    // Held until the rename is done. Meanwhile every open of the old file with a share lock is
    // refused, so another writer fails as it would against an in-place write, and a reader that
    // retries (as the options do) finds the new file whole. A reader that locked the old file
    // before this lock makes the save fail; one that opened it but locks it only after the rename
    // reads the old content whole. Without an old file nothing is locked: two first saves at once
    // each rename a whole file, and the last one stays.
    const TDescriptor old(LockOldFile(path, FileName, oldInfo));
    TTempFile temp(path, FileName);
    if (old.Fd >= 0) {
        TryKeepOwner(temp.File.Fd, oldInfo);
        if (::fchmod(temp.File.Fd, oldInfo.st_mode & 07777) != 0)
            throw EFCreateError(FileName, errno);
    }
    WriteAll(temp.File.Fd, Data);
    if (::rename(temp.Name.c_str(), path.c_str()) != 0)
        throw EFCreateError(FileName, errno);
    temp.Keep();
}

// ---- TStringList

int TStringList::Add(const std::string& Line)
{
    Items.push_back(Line);
    return Count() - 1;
}

void TStringList::Insert(int Index, const std::string& Line)
{
    Items.insert(Items.begin() + std::clamp(Index, 0, Count()), Line);
}

void TStringList::Delete(int Index)
{
    if (Index >= 0 && Index < Count())
        Items.erase(Items.begin() + Index);
}

int TStringList::IndexOf(const std::string& Line) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameText(Items[static_cast<std::size_t>(i)], Line))
            return i;
    return -1;
}

std::string TStringList::Names(int Index) const
{
    const std::string& line = (*this)[Index];
    const auto separator = line.find(NameValueSeparator);
    return separator == std::string::npos ? std::string() : line.substr(0, separator);
}

std::string TStringList::ValueFromIndex(int Index) const
{
    const std::string& line = (*this)[Index];
    const auto separator = line.find(NameValueSeparator);
    return separator == std::string::npos ? std::string() : line.substr(separator + 1);
}

int TStringList::IndexOfName(const std::string& Name) const
{
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = Items[static_cast<std::size_t>(i)];
        const auto separator = line.find(NameValueSeparator);
        if (separator != std::string::npos && SameText(line.substr(0, separator), Name))
            return i;
    }
    return -1;
}

std::string TStringList::Values(const std::string& Name) const
{
    const int index = IndexOfName(Name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValue(const std::string& Name, const std::string& Value)
{
    const int index = IndexOfName(Name);
    if (Value.empty()) {
        Delete(index);
        return;
    }
    const std::string line = Name + NameValueSeparator + Value;
    if (index < 0)
        Add(line);
    else
        Items[static_cast<std::size_t>(index)] = line;
}

std::string TStringList::GetText() const
{
    std::string text;
    for (const auto& line : Items) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void TStringList::SetText(const std::string& Text)
{
    Items.clear();
    std::size_t start = 0;
    while (start < Text.size()) {
        const std::size_t end = Text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            Items.push_back(Text.substr(start));
            break;
        }
        Items.push_back(Text.substr(start, end - start));
        start = end + 1;
        if (Text[end] == '\r' && start < Text.size() && Text[start] == '\n')
            ++start;
    }
}

}  // namespace vorbel
