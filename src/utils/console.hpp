// Console output goes to the process's own file descriptors 1 and 2, past
// any buffering of the host program (Python's sys.stdout among them).
#pragma once

#include <string_view>

namespace vd {

// Writes all of `text` to `fd`, retrying after signals. A closed or full
// descriptor loses the text: console output is never a failure.
void write_fd(int fd, std::string_view text);

} // namespace vd
