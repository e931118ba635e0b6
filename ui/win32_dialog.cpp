/*
 * Converts text between UTF-8 and UTF-16 and shows a dialog described by a table. The
 * DialogTemplate constructor appends the header and then each control as 16-bit words to one
 * vector, so the order of its calls is the binary layout Windows reads. ShowDialog builds that
 * template and runs it modally.
 */
#include "ui/win32_dialog.h"

std::wstring Utf16(const std::string& utf8)
{
    // The API rejects a length of 0, so empty text returns early. The first call below only
    // measures; given an explicit length, it counts no terminator.
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8(const std::wstring& utf16)
{
    if (utf16.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

// The predefined classes' atoms, as a template names them after 0xFFFF.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;

WORD ClassAtom(ControlKind kind)
{
    switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton:
        return kButtonAtom;
    case ControlKind::Edit:
        return kEditAtom;
    default:
        return kStaticAtom;
    }
}

}  // namespace

void DialogTemplate::Dword(DWORD d)
{
    // Low word first, as a little-endian DWORD lies in memory: 0x00010002 becomes 0x0002, 0x0001.
    Word(LOWORD(d));
    Word(HIWORD(d));
}

void DialogTemplate::String(const std::string& utf8)
{
    for (wchar_t c : Utf16(utf8)) Word(static_cast<WORD>(c));
    Word(0);
}

void DialogTemplate::AlignDword()
{
    // An even number of words is a multiple of four bytes, so one word of padding is enough: 33
    // words become 34.
    if (m_words.size() % 2 != 0) Word(0);
}

DialogTemplate::DialogTemplate(const DialogSpec& table)
{
    // DLGTEMPLATEEX
    Word(1);       // dlgVer
    Word(0xFFFF);  // signature
    Dword(0);      // helpID
    Dword(table.exStyle);
    Dword(table.style);
    Word(static_cast<WORD>(table.count));
    Word(0);
    Word(0);
    Word(static_cast<WORD>(table.width));
    Word(static_cast<WORD>(table.height));
    Word(0);  // no menu
    Word(0);  // the dialog class
    String(table.caption);
    // The font fields belong in the template only when the style has DS_SETFONT, so table.style
    // must include it.
    Word(kDialogFontPoints);
    Word(FW_NORMAL);
    Word(MAKEWORD(FALSE, DEFAULT_CHARSET));  // italic, charset
    String(table.font);

    for (int i = 0; i < table.count; ++i) {
        const ControlSpec& c = table.controls[i];
        // The strings before can end at an odd word.
        AlignDword();
        // DLGITEMTEMPLATEEX
        Dword(0);  // helpID
        Dword(0);  // exStyle
        Dword(c.style);
        Word(static_cast<WORD>(c.x));
        Word(static_cast<WORD>(c.y));
        Word(static_cast<WORD>(c.width));
        Word(static_cast<WORD>(c.height));
        Dword(static_cast<DWORD>(c.id));  // -1 is IDC_STATIC's 0xFFFFFFFF
        Word(0xFFFF);
        Word(ClassAtom(c.kind));
        String(c.text);
        Word(0);  // no creation data
    }
}

INT_PTR ShowDialog(HINSTANCE instance, HWND parent, const DialogSpec& table, DLGPROC proc, LPARAM param)
{
    // The local template outlives the dialog, since the modal call returns only once it has
    // closed.
    const DialogTemplate dialog(table);
    return DialogBoxIndirectParamW(instance, dialog.Get(), parent, proc, param);
}
