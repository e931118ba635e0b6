// Files and folders on Linux and other POSIX systems: the system calls, with EINTR retried.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace kestrel::platform {

namespace {

// Reads errno, so it must come straight after the call that failed, before another call can change
// it.
int Fail() { return -errno; }

// Open with EINTR retried: a FIFO's open can be interrupted like any blocking call.
int OpenRetrying(const char* path, int flags, mode_t mode = 0)
{
    for (;;) {
        const int fd = open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EINTR) return Fail();
    }
}

// Opened non-blocking so that a FIFO or a device without a writer cannot hold the open; a regular
// file reads and writes as usual without the flag.
int BlockingWhenRegular(int fd)
{
    struct stat st {};
    // A FIFO or a device keeps the flag, so a later read or write on it can return -EAGAIN instead
    // of waiting. The result of fstat goes no further: the descriptor is handed back either way.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The link field can be true only for a result of lstat, since stat and fstat describe what a link
// leads to.
void Fill(const struct stat& st, FileInfo& info)
{
    info.size = static_cast<uint64_t>(st.st_size);
    info.regular = S_ISREG(st.st_mode);
    info.folder = S_ISDIR(st.st_mode);
    info.link = S_ISLNK(st.st_mode);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.index = static_cast<uint64_t>(st.st_ino);
}

// EPERM is among them because link() reports it on file systems without hard links. EEXIST is not,
// so RenameNoReplace returns it at once instead of trying its next way.
bool Unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM; }

}  // namespace

std::filesystem::path FsPath(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string Utf8(const std::filesystem::path& path) { return path.string(); }

std::string PortableUtf8(const std::filesystem::path& path) { return path.generic_string(); }

int OpenForReading(const std::string& path)
{
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    return fd < 0 ? fd : BlockingWhenRegular(fd);
}

int OpenNoFollow(const std::string& path)
{
    // O_NOFOLLOW covers only the last component, where a link fails with -ELOOP; links among the
    // folders before it are still followed.
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    return fd < 0 ? fd : BlockingWhenRegular(fd);
}

int CreateNew(const std::string& path) { return OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666); }

int CreateOrTruncate(const std::string& path) { return OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666); }

int OpenForAppending(const std::string& path)
{
    // With O_NONBLOCK, a FIFO that has no reader fails with -ENXIO instead of holding the open.
    const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0644);
    return fd < 0 ? fd : BlockingWhenRegular(fd);
}

int Duplicate(int fd)
{
    // The copy shares the open file, so a flock taken through either descriptor lasts until both
    // are closed. Unlike plain dup, this also keeps the copy from being inherited across exec.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? Fail() : copy;
}

// Never retried: Linux has closed the descriptor even when close reports EINTR.
int Close(int fd) { return close(fd) == 0 ? 0 : Fail(); }

int64_t ReadAt(int fd, void* buf, size_t n, uint64_t offset)
{
    for (;;) {
        const ssize_t r = pread(fd, buf, n, static_cast<off_t>(offset));
        if (r >= 0) return r;
        if (errno != EINTR) return Fail();
    }
}

int64_t WriteAt(int fd, const void* buf, size_t n, uint64_t offset)
{
    for (;;) {
        const ssize_t r = pwrite(fd, buf, n, static_cast<off_t>(offset));
        if (r >= 0) return r;
        if (errno != EINTR) return Fail();
    }
}

int64_t WriteAt(int fd, const Slice* slices, int count, uint64_t offset)
{
    iovec iov[IOV_MAX];
    // pwritev refuses more than IOV_MAX slices with EINVAL, so the rest are left out. The result
    // then counts only the bytes of the slices passed, and the caller has to go on from there.
    count = std::min(count, IOV_MAX);
    for (int i = 0; i < count; ++i) iov[i] = {const_cast<void*>(slices[i].data), slices[i].size};
    for (;;) {
        const ssize_t r = pwritev(fd, iov, count, static_cast<off_t>(offset));
        if (r >= 0) return r;
        if (errno != EINTR) return Fail();
    }
}

int64_t Append(int fd, const void* buf, size_t n)
{
    for (;;) {
        const ssize_t r = write(fd, buf, n);
        if (r >= 0) return r;
        if (errno != EINTR) return Fail();
    }
}

int Sync(int fd) { return fsync(fd) == 0 ? 0 : Fail(); }

void AdviseSequential(int fd) { posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void StartWriteOut(int fd)
{
#if defined(SYNC_FILE_RANGE_WRITE)
    // Offset 0 with length 0 means the whole file. This flag alone only starts the writing and
    // gives no promise that the data is on the disk; Sync is for that.
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

int Info(int fd, FileInfo& info)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return Fail();
    Fill(st, info);
    return 0;
}

int PathInfo(const std::string& path, FileInfo& info, bool followLinks)
{
    struct stat st {};
    if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return Fail();
    Fill(st, info);
    return 0;
}

bool Names(const std::string& path, int fd, bool followLinks)
{
    FileInfo open;
    FileInfo named;
    // Device and inode are enough here because fd is open: its inode number cannot pass to another
    // file meanwhile. Without followLinks a link is compared as itself, so a link to the file does
    // not count.
    return Info(fd, open) == 0 && open.regular && PathInfo(path, named, followLinks) == 0 && named.SameFile(open);
}

// flock belongs to the open file, not the process: a second open of the same path conflicts even
// within one process, while a descriptor from Duplicate shares the lock.
int TryLock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : Fail(); }

int RenameReplacing(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : Fail();
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!Unsupported(errno)) return Fail();
    // Network shares without it: a new link never replaces either.
    if (link(from.c_str(), to.c_str()) == 0) {
        // Until this call the file has both names; the final one already stands, so the result is
        // success whatever unlink returns.
        unlink(from.c_str());
        return 0;
    }
    if (!Unsupported(errno)) return Fail();
    // Neither (some shares and FUSE file systems): look first; only a race within these calls can lose.
    struct stat st {};
    // lstat, so that a link whose target is missing still counts as something standing there.
    if (lstat(to.c_str(), &st) == 0) return -EEXIST;
    if (errno != ENOENT) return Fail();
    return RenameReplacing(from, to);
}

int Remove(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : Fail(); }

// Elsewhere (vfat and exFAT sticks, network shares) the page cache keeps taking the bytes while
// the disk catches up.
bool RenameWaitsForWriteOut(int fd)
{
#if defined(__linux__)
    constexpr unsigned long EXT4_MAGIC = 0xEF53;  // ext2 and ext3 too, mounted by the ext4 driver
    constexpr unsigned long BTRFS_MAGIC = 0x9123683E;
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    // The type of f_type varies between architectures and can be signed, so both sides are
    // compared as unsigned long.
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == EXT4_MAGIC || type == BTRFS_MAGIC;
#else
    (void)fd;
    return false;
#endif
}

std::vector<std::string> FolderEntries(const std::string& folder, int* error)
{
    std::vector<std::string> names;
    if (error != nullptr) *error = 0;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        if (error != nullptr) *error = -errno;
        return names;
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end;
        // only a zero set beforehand tells the two apart.
        errno = 0;
        const dirent* e = readdir(dir);
        if (e == nullptr) {
            // Names read before the failure are still returned, so a caller that needs the full
            // list must check the error.
            if (errno != 0 && error != nullptr) *error = -errno;
            break;
        }
        // Copied because the next readdir may overwrite the entry.
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

void MakeReadableByAll(int fd)
{
    // The umask can be read only by setting it, so the second call puts the old value back. With a
    // mask of 022 the file gets 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

// Takes the positive errno value, so a result of the functions above has to be negated first.
std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace kestrel::platform
