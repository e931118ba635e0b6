/*
 * Keeps a map of watched folders and turns two sources, reported changes and periodic scans, into
 * calls on the ready files. Start must succeed first, since it checks the root and fills the map;
 * after that Wait passes changes to OnChange, and Scan visits the folders that are due. Both
 * sources may come upon the same subfolder or file, so entering a known folder again does nothing.
 * A root that is gone or cannot be read sets the failure text, while a subfolder in that state is
 * dropped or noted. The map has no lock of its own.
 */
#include "cli/watch_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli/i18n.h"
#include "cli/plan.h"
#include "convert/folder_listing.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kestrel::cli {

// %g drops trailing zeros: 2.0 gives "2" and 2.5 gives "2.5".
std::string SecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Trailing separators go because paths are built as folder + "/" + name: "/rec//" becomes "/rec".
// The size test keeps a lone "/".
FolderWatch::FolderWatch(const Options& options, double scanPeriod, ReadyFiles& ready, Console& console)
    : m_options(options), m_root(options.watchDir), m_period(scanPeriod), m_ready(ready), m_console(console),
      m_changes(IsRecordingFileName)
{
    // A drive's root ("C:\\") keeps its separator.
    while (m_root.size() > 1 && platform::IsSeparator(m_root.back()) &&
           !(platform::IsSeparator('\\') && m_root[m_root.size() - 2] == ':'))
        m_root.pop_back();
}

bool FolderWatch::Start()
{
    std::error_code ec;
    const bool isFolder = std::filesystem::is_directory(platform::FsPath(m_root), ec);
    // The names found are dropped; the call is made for ec, so that a folder that cannot be listed
    // fails here and not at the first scan.
    FindRecordings(m_root, &ec);
    if (!isFolder || ec) {
        const std::string why = ec ? ec.message() : std::strerror(ENOTDIR);
        m_failure = Fmt(_("cannot watch folder {1}: {2}"), {m_root, why});
        return false;
    }
    const int opened = m_changes.Open(m_options.recursive);
    m_bChanges = opened == 0;
    if (!m_bChanges) {
        // The limit of inotify instances: scans alone still find every recording, only later.
        Note(Fmt(_("warning: cannot watch for changes ({1}): recordings count as complete once unchanged for {2} s"),
                 {platform::ErrorText(-opened), SecondsText(m_options.settleSeconds)}));
    }
    if (platform::OnNetworkFileSystem(m_root))
        Note(Fmt(_("note: {1} is on a network file system: a recording there counts as complete once its size and time "
                   "have not changed for {2} s"),
                 {m_root, SecondsText(m_options.settleSeconds)}));
    // This enters folders only. Recordings already present are found by the first Scan, for which
    // every new entry is due.
    AddFolder(m_root, "");
    return true;
}

void FolderWatch::AddWatch(const std::string& folder)
{
    if (!m_bChanges) return;
    const int added = m_changes.Add(folder);
    if (added == 0) {
        // inotify does not report what other machines write to a share, so a network folder stays
        // on scans every period even with its watch in place.
        m_folders[folder].eventsSeen = !platform::OnNetworkFileSystem(folder);
        return;
    }
    // Whatever the error, eventsSeen stays false and Due scans the folder every period; only the
    // first hit on the limit is told.
    if ((added == -ENOSPC || added == -ENOMEM) && !m_bLimitSaid) {
        m_bLimitSaid = true;
        Note(Fmt(_("warning: the limit of watched folders is reached (fs.inotify.max_user_watches): {1} and the folders "
                   "after it count a recording as complete once unchanged for {2} s"),
                 {folder, SecondsText(m_options.settleSeconds)}));
    }
}

void FolderWatch::AddFolder(const std::string& folder, const std::string& rel)
{
    // The entry has to exist before AddWatch, which sets eventsSeen in it. A folder already known
    // ends the call, its subfolders unvisited.
    if (!m_folders.emplace(folder, Folder{rel}).second) return;
    // The watch comes before the scan, so nothing written in between goes unseen.
    AddWatch(folder);
    if (!m_options.recursive) return;
    for (const std::string& sub : Subfolders(folder)) AddFolder(folder + "/" + sub, JoinFolder(rel, sub));
}

void FolderWatch::DropFolder(const std::string& folder)
{
    // The whole map is walked because a tree need not lie together in it: "/rec/a-b" sorts between
    // "/rec/a" and "/rec/a/x". The "/" added to the prefix keeps "/rec/ab" when "/rec/a" is
    // dropped.
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        const bool below = it->first == folder || it->first.rfind(folder + "/", 0) == 0;
        if (below) {
            m_ready.ScanOver(it->first, {});
            m_changes.Remove(it->first);
        }
        it = below ? m_folders.erase(it) : std::next(it);
    }
}

