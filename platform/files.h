// What differs between Linux and Windows in files and folders, behind one interface: a file is a
// descriptor on both (on Windows the C runtime's, over a handle that shares read, write and delete),
// every read and write names its offset, and failures are negative errno values.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"

// A name of ours for what the Windows C runtime has no value for.
#ifndef ESTALE
#define ESTALE 151
#endif

namespace kestrel::platform {

// Paths are UTF-8 inside kestrel (on Linux: the bytes the system gives); a std::filesystem::path
// is only ever made and read through these two.
std::filesystem::path FsPath(const std::string& utf8);
std::string Utf8(const std::filesystem::path& path);
// The same with '/' between its parts on every system, for files read on others (manifests).
std::string PortableUtf8(const std::filesystem::path& path);

struct FileInfo {
    uint64_t size = 0;
    bool regular = false;
    bool folder = false;
    bool link = false;  // only from PathInfo without following links
    // Together they name the file: two names with the same pair are the same file.
    uint64_t device = 0;
    uint64_t index = 0;
    bool SameFile(const FileInfo& other) const { return device == other.device && index == other.index; }
};

// Opens an existing entry for reading, following links, without waiting on a FIFO or a device
// that has no writer: the caller asks Info whether it is a regular file before reading.
int OpenForReading(const std::string& path);
// Opens an existing entry for reading without following a link at its last component.
int OpenNoFollow(const std::string& path);
// Creates a new file for reading and writing (0666 less the umask on Linux); -EEXIST when anything
// stands there, a link included (never followed).
int CreateNew(const std::string& path);
// Opens or creates path for writing, emptied (a new file 0666 less the umask on Linux); a link is
// followed, and a device stays as it is.
int CreateOrTruncate(const std::string& path);
// Opens or creates path for appending (every write lands at its end; a new file 0644 less the
// umask on Linux), without waiting on a FIFO that has no reader.
int OpenForAppending(const std::string& path);
// Another descriptor of the same open file, its lock included.
int Duplicate(int fd);
// 0, or -errno: a close can be the first to report a full disk or a lost share.
int Close(int fd);

// Bytes read at offset (0 at the end of the file), or -errno. Safe from several threads at once on
// one descriptor, and never moves anything another read or write depends on.
int64_t ReadAt(int fd, void* buf, size_t n, uint64_t offset);
struct Slice {
    const void* data;
    size_t size;
};
// Bytes written at offset (all of them but where the system stops short), or -errno.
int64_t WriteAt(int fd, const void* buf, size_t n, uint64_t offset);
int64_t WriteAt(int fd, const Slice* slices, int count, uint64_t offset);
// Writes where the descriptor itself writes: at the end of a file opened for appending, or into a
// pipe or a device, which have no offsets.
int64_t Append(int fd, const void* buf, size_t n);
// The bytes of fd on the disk (fsync, FlushFileBuffers): 0 or -errno.
int Sync(int fd);
// Tells the system the file is read from its start to its end once.
void AdviseSequential(int fd);
// Has the system start writing out what is dirty of fd, waiting for none of it (Linux); a failure
// changes nothing.
void StartWriteOut(int fd);

// 0 or -errno.
int Info(int fd, FileInfo& info);
int PathInfo(const std::string& path, FileInfo& info, bool followLinks);
// True when fd is a regular file that path names now (through links when followLinks).
bool Names(const std::string& path, int fd, bool followLinks);

// An exclusive lock that never blocks: 0, or -EWOULDBLOCK while another descriptor holds it. It
// keeps nobody from reading or writing the file (on Windows it lies beyond any file's end).
int TryLock(int fd);

// Renames from onto to, replacing a file (or a link, as a name) that stands there.
int RenameReplacing(const std::string& from, const std::string& to);
// Renames from onto to only where nothing stands: -EEXIST otherwise.
int RenameNoReplace(const std::string& from, const std::string& to);
// Removes a name (never a folder): 0 or -errno.
int Remove(const std::string& path);
// Whether a rename over an existing file writes this one out before it returns (ext4, btrfs).
bool RenameWaitsForWriteOut(int fd);
// The names in a folder, "." and ".." left out; -errno in *error when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder, int* error = nullptr);
// The permission bits a new file gets (0666 less the umask on Linux).
void MakeReadableByAll(int fd);

// A text for an errno value of this interface's, as strerror gives for the system's own.
std::string ErrorText(int error);

}  // namespace kestrel::platform
