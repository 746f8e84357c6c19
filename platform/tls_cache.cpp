/*
 * Keeps two process-wide caches, each in a function-local static with its own mutex: OpenSSL trust
 * stores keyed by path, and opened PKCS#12 contents keyed by a digest. A store request stamps the
 * path, reloads when the stamp differs from the cached one, and hands out an extra reference. A
 * PKCS#12 request returns the cached object on a match; otherwise it parses the bytes and inserts
 * the result, dropping the oldest entry when full. Atomic counters record load attempts, failed
 * ones included, and are read without the locks.
 */
#include "platform/tls_cache.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace talvane {

namespace {

struct Carimbo {
    bool existe = false;
    bool pasta = false;
    std::uintmax_t tamanho = 0;
    std::filesystem::file_time_type alterado{};
    bool operator==(const Carimbo&) const = default;
};

// A missing or unreachable path gives the default stamp, with existe false. A folder keeps tamanho
// at 0, so its modification time alone reveals a change.
Carimbo CarimboDe(const std::string& caminho) {
    Carimbo c;
    std::error_code ec;
    const auto st = std::filesystem::status(caminho, ec);
    if (ec || !std::filesystem::exists(st)) return c;
    c.existe = true;
    c.pasta = std::filesystem::is_directory(st);
    if (!c.pasta) c.tamanho = std::filesystem::file_size(caminho, ec);
    c.alterado = std::filesystem::last_write_time(caminho, ec);
    return c;
}

struct Repositorios {
    struct Entrada {
        Carimbo carimbo;
        X509_STORE* store = nullptr;
    };
    std::mutex mutex;
    std::map<std::string, Entrada> entradas;
    std::atomic<std::size_t> cargas{0};
    ~Repositorios() {
        for (auto& [_, e] : entradas) X509_STORE_free(e.store);
    }
};

Repositorios& Stores() {
    static Repositorios r;
    return r;
}

X509_STORE* Carregar(const std::string& caminho, bool pasta) {
    X509_STORE* s = X509_STORE_new();
    if (!s) return nullptr;
    // A folder of hashed certificates is looked up as each issuer is needed.
    const int ok = pasta ? X509_STORE_load_path(s, caminho.c_str()) : X509_STORE_load_file(s, caminho.c_str());
    // The queue is emptied after success too, because errors left on this thread could be mistaken
    // for the failure of a later TLS call.
    ERR_clear_error();
    if (ok != 1) {
        X509_STORE_free(s);
        return nullptr;
    }
    return s;
}

struct Pfxs {
    std::mutex mutex;
    // Keyed by a digest of the bytes and the password, so that no password is kept here.
    std::map<std::string, std::shared_ptr<const TPfxAberto>> entradas;
    std::vector<std::string> ordem;  // oldest first
    std::atomic<std::size_t> aberturas{0};
};

Pfxs& PfxCache() {
    static Pfxs p;
    return p;
}

// Certificates a station works with at once: a company's, maybe a renewal and a branch's.
constexpr std::size_t kMaxPfx = 8;

// The data length is hashed first to fix the boundary with the password: without it, "ab" with "c"
// and "a" with "bc" would feed the same bytes. Returns the raw 32-byte digest, or an empty string
// when hashing fails.
std::string Chave(std::string_view dados, std::string_view senha) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const std::uint64_t tamanho = dados.size();
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, &tamanho, sizeof tamanho) == 1 &&
                    EVP_DigestUpdate(ctx, dados.data(), dados.size()) == 1 &&
                    EVP_DigestUpdate(ctx, senha.data(), senha.size()) == 1 && EVP_DigestFinal_ex(ctx, md, &n) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return {};
    return std::string(reinterpret_cast<const char*>(md), n);
}

}  // namespace

TPfxAberto::~TPfxAberto() {
    EVP_PKEY_free(Chave);
    X509_free(Certificado);
    sk_X509_pop_free(Cadeia, X509_free);
}

X509_STORE* RepositorioCACompartilhado(const std::string& caminho) {
    // Stamped before loading: if the file changes in between, the saved stamp is the older one and
    // the next call reloads.
    const Carimbo carimbo = CarimboDe(caminho);
    if (!carimbo.existe) return nullptr;
    auto& r = Stores();
    std::lock_guard lock(r.mutex);
    auto it = r.entradas.find(caminho);
    if (it == r.entradas.end() || !(it->second.carimbo == carimbo)) {
        X509_STORE* novo = Carregar(caminho, carimbo.pasta);
        ++r.cargas;
        // A failed reload leaves any previous entry under its old stamp, so the next call tries
        // again.
        if (!novo) return nullptr;
        auto& e = r.entradas[caminho];
        X509_STORE_free(e.store);  // connections that took it keep their own reference
        e.store = novo;
        e.carimbo = carimbo;
        it = r.entradas.find(caminho);
    }
    // The caller's reference is taken under the lock, before another thread can replace the entry
    // and release the cache's own.
    X509_STORE_up_ref(it->second.store);
    return it->second.store;
}

std::shared_ptr<const TPfxAberto> PfxCompartilhado(std::string_view dados, std::string_view senha) {
    const std::string chave = Chave(dados, senha);
    if (chave.empty()) return nullptr;
    auto& c = PfxCache();
    std::lock_guard lock(c.mutex);
    if (auto it = c.entradas.find(chave); it != c.entradas.end()) return it->second;

    ++c.aberturas;
    BIO* bio = BIO_new_mem_buf(dados.data(), static_cast<int>(dados.size()));
    PKCS12* p12 = bio ? d2i_PKCS12_bio(bio, nullptr) : nullptr;
    BIO_free(bio);
    if (!p12) {
        ERR_clear_error();
        return nullptr;
    }
    auto aberto = std::make_shared<TPfxAberto>();
    const std::string s(senha);
    const bool ok = PKCS12_parse(p12, s.c_str(), &aberto->Chave, &aberto->Certificado, &aberto->Cadeia) == 1;
    PKCS12_free(p12);
    if (!ok || !aberto->Certificado) return nullptr;  // the OpenSSL error stays for the caller to tell

    // Eviction follows insertion order, and a hit does not renew an entry. The ninth distinct pair
    // drops the first, which lives on while a caller still holds its shared_ptr.
    if (c.ordem.size() >= kMaxPfx) {
        c.entradas.erase(c.ordem.front());
        c.ordem.erase(c.ordem.begin());
    }
    c.entradas[chave] = aberto;
    c.ordem.push_back(chave);
    return aberto;
}

std::size_t CargasRepositorioCA() { return Stores().cargas.load(); }
std::size_t AberturasPfx() { return PfxCache().aberturas.load(); }

}  // namespace talvane