std::string FolderWatch::OutputDirOf(const std::string& folder) const
{
    if (m_options.outputDir.empty()) return "";
    const auto it = m_folders.find(folder);
    return JoinFolder(m_options.outputDir, it == m_folders.end() ? std::string() : it->second.rel);
}

void FolderWatch::ScanFolder(const std::string& folder, double now)
{
    std::error_code ec;
    const std::vector<std::string> names = FindRecordings(folder, &ec);
    if (ec && folder == m_root) {
        m_failure = Fmt(_("cannot read the watched folder {1}: {2}"), {m_root, ec.message()});
        return;
    }
    // Returning before ScanOver matters: a failed listing would otherwise look like an empty
    // folder and its files would be forgotten. The note comes once, and again only if the folder
    // was readable in between.
    if (ec) {
        if (m_unreadable.insert(folder).second) Note(Fmt(_("cannot read folder {1}: {2}"), {folder, ec.message()}));
        return;
    }
    m_unreadable.erase(folder);
    std::set<std::string> seen;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        FileStamp stamp;
        // A file that vanished after the listing stays out of seen, so ScanOver can forget it.
        if (!platform::FileStampOf(path, stamp.size, stamp.mtimeNs)) continue;
        seen.insert(path);
        m_ready.Scanned(path, stamp, now);
    }
    m_ready.ScanOver(folder, seen);
}

// A folder whose writes are reported needs its scans only for what was there before its watch
// (until that has had time to settle) and as a safety net; any other is scanned every period.
bool FolderWatch::Due(Folder& folder, double now) const
{
    constexpr double kSafetyNet = 60;
    // With a settle time of 5 s and a period of 2 s, a folder first asked about at 100 is scanned
    // every 2 s until 109, then every 60 s if its writes are reported. Setting frequentUntil to -1
    // starts such a stretch anew at the next call.
    if (folder.frequentUntil < 0) folder.frequentUntil = now + m_options.settleSeconds + 2 * m_period;
    const double every = !folder.eventsSeen || now < folder.frequentUntil ? m_period : kSafetyNet;
    if (now - folder.lastScan < every) return false;
    folder.lastScan = now;
    return true;
}

void FolderWatch::Scan(double now)
{
    // The names are copied first because the loop below adds and erases entries of m_folders.
    std::vector<std::string> folders;
    for (auto& [folder, state] : m_folders)
        if (Due(state, now)) folders.push_back(folder);
    for (const std::string& folder : folders) {
        // symlink_status does not follow links, so a subfolder replaced by a link is dropped too.
        // The root is exempt: ScanFolder reports its loss as the failure.
        std::error_code ec;
        // A subfolder that went without an event (a network share) is forgotten.
        if (folder != m_root && !std::filesystem::is_directory(std::filesystem::symlink_status(platform::FsPath(folder), ec))) {
            DropFolder(folder);
            continue;
        }
        ScanFolder(folder, now);
        if (!m_failure.empty()) return;
        // Finds subfolders that no event announced. Those added now are not in the copied list and
        // get their first scan at the next call.
        if (m_options.recursive)
            for (const std::string& sub : Subfolders(folder)) AddFolder(folder + "/" + sub, JoinFolder(m_folders[folder].rel, sub));
    }
}

void FolderWatch::OnChange(const platform::FolderChange& change)
{
    using Kind = platform::FolderChange::Kind;
    if (change.kind == Kind::Lost) {
        m_ready.EventsLost();
        for (auto& [folder, state] : m_folders) state.frequentUntil = -1;
        return;
    }
    // A change may still arrive for a folder already dropped. Without this test the lookups by []
    // below would enter it again, with no path below the root.
    if (m_folders.count(change.folder) == 0) return;
    if (change.kind == Kind::FolderGone) {
        if (change.folder == m_root) m_failure = Fmt(_("the watched folder {1} was removed or moved away"), {m_root});
        else DropFolder(change.folder);
        return;
    }
    // Spelled exactly as in ScanFolder, so that events and scans of one file meet in the same
    // entry of the ready files.
    const std::string path = change.folder + "/" + change.name;
    if (change.kind == Kind::FolderAdded) {
        if (m_options.recursive) AddFolder(path, JoinFolder(m_folders[change.folder].rel, change.name));
    } else if (change.kind == Kind::Removed && change.isFolder) {
        DropFolder(path);
    } else if (change.kind == Kind::Removed) {
        m_ready.Gone(path);
    } else if (change.kind == Kind::Complete) {
        m_ready.Complete(path);
    } else if (change.kind == Kind::Writing) {
        m_ready.Writing(path);
    } else if (change.kind == Kind::Changed) {
        // Scanned every period again until the change has had time to settle.
        m_folders[change.folder].frequentUntil = -1;
    }
}

void FolderWatch::Wait(int ms)
{
    m_changes.Wait(ms, [this](const platform::FolderChange& change) { OnChange(change); });
}

}  // namespace kestrel::cli
