// The two conversion jobs a window starts: one recording, or every recording of a folder, on a
// worker thread, one job at a time.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/converter.h"
#include "convert/job_host.h"

namespace kestrel {

// The recordings of a folder: entries that are not folders and whose names end in ".h264" in any
// case, in name order (RecordingNameLess). A folder that cannot be opened or read to its end sets
// *error (when given) and yields what was read before.
std::vector<std::string> FindRecordings(const std::string& folder, std::error_code* error = nullptr);
// The name rule of FindRecordings: a name (no folder) that ends in ".h264" in any case.
bool IsRecordingFileName(const std::string& name);

// Name order of a folder's entries: case-insensitive (ASCII letters as capitals), then by bytes.
// It is the order the window's first platform delivers a folder search in; Linux lists a folder in
// no particular order, so both front ends sort.
bool RecordingNameLess(const std::string& a, const std::string& b);

class ConversionJobs {
public:
    explicit ConversionJobs(JobHost& host);
    // Stops a running job and waits for it; the host must keep serving its calls meanwhile.
    ~ConversionJobs();
    ConversionJobs(const ConversionJobs&) = delete;
    ConversionJobs& operator=(const ConversionJobs&) = delete;

    // Click handlers of the two Convert buttons; they run on the window's thread.
    void OnBnClickedConvertFile();
    void OnBnClickedConvertFolder();

    // Ends the running conversion at its next record (its MP4 is finished); from then on no job
    // starts and a click on Convert is ignored.
    void Stop();
    bool Stopped() const { return m_bStop.load(); }
    // True once no job thread is left running.
    bool Idle();
    // Waits for every job thread. Only from a thread that does not serve the host's calls.
    void Wait();

    ConverterState& State() { return m_converter.State(); }

private:
    int SingleConvertThread();
    int BatchConvertThread();
    void Start(int (ConversionJobs::*body)());
    void EndJob();
    void ReapFinished();

    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    JobHost& m_host;
    StopFlag m_bStop{false};
    Converter m_converter;
    // A job thread may still be finishing its last button call when the next job starts.
    std::list<std::unique_ptr<Worker>> m_workers;
};

}  // namespace kestrel
