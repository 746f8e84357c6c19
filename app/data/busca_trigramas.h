// The lists' "contains" searches read their rows through NFSE_BUSCA_TRIGRAMA, the index of the
// pieces of one to four characters of the searched texts of each order and its documents that the
// database's triggers keep (and NFSE_BUSCA_ELEGIVEL, the same for the orders that can be issued
// now): a row can hold a filter only if it holds each of the filter's pieces. A search reads the
// rows of its rarest piece in its list's order, through an index of the piece and the list's keys
// that the rows carry, checks its own CONTAINING test on each, and stops when its page is full; so
// the results are those of a search that looks at every row. A filter of four characters or more
// is read by pieces of four, which a row seldom holds without holding the filter: looking the other
// pieces up for each row would cost about what reading the row costs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/db_query.h"

namespace talvane {

// The longest piece the index holds: a filter this long or longer is read by pieces of this length,
// which few rows hold without holding the filter, even where every shorter piece is common.
inline constexpr int kBuscaPecaMaxima = 4;

// A piece is counted up to this many rows, about a page: the rarest piece is read, and among
// pieces this common, the one with the fewest letters.
inline constexpr int kBuscaPecaComum = 32;

// An order's rows of the search index carry, as the documents list's key, a document id that no
// document of the order exceeds. A new order's rows take the id that this many documents from now
// would have, so that an order issued before then writes nothing to them; the documents search
// reads as many orders more than its page, since as many documents may sit under a key.
inline constexpr int kBuscaFolgaDocumento = 4;

// The distinct pieces of kBuscaPecaMaxima characters (code points) that lie side by side from the
// filter's start, and the one that ends it, at most eight of them, spread over it; a shorter filter
// is its own piece.
std::vector<std::string> PecasDoFiltro(std::string_view filtro);

// The piece whose rows of `tabela` (NFSE_BUSCA_TRIGRAMA or NFSE_BUSCA_ELEGIVEL) a search of
// `filtro` reads: the rarest of the filter's pieces. Empty when the filter has no piece. `q` is a
// statement of the caller's connection.
std::optional<std::string> PecaDaBusca(DbQuery& q, std::string_view filtro, const std::string& tabela);

// The condition on `alias` (a row of the search index in the FROM clause) that it holds the piece
// given as the parameter `parametro`.
std::string CondicaoPeca(const std::string& alias, const std::string& parametro);

}  // namespace talvane
