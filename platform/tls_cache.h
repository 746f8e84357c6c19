// Trust stores and client certificates opened once per process and shared read-only by every TLS
// connection: reading the system's roots or opening a PKCS#12 costs milliseconds, and one fiscal
// operation makes several connections and signs with the same certificate.
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace talvane {

// The roots of a PEM file, or of a folder of hashed certificates, loaded once and again only when
// the file (the folder) changes size or modification time. Returns a new reference that the caller
// frees with X509_STORE_free, or null when the path holds no readable certificate.
X509_STORE* RepositorioCACompartilhado(const std::string& caminho);

// What a PKCS#12 holds, opened.
struct TPfxAberto {
    EVP_PKEY* Chave = nullptr;
    X509* Certificado = nullptr;
    STACK_OF(X509)* Cadeia = nullptr;  // the other certificates of the file
    TPfxAberto() = default;
    TPfxAberto(const TPfxAberto&) = delete;
    TPfxAberto& operator=(const TPfxAberto&) = delete;
    ~TPfxAberto();
};

// The PKCS#12 of these bytes opened with this password, once per process for each pair (other bytes
// are another certificate). Null when the bytes are not a PKCS#12, the password does not open it or
// it holds no certificate. Old algorithms need the caller to have loaded OpenSSL's legacy provider.
std::shared_ptr<const TPfxAberto> PfxCompartilhado(std::string_view dados, std::string_view senha);

// How many times, in this process, a trust store was read and a PKCS#12 opened.
std::size_t CargasRepositorioCA();
std::size_t AberturasPfx();

}  // namespace talvane
