// kestrel-bench-copy: the least I/O a conversion must do. Reads the whole recording in the reader's
// block size and writes as many bytes as its MP4 has, in the MP4 writer's block size, into a file
// of the output folder. Its time is what kestrel-convert cannot go below on this disk.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestrel-bench-copy RECORDING OUTPUT_FOLDER MP4_BYTES\n");
        return 2;
    }
    constexpr size_t READ_BLOCK = 256 * 1024;  // RecordReader's stdio buffer
    constexpr size_t WRITE_BLOCK = 64 * 1024;  // Mp4Output's I/O buffer
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    const std::string outPath = std::string(argv[2]) + "/copy-floor.bin";
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        std::perror("kestrel-bench-copy");
        return 1;
    }
    std::vector<char> buf(READ_BLOCK, 'x');
    ssize_t n = 0;
    while ((n = read(in, buf.data(), buf.size())) > 0) {
    }
    unsigned long long left = std::strtoull(argv[3], nullptr, 10);
    while (left > 0) {
        const size_t chunk = left < WRITE_BLOCK ? static_cast<size_t>(left) : WRITE_BLOCK;
        if (write(out, buf.data(), chunk) != static_cast<ssize_t>(chunk)) {
            std::perror("kestrel-bench-copy: write");
            return 1;
        }
        left -= chunk;
    }
    const bool ok = n == 0 && close(out) == 0;
    close(in);
    unlink(outPath.c_str());
    return ok ? 0 : 1;
}
