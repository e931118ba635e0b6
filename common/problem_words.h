// What every front end does alike to put a problem into words: the values its message names, as
// text, and the message's format filled with them. The words themselves are each front end's own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/problem.h"

namespace kestrel {

// How one front end writes the parts of a message.
struct ProblemWording {
    std::function<std::string(const Problem&)> text;  // a whole message, for a cause
    std::function<std::string(int)> errorText;        // an errno
    std::function<std::string(double)> time;          // a recorded time, in seconds
};

// The values of problem's message, {1}, {2}, ... in order.
std::vector<std::string> ProblemValues(const Problem& problem, const ProblemWording& words);

// format with {1}, {2}, ... replaced by values in that order, so that a translation may put them
// where its language wants them.
std::string FillValues(const char* format, const std::vector<std::string>& values);

}  // namespace kestrel
