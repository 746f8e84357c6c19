// Test public-key infrastructure, generated at run time with OpenSSL (no committed keys).
//
// TestPki::Get() makes, once, a folder with:
//   - a test CA ("AC TALVANE TESTE RFB v1") and a second CA that nothing trusts;
//   - TLS server certificates: localhost/127.0.0.1 (by the CA), a wrong host name (by the CA) and
//     localhost by the untrusted CA;
//   - client certificates shaped like the Brazilian PKI's A1 certificates: e-CNPJ (subject alternative
//     name otherName 2.16.76.1.3.4, .2, .3 = CNPJ, .7 in that order, extendedKeyUsage clientAuth) and
//     e-CPF (otherName .1 = birth date + CPF + ..., .6, .5), in the "NAME:number" common-name form and
//     in a form whose common name carries no number; an expired e-CNPJ; e-CNPJs of another company,
//     of the company's branch and of a company whose root is off in its eighth digit;
//   - for every leaf: certificate and key as PEM, and PKCS#12 (password kSenha) in the modern form
//     (AES-256-CBC, PBKDF2, SHA-256 MAC) and in the legacy form (RC2-40 / 3DES, SHA-1 MAC), both with
//     the CA certificate included as an extra certificate.
//
// The folder is kept in the temporary folder under a per-user, versioned name and reused by later
// test processes (ctest runs each test in its own process, and RSA key generation is the slow part).
// It is only reused when it belongs to the current user and is complete.
#pragma once

#include <filesystem>
#include <string>

namespace talvane::testsupport {

struct PkiEntity {
    std::filesystem::path certPem;    // certificate (PEM)
    std::filesystem::path certDer;    // certificate (DER)
    std::filesystem::path keyPem;     // private key (PEM, unencrypted)
    std::filesystem::path pfx;        // PKCS#12, modern encryption (empty for the CAs)
    std::filesystem::path pfxLegacy;  // PKCS#12, legacy RC2/3DES encryption (empty for the CAs)

    std::string PfxBytes() const;
    std::string PfxLegacyBytes() const;
    std::string CertPemText() const;
    std::string CertDerBytes() const;
};

class TestPki {
public:
    // Password of every PKCS#12 file.
    static constexpr const char* kSenha = "Talvane#Teste1";

    static constexpr const char* kCnpjEmpresa = "11222333000181";
    static constexpr const char* kRazaoEmpresa = "EMPRESA TESTE TALVANE LTDA";
    // A second company (e-CNPJ by the same CA), for documents signed by someone else's certificate.
    static constexpr const char* kCnpjOutraEmpresa = "99888777000100";
    static constexpr const char* kRazaoOutraEmpresa = "OUTRA EMPRESA TESTE LTDA";
    // The company's branch (same root as kCnpjEmpresa), with an e-CNPJ of its own.
    static constexpr const char* kCnpjFilial = "11222333000262";
    // A company whose root differs from kCnpjEmpresa's in its eighth digit only.
    static constexpr const char* kCnpjRaizVizinha = "11222334000126";
    static constexpr const char* kRazaoRaizVizinha = "VIZINHA TESTE LTDA";
    // A company registered with an alphanumeric CNPJ (the registry's own example).
    static constexpr const char* kCnpjAlfanumerico = "12ABC34501DE35";
    static constexpr const char* kRazaoAlfanumerica = "ALFANUMERICA TESTE LTDA";
    // Company name of the e-CNPJ whose common name has no CNPJ (with accents, UTF-8).
    static constexpr const char* kRazaoEmpresaSemCnpj = "SERVIÇOS TÉCNICOS AÇÃO LTDA";
    static constexpr const char* kCpfPessoa = "52998224725";
    static constexpr const char* kNomePessoa = "JOSE DA SILVA TESTE";
    static constexpr const char* kNomePessoaSemCpf = "MARIA JOSÉ TESTE";
    // Responsible person of the e-CNPJ (2.16.76.1.3.4 and .2).
    static constexpr const char* kCpfResponsavel = "11144477735";
    static constexpr const char* kNomeResponsavel = "RESPONSAVEL TESTE";
    // Issuer common name and what the certificate data takes from it as "Certificadora".
    static constexpr const char* kNomeAC = "AC TALVANE TESTE RFB v1";
    static constexpr const char* kCertificadora = "AC TALVANE TESTE";

    static const TestPki& Get();

    const std::filesystem::path& Folder() const { return folder_; }

    const PkiEntity& Ca() const { return ca_; }                 // trusted test root
    const PkiEntity& OtherCa() const { return otherCa_; }       // root that nothing trusts
    const PkiEntity& Server() const { return server_; }         // localhost, 127.0.0.1, by Ca
    const PkiEntity& ServerWrongHost() const { return serverWrongHost_; }  // wrong.invalid, by Ca
    const PkiEntity& ServerUntrusted() const { return serverUntrusted_; }  // localhost, by OtherCa
    const PkiEntity& Company() const { return company_; }       // e-CNPJ, CN "RAZAO:CNPJ"
    const PkiEntity& CompanyNoCnpjInCn() const { return companyNoCnpj_; }  // e-CNPJ, CN without CNPJ
    const PkiEntity& Person() const { return person_; }         // e-CPF, CN "NOME:CPF"
    const PkiEntity& PersonNoCpfInCn() const { return personNoCpf_; }      // e-CPF, CN without CPF
    const PkiEntity& Expired() const { return expired_; }       // e-CNPJ that expired a year ago
    const PkiEntity& OtherCompany() const { return otherCompany_; }  // e-CNPJ of kCnpjOutraEmpresa
    const PkiEntity& Branch() const { return branch_; }              // e-CNPJ of kCnpjFilial
    const PkiEntity& NeighbourRoot() const { return neighbourRoot_; }  // e-CNPJ of kCnpjRaizVizinha
    const PkiEntity& Alphanumeric() const { return alphanumeric_; }    // e-CNPJ of kCnpjAlfanumerico

    // Validity of the non-expired leaves, as seconds since the epoch (UTC).
    long long NotBefore() const { return notBefore_; }
    long long NotAfter() const { return notAfter_; }
    long long ExpiredNotAfter() const { return expiredNotAfter_; }

private:
    TestPki();
    void Locate();
    std::filesystem::path folder_;
    PkiEntity ca_, otherCa_, server_, serverWrongHost_, serverUntrusted_, company_, companyNoCnpj_,
        person_, personNoCpf_, expired_, otherCompany_, branch_, neighbourRoot_, alphanumeric_;
    long long notBefore_ = 0, notAfter_ = 0, expiredNotAfter_ = 0;
};

}  // namespace talvane::testsupport
