// A file that appears under its final name only once it is complete: it is written under a hidden,
// unique name in the same folder and renamed onto the final name at the end.
#pragma once

#include <string>

namespace kestrel {

class PartFile {
public:
    PartFile() = default;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    // A file that was never committed is removed.
    ~PartFile() { Discard(); }

    // Creates "." + final name + "." + random + ".part" beside finalPath, exclusively and without
    // following links, after removing stale ones of the same final name. 0, or a negative errno.
    int Create(const std::string& finalPath);
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // Commit will replace an entry (a file, a link) that the final name held when this file was
    // made, on a file system that writes a file renamed over another out before the rename returns
    // (ext4, btrfs). Writing it out as it goes then costs nothing that the rename would not.
    bool RenameWritesOut() const { return m_bRenameWritesOut; }

    // Closes the file and renames it onto the final name, replacing whatever entry is there (a link
    // is replaced as a name, its target is never touched). 0, or a negative errno; on failure the
    // file is removed and the final name left as it was.
    int Commit();
    // Closes and removes the file.
    void Discard();

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_finalPath;
    bool m_bRenameWritesOut = false;
};

// The folder of path ("." for a bare name) and its last component.
std::string FolderOf(const std::string& path);
std::string LastComponent(const std::string& path);

}  // namespace kestrel
