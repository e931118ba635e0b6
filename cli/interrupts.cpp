#include "cli/interrupts.h"

#include <algorithm>

#include "cli/i18n.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kestrel::cli {

struct Interrupts::Shared {
    // A slot's own line: fixed storage, written only while the slot is idle, so a handler that
    // reads it never meets memory that was freed.
    struct SlotText {
        char text[4096];
        std::atomic<size_t> size{0};
    };
    static constexpr long kOwnText = -2;

    Shared(StopFlag& s, std::vector<std::string> t, size_t n)
        : stop(s), texts(std::move(t)), running(std::make_unique<std::atomic<long>[]>(n)),
          slotTexts(std::make_unique<SlotText[]>(n)), slots(n)
    {
        for (size_t i = 0; i < slots; ++i) running[i] = -1;
    }
    StopFlag& stop;
    const std::vector<std::string> texts;  // never changed while signals are handled
    std::unique_ptr<std::atomic<long>[]> running;
    std::unique_ptr<SlotText[]> slotTexts;
    const size_t slots;
    std::atomic<int> first{0};
    std::atomic<int> count{0};
};

namespace {

static_assert(std::atomic<long>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// A handler has no user pointer, hence the one global.
std::atomic<Interrupts::Shared*> g_shared{nullptr};

void WriteWhenPossible(const std::string& text) { platform::WriteToStderrWhilePossible(text.data(), text.size()); }

// Safe in a signal handler throughout: lock-free atomics, and the seam's write and end on text made
// before the run.
void OnSignal(int sig)
{
    Interrupts::Shared* s = g_shared.load();
    if (s == nullptr) return;
    if (s->count.fetch_add(1) == 0) {
        s->first.store(sig);
        s->stop.store(true);
        return;
    }
    for (size_t i = 0; i < s->slots; ++i) {
        const long task = s->running[i].load();
        if (task >= 0 && static_cast<size_t>(task) < s->texts.size()) WriteWhenPossible(s->texts[static_cast<size_t>(task)]);
        if (task == Interrupts::Shared::kOwnText)
            platform::WriteToStderrWhilePossible(s->slotTexts[i].text, s->slotTexts[i].size.load());
    }
    platform::EndProcessNow(128 + sig);
}

}  // namespace

std::string LeftBehindText(const std::string& output, bool earlier)
{
    const std::string name = platform::BaseName(output);
    return TerminalSafe("kestrel-convert: " +
                        (earlier ? Fmt(_("ended at once while writing {1}: its hidden temporary .part file is left "
                                         "beside it; an earlier {2} is as it was"),
                                       {output, name})
                                 : Fmt(_("ended at once while writing {1}: it was not made; its hidden temporary .part "
                                         "file is left where it would be"),
                                       {output}))) +
           "\n";
}

// The seam's thread waits for the requests; a new terminal size only marks the progress for its
// next redraw, as the console's lock may be held by a write that nobody reads.
Interrupts::Interrupts(StopFlag& stop, Console& console, std::vector<std::string> leftBehind, size_t slots)
    : m_shared(std::make_unique<Shared>(stop, std::move(leftBehind), slots)), m_console(console)
{
    g_shared = m_shared.get();
    m_requests = std::make_unique<platform::StopRequests>(OnSignal, [this] { m_console.Resized(); });
}

Interrupts::~Interrupts()
{
    m_requests.reset();
    g_shared = nullptr;
}

void Interrupts::Running(size_t slot, size_t task) { m_shared->running[slot] = static_cast<long>(task); }
void Interrupts::Idle(size_t slot) { m_shared->running[slot] = -1; }

void Interrupts::RunningWith(size_t slot, const std::string& text)
{
    m_shared->running[slot] = -1;
    Shared::SlotText& own = m_shared->slotTexts[slot];
    const size_t size = std::min(text.size(), sizeof own.text);
    std::copy_n(text.data(), size, own.text);
    own.size = size;
    m_shared->running[slot] = Shared::kOwnText;
}
int Interrupts::Signal() const { return m_shared->first.load(); }

}  // namespace kestrel::cli
