// The company's PKCS#12 opened with its password, to check it when it is chosen and to show whose it
// is and until when it is valid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace talvane {

struct TCertificadoEmpresaInfo {
    std::string Titular;      // the holder's name
    std::string CNPJ;         // the 14 characters of an e-CNPJ (letters kept, upper case); empty for another kind
    std::string CPF;          // the 11 digits of an e-CPF; empty for another kind
    std::string Emissor;      // the issuing authority
    std::string NumeroSerie;
    TDateTime InicioValidade = 0;
    TDateTime Validade = 0;
};

// Raises with a message for the user when the bytes are not a PKCS#12 that opens with the password.
TCertificadoEmpresaInfo AbrirCertificadoEmpresa(const std::vector<std::uint8_t>& bytes, const std::string& senha);

// "Titular: ...", "CNPJ: ..." (or "CPF: ..."), "Emissor: ..." and "Validade: ... a ...", one per line by
// default.
std::string DescreverCertificado(const TCertificadoEmpresaInfo& info, const char* separador = "\n");

// The refusal, in words for the user, when the certificate may not sign for the company (another
// company's, or one without a CNPJ); empty when it may: the same CNPJ root, so that a branch stores
// the head office's e-CNPJ.
std::string ConferirCNPJCertificado(const TCertificadoEmpresaInfo& info, const std::string& cnpjEmpresa);

}  // namespace talvane
