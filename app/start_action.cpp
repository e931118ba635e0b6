/*
 * Holds the usage text and scans the command line for the options that are answered without a
 * window.
 */
#include "app/start_action.h"

#include <cstring>

const char* const kKestrelUsage =
    "用法: kestrel [录像文件 | 文件夹]...\n"
    "\n"
    "打开转换窗口：录像文件填入“选择文件”，文件夹填入“选择路径”。\n"
    "\n"
    "Usage: kestrel [RECORDING | FOLDER]...\n"
    "Opens the window that converts security-camera recordings (.h264) into MP4 files.\n"
    "A RECORDING given fills the window's file field as if it had been chosen with its Browse button,\n"
    "a FOLDER fills the folder field; other arguments are ignored. A recording is a file whose name\n"
    "ends in .h264 or whose content begins with the record magic.\n"
    "\n"
    "  -h, --help     print this text and exit / 显示本帮助\n"
    "      --version  print the version and exit / 显示版本\n"
    "  --             everything after it is a path, even when it begins with '-'\n";

StartAction StartActionOf(int argc, char** argv)
{
    // Starts at 1 to pass over the program name. The first match decides, so "--version --help"
    // gives Version, and unknown arguments are skipped.
    for (int i = 1; i < argc; ++i) {
        // What follows is a path, so "-- --help" still opens the window.
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return StartAction::Help;
        if (std::strcmp(argv[i], "--version") == 0) return StartAction::Version;
    }
    return StartAction::Window;
}
