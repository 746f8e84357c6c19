/*
 * Builds the X.509 test certificates with OpenSSL, once per user, and hands out the paths of the
 * files. The first TestPki::Get runs Locate, which takes a file lock in the temporary folder and
 * then either reuses a cached folder or has Gerar make a new one. Gerar describes each certificate
 * in a Pedido, Emitir signs it and Gravar writes its PEM, DER and, for leaves, PFX files.
 * Generation happens in a separate folder that is renamed into place, with the validity file
 * written last. The file names chosen in Gerar and in Locate must agree, since both turn them into
 * paths through Caminhos.
 */
#include "tests/support/test_pki.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace talvane::testsupport {
namespace fs = std::filesystem;

namespace {

// Bump when the set or the shape of the certificates changes, so that old cached folders are ignored.
constexpr const char* kVersao = "v8";

// One deleter with an overload per OpenSSL type, so that Ptr frees the object with its matching
// function, also when Exige throws halfway through a certificate.
struct Del {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Del>;

// Takes the oldest entry of OpenSSL's error queue, which is the first cause when one failure
// queued several. It must run before another OpenSSL call adds to or clears the queue.
[[noreturn]] void Falha(const std::string& what) {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error("test PKI: " + what + ": " + buf);
}

void Exige(bool ok, const char* what) {
    if (!ok) Falha(what);
}

// Binary mode keeps DER and PFX bytes unchanged. An empty file gives an empty string; a file that
// does not open throws.
std::string LerArquivo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("test PKI: cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void GravarArquivo(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too: the write on such a stream does nothing and leaves the
    // stream in its failed state.
    if (!out) throw std::runtime_error("test PKI: cannot write " + p.string());
}

std::string BioTexto(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // Copies by length, so zero bytes in a PKCS#12 survive, and the result outlives the BIO, which
    // owns the memory behind `data`.
    return std::string(data, static_cast<std::size_t>(n));
}

// The providers go into the default library context and are not unloaded, so they stay for the
// rest of the process. Gerar is the caller, so a run that reuses the cached folder does not load
// them here.
void CarregarProvedores() {
    // Creating the legacy PKCS#12 needs RC2 and 3DES from the legacy provider; loading a provider
    // explicitly disables the implicit default one, so load both.
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
    });
}

Ptr<EVP_PKEY> NovaChave() {
    Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    Exige(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "keygen init");
    Exige(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) == 1, "keygen bits");
    EVP_PKEY* k = nullptr;
    Exige(EVP_PKEY_keygen(ctx.get(), &k) == 1, "keygen");
    // Ownership of the raw key passes to the Ptr here; the context it came from is freed on
    // return.
    return Ptr<EVP_PKEY>(k);
}

struct Rdn {
    const char* campo;
    std::string valor;
};

Ptr<X509_NAME> Nome(const std::vector<Rdn>& rdns) {
    Ptr<X509_NAME> n(X509_NAME_new());
    for (const auto& r : rdns) {
        // The -1 before the last argument appends, and the 0 makes a new RDN of each entry, so the
        // order of the list is the order in the certificate and the two OU entries of SujeitoICP
        // stay separate. The length -1 makes OpenSSL measure the string up to its terminator.
        Exige(X509_NAME_add_entry_by_txt(n.get(), r.campo, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(r.valor.c_str()), -1, -1,
                                         0) == 1,
              "name entry");
    }
    return n;
}

// What varies between certificates. Emitir adds the key identifiers and basic constraints itself,
// and the key usage when `ac` is set, so `extensoes` must not repeat those or the certificate
// would carry them twice.
struct Pedido {
    std::vector<Rdn> sujeito;
    bool ac = false;
    long long inicio = 0;  // seconds since the epoch
    long long fim = 0;
    // Extensions in the OpenSSL configuration syntax, added in this order.
    std::vector<std::pair<int, std::string>> extensoes;
};

