#include "mp4out/part_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace kestrel {

namespace {

constexpr size_t RANDOM_CHARS = 8;
constexpr const char* PART_SUFFIX = ".part";

bool IsPartOf(const std::string& entry, const std::string& prefix)
{
    const size_t suffix = std::char_traits<char>::length(PART_SUFFIX);
    return entry.size() == prefix.size() + RANDOM_CHARS + suffix && entry.compare(0, prefix.size(), prefix) == 0 &&
           entry.compare(entry.size() - suffix, suffix, PART_SUFFIX) == 0;
}

// A conversion killed hard leaves its part file behind; the next one onto the same name clears them.
void RemoveStaleParts(const std::string& folder, const std::string& prefix)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsPartOf(name, prefix)) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
    closedir(dir);
}

std::string RandomPart()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string s(RANDOM_CHARS, 'x');
    for (char& c : s) c = kChars[pick(engine)];
    return s;
}

}  // namespace

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The final name as the temporary one carries it: a name near the file system's 255 bytes leaves no
// room for the dot, the random part and ".part", so it is cut, never inside a UTF-8 character.
std::string NameForPart(const std::string& finalName)
{
    constexpr size_t ROOM = 255 - 1 - 1 - RANDOM_CHARS - 5;
    if (finalName.size() <= ROOM) return finalName;
    size_t n = ROOM;
    while (n > 0 && (static_cast<unsigned char>(finalName[n]) & 0xC0) == 0x80) --n;
    return finalName.substr(0, n);
}

// Elsewhere (vfat and exFAT sticks, network shares) the page cache keeps taking the bytes while
// the disk catches up, and writing out early would hold the conversion to the disk's speed.
bool WritesOutOnRenameOver(int fd)
{
#if defined(__linux__)
    constexpr unsigned long EXT4_MAGIC = 0xEF53;  // ext2 and ext3 too, mounted by the ext4 driver
    constexpr unsigned long BTRFS_MAGIC = 0x9123683E;
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == EXT4_MAGIC || type == BTRFS_MAGIC;
#else
    (void)fd;
    return false;
#endif
}

}  // namespace

int PartFile::Create(const std::string& finalPath)
{
    Discard();
    const std::string folder = FolderOf(finalPath);
    std::string prefix = ".";
    prefix += NameForPart(LastComponent(finalPath));
    prefix += ".";
    RemoveStaleParts(folder, prefix);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = folder + "/" + prefix + RandomPart() + PART_SUFFIX;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_path = std::move(path);
            m_finalPath = finalPath;
            struct stat st {};
            m_bRenameWritesOut = lstat(finalPath.c_str(), &st) == 0 && WritesOutOnRenameOver(fd);
            return 0;
        }
        if (errno != EEXIST) return -errno;
    }
    return -EEXIST;
}

int PartFile::Commit()
{
    if (m_fd < 0) return -EBADF;
    // Closing can be the first to report a full disk or a lost network share.
    int ret = close(m_fd) == 0 ? 0 : -errno;
    m_fd = -1;
    if (ret == 0 && std::rename(m_path.c_str(), m_finalPath.c_str()) != 0) ret = -errno;
    if (ret != 0) {
        unlink(m_path.c_str());
    }
    m_path.clear();
    return ret;
}

void PartFile::Discard()
{
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    if (!m_path.empty()) unlink(m_path.c_str());
    m_path.clear();
}

}  // namespace kestrel
