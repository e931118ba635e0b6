#include "ui/outcome_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace kestrel {

namespace {

struct ErrnoText {
    int error;
    const char* text;
};

// The errors a stick, a full disk or a folder's permissions bring; others keep strerror's text.
constexpr ErrnoText kErrnoTexts[] = {
    {EACCES, "权限不足"},
    {EPERM, "不允许的操作"},
    {ENOENT, "文件或文件夹不存在"},
    {ENOTDIR, "不是文件夹"},
    {EISDIR, "是文件夹"},
    {EIO, "输入/输出错误"},
    {ENOSPC, "磁盘空间不足"},
#ifdef EDQUOT  // not in the Windows C runtime
    {EDQUOT, "超出磁盘配额"},
#endif
    {EROFS, "只读文件系统"},
    {EFBIG, "文件太大"},
    {EMFILE, "打开的文件太多"},
    {ENFILE, "系统中打开的文件太多"},
    {ENOMEM, "内存不足"},
    {ENAMETOOLONG, "文件名太长"},
    {ELOOP, "符号链接层数过多"},
    {EEXIST, "文件已存在"},
    {EAGAIN, "资源暂时不可用"},
    {EBUSY, "设备或资源忙"},
    {ENODEV, "设备不存在"},
    {ENXIO, "设备或地址不存在"},
#ifdef ESTALE
    {ESTALE, "文件句柄已失效"},
#endif
    {ENOTCONN, "未连接"},
    {ETIMEDOUT, "连接超时"},
    {EINVAL, "无效的参数"},
    {EXDEV, "不能跨文件系统"},
};

struct Phrase {
    const char* english;
    const char* chinese;
};

// Whole reasons, or the part before ": " of one.
constexpr Phrase kPhrases[] = {
    {"empty file", "空文件"},
    {"not a recording: bad first record header", "不是可识别的录像"},
    {"not a recording: first record has no payload", "不是可识别的录像: 第一条记录没有内容"},
    {"not a recording: the first key frame's parameter sets are corrupt", "不是可识别的录像: 第一个关键帧的参数集已损坏"},
    {"not a recording: does not begin with a video key frame", "不是可识别的录像: 不是以视频关键帧开头"},
    {"not a recording", "不是可识别的录像"},
    {"a folder, not a recording", "是文件夹, 不是录像"},
    {"not a regular file (a pipe, device or socket)", "不是普通文件 (管道、设备或套接字)"},
    {"the first key frame cannot be decoded", "第一个关键帧无法解码"},
    {"no picture comes out of it", "解码不出图像"},
    {"no decoder for its codec", "没有该编码的解码器"},
    {"cannot open", "无法打开"},
    {"the output path names the recording itself", "输出文件就是录像本身"},
    {"the output path holds a recording", "输出文件是一个录像"},
    {"output path too short", "输出路径太短"},
    {"out of memory", "内存不足"},
    {"could not open the AAC encoder", "无法打开 AAC 编码器"},
    {"the AAC encoder failed", "AAC 编码器出错"},
    {"cannot start a thread", "无法启动线程"},
    {"another conversion is writing it", "另一个转换正在写入该文件"},
    {"the name is longer than 255 bytes", "文件名超过 255 字节"},
    {"a folder stands at the output name", "输出文件名处是一个文件夹"},
    {"the path is too long for the temporary file", "路径太长, 无法创建临时文件"},
    {"the temporary file was replaced", "临时文件被替换"},
    {"Invalid data found when processing input", "数据无效"},
};

const char* PhraseFor(const std::string& english)
{
    for (const Phrase& p : kPhrases)
        if (english == p.english) return p.chinese;
    return nullptr;
}

// A text strerror gives in this process, in its locale, as its errno's Chinese.
const char* ErrnoTextFor(const std::string& text)
{
    for (const ErrnoText& e : kErrnoTexts)
        if (text == std::strerror(e.error)) return e.text;
    return nullptr;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Clock(double seconds)
{
    const auto ms = static_cast<int64_t>(seconds * 1000 + 0.5);
    char text[48];
    const int64_t h = ms / 3600000;
    const int64_t m = ms / 60000 % 60;
    const int64_t s = ms / 1000 % 60;
    if (h > 0)
        std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, h, m, s, ms % 1000);
    else
        std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ".%03" PRId64, m, s, ms % 1000);
    return text;
}

std::string LastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Count(const char* what, size_t n) { return std::string(what) + " " + std::to_string(n) + " 个"; }