// Issues an X.509 v3 certificate for `chave`. With `emissor` and `chaveEmissor` both null it is
// self-signed: its issuer is its own subject and it signs with its own key. Otherwise both must be
// given and belong together, or the signature would not verify against the named issuer.
Ptr<X509> Emitir(const Pedido& p, EVP_PKEY* chave, X509* emissor, EVP_PKEY* chaveEmissor) {
    Ptr<X509> x(X509_new());
    // The version field counts from zero, so 2 means v3, the version that allows extensions.
    Exige(x && X509_set_version(x.get(), 2) == 1, "version");
    // Random positive 128-bit serial; the top byte is kept below 0x80 only by chance, so both forms occur.
    unsigned char serial[16];
    Exige(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // The two masks keep the first byte between 0x01 and 0x7F: 0xFE becomes 0x7E and then 0x7F,
    // 0x80 becomes 0x00 and then 0x01. The number is therefore positive and non-zero, and takes
    // all 16 bytes without a leading zero in DER.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    Exige(bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get())), "serial set");
    BN_free(bn);
    Exige(ASN1_TIME_set(X509_getm_notBefore(x.get()), static_cast<time_t>(p.inicio)) != nullptr, "notBefore");
    Exige(ASN1_TIME_set(X509_getm_notAfter(x.get()), static_cast<time_t>(p.fim)) != nullptr, "notAfter");
    auto sujeito = Nome(p.sujeito);
    Exige(X509_set_subject_name(x.get(), sujeito.get()) == 1, "subject");
    // Chain building matches this name with the issuer's subject, so it is taken from the issuer's
    // certificate and not built again.
    Exige(X509_set_issuer_name(x.get(), emissor ? X509_get_subject_name(emissor) : sujeito.get()) == 1,
          "issuer");
    // Has to come before the extensions: "hash" below computes the subject key identifier from the
    // public key already in the certificate.
    Exige(X509_set_pubkey(x.get(), chave) == 1, "pubkey");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, emissor ? emissor : x.get(), x.get(), nullptr, nullptr, 0);
    // The subject key identifier goes into every certificate, CAs included, because "keyid:always"
    // copies the issuer's identifier and fails when the issuer has none.
    std::vector<std::pair<int, std::string>> ext = {{NID_subject_key_identifier, "hash"}};
    if (emissor) ext.push_back({NID_authority_key_identifier, "keyid:always"});
    if (p.ac) {
        ext.push_back({NID_basic_constraints, "critical,CA:TRUE"});
        ext.push_back({NID_key_usage, "critical,keyCertSign,cRLSign"});
    } else {
        ext.push_back({NID_basic_constraints, "critical,CA:FALSE"});
    }
    ext.insert(ext.end(), p.extensoes.begin(), p.extensoes.end());
    for (const auto& [nid, valor] : ext) {
        Ptr<X509_EXTENSION> e(X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor.c_str()));
        Exige(e != nullptr, "extension");
        Exige(X509_add_ext(x.get(), e.get(), -1) == 1, "add extension");
    }
    // Signing comes last, since the signature covers the names, dates, key and extensions; a
    // change after it would invalidate the certificate.
    Exige(X509_sign(x.get(), chaveEmissor ? chaveEmissor : chave, EVP_sha256()) > 0, "sign");
    return x;
}

std::string Pem(X509* x) {
    Ptr<BIO> b(BIO_new(BIO_s_mem()));
    Exige(PEM_write_bio_X509(b.get(), x) == 1, "PEM cert");
    return BioTexto(b.get());
}

