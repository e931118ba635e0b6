// kestrel-bench-info-io: what kestrel-convert --info reads of a recording to describe it and find
// its activity. Drops the file's pages from the page cache first (so read_bytes counts what the
// disk delivers, read-ahead included), describes it, and prints the process's rchar (bytes the
// reads asked for) and read_bytes (bytes fetched from storage) from /proc/self/io against the size.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/info_facts.h"

namespace {

void ReadIo(unsigned long long& rchar, unsigned long long& readBytes)
{
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") rchar = value;
        if (key == "read_bytes:") readBytes = value;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrel-bench-info-io RECORDING\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    close(fd);
    unsigned long long rchar0 = 0, bytes0 = 0, rchar1 = 0, bytes1 = 0;
    ReadIo(rchar0, bytes0);
    const auto start = std::chrono::steady_clock::now();
    const kestrel::cli::RecordingFacts facts = kestrel::cli::ReadRecordingFacts(argv[1]);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ReadIo(rchar1, bytes1);
    if (!facts.scanned) {
        std::fprintf(stderr, "%s: not read\n", argv[1]);
        return 1;
    }
    const double size = static_cast<double>(facts.size);
    std::printf("size %llu rchar %llu (%.4f of the size) read_bytes %llu (%.4f) busy %zu ms %.0f\n",
                static_cast<unsigned long long>(facts.size), rchar1 - rchar0, (rchar1 - rchar0) / size, bytes1 - bytes0,
                (bytes1 - bytes0) / size, facts.activity.busy.size(), ms);
    return 0;
}
