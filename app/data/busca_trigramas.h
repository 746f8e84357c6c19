// The lists' "contains" searches read their rows through NFSE_BUSCA_TRIGRAMA, the index of the
// pieces of one to three characters of the searched texts of each order and its documents that the
// database's triggers keep (and NFSE_BUSCA_ELEGIVEL, the same for the orders that can be issued
// now): a row can hold a filter only if it holds each of the filter's pieces. A search reads the
// rows of its rarest piece in its list's order, through an index of the piece and the list's keys
// that the rows carry, checks the other pieces and its own CONTAINING test on each, and stops when
// its page is full; so the results are those of a search that looks at every row.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/db_query.h"

namespace talvane {

// A piece is counted up to this many rows: the rarest piece is read, and among pieces this common,
// the one with the fewest letters.
inline constexpr int kBuscaPecaComum = 64;

// An order's rows of the search index carry, as the documents list's key, a document id that no
// document of the order exceeds. A new order's rows take the id that this many documents from now
// would have, so that an order issued before then writes nothing to them; the documents search
// reads as many orders more than its page, since as many documents may sit under a key.
inline constexpr int kBuscaFolgaDocumento = 4;

// The distinct three-character pieces (code points) of a filter, at most eight of them, spread
// over it; a filter of one or two characters is its own piece.
std::vector<std::string> PecasDoFiltro(std::string_view filtro);

// The filter's pieces in the order a search uses them: the first is the one whose rows of `tabela`
// (NFSE_BUSCA_TRIGRAMA or NFSE_BUSCA_ELEGIVEL) are read, the rarest; the others are checked for each
// of those rows, rarer first. Empty when the filter has no piece. `q` is a statement of the
// caller's connection.
std::vector<std::string> PecasDaBusca(DbQuery& q, std::string_view filtro, const std::string& tabela);

// The condition on `alias` (a row of `tabela` in the FROM clause) that selects the orders holding
// every piece, given as parameters `prefixo`0, `prefixo`1, ...: the row holds the first, the
// order's other rows the rest.
std::string CondicaoTrigramas(const std::string& tabela, const std::string& alias, const std::string& prefixo,
                              std::size_t pecas);
void ParamsTrigramas(DbQuery& q, const std::string& prefixo, const std::vector<std::string>& pecas);

}  // namespace talvane
