// What platform/files.h promises and the core relies on, on Linux and on Windows alike: reads and
// writes at offsets from several threads, creation that never follows a link, renames that never
// replace, locks, file identity and names that are not ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using namespace kestrel::platform;

// Cases that only a POSIX system can make (a name that is not UTF-8).
bool SkipUnlessPosix()
{
#ifdef _WIN32
    // True tells the caller to skip. GTEST_SKIP returns only from the function it stands in, so
    // the test itself has to call it.
    return true;
#else
    return false;
#endif
}

// A folder of its own for a test, removed with all it holds when the object goes. The path stays
// empty if no folder could be made, which the fixture's SetUp turns into a failure. Copies are
// deleted because each would remove the folder.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::random_device seed;
        const fs::path base = fs::temp_directory_path();
        // create_directory gives false without an error when the name is already taken, so a clash
        // just draws another number. After 100 failed draws the path is left empty.
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const fs::path candidate = base / FsPath("kestrel-files-" + std::to_string(seed()));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) m_path = Utf8(candidate);
        }
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        // The error_code form reports a failed removal instead of throwing out of the destructor.
        // remove_all takes links away as links, so the targets of those a test planted are not
        // followed.
        if (!m_path.empty()) fs::remove_all(FsPath(m_path), ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Closes a descriptor of the seam's at the end of the scope.
class Fd {
public:
    // Takes the result of an opening call as it is: a negative error code is kept, so get() shows
    // the failure and Reset closes nothing for it.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes what is held before taking the new descriptor. Called without an argument it leaves
    // -1 behind, so the destructor does not close the same number a second time.
    void Reset(int fd = -1)
    {
        if (m_fd >= 0) Close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Reads through the standard library, so what the seam wrote is checked by other code than its
// own. Binary mode keeps Windows from translating line ends. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(FsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const std::string& text)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next line of a test finds all the bytes in place.
    std::ofstream(FsPath(path), std::ios::binary) << text;
}

bool Exists(const std::string& path)
{
    FileInfo info;
    // Links are not followed, so a link to nothing still counts as existing. Any error counts as
    // absent.
    return PathInfo(path, info, false) == 0;
}

// A link at link to target; false where the system does not let this user make one (Windows
// without developer mode).
bool MakeLink(const std::string& target, const std::string& link)
{
    std::error_code ec;
    fs::create_symlink(FsPath(target), FsPath(link), ec);
    return !ec;
}

// The byte at offset of block block: every block differs from every other at every offset, so a
// read at the wrong place cannot pass.
uint8_t PatternByte(uint64_t block, uint64_t offset) { return static_cast<uint8_t>(block * 131 + offset * 7 + 1); }

// GoogleTest makes a new fixture for each test, so each starts with an empty folder. Descriptors
// held in a test's body close before the fixture's folder is removed, which matters where an open
// file cannot be deleted.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    std::string In(const std::string& name) const { return dir.path() + "/" + name; }
    ScratchFolder dir;
};

TEST_F(PlatformFiles, ReadsFromSeveralThreadsWhileWritingGiveTheBytesAtEachOffset)
{
    constexpr size_t BLOCK = 4096;
    constexpr uint64_t FIRST = 64;  // written before the readers start
    // Kept below 256 so that PatternByte tells all blocks apart: 131 is odd, so block * 131
    // repeats modulo 256 only after 256 blocks. At offset 0, blocks 0, 1 and 2 give 1, 132 and 7.
    constexpr uint64_t TOTAL = 192;
    Fd file(CreateNew(In("shared.bin")));
    ASSERT_GE(file.get(), 0);
    // Fills a block with its pattern and writes it at its own offset. A short write counts as a
    // failure, just as an error does.
    const auto writeBlock = [&](uint64_t block) {
        std::vector<uint8_t> bytes(BLOCK);
        for (size_t i = 0; i < BLOCK; ++i) bytes[i] = PatternByte(block, i);
        return WriteAt(file.get(), bytes.data(), bytes.size(), block * BLOCK) == static_cast<int64_t>(BLOCK);
    };
    // Written from the end backwards: writes that depended on a moving position would land wrong.
    for (uint64_t b = FIRST; b-- > 0;) ASSERT_TRUE(writeBlock(b));

    // The number of blocks wholly written, so readers may pick from 0 to published - 1. It starts
    // at FIRST, not 0, because 0 - 1 would wrap round and let them pick blocks that do not exist.
    std::atomic<uint64_t> published{FIRST};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::mt19937 engine(static_cast<unsigned>(t) + 1);
            std::vector<uint8_t> buf(BLOCK);
            // Readers go on as long as the writer does, and then until the four together have made
            // 4000 reads, so a fast writer cannot end the test with hardly any reads done. Threads
            // already past this check may push the count a little over 4000.
            while (writing || reads < 4000) {
                const uint64_t block = std::uniform_int_distribution<uint64_t>(0, published - 1)(engine);
                // A piece of the block at an odd place within it.
                const size_t from = std::uniform_int_distribution<size_t>(0, BLOCK - 1)(engine);
                // The piece runs to the end of its block and no further, from 1 to 4096 bytes, so
                // it never reaches into a block that may not be written yet.
                const size_t n = BLOCK - from;
                const int64_t got = ReadAt(file.get(), buf.data(), n, block * BLOCK + from);
                // An error or a short read counts as wrong here. The loop below then checks only
                // the bytes that came, and does not run at all for a negative result.
                if (got != static_cast<int64_t>(n)) ++wrong;
                for (int64_t i = 0; i < got; ++i)
                    if (buf[static_cast<size_t>(i)] != PatternByte(block, from + static_cast<size_t>(i))) {
                        ++wrong;
                        break;
                    }
                ++reads;
            }
        });
    }
    for (uint64_t b = FIRST; b < TOTAL; ++b) {
        // EXPECT and not ASSERT: an ASSERT would return from the test with the readers still
        // running, and destroying a joinable std::thread ends the whole program.
        EXPECT_TRUE(writeBlock(b));
        // Raised only after the block is written. The other way round, a reader could pick a block
        // whose bytes are not there yet.
        published = b + 1;
    }
    // Must come before the joins, since the readers do not leave their loop while this is true.
    writing = false;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(reads.load(), 4000);

    const std::string whole = ReadWhole(In("shared.bin"));
    // Fatal, because the loop below indexes up to this size: 192 blocks of 4096 bytes, 786432 in
    // all. It looks at every 97th byte, 43 in each block.
    ASSERT_EQ(whole.size(), TOTAL * BLOCK);
    for (uint64_t b = 0; b < TOTAL; ++b)
        for (size_t i = 0; i < BLOCK; i += 97)
            ASSERT_EQ(static_cast<uint8_t>(whole[b * BLOCK + i]), PatternByte(b, i)) << "block " << b << " byte " << i;
    FileInfo info;
    ASSERT_EQ(Info(file.get(), info), 0);
    EXPECT_EQ(info.size, TOTAL * BLOCK);
    EXPECT_TRUE(info.regular);
    EXPECT_FALSE(info.folder);
}

