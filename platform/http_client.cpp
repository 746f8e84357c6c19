/*
 * Runs blocking HTTP GET requests through libcurl, with the settings kept in the client applied to
 * a fresh transfer object on each call. Both Get overloads lead to Perform, which sets the
 * options, collects headers through a callback while the body goes to a string or a stream, and
 * then turns the outcome into a response or an HttpError. Headers added to a client stay for its
 * later requests until they are cleared.
 */
#include "platform/http_client.h"

#include "platform/curl_global.h"
#include "platform/curl_transfer.h"
#include "platform/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <ostream>

#include <fmt/format.h>

namespace talvane {

namespace {

struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

template <typename T>
void Set(CURL* easy, CURLoption option, T value) {
    // curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
    // reads; hence 1L rather than 1 for numeric options.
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
    // A colon in the name would move the split between name and value: "A:B" with value "c" would
    // be sent as header "A" with value "B: c". An empty value passes this test.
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

// Exactly one of `body` and `sink` is non-null, and the one given must stay alive until the
// transfer ends.
HttpResponse HttpClient::Perform(const std::string& url, std::string* body, std::ostream* sink) {
    HttpResponse response;
    TCurlOpcoes opcoes;
    opcoes.CaPath = caBundle_;
    opcoes.MaxBody = maxBodySize_;
    opcoes.IdleTimeoutMs = responseTimeoutMs_;
    std::unique_ptr<TCurlTransferencia> transfer;
    try {
        transfer = std::make_unique<TCurlTransferencia>(opcoes);
    } catch (const std::runtime_error& erro) {
        throw HttpError(CURLE_FAILED_INIT, erro.what());
    }
    if (sink != nullptr) transfer->CorpoPara(sink);
    else transfer->CorpoPara(body);
    transfer->AoReceberCabecalho([&response](std::string_view line) {
        // Each status line opens the header block of a new answer (a redirect, a 100 Continue).
        if (line.starts_with("HTTP/")) {
            response.headers.clear();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            response.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        }
    });

    CURL* e = transfer->Easy();
    Set(e, CURLOPT_URL, url.c_str());
    Set(e, CURLOPT_HTTPGET, 1L);
    Set(e, CURLOPT_DEFAULT_PROTOCOL, "https");
    Set(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never takes an HTTPS request down to plain HTTP.
    Set(e, CURLOPT_REDIR_PROTOCOLS_STR, StartsWithNoCase(url, "http://") ? "http,https" : "https");
    // With 0 redirects a 3xx answer is returned to the caller as it came; with a positive count,
    // going past it is a libcurl error.
    Set(e, CURLOPT_FOLLOWLOCATION, maxRedirects_ > 0 ? 1L : 0L);
    Set(e, CURLOPT_MAXREDIRS, maxRedirects_);
    if (connectTimeoutMs_ > 0) Set(e, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
    // curl_off_t is signed, so a larger unsigned limit is capped here instead of turning negative.
    Set(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(maxBodySize_, INT64_MAX)));
    if (!userAgent_.empty()) Set(e, CURLOPT_USERAGENT, userAgent_.c_str());

    // libcurl keeps only the pointer to this list, so it has to outlive the Executar call below.
    std::unique_ptr<curl_slist, SlistCleanup> headerList;
    for (const std::string& header : headers_) {
        curl_slist* next = curl_slist_append(headerList.get(), header.c_str());
        if (next == nullptr) throw std::bad_alloc();
        // From the second header on, append returns the same head, so reset without release would
        // free the list still in use. When append fails, the old list is still owned and gets
        // freed.
        headerList.release();
        headerList.reset(next);
    }
    if (headerList) Set(e, CURLOPT_HTTPHEADER, headerList.get());

    TCurlResultado r;
    try {
        r = transfer->Executar();
    } catch (const std::runtime_error& erro) {
        throw HttpError(CURLE_FAILED_INIT, erro.what());
    }
    // The transfer's own outcome is tested before libcurl's code, so these cases get their
    // specific code and message.
    switch (r.fim) {
        case TCurlResultado::Fim::FalhaMulti: throw HttpError(CURLE_FAILED_INIT, r.erro);
        case TCurlResultado::Fim::SemResposta:
            throw HttpError(CURLE_OPERATION_TIMEDOUT,
                            fmt::format("Tempo de resposta esgotado: {} ms sem dados do servidor ({} bytes recebidos)",
                                        responseTimeoutMs_, r.recebidos));
        case TCurlResultado::Fim::AcimaDoLimite:
            throw HttpError(CURLE_FILESIZE_EXCEEDED, fmt::format("Resposta maior que o limite de {} bytes", maxBodySize_));
        case TCurlResultado::Fim::FalhaNoDestino: throw HttpError(CURLE_WRITE_ERROR, "Falha ao gravar a resposta recebida");
        case TCurlResultado::Fim::Interrompida:
        case TCurlResultado::Fim::Concluida: break;
    }
    if (r.codigo != CURLE_OK) throw HttpError(r.codigo, r.erro);

    response.status = static_cast<int>(r.status);
    char* finalUrl = nullptr;
    // The string belongs to the easy handle, so it is copied before `transfer` is destroyed.
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl != nullptr) {
        response.finalUrl = finalUrl;
    }
    return response;
}

}  // namespace talvane
