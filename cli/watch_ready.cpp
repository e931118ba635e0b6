/*
 * Decides when a recording can be handed out, from one entry per path that events and scans both
 * update. An event marks it arrived at once; otherwise its stamp must hold still for the settle
 * time. TakeReady remembers the stamp handed out, so the same version is not given again by scans.
 */
#include "cli/watch_ready.h"

#include <algorithm>

#include "convert/folder_listing.h"

namespace kestrel::cli {

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void ReadyFiles::Writing(const std::string& path)
{
    Entry& e = m_files[path];
    e.writing = true;
    e.arrived = false;
    e.stamped = false;
}

void ReadyFiles::Complete(const std::string& path)
{
    Entry& e = m_files[path];
    e.writing = false;
    e.arrived = true;
    e.stamped = false;
}

void ReadyFiles::Gone(const std::string& path) { m_files.erase(path); }

// Clearing stamped makes the settle time start over at the next scan.
void ReadyFiles::EventsLost()
{
    for (auto& [path, e] : m_files) {
        if (!e.writing) continue;
        e.writing = false;
        e.stamped = false;
    }
}

void ReadyFiles::Scanned(const std::string& path, const FileStamp& stamp, double now)
{
    Entry& e = m_files[path];
    if (e.adoptStamp) {
        // The arrival handed out by its event is this version of the file.
        e.handedStamp = stamp;
        e.adoptStamp = false;
    }
    // An unchanged stamp leaves since alone, so the time keeps counting from its first sighting.
    if (e.stamped && e.stamp == stamp) return;
    e.stamped = true;
    e.stamp = stamp;
    e.since = now;
}

void ReadyFiles::ScanOver(const std::string& folder, const std::set<std::string>& seen)
{
    // The folder's files, and those of its subfolders, lie together in the map's order.
    const std::string prefix = folder + "/";
    for (auto it = m_files.lower_bound(prefix); it != m_files.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        const Entry& e = it->second;
        // Files of subfolders share the prefix but were not part of this scan. An entry marked by
        // an event stays, as the file may have come after the listing.
        const bool forget = FolderOf(it->first) == folder && seen.count(it->first) == 0 && !e.writing && !e.arrived;
        it = forget ? m_files.erase(it) : std::next(it);
    }
}

bool ReadyFiles::Settled(const Entry& e, double now) const
{
    // With a settle time of 5 s, a stamp first seen at 100 fails at 104 and passes at 105.
    if (e.writing || !e.stamped || now - e.since < m_settle) return false;
    return !e.handed || e.handedStamp != e.stamp;
}

std::vector<std::string> ReadyFiles::TakeReady(double now)
{
    std::vector<std::string> ready;
    for (auto& [path, e] : m_files) {
        if (!e.arrived && !Settled(e, now)) continue;
        ready.push_back(path);
        e.arrived = false;
        e.handed = true;
        // An arrival by event may have no stamp yet; the next scan then supplies it.
        e.adoptStamp = !e.stamped;
        e.handedStamp = e.stamp;
    }
    std::sort(ready.begin(), ready.end(), RecordingNameLess);
    return ready;
}

void ReadyFiles::Again(const std::string& path)
{
    auto it = m_files.find(path);
    if (it != m_files.end()) it->second.arrived = true;
}

}  // namespace kestrel::cli
