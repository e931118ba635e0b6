// --manifest FILE: the SHA-256 of each recording converted and of its MP4, appended to FILE in
// sha256sum's form, so that "sha256sum -c FILE" in FILE's folder verifies both.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "cli/plan.h"
#include "convert/converter_host.h"

namespace kestrel::cli {

// path as a manifest in folder names it: relative to folder where both are under the same root
// (lexically, as the names are written), else absolute.
std::string ManifestName(const std::string& path, const std::string& folder);

class Manifest {
public:
    Manifest() = default;
    ~Manifest();
    Manifest(const Manifest&) = delete;
    Manifest& operator=(const Manifest&) = delete;

    // Opens path once, to append to (made when missing, never truncated); what kept it from being
    // used otherwise. It must be a regular file that is none of the run's recordings or MP4s.
    Problem Open(const std::string& path, const std::vector<Task>& tasks);
    bool IsOpen() const { return m_fd >= 0; }

    // The lines of a task that converted: its recordings, then its MP4, in one write; the problem
    // when a hash is missing or the write failed.
    Problem Add(const Task& task, const ConversionOutcome& outcome);

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_folder;  // absolute, the names' base
    std::mutex m_mutex;    // one task's lines stay together
};

}  // namespace kestrel::cli
