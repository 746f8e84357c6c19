// Table-driven conversions between enumerations and the codes that documents and settings carry.
//
// A table is a constexpr array of TNorqCodigo entries (value, code, description). Two kinds of pair
// are served from such tables:
//  - lenient: codes compared without regard to letter case, never raising; an unknown code gives the
//    table's first value with the flag false (TextoParaEnumerado / EnumeradoParaTexto);
//  - strict: the table lists every value in ordinal order; codes compared exactly, an unknown code
//    raises ENorqException "Valor string inválido para <name>: <code>"
//    (CodigoParaEnumeradoEstrito / EnumeradoParaCodigoEstrito).
// An empty code is a real entry (the code of the "none" values), distinct from a missing entry.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "infra/exceptions.h"
#include "platform/text.h"

namespace talvane {

template <typename E>
struct TNorqCodigo {
    E Valor;
    std::string_view Codigo;
    std::string_view Descricao{};
};

template <typename Tabela>
using TNorqValorDe = std::remove_cvref_t<decltype(std::begin(std::declval<const Tabela&>())->Valor)>;

// Lenient code to value: the value of the first entry whose code equals the text ignoring letter
// case (no trimming); otherwise the first entry's value with ok false.
template <typename Tabela>
TNorqValorDe<Tabela> TextoParaEnumerado(bool& ok, std::string_view texto, const Tabela& tabela) {
    ok = false;
    for (const auto& e : tabela) {
        if (SameText(e.Codigo, texto)) {
            ok = true;
            return e.Valor;
        }
    }
    if (std::begin(tabela) == std::end(tabela)) return TNorqValorDe<Tabela>{};
    return std::begin(tabela)->Valor;
}

// Lenient value to code: the code of the value's last entry, empty when the value has none.
template <typename Tabela, typename E>
std::string EnumeradoParaTexto(E valor, const Tabela& tabela) {
    std::string_view r;
    for (const auto& e : tabela)
        if (e.Valor == valor) r = e.Codigo;
    return std::string(r);
}

// The description paired with the value (last entry), empty when the value has none.
template <typename Tabela, typename E>
std::string EnumeradoParaDescricao(E valor, const Tabela& tabela) {
    std::string_view r;
    for (const auto& e : tabela)
        if (e.Valor == valor) r = e.Descricao;
    return std::string(r);
}

// The same two lenient operations over two parallel arrays (text i belongs to value i).
template <typename Textos, typename Valores>
auto TextoParaEnumerado(bool& ok, std::string_view texto, const Textos& textos, const Valores& valores)
    -> std::remove_cvref_t<decltype(*std::begin(valores))> {
    ok = false;
    auto v = std::begin(valores);
    for (auto t = std::begin(textos); t != std::end(textos) && v != std::end(valores); ++t, ++v) {
        if (SameText(*t, texto)) {
            ok = true;
            return *v;
        }
    }
    if (std::begin(valores) == std::end(valores)) return {};
    return *std::begin(valores);
}

template <typename E, typename Textos, typename Valores>
std::string EnumeradoParaTexto(E valor, const Textos& textos, const Valores& valores) {
    std::string_view r;
    auto v = std::begin(valores);
    for (auto t = std::begin(textos); t != std::end(textos) && v != std::end(valores); ++t, ++v)
        if (*v == valor) r = *t;
    return std::string(r);
}

// True when entry i holds the value of ordinal i, as strict tables must (use in static_assert).
template <typename Tabela>
constexpr bool TabelaPorOrdinal(const Tabela& tabela) {
    std::size_t i = 0;
    for (const auto& e : tabela) {
        if (static_cast<std::size_t>(e.Valor) != i) return false;
        ++i;
    }
    return true;
}

// Strict value to code: the entry at the value's ordinal; empty for a value outside the table.
template <typename Tabela, typename E>
std::string EnumeradoParaCodigoEstrito(E valor, const Tabela& tabela) {
    const auto i = static_cast<std::size_t>(valor);
    const auto n = static_cast<std::size_t>(std::size(tabela));
    if (i < n) {
        const auto& e = *std::next(std::begin(tabela), static_cast<std::ptrdiff_t>(i));
        if (e.Valor == valor) return std::string(e.Codigo);
    }
    for (const auto& e : tabela)
        if (e.Valor == valor) return std::string(e.Codigo);
    return {};
}

[[noreturn]] void LancarValorStringInvalido(std::string_view nomeEnumeracao, std::string_view texto);

// Strict code to value: the first entry whose code equals the text exactly, else ENorqException.
template <typename Tabela>
TNorqValorDe<Tabela> CodigoParaEnumeradoEstrito(std::string_view texto, const Tabela& tabela,
                                                std::string_view nomeEnumeracao) {
    for (const auto& e : tabela)
        if (e.Codigo == texto) return e.Valor;
    LancarValorStringInvalido(nomeEnumeracao, texto);
}

}  // namespace talvane
