#include "mp4out/part_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/files.h"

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
// A live temporary file of the same name is looked for again this often before the name is refused.
constexpr int BUSY_ROUNDS = 4;

bool IsPartOf(const std::string& entry, const std::string& prefix)
{
    return entry.size() == prefix.size() + RANDOM_CHARS + SUFFIX_CHARS && entry.compare(0, prefix.size(), prefix) == 0 &&
           entry.compare(entry.size() - SUFFIX_CHARS, SUFFIX_CHARS, PART_SUFFIX) == 0;
}

// path names the file info describes, itself and not a link to it.
bool Names(const std::string& path, const platform::FileInfo& info)
{
    platform::FileInfo now;
    return platform::PathInfo(path, now, false) == 0 && now.SameFile(info);
}

// A live conversion holds the lock of its file: a file whose lock can be taken is stale (its
// conversion was killed hard) and is removed, under that lock, so a conversion that has only just
// created it sees that it lost it. Links and anything but regular files are left as they are.
bool HeldByAnother(const std::string& path)
{
    platform::FileInfo named;
    if (platform::PathInfo(path, named, false) != 0 || !named.regular) return false;
    const int fd = platform::OpenNoFollow(path);
    if (fd < 0) return false;
    bool held = false;
    platform::FileInfo opened;
    if (platform::Info(fd, opened) == 0 && opened.SameFile(named)) {
        // A file system that cannot lock takes it for stale, as every such file was before locks.
        held = platform::TryLock(fd) == -EWOULDBLOCK;
        if (!held && Names(path, opened)) platform::Remove(path);
    }
    platform::Close(fd);
    return held;
}

// Removes the stale files of prefix but own; true when one is another conversion's, live.
bool AnotherIsWriting(const std::string& folder, const std::string& prefix, const std::string& own)
{
    for (const std::string& name : platform::FolderEntries(folder)) {
        if (name != own && IsPartOf(name, prefix) && HeldByAnother(folder + "/" + name)) return true;
    }
    return false;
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
int CheckFinalName(const std::string& finalPath, Problem& reason)
{
    const std::string name = LastComponent(finalPath);
    if (name.size() > NAME_BYTES) {
        reason = Problem::Failure(Message::NameTooLong, ENAMETOOLONG);
        reason.numbers[0] = static_cast<int64_t>(NAME_BYTES);
        return -ENAMETOOLONG;
    }
    if (finalPath.size() > PATH_BYTES) {
        reason = Problem::Failure(Message::PathTooLong, ENAMETOOLONG);
        reason.numbers[0] = static_cast<int64_t>(PATH_BYTES);
        return -ENAMETOOLONG;
    }
    platform::FileInfo info;
    if (name.empty() || name == "." || name == ".." || (platform::PathInfo(finalPath, info, false) == 0 && info.folder)) {
        reason = Problem::Failure(Message::FolderAtOutputName, EISDIR);
        return -EISDIR;
    }
    return 0;
}

}  // namespace

std::string FolderOf(const std::string& path)
{
    const size_t slash = platform::LastSeparator(path);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastComponent(const std::string& path)
{
    const size_t slash = platform::LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void RemoveStaleParts(const std::string& finalPath)
{
    const std::string folder = FolderOf(finalPath);
    const std::string prefix = PartPrefix(folder, LastComponent(finalPath));
    if (prefix.empty()) return;
    for (const std::string& name : platform::FolderEntries(folder))
        if (IsPartOf(name, prefix)) HeldByAnother(folder + "/" + name);
}

int PartFile::Create(const std::string& finalPath, Problem* why)
{
    Discard();
    m_failure = {};
    const std::string folder = FolderOf(finalPath);
    Problem reason;
    int ret = CheckFinalName(finalPath, reason);
    const std::string prefix = ret == 0 ? PartPrefix(folder, LastComponent(finalPath)) : "";
    if (ret == 0 && prefix.empty()) {
        reason = Problem::Failure(Message::PathTooLongForTemporary, ENAMETOOLONG);
        ret = -ENAMETOOLONG;
    }
    if (ret == 0) ret = CreateAlone(folder, prefix);
    if (ret == -EBUSY) reason = Problem::Failure(Message::AnotherConversionWriting, EBUSY);
    if (ret != 0) {
        if (why != nullptr && reason) *why = std::move(reason);
        return ret;
    }
    m_finalPath = finalPath;
    platform::FileInfo info;
    m_bWriteOutAsItGoes = platform::PathInfo(finalPath, info, false) == 0 && platform::RenameWaitsForWriteOut(m_fd);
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
    const int fd = platform::CreateNew(path);
    if (fd < 0) return fd;
    // Between the open and the lock, another conversion's sweep may take the file for stale: then
    // that one holds the lock, or has removed the name already.
    const bool lost = platform::TryLock(fd) == -EWOULDBLOCK;
    platform::FileInfo info;
    if (lost || platform::Info(fd, info) != 0 || !kestrel::Names(path, info)) {
        platform::Close(fd);
        return -EAGAIN;
    }
    const int lockFd = platform::Duplicate(fd);
    if (lockFd < 0) {
        platform::Remove(path);
        platform::Close(fd);
        return lockFd;
    }
    m_fd = fd;
    m_lockFd = lockFd;
    m_info = info;
    m_path = path;
    return 0;
}

bool PartFile::Names(const std::string& path) const { return kestrel::Names(path, m_info); }

int PartFile::Commit(bool replaceExisting)
{
    m_failure = {};
    if (m_fd < 0) return -EBADF;
    // Closing can be the first to report a full disk or a lost network share.
    int ret = platform::Close(m_fd);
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
        m_failure = Problem::Failure(Message::TemporaryReplaced, ESTALE);
        m_path.clear();
        return -ESTALE;
    }
    int ret = 0;
    if (replaceExisting)
        ret = platform::RenameReplacing(m_path, m_finalPath);
    else
        ret = platform::RenameNoReplace(m_path, m_finalPath);
    if (ret != 0) return ret;
    m_path.clear();
    // Replaced between the check and the rename: the final name holds what was put there.
    if (!Names(m_finalPath)) {
        m_failure = Problem::Failure(Message::TemporaryReplaced, ESTALE);
        return -ESTALE;
    }
    return 0;
}

void PartFile::Discard()
{
    if (m_fd >= 0) platform::Close(m_fd);
    m_fd = -1;
    // The name goes while the lock is held, and only while it is still this file's.
    if (!m_path.empty() && Names(m_path)) platform::Remove(m_path);
    m_path.clear();
    if (m_lockFd >= 0) platform::Close(m_lockFd);
    m_lockFd = -1;
}

}  // namespace kestrel
