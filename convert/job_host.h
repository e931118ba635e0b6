// What a conversion job needs from the window that started it: its edits, its two Convert buttons,
// message boxes, and the status lines of a conversion.
#pragma once

#include <cstddef>
#include <string>

#include "convert/converter_host.h"

namespace kestrel {

// Control ids as the window gives them.
enum ControlId : int {
    IDC_BROWSE_FILE = 1000,
    IDC_CONVERT_FILE = 1001,
    IDC_EDIT_FILE = 1002,
    IDC_EDIT_FOLDER = 1004,
    IDC_BROWSE_FOLDER = 1005,
    IDC_CONVERT_FOLDER = 1006,
    IDC_FILE_STATUS = 1008,
    IDC_FOLDER_STATUS = 1009,
    IDC_EDIT_FILE_OUTPUT = 1010,
    IDC_BROWSE_FILE_OUTPUT = 1012,
    IDC_EDIT_FOLDER_OUTPUT = 1013,
    IDC_BROWSE_FOLDER_OUTPUT = 1014,
};

inline constexpr const char* JOB_CAPTION = "录像转换工具";
inline constexpr const char* MSG_NO_FILE = "请选择需要转换的文件";
inline constexpr const char* MSG_NO_FOLDER = "请选择需要转换的文件夹";
inline constexpr const char* MSG_NO_THREAD = "无法启动转换任务，请重试";

// Every call may come from the job thread and returns once the window has carried it out.
class JobHost : public ConverterHost {
public:
    virtual std::string EditText(int id) = 0;
    virtual void EnableButton(int id, bool enable) = 0;
    // Shows a box with one OK button, owned by the window, and returns when the user has closed it.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    // A folder job is about to convert entry index (from 0) of count.
    virtual void OnFolderEntry(size_t /*index*/, size_t /*count*/) {}
};

}  // namespace kestrel
