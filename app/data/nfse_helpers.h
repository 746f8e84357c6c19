// Small pure helpers shared by the data layer and the services: digits, the CPF and CNPJ check
// digits, blank tests, joining texts, state codes and folder names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/data/nfse_types.h"

namespace talvane {

// The ASCII digits of the text, in order; everything else (other Unicode digits too) is dropped.
std::string SomenteDigitos(std::string_view texto);
// A search text that may be part of a number as the database writes it: digits and "-" only (an
// empty text too).
bool SoDigitosOuHifen(std::string_view texto);
// True when every character equals the first; also for texts shorter than two characters.
bool DigitosRepetidos(std::string_view texto);

// The one test of a registration number everywhere (the platform's validators): ".", "/", "-" and
// blanks are ignored; a CNPJ is 12 digits or upper-case letters and two check digits, a CPF 11 digits.
bool CNPJValido(std::string_view texto);
bool CPFValido(std::string_view texto);
bool CPFCNPJValido(std::string_view texto);  // by the length of NormalizarCPFCNPJ: 14 CNPJ, 11 CPF
// The registration as it is kept and sent: letters and digits, the letters upper-cased.
std::string NormalizarCPFCNPJ(std::string_view texto);
bool EhCNPJ(std::string_view texto);  // NormalizarCPFCNPJ gives 14 characters, no check-digit test
bool EhCPF(std::string_view texto);   // NormalizarCPFCNPJ gives 11 digits, no check-digit test
// A CNPJ with letters (EhCNPJ, a letter among its first 12): what a layout without letters refuses.
bool CnpjAlfanumerico(std::string_view texto);

bool TemTexto(std::string_view texto);
// The separator goes before an item only when the text built so far is not empty.
std::string JuntarTextos(const std::vector<std::string>& textos, std::string_view separador);
// Trimmed, upper case, the first two characters.
std::string NormalizarUF(std::string_view uf);
// Empty stays empty; otherwise trimmed with one trailing path separator.
std::string NormalizarDiretorio(std::string_view pasta);

}  // namespace talvane
