#include "ui/kestreldlg_win.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>

#include "convert/folder_listing.h"
#include "convert/naming.h"
#include "ui/control_table.h"
#include "ui/win32_dialog.h"

namespace {

constexpr UINT kAboutCommand = 0x0010;
constexpr UINT kAboutStringId = 101;
constexpr int kIconId = 128;
// A call of the job's thread to run here (lParam: the function), and the queued ones.
constexpr UINT WM_KESTREL_CALL = WM_APP + 1;
constexpr UINT WM_KESTREL_POSTED = WM_APP + 2;
constexpr UINT_PTR kCloseTimer = 1;

int StatusId(int mode) { return mode == 0 ? IDC_FILE_STATUS : IDC_FOLDER_STATUS; }

// oleacc's annotation service and the properties it sets, spelled out so that no GUID library is needed.
constexpr GUID kClsidAccPropServices = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID kIidAccPropServices = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr GUID kPropAccName = {0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};
constexpr GUID kPropAccDescription = {0x4d48dfe4, 0xbd3f, 0x491f, {0xa6, 0x48, 0x49, 0x2d, 0x6f, 0x20, 0xc5, 0x88}};

// Enter and Escape would end a dialog; this window ignores them, as its Qt twin does.
bool IsSwallowedKey(HWND hWnd, const MSG& msg)
{
    if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP && msg.message != WM_CHAR) return false;
    if (msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE) return false;
    return msg.hwnd == hWnd || IsChild(hWnd, msg.hwnd);
}

// A status text's "[...]" parts, which may be shortened in their middle.
struct Part {
    std::wstring text;
    bool name;
    size_t keep;  // characters of a name still shown
};

std::vector<Part> SplitNames(const std::wstring& text)
{
    std::vector<Part> parts;
    size_t from = 0;
    while (from < text.size()) {
        const size_t open = text.find(L'[', from);
        const size_t close = open == std::wstring::npos ? std::wstring::npos : text.find(L']', open + 1);
        if (close == std::wstring::npos) break;
        parts.push_back({text.substr(from, open + 1 - from), false, 0});
        const std::wstring name = text.substr(open + 1, close - open - 1);
        parts.push_back({name, true, name.size()});
        from = close;
    }
    parts.push_back({text.substr(from), false, 0});
    return parts;
}

std::wstring Joined(const std::vector<Part>& parts)
{
    std::wstring out;
    for (const Part& p : parts) {
        if (!p.name || p.keep >= p.text.size()) {
            out += p.text;
            continue;
        }
        const size_t head = (p.keep + 1) / 2;
        out += p.text.substr(0, head) + L"\u2026" + p.text.substr(p.text.size() - (p.keep - head));
    }
    return out;
}

// A DC with the control's own font, released with it.
class ControlDC {
public:
    explicit ControlDC(HWND hWnd) : m_hWnd(hWnd), m_hDC(GetDC(hWnd))
    {
        m_hOld = SelectObject(m_hDC, reinterpret_cast<HFONT>(SendMessageW(hWnd, WM_GETFONT, 0, 0)));
    }
    ~ControlDC()
    {
        SelectObject(m_hDC, m_hOld);
        ReleaseDC(m_hWnd, m_hDC);
    }
    ControlDC(const ControlDC&) = delete;
    ControlDC& operator=(const ControlDC&) = delete;
    LONG Width(const std::wstring& s) const
    {
        SIZE size{};
        GetTextExtentPoint32W(m_hDC, s.c_str(), static_cast<int>(s.size()), &size);
        return size.cx;
    }

private:
    HWND m_hWnd;
    HDC m_hDC;
    HGDIOBJ m_hOld;
};

}  // namespace

