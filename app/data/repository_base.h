// The base of the repositories: a connection that the caller owns, a query factory bound to the
// connection's current transaction, and the null-tolerant field readers and parameter writers that
// every repository uses. No repository starts, commits or rolls back a transaction.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "platform/currency.h"
#include "platform/datetime.h"

namespace talvane {

// Raises "Conexao FireDAC nao informada." for a missing connection.
DbConnection& ConexaoObrigatoria(DbConnection* conexao);

class TNFSeRepositoryBase {
public:
    explicit TNFSeRepositoryBase(DbConnection* conexao);
    // Statements in the given transaction instead of the connection's current one.
    TNFSeRepositoryBase(DbConnection* conexao, DbTransaction& transacao);
    virtual ~TNFSeRepositoryBase() = default;
    TNFSeRepositoryBase(const TNFSeRepositoryBase&) = delete;
    TNFSeRepositoryBase& operator=(const TNFSeRepositoryBase&) = delete;

protected:
    // A new statement on the connection, in its current transaction.
    std::unique_ptr<DbQuery> NovaConsulta() const;

    DbConnection& FConnection;
    DbTransaction* FTransacao = nullptr;
};

// Readers of the current row; a column the statement does not have raises.
std::string CampoTexto(DbQuery& q, std::string_view coluna);
int CampoInteiro(DbQuery& q, std::string_view coluna);            // NULL: 0
int CampoInteiroOuMenosUm(DbQuery& q, std::string_view coluna);   // NULL: -1
Currency CampoMoeda(DbQuery& q, std::string_view coluna);         // NULL: 0
TDateTime CampoDataHora(DbQuery& q, std::string_view coluna);     // NULL: 0
// True when the trimmed text is "S" (any case) or "1"; NULL and anything else false.
bool CampoBooleano(DbQuery& q, std::string_view coluna);

// The same readers for a field taken by its position, for rows mapped by the order of their columns.
std::string CampoTexto(DbField& f);
int CampoInteiro(DbField& f);
Currency CampoMoeda(DbField& f);
TDateTime CampoDataHora(DbField& f);

// The position of a column in a statement's list of columns, found when the mapping is compiled.
template <std::size_t N>
consteval std::size_t PosicaoDaColuna(const std::array<std::string_view, N>& colunas, std::string_view nome) {
    for (std::size_t i = 0; i < N; ++i)
        if (colunas[i] == nome) return i;
    throw std::invalid_argument("coluna desconhecida");
}

// Writers of named parameters.
void ParamInteiroOuNulo(DbQuery& q, std::string_view nome, int valor);       // negative: NULL
void ParamDataOuNulo(DbQuery& q, std::string_view nome, TDateTime valor);    // not above 0: NULL
void ParamTextoOuNulo(DbQuery& q, std::string_view nome, std::string_view valor);  // blank: NULL

std::string BoolParaSN(bool valor);

// Firebird's answers to a row that another transaction changed and committed while this one
// waited for it (update conflict, deadlock, lock conflict); the wait for a row that another
// transaction keeps locked ran out; a duplicate in a unique or primary key.
bool ConflitoDeAtualizacao(const EDatabaseError& e);
bool EsperaDeBloqueioEsgotada(const EDatabaseError& e);
bool ChaveDuplicada(const EDatabaseError& e);
// The connection to the database (server or network) was lost.
bool ConexaoPerdida(const EDatabaseError& e);

// The trimmed text cut to a column's width in characters (code points).
std::string TextoNaColuna(std::string_view texto, std::size_t largura);

}  // namespace talvane
