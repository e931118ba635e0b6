/*
 * Sorts the start arguments into at most one recording and one folder, hands these to the window
 * as absolute paths, and traces the rest.
 */
#include "app/start_args.h"

#include <QDir>
#include <QFileInfo>

#include "ui/kestreldlg.h"
#include "ui/recording_file.h"

void ApplyStartPaths(CkestrelDlg& dlg, const QStringList& args)
{
    bool fileSet = false;
    bool folderSet = false;
    bool pathsOnly = false;
    for (const QString& arg : args) {
        if (!pathsOnly && arg == QStringLiteral("--")) {
            pathsOnly = true;
            continue;
        }
        // After "--" nothing counts as an option, so a path may begin with a dash.
        const bool option = !pathsOnly && arg.startsWith(QLatin1Char('-'));
        const QFileInfo info(arg);
        // Full paths, as the file dialog gives them.
        const QString path = QDir::toNativeSeparators(info.absoluteFilePath());
        // A second recording fails this test, then the folder test, and ends up traced.
        if (!option && !fileSet && IsRecordingFile(info)) {
            dlg.SetRecording(path);
            fileSet = true;
        } else if (!option && !folderSet && info.isDir()) {
            dlg.SetFolder(path);
            folderSet = true;
        } else {
            qCDebug(lcTrace, "kestrel: ignored argument %s", qUtf8Printable(arg));
        }
    }
}