bool IsFolder(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(Utf16(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsRecordingFile(const std::string& path)
{
    const std::wstring wide = Utf16(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    const size_t slash = path.find_last_of("\\/");
    if (kestrel::IsRecordingFileName(slash == std::string::npos ? path : path.substr(slash + 1))) return true;
    // Named otherwise, it is still one when it starts with the first record's magic (0xA815AA55).
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    unsigned char magic[4] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, magic, sizeof magic, &read, nullptr);
    CloseHandle(file);
    return ok && read == 4 && magic[0] == 0x55 && magic[1] == 0xAA && magic[2] == 0x15 && magic[3] == 0xA8;
}

std::string FullPath(const std::string& path)
{
    const std::wstring wide = Utf16(path);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(written < n ? written : 0);
    return full.empty() ? path : Utf8(full);
}

CkestrelDlg::CkestrelDlg(HINSTANCE instance) : m_hInstance(instance), m_dwThreadId(GetCurrentThreadId())
{
    m_strStatus[0] = m_strStatus[1] = kMainControls[13].text;
    m_jobs = std::make_unique<kestrel::ConversionJobs>(*this);
}

CkestrelDlg::~CkestrelDlg()
{
    // DoModal returned once the jobs were idle; a window that never ran has none.
    m_jobs.reset();
}

void CkestrelDlg::SetRecording(const std::string& path)
{
    if (m_hWnd != nullptr)
        SetItemText(IDC_EDIT_FILE, path);
    else
        m_strStartFile = path;
}

void CkestrelDlg::SetFolder(const std::string& path)
{
    if (m_hWnd != nullptr)
        SetItemText(IDC_EDIT_FOLDER, path);
    else
        m_strStartFolder = path;
}

int CkestrelDlg::DoModal()
{
    const DialogTemplate dialog(kMainDialog);
    // Modeless under a loop of its own, so Enter and Escape can be taken out before IsDialogMessage.
    if (CreateDialogIndirectParamW(m_hInstance, dialog.Get(), nullptr, DialogProc, reinterpret_cast<LPARAM>(this)) ==
        nullptr)
        return -1;
    ShowWindow(m_hWnd, SW_SHOW);
    SetForegroundWindow(m_hWnd);
    int result = 0;
    MSG msg;
    while (!m_bEnded) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) break;
        if (got == 0) {
            // A quit request closes as the close button does: the job stops first.
            result = static_cast<int>(msg.wParam);
            OnClose();
            continue;
        }
        if (IsSwallowedKey(m_hWnd, msg)) continue;
        if (m_hWnd != nullptr && IsDialogMessageW(m_hWnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return result;
}

INT_PTR CALLBACK CkestrelDlg::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CkestrelDlg* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CkestrelDlg*>(lParam);
        SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        self->m_hWnd = hWnd;
    } else {
        self = reinterpret_cast<CkestrelDlg*>(GetWindowLongPtrW(hWnd, DWLP_USER));
    }
    if (self == nullptr) return FALSE;
    return self->WindowProc(message, wParam, lParam);
}

INT_PTR CkestrelDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_SYSCOMMAND:
        return OnSysCommand(static_cast<UINT>(wParam)) ? TRUE : FALSE;
    case WM_PAINT:
        if (!IsIconic(m_hWnd)) return FALSE;
        OnPaint();
        return TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) OnCommand(LOWORD(wParam));
        return TRUE;
    case WM_CLOSE:
        OnClose();
        return TRUE;
    case WM_TIMER:
        OnTimer(wParam);
        return TRUE;
    case WM_ENDSESSION:
        if (wParam) {
            // The system ends the process after this returns: the MP4 gets its trailer first.
            m_jobs->Stop();
            while (!m_jobs->Idle()) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            }
            m_jobs->Wait();
        }
        return TRUE;
    case WM_KESTREL_CALL:
        // What the job's thread queued before this call was shown before it.
        RunPosted();
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return TRUE;
    case WM_KESTREL_POSTED:
        RunPosted();
        return TRUE;
    case WM_DESTROY:
        DragAcceptFiles(m_hWnd, FALSE);
        if (m_pAccProps != nullptr) {
            const MSAAPROPID props[] = {kPropAccName, kPropAccDescription};
            for (const ControlSpec& c : kMainControls)
                if (c.id != -1) m_pAccProps->ClearHwndProps(GetDlgItem(m_hWnd, c.id), OBJID_CLIENT, CHILDID_SELF, props, 2);
            m_pAccProps->Release();
            m_pAccProps = nullptr;
        }
        m_bEnded = true;
        return TRUE;
    case WM_NCDESTROY:
        m_hWnd = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

