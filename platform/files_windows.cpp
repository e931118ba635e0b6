// Files and folders on Windows: C runtime descriptors over handles of CreateFileW that share
// reading, writing and deletion, UTF-16 names made from kestrel's UTF-8 ones at the call.
#include "platform/files.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstring>

namespace kestrel::platform {

namespace {

// Opens, reads, writes, locks, renames and lists files through Win32 while callers hold plain int
// descriptors. An open goes through OpenHandle to a HANDLE, which Adopt ties to a descriptor; the
// calls on a descriptor borrow that handle back with HandleOf. Functions that return a number
// report failure as a negative errno, made by ErrnoOf from GetLastError, which has to be read
// before another Win32 call replaces it. Nothing is remembered between calls but the descriptors
// themselves, and closing one closes its handle.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One call moves at most this much, so that a count always fits a DWORD.
constexpr size_t MAX_IO = 1u << 30;

// The first conversion has no output buffer and returns the length needed, the second fills the
// string: the two bytes of "é" give n = 1. Empty input returns early because the API treats a
// length of 0 as an error. A failed conversion gives an empty string.
std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// Works in two passes as Wide does. The last two arguments have to be null: with CP_UTF8 the API
// refuses a default character.
std::string Narrow(const wchar_t* wide, size_t length)
{
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// Gives a positive errno, which callers negate. Several codes fold into one value, and a code not
// listed becomes EIO, so a failure never turns into 0.
int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOTSUP;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    // Reached for writes: ReadAt takes a broken pipe as the end of the data before it asks for a
    // mapping.
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_OPERATION_ABORTED:
        return EINTR;
    default:
        return EIO;
    }
}

int LastError() { return -ErrnoOf(GetLastError()); }

// The handle still belongs to the descriptor, so callers must not close it. A descriptor that is
// not open gives INVALID_HANDLE_VALUE, which they turn into -EBADF.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Splits the offset into two 32-bit halves: 0x100000005 becomes OffsetHigh 1 and Offset 5. The
// handles opened here are not overlapped, so a call given this structure still waits for its
// result; it just starts at that offset instead of at the file pointer.
OVERLAPPED At(uint64_t offset)
{
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}

// Symbolic links and junctions: what "not following links" refuses. Other reparse points (files
// in the cloud, deduplicated ones) are files.
enum class Kind { Plain, Link, OtherReparsePoint };
// Tells a link only on a handle opened with FILE_FLAG_OPEN_REPARSE_POINT; without that flag the
// handle is already the target's. The tag means something only when the attribute is set, hence
// the order of the tests. A file system that cannot answer counts as Plain.
Kind KindOf(HANDLE h)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return Kind::Plain;
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Kind::Plain;
    const bool link = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
    return link ? Kind::Link : Kind::OtherReparsePoint;
}

bool IsLink(HANDLE h) { return KindOf(h) == Kind::Link; }

