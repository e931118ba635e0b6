// The window's own texts, in Chinese, for how a conversion or a folder job ended where the core
// shows none: the problems the core gives, system errors, and the folder job's tally.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "convert/converter_host.h"

namespace kestrel {

// A system error (errno) in Chinese; strerror's text for one not listed.
std::string ChineseErrno(int error);
// A problem the core gives, in Chinese.
std::string ChineseReason(const Problem& problem);

// "无法读取文件夹 [folder]: <reason>", and the same as a status line.
std::string FolderErrorText(const std::string& folder, const std::error_code& error);
std::string FolderUnreadableText(const std::string& folder, const std::error_code& error);
// "状态: [folder] 中没有录像"
std::string FolderEmptyText(const std::string& folder);

// The status line for a conversion that ended without a text of the core's: refused, failed before
// writing, stopped before its first frame. inName and outName as its status texts show them.
std::string OutcomeStatusText(const ConversionOutcome& outcome, const std::string& inName, const std::string& outName);

// The core's line for a conversion that failed, "状态: [in] -> [out] 转换失败", which gives no
// reason: the window shows OutcomeStatusText's line in its place.
bool IsBareFailureText(const std::string& text);

// What a folder job's recordings came to.
struct FolderTally {
    size_t converted = 0;
    size_t malformed = 0;  // converted up to a malformed record
    size_t refused = 0;
    size_t failed = 0;     // read and write errors included
    size_t stopped = 0;
    // Every recording that did not convert whole: its name and what happened, in Chinese.
    std::vector<std::string> problems;
    std::string folderError;  // the folder could not be read to its end; "" when it could

    void Add(const std::string& input, const ConversionOutcome& outcome);
    bool AllWell() const { return problems.empty() && folderError.empty(); }
};

// "状态: 完成 497 个, 格式不正确 1 个, 失败 2 个" and what kept the folder from being read.
std::string TallyStatusText(const FolderTally& tally);
// The summary box: a heading, and one line per recording that did not convert whole.
struct TallyReport {
    std::string heading;
    std::string details;
};
TallyReport ReportOf(const FolderTally& tally);

}  // namespace kestrel
