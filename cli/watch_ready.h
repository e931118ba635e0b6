// Which recordings of a watched folder are complete: closed after writing or moved in, or, where
// no write of theirs was ever reported, unchanged in size and time over the settle interval.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestrel::cli {

// What a scan sees of a file.
struct FileStamp {
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileStamp& o) const { return size == o.size && mtimeNs == o.mtimeNs; }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// Times are seconds of a steady clock, given by the caller. Each arrival of a file is handed out
// once: an event that completes it again (closed after new writes, moved onto) is a new arrival,
// and so is a change that a scan sees settle when no write of the file was reported.
class ReadyFiles {
public:
    explicit ReadyFiles(double settleSeconds) : m_settle(settleSeconds) {}

    // A write was reported (created, modified): it waits for its close, whatever a scan sees.
    void Writing(const std::string& path);
    // Closed after writing, or moved in: complete now.
    void Complete(const std::string& path);
    // Deleted or moved away.
    void Gone(const std::string& path);
    // Events may have been lost: the files waiting for a close go back to the scans' rule.
    void EventsLost();

    // A scan saw the file so at now.
    void Scanned(const std::string& path, const FileStamp& stamp, double now);
    // A scan of folder (its files directly in it) is over: those it did not see are forgotten,
    // unless an event said more of them since.
    void ScanOver(const std::string& folder, const std::set<std::string>& seen);

    // The files complete at now, in name order, each handed out once per arrival.
    std::vector<std::string> TakeReady(double now);
    // Hands a file out again at the next TakeReady (its earlier conversion was still running).
    void Again(const std::string& path);

private:
    struct Entry {
        bool writing = false;   // a write was reported and no close yet
        bool arrived = false;   // complete by an event, not yet handed out
        bool stamped = false;   // stamp and since are known
        FileStamp stamp;
        double since = 0;       // when the scans first saw stamp
        bool handed = false;    // handed out, at handedStamp (or the next one a scan sees)
        bool adoptStamp = false;
        FileStamp handedStamp;
    };
    bool Settled(const Entry& e, double now) const;

    double m_settle;
    std::map<std::string, Entry> m_files;
};

}  // namespace kestrel::cli
