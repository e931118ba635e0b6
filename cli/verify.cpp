/*
 * Answers whether an MP4 came from a given recording by comparing hashes, and prints the finding.
 * RunVerify holds the MP4 open, reads its source tag and hashes the recording; CheckSource
 * compares that hash with the tag's entries. With a manifest, CheckManifest also hashes the MP4
 * through the same descriptor and compares the result with the line listed for it. The status is 0
 * only when each check that was asked for succeeds, and the findings go to stdout through Say.
 */
#include "cli/verify.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/i18n.h"
#include "common/sha256.h"
#include "common/text.h"
#include "mp4out/fd_reader.h"
#include "mp4out/part_file.h"
#include "mp4out/source_tag.h"
#include "platform/files.h"

namespace kestrel::cli {

namespace {

void Say(const std::string& line)
{
    if (std::printf("%s\n", TerminalSafe(line).c_str()) < 0) NoteWriteFailure(errno);
}

// An open descriptor of a regular file, closed with it.
class Held {
public:
    // OpenRegularFile returns a descriptor or a negative error number, which m_error keeps with
    // its sign turned. m_fd must stay declared before m_error, whose initializer reads it.
    explicit Held(const std::string& path) : m_fd(OpenRegularFile(path)), m_error(m_fd < 0 ? -m_fd : 0) {}
    ~Held()
    {
        if (m_fd >= 0) platform::Close(m_fd);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    int fd() const { return m_fd; }
    std::string ErrorText() const { return m_error == EINVAL ? _("not a regular file") : platform::ErrorText(m_error); }

private:
    int m_fd;
    int m_error;
};

// The SHA-256 of the file on fd, or empty with errno's text in *why.
std::string HashOf(int fd, std::string* why)
{
    // A digest is never empty, so callers take an empty result as failure.
    Sha256 sha;
    if (HashFileBytes(fd, 0, sha)) return sha.HexDigest();
    *why = platform::ErrorText(errno);
    return {};
}

// The MP4's source tag against the recording's hash. Without a manifest the MP4's own bytes are
// not checked: any file can carry the tag, so the match is said to be the tag's alone.
bool CheckSource(const std::string& mp4, const std::string& recording, const std::string& hash,
                 const std::vector<SourceEntry>& sources, bool mp4Checked)
{
    const std::string name = LastComponent(recording);
    // The hash decides, so a recording renamed since still matches; names only serve the messages
    // below.
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].sha256 != hash) continue;
        const std::string n = std::to_string(i + 1);
        const std::string of = std::to_string(sources.size());
        if (mp4Checked && sources.size() == 1)
            Say(Fmt(_("{1}: converted from {2} (SHA-256 {3})"), {mp4, recording, hash}));
        else if (mp4Checked)
            Say(Fmt(_("{1}: converted from {2}, recording {3} of the {4} joined in it (SHA-256 {5})"),
                    {mp4, recording, n, of, hash}));
        else if (sources.size() == 1)
            Say(Fmt(_("{1}: the MP4 names this recording and its hash: {2} (SHA-256 {3}); the MP4 itself was not "
                      "checked: give --manifest"),
                    {mp4, recording, hash}));
        else
            Say(Fmt(_("{1}: the MP4 names this recording and its hash, as recording {3} of the {4} joined in it: {2} "
                      "(SHA-256 {5}); the MP4 itself was not checked: give --manifest"),
                    {mp4, recording, n, of, hash}));
        return true;
    }
    // No hash matched. An entry of the same name lets the message tell a missing hash from a
    // different one; both return false.
    for (const SourceEntry& s : sources) {
        if (s.name != name) continue;
        if (s.sha256.empty())
            Say(Fmt(_("{1}: names {2} without its SHA-256 (it was not read whole): cannot tell"), {mp4, s.name}));
        else
            Say(Fmt(_("{1}: NOT the conversion of {2}: the MP4 names {3} with SHA-256 {4}, the recording has {5}"),
                    {mp4, recording, s.name, s.sha256, hash}));
        return false;
    }
    std::string names;
    for (const SourceEntry& s : sources) names += (names.empty() ? "" : ", ") + s.name;
    Say(Fmt(_("{1}: NOT the conversion of {2} (SHA-256 {3}): the MP4 names {4}"), {mp4, recording, hash, names}));
    return false;
}

struct ManifestLine {
    std::string hash;
    std::string name;
};

