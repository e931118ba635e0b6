#include "mp4out/part_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>

namespace kestrel {

namespace {

constexpr size_t RANDOM_CHARS = 8;
constexpr const char* PART_SUFFIX = ".part";
constexpr size_t SUFFIX_CHARS = 5;
constexpr size_t NAME_BYTES = 255;            // a name in a folder, on every file system we write to
constexpr size_t PATH_BYTES = PATH_MAX - 1;   // a path the system calls take, without its NUL
constexpr size_t HASH_CHARS = 16;
// The hidden name around the final one: "." name "." random ".part".
constexpr size_t AROUND = 1 + 1 + RANDOM_CHARS + SUFFIX_CHARS;
const char* const REPLACED = "the temporary file was replaced";
// A live temporary file of the same name is looked for again this often before the name is refused.
constexpr int BUSY_ROUNDS = 4;

bool IsPartOf(const std::string& entry, const std::string& prefix)
{
    return entry.size() == prefix.size() + RANDOM_CHARS + SUFFIX_CHARS && entry.compare(0, prefix.size(), prefix) == 0 &&
           entry.compare(entry.size() - SUFFIX_CHARS, SUFFIX_CHARS, PART_SUFFIX) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// path names the file st describes, itself and not a link to it.
bool Names(const std::string& path, const struct stat& st)
{
    struct stat now {};
    return lstat(path.c_str(), &now) == 0 && SameFile(now, st);
}

// A live conversion holds the lock of its file: a file whose lock can be taken is stale (its
// conversion was killed hard) and is removed, under that lock, so a conversion that has only just
// created it sees that it lost it. Links and anything but regular files are left as they are.
bool HeldByAnother(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = false;
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && SameFile(opened, st)) {
        // A file system that cannot lock takes it for stale, as every such file was before locks.
        held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!held && Names(path, opened)) unlink(path.c_str());
    }
    close(fd);
    return held;
}

// Removes the stale files of prefix but own; true when one is another conversion's, live.
bool AnotherIsWriting(const std::string& folder, const std::string& prefix, const std::string& own)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool busy = false;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != own && IsPartOf(name, prefix) && HeldByAnother(folder + "/" + name)) {
            busy = true;
            break;
        }
    }
    closedir(dir);
    return busy;
}

std::string RandomPart()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string s(RANDOM_CHARS, 'x');
    for (char& c : s) c = kChars[pick(engine)];
    return s;
}

std::chrono::microseconds RandomPause()
{
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::chrono::microseconds(std::uniform_int_distribution<int>(500, 10000)(engine));
}

std::string HashOf(const std::string& name)
{
    uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    char hex[HASH_CHARS + 1] = {};
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// The hidden name's start, "." + final name + ".". Where the hidden name would pass 255 bytes or its
// path PATH_MAX, the final name is cut (never inside a UTF-8 character) and followed by "~" and a
// hash of the whole, so two final names that share their start never take each other's file for
// a stale one. Empty when even that does not fit.
std::string PartPrefix(const std::string& folder, const std::string& finalName)
{
    const size_t used = folder.size() + 1 + AROUND;
    if (used >= PATH_BYTES) return "";
    const size_t room = std::min(NAME_BYTES - AROUND, PATH_BYTES - used);
    if (finalName.size() <= room) return "." + finalName + ".";
    if (room < 1 + HASH_CHARS) return "";
    size_t n = room - 1 - HASH_CHARS;
    while (n > 0 && (static_cast<unsigned char>(finalName[n]) & 0xC0) == 0x80) --n;
    return "." + finalName.substr(0, n) + "~" + HashOf(finalName) + ".";
}

// Names that no conversion could finish under: refused before anything is written.
int CheckFinalName(const std::string& finalPath, std::string& reason)
{
    const std::string name = LastComponent(finalPath);
    if (name.size() > NAME_BYTES) {
        reason = "the name is longer than " + std::to_string(NAME_BYTES) + " bytes";
        return -ENAMETOOLONG;
    }
    if (finalPath.size() > PATH_BYTES) {
        reason = "the path is longer than " + std::to_string(PATH_BYTES) + " bytes";
        return -ENAMETOOLONG;
    }
    struct stat st {};
    if (name.empty() || name == "." || name == ".." || (lstat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        reason = "a folder stands at the output name";
        return -EISDIR;
    }
    return 0;
}

// Elsewhere (vfat and exFAT sticks, network shares) the page cache keeps taking the bytes while
// the disk catches up, and writing out early would hold the conversion to the disk's speed.
bool RenameOverWaitsForWriteOut(int fd)
{
#if defined(__linux__)
    constexpr unsigned long EXT4_MAGIC = 0xEF53;  // ext2 and ext3 too, mounted by the ext4 driver
    constexpr unsigned long BTRFS_MAGIC = 0x9123683E;
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == EXT4_MAGIC || type == BTRFS_MAGIC;
#else
    (void)fd;
    return false;
#endif
}

bool Unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM; }

// A rename that never replaces an entry under to: -EEXIST when one is there.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!Unsupported(errno)) return -errno;
    // Network shares without it: a new link never replaces either.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (!Unsupported(errno)) return -errno;
    // Neither (some shares and FUSE file systems): look first; only a race within these calls can lose.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) return -EEXIST;
    if (errno != ENOENT) return -errno;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -errno;
}

}  // namespace

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int PartFile::Create(const std::string& finalPath, std::string* why)
{
    Discard();
    m_failure.clear();
    const std::string folder = FolderOf(finalPath);
    std::string reason;
    int ret = CheckFinalName(finalPath, reason);
    const std::string prefix = ret == 0 ? PartPrefix(folder, LastComponent(finalPath)) : "";
    if (ret == 0 && prefix.empty()) {
        reason = "the path is too long for the temporary file";
        ret = -ENAMETOOLONG;
    }
    if (ret == 0) ret = CreateAlone(folder, prefix);
    if (ret == -EBUSY) reason = "another conversion is writing it";
    if (ret != 0) {
        if (why != nullptr && !reason.empty()) *why = reason;
        return ret;
    }
    m_finalPath = finalPath;
    struct stat st {};
    m_bWriteOutAsItGoes = lstat(finalPath.c_str(), &st) == 0 && RenameOverWaitsForWriteOut(m_fd);
    return 0;
}

