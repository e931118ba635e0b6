// The window's command line: --help and --version before any window, then the paths a file
// manager hands over (Exec=kestrel %F), which fill the window's edits as 浏览 would.
#pragma once

#include <QStringList>

#include "app/start_action.h"

class CkestrelDlg;

// args: the command line after Qt has taken its own options, without the program name. The first
// recording fills 选择文件, the first folder 选择路径; everything else is traced and ignored.
void ApplyStartPaths(CkestrelDlg& dlg, const QStringList& args);
