// What the window's command line asks before any window opens: --help, --version, or the window.
#pragma once

enum class StartAction { Window, Help, Version };

extern const char* const kKestrelUsage;

// Looks only for --help, -h and --version (before "--"), so it runs without a display.
StartAction StartActionOf(int argc, char** argv);