// What the outcome was, with its reason, as a summary line names it.
std::string Verdict(const ConversionOutcome& outcome)
{
    if (outcome.stopped) return outcome.earlierKept ? "已停止, 原有的文件保持不变" : "已停止";
    switch (outcome.result) {
    case ConversionResult::FormatError:
        return "格式不正确: 第 " + std::to_string(outcome.malformedRecord) + " 条记录 (第 " +
               std::to_string(outcome.malformedOffset) + " 字节, 录像时间 " + Clock(outcome.malformedSeconds) +
               ") 损坏, 之前的内容已转换";
    case ConversionResult::Refused:
        return "无法转换: " + ChineseReason(outcome.reason);
    case ConversionResult::Failed:
    case ConversionResult::ReadError:
        return "转换失败: " + ChineseReason(outcome.reason);
    case ConversionResult::Converted:
        break;
    }
    return "转换完成";
}

}  // namespace

std::string ChineseErrno(int error)
{
    for (const ErrnoText& e : kErrnoTexts)
        if (e.error == error) return e.text;
    return std::strerror(error);
}

std::string ChineseReason(const std::string& reason)
{
    if (const char* whole = PhraseFor(reason)) return whole;
    if (const char* error = ErrnoTextFor(reason)) return error;
    const size_t colon = reason.find(": ");
    const std::string head = reason.substr(0, colon);
    const std::string tail = colon == std::string::npos ? std::string() : ChineseReason(reason.substr(colon + 2));
    std::string chinese;
    unsigned long long offset = 0;
    if (const char* phrase = PhraseFor(head))
        chinese = phrase;
    else if (StartsWith(head, "could not create "))
        chinese = "无法创建输出文件";  // the status line names the file
    else if (std::sscanf(head.c_str(), "read error at byte %llu", &offset) == 1)
        chinese = "读取错误 (第 " + std::to_string(offset) + " 字节)";
    else
        return reason;
    return tail.empty() ? chinese : chinese + ": " + tail;
}

std::string FolderErrorText(const std::string& folder, const std::error_code& error)
{
    return "无法读取文件夹 [" + folder + "]: " + ChineseErrno(error.value());
}

std::string FolderUnreadableText(const std::string& folder, const std::error_code& error)
{
    return "状态: " + FolderErrorText(folder, error);
}

std::string FolderEmptyText(const std::string& folder) { return "状态: [" + folder + "] 中没有录像"; }

std::string OutcomeStatusText(const ConversionOutcome& outcome, const std::string& inName, const std::string& outName)
{
    if (outcome.result == ConversionResult::Refused && !outcome.stopped)
        return "状态: [" + inName + "] " + Verdict(outcome);
    if (!outcome.stopped && (outcome.result == ConversionResult::Converted || outcome.result == ConversionResult::FormatError))
        return std::string();
    return "状态: [" + inName + "] -> [" + outName + "] " + Verdict(outcome);
}

bool IsBareFailureText(const std::string& text)
{
    static const std::string kEnd = "] 转换失败";
    return StartsWith(text, "状态: [") && text.size() >= kEnd.size() &&
           text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

void FolderTally::Add(const std::string& input, const ConversionOutcome& outcome)
{
    if (outcome.stopped) {
        ++stopped;
    } else {
        switch (outcome.result) {
        case ConversionResult::Converted:
            ++converted;
            return;
        case ConversionResult::FormatError:
            ++malformed;
            break;
        case ConversionResult::Refused:
            ++refused;
            break;
        case ConversionResult::Failed:
        case ConversionResult::ReadError:
            ++failed;
            break;
        }
    }
    problems.push_back(LastComponent(input) + ": " + Verdict(outcome));
}

std::string TallyStatusText(const FolderTally& tally)
{
    std::string text = "状态: " + Count("完成", tally.converted);
    if (tally.malformed > 0) text += ", " + Count("格式不正确", tally.malformed);
    if (tally.refused > 0) text += ", " + Count("无法转换", tally.refused);
    if (tally.failed > 0) text += ", " + Count("失败", tally.failed);
    if (tally.stopped > 0) text += ", " + Count("已停止", tally.stopped);
    if (!tally.folderError.empty()) text += "; " + tally.folderError;
    return text;
}

TallyReport ReportOf(const FolderTally& tally)
{
    TallyReport report;
    if (tally.problems.empty()) {
        report.heading = tally.folderError;
        return report;
    }
    const size_t total = tally.converted + tally.malformed + tally.refused + tally.failed + tally.stopped;
    report.heading = std::to_string(total) + " 个录像中 " + std::to_string(tally.problems.size()) + " 个未能完整转换:";
    if (!tally.folderError.empty()) report.details = tally.folderError + "\n";
    for (const std::string& line : tally.problems) report.details += line + "\n";
    report.details.pop_back();
    return report;
}

}  // namespace kestrel
