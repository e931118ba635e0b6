// Whether a file the user hands the window (a drop, a start argument) is a recording.
#pragma once

#include <QFileInfo>

// A file named .h264 in any case, or one whose first bytes are a record header's magic.
bool IsRecordingFile(const QFileInfo& info);
