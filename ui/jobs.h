// The two conversion jobs a window starts: one recording, or every recording of a folder, on a
// worker thread, one job at a time; Qt-free, for the Qt and the Win32 window alike.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <thread>

#include "convert/converter.h"
#include "ui/job_host.h"

namespace kestrel {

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
