// libav's error codes end here: what a libav call returned, as the core's Problem.
#pragma once

#include "common/problem.h"

namespace kestrel {

// A failure of kind, told as message, with averror (a negative libav code) as its reason: an
// errno where the code is one, libav's own code otherwise. Memory that ran out is that, whatever
// the step.
Problem LibavProblem(Problem::Kind kind, Message message, int averror);

// The reason alone: Message::InvalidData, Message::Errno, or Message::Libav with libav's own code.
Problem LibavReason(int averror);

// libav's text of averror, for trace lines only.
std::string AvErrorText(int averror);

}  // namespace kestrel
