/*
 * Turns a recording's activity into the text report and the JSON. FindActivity must fill the busy
 * stretches and their cuts first, as ActivityText and ActivityJson only read them. The text draws
 * a bar graph with clock marks below it and ends with a ready command line for each cut; the JSON
 * carries byte sums and the same stretches.
 */
#include "cli/activity.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "cli/console.h"
#include "cli/i18n.h"
#include "common/text.h"
#include "platform/console.h"

namespace kestrel::cli {

namespace {

// Below this a recording has no quiet level of its own to be judged against.
constexpr double kShortestSeconds = 10;
constexpr size_t kDefaultColumns = 80;
// The JSON's activity has at most this many buckets: an hour of seconds.
constexpr size_t kMaxJsonBuckets = 3600;

// Each bar fills one column but takes three bytes in UTF-8, so a graph's size() is not its width.
const char* const kLevels[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// "  timeline: " and its like, as the other labels of --info: twelve columns or more.
std::string Label(const char* label)
{
    std::string text = "  " + std::string(_(label));
    // Measured in columns, not bytes, because a translated label may hold wide characters. A label
    // of 12 columns or more still gets one space.
    const size_t width = DisplayWidth(text);
    return text + std::string(width < 12 ? 12 - width : 1, ' ');
}

std::string Hms(double seconds) { return ClockText(seconds, {.hours = true}); }

// A time as --from and --to take it, with milliseconds only where it has them.
std::string ClockArgument(double seconds)
{
    // Half a millisecond of tolerance: 12.0004 counts as whole, 12.5 keeps its milliseconds.
    const bool whole = std::fabs(seconds - std::round(seconds)) < 0.0005;
    return ClockText(seconds, {.millis = !whole});
}

// Draws u as width columns. Negative values mark buckets without a measure; they stay out of the
// scale and show as blanks.
std::string Graph(const std::vector<double>& u, size_t width)
{
    std::vector<double> valid;
    for (double v : u)
        if (v >= 0) valid.push_back(v);
    if (valid.empty()) return std::string(width, ' ');
    // Reorders only the copy, as the columns below need u in time order. For an even count this
    // takes the upper of the two middle values.
    std::nth_element(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() / 2), valid.end());
    const double median = valid[valid.size() / 2];
    // The floor of three medians keeps a steady recording low: if all values are 1, top is 3 and
    // each bar is ceil(8/3) = 3 of 8, not full height.
    const double top = std::max(*std::max_element(valid.begin(), valid.end()), 3 * median);
    std::string line;
    const size_t n = u.size();
    for (size_t c = 0; c < width; ++c) {
        // The busiest bucket under each column, so that a short burst still shows.
        const size_t from = c * n / width;
        // At least one bucket per column, even with fewer buckets than columns: 10 buckets on 40
        // columns give column 1 the range 0 to 1. With 100 buckets it covers 2 to 5, the end
        // excluded.
        const size_t to = std::max(from + 1, (c + 1) * n / width);
        double v = -1;
        for (size_t i = from; i < std::min(n, to); ++i) v = std::max(v, u[i]);
        if (v < 0) {
            line += ' ';
            continue;
        }
        // top is 0 when all valid values are 0, and the test avoids that division. A zero under a
        // higher top gives level 0, which the clamp lifts to the lowest bar.
        const int level = top > 0 ? static_cast<int>(std::ceil(8 * v / top)) : 1;
        line += kLevels[std::clamp(level, 1, 8) - 1];
    }
    return line;
}

// Clock times under the graph, at a round step that leaves room between them.
std::string Marks(double duration, size_t width)
{
    static const double kSteps[] = {1,    2,    5,    10,    15,    30,    60,    120,    300,    600,
                                    900,  1800, 3600, 7200,  10800, 21600, 43200, 86400, 172800, 604800};
    // The label of the end time stands for the widest one.
    const size_t labelWidth = ClockText(duration).size();
    double step = 0;
    for (double s : kSteps) {
        // Takes the smallest step whose share of the width holds a label and two spaces. For 3600
        // s on 68 columns and labels of 7, 300 s gives 5.7 columns, too few for 9, and 600 s gives
        // 11.3.
        if (s * static_cast<double>(width) / duration >= static_cast<double>(labelWidth + 2)) {
            step = s;
            break;
        }
    }
    // No step fits, so there are no marks; a step of 0 would also keep the loop below from ending.
    if (step == 0) return "";
    std::string line;
    for (double t = 0; t <= duration; t += step) {
        const std::string label = ClockText(t);
        const auto at = static_cast<size_t>(std::lround(t / duration * static_cast<double>(width)));
        if (at + label.size() > width) break;
        // Drops a label that would touch the one before; only the first may start without a space.
        if (at < line.size() + (line.empty() ? 0 : 1)) continue;
        line += std::string(at - line.size(), ' ') + label;
    }
    return line;
}

}  // namespace

void FindActivity(ActivityFacts& facts)
{
    // Cleared before the early return, so reused facts keep no stretches of an earlier recording.
    facts.busy.clear();
    facts.cuts.clear();
    if (facts.activity.Duration() < kShortestSeconds) return;
    facts.busy = FindBusy(facts.activity);
    facts.cuts = CutsAround(facts.activity, facts.busy);
}

size_t ReportColumns()
{
    size_t columns = 0;
    size_t rows = 0;
    // A terminal under 20 columns is treated like no terminal and gets the default width.
    if (platform::IsTerminal(platform::Stream::Out) && platform::TerminalSize(platform::Stream::Out, columns, rows) &&
        columns >= 20)
        return columns;
    return kDefaultColumns;
}

std::string ShellWord(const std::string& path)
{
    bool plain = !path.empty();
    // Bytes from 0x80 up pass as plain, so UTF-8 names stay readable. The unsigned type keeps them
    // in the range isalnum accepts.
    for (unsigned char c : path)
        plain = plain && (std::isalnum(c) || c >= 0x80 || std::string_view("_./:,+=@%-").find(static_cast<char>(c)) != std::string_view::npos);
    if (plain && path[0] != '-') return path;
    std::string word = "'";
    // A quote cannot stand inside single quotes, so it closes them, adds an escaped one and
    // reopens: it's becomes 'it'\''s'.
    for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string ActivityText(const ActivityFacts& facts, const std::string& path, size_t columns)
{
    const Activity& a = facts.activity;
    const double duration = a.Duration();
    if (duration < kShortestSeconds || a.buckets.empty()) return "";
    const std::string label = Label(N_("timeline:"));
    const size_t indent = DisplayWidth(label);
    // Leaves the last column free: 80 columns with an indent of 12 give 67. Narrow output still
    // gets 10, even if the line then wraps.
    const size_t width = columns > indent + 10 ? columns - indent - 1 : 10;
    std::string text = label + Graph(NormalisedActivity(a), width) + "\n";
    const std::string marks = Marks(duration, width);
    if (!marks.empty()) text += std::string(indent, ' ') + marks + "\n";
    std::string list;
    for (const BusyStretch& s : facts.busy) list += (list.empty() ? "" : ", ") + Hms(s.start) + "-" + Hms(s.end);
    text += Label(N_("activity:")) + (list.empty() ? std::string(_("none")) : list) + "\n";
    for (const CutSpan& cut : facts.cuts)
        text += std::string(indent, ' ') + "kestrel-convert --from " + ClockArgument(cut.from) + " --to " +
                ClockArgument(cut.to) + " " + ShellWord(path) + "\n";
    return text;
}

void ActivityJson(Json& object, const ActivityFacts& facts, bool known)
{
    // Null says the activity is unknown, unlike an empty busy list, which says none was found.
    if (!known) {
        object["activity"] = nullptr;
        object["busy"] = nullptr;
        return;
    }
    const Activity& a = facts.activity;
    // Rounds up to stay within the limit: 3600 buckets merge by 1, 3601 by 2 into 1801. The
    // minimum of 1 keeps the loop advancing.
    const size_t merge = std::max<size_t>(1, (a.buckets.size() + kMaxJsonBuckets - 1) / kMaxJsonBuckets);
    Json bytes = Json::array();
    for (size_t i = 0; i < a.buckets.size(); i += merge) {
        uint64_t sum = 0;
        for (size_t j = i; j < std::min(a.buckets.size(), i + merge); ++j) sum += a.buckets[j].bytes;
        bytes.push_back(sum);
    }
    Json activity;
    // Scaled by the merge so that readers can still place each sum in time; the last one may cover
    // less.
    activity["bucket_seconds"] = static_cast<int64_t>(a.bucketSeconds) * static_cast<int64_t>(merge);
    activity["bytes"] = std::move(bytes);
    object["activity"] = std::move(activity);
    Json busy = Json::array();
    for (size_t i = 0; i < facts.busy.size(); ++i) {
        Json item;
        item["start"] = Rounded(facts.busy[i].start);
        item["end"] = Rounded(facts.busy[i].end);
        // Pairs by index: cuts must hold an entry for each busy stretch, in the same order.
        item["from"] = Rounded(facts.cuts[i].from);
        item["to"] = Rounded(facts.cuts[i].to);
        busy.push_back(std::move(item));
    }
    object["busy"] = std::move(busy);
}

}  // namespace kestrel::cli
