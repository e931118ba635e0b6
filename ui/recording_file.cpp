#include "ui/recording_file.h"

#include <QByteArray>
#include <QFile>

bool IsRecordingFile(const QFileInfo& info)
{
    if (!info.isFile()) return false;
    if (info.fileName().endsWith(QStringLiteral(".h264"), Qt::CaseInsensitive)) return true;
    // Named otherwise, it is still one when it starts with the first record's magic (0xA815AA55).
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    return file.read(4) == QByteArray("\x55\xAA\x15\xA8", 4);
}