std::string Der(X509* x) {
    unsigned char* buf = nullptr;
    int n = i2d_X509(x, &buf);
    Exige(n > 0, "DER cert");
    // i2d_X509 allocated the buffer because `buf` was null, so it is copied first and then
    // released with OpenSSL's own function.
    std::string r(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    OPENSSL_free(buf);
    return r;
}

std::string PemChave(EVP_PKEY* k) {
    Ptr<BIO> b(BIO_new(BIO_s_mem()));
    // The null cipher writes the private key unencrypted, so no password is needed to read it; the
    // folder's permissions are what restrict access.
    Exige(PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
    return BioTexto(b.get());
}

// Packs the certificate, its key and the issuing CA under kSenha. `legado` picks 3DES for the key
// and 40-bit RC2 for the certificates; otherwise both use AES-256-CBC.
std::string Pfx(X509* x, EVP_PKEY* k, X509* ac, bool legado) {
    STACK_OF(X509)* cas = sk_X509_new_null();
    sk_X509_push(cas, ac);
    int nidChave = legado ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    int nidCert = legado ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    // The MAC iteration count -1 makes PKCS12_create leave the MAC out, so that the call to
    // PKCS12_set_mac below can add it with the digest of choice.
    Ptr<PKCS12> p12(PKCS12_create(TestPki::kSenha, "talvane teste", k, x, cas, nidChave, nidCert,
                                  PKCS12_DEFAULT_ITER, -1, 0));
    // Frees the stack alone: `ac` was pushed without taking a reference and still belongs to the
    // caller.
    sk_X509_free(cas);
    Exige(p12 != nullptr, "PKCS12_create");
    // SHA-256 MAC for the modern form, SHA-1 for the legacy one (as older exports carry).
    Exige(PKCS12_set_mac(p12.get(), TestPki::kSenha, -1, nullptr, 0, PKCS12_DEFAULT_ITER,
                         legado ? EVP_sha1() : EVP_sha256()) == 1,
          "PKCS12 mac");
    Ptr<BIO> b(BIO_new(BIO_s_mem()));
    Exige(i2d_PKCS12_bio(b.get(), p12.get()) == 1, "PKCS12 DER");
    return BioTexto(b.get());
}

// Derives paths without touching the disk: "company" gives company.crt.pem, company.crt.der,
// company.key.pem, company.pfx and company-legacy.pfx. Without `comPfx` the two PFX paths stay
// empty.
PkiEntity Caminhos(const fs::path& pasta, const std::string& nome, bool comPfx) {
    PkiEntity e;
    e.certPem = pasta / (nome + ".crt.pem");
    e.certDer = pasta / (nome + ".crt.der");
    e.keyPem = pasta / (nome + ".key.pem");
    if (comPfx) {
        e.pfx = pasta / (nome + ".pfx");
        e.pfxLegacy = pasta / (nome + "-legacy.pfx");
    }
    return e;
}

// `ac` is the issuer to include in the PFX files, and also the switch for them: the CAs pass null
// and get no PFX. Locate must pass the matching flag to Caminhos.
void Gravar(const fs::path& pasta, const std::string& nome, X509* x, EVP_PKEY* k, X509* ac) {
    PkiEntity e = Caminhos(pasta, nome, ac != nullptr);
    GravarArquivo(e.certPem, Pem(x));
    GravarArquivo(e.certDer, Der(x));
    GravarArquivo(e.keyPem, PemChave(k));
    if (ac) {
        GravarArquivo(e.pfx, Pfx(x, k, ac, false));
        GravarArquivo(e.pfxLegacy, Pfx(x, k, ac, true));
    }
}

std::vector<Rdn> SujeitoICP(const std::string& ou, const std::string& cn) {
    return {{"C", "BR"},
            {"O", "ICP-Brasil"},
            {"ST", "SP"},
            {"L", "SAO PAULO"},
            {"OU", "Secretaria da Receita Federal do Brasil - RFB"},
            {"OU", ou},
            {"CN", cn}};
}

// The otherName entries of an e-CNPJ, in the order the Brazilian PKI places them.
std::string SanECnpj(const std::string& cnpj) {
    // Eight characters come before the CPF, which puts its 11 digits at positions 9 to 19 of the
    // value. Changing the length of any field before it would shift the CPF.
    std::string dadosResponsavel = std::string("01011980") + TestPki::kCpfResponsavel + "00000000000" +
                                   "000000000000000" + "SSPSP";
    // The commas separate the entries in OpenSSL's extension syntax, so none of the inserted
    // values may contain one.
    return "otherName:2.16.76.1.3.4;OCT:" + dadosResponsavel + ",otherName:2.16.76.1.3.2;OCT:" +
           TestPki::kNomeResponsavel + ",otherName:2.16.76.1.3.3;OCT:" + cnpj +
           ",otherName:2.16.76.1.3.7;OCT:000000000000";
}

// The otherName entries of an e-CPF (UTF8String here, to cover both string kinds).
std::string SanECpf(const std::string& cpf) {
    // Same layout as in SanECnpj: eight characters first, then the CPF at positions 9 to 19, where
    // CpfDoCertificado is documented to read it.
    std::string dados = std::string("15031985") + cpf + "00000000000" + "000000000000000" + "SSPRJ";
    return "otherName:2.16.76.1.3.1;UTF8:" + dados + ",otherName:2.16.76.1.3.6;UTF8:000000000000" +
           ",otherName:2.16.76.1.3.5;UTF8:0000000000000000000000000000000000000000";
}

// Fills `pasta`, which must exist, with the whole set. All times are seconds since the epoch. An
// error in any step throws and leaves the folder without validity.txt, so LerValidade would refuse
// it.
void Gerar(const fs::path& pasta, long long inicio, long long fim, long long fimVencido) {
    CarregarProvedores();
    auto chaveAc = NovaChave();
    auto chaveOutraAc = NovaChave();
    auto chaveServidor = NovaChave();
    auto chaveEmpresa = NovaChave();
    // The shared key means that the public key does not tell these certificates apart; their
    // subjects, names and dates do. "company" alone has a client key of its own.
    auto chaveCliente = NovaChave();  // shared by the other client certificates

    // The CA ends one day (86400 s) after the leaves, so a leaf never outlives its issuer.
    Pedido pac{{{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "Talvane Testes"}, {"CN", TestPki::kNomeAC}},
               true, inicio, fim + 86400, {}};
    auto ac = Emitir(pac, chaveAc.get(), nullptr, nullptr);
    Gravar(pasta, "ca", ac.get(), chaveAc.get(), nullptr);

    // A second self-signed root with no link to the first, so that what it issues does not chain
    // to "ca".
    Pedido pedidoOutro{{{"C", "BR"}, {"O", "Outra AC"}, {"CN", "AC NAO CONFIAVEL TESTE"}}, true, inicio, fim, {}};
    auto outraAc = Emitir(pedidoOutro, chaveOutraAc.get(), nullptr, nullptr);
    Gravar(pasta, "other-ca", outraAc.get(), chaveOutraAc.get(), nullptr);

    auto servidor = [&](const std::string& host, const std::string& san) {
        return Pedido{{{"C", "BR"}, {"O", "Talvane Testes"}, {"CN", host}},
                      false,
                      inicio,
                      fim,
                      {{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                       {NID_ext_key_usage, "serverAuth"},
                       {NID_subject_alt_name, san}}};
    };
    auto srv = Emitir(servidor("localhost", "DNS:localhost,IP:127.0.0.1"), chaveServidor.get(), ac.get(),
                      chaveAc.get());
    Gravar(pasta, "server", srv.get(), chaveServidor.get(), ac.get());
    // Same key and issuer as "server", so the chain is good and the host name is what does not
    // match localhost.
    auto srvErrado = Emitir(servidor("wrong.invalid", "DNS:wrong.invalid"), chaveServidor.get(), ac.get(),
                            chaveAc.get());
    Gravar(pasta, "server-wrong-host", srvErrado.get(), chaveServidor.get(), ac.get());
    // Repeats the subject, names and key of "server" and changes the issuer, so that a rejection
    // comes from the chain and not from the host.
    auto srvOutro = Emitir(servidor("localhost", "DNS:localhost,IP:127.0.0.1"), chaveServidor.get(),
                           outraAc.get(), chaveOutraAc.get());
    Gravar(pasta, "server-untrusted", srvOutro.get(), chaveServidor.get(), outraAc.get());

    // Dates are parameters here, unlike in `servidor`, because the expired certificate needs a
    // window of its own.
    auto cliente = [&](const std::string& ou, const std::string& cn, const std::string& san, long long de,
                       long long ate) {
        return Pedido{SujeitoICP(ou, cn),
                      false,
                      de,
                      ate,
                      {{NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment"},
                       {NID_ext_key_usage, "clientAuth,emailProtection"},
                       {NID_subject_alt_name, san}}};
    };
    const std::string cnpj = TestPki::kCnpjEmpresa;
    auto empresa = Emitir(cliente("RFB e-CNPJ A1", std::string(TestPki::kRazaoEmpresa) + ":" + cnpj,
                                  SanECnpj(cnpj), inicio, fim),
                          chaveEmpresa.get(), ac.get(), chaveAc.get());
    Gravar(pasta, "company", empresa.get(), chaveEmpresa.get(), ac.get());
    // The CN is the constant as it stands, without ":" and the number appended; the CNPJ is added
    // through the alternative name.
    auto empresaSem = Emitir(
        cliente("RFB e-CNPJ A1", TestPki::kRazaoEmpresaSemCnpj, SanECnpj(cnpj), inicio, fim),
        chaveCliente.get(), ac.get(), chaveAc.get());
    Gravar(pasta, "company-no-cnpj-in-cn", empresaSem.get(), chaveCliente.get(), ac.get());
    const std::string cpf = TestPki::kCpfPessoa;
    auto pessoa = Emitir(cliente("RFB e-CPF A1", std::string(TestPki::kNomePessoa) + ":" + cpf, SanECpf(cpf),
                                 inicio, fim),
                         chaveCliente.get(), ac.get(), chaveAc.get());
    Gravar(pasta, "person", pessoa.get(), chaveCliente.get(), ac.get());
    // The counterpart for a person: the CPF is added through the alternative name and not appended
    // to the CN.
    auto pessoaSem = Emitir(cliente("RFB e-CPF A1", TestPki::kNomePessoaSemCpf, SanECpf(cpf), inicio, fim),
                            chaveCliente.get(), ac.get(), chaveAc.get());
    Gravar(pasta, "person-no-cpf-in-cn", pessoaSem.get(), chaveCliente.get(), ac.get());
    // Same subject and CNPJ as "company", with a window of 365 days that ends at `fimVencido`.
    // Locate puts that end a year before generation, so the window runs from 730 to 365 days
    // before it, earlier than the CA's own start.
    auto vencido = Emitir(cliente("RFB e-CNPJ A1", std::string(TestPki::kRazaoEmpresa) + ":" + cnpj,
                                  SanECnpj(cnpj), fimVencido - 365LL * 86400, fimVencido),
                          chaveCliente.get(), ac.get(), chaveAc.get());
    Gravar(pasta, "expired", vencido.get(), chaveCliente.get(), ac.get());
    const std::string outroCnpj = TestPki::kCnpjOutraEmpresa;
    auto outra = Emitir(cliente("RFB e-CNPJ A1", std::string(TestPki::kRazaoOutraEmpresa) + ":" + outroCnpj,
                                SanECnpj(outroCnpj), inicio, fim),
                        chaveCliente.get(), ac.get(), chaveAc.get());
    Gravar(pasta, "other-company", outra.get(), chaveCliente.get(), ac.get());
    // The company's branch, and a company whose root differs from the company's in its eighth digit only.
    const std::string filial = TestPki::kCnpjFilial;
    auto eFilial = Emitir(cliente("RFB e-CNPJ A1", std::string(TestPki::kRazaoEmpresa) + ":" + filial,
                                  SanECnpj(filial), inicio, fim),
                          chaveCliente.get(), ac.get(), chaveAc.get());
    Gravar(pasta, "branch", eFilial.get(), chaveCliente.get(), ac.get());
    const std::string vizinha = TestPki::kCnpjRaizVizinha;
    auto eVizinha = Emitir(cliente("RFB e-CNPJ A1", std::string(TestPki::kRazaoRaizVizinha) + ":" + vizinha,
                                   SanECnpj(vizinha), inicio, fim),
                           chaveCliente.get(), ac.get(), chaveAc.get());
    Gravar(pasta, "neighbour-root", eVizinha.get(), chaveCliente.get(), ac.get());
    const std::string alfanumerico = TestPki::kCnpjAlfanumerico;
    auto eAlfanumerico = Emitir(cliente("RFB e-CNPJ A1", std::string(TestPki::kRazaoAlfanumerica) + ":" + alfanumerico,
                                        SanECnpj(alfanumerico), inicio, fim),
                                chaveCliente.get(), ac.get(), chaveAc.get());
    Gravar(pasta, "alphanumeric", eAlfanumerico.get(), chaveCliente.get(), ac.get());

    // Written last: its presence marks the folder as complete.
    GravarArquivo(pasta / "validity.txt",
                  std::to_string(inicio) + " " + std::to_string(fim) + " " + std::to_string(fimVencido) + "\n");
}

// False when the file is missing or holds fewer than three numbers, which is how an incomplete
// folder is recognised. The reading order must match the line Gerar writes.
bool LerValidade(const fs::path& pasta, long long& inicio, long long& fim, long long& fimVencido) {
    std::ifstream in(pasta / "validity.txt");
    return static_cast<bool>(in >> inicio >> fim >> fimVencido);
}

// True for a real directory of this user with no access for group or others: 0700 & 0077 is 0,
// while 0750 & 0077 is 0050 and is refused. lstat does not follow links, so a symbolic link fails
// S_ISDIR even when it points to a directory of ours. This matters because other users can create
// names in a shared temporary folder.
bool PastaPropria(const fs::path& pasta) {
    struct stat st {};
    if (::lstat(pasta.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

}  // namespace

// Each call reads the file again, and throws for a CA, whose PFX path is empty.
std::string PkiEntity::PfxBytes() const { return LerArquivo(pfx); }
std::string PkiEntity::PfxLegacyBytes() const { return LerArquivo(pfxLegacy); }
std::string PkiEntity::CertPemText() const { return LerArquivo(certPem); }
std::string PkiEntity::CertDerBytes() const { return LerArquivo(certDer); }

const TestPki& TestPki::Get() {
    // Built on the first call, with concurrent callers waiting for it. If the constructor throws,
    // the object does not count as built and the next call tries again.
    static const TestPki pki;
    return pki;
}

TestPki::TestPki() { Locate(); }

namespace {

// Holds an exclusive lock on a file of ours for as long as it lives; no lock when the file cannot be ours.
class TravaDeArquivo {
public:
    explicit TravaDeArquivo(const fs::path& caminho) {
        // O_NOFOLLOW refuses a symbolic link planted under this name, and O_CLOEXEC keeps a
        // program started meanwhile from inheriting the descriptor and with it the lock.
        fd_ = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        struct stat st {};
        // The owner is checked on the open descriptor, so the answer concerns the very file being
        // locked. flock then waits until another holder lets go.
        if (::fstat(fd_, &st) != 0 || st.st_uid != ::getuid() || ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            // Makes Obtida report failure and keeps the destructor from closing the descriptor a
            // second time.
            fd_ = -1;
        }
    }
    ~TravaDeArquivo() {
        // Closing releases the lock, and the system does the same when a process dies, so a killed
        // test does not block the others. The file itself stays for the next run.
        if (fd_ >= 0) ::close(fd_);
    }
    TravaDeArquivo(const TravaDeArquivo&) = delete;
    TravaDeArquivo& operator=(const TravaDeArquivo&) = delete;
    bool Obtida() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

// Chooses or creates the folder, then sets the dates and paths from it. The lock is held until the
// function returns.
void TestPki::Locate() {
    const fs::path tmp = fs::temp_directory_path();
    // Version and user id are part of the name, as in talvane-test-pki-v8-1000, so each user and
    // each version of the set has its own folder and lock.
    const std::string nome = "talvane-test-pki-" + std::string(kVersao) + "-" + std::to_string(::getuid());
    const fs::path alvo = tmp / nome;
    const long long agora =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();

    // Test programs start many at a time: the check and the generation run under one lock, so that a
    // folder in use by another process is never replaced under it.
    TravaDeArquivo trava(tmp / (nome + ".lock"));

    long long inicio = 0, fim = 0, fimVencido = 0;
    // A cached folder is reused while its leaves stay valid for at least another 30 days.
    bool reusar = PastaPropria(alvo) && LerValidade(alvo, inicio, fim, fimVencido) && fim > agora + 30LL * 86400;
    if (!reusar) {
        // Starting a day back keeps the certificates valid for a clock that runs slightly behind.
        // The end is 1825 days ahead, so with the 30-day margin above a folder is reused for about
        // 1795 days.
        inicio = agora - 86400;
        fim = agora + 5LL * 365 * 86400;
        fimVencido = agora - 365LL * 86400;
        // Generate in a private folder, then move it into place.
        fs::path novo = tmp / ("talvane-test-pki-tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directory(novo);
        // Narrows the mode to 0700 before any private key is written. PastaPropria also demands
        // this mode after the rename; with group or other bits left, the check below would throw.
        fs::permissions(novo, fs::perms::owner_all, fs::perm_options::replace);
        Gerar(novo, inicio, fim, fimVencido);
        std::error_code ec;
        if (!trava.Obtida() || (fs::exists(alvo, ec) && !PastaPropria(alvo))) {
            folder_ = novo;  // no shared place to be had safely: keep ours private, under its own name
        } else {
            // What exists here passed PastaPropria, so it is our own folder, either close to its
            // end or without a readable validity.txt.
            if (fs::exists(alvo, ec)) {
                // Stale: move it aside first so that the rename below cannot meet a half-removed folder.
                fs::path velho = novo;
                velho += "-old";
                fs::rename(alvo, velho, ec);
                fs::remove_all(velho, ec);
            }
            // An error from moving the old folder aside is not lost: a non-empty folder still in
            // place makes this rename fail, and that is reported.
            fs::rename(novo, alvo, ec);
            if (ec) {
                fs::remove_all(novo, ec);
                throw std::runtime_error("test PKI: cannot set up " + alvo.string());
            }
            // Reads the dates back from the final place, which confirms that the next run will
            // find a complete folder it accepts.
            if (!PastaPropria(alvo) || !LerValidade(alvo, inicio, fim, fimVencido)) {
                throw std::runtime_error("test PKI: cannot set up " + alvo.string());
            }
            folder_ = alvo;
        }
    } else {
        folder_ = alvo;
    }
    // For a reused folder these come from validity.txt and not from the current clock, so they
    // match the dates inside the certificates.
    notBefore_ = inicio;
    notAfter_ = fim;
    expiredNotAfter_ = fimVencido;

    // The names must equal those given to Gravar in Gerar, and the flag is false exactly for the
    // two CAs. Caminhos does not check the disk, so a wrong name shows up when a file is first
    // read. A new certificate needs a line in both places and a new kVersao, or a cached folder
    // without it would be reused.
    ca_ = Caminhos(folder_, "ca", false);
    otherCa_ = Caminhos(folder_, "other-ca", false);
    server_ = Caminhos(folder_, "server", true);
    serverWrongHost_ = Caminhos(folder_, "server-wrong-host", true);
    serverUntrusted_ = Caminhos(folder_, "server-untrusted", true);
    company_ = Caminhos(folder_, "company", true);
    companyNoCnpj_ = Caminhos(folder_, "company-no-cnpj-in-cn", true);
    person_ = Caminhos(folder_, "person", true);
    personNoCpf_ = Caminhos(folder_, "person-no-cpf-in-cn", true);
    expired_ = Caminhos(folder_, "expired", true);
    otherCompany_ = Caminhos(folder_, "other-company", true);
    branch_ = Caminhos(folder_, "branch", true);
    neighbourRoot_ = Caminhos(folder_, "neighbour-root", true);
    alphanumeric_ = Caminhos(folder_, "alphanumeric", true);
}

}  // namespace talvane::testsupport
