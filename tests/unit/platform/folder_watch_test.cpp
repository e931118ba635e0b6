// What platform/folder_watch.h promises --watch on Linux and on Windows alike: a file written in a
// subfolder made after the start is reported as written and, only once its writer has closed it,
// as complete; a wake ends a wait that has nothing to report; the root moved away is reported.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/folder_watch.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using namespace kestrel::platform;
using Kind = FolderChange::Kind;

// Far longer than any change takes to be reported; the tests wait for what they expect.
constexpr auto kPatience = std::chrono::seconds(20);

class WatchedFolder {
public:
    WatchedFolder()
    {
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / FsPath("kestrel-watch-" + std::to_string(seed()));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) m_path = Utf8(candidate);
        }
    }
    ~WatchedFolder()
    {
        std::error_code ec;
        for (const std::string& p : {m_path, m_path + "-moved"}) fs::remove_all(FsPath(p), ec);
    }
    WatchedFolder(const WatchedFolder&) = delete;
    WatchedFolder& operator=(const WatchedFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

bool IsH264(const std::string& name) { return name.size() > 5 && name.compare(name.size() - 5, 5, ".h264") == 0; }

// Waits until a change that found reports comes, keeping every change until then in seen.
bool WaitUntil(FolderChanges& changes, const std::function<bool(const FolderChange&)>& found, std::vector<FolderChange>& seen,
               std::chrono::milliseconds patience = kPatience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    bool hit = false;
    while (!hit && std::chrono::steady_clock::now() < until) {
        changes.Wait(100, [&](const FolderChange& c) {
            seen.push_back(c);
            hit = hit || found(c);
        });
    }
    return hit;
}

std::function<bool(const FolderChange&)> Is(Kind kind, const std::string& folder, const std::string& name)
{
    return [=](const FolderChange& c) { return c.kind == kind && c.folder == folder && c.name == name; };
}

TEST(FolderChanges, AFileInASubfolderMadeAfterTheStartIsCompleteOnlyOnceItsWriterClosedIt)
{
    WatchedFolder root;
    ASSERT_FALSE(root.path().empty());
    FolderChanges changes(IsH264);
    ASSERT_EQ(changes.Open(true), 0);
    ASSERT_EQ(changes.Add(root.path()), 0);
    std::vector<FolderChange> seen;

    ASSERT_TRUE(fs::create_directory(FsPath(root.path() + "/sub")));
    ASSERT_TRUE(WaitUntil(changes, Is(Kind::FolderAdded, root.path(), "sub"), seen));
    EXPECT_TRUE(seen.back().isFolder);
    const std::string sub = root.path() + "/sub";
    ASSERT_EQ(changes.Add(sub), 0);

    std::ofstream other(FsPath(sub + "/other.mp4"), std::ios::binary);
    std::ofstream file(FsPath(sub + "/a.h264"), std::ios::binary);
    ASSERT_TRUE(file && other);
    file << std::string(4096, 'x') << std::flush;
    other << std::string(4096, 'y') << std::flush;
    ASSERT_TRUE(WaitUntil(changes, Is(Kind::Writing, sub, "a.h264"), seen));
    // Every byte is there and the file unchanged, but its writer holds it still.
    EXPECT_FALSE(WaitUntil(changes, Is(Kind::Complete, sub, "a.h264"), seen, std::chrono::milliseconds(1500)));
    file.close();
    other.close();
    ASSERT_TRUE(WaitUntil(changes, Is(Kind::Complete, sub, "a.h264"), seen));
    for (const FolderChange& c : seen) EXPECT_NE(c.name, "other.mp4") << "a file not wanted was reported";
}

TEST(FolderChanges, AWakeEndsAWaitThatHasNothingToReport)
{
    WatchedFolder root;
    ASSERT_FALSE(root.path().empty());
    FolderChanges changes(IsH264);
    ASSERT_EQ(changes.Open(false), 0);
    ASSERT_EQ(changes.Add(root.path()), 0);
    std::vector<FolderChange> seen;
    const auto record = [&](const FolderChange& c) { seen.push_back(c); };

    const auto start = std::chrono::steady_clock::now();
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        changes.Wake();
    });
    changes.Wait(30000, record);
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A wake that comes before the wait is not lost.
    changes.Wake();
    const auto again = std::chrono::steady_clock::now();
    changes.Wait(30000, record);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(10));
    EXPECT_TRUE(seen.empty());
}

TEST(FolderChanges, TheRootMovedAwayIsReportedGone)
{
    WatchedFolder root;
    ASSERT_FALSE(root.path().empty());
    FolderChanges changes(IsH264);
    ASSERT_EQ(changes.Open(false), 0);
    ASSERT_EQ(changes.Add(root.path()), 0);
    std::vector<FolderChange> seen;
    fs::rename(FsPath(root.path()), FsPath(root.path() + "-moved"));
    EXPECT_TRUE(WaitUntil(changes, Is(Kind::FolderGone, root.path(), ""), seen));
}

}  // namespace
}  // namespace kestrel::test