// The null security attributes keep child processes from inheriting the handle.
HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags)
{
    return CreateFileW(Wide(path).c_str(), access, SHARE_ALL, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// The descriptor that owns h from now on, or -errno (h closed).
int Adopt(HANDLE h, int flags)
{
    // _O_BINARY stops the runtime from translating line ends in reads and writes made through the
    // descriptor.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        // On failure the runtime has not taken the handle, and callers return the result straight
        // away, so it would leak if it were not closed here.
        CloseHandle(h);
        return -EMFILE;
    }
    return fd;
}

int OpenExisting(const std::string& path, bool followLinks)
{
    // Folders open too, so that the caller can tell one from a file that cannot be opened.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = OpenHandle(path, GENERIC_READ, OPEN_EXISTING, flags);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    // When links are followed the handle is the target's, and there is nothing left to classify.
    const Kind kind = followLinks ? Kind::Plain : KindOf(h);
    if (kind == Kind::Link) {
        CloseHandle(h);
        return -ELOOP;
    }
    if (kind == Kind::OtherReparsePoint) {
        // The file it stands for, as any program reads it.
        CloseHandle(h);
        // Without the reparse point flag this time, so that the system resolves the entry to its
        // contents.
        h = OpenHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        if (h == INVALID_HANDLE_VALUE) return LastError();
    }
    return Adopt(h, _O_RDONLY);
}

int InfoOf(HANDLE h, FileInfo& info, bool linkCounts)
{
    info = FileInfo{};
    const DWORD type = GetFileType(h);
    // FILE_TYPE_UNKNOWN is returned both for a failed query and for a type Windows does not know;
    // only the last error tells them apart.
    if (type != FILE_TYPE_DISK) {
        // A pipe, a console, a device: nothing to name it by, and not a file.
        if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return LastError();
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION by{};
    if (!GetFileInformationByHandle(h, &by)) return LastError();
    // The size comes in two halves: high 1 and low 0 make 4294967296 bytes. The index below is
    // joined in the same way.
    info.size = (static_cast<uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
    info.device = by.dwVolumeSerialNumber;
    info.index = (static_cast<uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
    info.link = linkCounts && IsLink(h);
    // A junction or a link to a folder carries the directory attribute too, so link is settled
    // first and keeps the three flags exclusive.
    info.folder = !info.link && (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.regular = !info.link && !info.folder;
    return 0;
}

// A new file's open that failed: Windows refuses a folder there as it refuses a lack of rights.
int CreateFailure(const std::string& path)
{
    // Saved first, because GetFileAttributesW below may replace it and the last line still needs
    // the error of the open.
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -EISDIR;
    }
    return -ErrnoOf(error);
}

}  // namespace

// Goes through char8_t because a path made from a plain char string is read in the ANSI code page
// on Windows, which would garble names outside ASCII.
std::filesystem::path FsPath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// Unlike Utf8, which keeps the separators as they are, this gives forward slashes: "a\b" becomes
// "a/b".
std::string PortableUtf8(const std::filesystem::path& path)
{
    const std::u8string u8 = path.generic_u8string();
    return std::string(u8.begin(), u8.end());
}

int OpenForReading(const std::string& path) { return OpenExisting(path, true); }

// Only the last part of the path is refused with -ELOOP when it is a link; links among the folders
// before it are still followed.
int OpenNoFollow(const std::string& path) { return OpenExisting(path, false); }

int CreateNew(const std::string& path)
{
    // With the reparse point flag a link there is an entry like any other: CREATE_NEW refuses it.
    HANDLE h = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) return CreateFailure(path);
    return Adopt(h, _O_RDWR);
}

int CreateOrTruncate(const std::string& path)
{
    // CREATE_ALWAYS would refuse a hidden file, and a device has nothing to empty.
    HANDLE h = OpenHandle(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS, 0);
    if (h == INVALID_HANDLE_VALUE) return CreateFailure(path);
    if (GetFileType(h) == FILE_TYPE_DISK) {
        // All zeros means an end of file at 0, so the file is emptied in place and keeps its
        // attributes.
        FILE_END_OF_FILE_INFO end{};
        if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
            // Taken before CloseHandle, which could replace the last error.
            const int error = LastError();
            CloseHandle(h);
            return error;
        }
    }
    return Adopt(h, _O_WRONLY);
}

int OpenForAppending(const std::string& path)
{
    // Only appending data is allowed: every write lands at the end, whoever else writes there.
    HANDLE h = OpenHandle(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS, 0);
    if (h == INVALID_HANDLE_VALUE) return CreateFailure(path);
    return Adopt(h, _O_WRONLY | _O_APPEND);
}

int Duplicate(int fd)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), HandleOf(fd), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return LastError();
    // The flag only informs the C runtime; what the copy may do is the access carried over from
    // the original handle.
    return Adopt(copy, _O_RDWR);
}

int Close(int fd) { return _close(fd) == 0 ? 0 : -errno; }

int64_t ReadAt(int fd, void* buf, size_t n, uint64_t offset)
{
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -EBADF;
    OVERLAPPED ov = At(offset);
    DWORD got = 0;
    // The limit is applied before the cast: 4 GiB cast straight to a DWORD would be 0 and look
    // like the end of the file. A request for 3 GiB thus returns 1 GiB at most, and the caller has
    // to go on from there.
    if (ReadFile(h, buf, static_cast<DWORD>(std::min(n, MAX_IO)), &got, &ov)) return got;
    const DWORD error = GetLastError();
    // A pipe whose writer is gone has ended, as a file does at its end.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    return -ErrnoOf(error);
}

int64_t WriteAt(int fd, const void* buf, size_t n, uint64_t offset)
{
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -EBADF;
    OVERLAPPED ov = At(offset);
    DWORD put = 0;
    if (!WriteFile(h, buf, static_cast<DWORD>(std::min(n, MAX_IO)), &put, &ov)) return LastError();
    return put;
}

