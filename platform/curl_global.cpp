#include "platform/curl_global.h"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace talvane {

void EnsureCurlGlobalInit() {
    static std::once_flag once;
    // An exception leaves the flag unset, so a failed initialisation is retried by the next caller.
    std::call_once(once, [] {
        const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) {
            throw std::runtime_error(std::string("Falha ao iniciar a libcurl: ") + curl_easy_strerror(rc));
        }
    });
}

}  // namespace talvane
