// The temporary file's lock: stale files of the same final name go only when no one holds them, and
// a live one, even another process's, refuses a second writer of that name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mp4out/part_file.h"
#include "tests/e2e/e2e_util.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Another process that holds the lock of a file, as a live conversion holds its temporary file's.
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int ready[2];
        if (pipe(ready) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char ok = 'n';
        m_bLocked = m_pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
    }
    ~LockHolder() { Kill(); }
    bool locked() const { return m_bLocked; }
    // As a conversion killed hard: its lock goes with it.
    void Kill()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_bLocked = false;
};

class PartFileLock : public ::testing::Test {
protected:
    std::string Out(const std::string& name) const { return dir / name; }
    TempDir dir;
};

TEST_F(PartFileLock, StaleFilesGoOnlyWhenNoOneHoldsThem)
{
    const std::string secret = Out("secret");
    std::ofstream(secret) << "secret";
    const std::string stale = Out(".cam.mp4.AAAAAAAA.part");
    std::ofstream(stale) << "left by a conversion killed hard";
    const std::string link = Out(".cam.mp4.BBBBBBBB.part");
    ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
    const std::string fifo = Out(".cam.mp4.CCCCCCCC.part");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string otherName = Out(".cam2.mp4.DDDDDDDD.part");
    std::ofstream(otherName) << "another final name's";
    const std::string held = Out(".cam.mp4.EEEEEEEE.part");
    std::ofstream(held) << "a live conversion's";

    alarm(60);  // should a FIFO be opened and waited on
    {
        LockHolder holder(held);
        ASSERT_TRUE(holder.locked());
        PartFile part;
        Problem why;
        EXPECT_EQ(part.Create(Out("cam.mp4"), &why), -EBUSY);
        EXPECT_EQ(why.message, Message::AnotherConversionWriting);
        EXPECT_EQ(part.fd(), -1);
        EXPECT_TRUE(Exists(held));
        holder.Kill();

        ASSERT_EQ(part.Create(Out("cam.mp4"), &why), 0) << static_cast<int>(why.message);
        EXPECT_FALSE(Exists(held));
        EXPECT_FALSE(Exists(stale));
        // Only regular files of this final name are ever removed.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(ReadFile(secret), "secret");
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_EQ(ReadFile(otherName), "another final name's");
        std::vector<std::string> parts = PartFiles(dir.path());
        std::sort(parts.begin(), parts.end());
        const std::string own = LastComponent(part.path());
        std::vector<std::string> expected = {own, ".cam.mp4.BBBBBBBB.part", ".cam.mp4.CCCCCCCC.part", ".cam2.mp4.DDDDDDDD.part"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(parts, expected);

        // This one is live now: another process's writer of the same name is refused too, and
        // the file is left to it.
        const pid_t child = fork();
        if (child == 0) {
            PartFile second;
            _exit(second.Create(Out("cam.mp4")) == -EBUSY ? 0 : 1);
        }
        int status = 1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(Exists(part.path()));

        ASSERT_EQ(write(part.fd(), "mp4", 3), 3);
        EXPECT_EQ(part.Commit(), 0);
        EXPECT_EQ(ReadFile(Out("cam.mp4")), "mp4");
        EXPECT_FALSE(Exists(Out(own)));
    }
    alarm(0);
}

TEST_F(PartFileLock, ALiveFileCannotBeLockedElsewhereUntilItIsDone)
{
    PartFile part;
    ASSERT_EQ(part.Create(Out("cam.mp4")), 0);
    const std::string path = part.path();
    // The lock belongs to the file, not to its descriptor for writing: a file this process holds
    // cannot be locked through another open of it, from here or elsewhere.
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ASSERT_EQ(write(part.fd(), "mp4", 3), 3);
    ASSERT_EQ(part.Commit(), 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    EXPECT_EQ(ReadFile(Out("cam.mp4")), "mp4");
    EXPECT_TRUE(PartFiles(dir.path()).empty());

    // A file discarded unfinished goes with its lock.
    ASSERT_EQ(part.Create(Out("cam.mp4")), 0);
    part.Discard();
    EXPECT_TRUE(PartFiles(dir.path()).empty());
    EXPECT_EQ(ReadFile(Out("cam.mp4")), "mp4");
}

}  // namespace
}  // namespace kestrel::test
