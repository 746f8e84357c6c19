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
    std::string CNPJ;         // digits, from the holder's e-CNPJ entry; empty for another kind
    std::string Emissor;      // the issuing authority
    std::string NumeroSerie;
    TDateTime InicioValidade = 0;
    TDateTime Validade = 0;
};

// Raises with a message for the user when the bytes are not a PKCS#12 that opens with the password.
TCertificadoEmpresaInfo AbrirCertificadoEmpresa(const std::vector<std::uint8_t>& bytes, const std::string& senha);

// "Titular: ...", "CNPJ: ...", "Emissor: ..." and "Validade: ... a ...", one per line by default.
std::string DescreverCertificado(const TCertificadoEmpresaInfo& info, const char* separador = "\n");

// The refusal when the certificate's CNPJ is not the company's; empty when they agree.
std::string ConferirCNPJCertificado(const TCertificadoEmpresaInfo& info, const std::string& cnpjEmpresa);

}  // namespace talvane