BOOL CkestrelDlg::OnInitDialog()
{
    m_hIcon = static_cast<HICON>(LoadImageW(m_hInstance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                            GetSystemMetrics(SM_CYICON), LR_SHARED));
    m_hSmallIcon = static_cast<HICON>(LoadImageW(m_hInstance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));

    // The About entry only where string 101 exists, after a separator.
    const wchar_t* aboutText = nullptr;
    if (LoadStringW(m_hInstance, kAboutStringId, reinterpret_cast<LPWSTR>(&aboutText), 0) > 0) {
        if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, kAboutCommand, Utf16("版本信息").c_str());
        }
    }

    for (int mode = 0; mode < 2; ++mode) {
        HWND status = GetDlgItem(m_hWnd, StatusId(mode));
        // A name may hold '&': shown as it is, not as a mnemonic.
        SetWindowLongPtrW(status, GWL_STYLE, GetWindowLongPtrW(status, GWL_STYLE) | SS_NOPREFIX);
        // A bar under each status line while its mode converts.
        RECT r;
        GetWindowRect(status, &r);
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        RECT units{0, 0, 2, 5};
        MapDialogRect(m_hWnd, &units);
        const int height = std::max<int>(6, units.bottom);
        HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD, r.left, r.bottom + units.right, r.right - r.left,
                                   height, m_hWnd, nullptr, m_hInstance, nullptr);
        // The folder's in tenths of a percent: many small recordings move it in small steps.
        SendMessageW(bar, PBM_SETRANGE32, 0, mode == 0 ? 100 : 1000);
        (mode == 0 ? m_barFile : m_barFolder) = bar;
    }

    DescribeControls();
    if (!m_strStartFile.empty()) SetItemText(IDC_EDIT_FILE, m_strStartFile);
    if (!m_strStartFolder.empty()) SetItemText(IDC_EDIT_FOLDER, m_strStartFolder);
    DragAcceptFiles(m_hWnd, TRUE);
    // The focus on the first control of the Tab order.
    return TRUE;
}

