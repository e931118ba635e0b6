// Base name, display names and output path of a recording, derived from its path.
#pragma once

#include <string>

#include "convert/converter_state.h"

namespace kestrel {

struct RecordingNames {
    std::string baseName;
    std::string fileName;    // the recording's own name, as the window's status lines show it
    std::string inName;      // base name + ".h264"
    std::string outName;     // base name + ".mp4"
    std::string outputPath;  // beside the recording, or in outputFolder when one is given
};

// The base name runs from the last "/" to the first ".h264" (in any case); both jobs and the
// command line name their outputs so.
RecordingNames DeriveNames(const std::string& inputPath, const std::string& outputFolder);

// text cut at a UTF-8 character boundary to at most DISPLAY_NAME_SIZE - 1 bytes.
std::string CutDisplayName(const std::string& text);
// Copies text into a fixed display-name field, cut at a UTF-8 character boundary to fit with its NUL.
void CopyDisplayName(char (&field)[DISPLAY_NAME_SIZE], const std::string& text);

}  // namespace kestrel
