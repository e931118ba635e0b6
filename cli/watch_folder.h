// kestrel-convert --watch: the folders watched, the changes the system reports of them and the
// scans that cover what those miss, fed to the ready files.
#pragma once

#include <map>
#include <set>
#include <string>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/watch_ready.h"
#include "platform/folder_watch.h"

namespace kestrel::cli {

// The settle interval as the messages give it.
std::string SecondsText(double seconds);

// The folders watched, the changes they report and the scans that cover what those miss.
class FolderWatch {
public:
    FolderWatch(const Options& options, double scanPeriod, ReadyFiles& ready, Console& console);
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    const std::string& Root() const { return m_root; }
    // Why the watch cannot go on; "" while it can.
    const std::string& Failure() const { return m_failure; }

    bool Start();
    // Waits up to ms for changes and feeds them to the ready files.
    void Wait(int ms);
    // From any thread: the wait returns at once.
    void Wake() { m_changes.Wake(); }
    // Scans the folders that are due.
    void Scan(double now);
    // Where the MP4s of the recordings of folder go; empty: beside them.
    std::string OutputDirOf(const std::string& folder) const;

private:
    void Note(const std::string& line)
    {
        if (!m_options.quiet) m_console.Err("kestrel-convert: " + line);
    }
    void AddFolder(const std::string& folder, const std::string& rel);
    void AddWatch(const std::string& folder);
    void DropFolder(const std::string& folder);
    void ScanFolder(const std::string& folder, double now);
    void OnChange(const platform::FolderChange& change);

    struct Folder {
        std::string rel;          // its path below the root
        bool eventsSeen = false;  // watched on a local file system: its writes are reported
        double lastScan = -1e18;
        double frequentUntil = -1;  // scanned every period until then; -1: from its first scan on
    };
    bool Due(Folder& folder, double now) const;

    const Options& m_options;
    std::string m_root;
    const double m_period;
    ReadyFiles& m_ready;
    Console& m_console;
    platform::FolderChanges m_changes;
    bool m_bChanges = false;  // the system reports changes
    bool m_bLimitSaid = false;
    std::map<std::string, Folder> m_folders;
    std::set<std::string> m_unreadable;         // subfolders said to be unreadable
    std::string m_failure;
};

}  // namespace kestrel::cli
