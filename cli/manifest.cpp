/*
 * Appends checksum lines for finished tasks to one descriptor that stays open until the object is
 * destroyed. Open must succeed before Add, because it sets both the descriptor and the folder the
 * names are made relative to. Add gathers a task's lines in memory and takes the mutex only to
 * write them.
 */
#include "cli/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/i18n.h"
#include "common/sha256.h"

namespace kestrel::cli {

namespace fs = std::filesystem;

namespace {

// Compares device and inode, so a hard link or symlink to the same file matches too; a path that
// cannot be examined counts as different.
bool SameFile(const struct stat& a, const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_dev == a.st_dev && st.st_ino == a.st_ino;
}

// Works on the text of the path: "/a/x/../b" becomes "/a/b" and symlinks stay unresolved. If the
// current folder cannot be determined, the path is only normalized.
fs::path Absolute(const std::string& path)
{
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    return (ec ? fs::path(path) : abs).lexically_normal();
}

bool WriteAll(int fd, const std::string& text)
{
    // With O_APPEND each write lands at the end; one write keeps a task's lines together.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ManifestName(const std::string& path, const std::string& folder)
{
    const fs::path abs = Absolute(path);
    const fs::path base = Absolute(folder);
    // "/a/out/x.mp4" seen from "/a/lists" gives "../out/x.mp4".
    const fs::path relative = abs.lexically_relative(base);
    return relative.empty() ? abs.string() : relative.string();
}

Manifest::~Manifest()
{
    if (m_fd >= 0) close(m_fd);
}

bool Manifest::Open(const std::string& path, const std::vector<Task>& tasks, std::string& error)
{
    // Non-blocking, so that a FIFO there fails at once (or is refused below) instead of waiting.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        // The message is built before close, which could change errno.
        error = Fmt(_("cannot open the manifest {1}: {2}"), {path, std::strerror(errno)});
        if (fd >= 0) close(fd);
        return false;
    }
    std::string clash;
    if (!S_ISREG(st.st_mode)) clash = _("not a regular file");
    for (const Task& t : tasks) {
        if (!clash.empty()) break;
        bool isInput = SameFile(st, t.input);
        for (const std::string& j : t.joined) isInput = isInput || SameFile(st, j);
        if (isInput) clash = Fmt(_("it is the recording {1}"), {t.input});
        else if (SameFile(st, t.output) || Absolute(t.output) == Absolute(path))
            clash = Fmt(_("it is the MP4 {1}"), {t.output});
    }
    if (!clash.empty()) {
        error = Fmt(_("cannot use the manifest {1}: {2}"), {path, clash});
        close(fd);
        return false;
    }
    // Non-blocking mode was needed only for the open and the checks.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_path = path;
    m_folder = Absolute(path).parent_path().string();
    return true;
}

bool Manifest::Add(const Task& task, const ConversionOutcome& o, std::string& error)
{
    std::vector<std::string> inputs{task.input};
    inputs.insert(inputs.end(), task.joined.begin(), task.joined.end());
    std::string lines;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Returning here, before anything is written, means a task with one missing hash adds no
        // lines at all.
        if (i >= o.inputSha256.size() || o.inputSha256[i].empty()) {
            error = Fmt(_("not in the manifest: {1} could not be read whole, so it has no SHA-256"), {inputs[i]});
            return false;
        }
        lines += Sha256sumLine(o.inputSha256[i], ManifestName(inputs[i], m_folder)) + "\n";
    }
    if (o.outputSha256.empty()) {
        error = _("not in the manifest: the MP4 has no SHA-256");
        return false;
    }
    lines += Sha256sumLine(o.outputSha256, ManifestName(task.output, m_folder)) + "\n";
    // WriteAll may need several writes after a short one, and the lock keeps another task's lines
    // from landing between them.
    const std::lock_guard lock(m_mutex);
    if (WriteAll(m_fd, lines)) return true;
    error = Fmt(_("writing the manifest {1} failed: {2}"), {m_path, std::strerror(errno)});
    return false;
}

}  // namespace kestrel::cli