TEST_F(PlatformFiles, SlicesLandOneAfterAnotherAtTheOffset)
{
    struct Case {
        const char* name;
        std::string before;
        std::vector<std::string> slices;
        uint64_t offset;
        std::string after;
    };
    // In the second case four bytes land at offset 3, so 3456 becomes abcd, and the empty slice
    // between them must neither end the write nor shift it. The third leaves a gap of two bytes at
    // offsets 2 and 3; its expected string needs the explicit length 5, as it would otherwise stop
    // at the first zero.
    const std::vector<Case> cases = {
        {"into an empty file", "", {"abc", "de", "f"}, 0, "abcdef"},
        {"over the middle", "0123456789", {"ab", "", "cd"}, 3, "012abcd789"},
        {"past the end leaves zeros", "xy", {"z"}, 4, std::string("xy\0\0z", 5)},
        {"one slice", "hello", {"J"}, 0, "Jello"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = In("slices" + std::to_string(i));
        Fd fd(CreateOrTruncate(path));
        ASSERT_GE(fd.get(), 0);
        ASSERT_EQ(WriteAt(fd.get(), c.before.data(), c.before.size(), 0), static_cast<int64_t>(c.before.size()));
        std::vector<Slice> slices;
        size_t total = 0;
        for (const std::string& s : c.slices) {
            // A slice only points at the string's bytes. They belong to the case table, which
            // outlives the write.
            slices.push_back({s.data(), s.size()});
            total += s.size();
        }
        // The result is the sum over all slices, such as 2 + 0 + 2 = 4 for the second case.
        EXPECT_EQ(WriteAt(fd.get(), slices.data(), static_cast<int>(slices.size()), c.offset), static_cast<int64_t>(total));
        fd.Reset();
        EXPECT_EQ(ReadWhole(path), c.after);
    }
}

TEST_F(PlatformFiles, ReadsAtTheEndGiveNothingAndAFailedReadIsAnError)
{
    const std::string path = In("short");
    WriteWhole(path, "12345");
    Fd fd(OpenForReading(path));
    ASSERT_GE(fd.get(), 0);
    char buf[16] = {};
    // Sixteen bytes are asked for at offset 2 of a five-byte file, so three come back. At offset 5
    // and far beyond it the answer is 0, which is an end and not an error.
    EXPECT_EQ(ReadAt(fd.get(), buf, sizeof buf, 2), 3);
    EXPECT_EQ(std::string(buf, 3), "345");
    EXPECT_EQ(ReadAt(fd.get(), buf, sizeof buf, 5), 0);
    EXPECT_EQ(ReadAt(fd.get(), buf, sizeof buf, 1000), 0);

    // A folder opens (so that it can be told from a file) but reads as an error, never as an end.
    Fd folder(OpenForReading(dir.path()));
    ASSERT_GE(folder.get(), 0);
    FileInfo info;
    ASSERT_EQ(Info(folder.get(), info), 0);
    EXPECT_TRUE(info.folder);
    EXPECT_FALSE(info.regular);
    EXPECT_LT(ReadAt(folder.get(), buf, sizeof buf, 0), 0);

    EXPECT_EQ(OpenForReading(In("missing")), -ENOENT);
    EXPECT_EQ(PathInfo(In("missing"), info, true), -ENOENT);
}

TEST_F(PlatformFiles, CreateNewRefusesWhateverStandsThereAndNeverFollowsALink)
{
    const std::string target = In("target");
    WriteWhole(target, "precious");
    struct Case {
        const char* name;
        std::string path;
        bool link;
        std::string linkTo;
    };
    const std::vector<Case> cases = {
        {"a file", target, false, ""},
        {"a link to a file", In("planted"), true, target},
        {"a link to nothing", In("dangling"), true, In("would-be-made")},
    };
    // A system that makes no links still runs the plain file case and the creation below. The skip
    // is reported only at the end, because GTEST_SKIP returns at once.
    bool linksMade = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link && !MakeLink(c.linkTo, c.path)) {
            linksMade = false;
            continue;
        }
        EXPECT_EQ(CreateNew(c.path), -EEXIST);
        FileInfo info;
        // Looks at the name itself, not through it: what stood there must still be there, and a
        // link must still be a link.
        ASSERT_EQ(PathInfo(c.path, info, false), 0);
        EXPECT_EQ(info.link, c.link);
    }
    EXPECT_EQ(ReadWhole(target), "precious");
    // Had creation gone through the dangling link, its target would now exist.
    EXPECT_FALSE(Exists(In("would-be-made")));

    Fd made(CreateNew(In("fresh")));
    ASSERT_GE(made.get(), 0);
    // A descriptor from CreateNew must serve for writing and for reading back.
    EXPECT_EQ(WriteAt(made.get(), "new", 3, 0), 3);
    char back[3] = {};
    EXPECT_EQ(ReadAt(made.get(), back, 3, 0), 3);
    EXPECT_EQ(std::string(back, 3), "new");
    if (!linksMade) GTEST_SKIP() << "links cannot be made here: only a file was planted";
}

