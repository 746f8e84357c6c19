// libcurl's process-wide initialisation, which is not thread-safe itself: every user of libcurl
// calls this first, from any thread.
#pragma once

namespace talvane {

// Runs curl_global_init once per process; throws std::runtime_error when it fails (a later call
// tries again).
void EnsureCurlGlobalInit();

}  // namespace talvane
