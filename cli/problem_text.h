// The command line's words for the core's problems, in the user's language (see i18n.h).
#pragma once

#include <string>

#include "common/problem.h"

namespace kestrel::cli {

// The whole message: "could not create out.mp4: another conversion is writing it".
std::string ProblemText(const Problem& problem);

// Only the reason it gives, where it names a file and a reason ("another conversion is writing
// it"), for a sentence that names the file itself; the whole message otherwise.
std::string ProblemReason(const Problem& problem);

// The English format of message, as the catalogue holds it; null for Message::None and Count.
const char* MessageFormat(Message message);

}  // namespace kestrel::cli
