#include "recording/record_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace kestrel {

namespace {

constexpr size_t READ_BUFFER_SIZE = 256 * 1024;

}  // namespace

PayloadBuffer AllocatePayloadBuffer()
{
    return PayloadBuffer(static_cast<uint8_t*>(std::calloc(AVHEAD_MAX_LENGTH + PAYLOAD_PADDING, 1)));
}

bool RecordReader::Open(const char* path, std::string* why)
{
    Close();
    auto fail = [&](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    // Non-blocking, so a FIFO without a writer cannot hold the open; regular files ignore the flag.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool isDir = S_ISDIR(st.st_mode);
        close(fd);
        return fail(isDir ? "a folder, not a recording" : "not a regular file (a pipe, device or socket)");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_pFile = fdopen(fd, "rb");
    if (m_pFile == nullptr) {
        const int error = errno;
        close(fd);
        return fail(std::string("cannot open: ") + std::strerror(error));
    }
    if (!m_pReadBuffer) m_pReadBuffer.reset(new (std::nothrow) char[READ_BUFFER_SIZE]);
    if (m_pReadBuffer) std::setvbuf(m_pFile, m_pReadBuffer.get(), _IOFBF, READ_BUFFER_SIZE);
    m_nSize = static_cast<uint64_t>(st.st_size);
    return true;
}

void RecordReader::Close()
{
    if (m_pFile != nullptr) std::fclose(m_pFile);
    m_pFile = nullptr;
    m_nPosition = 0;
    m_nSize = 0;
}

size_t RecordReader::ReadHeader(AvHead& head)
{
    head.Clear();
    if (m_pFile == nullptr) return 0;
    size_t n = std::fread(head.bytes, 1, AVHEAD_SIZE, m_pFile);
    m_nPosition += n;
    return n;
}

size_t RecordReader::ReadPayload(uint8_t* buf, uint32_t length)
{
    size_t n = m_pFile != nullptr && length > 0 ? std::fread(buf, 1, length, m_pFile) : 0;
    m_nPosition += n;
    if (n < length) std::memset(buf + n, 0, length - n);
    return n;
}

bool RecordReader::Rewind()
{
    if (m_pFile == nullptr) return false;
    m_nPosition = 0;
    return fseeko(m_pFile, 0, SEEK_SET) == 0;
}

bool RecordReader::Identity(uint64_t& dev, uint64_t& ino) const
{
    struct stat st {};
    if (m_pFile == nullptr || fstat(fileno(m_pFile), &st) != 0) return false;
    dev = static_cast<uint64_t>(st.st_dev);
    ino = static_cast<uint64_t>(st.st_ino);
    return true;
}

}  // namespace kestrel
