// The Win32 rendering of the control tables (ui/control_table.h): an extended dialog template
// built in memory, for DialogBoxIndirectParamW.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/control_table.h"

// UTF-8 to UTF-16 and back, for every path and text that crosses a Win32 call.
std::wstring Utf16(const std::string& utf8);
std::string Utf8(const std::wstring& utf16);

// A DLGTEMPLATEEX with its DLGITEMTEMPLATEEX items, each DWORD-aligned, in a buffer that keeps
// the alignment DialogBoxIndirectParamW needs.
class DialogTemplate {
public:
    explicit DialogTemplate(const DialogSpec& table);
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }
    size_t Bytes() const { return m_words.size() * sizeof(WORD); }

private:
    void Word(WORD w) { m_words.push_back(w); }
    void Dword(DWORD d);
    void String(const std::string& utf8);
    void AlignDword();

    std::vector<WORD> m_words;
};

// Shows table modally over parent; proc serves its messages with param as WM_INITDIALOG's lParam.
INT_PTR ShowDialog(HINSTANCE instance, HWND parent, const DialogSpec& table, DLGPROC proc, LPARAM param);
