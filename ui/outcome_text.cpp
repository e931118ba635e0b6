/*
 * Turns the results of conversions and folder jobs into Chinese text for the window. A problem
 * gets its words in ChineseReason, which picks a sentence by the problem's message and fills in
 * its values. Verdict sets that reason into a phrase on what became of one recording, and both the
 * single status line and the folder tally are built from it. A folder job's outcomes go through
 * FolderTally::Add first; TallyStatusText and ReportOf then read the counters and lines gathered
 * there.
 */
#include "ui/outcome_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/problem_words.h"
#include "common/text.h"

namespace kestrel {

namespace {

// One row of the table ChineseErrno searches. The text points to a string literal, so the table is
// a compile-time constant and owns nothing.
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

// The window's words for each message of the core; {1}, {2}, ... are its values.
const char* ChineseFormat(Message message)
{
    // Without a default label, a compiler that checks enum switches can point out a Message that
    // has no sentence; the return after the switch serves values outside the enumerators. A
    // sentence may leave a value out or use it twice: SheetTooLarge with the value 1000 reads
    // "缩略图表会大于 1000 x 1000 像素".
    switch (message) {
    case Message::None:
    case Message::Count: return "";
    case Message::NoRecordingGiven: return "没有给出录像";
    case Message::EmptyFile: return "空文件";
    case Message::BadFirstHeader: return "不是可识别的录像";
    case Message::FirstRecordEmpty: return "不是可识别的录像: 第一条记录没有内容";
    case Message::ParameterSetsCorrupt: return "不是可识别的录像: 第一个关键帧的参数集已损坏";
    case Message::NoKeyFrameFirst: return "不是可识别的录像: 不是以视频关键帧开头";
    case Message::Folder: return "是文件夹, 不是录像";
    case Message::NotRegularFile: return "不是普通文件 (管道、设备或套接字)";
    case Message::CannotOpen: return "无法打开: {1}";
    case Message::ReadError: return "读取错误 (第 {1} 字节): {2}";
    case Message::NotReadWhole: return "录像无法完整读取: {1}";
    case Message::KeyFrameUndecodable: return "第一个关键帧无法解码: {1}";
    case Message::ClipKeyFrameUndecodable: return "片段的第一个关键帧无法解码: {1}";
    case Message::NoDecoder: return "没有该编码的解码器";
    case Message::NoPicture: return "解码不出图像";
    case Message::ClipStartsAfterEnd: return "片段从 {1} 开始, 已在录像结束之后 (录像长 {2})";
    case Message::ClipEndsBeforeStart: return "片段在 {1} 结束, 不在开始 ({2}) 之后";
    case Message::ClipHoldsNoFrame: return "片段中没有视频帧";
    case Message::CannotJoin: return "无法拼接 {1}: {2}";
    case Message::JoinedIsHevc: return "是 H.265, 而 {1} 是 H.264";
    case Message::JoinedIsH264: return "是 H.264, 而 {1} 是 H.265";
    case Message::JoinedSizeDiffers: return "画面为 {1}, 而 {2} 为 {3}";
    case Message::JoinedRateDiffers: return "帧率为 {1} fps, 而 {2} 为 {3} fps";
    case Message::JoinedIsOutput: return "它就是输出文件";
    case Message::OutputPathTooShort: return "输出路径太短";
    case Message::OutputNamesRecording: return "输出文件就是录像本身";
    case Message::OutputHoldsRecording: return "输出文件是一个录像";
    case Message::CannotCreate: return "无法创建输出文件: {2}";  // the status line names the file
    case Message::NameTooLong: return "文件名超过 {1} 字节";
    case Message::PathTooLong: return "路径超过 {1} 字节";
    case Message::FolderAtOutputName: return "输出文件名处是一个文件夹";
    case Message::PathTooLongForTemporary: return "路径太长, 无法创建临时文件";
    case Message::AnotherConversionWriting: return "另一个转换正在写入该文件";
    case Message::TemporaryReplaced: return "临时文件被替换";
    case Message::WriteFailed: return "{2}";  // after "转换失败", on the line that names the file
    case Message::NoFrameWritten: return "没有写入任何视频帧";
    case Message::NotRegularFileAt: return "无法写入 {1}: 那里不是普通文件";
    case Message::OutOfMemory: return "内存不足";
    case Message::CannotStartThread: return "无法启动线程: {1}";
    case Message::SystemError: return "系统调用失败: {1}";
    case Message::AacOpenFailed: return "无法打开 AAC 编码器";
    case Message::AacFailed: return "AAC 编码器出错";
    case Message::Errno: return "{1}";
    case Message::Libav: return "libav 错误 {1}";
    case Message::InvalidData: return "数据无效";
    case Message::ManifestCannotOpen: return "无法打开清单 {1}: {2}";
    case Message::ManifestUnusable: return "无法使用清单 {1}: {2}";
    case Message::ManifestNotAFile: return "不是普通文件";
    case Message::ManifestIsRecording: return "它是录像 {1}";
    case Message::ManifestIsMp4: return "它是 MP4 文件 {1}";
    case Message::ManifestMayBecomeOne: return "无法使用清单 {1}: 录像或 MP4 文件可能会用到这个名称";
    case Message::UnhashedRecording: return "未写入清单: {1} 无法完整读取, 没有 SHA-256";
    case Message::UnhashedMp4: return "未写入清单: MP4 文件没有 SHA-256";
    case Message::ManifestWriteFailed: return "写入清单 {1} 失败: {2}";
    case Message::PictureNotScalable: return "第一个画面无法缩放";
    case Message::PngEncoderFailed: return "PNG 编码器缺失或出错";
    case Message::SheetSizeOutOfBounds: return "缩略图表的尺寸超出范围";
    case Message::SheetTooLarge: return "缩略图表会大于 {1} x {1} 像素";
    }
    return "";
}

// Searching backwards from position 0 can match only at the very start, so the rest of a long text
// is not scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Clock(double seconds) { return ClockText(seconds, {.millis = true}); }

std::string LastComponent(const std::string& path)
{
    // "a/b.h264" gives "b.h264"; a path without a slash comes back whole, and one that ends in a
    // slash gives an empty name.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Count(const char* what, size_t n) { return std::string(what) + " " + std::to_string(n) + " 个"; }

// What the outcome was, with its reason, as a summary line names it.
std::string Verdict(const ConversionOutcome& outcome)
{
    // Tested before the result, so a stopped conversion is never described as refused or failed,
    // whatever its result holds.
    if (outcome.stopped) return outcome.earlierKept ? "已停止, 原有的文件保持不变" : "已停止";
    switch (outcome.result) {
    case ConversionResult::FormatError:
        // The part before the damage is kept as converted, so the text says where it ends: record
        // 12 at byte 4096 reads "第 12 条记录 (第 4096 字节, ...".
        return "格式不正确: 第 " + std::to_string(outcome.malformedRecord) + " 条记录 (第 " +
               std::to_string(outcome.malformedOffset) + " 字节, 录像时间 " + Clock(outcome.malformedSeconds) +
               ") 损坏, 之前的内容已转换";
    case ConversionResult::Refused:
        return "无法转换: " + ChineseReason(outcome.problem);
    case ConversionResult::Failed:
    case ConversionResult::ReadError:
        return "转换失败: " + ChineseReason(outcome.problem);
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
    // Returned as a std::string, so the caller holds its own copy and a later strerror call cannot
    // change it.
    return std::strerror(error);
}

std::string ChineseReason(const Problem& problem)
{
    // Built once, on the first call. It hands ProblemValues the functions that word a value in
    // Chinese: a problem, a system error and a time. ChineseReason is itself among them, so it can
    // be entered again while values are being worded.
    static const ProblemWording words{ChineseReason, ChineseErrno, Clock};
    return FillValues(ChineseFormat(problem.message), ProblemValues(problem, words));
}

std::string FolderErrorText(const std::string& folder, const std::error_code& error)
{
    // Only the number of the error is used and its category is not looked at, so the caller must
    // pass a code whose values are errno values.
    return "无法读取文件夹 [" + folder + "]: " + ChineseErrno(error.value());
}

std::string FolderUnreadableText(const std::string& folder, const std::error_code& error)
{
    return "状态: " + FolderErrorText(folder, error);
}

std::string FolderEmptyText(const std::string& folder) { return "状态: [" + folder + "] 中没有录像"; }

std::string OutcomeStatusText(const ConversionOutcome& outcome, const std::string& inName, const std::string& outName)
{
    // A refusal names the recording alone. One that was also stopped falls through to the last
    // line, which names both files.
    if (outcome.result == ConversionResult::Refused && !outcome.stopped)
        return "状态: [" + inName + "] " + Verdict(outcome);
    // An empty string tells the caller that there is no line from here for a conversion that ran
    // to its end or up to a malformed record.
    if (!outcome.stopped && (outcome.result == ConversionResult::Converted || outcome.result == ConversionResult::FormatError))
        return std::string();
    return "状态: [" + inName + "] -> [" + outName + "] " + Verdict(outcome);
}

bool IsBareFailureText(const std::string& text)
{
    // The closing bracket belongs to the ending, so the verdict must directly follow the output
    // name. A line that goes on with ": " and a reason does not match. The size check has to come
    // before the subtraction, which would wrap round for a shorter text and make compare throw.
    static const std::string kEnd = "] 转换失败";
    return StartsWith(text, "状态: [") && text.size() >= kEnd.size() &&
           text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

void FolderTally::Add(const std::string& input, const ConversionOutcome& outcome)
{
    // Each outcome raises one counter, and every one except a full conversion also adds a line to
    // problems. So problems.size() equals malformed + refused + failed + stopped, which ReportOf's
    // heading relies on; a new case must keep the two in step.
    if (outcome.stopped) {
        ++stopped;
    } else {
        switch (outcome.result) {
        case ConversionResult::Converted:
            ++converted;
            // Returns instead of breaking, to skip the problem line below.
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
    // The converted count is shown even at 0, the others only when they are above it: 3 converted
    // and 1 failed give "状态: 完成 3 个, 失败 1 个".
    std::string text = "状态: " + Count("完成", tally.converted);
    if (tally.malformed > 0) text += ", " + Count("格式不正确", tally.malformed);
    if (tally.refused > 0) text += ", " + Count("无法转换", tally.refused);
    if (tally.failed > 0) text += ", " + Count("失败", tally.failed);
    if (tally.stopped > 0) text += ", " + Count("已停止", tally.stopped);
    // Appended to a line that already starts with "状态: ", so folderError should carry no such
    // prefix of its own.
    if (!tally.folderError.empty()) text += "; " + tally.folderError;
    return text;
}

TallyReport ReportOf(const FolderTally& tally)
{
    TallyReport report;
    // With no problem lines the folder's error is the whole report. When that is empty too,
    // heading and details both stay empty, the same condition as AllWell.
    if (tally.problems.empty()) {
        report.heading = tally.folderError;
        return report;
    }
    // Counts 497, 1, 0, 2 and 0 make 500, and with 3 problem lines the heading reads "500 个录像中 3
    // 个未能完整转换:".
    const size_t total = tally.converted + tally.malformed + tally.refused + tally.failed + tally.stopped;
    report.heading = std::to_string(total) + " 个录像中 " + std::to_string(tally.problems.size()) + " 个未能完整转换:";
    if (!tally.folderError.empty()) report.details = tally.folderError + "\n";
    for (const std::string& line : tally.problems) report.details += line + "\n";
    // Drops the newline after the last line. There is one to drop, because problems is not empty
    // here and each line added ends in a newline.
    report.details.pop_back();
    return report;
}

}  // namespace kestrel
