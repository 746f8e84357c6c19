// HTTP GET over libcurl for public web services and downloads. The server's certificate is always
// verified (chain and host name); there is no switch to turn that off.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane {

// A request that got no complete HTTP answer: connection, TLS, time-out, redirect loop, a body
// over the size limit, or a failing sink. what() is libcurl's own description of the failure.
class HttpError : public std::runtime_error {
public:
    HttpError(int curlCode, const std::string& message)
        : std::runtime_error(message), curlCode_(curlCode) {}
    // libcurl's CURLcode (CURLE_OPERATION_TIMEDOUT also for the response time-out, which this
    // layer watches itself).
    int CurlCode() const { return curlCode_; }

private:
    int curlCode_;
};

struct HttpResponse {
    int status = 0;
    // Headers of the final answer (after redirects), names as the server wrote them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;      // the bytes as received; empty when the body went to a stream
    std::string finalUrl;  // after redirects

    // The body as UTF-8 text: kept when valid UTF-8 (a leading BOM removed), read as Windows-1252
    // otherwise.
    std::string Text() const;
    // First header of that name, letter case ignored; empty when absent.
    std::string Header(std::string_view name) const;
};

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Connection (name lookup, TCP and TLS handshake) limit; 0 leaves libcurl's default.
    void SetConnectTimeoutMs(long ms) { connectTimeoutMs_ = ms; }
    // Longest wait for the next bytes of the answer once connected; 0 means no limit.
    void SetResponseTimeoutMs(long ms) { responseTimeoutMs_ = ms; }
    // PEM file of trusted roots; empty (the default) uses the system's store.
    void SetCaBundle(std::string path) { caBundle_ = std::move(path); }
    void SetMaxRedirects(long count) { maxRedirects_ = count; }
    // Largest body accepted, in bytes.
    void SetMaxBodySize(std::uint64_t bytes) { maxBodySize_ = bytes; }
    void SetUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }
    void AddHeader(std::string_view name, std::string_view value);
    void ClearHeaders() { headers_.clear(); }

    long ConnectTimeoutMs() const { return connectTimeoutMs_; }
    long ResponseTimeoutMs() const { return responseTimeoutMs_; }

    // Any status is a response; only a missing answer raises HttpError.
    HttpResponse Get(const std::string& url);
    // The body is written into `sink` as it arrives (what came before a failure stays there).
    HttpResponse Get(const std::string& url, std::ostream& sink);

    static constexpr long kDefaultMaxRedirects = 5;
    static constexpr std::uint64_t kDefaultMaxBodySize = 256ull * 1024 * 1024;

private:
    HttpResponse Perform(const std::string& url, std::string* body, std::ostream* sink);

    long connectTimeoutMs_ = 0;
    long responseTimeoutMs_ = 0;
    std::string caBundle_;
    long maxRedirects_ = kDefaultMaxRedirects;
    std::uint64_t maxBodySize_ = kDefaultMaxBodySize;
    std::string userAgent_;
    std::vector<std::string> headers_;  // "Name: value"
};

}  // namespace talvane
