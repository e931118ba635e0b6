// Folder changes on Windows: one ReadDirectoryChangesW handle on the root (its tree with
// subfolders), read through overlapped I/O beside an event that wakes the wait. Windows reports no
// close, so a file being written is asked after each wait whether a handle with write access is
// still open on it.
#include "platform/folder_watch.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace kestrel::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE;
// 64 KiB: the most a read of changes may take where the folder is on a network share.
constexpr size_t kBufferWords = 64 * 1024 / sizeof(DWORD);

std::wstring WideOf(const std::string& utf8) { return FsPath(utf8).wstring(); }

int ErrnoOfLast()
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED: return EACCES;
    default: return EIO;  // never ENOSPC or ENOMEM, which name inotify's limits
    }
}

enum class Writer { Open, None, Unknown };

// A handle that shares no writing cannot open while one with write access is open, so this open
// tells whether the file is still being written. It holds the file for a moment only: a writer's
// own open in that moment would fail, and an open for reading that shares writing never does.
Writer WriterOf(const std::string& path)
{
    const HANDLE h = CreateFileW(WideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return Writer::None;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? Writer::Open : Writer::Unknown;
}

enum class Entry { Missing, File, Folder, Other };

Entry EntryOf(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(WideOf(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Entry::Missing;
    // A link or junction is never watched through: the scans decide, as for a folder's links.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Entry::Other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Entry::Folder : Entry::File;
}

// The long form of a name that Windows may report in its 8.3 form ("RECORD~1.H26").
std::string LongName(const std::string& path, const std::string& name)
{
    if (name.find('~') == std::string::npos) return name;
    const std::wstring wide = WideOf(path);
    std::vector<wchar_t> full(32768);
    const DWORD n = GetLongPathNameW(wide.c_str(), full.data(), static_cast<DWORD>(full.size()));
    if (n == 0 || n >= full.size()) return name;
    return BaseName(Utf8(std::filesystem::path(std::wstring(full.data(), n))));
}

}  // namespace

struct FolderChanges::State {
    using OnChange = std::function<void(const FolderChange&)>;

    std::function<bool(const std::string&)> wanted;
    HANDLE wake = nullptr;
    HANDLE ready = nullptr;  // signalled when a read of changes has completed
    HANDLE dir = INVALID_HANDLE_VALUE;
    bool opened = false;
    bool subtree = false;
    bool rootAdded = false;
    bool reading = false;
    bool broken = false;  // a read failed: the scans alone find what comes from then on
    bool rootGone = false;
    OVERLAPPED ov{};
    std::vector<DWORD> buffer = std::vector<DWORD>(kBufferWords);
    std::string root;
    FileInfo rootIdentity;
    std::set<std::string> folders;  // the folders added
    std::map<std::string, std::pair<std::string, std::string>> writing;  // path -> folder, name

    bool Read();
    void Collect(const OnChange& onChange);
    void OnRecord(DWORD action, const std::string& rel, const OnChange& onChange);
    void OnFile(DWORD action, const std::string& folder, const std::string& name, const OnChange& onChange);
    void AskWriters(const OnChange& onChange);
    void CheckRoot(const OnChange& onChange);
    void Forget(const std::string& folder);
};

FolderChanges::FolderChanges(std::function<bool(const std::string& name)> wanted) : m_state(std::make_unique<State>())
{
    m_state->wanted = std::move(wanted);
    m_state->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

FolderChanges::~FolderChanges()
{
    State& s = *m_state;
    if (s.reading) {
        CancelIoEx(s.dir, &s.ov);
        DWORD n = 0;
        GetOverlappedResult(s.dir, &s.ov, &n, TRUE);
    }
    if (s.dir != INVALID_HANDLE_VALUE) CloseHandle(s.dir);
    if (s.ready != nullptr) CloseHandle(s.ready);
    if (s.wake != nullptr) CloseHandle(s.wake);
}

int FolderChanges::Open(bool subfolders)
{
    State& s = *m_state;
    s.subtree = subfolders;
    s.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s.opened = s.ready != nullptr;
    return s.opened ? 0 : -ErrnoOfLast();
}

bool FolderChanges::State::Read()
{
    ov = OVERLAPPED{};
    ov.hEvent = ready;
    reading = ReadDirectoryChangesW(dir, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)), subtree ? TRUE : FALSE,
                                    kFilter, nullptr, &ov, nullptr) != 0;
    return reading;
}

int FolderChanges::Add(const std::string& folder)
{
    State& s = *m_state;
    const bool root = !s.rootAdded;
    s.rootAdded = true;
    if (!s.opened) return -EBADF;
    if (!root) {
        // The root's handle reports its whole tree, or nothing below it.
        if (s.dir == INVALID_HANDLE_VALUE || !s.subtree) return -ENOTSUP;
        s.folders.insert(folder);
        return 0;
    }
    s.dir = CreateFileW(WideOf(folder).c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (s.dir == INVALID_HANDLE_VALUE) return -ErrnoOfLast();
    const int known = PathInfo(folder, s.rootIdentity, true);
    if (known != 0 || !s.Read()) {
        const int error = known != 0 ? known : -ErrnoOfLast();
        CloseHandle(s.dir);
        s.dir = INVALID_HANDLE_VALUE;
        return error;
    }
    s.root = folder;
    s.folders.insert(folder);
    return 0;
}

void FolderChanges::State::Forget(const std::string& folder)
{
    for (auto it = writing.begin(); it != writing.end();) it = it->second.first == folder ? writing.erase(it) : std::next(it);
}

void FolderChanges::Remove(const std::string& folder)
{
    m_state->folders.erase(folder);
    m_state->Forget(folder);
}

void FolderChanges::State::OnFile(DWORD action, const std::string& folder, const std::string& name, const OnChange& onChange)
{
    const std::string path = folder + "/" + name;
    FolderChange change{FolderChange::Kind::Writing, folder, name, false};
    switch (action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_MODIFIED:
        // Written while its writer holds it: complete once that writer has closed it. One that was
        // written and closed before this look is the scans' to settle, as a copy whose writes were
        // missed.
        if (writing.count(path) > 0 || EntryOf(path) != Entry::File) return;
        if (WriterOf(path) == Writer::Open) writing[path] = {folder, name};
        else change.kind = FolderChange::Kind::Changed;
        break;
    case FILE_ACTION_RENAMED_NEW_NAME:
        writing.erase(path);
        change.kind = FolderChange::Kind::Complete;
        break;
    case FILE_ACTION_REMOVED:
    case FILE_ACTION_RENAMED_OLD_NAME:
        writing.erase(path);
        change.kind = FolderChange::Kind::Removed;
        break;
    default: return;
    }
    onChange(change);
}

void FolderChanges::State::OnRecord(DWORD action, const std::string& rel, const OnChange& onChange)
{
    const size_t slash = rel.rfind('/');
    const std::string folder = slash == std::string::npos ? root : root + "/" + rel.substr(0, slash);
    std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (name.empty() || folders.count(folder) == 0) return;
    const bool appeared = action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME;
    if (appeared || action == FILE_ACTION_MODIFIED) name = LongName(folder + "/" + name, name);
    const std::string path = folder + "/" + name;
    if (appeared && EntryOf(path) == Entry::Folder) {
        onChange(FolderChange{FolderChange::Kind::FolderAdded, folder, name, true});
        return;
    }
    const bool gone = action == FILE_ACTION_REMOVED || action == FILE_ACTION_RENAMED_OLD_NAME;
    if (gone && folders.count(path) > 0) {
        onChange(FolderChange{FolderChange::Kind::Removed, folder, name, true});
        return;
    }
    if (wanted(name)) OnFile(action, folder, name, onChange);
}

void FolderChanges::State::Collect(const OnChange& onChange)
{
    DWORD bytes = 0;
    const bool ok = GetOverlappedResult(dir, &ov, &bytes, FALSE) != 0;
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    reading = false;
    const std::vector<DWORD> got(buffer.begin(), buffer.begin() + (ok ? (bytes + sizeof(DWORD) - 1) / sizeof(DWORD) : 0));
    // Overflowed: the changes were dropped, not the handle. Any other failure ends the reads (the
    // folder went, or its file system reports no more), rather than retry them without a pause.
    const bool overflow = (ok && bytes == 0) || error == ERROR_NOTIFY_ENUM_DIR;
    broken = !ok && !overflow;
    // The next read first: Windows keeps the changes that come meanwhile for it.
    if (!broken) Read();
    if (!ok || bytes == 0) {
        onChange(FolderChange{FolderChange::Kind::Lost, "", "", false});
        return;
    }
    const auto* at = reinterpret_cast<const unsigned char*>(got.data());
    for (size_t offset = 0; offset + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at + offset);
        if (offset + offsetof(FILE_NOTIFY_INFORMATION, FileName) + record->FileNameLength > bytes) break;
        std::string rel = Utf8(std::filesystem::path(std::wstring(record->FileName, record->FileNameLength / sizeof(WCHAR))));
        std::replace(rel.begin(), rel.end(), '\\', '/');
        OnRecord(record->Action, rel, onChange);
        if (record->NextEntryOffset == 0) break;
        offset += record->NextEntryOffset;
    }
}

void FolderChanges::State::AskWriters(const OnChange& onChange)
{
    for (auto it = writing.begin(); it != writing.end();) {
        const Writer writer = WriterOf(it->first);
        if (writer == Writer::Open) {
            ++it;
            continue;
        }
        // A file that went is said by its own change.
        if (writer == Writer::None) onChange(FolderChange{FolderChange::Kind::Complete, it->second.first, it->second.second, false});
        it = writing.erase(it);
    }
}

// A folder moved away keeps its handle, and its changes come on: only its name tells.
void FolderChanges::State::CheckRoot(const OnChange& onChange)
{
    if (dir == INVALID_HANDLE_VALUE || rootGone) return;
    FileInfo now;
    const int error = PathInfo(root, now, true);
    if (error == 0 ? now.folder && now.SameFile(rootIdentity) : error != -ENOENT && error != -ENOTDIR) return;
    rootGone = true;
    onChange(FolderChange{FolderChange::Kind::FolderGone, root, "", false});
}

void FolderChanges::Wait(int ms, const std::function<void(const FolderChange&)>& onChange)
{
    State& s = *m_state;
    if (s.dir != INVALID_HANDLE_VALUE && !s.reading && !s.broken) s.Read();
    HANDLE handles[2];
    DWORD n = 0;
    if (s.wake != nullptr) handles[n++] = s.wake;
    if (s.reading) handles[n++] = s.ready;
    if (n == 0) Sleep(static_cast<DWORD>(ms));
    else WaitForMultipleObjects(n, handles, FALSE, static_cast<DWORD>(ms));
    if (s.reading && WaitForSingleObject(s.ready, 0) == WAIT_OBJECT_0) s.Collect(onChange);
    s.AskWriters(onChange);
    s.CheckRoot(onChange);
}

void FolderChanges::Wake()
{
    if (m_state->wake != nullptr) SetEvent(m_state->wake);
}

bool FileStampOf(const std::string& path, uint64_t& size, int64_t& mtimeNs)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WideOf(path).c_str(), GetFileExInfoStandard, &data)) return false;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                               data.ftLastWriteTime.dwLowDateTime);
    // 100 ns ticks since 1601, as nanoseconds since 1970 (which fit in 64 bits).
    mtimeNs = (ticks - 116444736000000000LL) * 100;
    return true;
}

bool OnNetworkFileSystem(const std::string& folder)
{
    wchar_t volume[MAX_PATH + 1];
    if (!GetVolumePathNameW(WideOf(folder).c_str(), volume, MAX_PATH + 1)) return false;
    return GetDriveTypeW(volume) == DRIVE_REMOTE;
}

}  // namespace kestrel::platform
