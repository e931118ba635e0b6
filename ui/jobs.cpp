/*
 * Runs the conversions on worker threads and reports to the window through its host. A click
 * handler refuses or accepts the job and passes a thread body to Start, which reaps finished
 * workers and launches a new one. The body asks the host for paths, derives names, prepares the
 * converter and converts, then EndJob reopens the buttons. The stop flag, shared with the
 * converter, is never cleared here, so stopping is final.
 */
#include "ui/jobs.h"

#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "convert/folder_listing.h"
#include "convert/naming.h"

namespace kestrel {

ConversionJobs::ConversionJobs(JobHost& host) : m_host(host), m_converter(host, &m_bStop) {}

ConversionJobs::~ConversionJobs()
{
    // Without the flag set first, Wait would sit through the rest of a folder.
    Stop();
    Wait();
}

void ConversionJobs::Stop() { m_bStop = true; }

bool ConversionJobs::Idle()
{
    for (const auto& w : m_workers)
        if (!w->done) return false;
    return true;
}

void ConversionJobs::Wait()
{
    for (auto& w : m_workers)
        if (w->thread.joinable()) w->thread.join();
    m_workers.clear();
}

void ConversionJobs::ReapFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if ((*it)->done) {
            // Destroying a thread that is still joinable terminates the program, so join comes
            // before erase.
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void ConversionJobs::Start(int (ConversionJobs::*body)())
{
    ReapFinished();
    auto worker = std::make_unique<Worker>();
    // The Worker stays at this heap address when its unique_ptr moves into the list, so the thread
    // can keep the raw pointer.
    Worker* w = worker.get();
    try {
        w->thread = std::thread([this, body, w] {
            // What runs out outside a conversion (a folder's list, a name) ends the job, not the window.
            try {
                (this->*body)();
            } catch (const std::bad_alloc&) {
                EndJob();
                m_host.ShowMessage(MSG_NO_MEMORY, JOB_CAPTION);
            } catch (const std::system_error&) {
                EndJob();
                m_host.ShowMessage(MSG_NO_THREAD, JOB_CAPTION);
            }
            // Set last, after any message box: Idle and ReapFinished take it to mean that the
            // thread needs nothing more from the host.
            w->done = true;
        });
    } catch (const std::system_error&) {
        // No thread exists to undo what the click handler set, so it is undone here.
        EndJob();
        m_host.ShowMessage(MSG_NO_THREAD, JOB_CAPTION);
        return;
    }
    m_workers.push_back(std::move(worker));
}

void ConversionJobs::OnBnClickedConvertFile()
{
    ConverterState& st = m_converter.State();
    if (m_bStop || st.m_bRunning == 1) return;
    m_host.EnableConvertButtons(false);
    st.m_nMode = 0;
    // Set before the thread starts, so a second click is already refused.
    st.m_bRunning = 1;
    st.m_bBusy = 1;
    Start(&ConversionJobs::SingleConvertThread);
}

void ConversionJobs::OnBnClickedConvertFolder()
{
    if (m_bStop || m_converter.State().m_bBusy == 1) return;
    m_host.EnableConvertButtons(false);
    Start(&ConversionJobs::BatchConvertThread);
}

int ConversionJobs::SingleConvertThread()
{
    const std::string getfile = m_host.InputPath(JobMode::Single);
    if (getfile.empty()) {
        m_host.ShowMessage(MSG_NO_FILE, JOB_CAPTION);
    } else {
        const RecordingNames names = DeriveNames(getfile, m_host.OutputFolder(JobMode::Single));
        m_converter.Prepare(JobMode::Single, names.fileName, names.outName);
        if (!m_bStop) {
            m_host.OnConversionStart(JobMode::Single, getfile, names);
            m_converter.ConvertFile(getfile.c_str(), names.outputPath.c_str());
        }
    }
    EndJob();
    return 0;
}

int ConversionJobs::BatchConvertThread()
{
    ConverterState& st = m_converter.State();
    const std::string path = m_host.InputPath(JobMode::Folder);
    if (path.empty()) {
        m_host.ShowMessage(MSG_NO_FOLDER, JOB_CAPTION);
        // The state flags are still untouched here; only the buttons need restoring.
        m_host.EnableConvertButtons(true);
        return 0;
    }
    st.m_bBusy = 1;
    st.m_nMode = 1;
    st.m_bRunning = 1;
    const std::string getpath = path + "/";
    std::error_code searchError;
    const std::vector<std::string> entries = FindRecordings(path, &searchError);
    m_host.OnFolderSearched(path, entries, searchError);
    for (size_t i = 0; i < entries.size(); ++i) {
        // With three entries and a stop during index 1, ConvertFile returns and the loop breaks at
        // index 2.
        if (m_bStop) break;
        const std::string& filename = entries[i];
        m_host.OnFolderEntry(i, entries.size());
        const std::string fullname = getpath + filename;
        // Read anew for every entry: the user may choose another output folder during the job.
        const RecordingNames names = DeriveNames(fullname, m_host.OutputFolder(JobMode::Folder));
        m_converter.Prepare(JobMode::Folder, names.fileName, names.outName);
        m_host.OnConversionStart(JobMode::Folder, fullname, names);
        m_converter.ConvertFile(fullname.c_str(), names.outputPath.c_str());
    }
    m_host.OnFolderDone(m_bStop);
    EndJob();
    return 0;
}

void ConversionJobs::EndJob()
{
    ConverterState& st = m_converter.State();
    // Cleared before the buttons come back, or a quick click would be ignored.
    st.m_bRunning = 0;
    st.m_bBusy = 0;
    m_host.EnableConvertButtons(true);
}

}  // namespace kestrel
