// A wait that spins before it sleeps, for waits mostly shorter than a sleep and the wake-up that
// ends it.
#pragma once

#include <algorithm>
#include <chrono>

namespace kestrel {

// Where a spin runs out (more busy threads than cores), the next one is half as long, so the
// waiter soon sleeps at once; where it succeeds, twice as long, up to the most.
class SpinBudget {
public:
    SpinBudget(std::chrono::microseconds least, std::chrono::microseconds most)
        : m_least(least), m_most(most), m_limit(most)
    {
    }

    // Spins until ready() or the budget runs out; ready()'s last answer.
    template <typename Ready>
    bool Spin(Ready ready)
    {
        const auto until = std::chrono::steady_clock::now() + m_limit;
        while (!ready()) {
            for (int i = 0; i < 64; ++i) Relax();
            if (std::chrono::steady_clock::now() >= until) {
                m_limit = std::max(m_least, m_limit / 2);
                return false;
            }
        }
        m_limit = std::min(m_most, m_limit * 2);
        return true;
    }

    std::chrono::microseconds Limit() const { return m_limit; }

private:
    static void Relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    const std::chrono::microseconds m_least;
    const std::chrono::microseconds m_most;
    std::chrono::microseconds m_limit;
};

}  // namespace kestrel
