#pragma once

#include <string>
#include <vector>

namespace vorbel {

// Starts Program, looked up on PATH, with Arguments, and does not wait for it. The program runs
// in a session of its own with its standard streams on /dev/null, inherits none of this
// process's other files and starts with default signal handling. Returns true when Program was
// found and started.
bool StartDetached(const std::string& Program, const std::vector<std::string>& Arguments);

}  // namespace vorbel
