// The lists' "contains" searches read their rows through NFSE_BUSCA_TRIGRAMA, the index of the
// pieces of one to three characters of the searched texts of each order and its documents that the
// database's triggers keep: a row can hold a filter only if it holds each of the filter's pieces. The pieces narrow the rows to look at; the
// search's own CONTAINING test still decides which of them match, so the results are those of a
// search that looks at every row.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/db_query.h"

namespace talvane {

// A piece found in this many rows or more is common: a search made of common pieces only is read
// in the list's own order instead, where its matches are met early.
inline constexpr int kBuscaPecaComum = 2000;

// The distinct three-character pieces (code points) of a filter, at most eight of them, spread
// over it; a filter of one or two characters is its own piece.
std::vector<std::string> PecasDoFiltro(std::string_view filtro);

// The filter's rarest piece, by which the orders are read, and the next rarest, which they must
// hold too. Empty when the filter has no piece, every piece is common, or a list of `limite` rows
// read in its own order would meet its matches sooner. `q` is a statement of the caller's
// connection.
std::vector<std::string> PecasDaBusca(DbQuery& q, std::string_view filtro, int limite);

// The condition on `alias` (a NFSE_BUSCA_TRIGRAMA of the FROM clause) that selects the orders
// holding every piece, given as parameters `prefixo`0, `prefixo`1, ...
std::string CondicaoTrigramas(const std::string& alias, const std::string& prefixo, std::size_t pecas);
void ParamsTrigramas(DbQuery& q, const std::string& prefixo, const std::vector<std::string>& pecas);

}  // namespace talvane
