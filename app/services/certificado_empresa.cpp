/*
 * Reads a PKCS#12 into a plain record, words that record for the user and checks it against the
 * company. AbrirCertificadoEmpresa fills the record that the other two functions take; they touch
 * neither the file nor the password again. CNPJs are reduced to upper-case letters and digits
 * before they are compared, and punctuation returns only in the texts shown.
 */
#include "app/services/certificado_empresa.h"

#include <stdexcept>

#include <fmt/format.h>

#include "app/data/nfse_helpers.h"
#include "infra/ssl.h"
#include "platform/cpf_cnpj.h"
#include "platform/text.h"

namespace talvane {

TCertificadoEmpresaInfo AbrirCertificadoEmpresa(const std::vector<std::uint8_t>& bytes, const std::string& senha) {
    if (bytes.empty()) throw std::runtime_error("O arquivo do certificado esta vazio.");
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetDadosPFX(std::string(bytes.begin(), bytes.end()));
    ssl.SetSenha(senha);
    try {
        ssl.CarregarCertificado();
    } catch (const std::exception&) {
        // The library's text speaks of its internals; the user needs to know what to check.
        throw std::runtime_error(
            "Nao foi possivel abrir o certificado: a senha esta errada ou o arquivo nao e um certificado digital "
            "A1 (.pfx ou .p12). Confira a senha e o arquivo.");
    }
    // The fields are copied into info because ssl ends with this call.
    const TDadosCertificado& d = ssl.DadosCertificado();
    TCertificadoEmpresaInfo info;
    info.Titular = d.RazaoSocial();
    // The data hold the e-CNPJ's CNPJ or the e-CPF's CPF.
    const std::string numero = UpperCase(LettersAndDigitsOnly(d.CNPJ()));
    // The length alone tells the two kinds apart: "12.345.678/0001-95" is reduced to 14 characters
    // and goes to CNPJ, 11 go to CPF. Any other length leaves both empty, which
    // DescreverCertificado reports as not informed.
    if (numero.size() == 14) info.CNPJ = numero;
    if (numero.size() == 11) info.CPF = numero;
    // The issuing authority's common name as it stands in the certificate.
    const std::string emissor = d.IssuerName();
    const std::size_t cn = emissor.find("CN=");
    if (cn != std::string::npos) {
        const std::size_t fim = emissor.find(',', cn);
        // For "C=BR,CN=AC Teste,O=X", cn is 5 and fim is 16, so 8 characters are taken from
        // position 8: "AC Teste". With no comma after the name, the rest of the text is taken.
        info.Emissor = Trim(emissor.substr(cn + 3, fim == std::string::npos ? std::string::npos : fim - cn - 3));
    } else {
        info.Emissor = TemTexto(d.Certificadora()) ? d.Certificadora() : emissor;
    }
    info.NumeroSerie = d.NumeroSerie();
    info.InicioValidade = d.DataInicioValidade();
    info.Validade = d.DataVenc();
    return info;
}

std::string DescreverCertificado(const TCertificadoEmpresaInfo& info, const char* separador) {
    // A date left at 0 is shown as "?" instead of as a real day.
    const auto data = [](TDateTime t) { return t > 0 ? DateToStr(t) : std::string("?"); };
    const std::string numero = !info.CNPJ.empty() ? "CNPJ: " + FormatCnpj(info.CNPJ)
                               : !info.CPF.empty() ? "CPF: " + FormatCpf(info.CPF) + " (certificado de pessoa fisica)"
                                                   : std::string("CNPJ: (nao informado no certificado)");
    // The separator is argument 0, so one value is reused between all the parts.
    return fmt::format("Titular: {1}{0}{2}{0}Emissor: {3}{0}Validade: {4} a {5}", separador, info.Titular, numero,
                       info.Emissor, data(info.InicioValidade), data(info.Validade));
}

std::string ConferirCNPJCertificado(const TCertificadoEmpresaInfo& info, const std::string& cnpjEmpresa) {
    const std::string empresa = UpperCase(LettersAndDigitsOnly(cnpjEmpresa));
    const std::string daEmpresa = empresa.empty() ? std::string("nao informado") : FormatCpfCnpj(empresa);
    // The certificate's CNPJ goes in as AbrirCertificadoEmpresa stored it, already in the same
    // reduced form as empresa.
    switch (CheckCertificateForCompany(info.CNPJ, empresa)) {
        case CertificateForCompany::Accepted: return {};
        case CertificateForCompany::NoCnpj:
            return fmt::format(
                "O certificado selecionado nao traz CNPJ ({}) e nao pode assinar as NFS-e da Empresa (CNPJ {}). "
                "Selecione o certificado e-CNPJ da Empresa.",
                info.CPF.empty() ? std::string("nao e um e-CNPJ") : "e um e-CPF, de pessoa fisica", daEmpresa);
        // Leaves the switch for the message below, which can format info.CNPJ since this case has
        // one.
        case CertificateForCompany::OtherCompany: break;
    }
    return fmt::format(
        "O certificado selecionado traz o CNPJ {}, de outra empresa, e nao um CNPJ da Empresa ({}). Selecione o "
        "certificado e-CNPJ da Empresa (o da matriz serve tambem as filiais).",
        FormatCnpj(info.CNPJ), daEmpresa);
}

}  // namespace talvane