void CkestrelDlg::DescribeControls()
{
    m_hToolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, m_hInstance,
                                 nullptr);
    if (m_hToolTip != nullptr) SendMessageW(m_hToolTip, TTM_SETMAXTIPWIDTH, 0, 600);
    // A button's MSAA name is its caption (浏览, 转换): only an annotation gives it another.
    if (FAILED(CoCreateInstance(kClsidAccPropServices, nullptr, CLSCTX_INPROC_SERVER, kIidAccPropServices,
                                reinterpret_cast<void**>(&m_pAccProps))))
        m_pAccProps = nullptr;
    for (const ControlSpec& c : kMainControls) {
        if (c.id == -1) continue;
        HWND item = GetDlgItem(m_hWnd, c.id);
        if (m_pAccProps != nullptr) {
            if (c.name != nullptr)
                m_pAccProps->SetHwndPropStr(item, OBJID_CLIENT, CHILDID_SELF, kPropAccName, Utf16(c.name).c_str());
            if (c.description != nullptr)
                m_pAccProps->SetHwndPropStr(item, OBJID_CLIENT, CHILDID_SELF, kPropAccDescription,
                                            Utf16(c.description).c_str());
        }
        if (m_hToolTip == nullptr || c.kind != ControlKind::PushButton || c.description == nullptr) continue;
        std::wstring tip = Utf16(c.description);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = m_hWnd;
        tool.uId = reinterpret_cast<UINT_PTR>(item);
        tool.lpszText = tip.data();
        SendMessageW(m_hToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

bool CkestrelDlg::OnSysCommand(UINT nID)
{
    if ((nID & 0xFFF0) != kAboutCommand) return false;
    if (m_showAbout) m_showAbout(m_hWnd);
    return true;
}

void CkestrelDlg::OnPaint()
{
    // Minimized: the icon, centred.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(m_hWnd, &rect);
    DrawIcon(dc, (rect.right - rect.left - cxIcon + 1) / 2, (rect.bottom - rect.top - cyIcon + 1) / 2, m_hIcon);
    EndPaint(m_hWnd, &ps);
}

void CkestrelDlg::OnDropFiles(HDROP hDrop)
{
    std::wstring name;
    POINT at{};
    if (DragQueryFileW(hDrop, 0xFFFFFFFF, nullptr, 0) > 0) {
        const UINT length = DragQueryFileW(hDrop, 0, nullptr, 0);
        name.resize(length + 1);
        name.resize(DragQueryFileW(hDrop, 0, name.data(), length + 1));
        DragQueryPoint(hDrop, &at);
    }
    DragFinish(hDrop);
    if (name.empty()) return;
    // A recording on the upper half fills its field, a folder on the lower half the folder field,
    // as 浏览 would; anything else is ignored.
    const ControlSpec& middle = kMainControls[kMiddleSeparator];
    RECT separator{middle.x, middle.y, middle.x + middle.width, middle.y + middle.height};
    MapDialogRect(m_hWnd, &separator);
    const bool upper = at.y < separator.top;
    const std::string path = FullPath(Utf8(name));
    if (upper && IsRecordingFile(path)) SetItemText(IDC_EDIT_FILE, path);
    if (!upper && IsFolder(path)) SetItemText(IDC_EDIT_FOLDER, path);
}

void CkestrelDlg::OnClose()
{
    if (m_bClosing || m_hWnd == nullptr) return;
    m_bClosing = true;
    // The running conversion ends at its next record; the window goes once the job has stopped,
    // serving the job's calls meanwhile.
    m_jobs->Stop();
    SetTimer(m_hWnd, kCloseTimer, 20, nullptr);
    OnTimer(kCloseTimer);
}

void CkestrelDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent != kCloseTimer || m_hWnd == nullptr || !m_jobs->Idle()) return;
    KillTimer(m_hWnd, kCloseTimer);
    m_jobs->Wait();
    DestroyWindow(m_hWnd);
}

void CkestrelDlg::OnCommand(int nID)
{
    // IDOK and IDCANCEL (Enter, Escape) end nothing here.
    switch (nID) {
    case IDC_BROWSE_FILE: OnBnClickedBrowseFile(); break;
    case IDC_CONVERT_FILE: OnBnClickedConvertFile(); break;
    case IDC_BROWSE_FOLDER: OnBnClickedBrowseFolder(); break;
    case IDC_CONVERT_FOLDER: OnBnClickedConvertFolder(); break;
    case IDC_BROWSE_FILE_OUTPUT: OnBnClickedBrowseFileOutput(); break;
    case IDC_BROWSE_FOLDER_OUTPUT: OnBnClickedBrowseFolderOutput(); break;
    default: break;
    }
}

void CkestrelDlg::OnBnClickedBrowseFile()
{
    std::string path;
    if (ChooseRecording(&path)) SetItemText(IDC_EDIT_FILE, path);
}

void CkestrelDlg::BrowseFolderInto(int nEditId)
{
    std::string path;
    if (ChooseFolder("请选择目录：", &path) && !path.empty())
        SetItemText(nEditId, path);
    else
        Message("无效的目录，请重新选择", "存储路径选择");
}

void CkestrelDlg::OnBnClickedBrowseFolder() { BrowseFolderInto(IDC_EDIT_FOLDER); }
void CkestrelDlg::OnBnClickedBrowseFileOutput() { BrowseFolderInto(IDC_EDIT_FILE_OUTPUT); }
void CkestrelDlg::OnBnClickedBrowseFolderOutput() { BrowseFolderInto(IDC_EDIT_FOLDER_OUTPUT); }
void CkestrelDlg::OnBnClickedConvertFile() { m_jobs->OnBnClickedConvertFile(); }
void CkestrelDlg::OnBnClickedConvertFolder() { m_jobs->OnBnClickedConvertFolder(); }

