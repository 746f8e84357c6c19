// Value names of the document model's enumerations.
//
// The application and the municipality list name enumeration values by their identifiers
// ("proPadraoNacional", "no1"), so every enumeration of the model is declared through NFSE_ENUM,
// which keeps the identifiers and their texts in one list: a value can never be renamed without its
// text following. Values are numbered from 0 in declaration order and stored in one byte.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

#define NFSE_ENUM(Nome, ...)                                                                  \
    enum class Nome : std::uint8_t { __VA_ARGS__ };                                           \
    constexpr std::string_view NomeDaEnumeracao(Nome) noexcept { return #Nome; }              \
    constexpr std::string_view ListaDeValores(Nome) noexcept { return #__VA_ARGS__; }

namespace talvane {

namespace enum_detail {

constexpr std::size_t ContarValores(std::string_view lista) noexcept {
    std::size_t n = 1;
    for (char c : lista)
        if (c == ',') ++n;
    return n;
}

constexpr bool EhBranco(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <std::size_t N>
constexpr std::array<std::string_view, N> SepararValores(std::string_view lista) noexcept {
    std::array<std::string_view, N> r{};
    std::size_t i = 0;
    std::size_t inicio = 0;
    for (std::size_t k = 0; k <= lista.size(); ++k) {
        if (k == lista.size() || lista[k] == ',') {
            std::size_t a = inicio;
            std::size_t b = k;
            while (a < b && EhBranco(lista[a])) ++a;
            while (b > a && EhBranco(lista[b - 1])) --b;
            r[i++] = lista.substr(a, b - a);
            inicio = k + 1;
        }
    }
    return r;
}

constexpr char Minuscula(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool MesmoNomeSemCaixa(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Minuscula(a[i]) != Minuscula(b[i])) return false;
    return true;
}

}  // namespace enum_detail

template <typename E>
concept EnumeracaoNomeada = requires(E e) {
    { ListaDeValores(e) } -> std::same_as<std::string_view>;
    { NomeDaEnumeracao(e) } -> std::same_as<std::string_view>;
};

template <EnumeracaoNomeada E>
inline constexpr std::size_t QuantidadeDeValores = enum_detail::ContarValores(ListaDeValores(E{}));

template <EnumeracaoNomeada E>
inline constexpr std::array<std::string_view, QuantidadeDeValores<E>> NomesDosValores =
    enum_detail::SepararValores<QuantidadeDeValores<E>>(ListaDeValores(E{}));

// The identifier of a value ("snSim"); empty for a number outside the enumeration.
template <EnumeracaoNomeada E>
constexpr std::string_view NomeDoValor(E v) noexcept {
    const auto i = static_cast<std::size_t>(v);
    return i < QuantidadeDeValores<E> ? NomesDosValores<E>[i] : std::string_view{};
}

// The value whose identifier equals the name, ASCII letter case ignored; the first value with
// ok false when no identifier matches.
template <EnumeracaoNomeada E>
constexpr E ValorDoNome(bool& ok, std::string_view nome) noexcept {
    for (std::size_t i = 0; i < QuantidadeDeValores<E>; ++i) {
        if (enum_detail::MesmoNomeSemCaixa(NomesDosValores<E>[i], nome)) {
            ok = true;
            return static_cast<E>(i);
        }
    }
    ok = false;
    return E{};
}

}  // namespace talvane
