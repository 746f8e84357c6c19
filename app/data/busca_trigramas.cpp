#include "app/data/busca_trigramas.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/text.h"

namespace talvane {

namespace {

constexpr std::size_t kMaxPecas = 8;

// A piece as the index keeps it: upper case by the database's own rules, which CONTAINING follows.
std::string Peca(const std::string& parametro) {
    return fmt::format("UPPER(CAST(:{} AS VARCHAR({})))", parametro, kBuscaPecaMaxima);
}

}  // namespace

std::vector<std::string> PecasDoFiltro(std::string_view filtro) {
    std::vector<std::size_t> inicio;
    for (std::size_t i = 0; i < filtro.size();) {
        inicio.push_back(i);
        const std::size_t n = Utf8DecodeAt(filtro, i).length;
        i += n ? n : 1;
    }
    inicio.push_back(filtro.size());
    if (inicio.size() == 1) return {};
    constexpr auto largura = static_cast<std::size_t>(kBuscaPecaMaxima);
    if (inicio.size() <= largura + 1) return {UpperCase(filtro)};
    // The pieces side by side from the start, and the one that ends the filter: every character is
    // in one, and each counted piece costs a read of up to a page of rows of a common one, so the
    // pieces that overlap them are left out.
    std::vector<std::string> todas;
    const std::size_t ultimo = inicio.size() - 1 - largura;
    for (std::size_t k = 0;; k = std::min(k + largura, ultimo)) {
        std::string t = UpperCase(filtro.substr(inicio[k], inicio[k + largura] - inicio[k]));
        if (std::find(todas.begin(), todas.end(), t) == todas.end()) todas.push_back(std::move(t));
        if (k == ultimo) break;
    }
    if (todas.size() <= kMaxPecas) return todas;
    // Every piece must be in a matching row, so any of them narrows correctly; spread over the
    // filter they are less likely to be the same word's.
    std::vector<std::string> r;
    for (std::size_t i = 0; i < kMaxPecas; ++i) r.push_back(todas[i * (todas.size() - 1) / (kMaxPecas - 1)]);
    return r;
}

std::optional<std::string> PecaDaBusca(DbQuery& q, std::string_view filtro, const std::string& tabela) {
    std::vector<std::string> pecas = PecasDoFiltro(filtro);
    if (pecas.empty()) return std::nullopt;
    if (pecas.size() == 1) return pecas.front();
    // Digits, blanks and signs are rarer in names than letters: counted first, a rare piece makes
    // the counts of the others stop early, and among common pieces they are read first.
    auto letras = [](const std::string& p) {
        return std::count_if(p.begin(), p.end(), [](char ch) {
            const auto u = static_cast<unsigned char>(ch);
            return u >= 0x80 || (u >= 'A' && u <= 'Z');
        });
    };
    std::stable_sort(pecas.begin(), pecas.end(),
                     [&](const std::string& a, const std::string& b) { return letras(a) < letras(b); });
    // How many rows hold each piece, counted up to the point where it is common or no rarer than
    // one already counted: each count reads at most that many entries of the index, whatever the
    // history.
    std::string cabeca, saida, corpo;
    for (std::size_t i = 0; i < pecas.size(); ++i) {
        cabeca += fmt::format("{}P{} VARCHAR({}) = :P{}", i ? ", " : "", i, kBuscaPecaMaxima, i);
        saida += fmt::format("{}N{} INTEGER", i ? ", " : "", i);
        corpo += fmt::format(
            "SELECT COUNT(*) FROM (SELECT FIRST (:LIMITE) 1 AS X FROM {1} B WHERE "
            "B.C_TRIGRAMA = UPPER(:P{0}) ORDER BY B.C_TRIGRAMA DESC) INTO :N{0}; IF (N{0} < LIMITE) THEN LIMITE = N{0}; ",
            i, tabela);
    }
    q.SetSQL(fmt::format("EXECUTE BLOCK ({}) RETURNS ({}) AS DECLARE VARIABLE LIMITE INTEGER = {}; BEGIN {}SUSPEND; END",
                         cabeca, saida, kBuscaPecaComum, corpo));
    for (std::size_t i = 0; i < pecas.size(); ++i) q.Param("P" + std::to_string(i)).SetString(pecas[i]);
    q.Open();
    std::vector<std::int64_t> n;
    for (std::size_t i = 0; i < pecas.size(); ++i) n.push_back(q.Field(i).AsInt64());
    q.Close();
    // A piece counted after a rarer one stopped at that one's count: the first of the fewest is the
    // rarest, ties kept in the order of the letters.
    return pecas[static_cast<std::size_t>(std::min_element(n.begin(), n.end()) - n.begin())];
}

std::string CondicaoPeca(const std::string& alias, const std::string& parametro) {
    return alias + ".C_TRIGRAMA = " + Peca(parametro);
}

}  // namespace talvane