bool CkestrelDlg::ChooseRecording(std::string* path)
{
    // Pairs of a filter's name and pattern, each ended by a NUL, and a NUL after the last.
    std::wstring filter;
    for (const char* s : {"录像文件 (*.h264)", "*.h264", "All File (*.*)", "*.*"}) filter += Utf16(s) + L'\0';
    // Room for a long path, not only MAX_PATH.
    std::wstring file(32768, L'\0');
    const std::wstring initial = L"*.h264";
    std::copy(initial.begin(), initial.end(), file.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
    if (!GetOpenFileNameW(&ofn)) return false;
    file.resize(wcslen(file.c_str()));
    *path = Utf8(file);
    return !path->empty();
}

bool CkestrelDlg::ChooseFolder(const std::string& title, std::string* path)
{
    const std::wstring wideTitle = Utf16(title);
    BROWSEINFOW bi{};
    bi.hwndOwner = m_hWnd;
    bi.lpszTitle = wideTitle.c_str();
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    if (pidl == nullptr) return false;
    std::wstring folder(32768, L'\0');
    // A choice without a file-system path (a library, the network) yields "".
    const BOOL ok = SHGetPathFromIDListEx(pidl, folder.data(), static_cast<DWORD>(folder.size()), GPFIDL_DEFAULT);
    CoTaskMemFree(pidl);
    folder.resize(ok ? wcslen(folder.c_str()) : 0);
    *path = Utf8(folder);
    return true;
}

void CkestrelDlg::Message(const std::string& text, const std::string& caption)
{
    MessageBoxW(m_hWnd, Utf16(text).c_str(), Utf16(caption).c_str(), MB_OK);
}

void CkestrelDlg::Report(const std::string& text, const std::string& details, const std::string& caption)
{
    Message(details.empty() ? text : text + "\n" + details, caption);
}

std::string CkestrelDlg::ItemText(int nId) const
{
    HWND item = GetDlgItem(m_hWnd, nId);
    const int length = GetWindowTextLengthW(item);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(item, text.data(), length + 1)));
    return Utf8(text);
}

void CkestrelDlg::SetItemText(int nId, const std::string& text) { SetDlgItemTextW(m_hWnd, nId, Utf16(text).c_str()); }

void CkestrelDlg::OnWindowThread(const std::function<void()>& fn)
{
    if (GetCurrentThreadId() == m_dwThreadId)
        fn();
    else
        SendMessageW(m_hWnd, WM_KESTREL_CALL, 0, reinterpret_cast<LPARAM>(&fn));
}

void CkestrelDlg::Post(std::function<void()> fn)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_postedLock);
        first = m_posted.empty();
        m_posted.push_back(std::move(fn));
    }
    // A message already on its way runs what is queued after it too.
    if (first) PostMessageW(m_hWnd, WM_KESTREL_POSTED, 0, 0);
}

void CkestrelDlg::RunPosted()
{
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(m_postedLock);
            if (m_posted.empty()) return;
            fn = std::move(m_posted.front());
            m_posted.pop_front();
        }
        fn();
    }
}

std::string CkestrelDlg::InputPath(kestrel::JobMode mode)
{
    std::string text;
    OnWindowThread([&] { text = ItemText(mode == kestrel::JobMode::Single ? IDC_EDIT_FILE : IDC_EDIT_FOLDER); });
    return text;
}

std::string CkestrelDlg::OutputFolder(kestrel::JobMode mode)
{
    std::string text;
    OnWindowThread(
        [&] { text = ItemText(mode == kestrel::JobMode::Single ? IDC_EDIT_FILE_OUTPUT : IDC_EDIT_FOLDER_OUTPUT); });
    return text;
}

void CkestrelDlg::EnableConvertButtons(bool enable)
{
    OnWindowThread([&] {
        EnableWindow(GetDlgItem(m_hWnd, IDC_CONVERT_FILE), enable);
        EnableWindow(GetDlgItem(m_hWnd, IDC_CONVERT_FOLDER), enable);
        if (enable) {
            ShowWindow(m_barFile, SW_HIDE);
            ShowWindow(m_barFolder, SW_HIDE);
        }
    });
}

