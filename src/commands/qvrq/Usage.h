// The help of qvrq.
#pragma once

namespace qvrq {

void usage();
void extended_usage();

} // namespace qvrq
