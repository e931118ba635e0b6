// The mark of an MP4 that a conversion did not finish: a comment in its metadata that players show.
#pragma once

#include <string>

namespace kestrel {

// The comment of a marked MP4 begins with this.
inline constexpr char INCOMPLETE_MARK[] = "incomplete:";

// The comment that marks an MP4 with text: text itself when it begins with the mark, else the mark,
// a space and text.
std::string IncompleteComment(const std::string& text);

// True when the MP4 at mp4Path carries the mark. The file is opened by its name as a file, never as
// a URL, and read only when it is a regular file (a FIFO or a device there is not waited for);
// only its metadata is read. A file that is not an MP4 is not marked.
bool IsMarkedIncomplete(const std::string& mp4Path);

}  // namespace kestrel
