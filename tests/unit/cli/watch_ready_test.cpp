// When a watched folder's recording counts as complete, on a clock the test gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "cli/watch_ready.h"

namespace kestrel::cli {
namespace {

// Runs scripted histories of files through ReadyFiles and checks what it hands out at given
// moments. The times are plain numbers passed in by the steps, so no case has to wait. Scan,
// Write, Close and Gone each return a step to be run later, and a Take between them asks for the
// ready files and compares the list. The steps of a case run in order on one object, so each
// result depends on all that came before.
constexpr double kSettle = 10;
// Two versions of a file: a scan that reports a different stamp for the same path means the file
// has changed.
const FileStamp kOne{1000, 1};
const FileStamp kTwo{2000, 2};

using Step = std::function<void(ReadyFiles&)>;

// Only the pointer to the path is captured, so it must stay valid until the step runs; the string
// literals used here do.
Step Scan(const char* path, FileStamp stamp, double at)
{
    return [=](ReadyFiles& r) { r.Scanned(path, stamp, at); };
}
Step Write(const char* path) { return [=](ReadyFiles& r) { r.Writing(path); }; }
Step Close(const char* path) { return [=](ReadyFiles& r) { r.Complete(path); }; }
Step Gone(const char* path) { return [=](ReadyFiles& r) { r.Gone(path); }; }
// What TakeReady hands out at a time.
struct Take {
    double at;
    std::vector<std::string> ready;
};

TEST(ReadyFiles, WhenAFileIsHandedOut)
{
    struct Case {
        const char* what;
        std::vector<std::variant<Step, Take>> steps;
    };
    // The interval runs from the scan that first saw a stamp: kTwo seen at 8 is due at 18, not at
    // 17.9, and seeing it again at 17 does not restart it. After lost events, the scan made before
    // the loss does not count, so the file seen at 10 is due at 20.
    const Case cases[] = {
        {"unchanged over the interval, a file no event was seen for is complete, once",
         {Scan("d/a.h264", kOne, 0), Take{5, {}}, Scan("d/a.h264", kOne, 9.9), Take{9.9, {}}, Scan("d/a.h264", kOne, 10),
          Take{10, {"d/a.h264"}}, Scan("d/a.h264", kOne, 30), Take{30, {}}}},
        {"a change starts the interval again",
         {Scan("d/a.h264", kOne, 0), Scan("d/a.h264", kTwo, 8), Take{12, {}}, Scan("d/a.h264", kTwo, 17),
          Take{17.9, {}}, Take{18, {"d/a.h264"}}}},
        {"a reported write waits for its close, however long it rests",
         {Write("d/a.h264"), Scan("d/a.h264", kOne, 0), Scan("d/a.h264", kOne, 100), Take{1000, {}},
          Close("d/a.h264"), Take{1000, {"d/a.h264"}}, Scan("d/a.h264", kOne, 1001), Take{5000, {}}}},
        {"moved in or closed, a file is complete at once, scanned or not",
         {Close("d/b.h264"), Scan("d/a.h264", kOne, 0), Close("d/a.h264"), Take{0, {"d/a.h264", "d/b.h264"}}}},
        {"written and closed again, it arrives again",
         {Close("d/a.h264"), Take{0, {"d/a.h264"}}, Write("d/a.h264"), Take{1, {}}, Close("d/a.h264"),
          Take{2, {"d/a.h264"}}}},
        {"changed where no event tells (another machine), it arrives again once settled",
         {Scan("d/a.h264", kOne, 0), Take{10, {"d/a.h264"}}, Scan("d/a.h264", kTwo, 20), Take{29, {}},
          Scan("d/a.h264", kTwo, 30), Take{30, {"d/a.h264"}}, Take{60, {}}}},
        {"the version a close handed out is not handed out again by the scans",
         {Close("d/a.h264"), Take{0, {"d/a.h264"}}, Scan("d/a.h264", kOne, 1), Scan("d/a.h264", kOne, 50), Take{50, {}}}},
        {"deleted before it settled, nothing",
         {Scan("d/a.h264", kOne, 0), Gone("d/a.h264"), Take{20, {}}}},
        {"a scan that no longer sees a file forgets it; one seen again starts afresh",
         {Scan("d/a.h264", kOne, 0), [](ReadyFiles& r) { r.ScanOver("d", {}); }, Take{20, {}},
          Scan("d/a.h264", kOne, 25), Take{34, {}}, Take{35, {"d/a.h264"}}}},
        {"a scan of another folder forgets nothing here",
         {Scan("d/a.h264", kOne, 0), [](ReadyFiles& r) { r.ScanOver("e", {}); }, Take{10, {"d/a.h264"}}}},
        {"after lost events, a file waiting for its close settles instead",
         {Write("d/a.h264"), Scan("d/a.h264", kOne, 0), [](ReadyFiles& r) { r.EventsLost(); }, Take{9, {}},
          Scan("d/a.h264", kOne, 10), Take{19, {}}, Take{20, {"d/a.h264"}}}},
        {"handed out again when its earlier conversion still ran",
         {Close("d/a.h264"), Take{0, {"d/a.h264"}}, [](ReadyFiles& r) { r.Again("d/a.h264"); }, Take{0.5, {"d/a.h264"}},
          Take{1, {}}}},
        {"in name order",
         {Close("d/b.h264"), Close("d/A.h264"), Close("d/a_1.h264"), Take{0, {"d/A.h264", "d/a_1.h264", "d/b.h264"}}}},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that no file is remembered from the one before.
        ReadyFiles ready(kSettle);
        size_t n = 0;
        for (const auto& step : c.steps) {
            // Counted from 1 over steps of both kinds, so that a failure message points to the
            // place in the case's list.
            ++n;
            if (const Step* s = std::get_if<Step>(&step)) {
                (*s)(ready);
                continue;
            }
            const Take& t = std::get<Take>(step);
            // Asking changes the state: a file handed out here is not handed out at the next Take
            // unless something happens to it in between. An empty list is therefore a check as
            // well, that nothing comes too early or twice.
            EXPECT_EQ(ready.TakeReady(t.at), t.ready) << c.what << " (step " << n << ", at " << t.at << ")";
        }
    }
}

}  // namespace
}  // namespace kestrel::cli
