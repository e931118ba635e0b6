// Folder changes on Linux: one inotify watch per folder, and an eventfd that wakes the wait.
#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <map>
#include <thread>

namespace kestrel::platform {

namespace {

// Turns inotify events into FolderChange reports. Add enters each watch in two maps, so that an
// event's descriptor leads to a folder name and a name given to Remove leads back to the
// descriptor. Wait polls the eventfd and the inotify descriptor, reads the events until none are
// left and passes them to OnEvent, which filters them and calls onChange. Open has to come before
// Add, which fails without the inotify descriptor. No lock guards the maps; Wake touches only the
// eventfd.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

struct FolderChanges::State {
    std::function<bool(const std::string&)> wanted;
    int fd = -1;
    int wake = -1;
    bool rootAdded = false;
    std::map<int, std::string> folders;  // watch descriptor -> folder
    // Two names of one folder both lead to the same descriptor here, while folders keeps just the
    // later name.
    std::map<std::string, int> watches;  // folder -> watch descriptor

    void OnEvent(const inotify_event& event, const std::function<void(const FolderChange&)>& onChange);
    bool FileChange(const std::string& path, uint32_t mask, FolderChange::Kind& kind) const;
};

FolderChanges::FolderChanges(std::function<bool(const std::string& name)> wanted) : m_state(std::make_unique<State>())
{
    m_state->wanted = std::move(wanted);
    // Non-blocking, so that clearing it in Wait cannot hang. If it cannot be made, Wake does
    // nothing and a wait lasts until a change or its timeout.
    m_state->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FolderChanges::~FolderChanges()
{
    if (m_state->fd >= 0) close(m_state->fd);
    if (m_state->wake >= 0) close(m_state->wake);
}

int FolderChanges::Open(bool /*subfolders*/)
{
    m_state->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return m_state->fd >= 0 ? 0 : -errno;
}

int FolderChanges::Add(const std::string& folder)
{
    const bool root = !m_state->rootAdded;
    m_state->rootAdded = true;
    if (m_state->fd < 0) return -EBADF;
    // With IN_ONLYDIR in the mask, a link that is not followed is refused instead of watched.
    const int wd = inotify_add_watch(m_state->fd, folder.c_str(), kFolderEvents | (root ? 0 : IN_DONT_FOLLOW));
    if (wd < 0) return -errno;
    // The same folder under a second name shares its watch: the later name is the one reported.
    m_state->folders[wd] = folder;
    m_state->watches[folder] = wd;
    return 0;
}

void FolderChanges::Remove(const std::string& folder)
{
    const auto it = m_state->watches.find(folder);
    if (it == m_state->watches.end()) return;
    const int wd = it->second;
    m_state->watches.erase(it);
    const auto named = m_state->folders.find(wd);
    // If a later name has taken over the watch, only this name is dropped; removing the watch
    // would silence the folder under the other one.
    if (named == m_state->folders.end() || named->second != folder) return;
    // The kernel answers with IN_IGNORED. As the entry is erased below, OnEvent finds no folder
    // for it and reports no FolderGone.
    inotify_rm_watch(m_state->fd, wd);
    m_state->folders.erase(named);
}

bool FolderChanges::State::FileChange(const std::string& path, uint32_t mask, FolderChange::Kind& kind) const
{
    if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        kind = FolderChange::Kind::Removed;
    } else if ((mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
        kind = FolderChange::Kind::Complete;
    } else if ((mask & IN_MODIFY) != 0) {
        kind = FolderChange::Kind::Writing;
    } else if ((mask & IN_CREATE) != 0) {
        // A link, a FIFO or a second name of a file is never closed after writing: the scans decide.
        struct stat st {};
        // lstat looks at a link itself. A file already gone also fails here.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
        kind = FolderChange::Kind::Writing;
    } else {
        return false;
    }
    return true;
}

void FolderChanges::State::OnEvent(const inotify_event& event, const std::function<void(const FolderChange&)>& onChange)
{
    FolderChange change;
    // Tested before the lookup: an overflow belongs to no watch, so it would be dropped there as
    // unknown.
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        change.kind = FolderChange::Kind::Lost;
        onChange(change);
        return;
    }
    const auto it = folders.find(event.wd);
    if (it == folders.end()) return;
    // Copied, because onChange may call Remove, which erases the entry.
    change.folder = it->second;
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        change.kind = FolderChange::Kind::FolderGone;
        onChange(change);
        return;
    }
    // Events about the watched folder itself carry no name.
    if (event.len == 0 || event.name[0] == '\0') return;
    change.name = event.name;
    if ((event.mask & IN_ISDIR) != 0) {
        change.isFolder = true;
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) change.kind = FolderChange::Kind::FolderAdded;
        else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) change.kind = FolderChange::Kind::Removed;
        else return;
    } else if (!wanted(change.name) || !FileChange(change.folder + "/" + change.name, event.mask, change.kind)) {
        return;
    }
    onChange(change);
}

void FolderChanges::Wait(int ms, const std::function<void(const FolderChange&)>& onChange)
{
    State& s = *m_state;
    pollfd p[2];
    nfds_t n = 0;
    // wake goes first, so that it is p[0] whenever it exists, as the test after poll expects.
    for (int fd : {s.wake, s.fd})
        if (fd >= 0) p[n++] = pollfd{fd, POLLIN, 0};
    if (n == 0) {
        // With nothing to poll, sleeping keeps a caller's loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    if (poll(p, n, ms) <= 0) return;
    if (s.wake >= 0 && (p[0].revents & POLLIN) != 0) {
        // Reading resets the counter to 0; otherwise the next poll would return at once.
        uint64_t count = 0;
        (void)!read(s.wake, &count, sizeof count);
    }
    if (s.fd < 0) return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        // Reached after a mere wake too; the descriptor is non-blocking, so an empty queue returns
        // at once.
        const ssize_t got = read(s.fd, buffer, sizeof buffer);
        if (got <= 0) return;  // EAGAIN: all read; EINTR: the next wait reads on
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            s.OnEvent(*event, onChange);
            // len counts the name with its padding: a 16-byte header and a len of 16 put the next
            // event 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void FolderChanges::Wake()
{
    if (m_state->wake < 0) return;
    // The counter keeps its value until read, so a Wake between two waits is not lost, and several
    // count as one.
    const uint64_t one = 1;
    (void)!write(m_state->wake, &one, sizeof one);
}

bool FileStampOf(const std::string& path, uint64_t& size, int64_t& mtimeNs)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    // 5 s and 20 ns become 5000000020.
    mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool OnNetworkFileSystem(const std::string& folder)
{
    struct statfs fs {};
    // A folder that cannot be queried counts as local.
    if (statfs(folder.c_str(), &fs) != 0) return false;
    static const int64_t kTypes[] = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x65735546,  // FUSE (sshfs, rclone, ...)
        0x00C36400,  // Ceph
        0x01021997,  // 9p
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x47504653,  // GPFS
        0x19830326,  // FhGFS / BeeGFS
        0x0BD00BD0,  // Lustre
    };
    // Cut to 32 unsigned bits first: where f_type is a signed 32-bit field, 0xFF534D42 would turn
    // negative and miss its entry.
    const auto type = static_cast<int64_t>(static_cast<uint32_t>(fs.f_type));
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

}  // namespace kestrel::platform
