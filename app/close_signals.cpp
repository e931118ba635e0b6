#include "app/close_signals.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace kestrel {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// A handler may run on any thread at any moment: it touches only these lock-free atomics, the
// eventfd and write(2).
std::atomic<int> g_signal{0};
std::atomic<int> g_fd{-1};
std::atomic<const char*> g_unfinished{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free);

// The text is written into a slot the handler is not reading: the published one stays whole while
// the next is filled. Slots come round again only after three more conversions have started.
constexpr size_t kSlots = 4;
constexpr size_t kSlotSize = 16384;
char g_slots[kSlots][kSlotSize];
size_t g_nextSlot = 0;
std::mutex g_slotLock;

constexpr char kStopping[] =
    "kestrel: 正在关闭, 进行中的转换在下一条记录处结束 (再次发出信号则立即退出) / closing: the running conversion "
    "ends at its next record first (a second signal ends at once)\n";
constexpr char kEndedIdle[] = "kestrel: 立即退出 / a second signal ended it at once\n";

void WriteAll(const char* text, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

extern "C" void OnCloseSignal(int sig)
{
    const int savedErrno = errno;
    if (g_signal.exchange(sig) != 0) {
        const char* text = g_unfinished.load();
        if (text == nullptr) text = kEndedIdle;
        WriteAll(text, std::strlen(text));
        _exit(128 + sig);
    }
    WriteAll(kStopping, sizeof kStopping - 1);
    const uint64_t one = 1;
    // A full counter still reads as readable, so a failed write loses nothing.
    (void)!write(g_fd.load(), &one, sizeof one);
    errno = savedErrno;
}

// The longest start of text that fits max bytes without cutting a UTF-8 character.
size_t CutAt(const std::string& text, size_t max)
{
    if (text.size() <= max) return text.size();
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Bytes of the UTF-8 character at text[i], 0 when none starts there.
size_t Utf8Length(const std::string& text, size_t i)
{
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07;
    else return 0;
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

}  // namespace

std::string EscapeForTerminal(const std::string& name)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const size_t n = Utf8Length(name, i);
        const auto b = static_cast<unsigned char>(name[i]);
        // C0 controls, DEL and the C1 controls (U+0080..U+009F) can all drive a terminal.
        const bool control = n == 1 ? (b < 0x20 || b == 0x7F) : (n == 2 && b == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0);
        if (n == 0 || control) {
            const size_t bytes = n == 0 ? 1 : n;
            for (size_t k = 0; k < bytes; ++k) {
                const auto c = static_cast<unsigned char>(name[i + k]);
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
            i += bytes;
            continue;
        }
        out.append(name, i, n);
        i += n;
    }
    return out;
}

bool InstallCloseSignals()
{
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return false;
    g_fd = fd;
    struct sigaction sa {};
    sa.sa_handler = OnCloseSignal;
    sigemptyset(&sa.sa_mask);
    // The other close signals wait while a handler runs, so two at once still count as two in turn.
    for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
    // Reads and writes of the conversion threads go on instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        if (sigaction(sig, &sa, nullptr) != 0) return false;
    return true;
}

int CloseSignalFd() { return g_fd.load(); }

int TakeCloseSignal()
{
    uint64_t count = 0;
    const int fd = g_fd.load();
    if (fd >= 0) (void)!read(fd, &count, sizeof count);
    return g_signal.load();
}

void SetUnfinishedText(const std::string& text)
{
    if (text.empty()) {
        g_unfinished = nullptr;
        return;
    }
    std::lock_guard<std::mutex> lock(g_slotLock);
    char* slot = g_slots[g_nextSlot];
    g_nextSlot = (g_nextSlot + 1) % kSlots;
    size_t n = CutAt(text, kSlotSize - 2);
    std::memcpy(slot, text.data(), n);
    if (n == 0 || slot[n - 1] != '\n') slot[n++] = '\n';
    slot[n] = '\0';
    g_unfinished = slot;
}

std::string UnfinishedConversionText(const std::string& input, const std::string& output, size_t laterInFolder)
{
    const std::string in = EscapeForTerminal(input);
    const std::string out = EscapeForTerminal(output);
    const size_t slash = output.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    // Long names are cut in the temporary one; its start is enough to find it.
    const std::string part = EscapeForTerminal(folder + "/." + name.substr(0, CutAt(name, 200)) + "*.part");
    const std::string later = std::to_string(laterInFolder);
    std::string text = "kestrel: 立即退出: [" + in + "] -> [" + out + "] 未完成, 临时文件 " + part +
                       " 留在原处 (下次转换到同一文件时删除), 原有的 " + out + " 保持不变";
    if (laterInFolder > 0) text += "; 文件夹中其后的 " + later + " 个录像未转换";
    text += "\nkestrel: a second signal ended it at once: the conversion of " + in + " into " + out +
            " was cut short; its temporary file " + part +
            " is left behind (the next conversion onto that name removes it), and an earlier " + out + " is as it was";
    if (laterInFolder > 0) text += "; the " + later + " recordings after it in the folder were not converted";
    return text + "\n";
}

}  // namespace kestrel
