// What differs between Linux and Windows in the changes a watched folder reports: inotify, one
// watch per folder, on Linux; ReadDirectoryChangesW on the first folder (its whole tree where
// subfolders are watched) on Windows, which reports no close: there a write counts as under way
// while a handle with write access is open on the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrel::platform {

struct FolderChange {
    enum class Kind {
        Writing,      // a file is being written (created by its writer, or written to)
        Complete,     // a file was closed after writing, or moved in
        Changed,      // a file changed whose writer is not seen (Windows): a scan tells when it settles
        Removed,      // an entry was deleted or moved away
        FolderAdded,  // a folder was made or moved in
        FolderGone,   // the folder added itself was removed or moved away
        Lost,         // changes may have been lost: only a scan can tell what they were
    };
    Kind kind = Kind::Lost;
    std::string folder;  // the folder added that holds the entry (or that went); "" for Lost
    std::string name;    // the entry's name in folder; "" for FolderGone and Lost
    bool isFolder = false;  // for Removed: the entry was a folder
};

class FolderChanges {
public:
    // Files are reported only where wanted(name); folders always.
    explicit FolderChanges(std::function<bool(const std::string& name)> wanted);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // 0, or -errno when the system reports no change at all (a scan then finds each, later). With
    // subfolders, every folder below the first may be added too.
    int Open(bool subfolders);
    // Reports the changes of the entries directly in folder from now on; the first one added is
    // the root, whose link is followed (a later one's is not). 0 or -errno; -ENOSPC or -ENOMEM
    // when the system's limit of watched folders is reached.
    int Add(const std::string& folder);
    // No more changes of folder (not of those below it).
    void Remove(const std::string& folder);
    // Waits up to ms for changes, or until Wake; calls onChange for each in the order they came.
    // onChange may call Add and Remove, which count for the changes after it.
    void Wait(int ms, const std::function<void(const FolderChange&)>& onChange);
    // From any thread, a stop request's included: the wait under way, or the next, returns at once.
    void Wake();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// What a scan compares of a file: its size and the time of its last write (links followed).
// False when path cannot be read.
bool FileStampOf(const std::string& path, uint64_t& size, int64_t& mtimeNs);
// Whether folder is on a file system whose changes the system does not report for writes from
// other machines (NFS, SMB, FUSE, ...; on Windows a network drive).
bool OnNetworkFileSystem(const std::string& folder);

}  // namespace kestrel::platform