int PartFile::CreateAlone(const std::string& folder, const std::string& prefix)
{
    for (int round = 0;; ++round) {
        int ret = -EEXIST;
        for (int attempt = 0; attempt < 16 && (ret == -EEXIST || ret == -EAGAIN); ++attempt)
            ret = CreateLocked(folder + "/" + prefix + RandomPart() + PART_SUFFIX);
        if (ret != 0) return ret;
        // Only with its own file locked does it look for others, so of two that start together at
        // least the later one sees the other's.
        if (!AnotherIsWriting(folder, prefix, LastComponent(m_path))) return 0;
        Discard();
        if (round == BUSY_ROUNDS) return -EBUSY;
        // Both may have seen each other: each withdraws and tries again after a pause of its own,
        // so that one goes on.
        std::this_thread::sleep_for(RandomPause());
    }
}

int PartFile::CreateLocked(const std::string& path)
{
    // Read too: the second pass of faststart reads it back through this descriptor.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -errno;
    // Between the open and the lock, another conversion's sweep may take the file for stale: then
    // that one holds the lock, or has removed the name already.
    const bool lost = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    struct stat st {};
    if (lost || fstat(fd, &st) != 0 || !kestrel::Names(path, st)) {
        close(fd);
        return -EAGAIN;
    }
    const int lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lockFd < 0) {
        const int error = -errno;
        unlink(path.c_str());
        close(fd);
        return error;
    }
    m_fd = fd;
    m_lockFd = lockFd;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_path = path;
    return 0;
}

bool PartFile::Names(const std::string& path) const
{
    struct stat st {};
    st.st_dev = m_dev;
    st.st_ino = m_ino;
    return kestrel::Names(path, st);
}

int PartFile::Commit(bool replaceExisting)
{
    m_failure.clear();
    if (m_fd < 0) return -EBADF;
    // Closing can be the first to report a full disk or a lost network share.
    int ret = close(m_fd) == 0 ? 0 : -errno;
    m_fd = -1;
    if (ret == 0) ret = Place(replaceExisting);
    Discard();
    return ret;
}

int PartFile::Place(bool replaceExisting)
{
    // Whoever can write to the folder can put a link or another file under the hidden name: that is
    // never renamed onto the final name, nor removed.
    if (!Names(m_path)) {
        m_failure = REPLACED;
        m_path.clear();
        return -ESTALE;
    }
    int ret = 0;
    if (replaceExisting)
        ret = std::rename(m_path.c_str(), m_finalPath.c_str()) == 0 ? 0 : -errno;
    else
        ret = RenameNoReplace(m_path, m_finalPath);
    if (ret != 0) return ret;
    m_path.clear();
    // Replaced between the check and the rename: the final name holds what was put there.
    if (!Names(m_finalPath)) {
        m_failure = REPLACED;
        return -ESTALE;
    }
    return 0;
}

void PartFile::Discard()
{
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    // The name goes while the lock is held, and only while it is still this file's.
    if (!m_path.empty() && Names(m_path)) unlink(m_path.c_str());
    m_path.clear();
    if (m_lockFd >= 0) close(m_lockFd);
    m_lockFd = -1;
}

}  // namespace kestrel
