// The window's command line: --help and --version before any window, then the paths a file
// manager hands over (Exec=kestrel %F), which fill the window's edits as 浏览 would.
#pragma once

#include <QStringList>

class QFileInfo;
class QWidget;

enum class StartAction { Window, Help, Version };

extern const char* const kKestrelUsage;

// Looks only for --help, -h and --version (before "--"), so it runs without a display.
StartAction StartActionOf(int argc, char** argv);

// A file whose name ends in .h264, or that begins with the first record's magic.
bool IsRecordingFile(const QFileInfo& info);

// args: the command line after Qt has taken its own options, without the program name. The first
// recording fills edit 1002, the first folder edit 1004; everything else is traced and ignored.
void ApplyStartPaths(QWidget& dlg, const QStringList& args);
