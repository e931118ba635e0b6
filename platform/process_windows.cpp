/*
 * Meets the same interface through the wide-character calls of Windows, because the narrow ones
 * use the ANSI code page. Narrow turns what the system returns into UTF-8, and Widen turns names
 * into UTF-16 before they are handed over.
 */
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <cstdlib>
#include <memory>

namespace kestrel::platform {

namespace {

// A negative length means wide ends with a NUL, which the conversion then counts: "abc" gives n =
// 4, and the last byte is dropped. With an explicit length no NUL is counted.
std::string Narrow(const wchar_t* wide, int length = -1)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), n, nullptr, nullptr);
    if (length < 0) text.pop_back();  // the terminating NUL
    return text;
}

std::wstring Widen(const std::string& utf8)
{
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv)
{
    // argv is in the ANSI code page, which cannot hold every name: the UTF-16 command line can.
    int count = 0;
    // The array and its strings are one block, freed by LocalFree when wide goes out of scope.
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::string> args;
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    for (int i = 0; i < count; ++i) args.push_back(Narrow(wide.get()[i]));
    return args;
}

std::optional<std::string> Environment(const char* name)
{
    const wchar_t* value = _wgetenv(Widen(name).c_str());
    if (value == nullptr) return std::nullopt;
    return Narrow(value);
}

std::string ProgramFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A result equal to the buffer's size means the path was cut off, so the buffer doubles
        // (260, 520, ...) until there is room to spare.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : Narrow(path.c_str(), static_cast<int>(slash));
}

FILE* OpenFileForReading(const std::string& utf8Path) { return _wfopen(Widen(utf8Path).c_str(), L"rb"); }

// Neither signal exists: a write to a closed pipe fails, and there is no file size limit.
void IgnoreBrokenPipes() {}
void IgnoreFileSizeLimit() {}

bool NamesMayEndWithCarriageReturn() { return false; }

}  // namespace kestrel::platform
