/*
 * Appends one task's SHA-256 lines at a time to a manifest that stays open for the whole run. Open
 * settles the descriptor, the path used in messages and the folder the names are relative to, once
 * the file has been compared with the recordings and MP4 of the tasks. Add builds a task's lines
 * in memory and writes them when no hash is missing, so it needs an Open that succeeded. The mutex
 * covers just the write, since the other members stay as Open left them.
 */
#include "cli/manifest.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/i18n.h"
#include "common/sha256.h"
#include "platform/files.h"

namespace kestrel::cli {

namespace fs = std::filesystem;

namespace {

// A path that cannot be looked up, such as an MP4 not written yet, counts as a different file.
bool SameFile(const platform::FileInfo& a, const std::string& path)
{
    platform::FileInfo info;
    return platform::PathInfo(path, info, true) == 0 && info.SameFile(a);
}

// Works on the spelling: /a/b/../c becomes /a/c without following links. Where the current folder
// cannot be had, the path stays as given, normalized.
fs::path Absolute(const std::string& path)
{
    std::error_code ec;
    const fs::path abs = fs::absolute(platform::FsPath(path), ec);
    return (ec ? platform::FsPath(path) : abs).lexically_normal();
}

// 0, or the errno of the write that failed.
int WriteAll(int fd, const std::string& text)
{
    // Opened for appending, each write lands at the end; one write keeps a task's lines together.
    size_t done = 0;
    // A short write goes on from where it stopped.
    while (done < text.size()) {
        const int64_t n = platform::Append(fd, text.data() + done, text.size() - done);
        if (n < 0) return static_cast<int>(-n);
        // Without this, a write that takes no bytes would loop forever.
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

std::string ManifestName(const std::string& path, const std::string& folder)
{
    const fs::path abs = Absolute(path);
    const fs::path base = Absolute(folder);
    // In /rec/out, the path /rec/in/a.h264 is named ../in/a.h264; an empty result means there is
    // no common root.
    const fs::path relative = abs.lexically_relative(base);
    // '/' between folders, so that sha256sum -c on Linux checks a manifest written on Windows.
    return platform::PortableUtf8(relative.empty() ? abs : relative);
}

Manifest::~Manifest()
{
    if (m_fd >= 0) platform::Close(m_fd);
}

Problem Manifest::Open(const std::string& path, const std::vector<Task>& tasks)
{
    // A FIFO there fails at once (or is refused below) instead of waiting.
    const int fd = platform::OpenForAppending(path);
    platform::FileInfo st;
    const int opened = fd < 0 ? fd : platform::Info(fd, st);
    if (opened != 0) {
        if (fd >= 0) platform::Close(fd);
        return Problem::Failure(Message::ManifestCannotOpen, -opened).WithPath(path);
    }
    Problem clash;
    if (!st.regular) clash = Problem::Refusal(Message::ManifestNotAFile);
    for (const Task& t : tasks) {
        if (clash) break;
        bool isInput = SameFile(st, t.input);
        for (const std::string& j : t.joined) isInput = isInput || SameFile(st, j);
        if (isInput) {
            clash = Problem::Refusal(Message::ManifestIsRecording);
            clash.name = t.input;
        } else if (SameFile(st, t.output) || Absolute(t.output) == Absolute(path)) {
            clash = Problem::Refusal(Message::ManifestIsMp4);
            clash.name = t.output;
        }
    }
    if (clash) {
        platform::Close(fd);
        return clash.Because(Message::ManifestUnusable).WithPath(path);
    }
    // Set after the last check, so IsOpen stays false when Open refuses.
    m_fd = fd;
    m_path = path;
    m_folder = platform::Utf8(Absolute(path).parent_path());
    return {};
}

Problem Manifest::Add(const Task& task, const ConversionOutcome& o)
{
    std::vector<std::string> inputs{task.input};
    inputs.insert(inputs.end(), task.joined.begin(), task.joined.end());
    std::string lines;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The hashes go by position: the task's input first, then the joined ones in order.
        if (i >= o.inputSha256.size() || o.inputSha256[i].empty()) {
            Problem unhashed = Problem::Failure(Message::UnhashedRecording);
            unhashed.name = inputs[i];
            return unhashed;
        }
        lines += Sha256sumLine(o.inputSha256[i], ManifestName(inputs[i], m_folder)) + "\n";
    }
    if (o.outputSha256.empty()) {
        return Problem::Failure(Message::UnhashedMp4);
    }
    lines += Sha256sumLine(o.outputSha256, ManifestName(task.output, m_folder)) + "\n";
    const std::lock_guard lock(m_mutex);
    const int failed = WriteAll(m_fd, lines);
    if (failed == 0) return {};
    return Problem::Failure(Message::ManifestWriteFailed, failed).WithPath(m_path);
}

}  // namespace kestrel::cli