void CkestrelDlg::ShowMessage(const std::string& text, const std::string& caption)
{
    OnWindowThread([&] { Message(text, caption); });
}

void CkestrelDlg::SetStatusText(int mode, const std::string& text)
{
    if (m_job.CoreStatus(text)) ShowStatus(mode, text);
}

void CkestrelDlg::ShowStatus(int mode, const std::string& text, bool wait)
{
    auto show = [this, mode, text] {
        m_strStatus[mode == 0 ? 0 : 1] = text;
        FitStatus(mode);
        ShowWindow(mode == 0 ? m_barFile : m_barFolder, SW_SHOW);
    };
    if (wait)
        OnWindowThread(show);
    else
        Post(show);
}

void CkestrelDlg::FitStatus(int mode)
{
    // The names in brackets shortened in their middle until the text fits, so that its start and
    // its verdict at the end stay visible.
    HWND status = GetDlgItem(m_hWnd, StatusId(mode));
    RECT rect;
    GetClientRect(status, &rect);
    const ControlDC dc(status);
    std::vector<Part> parts = SplitNames(Utf16(m_strStatus[mode == 0 ? 0 : 1]));
    std::wstring shown = Joined(parts);
    while (dc.Width(shown) > rect.right) {
        Part* longest = nullptr;
        for (Part& p : parts)
            if (p.name && p.keep > 1 && (longest == nullptr || p.keep > longest->keep)) longest = &p;
        if (longest == nullptr) break;
        --longest->keep;
        shown = Joined(parts);
    }
    SetWindowTextW(status, shown.c_str());
}

void CkestrelDlg::OnProgress(uint64_t bytesRead, uint64_t totalBytes)
{
    if (!m_job.Progress(bytesRead, totalBytes)) return;
    Post([this] {
        m_job.BarsDrawn();
        UpdateBars();
    });
}

void CkestrelDlg::UpdateBars()
{
    const kestrel::JobView::Bars bars = m_job.CurrentBars();
    if (bars.mode == 0)
        SendMessageW(m_barFile, PBM_SETPOS, static_cast<WPARAM>(bars.filePercent), 0);
    else
        SendMessageW(m_barFolder, PBM_SETPOS, static_cast<WPARAM>(bars.folderPermille), 0);
}

void CkestrelDlg::OnFolderSearched(const std::string& folder, const std::vector<std::string>& entries,
                                   const std::error_code& error)
{
    const std::string text = m_job.FolderSearched(folder, entries, error);
    if (!text.empty()) ShowStatus(1, text);
}

void CkestrelDlg::OnFolderDone(bool stopped)
{
    const kestrel::JobView::FolderEnd end = m_job.FolderDone(stopped);
    if (!end.status.empty()) ShowStatus(1, end.status);
    if (end.report) OnWindowThread([&] { Report(end.report->heading, end.report->details, kestrel::JOB_CAPTION); });
}

void CkestrelDlg::OnFolderEntry(size_t index, size_t count)
{
    m_job.FolderEntry(index, count);
    // Queued, not waited for: with many short recordings each wait for the window's thread costs.
    Post([this] { UpdateBars(); });
}

void CkestrelDlg::OnConversionStart(kestrel::JobMode mode, const std::string& inputPath,
                                    const kestrel::RecordingNames& names)
{
    m_job.ConversionStart(mode, inputPath, names);
    // What an earlier conversion said does not stay on screen while this one begins; queued, the
    // core's own text comes after it.
    ShowStatus(m_job.Mode(), "状态：", false);
}

void CkestrelDlg::OnOutcome(const kestrel::ConversionOutcome& outcome)
{
    const std::string text = m_job.Outcome(outcome);
    if (!text.empty()) ShowStatus(m_job.Mode(), text);
}

void CkestrelDlg::Trace(const std::string& line) { OutputDebugStringW(Utf16(line + "\n").c_str()); }

// Trace lines go to a debugger, when one listens.
bool CkestrelDlg::TraceEnabled() const { return IsDebuggerPresent() != FALSE; }
