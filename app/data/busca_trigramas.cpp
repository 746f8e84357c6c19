#include "app/data/busca_trigramas.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "platform/text.h"

namespace talvane {

namespace {

constexpr std::size_t kMaxPecas = 8;

// A piece as the index keeps it: upper case by the database's own rules, which CONTAINING follows.
std::string Peca(const std::string& prefixo, std::size_t i) {
    return fmt::format("UPPER(CAST(:{}{} AS VARCHAR(3)))", prefixo, i);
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
    if (inicio.size() <= 3) return {UpperCase(filtro)};
    std::vector<std::string> todas;
    for (std::size_t k = 0; k + 3 < inicio.size(); ++k) {
        std::string t = UpperCase(filtro.substr(inicio[k], inicio[k + 3] - inicio[k]));
        if (std::find(todas.begin(), todas.end(), t) == todas.end()) todas.push_back(std::move(t));
    }
    if (todas.size() <= kMaxPecas) return todas;
    // Every piece must be in a matching row, so any of them narrows correctly; spread over the
    // filter they are less likely to be the same word's.
    std::vector<std::string> r;
    for (std::size_t i = 0; i < kMaxPecas; ++i) r.push_back(todas[i * (todas.size() - 1) / (kMaxPecas - 1)]);
    return r;
}

std::vector<std::string> PecasDaBusca(DbQuery& q, std::string_view filtro, const std::string& tabela) {
    std::vector<std::string> pecas = PecasDoFiltro(filtro);
    if (pecas.size() < 2) return pecas;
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
        cabeca += fmt::format("{}P{} VARCHAR(3) = :P{}", i ? ", " : "", i, i);
        saida += fmt::format("{}N{} INTEGER", i ? ", " : "", i);
        corpo += fmt::format(
            "SELECT COUNT(*) FROM (SELECT FIRST (:LIMITE) 1 AS X FROM {1} B WHERE "
            "B.C_TRIGRAMA = UPPER(:P{0}) ORDER BY B.C_TRIGRAMA DESC) INTO :N{0}; IF (N{0} < LIMITE) THEN LIMITE = N{0}; ",
            i, tabela);
    }
    q.SetSQL(fmt::format("EXECUTE BLOCK ({}) RETURNS ({}) AS DECLARE VARIABLE LIMITE INTEGER = {}; BEGIN {}SUSPEND; END",
                         cabeca, saida, kBuscaPecaComum, corpo));
    ParamsTrigramas(q, "P", pecas);
    q.Open();
    std::vector<std::int64_t> n;
    for (std::size_t i = 0; i < pecas.size(); ++i) n.push_back(q.Field(i).AsInt64());
    q.Close();
    // A piece counted after a rarer one stopped at that one's count: the order of the counts is the
    // order of rarity, ties kept in the order of the letters.
    std::vector<std::size_t> ordem(pecas.size());
    std::iota(ordem.begin(), ordem.end(), 0);
    std::stable_sort(ordem.begin(), ordem.end(), [&](std::size_t a, std::size_t b) { return n[a] < n[b]; });
    std::vector<std::string> r;
    for (std::size_t i : ordem) r.push_back(pecas[i]);
    return r;
}

std::string CondicaoTrigramas(const std::string& tabela, const std::string& alias, const std::string& prefixo,
                              std::size_t pecas) {
    std::string c = fmt::format("{0}.C_TRIGRAMA = {1}", alias, Peca(prefixo, 0));
    for (std::size_t i = 1; i < pecas; ++i)
        c += fmt::format(
            " AND EXISTS (SELECT 1 FROM {3} {0}{1} WHERE {0}{1}.C_TRIGRAMA = {2} AND "
            "{0}{1}.ID_OS_CABECALHO = {0}.ID_OS_CABECALHO)",
            alias, i, Peca(prefixo, i), tabela);
    return c;
}

void ParamsTrigramas(DbQuery& q, const std::string& prefixo, const std::vector<std::string>& pecas) {
    for (std::size_t i = 0; i < pecas.size(); ++i) q.Param(prefixo + std::to_string(i)).SetString(pecas[i]);
}

}  // namespace talvane
