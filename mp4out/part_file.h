// A file that appears under its final name only once it is complete: it is written under a hidden,
// unique name in the same folder, locked while it is written, and renamed onto the final name at
// the end, only while that hidden name still refers to it.
#pragma once

#include <string>

#include "common/problem.h"
#include "platform/files.h"

namespace kestrel {

class PartFile {
public:
    PartFile() = default;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    // A file that was never committed is removed.
    ~PartFile() { Discard(); }

    // Creates "." + final name + "." + random + ".part" beside finalPath, exclusively, without
    // following links and locked, then removes stale ones of the same final name that no
    // one holds. Where that name would pass 255 bytes or the path PATH_MAX, the final name in it is
    // cut and followed by a hash of the whole. 0, or a negative errno; a final name that cannot
    // work is refused with the problem in *why: -ENAMETOOLONG (its last component or the path too
    // long) and -EISDIR (a folder stands there) before anything is made, -EBUSY (another
    // conversion's temporary file of that name is locked) with nothing left behind.
    int Create(const std::string& finalPath, Problem* why = nullptr);
    // Open for reading and writing.
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // Commit will replace an entry (a file, a link) that the final name held when this file was
    // made, on a file system that writes a file renamed over another out before the rename returns
    // (ext4, btrfs). Writing it out as it goes then costs nothing that the rename would not.
    bool WriteOutAsItGoes() const { return m_bWriteOutAsItGoes; }

    // Closes the file and renames it onto the final name: replacing whatever entry is there (a link
    // is replaced as a name, its target is never touched), or with replaceExisting false never
    // replacing one (-EEXIST). 0, or a negative errno; on failure the file is removed and the final
    // name left as it was. When the hidden name no longer refers to this file (someone replaced or
    // removed it): -ESTALE, Failure() says so, and neither name is touched.
    int Commit(bool replaceExisting = true);
    // After a failed Commit, a reason beyond the error code; else none.
    const Problem& Failure() const { return m_failure; }
    // Closes the file and removes its hidden name, when that still refers to it.
    void Discard();

private:
    // Creates a file of prefix in folder, locked, then removes the stale ones; -EBUSY when another
    // conversion's of prefix is live.
    int CreateAlone(const std::string& folder, const std::string& prefix);
    // Creates path and locks it; -EAGAIN when a sweep of stale files took it first.
    int CreateLocked(const std::string& path);
    // The rename of Commit, with the checks around it.
    int Place(bool replaceExisting);
    // path names this file (not a link to it, not another file put there).
    bool Names(const std::string& path) const;

    int m_fd = -1;
    // The same open file: its lock outlives the close of m_fd (which can be the first to report a
    // full disk or a lost network share) until the rename is done.
    int m_lockFd = -1;
    platform::FileInfo m_info;  // what the file is, to tell whether a name still refers to it
    std::string m_path;
    std::string m_finalPath;
    Problem m_failure;
    bool m_bWriteOutAsItGoes = false;
};

// Removes the temporary files of finalPath that no conversion holds (one killed hard left them),
// for a name that is kept as it is and so never converted onto.
void RemoveStaleParts(const std::string& finalPath);

// The folder of path ("." for a bare name) and its last component.
std::string FolderOf(const std::string& path);
std::string LastComponent(const std::string& path);

}  // namespace kestrel