int64_t WriteAt(int fd, const Slice* slices, int count, uint64_t offset)
{
    int64_t done = 0;
    for (int i = 0; i < count; ++i) {
        // Each slice follows what was really written: slices of 100 and 50 bytes at offset 1000 go
        // to 1000 and 1100.
        const int64_t n = WriteAt(fd, slices[i].data, slices[i].size, offset + static_cast<uint64_t>(done));
        // Once something is written the count wins over the error, so the caller knows how far the
        // data reaches.
        if (n < 0) return done > 0 ? done : n;
        done += n;
        // After a short write the next slice would land where the rest of this one belongs.
        // Stopping keeps the count an unbroken run from the start; a slice above MAX_IO ends here
        // too.
        if (static_cast<size_t>(n) < slices[i].size) break;
    }
    return done;
}

int64_t Append(int fd, const void* buf, size_t n)
{
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -EBADF;
    DWORD put = 0;
    // Pipes and consoles have no end to seek to; they take the bytes in the order of the calls.
    if (GetFileType(h) == FILE_TYPE_DISK) {
        // An offset of all ones writes at the end of the file.
        OVERLAPPED ov = At(UINT64_MAX);
        if (!WriteFile(h, buf, static_cast<DWORD>(std::min(n, MAX_IO)), &put, &ov)) return LastError();
        return put;
    }
    if (!WriteFile(h, buf, static_cast<DWORD>(std::min(n, MAX_IO)), &put, nullptr)) return LastError();
    return put;
}

int Sync(int fd)
{
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -EBADF;
    // FlushFileBuffers needs write access, so a descriptor from OpenForReading gets an error here.
    return FlushFileBuffers(h) ? 0 : LastError();
}

void AdviseSequential(int /*fd*/) {}

void StartWriteOut(int /*fd*/) {}

int Info(int fd, FileInfo& info)
{
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -EBADF;
    return InfoOf(h, info, false);
}

int PathInfo(const std::string& path, FileInfo& info, bool followLinks)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Asking for attributes alone does not clash with the share modes of other opens, so this
    // works on a file that another program holds exclusively.
    HANDLE h = OpenHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    const int ret = InfoOf(h, info, !followLinks);
    CloseHandle(h);
    return ret;
}

// False also covers a failed query and anything that is not a regular file, so it does not prove
// that path names another file.
bool Names(const std::string& path, int fd, bool followLinks)
{
    FileInfo open;
    FileInfo named;
    return Info(fd, open) == 0 && open.regular && PathInfo(path, named, followLinks) == 0 && named.regular &&
           named.SameFile(open);
}

int TryLock(int fd)
{
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -EBADF;
    // Windows keeps everyone else from the bytes it locks: one byte where no file reaches.
    OVERLAPPED ov = At(0xFFFFFFFFFFFFFFFEull);
    // The lock goes with the handle: another open of the file is refused even in this process, and
    // closing releases it.
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return 0;
    const DWORD error = GetLastError();
    // Kept apart from ErrnoOf, which would make a lock violation EBUSY; callers can test for a
    // lock held elsewhere.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return -EWOULDBLOCK;
    return -ErrnoOf(error);
}

int RenameReplacing(const std::string& from, const std::string& to)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails with -EXDEV instead of turning
    // into a copy that could stop halfway.
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : LastError();
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    // With no flags an existing target makes the move fail, as -EEXIST.
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) ? 0 : LastError();
}

// For files only: DeleteFileW refuses a folder.
int Remove(const std::string& path) { return DeleteFileW(Wide(path).c_str()) ? 0 : LastError(); }

bool RenameWaitsForWriteOut(int /*fd*/) { return false; }

std::vector<std::string> FolderEntries(const std::string& folder, int* error)
{
    std::vector<std::string> names;
    if (error != nullptr) *error = 0;
    std::string pattern = folder;
    // Both "C:\data" and "C:\data\" end up as "C:\data\*"; an empty folder leaves "*", the current
    // folder.
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(Wide(pattern + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        // A folder with nothing in it, not even "." (a drive's root).
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && error != nullptr) *error = -ErrnoOf(code);
        return names;
    }
    do {
        const std::string name = Narrow(found.cFileName, std::wcslen(found.cFileName));
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find, &found));
    // The loop ends on a failure as well as after the last entry. The code tells which, and is
    // read before FindClose can replace it; names found before a failure are still returned.
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES && error != nullptr) *error = -ErrnoOf(code);
    FindClose(find);
    return names;
}

void MakeReadableByAll(int /*fd*/) {}

std::string ErrorText(int error)
{
    // These four have fixed wording; other codes get the C runtime's text.
    if (error == ESTALE) return "Stale file handle";
    if (error == EWOULDBLOCK) return "Resource temporarily unavailable";
    if (error == ELOOP) return "Too many levels of symbolic links";
    if (error == ENOTSUP) return "Operation not supported";
    return std::strerror(error);
}

}  // namespace kestrel::platform
