// A service order to try an emission with: the list's "Criar OS teste" command makes sure that an
// active fiscal configuration and the test order number 900001 exist and opens that order.
#pragma once

#include "app/data/db_connection.h"

namespace talvane {

// The number of the test service order.
inline constexpr int kNumeroOSTeste = 900001;

// Creates what is missing (the default active configuration; the catalogue service, the order and
// its one line) and returns the id of order 900001. Commits or rolls back only a transaction it
// started itself.
int CriarOSTeste(DbConnection* AConnection);

}  // namespace talvane
