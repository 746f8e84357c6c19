/*
 * Draws numeric codes by rejection and checks state and municipality codes against fixed tables.
 * ValidarCodigoMunicipio tests the first two digits through ValidarCodigoUF, so an entry added to
 * kCodigosUF widens both checks. The random generator is the one thing that calls share and
 * change, and a mutex guards it.
 */
#include "infra/dfe_util.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <random>

namespace talvane {

namespace {

constexpr std::array<int, 29> kCodigosUF = {12, 27, 16, 13, 29, 23, 53, 32, 52, 21, 51, 50, 31, 15, 25,
                                            41, 26, 22, 33, 24, 43, 11, 14, 42, 35, 28, 17, 90, 91};

// Municipalities whose code does not carry the check digit of the rule.
constexpr std::array<int, 9> kCodigosAceitos = {2201919, 2202251, 2201988, 2611533, 3117836,
                                                3152131, 4305871, 5203939, 5203962};

bool Excluido(std::int64_t codigo, int digitos) {
    if (digitos != 7 && digitos != 8) return false;
    if (codigo == 0) return true;
    // Repeated digits are multiples of a number made of ones: 3333333 is 3 * 1111111. The quotient
    // bound keeps out multiples wider than the requested digits.
    std::int64_t uns = digitos == 7 ? 1111111 : 11111111;
    if (codigo % uns == 0 && codigo / uns <= 9) return true;
    // Rising runs that wrap after 9: 1234567, 2345678, ..., 0123456 (and the eight-digit ones).
    for (int inicio = 0; inicio <= 9; ++inicio) {
        std::int64_t v = 0;
        for (int i = 0; i < digitos; ++i) v = v * 10 + (inicio + i) % 10;
        if (v == codigo) return true;
    }
    return false;
}

}  // namespace

std::int64_t GerarCodigoNumericoAleatorio(std::int64_t ACodigo, int ADigitos) {
    if (ADigitos <= 0) return 0;
    // Eighteen nines still fit in 64 signed bits; nineteen would overflow.
    ADigitos = std::min(ADigitos, 18);
    std::int64_t noves = 0;
    for (int i = 0; i < ADigitos; ++i) noves = noves * 10 + 9;
    if (noves <= 1) return 0;
    static std::mutex m;
    static std::mt19937_64 gerador{std::random_device{}()};
    std::uniform_int_distribution<std::int64_t> dist(0, noves - 1);
    std::lock_guard g(m);
    for (;;) {
        std::int64_t r = dist(gerador);
        if (r != ACodigo && !Excluido(r, ADigitos)) return r;
    }
}

bool ValidarCodigoUF(int Codigo) {
    return std::find(kCodigosUF.begin(), kCodigosUF.end(), Codigo) != kCodigosUF.end();
}

std::string ValidarCodigoMunicipio(int Codigo) {
    const std::string texto = std::to_string(Codigo);
    if (Codigo == 9999999) return texto;
    // Runs before the general rule, which would give another digit: 220191 sums to 19 and yields
    // 1, while the table holds 2201919. The seventh digit passed in is ignored.
    for (int aceito : kCodigosAceitos)
        if (texto.size() >= 6 && std::to_string(aceito).compare(0, 6, texto, 0, 6) == 0) return std::to_string(aceito);
    if (texto.size() > 5 && ValidarCodigoUF(std::stoi(texto.substr(0, 2))) && texto.substr(2, 4) != "0000") {
        const std::string seis = texto.substr(0, 6);
        int soma = 0;
        // Weights alternate 1 and 2, and a two-digit product adds its digits. For 355030: 3 + 1 +
        // 5 + 0 + 3 + 0 = 12, so the check digit is 8.
        for (int i = 0; i < 6; ++i) {
            int p = (seis[i] - '0') * (i % 2 == 0 ? 1 : 2);
            soma += p / 10 + p % 10;
        }
        int dv = soma % 10 == 0 ? 0 : 10 - soma % 10;
        return seis + std::to_string(dv);
    }
    return "Codigo Invalido";
}

int CodigoUFDoTexto(std::string_view Texto) {
    auto digito = [](char c) { return c >= '0' && c <= '9'; };
    // Comparing i + 1 avoids the wrap of size() - 1 on an empty text. "A1B35" gives 35, since the
    // lone 1 has no digit beside it.
    for (std::size_t i = 0; i + 1 < Texto.size(); ++i)
        if (digito(Texto[i]) && digito(Texto[i + 1])) return (Texto[i] - '0') * 10 + (Texto[i + 1] - '0');
    return 0;
}

}  // namespace talvane
