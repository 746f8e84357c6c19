#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "app/data/db_connection.h"

namespace talvane {

// The numbered schema migrations and the record of those applied (table KELD_DB_MIGRATION).
// Every schema step is guarded by its own probe of Firebird's system tables, so that a run that
// failed halfway is completed by the next one, and a database whose base tables the ERP created
// is brought to shape without failing on what exists.

struct TMigracao {
    int Versao;
    const char* Nome;
    void (*Executar)(DbConnection& conexao);
};

// In the order in which they run.
const std::vector<TMigracao>& Migracoes();

// Brings the schema up to date; raises "Conexao FireDAC nao informada." without a connection.
void ExecutarMigracoes(DbConnection* conexao);

void GarantirTabelaMigracao(DbConnection& conexao);
bool MigracaoAplicada(DbConnection& conexao, int versao);
void RegistrarMigracao(DbConnection& conexao, int versao, std::string_view nome);

// Executes one schema or seeding statement and commits the current transaction at once.
void ExecutarDDL(DbConnection& conexao, std::string_view sql);

bool TabelaExiste(DbConnection& conexao, std::string_view tabela);
bool ColunaExiste(DbConnection& conexao, std::string_view tabela, std::string_view coluna);
bool GeneratorExiste(DbConnection& conexao, std::string_view generator);
bool TriggerExiste(DbConnection& conexao, std::string_view trigger);
bool ConstraintExiste(DbConnection& conexao, std::string_view constraint);
bool IndiceExiste(DbConnection& conexao, std::string_view indice);
// The declared length in characters of a text column; 0 when the column does not exist.
int TamanhoColuna(DbConnection& conexao, std::string_view tabela, std::string_view coluna);

// Names and definitions are the program's own constants; a name that is not a plain upper-case
// identifier is refused before anything reaches the database.
void AdicionarColunaSeAusente(DbConnection& conexao, std::string_view tabela,
                              std::string_view coluna, std::string_view definicao);
void CriarGeneratorSeAusente(DbConnection& conexao, std::string_view generator);
void CriarTriggerAutoIncremento(DbConnection& conexao, std::string_view trigger,
                                std::string_view tabela, std::string_view generator,
                                std::string_view colunaChave);

// Makes sure the eight standard services exist in OS_SERVICOS (found by their item code).
void SemearServicosPadrao(DbConnection& conexao);
// The NFS-e columns of OS_SERVICOS that migrations 001 and 002 add.
void AdicionarColunasServicoNFSe(DbConnection& conexao);

// Observes every statement that ExecutarDDL and the seed run on this thread, before it runs; it
// may raise to make the statement fail. For tests: counting and injected failures.
class ScopedDdlObserver {
public:
    explicit ScopedDdlObserver(std::function<void(std::string_view sql)> observer);
    ~ScopedDdlObserver();
    ScopedDdlObserver(const ScopedDdlObserver&) = delete;
    ScopedDdlObserver& operator=(const ScopedDdlObserver&) = delete;

private:
    std::function<void(std::string_view)> observer_;
    std::function<void(std::string_view)>* previous_;
};

}  // namespace talvane