bool ReadManifest(const std::string& path, std::vector<ManifestLine>& lines, std::string& why)
{
    Held file(path);
    if (file.fd() < 0) {
        why = file.ErrorText();
        return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        // The bytes gathered so far are the read offset, so a short read just continues where it
        // ended; 0 means the end.
        const int64_t n = platform::ReadAt(file.fd(), buf, sizeof buf, text.size());
        if (n < 0) {
            why = platform::ErrorText(static_cast<int>(-n));
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        ManifestLine entry;
        // Lines that do not parse are skipped without a word, so a file with none that do leaves
        // the list empty, and CheckManifest then says the MP4 is not listed.
        if (ParseSha256sumLine(line, entry.hash, entry.name)) lines.push_back(std::move(entry));
    }
    return true;
}

// Compares the files themselves rather than their paths, so another spelling of the same path
// matches. A path that cannot be looked up is no match.
bool SameFile(int fd, const std::string& path)
{
    platform::FileInfo open;
    platform::FileInfo named;
    return platform::Info(fd, open) == 0 && platform::PathInfo(path, named, true) == 0 && named.SameFile(open);
}

// The MP4's own hash against the line a manifest has for it: the line whose name (from the
// manifest's folder) is this file, else one of the same last component.
bool CheckManifest(const std::string& mp4, int fd, const std::string& manifest)
{
    std::vector<ManifestLine> lines;
    std::string why;
    if (!ReadManifest(manifest, lines, why)) {
        Say(Fmt(_("cannot read the manifest {1}: {2}"), {manifest, why}));
        return false;
    }
    const std::string hash = HashOf(fd, &why);
    if (hash.empty()) {
        Say(Fmt(_("cannot read {1}: {2}"), {mp4, why}));
        return false;
    }
    const std::string folder = FolderOf(manifest);
    const ManifestLine* listed = nullptr;
    for (const ManifestLine& l : lines) {
        // A relative name counts from the manifest's folder: out/a.mp4 in /rec/list.txt means
        // /rec/out/a.mp4.
        const std::string path = platform::FsPath(l.name).is_absolute() ? l.name : folder + "/" + l.name;
        // There is no break: if several lines name this file, the last one counts.
        if (SameFile(fd, path)) listed = &l;
    }
    // Takes effect only if no path led to the file, such as after a move; here the first line with
    // that name wins.
    for (const ManifestLine& l : lines)
        if (listed == nullptr && LastComponent(l.name) == LastComponent(mp4)) listed = &l;
    if (listed == nullptr) {
        Say(Fmt(_("{1}: the manifest {2} does not list it"), {mp4, manifest}));
        return false;
    }
    if (listed->hash != hash) {
        Say(Fmt(_("{1}: CHANGED since it was written: its SHA-256 is {2}, the manifest {3} recorded {4}"),
                {mp4, hash, manifest, listed->hash}));
        return false;
    }
    Say(Fmt(_("{1}: as written (SHA-256 {2}, as the manifest {3} recorded)"), {mp4, hash, manifest}));
    return true;
}

}  // namespace

int RunVerify(const Options& options)
{
    // paths must hold two entries, the MP4 first.
    const std::string& mp4 = options.paths[0];
    const std::string& recording = options.paths[1];
    Held video(mp4);
    if (video.fd() < 0) {
        Say(Fmt(_("cannot read {1}: {2}"), {mp4, video.ErrorText()}));
        return 1;
    }
    std::string tag;
    std::vector<SourceEntry> sources;
    // A tag that is missing or yields no entries leaves sources empty, which is reported as
    // undecided and ends in status 1.
    if (ReadMp4Tag(video.fd(), SOURCE_TAG_KEY, tag)) sources = ParseSourceTag(tag);
    bool match = false;
    if (sources.empty()) {
        Say(Fmt(_("{1}: names no recording it was converted from: cannot tell"), {mp4}));
    } else {
        Held source(recording);
        std::string why = source.fd() < 0 ? source.ErrorText() : "";
        // why already holds any open error; HashOf replaces it only if reading fails.
        const std::string hash = source.fd() >= 0 ? HashOf(source.fd(), &why) : "";
        if (hash.empty()) Say(Fmt(_("cannot read {1}: {2}"), {recording, why}));
        else match = CheckSource(mp4, recording, hash, sources, !options.manifest.empty());
    }
    // Checked even when the source did not match, so both findings are printed. It can only turn a
    // match into a failure.
    if (!options.manifest.empty() && !CheckManifest(mp4, video.fd(), options.manifest)) match = false;
    return match ? 0 : 1;
}

}  // namespace kestrel::cli
