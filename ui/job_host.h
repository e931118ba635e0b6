// What a conversion job needs from the window that started it: the chosen paths, its two Convert
// buttons, message boxes, and the status lines of a conversion.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

#include "convert/converter_host.h"
#include "convert/naming.h"

namespace kestrel {

inline constexpr const char* JOB_CAPTION = "录像转换工具";
inline constexpr const char* MSG_NO_FILE = "请选择需要转换的文件";
inline constexpr const char* MSG_NO_FOLDER = "请选择需要转换的文件夹";
inline constexpr const char* MSG_NO_THREAD = "无法启动转换任务，请重试";
inline constexpr const char* MSG_NO_MEMORY = "内存不足，转换任务已停止";

// Every call may come from the job thread and returns once the window has carried it out.
class JobHost : public ConverterHost {
public:
    // The recording (single mode) or the folder (folder mode) the user chose; "" when none.
    virtual std::string InputPath(JobMode mode) = 0;
    // The output folder chosen for that mode; "" to write beside the recordings.
    virtual std::string OutputFolder(JobMode mode) = 0;
    virtual void EnableConvertButtons(bool enable) = 0;
    // Shows a box with one OK button, owned by the window, and returns when the user has closed it.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    // A folder job found these recordings in folder; error: the folder could not be opened or read
    // to its end (entries holds what was read before).
    virtual void OnFolderSearched(const std::string& /*folder*/, const std::vector<std::string>& /*entries*/,
                                  const std::error_code& /*error*/)
    {
    }
    // A folder job is about to convert entry index (from 0) of count.
    virtual void OnFolderEntry(size_t /*index*/, size_t /*count*/) {}
    // A folder job has converted what it found, or was stopped; its buttons are enabled next.
    virtual void OnFolderDone(bool /*stopped*/) {}
    // A conversion of inputPath into names.outputPath is about to start; OnOutcome follows it.
    virtual void OnConversionStart(JobMode /*mode*/, const std::string& /*inputPath*/, const RecordingNames& /*names*/) {}
};

}  // namespace kestrel
