// The key material of cluster authentication.
#pragma once

#include "util/String.h"

namespace qvrclusterauth {

inline constexpr const char* AuthDirectory = "/etc/Corval/ssl";

// Makes the directory, with a key pair, a self-signed certificate and a directory for authorized keys: all of it or
// nothing. Keys that exist are never replaced, since other machines may trust them. Throws QvError.
void qvr_cluster_auth(const string& directory);

} // namespace qvrclusterauth
