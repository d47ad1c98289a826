// The help texts. Both end the command by throwing Exit.
#pragma once

namespace qvrstatus {

[[noreturn]] void usage(int exit_code);
[[noreturn]] void extended_usage();

} // namespace qvrstatus
