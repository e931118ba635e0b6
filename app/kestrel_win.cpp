// The application on Windows: the About box, the start paths, and the main window until it closes.
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/start_action.h"
#include "convert/allocator.h"
#include "kestrel_version.h"
#include "ui/control_table.h"
#include "ui/kestreldlg_win.h"
#include "ui/win32_dialog.h"

namespace {

constexpr int kIconId = 128;

// COM for the folder chooser and the shell's drag and drop, on the window's thread.
class OleSession {
public:
    OleSession() : m_bOk(SUCCEEDED(OleInitialize(nullptr))) {}
    ~OleSession()
    {
        if (m_bOk) OleUninitialize();
    }
    OleSession(const OleSession&) = delete;
    OleSession& operator=(const OleSession&) = delete;

private:
    bool m_bOk;
};

INT_PTR CALLBACK AboutProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        // The template's first control is the icon static.
        auto* icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
        SendMessageW(GetWindow(hDlg, GW_CHILD), STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(hDlg, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// --help and --version: on the console that started the program, or in a box when there is none.
void Tell(const std::string& text)
{
    const std::wstring wide = Utf16(text);
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
            CloseHandle(out);
            return;
        }
    }
    MessageBoxW(nullptr, wide.c_str(), L"kestrel", MB_OK);
}

// The first recording fills 选择文件, the first folder 选择路径; everything else is ignored.
void ApplyStartPaths(CkestrelDlg& dlg, const std::vector<std::string>& args)
{
    bool fileSet = false;
    bool folderSet = false;
    bool pathsOnly = false;
    for (const std::string& arg : args) {
        if (!pathsOnly && arg == "--") {
            pathsOnly = true;
            continue;
        }
        if (!pathsOnly && !arg.empty() && arg[0] == '-') continue;
        // Full paths, as the file dialog gives them.
        const std::string path = FullPath(arg);
        if (!fileSet && IsRecordingFile(path)) {
            dlg.SetRecording(path);
            fileSet = true;
        } else if (!folderSet && IsFolder(path)) {
            dlg.SetFolder(path);
            folderSet = true;
        }
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, PWSTR, int)
{
    kestrel::KeepLargeBlocksMapped();
    int argc = 0;
    LPWSTR* argvW = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8(argvW[i]));
    LocalFree(argvW);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    switch (StartActionOf(static_cast<int>(argv.size()), argv.data())) {
    case StartAction::Help:
        Tell(kKestrelUsage);
        return 0;
    case StartAction::Version:
        Tell("kestrel " KESTREL_VERSION "\n");
        return 0;
    case StartAction::Window:
        break;
    }

    const OleSession ole;
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    CkestrelDlg dlg(hInstance);
    dlg.SetAboutBox([hInstance](HWND parent) { ShowDialog(hInstance, parent, kAboutDialog, AboutProc, 0); });
    if (!args.empty()) ApplyStartPaths(dlg, std::vector<std::string>(args.begin() + 1, args.end()));
    return dlg.DoModal() < 0 ? 1 : 0;
}
