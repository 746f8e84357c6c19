// Small helpers of the fiscal engine: random numeric codes, state and municipality code checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvane {

// A random code of ADigitos digits at most (0 up to, not including, the number of ADigitos nines) that
// differs from ACodigo and, for 7 and 8 digits, from the codes too easy to guess (0, one repeated digit,
// rising runs such as 1234567). The generator is seeded once per process.
std::int64_t GerarCodigoNumericoAleatorio(std::int64_t ACodigo, int ADigitos);

// One of the 27 IBGE state codes, or 90 or 91.
bool ValidarCodigoUF(int Codigo);

// "9999999" for itself; one of the accepted codes whose check digit does not follow the rule for a
// code with its first six digits; else the first six digits and their check digit when the code can
// be a municipality's; else "Codigo Invalido".
std::string ValidarCodigoMunicipio(int Codigo);

// The number of the first two adjacent digits of the text; 0 when there are none.
int CodigoUFDoTexto(std::string_view Texto);

}  // namespace talvane
