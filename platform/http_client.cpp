#include "platform/http_client.h"

#include "platform/curl_global.h"
#include "platform/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>

#include <fmt/format.h>

namespace talvane {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
    std::string* body = nullptr;
    std::ostream* sink = nullptr;
    HttpResponse* response = nullptr;
    std::uint64_t received = 0;
    std::uint64_t maxBody = 0;
    bool overLimit = false;
    bool sinkFailed = false;
    // The response time-out counts from the moment a request is about to go out on an
    // established connection; before that the connection time-out governs.
    bool requestSent = false;
    Clock::time_point lastActivity{};
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.lastActivity = Clock::now();
    if (n > t.maxBody - std::min(t.received, t.maxBody)) {
        t.overLimit = true;
        return 0;
    }
    t.received += n;
    if (t.sink != nullptr) {
        t.sink->write(data, static_cast<std::streamsize>(n));
        if (!*t.sink) {
            t.sinkFailed = true;
            return 0;
        }
    } else {
        t.body->append(data, n);
    }
    return n;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.lastActivity = Clock::now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Each status line opens the header block of a new answer (a redirect, a 100 Continue).
    if (line.starts_with("HTTP/")) {
        t.response->headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        t.response->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return n;
}

int OnRequestReady(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    t.requestSent = true;
    t.lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

template <typename T>
void Set(CURL* easy, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(easy, option, value);
    if (rc != CURLE_OK) throw HttpError(rc, curl_easy_strerror(rc));
}

}  // namespace

std::string HttpResponse::Text() const { return EnsureUtf8(body); }

std::string HttpResponse::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameText(key, name)) return value;
    }
    return {};
}

HttpClient::HttpClient() : userAgent_("Talvane/0.1") { EnsureCurlGlobalInit(); }

HttpClient::~HttpClient() = default;

void HttpClient::AddHeader(std::string_view name, std::string_view value) {
    // A line break would let a value smuggle further headers into the request.
    const auto clean = [](std::string_view s) {
        return s.find_first_of("\r\n") == std::string_view::npos;
    };
    if (name.empty() || !clean(name) || !clean(value) || name.find(':') != std::string_view::npos) {
        throw std::invalid_argument(fmt::format("Cabeçalho HTTP inválido: {}", name));
    }
    headers_.push_back(fmt::format("{}: {}", name, value));
}

HttpResponse HttpClient::Get(const std::string& url) {
    std::string body;
    HttpResponse response = Perform(url, &body, nullptr);
    response.body = std::move(body);
    return response;
}

HttpResponse HttpClient::Get(const std::string& url, std::ostream& sink) { return Perform(url, nullptr, &sink); }

HttpResponse HttpClient::Perform(const std::string& url, std::string* body, std::ostream* sink) {
    HttpResponse response;
    Transfer t;
    t.body = body;
    t.sink = sink;
    t.response = &response;
    t.maxBody = maxBodySize_;

    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy) throw HttpError(CURLE_FAILED_INIT, "Falha ao criar a requisição HTTP");
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    Set(e, CURLOPT_ERRORBUFFER, errorText);
    Set(e, CURLOPT_URL, url.c_str());
    Set(e, CURLOPT_HTTPGET, 1L);
    Set(e, CURLOPT_NOSIGNAL, 1L);  // signals cannot serve time-outs in a threaded program
    Set(e, CURLOPT_DEFAULT_PROTOCOL, "https");
    Set(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never takes an HTTPS request down to plain HTTP.
    Set(e, CURLOPT_REDIR_PROTOCOLS_STR, StartsWithNoCase(url, "http://") ? "http,https" : "https");
    Set(e, CURLOPT_FOLLOWLOCATION, maxRedirects_ > 0 ? 1L : 0L);
    Set(e, CURLOPT_MAXREDIRS, maxRedirects_);
    Set(e, CURLOPT_SSL_VERIFYPEER, 1L);
    Set(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle_.empty()) Set(e, CURLOPT_CAINFO, caBundle_.c_str());
    if (connectTimeoutMs_ > 0) Set(e, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
    Set(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(maxBodySize_, INT64_MAX)));
    if (!userAgent_.empty()) Set(e, CURLOPT_USERAGENT, userAgent_.c_str());

    std::unique_ptr<curl_slist, SlistCleanup> headerList;
    for (const std::string& header : headers_) {
        curl_slist* next = curl_slist_append(headerList.get(), header.c_str());
        if (next == nullptr) throw std::bad_alloc();
        headerList.release();
        headerList.reset(next);
    }
    if (headerList) Set(e, CURLOPT_HTTPHEADER, headerList.get());

    Set(e, CURLOPT_WRITEFUNCTION, &OnBody);
    Set(e, CURLOPT_WRITEDATA, static_cast<void*>(&t));
    Set(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    Set(e, CURLOPT_HEADERDATA, static_cast<void*>(&t));
    Set(e, CURLOPT_PREREQFUNCTION, &OnRequestReady);
    Set(e, CURLOPT_PREREQDATA, static_cast<void*>(&t));

    // The multi interface lets this loop watch the response time-out to the millisecond.
    std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
    if (!multi) throw HttpError(CURLE_FAILED_INIT, "Falha ao criar a requisição HTTP");
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
        throw HttpError(CURLE_FAILED_INIT, "Falha ao criar a requisição HTTP");
    }
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), e};

    bool timedOut = false;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) throw HttpError(CURLE_FAILED_INIT, curl_multi_strerror(mc));
        if (running == 0) break;
        int waitMs = 1000;
        if (responseTimeoutMs_ > 0 && t.requestSent) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.lastActivity);
            if (idle.count() >= responseTimeoutMs_) {
                timedOut = true;
                break;
            }
            waitMs = static_cast<int>(std::min<long>(waitMs, responseTimeoutMs_ - idle.count()));
        } else if (responseTimeoutMs_ > 0) {
            waitMs = 50;  // to notice soon when the connection is up
        }
        const CURLMcode pc = curl_multi_poll(multi.get(), nullptr, 0, std::max(waitMs, 1), nullptr);
        if (pc != CURLM_OK) throw HttpError(CURLE_FAILED_INIT, curl_multi_strerror(pc));
    }
    if (timedOut) {
        throw HttpError(CURLE_OPERATION_TIMEDOUT,
                        fmt::format("Tempo de resposta esgotado: {} ms sem dados do servidor ({} bytes recebidos)",
                                    responseTimeoutMs_, t.received));
    }

    CURLcode result = CURLE_OK;
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &pending)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
    }
    if (t.overLimit || result == CURLE_FILESIZE_EXCEEDED) {
        throw HttpError(CURLE_FILESIZE_EXCEEDED,
                        fmt::format("Resposta maior que o limite de {} bytes", maxBodySize_));
    }
    if (t.sinkFailed) throw HttpError(CURLE_WRITE_ERROR, "Falha ao gravar a resposta recebida");
    if (result != CURLE_OK) {
        throw HttpError(result, errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result));
    }

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* finalUrl = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl != nullptr) {
        response.finalUrl = finalUrl;
    }
    return response;
}

}  // namespace talvane