TEST_F(PlatformFiles, OpenNoFollowRefusesALinkThatOpenForReadingFollows)
{
    const std::string target = In("target");
    WriteWhole(target, "data");
    const std::string link = In("link");
    if (!MakeLink(target, link)) GTEST_SKIP() << "links cannot be made here";
    EXPECT_LT(OpenNoFollow(link), 0);
    Fd followed(OpenForReading(link));
    ASSERT_GE(followed.get(), 0);
    char buf[8] = {};
    EXPECT_EQ(ReadAt(followed.get(), buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "data");
    // The same call on the plain file succeeds, so the refusal above is due to the link alone.
    Fd plain(OpenNoFollow(target));
    EXPECT_GE(plain.get(), 0);
}

TEST_F(PlatformFiles, RenameNoReplaceRefusesATakenNameAndLeavesBoth)
{
    const std::string from = In("from");
    const std::string to = In("to");
    WriteWhole(from, "moving");
    WriteWhole(to, "staying");
    EXPECT_EQ(RenameNoReplace(from, to), -EEXIST);
    EXPECT_EQ(ReadWhole(from), "moving");
    EXPECT_EQ(ReadWhole(to), "staying");

    const std::string free = In("free");
    EXPECT_EQ(RenameNoReplace(from, free), 0);
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(ReadWhole(free), "moving");

    // The counterpart: here the taken name is replaced, so the earlier content of to is gone and
    // only the moved file remains.
    EXPECT_EQ(RenameReplacing(free, to), 0);
    EXPECT_FALSE(Exists(free));
    EXPECT_EQ(ReadWhole(to), "moving");
    EXPECT_EQ(RenameReplacing(In("missing"), to), -ENOENT);
}

TEST_F(PlatformFiles, RenamesAndRemovalsWorkOnOpenFiles)
{
    const std::string path = In("open");
    Fd fd(CreateNew(path));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(WriteAt(fd.get(), "abc", 3, 0), 3);
    // What the file was when made, as PartFile keeps it: wine forgets an open file's volume once
    // it is renamed.
    FileInfo made;
    // Taken before the rename, so that the file found under the new name can be compared with the
    // one that was created.
    ASSERT_EQ(Info(fd.get(), made), 0);
    const std::string moved = In("moved");
    ASSERT_EQ(RenameNoReplace(path, moved), 0);
    FileInfo now;
    ASSERT_EQ(PathInfo(moved, now, false), 0);
    EXPECT_TRUE(now.SameFile(made));
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(Remove(moved), 0);
    // Still readable through the descriptor once no name refers to it.
    char buf[3] = {};
    EXPECT_EQ(ReadAt(fd.get(), buf, 3, 0), 3);
    fd.Reset();
    EXPECT_FALSE(Exists(moved));
    EXPECT_EQ(Remove(moved), -ENOENT);
}

TEST_F(PlatformFiles, ALockRefusesAnotherDescriptorAndADuplicateKeepsIt)
{
    const std::string path = In("locked");
    Fd owner(CreateNew(path));
    ASSERT_GE(owner.get(), 0);
    ASSERT_EQ(WriteAt(owner.get(), "content", 7, 0), 7);
    ASSERT_EQ(TryLock(owner.get()), 0);

    Fd other(OpenForReading(path));
    ASSERT_GE(other.get(), 0);
    EXPECT_EQ(TryLock(other.get()), -EWOULDBLOCK);
    // The lock keeps nobody from the file's bytes.
    char buf[7] = {};
    EXPECT_EQ(ReadAt(other.get(), buf, sizeof buf, 0), 7);
    EXPECT_EQ(std::string(buf, 7), "content");
    // Also leaves a mark: the first byte turns from c to C, which the duplicate reads further
    // down.
    EXPECT_EQ(WriteAt(owner.get(), "C", 1, 0), 1);

    Fd copy(Duplicate(owner.get()));
    ASSERT_GE(copy.get(), 0);
    // Closing the first descriptor must not give up the lock while its duplicate is open. The lock
    // ends with the last of them, which is why other gets it only after copy is reset.
    owner.Reset();
    EXPECT_EQ(TryLock(other.get()), -EWOULDBLOCK);
    EXPECT_EQ(ReadAt(copy.get(), buf, 1, 0), 1);
    EXPECT_EQ(buf[0], 'C');
    copy.Reset();
    EXPECT_EQ(TryLock(other.get()), 0);
    Fd third(OpenForReading(path));
    // The lock has really passed to other: a third opening of the file is refused in its turn.
    EXPECT_EQ(TryLock(third.get()), -EWOULDBLOCK);
}

TEST_F(PlatformFiles, IdentityTellsTwoNamesOfOneFileFromTwoFiles)
{
    const std::string a = In("a");
    const std::string b = In("b");
    const std::string hard = In("a-hard");
    WriteWhole(a, "same bytes");
    WriteWhole(b, "same bytes");
    std::error_code ec;
    fs::create_hard_link(FsPath(a), FsPath(hard), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string soft = In("a-soft");
    // Remembered rather than skipped on, so that the hard link and plain file cases run even where
    // symbolic links cannot be made.
    const bool links = MakeLink(a, soft);

    Fd fd(OpenForReading(a));
    ASSERT_GE(fd.get(), 0);
    FileInfo open;
    ASSERT_EQ(Info(fd.get(), open), 0);
    // follow says whether a link at the end of path is resolved, same whether the result should be
    // the file open in fd.
    struct Case {
        const char* name;
        std::string path;
        bool follow;
        bool same;
    };
    std::vector<Case> cases = {
        {"its own name", a, false, true},
        {"a hard link", hard, false, true},
        {"another file of the same bytes", b, true, false},
        {"the folder", dir.path(), true, false},
    };
    if (links) {
        cases.push_back({"a link, followed", soft, true, true});
        cases.push_back({"a link, as a name", soft, false, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileInfo named;
        ASSERT_EQ(PathInfo(c.path, named, c.follow), 0);
        EXPECT_EQ(named.SameFile(open), c.same);
        // Names has to give the same answer from a path and a descriptor as comparing the two
        // FileInfo values does.
        EXPECT_EQ(Names(c.path, fd.get(), c.follow), c.same);
    }
    FileInfo first;
    FileInfo second;
    ASSERT_EQ(PathInfo(a, first, true), 0);
    ASSERT_EQ(PathInfo(b, second, true), 0);
    EXPECT_NE(first.index, second.index);
    if (links) {
        FileInfo link;
        ASSERT_EQ(PathInfo(soft, link, false), 0);
        EXPECT_TRUE(link.link);
        EXPECT_FALSE(link.regular);
    }
}

// A file made under name in folder is listed, opened and read under the same bytes, by the seam
// and by the standard library through FsPath and Utf8.
void CheckNameRoundTrips(const std::string& folder, const std::string& name)
{
    // The folder must be empty on entry, since the listings below expect this one name and nothing
    // else.
    const std::string path = folder + "/" + name;
    EXPECT_EQ(Utf8(FsPath(name)), name);
    EXPECT_EQ(Utf8(FsPath(path).filename()), name);
    EXPECT_EQ(Utf8(FsPath(path)), path);
    {
        // In a scope of its own, so the file is closed before it is listed, read and renamed.
        Fd fd(CreateNew(path));
        ASSERT_GE(fd.get(), 0);
        ASSERT_EQ(WriteAt(fd.get(), "xyz", 3, 0), 3);
    }
    const std::vector<std::string> entries = FolderEntries(folder);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], name);
    std::error_code ec;
    EXPECT_EQ(fs::file_size(FsPath(path), ec), 3u);
    std::vector<std::string> listed;
    // Constructor and increment both report through ec instead of throwing. An error ends the
    // loop, and the comparison below then fails on the incomplete list.
    for (fs::directory_iterator it(FsPath(folder), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        listed.push_back(Utf8(it->path().filename()));
    EXPECT_EQ(listed, std::vector<std::string>{name});
    EXPECT_EQ(ReadWhole(path), "xyz");
    FileInfo info;
    EXPECT_EQ(PathInfo(path, info, false), 0);
    EXPECT_TRUE(info.regular);
    EXPECT_EQ(RenameNoReplace(path, path + ".moved"), 0);
    EXPECT_EQ(Remove(path + ".moved"), 0);
    EXPECT_TRUE(FolderEntries(folder).empty());
}

TEST_F(PlatformFiles, AChineseNameRoundTrips)
{
    // Five characters of three bytes each, then plain ASCII. Written as escapes, the bytes do not
    // depend on the encoding the compiler assumes for the source.
    CheckNameRoundTrips(dir.path(), "\xE5\x89\x8D\xE9\x97\xA8\xE6\x91\x84\xE5\x83\x8F\xE5\xA4\xB4_2024.h264");  // 前门摄像头
}

TEST_F(PlatformFiles, ANameThatIsNotUtf8KeepsItsBytes)
{
    if (SkipUnlessPosix()) GTEST_SKIP() << "names that are not UTF-8 are POSIX's only";
    // 0xFF and 0xFE occur nowhere in UTF-8, and 0x80 is a continuation byte with nothing before
    // it, so a conversion that checked or replaced characters would change this name.
    CheckNameRoundTrips(dir.path(), "cam\xFF\xFE-\x80.h264");
}

TEST_F(PlatformFiles, AppendedWritesLandAtTheEnd)
{
    const std::string path = In("log");
    Fd first(OpenForAppending(path));
    Fd second(OpenForAppending(path));
    ASSERT_GE(first.get(), 0);
    ASSERT_GE(second.get(), 0);
    EXPECT_EQ(Append(first.get(), "one\n", 4), 4);
    // Through a descriptor of its own, opened while the file was empty. Were it to write at its
    // own position it would land at 0, over the first line; appending gives 4 + 4 + 6 = 14 bytes.
    EXPECT_EQ(Append(second.get(), "two\n", 4), 4);
    EXPECT_EQ(Append(first.get(), "three\n", 6), 6);
    EXPECT_EQ(Sync(first.get()), 0);
    FileInfo info;
    ASSERT_EQ(Info(second.get(), info), 0);
    EXPECT_EQ(info.size, 14u);
    EXPECT_EQ(ReadWhole(path), "one\ntwo\nthree\n");

    Fd truncated(CreateOrTruncate(path));
    ASSERT_GE(truncated.get(), 0);
    ASSERT_EQ(Info(truncated.get(), info), 0);
    EXPECT_EQ(info.size, 0u);
}

TEST_F(PlatformFiles, FolderEntriesListNamesAndReportAMissingFolder)
{
    for (const char* name : {"x.h264", "y.h264", ".hidden"}) WriteWhole(In(name), "-");
    std::error_code ec;
    fs::create_directory(FsPath(In("sub")), ec);
    // Starts as neither success nor an error code, so the 0 expected below proves that the call
    // set it.
    int error = 1;
    std::vector<std::string> names = FolderEntries(dir.path(), &error);
    // The order in which a folder lists its entries is not fixed, so the names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "sub", "x.h264", "y.h264"}));
    // An empty list alone could also mean an empty folder; the error is what tells the two apart.
    EXPECT_TRUE(FolderEntries(In("missing"), &error).empty());
    EXPECT_EQ(error, -ENOENT);
}

TEST(PlatformPaths, TheLastSeparatorEndsTheFolder)
{
    EXPECT_EQ(LastSeparator("a/b/c.mp4"), 3u);
    EXPECT_EQ(LastSeparator("c.mp4"), std::string::npos);
    // Position 0 is a real answer, a file directly under the root, and must not be mixed up with
    // npos, which means no folder at all.
    EXPECT_EQ(LastSeparator("/c.mp4"), 0u);
}

}  // namespace
}  // namespace kestrel::test
