#include "app/data/migrations.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "app/data/busca_trigramas.h"
#include "app/data/db_query.h"
#include "app/data/schema.h"

namespace talvane {

namespace {

thread_local std::function<void(std::string_view)>* tlsObserver = nullptr;

void Observe(std::string_view sql) {
    if (tlsObserver && *tlsObserver) (*tlsObserver)(sql);
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Identifiers that are built into statement texts: constants of this module only.
const std::string& Ident(const std::string& name) {
    bool ok = !name.empty() && name.size() <= 31 && std::isupper(static_cast<unsigned char>(name[0]));
    for (char c : name)
        ok = ok && (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                    c == '_' || c == '$');
    if (!ok) throw std::invalid_argument("Identificador invalido: " + name);
    return name;
}

std::string Ident(std::string_view name) { return Ident(std::string(name)); }

bool Probe(DbConnection& c, const char* sql, std::string_view a, std::string_view b = {}) {
    DbQuery q(c);
    q.SetSQL(sql);
    q.Param("A").SetString(Upper(a));
    if (q.ParamCount() > 1) q.Param("B").SetString(Upper(b));
    q.Open();
    return !q.Eof();
}

void CommitCurrent(DbConnection& c) {
    if (c.Transaction().Active()) c.Transaction().Commit();
}

// CREATE TABLE with the columns that the given migration creates, its primary key inline so that
// the table never exists without it.
void CriarTabelaSeAusente(DbConnection& c, const char* tabela, int versao, const char* pk = nullptr,
                          const char* colunaPk = nullptr) {
    if (TabelaExiste(c, tabela)) return;
    std::string sql = "CREATE TABLE " + Ident(std::string(tabela)) + " (";
    bool first = true;
    for (const auto& col : TabelaSchema(tabela).Colunas) {
        if (col.Desde != versao) continue;
        if (!first) sql += ", ";
        first = false;
        sql += Ident(std::string(col.Nome)) + " " + DefinicaoColuna(col);
    }
    if (pk) sql += ", CONSTRAINT " + Ident(std::string(pk)) + " PRIMARY KEY (" + Ident(std::string(colunaPk)) + ")";
    sql += ")";
    ExecutarDDL(c, sql);
}

void AdicionarColunasDesde(DbConnection& c, const char* tabela, int versao) {
    for (const auto& col : TabelaSchema(tabela).Colunas)
        if (col.Desde == versao) AdicionarColunaSeAusente(c, tabela, col.Nome, DefinicaoColuna(col));
}

void AdicionarColuna(DbConnection& c, const char* tabela, const char* coluna) {
    for (const auto& col : TabelaSchema(tabela).Colunas)
        if (std::string_view(col.Nome) == coluna) {
            AdicionarColunaSeAusente(c, tabela, coluna, DefinicaoColuna(col));
            return;
        }
    throw std::invalid_argument(std::string("Coluna sem definicao: ") + coluna);
}

void ConstraintSeAusente(DbConnection& c, const char* nome, const std::string& sql) {
    if (!ConstraintExiste(c, nome)) ExecutarDDL(c, sql);
}

void ChavePrimariaSeAusente(DbConnection& c, const char* tabela, const char* nome, const char* coluna) {
    ConstraintSeAusente(c, nome, "ALTER TABLE " + Ident(std::string(tabela)) + " ADD CONSTRAINT " +
                                     Ident(std::string(nome)) + " PRIMARY KEY (" + Ident(std::string(coluna)) + ")");
}

void UnicaSeAusente(DbConnection& c, const char* tabela, const char* nome, const char* colunas) {
    ConstraintSeAusente(c, nome, "ALTER TABLE " + Ident(std::string(tabela)) + " ADD CONSTRAINT " +
                                     Ident(std::string(nome)) + " UNIQUE (" + colunas + ")");
}

void IndiceSeAusente(DbConnection& c, const char* nome, const char* tabela, const char* colunas,
                     bool descendente = false) {
    if (!IndiceExiste(c, nome))
        ExecutarDDL(c, std::string(descendente ? "CREATE DESCENDING INDEX " : "CREATE INDEX ") +
                           Ident(std::string(nome)) + " ON " + Ident(std::string(tabela)) + " (" + colunas + ")");
}

// Widens a text column, never narrowing one that is already wider.
void AlargarColuna(DbConnection& c, const char* tabela, const char* coluna, int tamanho) {
    int atual = TamanhoColuna(c, tabela, coluna);
    if (atual == 0 || atual >= tamanho) return;
    ExecutarDDL(c, "ALTER TABLE " + Ident(std::string(tabela)) + " ALTER " + Ident(std::string(coluna)) +
                       " TYPE VARCHAR(" + std::to_string(tamanho) + ")");
}

// ---- the migrations ----

void M000(DbConnection& c) {
    // The ERP's tables: created only when missing, never altered here.
    CriarTabelaSeAusente(c, "EMPRESA", 0);
    CriarTabelaSeAusente(c, "CIDADES", 0, "PK_ID_CIDADE", "ID_CIDADE");
    CriarTabelaSeAusente(c, "BAIRROS", 0, "PK_ID_BAIRRO", "ID_BAIRRO");
    CriarTabelaSeAusente(c, "PARTICIPANTE", 0, "PK_ID_PARTICIPANTE", "ID_PARTICIPANTE");
    CriarTabelaSeAusente(c, "OS_SERVICOS", 0, "PK_OS_SERVICOS", "ID_OS_SERVICOS");
    CriarTabelaSeAusente(c, "OS_CABECALHO", 0, "PK_OS_CABECALHO", "ID_OS_CABECALHO");
    CriarTabelaSeAusente(c, "OS_CP_SERVICOS", 0, "PK_OS_CP_SERVICOS", "ID_OS_CP_SERVICOS");
    for (const char* g : {"GEN_ID_PARTICIPANTE", "GEN_ID_BAIRROS", "GEN_ID_OS_SERVICOS",
                          "GEN_ID_OS_CABECALHO", "GEN_ID_OS_CP_SERVICOS"})
        CriarGeneratorSeAusente(c, g);
    CriarTriggerAutoIncremento(c, "PARTICIPANTE_BI", "PARTICIPANTE", "GEN_ID_PARTICIPANTE", "ID_PARTICIPANTE");
    CriarTriggerAutoIncremento(c, "BAIRROS_BI", "BAIRROS", "GEN_ID_BAIRROS", "ID_BAIRRO");
    if (!TriggerExiste(c, "TRG_OS_CABECALHO_HR_ABER"))
        ExecutarDDL(c,
                    "CREATE TRIGGER TRG_OS_CABECALHO_HR_ABER FOR OS_CABECALHO "
                    "ACTIVE BEFORE INSERT POSITION 0 AS BEGIN "
                    "  NEW.C_HORA_ABERTURA = CURRENT_TIME; "
                    "END");
}

void M001(DbConnection& c) {
    // Each object has its own probe: a run that stopped halfway is completed, not skipped.
    bool novo = !TabelaExiste(c, "NFSE_DOCUMENTO");
    AdicionarColunasServicoNFSe(c);
    if (novo) SemearServicosPadrao(c);
    for (const char* g : {"GEN_ID_NFSE_CONFIG", "GEN_ID_NFSE_DOCUMENTO", "GEN_ID_NFSE_EVENTO"})
        CriarGeneratorSeAusente(c, g);
    CriarTabelaSeAusente(c, "NFSE_CONFIG", 1, "PK_NFSE_CONFIG", "ID_NFSE_CONFIG");
    ChavePrimariaSeAusente(c, "NFSE_CONFIG", "PK_NFSE_CONFIG", "ID_NFSE_CONFIG");
    CriarTabelaSeAusente(c, "NFSE_DOCUMENTO", 1, "PK_NFSE_DOCUMENTO", "ID_NFSE_DOCUMENTO");
    ChavePrimariaSeAusente(c, "NFSE_DOCUMENTO", "PK_NFSE_DOCUMENTO", "ID_NFSE_DOCUMENTO");
    ConstraintSeAusente(c, "FK_NFSE_DOCUMENTO_OS",
                        "ALTER TABLE NFSE_DOCUMENTO ADD CONSTRAINT FK_NFSE_DOCUMENTO_OS "
                        "FOREIGN KEY (ID_OS_CABECALHO) REFERENCES OS_CABECALHO (ID_OS_CABECALHO)");
    CriarTabelaSeAusente(c, "NFSE_EVENTO", 1, "PK_NFSE_EVENTO", "ID_NFSE_EVENTO");
    ChavePrimariaSeAusente(c, "NFSE_EVENTO", "PK_NFSE_EVENTO", "ID_NFSE_EVENTO");
    ConstraintSeAusente(c, "FK_NFSE_EVENTO_DOC",
                        "ALTER TABLE NFSE_EVENTO ADD CONSTRAINT FK_NFSE_EVENTO_DOC "
                        "FOREIGN KEY (ID_NFSE_DOCUMENTO) REFERENCES NFSE_DOCUMENTO (ID_NFSE_DOCUMENTO)");
    IndiceSeAusente(c, "IDX_NFSE_DOC_OS", "NFSE_DOCUMENTO", "ID_OS_CABECALHO");
    IndiceSeAusente(c, "IDX_NFSE_DOC_STATUS", "NFSE_DOCUMENTO", "C_STATUS");
    IndiceSeAusente(c, "IDX_NFSE_DOC_RPS", "NFSE_DOCUMENTO", "C_SERIE_RPS, C_NUMERO_RPS");
    IndiceSeAusente(c, "IDX_NFSE_DOC_NFSE", "NFSE_DOCUMENTO", "C_NUMERO_NFSE");
    IndiceSeAusente(c, "IDX_NFSE_EVENTO_DOC", "NFSE_EVENTO", "ID_NFSE_DOCUMENTO");
    CriarTriggerAutoIncremento(c, "NFSE_CONFIG_BI", "NFSE_CONFIG", "GEN_ID_NFSE_CONFIG", "ID_NFSE_CONFIG");
    CriarTriggerAutoIncremento(c, "NFSE_DOCUMENTO_BI", "NFSE_DOCUMENTO", "GEN_ID_NFSE_DOCUMENTO", "ID_NFSE_DOCUMENTO");
    CriarTriggerAutoIncremento(c, "NFSE_EVENTO_BI", "NFSE_EVENTO", "GEN_ID_NFSE_EVENTO", "ID_NFSE_EVENTO");
}

void M002(DbConnection& c) {
    AdicionarColunasServicoNFSe(c);
    SemearServicosPadrao(c);
}

void M003(DbConnection& c) { AdicionarColuna(c, "NFSE_CONFIG", "C_INSC_MUNICIPAL"); }
void M004(DbConnection& c) { AdicionarColuna(c, "NFSE_CONFIG", "C_DIRETORIO_SCHEMAS"); }
void M005(DbConnection& c) { AlargarColuna(c, "NFSE_CONFIG", "C_CERTIFICADO_SENHA", 500); }
void M006(DbConnection& c) { AdicionarColunasDesde(c, "NFSE_CONFIG", 6); }

void M007(DbConnection& c) {
    AdicionarColunasDesde(c, "OS_SERVICOS", 7);
    AdicionarColunasDesde(c, "NFSE_CONFIG", 7);
}

void M008(DbConnection& c) {
    AdicionarColunasDesde(c, "OS_SERVICOS", 8);
    AdicionarColunasDesde(c, "NFSE_CONFIG", 8);
}

void M009(DbConnection& c) { AdicionarColunasDesde(c, "NFSE_CONFIG", 9); }

void M010(DbConnection& c) {
    CriarGeneratorSeAusente(c, "GEN_ID_NFSE_TAB_INDOP");
    CriarTabelaSeAusente(c, "NFSE_TAB_INDOP", 10, "PK_NFSE_TAB_INDOP", "ID_TAB_INDOP");
    ChavePrimariaSeAusente(c, "NFSE_TAB_INDOP", "PK_NFSE_TAB_INDOP", "ID_TAB_INDOP");
    IndiceSeAusente(c, "IDX_NFSE_TAB_INDOP_CINDOP", "NFSE_TAB_INDOP", "C_CINDOP");
    CriarTriggerAutoIncremento(c, "NFSE_TAB_INDOP_BI", "NFSE_TAB_INDOP", "GEN_ID_NFSE_TAB_INDOP", "ID_TAB_INDOP");

    CriarGeneratorSeAusente(c, "GEN_ID_NFSE_TAB_CLASSTRIB");
    CriarTabelaSeAusente(c, "NFSE_TAB_CLASSTRIB", 10, "PK_NFSE_TAB_CLASSTRIB", "ID_TAB_CLASSTRIB");
    ChavePrimariaSeAusente(c, "NFSE_TAB_CLASSTRIB", "PK_NFSE_TAB_CLASSTRIB", "ID_TAB_CLASSTRIB");
    IndiceSeAusente(c, "IDX_NFSE_TAB_CLASSTRIB_NBS", "NFSE_TAB_CLASSTRIB", "C_NBS");
    IndiceSeAusente(c, "IDX_NFSE_TAB_CLASSTRIB_ITEM", "NFSE_TAB_CLASSTRIB", "C_ITEM_LC116");
    IndiceSeAusente(c, "IDX_NFSE_TAB_CLASSTRIB_CCT", "NFSE_TAB_CLASSTRIB", "C_CCLASSTRIB");
    CriarTriggerAutoIncremento(c, "NFSE_TAB_CLASSTRIB_BI", "NFSE_TAB_CLASSTRIB", "GEN_ID_NFSE_TAB_CLASSTRIB",
                               "ID_TAB_CLASSTRIB");

    CriarTabelaSeAusente(c, "NFSE_TAB_CORRELACAO_META", 10, "PK_NFSE_TAB_CORRELACAO_META", "ID_META");
    ChavePrimariaSeAusente(c, "NFSE_TAB_CORRELACAO_META", "PK_NFSE_TAB_CORRELACAO_META", "ID_META");
}

void M011(DbConnection& c) {
    if (!TabelaExiste(c, "NFSE_TAB_CLASSTRIB")) return;
    for (const char* col : {"C_DESC_ITEM", "C_DESC_NBS", "C_NOME_CCLASSTRIB"})
        AlargarColuna(c, "NFSE_TAB_CLASSTRIB", col, 1000);
}

void M012(DbConnection& c) {
    AdicionarColunasDesde(c, "OS_SERVICOS", 12);
    AdicionarColunasDesde(c, "NFSE_CONFIG", 12);
}

void M013(DbConnection& c) {
    AdicionarColuna(c, "NFSE_CONFIG", "C_INFORMAR_IM_DPS");
    ExecutarDDL(c, "UPDATE NFSE_CONFIG SET C_INFORMAR_IM_DPS = 'S' WHERE C_INFORMAR_IM_DPS IS NULL");
    AdicionarColuna(c, "NFSE_CONFIG", "C_CST_PIS_COFINS");
    AdicionarColuna(c, "NFSE_CONFIG", "C_TIPO_IMUNIDADE");
    AdicionarColuna(c, "NFSE_CONFIG", "C_EXIGIBILIDADE_ISS");
    ExecutarDDL(c,
                "UPDATE NFSE_CONFIG SET C_EXIGIBILIDADE_ISS = "
                "CASE COALESCE(C_NATUREZA_OPERACAO, 1) WHEN 3 THEN 2 WHEN 4 THEN 4 WHEN 5 THEN 5 "
                "WHEN 6 THEN 6 ELSE 0 END WHERE C_EXIGIBILIDADE_ISS IS NULL");
}

void M014(DbConnection& c) { AdicionarColunasDesde(c, "PARTICIPANTE", 14); }
void M015(DbConnection& c) { AdicionarColunasDesde(c, "OS_SERVICOS", 15); }
void M016(DbConnection& c) { AdicionarColunasDesde(c, "NFSE_DOCUMENTO", 16); }

void RegraChave(DbConnection& c, int versao, const char* gen, const char* tabela, const char* pk,
                const char* chave, const char* uq, const char* trigger) {
    CriarGeneratorSeAusente(c, gen);
    CriarTabelaSeAusente(c, tabela, versao);
    ChavePrimariaSeAusente(c, tabela, pk, chave);
    UnicaSeAusente(c, tabela, uq,
                   "C_MUNICIPIO_EMISSOR, ID_OS_SERVICOS, C_MUNICIPIO_TOMADOR, C_TOMADOR_TIPO, C_REGIME_TRIBUTARIO");
    CriarTriggerAutoIncremento(c, trigger, tabela, gen, chave);
}

void M017(DbConnection& c) {
    RegraChave(c, 17, "GEN_ID_NFSE_REGRA_ISS", "NFSE_REGRA_ISS", "PK_NFSE_REGRA_ISS", "ID_NFSE_REGRA_ISS",
               "UQ_NFSE_REGRA_ISS_CHAVE", "NFSE_REGRA_ISS_BI");
}

void M018(DbConnection& c) {
    RegraChave(c, 18, "GEN_ID_NFSE_REGRA_RETENCOES", "NFSE_REGRA_RETENCOES", "PK_NFSE_REGRA_RETENCOES",
               "ID_NFSE_REGRA_RETENCOES", "UQ_NFSE_REGRA_RET_CHAVE", "NFSE_REGRA_RETENCOES_BI");
}

void M019(DbConnection& c) {
    CriarGeneratorSeAusente(c, "GEN_ID_NFSE_PARAM_MUN_ALIQUOTA");
    CriarTabelaSeAusente(c, "NFSE_PARAM_MUN_ALIQUOTA", 19);
    ChavePrimariaSeAusente(c, "NFSE_PARAM_MUN_ALIQUOTA", "PK_NFSE_PARAM_MUN_ALIQUOTA", "ID_NFSE_PARAM_MUN_ALIQUOTA");
    UnicaSeAusente(c, "NFSE_PARAM_MUN_ALIQUOTA", "UQ_NFSE_PARAM_MUN_ALIQ", "C_AMBIENTE, C_COD_MUN, C_COD_SERVICO");
    IndiceSeAusente(c, "IDX_NFSE_PARAM_MUN_ALIQ_SIT", "NFSE_PARAM_MUN_ALIQUOTA", "C_AMBIENTE, C_COD_MUN, C_SITUACAO");
    CriarTriggerAutoIncremento(c, "NFSE_PARAM_MUN_ALIQUOTA_BI", "NFSE_PARAM_MUN_ALIQUOTA",
                               "GEN_ID_NFSE_PARAM_MUN_ALIQUOTA", "ID_NFSE_PARAM_MUN_ALIQUOTA");

    CriarGeneratorSeAusente(c, "GEN_ID_NFSE_PARAM_MUN_VARREDURA");
    CriarTabelaSeAusente(c, "NFSE_PARAM_MUN_VARREDURA", 19);
    ChavePrimariaSeAusente(c, "NFSE_PARAM_MUN_VARREDURA", "PK_NFSE_PARAM_MUN_VARREDURA",
                           "ID_NFSE_PARAM_MUN_VARREDURA");
    IndiceSeAusente(c, "IDX_NFSE_PARAM_MUN_VARR_MUN", "NFSE_PARAM_MUN_VARREDURA", "C_AMBIENTE, C_COD_MUN");
    CriarTriggerAutoIncremento(c, "NFSE_PARAM_MUN_VARREDURA_BI", "NFSE_PARAM_MUN_VARREDURA",
                               "GEN_ID_NFSE_PARAM_MUN_VARREDURA", "ID_NFSE_PARAM_MUN_VARREDURA");
}

// The company's certificate password is kept in its protected form, far longer than the
// ERP's 100 characters.
void M020(DbConnection& c) { AlargarColuna(c, "EMPRESA", "C_SENHA_CERTIFICADO", 500); }
void M021(DbConnection& c) { AdicionarColunasDesde(c, "NFSE_CONFIG", 21); }

// The import record counts the rows read from each annex and names the cIndOp codes of the
// correlations that the operation indicators lack.
void M022(DbConnection& c) { AdicionarColunasDesde(c, "NFSE_TAB_CORRELACAO_META", 22); }

// How an ME/EPP of the Simples Nacional accounts for its taxes, declared on every DPS.
void M023(DbConnection& c) { AdicionarColunasDesde(c, "NFSE_CONFIG", 23); }

// The lists show the newest rows first and stop after a few hundred: descending indexes in their
// order let them read just those rows instead of sorting every order or document ever made, and
// an order's newest document is found inside that order's own entries. The index on the status
// alone goes: with a handful of values it selects nothing, yet the optimizer ANDed it into every
// look-up of an order's documents, reading the whole history once per order.
void M024(DbConnection& c) {
    IndiceSeAusente(c, "IDX_OS_CABECALHO_ABERTURA_DESC", "OS_CABECALHO", "C_DT_ABERTURA, C_NRO_OS", true);
    IndiceSeAusente(c, "IDX_NFSE_DOC_ID_DESC", "NFSE_DOCUMENTO", "ID_NFSE_DOCUMENTO", true);
    IndiceSeAusente(c, "IDX_NFSE_DOC_OS_ID_DESC", "NFSE_DOCUMENTO", "ID_OS_CABECALHO, ID_NFSE_DOCUMENTO", true);
    if (IndiceExiste(c, "IDX_NFSE_DOC_STATUS")) ExecutarDDL(c, "DROP INDEX IDX_NFSE_DOC_STATUS");
}

// One row per order sent at least once: the station emitting holds it locked.
void M025(DbConnection& c) {
    CriarTabelaSeAusente(c, "NFSE_EMISSAO_TRAVA", 25, "PK_NFSE_EMISSAO_TRAVA", "ID_OS_CABECALHO");
}

// A failed query of a cached rate is recorded beside the last answer instead of replacing it.
void M026(DbConnection& c) { AdicionarColunasDesde(c, "NFSE_PARAM_MUN_ALIQUOTA", 26); }

// One municipality's sweep at a time across stations: its row, held by the running sweep.
void M027(DbConnection& c) {
    CriarTabelaSeAusente(c, "NFSE_PARAM_MUN_TRAVA", 27);
    UnicaSeAusente(c, "NFSE_PARAM_MUN_TRAVA", "UQ_NFSE_PARAM_MUN_TRAVA", "C_AMBIENTE, C_COD_MUN");
}
// The approximate taxes of a service, given in the catalogue.
void M028(DbConnection& c) { AdicionarColunasDesde(c, "OS_SERVICOS", 28); }

void M033(DbConnection& c) { AdicionarColunasDesde(c, "NFSE_CONFIG", 33); }

// Every signed DPS sent by an attempt, kept beside the row's last one.
void M034(DbConnection& c) {
    CriarGeneratorSeAusente(c, "GEN_ID_NFSE_DPS_ENVIADA");
    CriarTabelaSeAusente(c, "NFSE_DPS_ENVIADA", 34, "PK_NFSE_DPS_ENVIADA", "ID_NFSE_DPS_ENVIADA");
    IndiceSeAusente(c, "IDX_NFSE_DPS_ENVIADA_DOC", "NFSE_DPS_ENVIADA", "ID_NFSE_DOCUMENTO");
    CriarTriggerAutoIncremento(c, "NFSE_DPS_ENVIADA_BI", "NFSE_DPS_ENVIADA", "GEN_ID_NFSE_DPS_ENVIADA",
                               "ID_NFSE_DPS_ENVIADA");
}


// The DPS layout of each environment, shared by the stations.
void M032(DbConnection& c) {
    CriarTabelaSeAusente(c, "NFSE_LEIAUTE_AMBIENTE", 32, "PK_NFSE_LEIAUTE_AMBIENTE", "C_AMBIENTE");
}

// A text the lists search, as a PSQL expression of the row; "{0}" stands for NEW or OLD.
struct TextoBuscado {
    const char* coluna;     // the column whose change changes the text
    const char* expressao;
    // The same text of the row's order ("{0}" stands for the order), when the row usually copies
    // it: while both are the same bytes the order's pieces are already those of the text.
    const char* daOrdem = nullptr;
};

// Keeps the search index in step with a table's rows, whoever writes them. A new text adds its
// pieces under the order; a changed or removed one takes its old pieces away and the order is
// indexed again, since a piece may be in more than one of its texts. An update of anything else
// costs one comparison per text. Where an update makes `refazerNovo` (a condition on NEW and OLD) hold,
// and as a row goes, the order is indexed again whole: its rows carry keys that such a change
// changes; a new row runs `aoInserir` before its texts are indexed.
std::string TriggerBusca(const char* trigger, const char* tabela, const char* chave,
                         std::initializer_list<TextoBuscado> textos, const std::string& refazerNovo = "",
                         const std::string& aoInserir = "", const char* indexarTexto = "NFSE_BUSCA_INDEXAR") {
    std::string mudou = std::string("NEW.") + chave + " IS DISTINCT FROM OLD." + chave;
    if (!refazerNovo.empty()) mudou += " OR " + refazerNovo;
    std::string remover, indexar;
    for (const auto& t : textos) {
        const std::string mudouTexto =
            std::string("NEW.") + chave + " IS DISTINCT FROM OLD." + chave + " OR NEW." + t.coluna +
            " IS DISTINCT FROM OLD." + t.coluna;
        mudou += std::string(" OR NEW.") + t.coluna + " IS DISTINCT FROM OLD." + t.coluna;
        remover += "    IF ((DELETING OR " + mudouTexto + ") AND OLD." + t.coluna +
                   " IS NOT NULL) THEN BEGIN EXECUTE PROCEDURE NFSE_BUSCA_REMOVER(OLD." + chave + ", " +
                   fmt::format(fmt::runtime(t.expressao), "OLD") + "); REFAZER = 1; END ";
        const std::string novo = fmt::format(fmt::runtime(t.expressao), "NEW");
        std::string quando = "INSERTING OR " + mudouTexto;
        if (t.daOrdem)
            quando = "(" + quando + ") AND " + novo + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM OS_CABECALHO O "
                     "WHERE O.ID_OS_CABECALHO = NEW." + chave + " AND OCTET_LENGTH(" +
                     fmt::format(fmt::runtime(t.daOrdem), "O") + ") = OCTET_LENGTH(" + novo + ") AND " +
                     fmt::format(fmt::runtime(t.daOrdem), "O") + " COLLATE WIN1252 = " + novo + " COLLATE WIN1252)";
        indexar += "    IF (" + quando + ") THEN EXECUTE PROCEDURE " + indexarTexto + "(NEW." + chave + ", " + novo + "); ";
    }
    return std::string("CREATE OR ALTER TRIGGER ") + Ident(std::string(trigger)) + " FOR " +
           Ident(std::string(tabela)) +
           " ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0 AS "
           "DECLARE VARIABLE REFAZER SMALLINT = 0; "
           "BEGIN "
           "  IF (UPDATING) THEN IF (NOT (" + mudou + ")) THEN EXIT; "
           "  IF (NOT INSERTING) THEN BEGIN " + remover + (refazerNovo.empty() ? "" : "    IF (DELETING) THEN REFAZER = 1; ") +
           "    IF (REFAZER = 1) THEN EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR_OS(OLD." + chave + "); "
           "  END "
           "  IF (NOT DELETING) THEN BEGIN " +
           (refazerNovo.empty() ? indexar
                                : "IF (UPDATING AND (" + refazerNovo + ")) THEN EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR_OS(NEW." +
                                      chave + "); ELSE BEGIN IF (INSERTING) THEN BEGIN " + aoInserir + " END " + indexar +
                                      " END ") +
           "  END "
           "END";
}

// The lists' searches ("contains", letter case ignored) read the orders through an index of the
// three-character pieces of the searched texts instead of looking at every order and document: a
// row can hold a text only if it holds each of its pieces. A document's pieces are kept under its
// order, where the order's own name and CNPJ mostly hold them already, so that issuing a document
// adds few entries. Triggers keep the index, since the ERP writes the orders too; the rows already
// there are indexed once here.
void M029(DbConnection& c) {
    CriarTabelaSeAusente(c, "NFSE_BUSCA_TRIGRAMA", 29);
    ConstraintSeAusente(c, "PK_NFSE_BUSCA_TRIGRAMA",
                        "ALTER TABLE NFSE_BUSCA_TRIGRAMA ADD CONSTRAINT PK_NFSE_BUSCA_TRIGRAMA "
                        "PRIMARY KEY (C_TRIGRAMA, ID_OS_CABECALHO)");
    // A text longer than any column of ours is indexed up to this many characters.
    ExecutarDDL(c,
                "CREATE OR ALTER PROCEDURE NFSE_BUSCA_INDEXAR (P_OS INTEGER, P_TEXTO VARCHAR(1000)) "
                "AS DECLARE VARIABLE I INTEGER = 1; DECLARE VARIABLE N INTEGER; DECLARE VARIABLE T VARCHAR(3); "
                "BEGIN "
                "  IF (P_OS IS NULL) THEN EXIT; "
                "  N = COALESCE(CHAR_LENGTH(P_TEXTO), 0) - 2; "
                "  WHILE (I <= N) DO BEGIN "
                "    T = UPPER(SUBSTRING(P_TEXTO FROM I FOR 3)); "
                "    IF (NOT EXISTS (SELECT 1 FROM NFSE_BUSCA_TRIGRAMA WHERE C_TRIGRAMA = :T "
                "        AND ID_OS_CABECALHO = :P_OS)) THEN "
                "      INSERT INTO NFSE_BUSCA_TRIGRAMA (C_TRIGRAMA, ID_OS_CABECALHO) VALUES (:T, :P_OS); "
                "    I = I + 1; "
                "  END "
                "END");
    ExecutarDDL(c,
                "CREATE OR ALTER PROCEDURE NFSE_BUSCA_REMOVER (P_OS INTEGER, P_TEXTO VARCHAR(1000)) "
                "AS DECLARE VARIABLE I INTEGER = 1; DECLARE VARIABLE N INTEGER; "
                "BEGIN "
                "  N = COALESCE(CHAR_LENGTH(P_TEXTO), 0) - 2; "
                "  WHILE (I <= N) DO BEGIN "
                "    DELETE FROM NFSE_BUSCA_TRIGRAMA WHERE C_TRIGRAMA = UPPER(SUBSTRING(:P_TEXTO FROM :I FOR 3)) "
                "      AND ID_OS_CABECALHO = :P_OS; "
                "    I = I + 1; "
                "  END "
                "END");
    // What the order lists and the documents list search: the order's taker, CNPJ and number (as
    // it is written), and its documents' taker, CNPJ and NFS-e number.
    ExecutarDDL(c,
                "CREATE OR ALTER PROCEDURE NFSE_BUSCA_INDEXAR_OS (P_OS INTEGER) "
                "AS DECLARE VARIABLE A VARCHAR(1000); DECLARE VARIABLE B VARCHAR(1000); "
                "DECLARE VARIABLE C VARCHAR(1000); "
                "BEGIN "
                "  FOR SELECT LEFT(C_NOME_PARTICIPANTE, 1000), LEFT(C_CNPJ_CPF, 1000), CAST(C_NRO_OS AS VARCHAR(20)) "
                "      FROM OS_CABECALHO WHERE ID_OS_CABECALHO = :P_OS "
                "      UNION ALL SELECT LEFT(C_TOMADOR_NOME, 1000), LEFT(C_TOMADOR_CNPJ_CPF, 1000), "
                "      LEFT(C_NUMERO_NFSE, 1000) FROM NFSE_DOCUMENTO WHERE ID_OS_CABECALHO = :P_OS "
                "      INTO :A, :B, :C DO BEGIN "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR(:P_OS, :A); "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR(:P_OS, :B); "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR(:P_OS, :C); "
                "  END "
                "END");
    ExecutarDDL(c, TriggerBusca("NFSE_BUSCA_OS_AIUD", "OS_CABECALHO", "ID_OS_CABECALHO",
                                {{"C_NOME_PARTICIPANTE", "LEFT({0}.C_NOME_PARTICIPANTE, 1000)"},
                                 {"C_CNPJ_CPF", "LEFT({0}.C_CNPJ_CPF, 1000)"},
                                 {"C_NRO_OS", "CAST({0}.C_NRO_OS AS VARCHAR(20))"}}));
    ExecutarDDL(c, TriggerBusca("NFSE_BUSCA_DOC_AIUD", "NFSE_DOCUMENTO", "ID_OS_CABECALHO",
                                {{"C_TOMADOR_NOME", "LEFT({0}.C_TOMADOR_NOME, 1000)"},
                                 {"C_TOMADOR_CNPJ_CPF", "LEFT({0}.C_TOMADOR_CNPJ_CPF, 1000)"},
                                 {"C_NUMERO_NFSE", "LEFT({0}.C_NUMERO_NFSE, 1000)"}}));
    // Whoever writes the orders (the ERP's own users too) keeps the index through these rights.
    ExecutarDDL(c,
                "GRANT SELECT, INSERT, DELETE ON NFSE_BUSCA_TRIGRAMA TO PROCEDURE NFSE_BUSCA_INDEXAR, "
                "PROCEDURE NFSE_BUSCA_REMOVER");
    ExecutarDDL(c, "GRANT SELECT ON OS_CABECALHO TO PROCEDURE NFSE_BUSCA_INDEXAR_OS");
    ExecutarDDL(c, "GRANT SELECT ON NFSE_DOCUMENTO TO PROCEDURE NFSE_BUSCA_INDEXAR_OS");
    ExecutarDDL(c, "GRANT EXECUTE ON PROCEDURE NFSE_BUSCA_INDEXAR TO PROCEDURE NFSE_BUSCA_INDEXAR_OS");
    for (const char* p : {"NFSE_BUSCA_INDEXAR", "NFSE_BUSCA_REMOVER", "NFSE_BUSCA_INDEXAR_OS"})
        ExecutarDDL(c, std::string("GRANT EXECUTE ON PROCEDURE ") + p +
                           " TO TRIGGER NFSE_BUSCA_OS_AIUD, TRIGGER NFSE_BUSCA_DOC_AIUD");
    // The rows written before the triggers; a run that stopped halfway skips what it indexed.
    ExecutarDDL(c,
                "EXECUTE BLOCK AS DECLARE VARIABLE ID INTEGER; BEGIN "
                "  FOR SELECT ID_OS_CABECALHO FROM OS_CABECALHO INTO :ID DO "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR_OS(:ID); "
                "END");
}

// A service line's description holds what the note's description holds (2,000 characters), line
// breaks included.
void M030(DbConnection& c) { AlargarColuna(c, "OS_CP_SERVICOS", "C_DESCRICAO", 2000); }

// The order's competence: the month its note declares.
void M031(DbConnection& c) { AdicionarColunasDesde(c, "OS_CABECALHO", 31); }

// An order's lines, an order's earlier orders of the same taker, an order by its number, and the
// ERP's other references (catalogue service, participant, city, district) are looked up through
// their own indexes instead of by reading every row. The orders that still await a note are kept
// apart (NFSE_OS_PENDENCIA): the list of orders to issue and the start-up settlement read those
// rows, few whatever the history, instead of testing the orders one by one until enough qualify.
void M035(DbConnection& c) {
    IndiceSeAusente(c, "IDX_OS_CP_SERVICOS_OS", "OS_CP_SERVICOS", "ID_OS_CABECALHO, ID_OS_CP_SERVICOS");
    IndiceSeAusente(c, "IDX_OS_CP_SERVICOS_SERVICO", "OS_CP_SERVICOS", "ID_OS_SERVICO");
    IndiceSeAusente(c, "IDX_OS_CP_SERVICOS_PART", "OS_CP_SERVICOS", "ID_PARTICIPANTE");
    IndiceSeAusente(c, "IDX_OS_CABECALHO_PART_DESC", "OS_CABECALHO", "ID_PARTICIPANTE, ID_OS_CABECALHO", true);
    IndiceSeAusente(c, "IDX_OS_CABECALHO_NRO", "OS_CABECALHO", "C_NRO_OS");
    IndiceSeAusente(c, "IDX_PARTICIPANTE_CIDADE", "PARTICIPANTE", "ID_CIDADE");
    IndiceSeAusente(c, "IDX_PARTICIPANTE_BAIRRO", "PARTICIPANTE", "ID_BAIRRO");
    IndiceSeAusente(c, "IDX_NFSE_DOC_PARTICIPANTE", "NFSE_DOCUMENTO", "ID_PARTICIPANTE");

    CriarTabelaSeAusente(c, "NFSE_OS_PENDENCIA", 35, "PK_NFSE_OS_PENDENCIA", "ID_OS_CABECALHO");
    IndiceSeAusente(c, "IDX_NFSE_OS_PEND_ABERTURA_DESC", "NFSE_OS_PENDENCIA", "C_DT_ABERTURA, C_NRO_OS", true);
    IndiceSeAusente(c, "IDX_NFSE_OS_PEND_CONCILIAR", "NFSE_OS_PENDENCIA", "C_CONCILIAR, ID_OS_CABECALHO");
    // What the order's row should be, from the order and its documents; written only when it
    // changes, so that the writers of an order's documents seldom touch the same row.
    ExecutarDDL(c,
                "CREATE OR ALTER PROCEDURE NFSE_OS_PENDENCIA_REFAZER (P_OS INTEGER) "
                "AS DECLARE VARIABLE DT DATE; DECLARE VARIABLE NRO INTEGER; "
                "DECLARE VARIABLE E CHAR(1) = 'N'; DECLARE VARIABLE C CHAR(1) = 'N'; "
                "DECLARE VARIABLE EXISTE SMALLINT = 0; DECLARE VARIABLE TEM SMALLINT = 0; "
                "DECLARE VARIABLE DT0 DATE; DECLARE VARIABLE NRO0 INTEGER; "
                "DECLARE VARIABLE E0 CHAR(1); DECLARE VARIABLE C0 CHAR(1); "
                "BEGIN "
                "  IF (P_OS IS NULL) THEN EXIT; "
                "  SELECT C_DT_ABERTURA, C_NRO_OS, "
                "    IIF(COALESCE(C_LIQUIDO_SERVICOS, C_TOTAL_SERVICOS, 0) > 0, 'S', 'N'), 1 "
                "    FROM OS_CABECALHO WHERE ID_OS_CABECALHO = :P_OS INTO :DT, :NRO, :E, :EXISTE; "
                "  IF (EXISTE = 0 OR EXISTS (SELECT 1 FROM NFSE_DOCUMENTO D WHERE D.ID_OS_CABECALHO = :P_OS "
                "      AND D.C_STATUS IN ('AUTORIZADA', 'CANCELADA'))) THEN E = 'N'; "
                "  ELSE BEGIN "
                "    IF (EXISTS (SELECT 1 FROM NFSE_DOCUMENTO D WHERE D.ID_OS_CABECALHO = :P_OS "
                "        AND D.C_STATUS = 'EMITINDO')) THEN E = 'N'; "
                "    IF (EXISTS (SELECT 1 FROM NFSE_DOCUMENTO D WHERE D.ID_OS_CABECALHO = :P_OS AND "
                "        COALESCE(D.C_NUMERO_NFSE, '') = '' AND COALESCE(D.C_CHAVE_NFSE, '') = '' AND "
                "        (D.C_STATUS = 'EMITINDO' OR (D.C_STATUS = 'ERRO' AND COALESCE(D.C_CODIGO_ERRO, '') "
                "        NOT IN ('EMISSAO_NAO_CONFIRMADA', 'VALIDACAO', 'DPS_NAO_GUARDADA', "
                "'DPS_NAO_ENCONTRADA'))))) THEN C = 'S'; "
                "  END "
                "  SELECT C_DT_ABERTURA, C_NRO_OS, C_ELEGIVEL, C_CONCILIAR, 1 FROM NFSE_OS_PENDENCIA "
                "    WHERE ID_OS_CABECALHO = :P_OS INTO :DT0, :NRO0, :E0, :C0, :TEM; "
                "  IF (E = 'N' AND C = 'N') THEN BEGIN "
                "    IF (TEM = 1) THEN DELETE FROM NFSE_OS_PENDENCIA WHERE ID_OS_CABECALHO = :P_OS; "
                "  END ELSE IF (TEM = 0) THEN "
                "    INSERT INTO NFSE_OS_PENDENCIA (ID_OS_CABECALHO, C_DT_ABERTURA, C_NRO_OS, C_ELEGIVEL, "
                "      C_CONCILIAR) VALUES (:P_OS, :DT, :NRO, :E, :C); "
                "  ELSE IF (DT0 IS DISTINCT FROM DT OR NRO0 IS DISTINCT FROM NRO OR E0 <> E OR C0 <> C) THEN "
                "    UPDATE NFSE_OS_PENDENCIA SET C_DT_ABERTURA = :DT, C_NRO_OS = :NRO, C_ELEGIVEL = :E, "
                "      C_CONCILIAR = :C WHERE ID_OS_CABECALHO = :P_OS; "
                "END");
    ExecutarDDL(c,
                "CREATE OR ALTER TRIGGER NFSE_OS_PENDENCIA_OS_AIUD FOR OS_CABECALHO "
                "ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0 AS BEGIN "
                "  IF (DELETING OR (UPDATING AND NEW.ID_OS_CABECALHO IS DISTINCT FROM OLD.ID_OS_CABECALHO)) THEN "
                "    EXECUTE PROCEDURE NFSE_OS_PENDENCIA_REFAZER(OLD.ID_OS_CABECALHO); "
                "  IF (INSERTING OR (UPDATING AND (NEW.ID_OS_CABECALHO IS DISTINCT FROM OLD.ID_OS_CABECALHO "
                "      OR NEW.C_DT_ABERTURA IS DISTINCT FROM OLD.C_DT_ABERTURA "
                "      OR NEW.C_NRO_OS IS DISTINCT FROM OLD.C_NRO_OS "
                "      OR NEW.C_LIQUIDO_SERVICOS IS DISTINCT FROM OLD.C_LIQUIDO_SERVICOS "
                "      OR NEW.C_TOTAL_SERVICOS IS DISTINCT FROM OLD.C_TOTAL_SERVICOS))) THEN "
                "    EXECUTE PROCEDURE NFSE_OS_PENDENCIA_REFAZER(NEW.ID_OS_CABECALHO); "
                "END");
    ExecutarDDL(c,
                "CREATE OR ALTER TRIGGER NFSE_OS_PENDENCIA_DOC_AIUD FOR NFSE_DOCUMENTO "
                "ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0 AS BEGIN "
                "  IF (DELETING OR (UPDATING AND NEW.ID_OS_CABECALHO IS DISTINCT FROM OLD.ID_OS_CABECALHO)) THEN "
                "    EXECUTE PROCEDURE NFSE_OS_PENDENCIA_REFAZER(OLD.ID_OS_CABECALHO); "
                "  IF (INSERTING OR (UPDATING AND (NEW.ID_OS_CABECALHO IS DISTINCT FROM OLD.ID_OS_CABECALHO "
                "      OR NEW.C_STATUS IS DISTINCT FROM OLD.C_STATUS "
                "      OR NEW.C_NUMERO_NFSE IS DISTINCT FROM OLD.C_NUMERO_NFSE "
                "      OR NEW.C_CHAVE_NFSE IS DISTINCT FROM OLD.C_CHAVE_NFSE "
                "      OR NEW.C_CODIGO_ERRO IS DISTINCT FROM OLD.C_CODIGO_ERRO))) THEN "
                "    EXECUTE PROCEDURE NFSE_OS_PENDENCIA_REFAZER(NEW.ID_OS_CABECALHO); "
                "END");
    // Whoever writes the orders and documents (the ERP's users too) keeps the rows through these.
    ExecutarDDL(c, "GRANT SELECT ON OS_CABECALHO TO PROCEDURE NFSE_OS_PENDENCIA_REFAZER");
    ExecutarDDL(c, "GRANT SELECT ON NFSE_DOCUMENTO TO PROCEDURE NFSE_OS_PENDENCIA_REFAZER");
    ExecutarDDL(c, "GRANT SELECT, INSERT, UPDATE, DELETE ON NFSE_OS_PENDENCIA TO PROCEDURE NFSE_OS_PENDENCIA_REFAZER");
    ExecutarDDL(c,
                "GRANT EXECUTE ON PROCEDURE NFSE_OS_PENDENCIA_REFAZER TO TRIGGER NFSE_OS_PENDENCIA_OS_AIUD, "
                "TRIGGER NFSE_OS_PENDENCIA_DOC_AIUD");
    // The orders written before the triggers.
    ExecutarDDL(c,
                "EXECUTE BLOCK AS DECLARE VARIABLE ID INTEGER; BEGIN "
                "  FOR SELECT ID_OS_CABECALHO FROM OS_CABECALHO INTO :ID DO "
                "    EXECUTE PROCEDURE NFSE_OS_PENDENCIA_REFAZER(:ID); "
                "END");
}

// The search index holds the one- and two-character pieces of the searched texts too, so that a
// search of one or two characters that few rows hold reads just those rows. VARCHAR keys compare
// with trailing blanks ignored ("A " is "A"): a piece found under a shorter key is already held.
void M036(DbConnection& c) {
    ExecutarDDL(c,
                "CREATE OR ALTER PROCEDURE NFSE_BUSCA_INDEXAR (P_OS INTEGER, P_TEXTO VARCHAR(1000)) "
                "AS DECLARE VARIABLE I INTEGER = 1; DECLARE VARIABLE N INTEGER; DECLARE VARIABLE L INTEGER; "
                "DECLARE VARIABLE T VARCHAR(3); "
                "BEGIN "
                "  IF (P_OS IS NULL) THEN EXIT; "
                "  N = COALESCE(CHAR_LENGTH(P_TEXTO), 0); "
                "  WHILE (I <= N) DO BEGIN "
                "    L = 1; "
                "    WHILE (L <= 3 AND I + L - 1 <= N) DO BEGIN "
                "      T = UPPER(SUBSTRING(P_TEXTO FROM I FOR L)); "
                "      IF (NOT EXISTS (SELECT 1 FROM NFSE_BUSCA_TRIGRAMA WHERE C_TRIGRAMA = :T "
                "          AND ID_OS_CABECALHO = :P_OS)) THEN "
                "        INSERT INTO NFSE_BUSCA_TRIGRAMA (C_TRIGRAMA, ID_OS_CABECALHO) VALUES (:T, :P_OS); "
                "      L = L + 1; "
                "    END "
                "    I = I + 1; "
                "  END "
                "END");
    ExecutarDDL(c,
                "CREATE OR ALTER PROCEDURE NFSE_BUSCA_REMOVER (P_OS INTEGER, P_TEXTO VARCHAR(1000)) "
                "AS DECLARE VARIABLE I INTEGER = 1; DECLARE VARIABLE N INTEGER; DECLARE VARIABLE L INTEGER; "
                "BEGIN "
                "  N = COALESCE(CHAR_LENGTH(P_TEXTO), 0); "
                "  WHILE (I <= N) DO BEGIN "
                "    L = 1; "
                "    WHILE (L <= 3 AND I + L - 1 <= N) DO BEGIN "
                "      DELETE FROM NFSE_BUSCA_TRIGRAMA WHERE C_TRIGRAMA = UPPER(SUBSTRING(:P_TEXTO FROM :I FOR :L)) "
                "        AND ID_OS_CABECALHO = :P_OS; "
                "      L = L + 1; "
                "    END "
                "    I = I + 1; "
                "  END "
                "END");
    // The rows already indexed gain their short pieces; a run that stopped halfway skips what it did.
    ExecutarDDL(c,
                "EXECUTE BLOCK AS DECLARE VARIABLE ID INTEGER; BEGIN "
                "  FOR SELECT ID_OS_CABECALHO FROM OS_CABECALHO INTO :ID DO "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR_OS(:ID); "
                "END");
}

// Removes the pieces of one to `largura` characters of a text from an order's rows of both search
// tables.
std::string ProcedureRemover(int largura) {
    const std::string l = std::to_string(largura);
    return "CREATE OR ALTER PROCEDURE NFSE_BUSCA_REMOVER (P_OS INTEGER, P_TEXTO VARCHAR(1000)) "
           "AS DECLARE VARIABLE I INTEGER = 1; DECLARE VARIABLE N INTEGER; DECLARE VARIABLE L INTEGER; "
           "DECLARE VARIABLE T VARCHAR(" + l + "); "
           "BEGIN "
           "  N = COALESCE(CHAR_LENGTH(P_TEXTO), 0); "
           "  WHILE (I <= N) DO BEGIN "
           "    L = 1; "
           "    WHILE (L <= " + l + " AND I + L - 1 <= N) DO BEGIN "
           "      T = UPPER(SUBSTRING(P_TEXTO FROM I FOR L)); "
           "      DELETE FROM NFSE_BUSCA_TRIGRAMA WHERE C_TRIGRAMA = :T AND ID_OS_CABECALHO = :P_OS; "
           "      DELETE FROM NFSE_BUSCA_ELEGIVEL WHERE C_TRIGRAMA = :T AND ID_OS_CABECALHO = :P_OS; "
           "      L = L + 1; "
           "    END "
           "    I = I + 1; "
           "  END "
           "END";
}

// The search index's rows carry the order's keys in the lists' orders (opening and number; newest
// document), and the pieces of the orders that can be issued now are kept apart too, so that a
// search reads a piece's rows in its list's order and stops when its page is full, whatever the
// history. An order's keys changing (a new document, a new opening or number) rewrites its rows;
// its pieces join the orders to issue as it becomes one and leave as it stops being one.
void M037(DbConnection& c) {
    AdicionarColunasDesde(c, "NFSE_BUSCA_TRIGRAMA", 37);
    CriarTabelaSeAusente(c, "NFSE_BUSCA_ELEGIVEL", 37);
    // Keyed by the order, so that a piece's rows are read by the list's index only, in its order.
    ConstraintSeAusente(c, "PK_NFSE_BUSCA_ELEGIVEL",
                        "ALTER TABLE NFSE_BUSCA_ELEGIVEL ADD CONSTRAINT PK_NFSE_BUSCA_ELEGIVEL "
                        "PRIMARY KEY (ID_OS_CABECALHO, C_TRIGRAMA)");
    // A piece is written once per order; a row already there only has its keys brought up to date.
    // The order's own texts are what the list of orders to issue searches: their pieces are also
    // those of the orders to issue while the order is one (NFSE_BUSCA_INDEXAR_ORDEM).
    for (const bool daOrdem : {false, true})
    ExecutarDDL(c,
                std::string("CREATE OR ALTER PROCEDURE ") + (daOrdem ? "NFSE_BUSCA_INDEXAR_ORDEM" : "NFSE_BUSCA_INDEXAR") +
                " (P_OS INTEGER, P_TEXTO VARCHAR(1000)) "
                "AS DECLARE VARIABLE I INTEGER = 1; DECLARE VARIABLE N INTEGER; DECLARE VARIABLE L INTEGER; "
                "DECLARE VARIABLE T VARCHAR(3); DECLARE VARIABLE DT DATE; DECLARE VARIABLE NRO INTEGER; "
                "DECLARE VARIABLE DOC INTEGER; DECLARE VARIABLE ELEGIVEL SMALLINT = 0; "
                "DECLARE VARIABLE TEM SMALLINT; DECLARE VARIABLE DT0 DATE; DECLARE VARIABLE NRO0 INTEGER; "
                "DECLARE VARIABLE DOC0 INTEGER; "
                "BEGIN "
                "  IF (P_OS IS NULL) THEN EXIT; "
                "  SELECT C_DT_ABERTURA, C_NRO_OS FROM OS_CABECALHO WHERE ID_OS_CABECALHO = :P_OS INTO :DT, :NRO; "
                "  SELECT FIRST 1 ID_NFSE_DOCUMENTO FROM NFSE_DOCUMENTO WHERE ID_OS_CABECALHO = :P_OS "
                "    ORDER BY ID_OS_CABECALHO DESC, ID_NFSE_DOCUMENTO DESC INTO :DOC; "
                + (daOrdem ? "  IF (EXISTS (SELECT 1 FROM NFSE_OS_PENDENCIA WHERE ID_OS_CABECALHO = :P_OS "
                             "      AND C_ELEGIVEL = 'S')) THEN ELEGIVEL = 1; " : "") +
                "  N = COALESCE(CHAR_LENGTH(P_TEXTO), 0); "
                "  WHILE (I <= N) DO BEGIN "
                "    L = 1; "
                "    WHILE (L <= 3 AND I + L - 1 <= N) DO BEGIN "
                "      T = UPPER(SUBSTRING(P_TEXTO FROM I FOR L)); "
                "      TEM = 0; "
                "      SELECT 1, C_DT_ABERTURA, C_NRO_OS, C_DOC_RECENTE FROM NFSE_BUSCA_TRIGRAMA "
                "        WHERE C_TRIGRAMA = :T AND ID_OS_CABECALHO = :P_OS INTO :TEM, :DT0, :NRO0, :DOC0; "
                "      IF (TEM = 0) THEN "
                "        INSERT INTO NFSE_BUSCA_TRIGRAMA (C_TRIGRAMA, ID_OS_CABECALHO, C_DT_ABERTURA, C_NRO_OS, "
                "          C_DOC_RECENTE) VALUES (:T, :P_OS, :DT, :NRO, :DOC); "
                "      ELSE IF (DT0 IS DISTINCT FROM DT OR NRO0 IS DISTINCT FROM NRO OR DOC0 IS DISTINCT FROM DOC) THEN "
                "        UPDATE NFSE_BUSCA_TRIGRAMA SET C_DT_ABERTURA = :DT, C_NRO_OS = :NRO, C_DOC_RECENTE = :DOC "
                "          WHERE C_TRIGRAMA = :T AND ID_OS_CABECALHO = :P_OS; "
                "      IF (ELEGIVEL = 1) THEN BEGIN "
                "        TEM = 0; "
                "        SELECT 1, C_DT_ABERTURA, C_NRO_OS FROM NFSE_BUSCA_ELEGIVEL "
                "          WHERE C_TRIGRAMA = :T AND ID_OS_CABECALHO = :P_OS INTO :TEM, :DT0, :NRO0; "
                "        IF (TEM = 0) THEN "
                "          INSERT INTO NFSE_BUSCA_ELEGIVEL (C_TRIGRAMA, ID_OS_CABECALHO, C_DT_ABERTURA, C_NRO_OS) "
                "            VALUES (:T, :P_OS, :DT, :NRO); "
                "        ELSE IF (DT0 IS DISTINCT FROM DT OR NRO0 IS DISTINCT FROM NRO) THEN "
                "          UPDATE NFSE_BUSCA_ELEGIVEL SET C_DT_ABERTURA = :DT, C_NRO_OS = :NRO "
                "            WHERE C_TRIGRAMA = :T AND ID_OS_CABECALHO = :P_OS; "
                "      END "
                "      L = L + 1; "
                "    END "
                "    I = I + 1; "
                "  END "
                "END");
    ExecutarDDL(c, ProcedureRemover(3));
    ExecutarDDL(c,
                "CREATE OR ALTER PROCEDURE NFSE_BUSCA_INDEXAR_OS (P_OS INTEGER) "
                "AS DECLARE VARIABLE A VARCHAR(1000); DECLARE VARIABLE B VARCHAR(1000); "
                "DECLARE VARIABLE C VARCHAR(1000); "
                "BEGIN "
                "  FOR SELECT LEFT(C_NOME_PARTICIPANTE, 1000), LEFT(C_CNPJ_CPF, 1000), CAST(C_NRO_OS AS VARCHAR(20)) "
                "      FROM OS_CABECALHO WHERE ID_OS_CABECALHO = :P_OS INTO :A, :B, :C DO BEGIN "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR_ORDEM(:P_OS, :A); "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR_ORDEM(:P_OS, :B); "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR_ORDEM(:P_OS, :C); "
                "  END "
                "  FOR SELECT LEFT(C_TOMADOR_NOME, 1000), LEFT(C_TOMADOR_CNPJ_CPF, 1000), "
                "      LEFT(C_NUMERO_NFSE, 1000) FROM NFSE_DOCUMENTO WHERE ID_OS_CABECALHO = :P_OS "
                "      INTO :A, :B, :C DO BEGIN "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR(:P_OS, :A); "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR(:P_OS, :B); "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR(:P_OS, :C); "
                "  END "
                "END");
    // A new opening or number, and a document gone, change every row of the order; a new document,
    // the newest, only its newest document's key, read by the order.
    IndiceSeAusente(c, "IDX_NFSE_BUSCA_OS", "NFSE_BUSCA_TRIGRAMA", "ID_OS_CABECALHO");
    ExecutarDDL(c, TriggerBusca("NFSE_BUSCA_OS_AIUD", "OS_CABECALHO", "ID_OS_CABECALHO",
                                {{"C_NOME_PARTICIPANTE", "LEFT({0}.C_NOME_PARTICIPANTE, 1000)"},
                                 {"C_CNPJ_CPF", "LEFT({0}.C_CNPJ_CPF, 1000)"},
                                 {"C_NRO_OS", "CAST({0}.C_NRO_OS AS VARCHAR(20))"}},
                                "NEW.C_DT_ABERTURA IS DISTINCT FROM OLD.C_DT_ABERTURA OR "
                                "NEW.C_NRO_OS IS DISTINCT FROM OLD.C_NRO_OS",
                                "", "NFSE_BUSCA_INDEXAR_ORDEM"));
    ExecutarDDL(c, TriggerBusca("NFSE_BUSCA_DOC_AIUD", "NFSE_DOCUMENTO", "ID_OS_CABECALHO",
                                {{"C_TOMADOR_NOME", "LEFT({0}.C_TOMADOR_NOME, 1000)"},
                                 {"C_TOMADOR_CNPJ_CPF", "LEFT({0}.C_TOMADOR_CNPJ_CPF, 1000)"},
                                 {"C_NUMERO_NFSE", "LEFT({0}.C_NUMERO_NFSE, 1000)"}},
                                "NEW.ID_NFSE_DOCUMENTO IS DISTINCT FROM OLD.ID_NFSE_DOCUMENTO",
                                "UPDATE NFSE_BUSCA_TRIGRAMA SET C_DOC_RECENTE = NEW.ID_NFSE_DOCUMENTO "
                                "WHERE ID_OS_CABECALHO = NEW.ID_OS_CABECALHO AND (C_DOC_RECENTE IS NULL OR "
                                "C_DOC_RECENTE < NEW.ID_NFSE_DOCUMENTO);"));
    ExecutarDDL(c,
                "CREATE OR ALTER TRIGGER NFSE_BUSCA_PENDENCIA_AIUD FOR NFSE_OS_PENDENCIA "
                "ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0 AS BEGIN "
                "  IF (NOT INSERTING) THEN IF (OLD.C_ELEGIVEL = 'S' AND (DELETING OR NEW.C_ELEGIVEL <> 'S' "
                "      OR NEW.ID_OS_CABECALHO IS DISTINCT FROM OLD.ID_OS_CABECALHO)) THEN "
                "    DELETE FROM NFSE_BUSCA_ELEGIVEL WHERE ID_OS_CABECALHO = OLD.ID_OS_CABECALHO; "
                "  IF (NOT DELETING) THEN IF (NEW.C_ELEGIVEL = 'S' AND (INSERTING OR OLD.C_ELEGIVEL <> 'S' "
                "      OR NEW.ID_OS_CABECALHO IS DISTINCT FROM OLD.ID_OS_CABECALHO)) THEN "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR_OS(NEW.ID_OS_CABECALHO); "
                "END");
    ExecutarDDL(c, "GRANT SELECT, INSERT, UPDATE, DELETE ON NFSE_BUSCA_TRIGRAMA TO PROCEDURE NFSE_BUSCA_INDEXAR, "
                   "PROCEDURE NFSE_BUSCA_INDEXAR_ORDEM");
    ExecutarDDL(c, "GRANT EXECUTE ON PROCEDURE NFSE_BUSCA_INDEXAR_ORDEM TO PROCEDURE NFSE_BUSCA_INDEXAR_OS, "
                   "TRIGGER NFSE_BUSCA_OS_AIUD");
    ExecutarDDL(c, "GRANT SELECT, UPDATE ON NFSE_BUSCA_TRIGRAMA TO TRIGGER NFSE_BUSCA_DOC_AIUD");
    ExecutarDDL(c,
                "GRANT SELECT, INSERT, UPDATE, DELETE ON NFSE_BUSCA_ELEGIVEL TO PROCEDURE NFSE_BUSCA_INDEXAR_ORDEM, "
                "PROCEDURE NFSE_BUSCA_REMOVER, TRIGGER NFSE_BUSCA_PENDENCIA_AIUD");
    ExecutarDDL(c, "GRANT SELECT ON OS_CABECALHO TO PROCEDURE NFSE_BUSCA_INDEXAR, PROCEDURE NFSE_BUSCA_INDEXAR_ORDEM");
    ExecutarDDL(c, "GRANT SELECT ON NFSE_DOCUMENTO TO PROCEDURE NFSE_BUSCA_INDEXAR, PROCEDURE NFSE_BUSCA_INDEXAR_ORDEM");
    ExecutarDDL(c, "GRANT SELECT ON NFSE_OS_PENDENCIA TO PROCEDURE NFSE_BUSCA_INDEXAR_ORDEM");
    ExecutarDDL(c, "GRANT EXECUTE ON PROCEDURE NFSE_BUSCA_INDEXAR_OS TO TRIGGER NFSE_BUSCA_PENDENCIA_AIUD");
    // The rows already indexed take their order's keys in one pass (a run again writes only the rows
    // still without them); the indexes are built once they are filled.
    ExecutarDDL(c,
                "UPDATE NFSE_BUSCA_TRIGRAMA B SET "
                "  C_DT_ABERTURA = (SELECT O.C_DT_ABERTURA FROM OS_CABECALHO O WHERE O.ID_OS_CABECALHO = B.ID_OS_CABECALHO), "
                "  C_NRO_OS = (SELECT O.C_NRO_OS FROM OS_CABECALHO O WHERE O.ID_OS_CABECALHO = B.ID_OS_CABECALHO), "
                "  C_DOC_RECENTE = (SELECT FIRST 1 D.ID_NFSE_DOCUMENTO FROM NFSE_DOCUMENTO D WHERE "
                "    D.ID_OS_CABECALHO = B.ID_OS_CABECALHO ORDER BY D.ID_OS_CABECALHO DESC, D.ID_NFSE_DOCUMENTO DESC) "
                "WHERE B.C_DT_ABERTURA IS NULL AND B.C_NRO_OS IS NULL AND B.C_DOC_RECENTE IS NULL");
    IndiceSeAusente(c, "IDX_NFSE_BUSCA_ABERTURA_DESC", "NFSE_BUSCA_TRIGRAMA", "C_TRIGRAMA, C_DT_ABERTURA, C_NRO_OS",
                    true);
    IndiceSeAusente(c, "IDX_NFSE_BUSCA_DOC_DESC", "NFSE_BUSCA_TRIGRAMA", "C_TRIGRAMA, C_DOC_RECENTE", true);
    IndiceSeAusente(c, "IDX_NFSE_BUSCA_ELEGIVEL_DESC", "NFSE_BUSCA_ELEGIVEL", "C_TRIGRAMA, C_DT_ABERTURA, C_NRO_OS",
                    true);
    ExecutarDDL(c,
                "EXECUTE BLOCK AS DECLARE VARIABLE ID INTEGER; BEGIN "
                "  FOR SELECT ID_OS_CABECALHO FROM NFSE_OS_PENDENCIA WHERE C_ELEGIVEL = 'S' INTO :ID DO "
                "    EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR_OS(:ID); "
                "END");
}

// The pieces of a text under an order, as NFSE_BUSCA_INDEXAR(_ORDEM) of 037 write them, except for
// the documents list's key: it is any id that no document of the order exceeds, so it is rewritten
// only when a document outgrows it, and an order without documents takes the id that the documents
// generator will give `folga` documents from now. Pieces are of one to `largura` characters.
std::string ProcedureIndexar(bool daOrdem, int folga, int largura) {
    return std::string("CREATE OR ALTER PROCEDURE ") + (daOrdem ? "NFSE_BUSCA_INDEXAR_ORDEM" : "NFSE_BUSCA_INDEXAR") +
           " (P_OS INTEGER, P_TEXTO VARCHAR(1000)) "
           "AS DECLARE VARIABLE I INTEGER = 1; DECLARE VARIABLE N INTEGER; DECLARE VARIABLE L INTEGER; "
           "DECLARE VARIABLE T VARCHAR(" + std::to_string(largura) + "); DECLARE VARIABLE DT DATE; DECLARE VARIABLE NRO INTEGER; "
           "DECLARE VARIABLE DOC INTEGER; DECLARE VARIABLE NOVA INTEGER; DECLARE VARIABLE ELEGIVEL SMALLINT = 0; "
           "DECLARE VARIABLE TEM SMALLINT; DECLARE VARIABLE DT0 DATE; DECLARE VARIABLE NRO0 INTEGER; "
           "DECLARE VARIABLE DOC0 INTEGER; "
           "BEGIN "
           "  IF (P_OS IS NULL) THEN EXIT; "
           "  SELECT C_DT_ABERTURA, C_NRO_OS FROM OS_CABECALHO WHERE ID_OS_CABECALHO = :P_OS INTO :DT, :NRO; "
           "  SELECT FIRST 1 ID_NFSE_DOCUMENTO FROM NFSE_DOCUMENTO WHERE ID_OS_CABECALHO = :P_OS "
           "    ORDER BY ID_OS_CABECALHO DESC, ID_NFSE_DOCUMENTO DESC INTO :DOC; "
           "  NOVA = COALESCE(DOC, GEN_ID(GEN_ID_NFSE_DOCUMENTO, 0) + " + std::to_string(folga) + "); " +
           (daOrdem ? "  IF (EXISTS (SELECT 1 FROM NFSE_OS_PENDENCIA WHERE ID_OS_CABECALHO = :P_OS "
                      "      AND C_ELEGIVEL = 'S')) THEN ELEGIVEL = 1; "
                    : "") +
           "  N = COALESCE(CHAR_LENGTH(P_TEXTO), 0); "
           "  WHILE (I <= N) DO BEGIN "
           "    L = 1; "
           "    WHILE (L <= " + std::to_string(largura) + " AND I + L - 1 <= N) DO BEGIN "
           "      T = UPPER(SUBSTRING(P_TEXTO FROM I FOR L)); "
           "      TEM = 0; "
           "      SELECT 1, C_DT_ABERTURA, C_NRO_OS, C_DOC_RECENTE FROM NFSE_BUSCA_TRIGRAMA "
           "        WHERE C_TRIGRAMA = :T AND ID_OS_CABECALHO = :P_OS INTO :TEM, :DT0, :NRO0, :DOC0; "
           "      IF (TEM = 0) THEN "
           "        INSERT INTO NFSE_BUSCA_TRIGRAMA (C_TRIGRAMA, ID_OS_CABECALHO, C_DT_ABERTURA, C_NRO_OS, "
           "          C_DOC_RECENTE) VALUES (:T, :P_OS, :DT, :NRO, :NOVA); "
           "      ELSE IF (DT0 IS DISTINCT FROM DT OR NRO0 IS DISTINCT FROM NRO OR DOC0 IS NULL OR DOC0 < DOC) THEN "
           "        UPDATE NFSE_BUSCA_TRIGRAMA SET C_DT_ABERTURA = :DT, C_NRO_OS = :NRO, "
           "          C_DOC_RECENTE = IIF(:DOC0 IS NULL OR :DOC0 < :DOC, :NOVA, :DOC0) "
           "          WHERE C_TRIGRAMA = :T AND ID_OS_CABECALHO = :P_OS; " +
           (daOrdem ? "      IF (ELEGIVEL = 1) THEN BEGIN "
                      "        TEM = 0; "
                      "        SELECT 1, C_DT_ABERTURA, C_NRO_OS FROM NFSE_BUSCA_ELEGIVEL "
                      "          WHERE C_TRIGRAMA = :T AND ID_OS_CABECALHO = :P_OS INTO :TEM, :DT0, :NRO0; "
                      "        IF (TEM = 0) THEN "
                      "          INSERT INTO NFSE_BUSCA_ELEGIVEL (C_TRIGRAMA, ID_OS_CABECALHO, C_DT_ABERTURA, C_NRO_OS) "
                      "            VALUES (:T, :P_OS, :DT, :NRO); "
                      "        ELSE IF (DT0 IS DISTINCT FROM DT OR NRO0 IS DISTINCT FROM NRO) THEN "
                      "          UPDATE NFSE_BUSCA_ELEGIVEL SET C_DT_ABERTURA = :DT, C_NRO_OS = :NRO "
                      "            WHERE C_TRIGRAMA = :T AND ID_OS_CABECALHO = :P_OS; "
                      "      END "
                    : "") +
           "      L = L + 1; "
           "    END "
           "    I = I + 1; "
           "  END "
           "END";
}

// The documents' trigger of 038 on: the taker's texts and the note's number are indexed under the
// order, and `aoInserir` keeps the order's rows' documents key.
std::string TriggerBuscaDoDocumento(const std::string& aoInserir) {
    return TriggerBusca("NFSE_BUSCA_DOC_AIUD", "NFSE_DOCUMENTO", "ID_OS_CABECALHO",
                        {{"C_TOMADOR_NOME", "LEFT({0}.C_TOMADOR_NOME, 1000)", "LEFT({0}.C_NOME_PARTICIPANTE, 1000)"},
                         {"C_TOMADOR_CNPJ_CPF", "LEFT({0}.C_TOMADOR_CNPJ_CPF, 1000)", "LEFT({0}.C_CNPJ_CPF, 1000)"},
                         {"C_NUMERO_NFSE", "LEFT({0}.C_NUMERO_NFSE, 1000)"}},
                        "NEW.ID_NFSE_DOCUMENTO IS DISTINCT FROM OLD.ID_NFSE_DOCUMENTO", aoInserir);
}

// What an emission writes besides its own rows, cut. An order issued soon after it was written
// leaves its search rows as they are: their documents key was already above its document's id (a
// document that outgrows the key still rewrites it, as before). A document whose taker is the
// order's (as the program writes it) no longer looks up, piece by piece, what the order's own pieces
// already hold. The document's and the event's indexes of their order and document, which only
// repeated those of their foreign keys, are gone.
void M038(DbConnection& c) {
    for (const char* indice : {"IDX_NFSE_DOC_OS", "IDX_NFSE_EVENTO_DOC"})
        if (IndiceExiste(c, indice)) ExecutarDDL(c, std::string("DROP INDEX ") + indice);
    for (const bool daOrdem : {false, true}) ExecutarDDL(c, ProcedureIndexar(daOrdem, kBuscaFolgaDocumento, 3));
    ExecutarDDL(c, "GRANT USAGE ON GENERATOR GEN_ID_NFSE_DOCUMENTO TO PROCEDURE NFSE_BUSCA_INDEXAR, "
                   "PROCEDURE NFSE_BUSCA_INDEXAR_ORDEM");
    ExecutarDDL(c, TriggerBuscaDoDocumento(
                       "UPDATE NFSE_BUSCA_TRIGRAMA SET C_DOC_RECENTE = NEW.ID_NFSE_DOCUMENTO "
                       "WHERE ID_OS_CABECALHO = NEW.ID_OS_CABECALHO AND (C_DOC_RECENTE IS NULL OR "
                       "C_DOC_RECENTE < NEW.ID_NFSE_DOCUMENTO);"));
    ExecutarDDL(c, "GRANT SELECT ON OS_CABECALHO TO TRIGGER NFSE_BUSCA_DOC_AIUD");
}

// The search index holds four-character pieces too: a filter of four characters or more is read
// by those, which a row rarely holds without holding the filter, so that a search whose
// three-character pieces are all common ("SILVA 5", "4242") reads about as many rows as it shows.
// The piece's column is part of the keys, which Firebird widens only with their constraint gone.
void M039(DbConnection& c) {
    for (const auto& [tabela, pk, colunas] :
         {std::tuple{"NFSE_BUSCA_TRIGRAMA", "PK_NFSE_BUSCA_TRIGRAMA", "C_TRIGRAMA, ID_OS_CABECALHO"},
          std::tuple{"NFSE_BUSCA_ELEGIVEL", "PK_NFSE_BUSCA_ELEGIVEL", "ID_OS_CABECALHO, C_TRIGRAMA"}}) {
        if (TamanhoColuna(c, tabela, "C_TRIGRAMA") < kBuscaPecaMaxima) {
            if (ConstraintExiste(c, pk))
                ExecutarDDL(c, std::string("ALTER TABLE ") + tabela + " DROP CONSTRAINT " + pk);
            AlargarColuna(c, tabela, "C_TRIGRAMA", kBuscaPecaMaxima);
        }
        ConstraintSeAusente(c, pk,
                            std::string("ALTER TABLE ") + tabela + " ADD CONSTRAINT " + pk + " PRIMARY KEY (" + colunas + ")");
    }
    // A new document reads only its order's rows whose documents key it outgrows (seldom any, with
    // the keys' lead), not every row of the order: the order's index carries the key.
    IndiceSeAusente(c, "IDX_NFSE_BUSCA_OS_DOC", "NFSE_BUSCA_TRIGRAMA", "ID_OS_CABECALHO, C_DOC_RECENTE");
    if (IndiceExiste(c, "IDX_NFSE_BUSCA_OS")) ExecutarDDL(c, "DROP INDEX IDX_NFSE_BUSCA_OS");
    ExecutarDDL(c, TriggerBuscaDoDocumento(
                       "UPDATE NFSE_BUSCA_TRIGRAMA SET C_DOC_RECENTE = NEW.ID_NFSE_DOCUMENTO "
                       "WHERE ID_OS_CABECALHO = NEW.ID_OS_CABECALHO AND C_DOC_RECENTE < NEW.ID_NFSE_DOCUMENTO; "
                       "UPDATE NFSE_BUSCA_TRIGRAMA SET C_DOC_RECENTE = NEW.ID_NFSE_DOCUMENTO "
                       "WHERE ID_OS_CABECALHO = NEW.ID_OS_CABECALHO AND C_DOC_RECENTE IS NULL;"));
    const std::string largura = std::to_string(kBuscaPecaMaxima);
    for (const bool daOrdem : {false, true})
        ExecutarDDL(c, ProcedureIndexar(daOrdem, kBuscaFolgaDocumento, kBuscaPecaMaxima));
    ExecutarDDL(c, ProcedureRemover(kBuscaPecaMaxima));
    // The rows already indexed gain their four-character pieces, with the keys their order's rows
    // carry; a text of a document that is its order's, byte for byte, has the order's pieces. A run
    // again adds only what is still missing.
    ExecutarDDL(c,
                "EXECUTE BLOCK AS "
                "DECLARE VARIABLE ID INTEGER; DECLARE VARIABLE DT DATE; DECLARE VARIABLE NRO INTEGER; "
                "DECLARE VARIABLE DOC INTEGER; DECLARE VARIABLE ELEGIVEL SMALLINT; DECLARE VARIABLE DAORDEM SMALLINT; "
                "DECLARE VARIABLE A VARCHAR(1000); DECLARE VARIABLE I INTEGER; DECLARE VARIABLE N INTEGER; "
                "DECLARE VARIABLE T VARCHAR(" + largura + "); "
                "BEGIN "
                "  FOR SELECT O.ID_OS_CABECALHO, O.C_DT_ABERTURA, O.C_NRO_OS, "
                "      IIF(EXISTS (SELECT 1 FROM NFSE_OS_PENDENCIA P WHERE P.ID_OS_CABECALHO = O.ID_OS_CABECALHO "
                "        AND P.C_ELEGIVEL = 'S'), 1, 0) FROM OS_CABECALHO O INTO :ID, :DT, :NRO, :ELEGIVEL DO BEGIN "
                "    DOC = NULL; "
                "    SELECT FIRST 1 C_DOC_RECENTE FROM NFSE_BUSCA_TRIGRAMA WHERE ID_OS_CABECALHO = :ID INTO :DOC; "
                "    FOR SELECT 1, LEFT(C_NOME_PARTICIPANTE, 1000) FROM OS_CABECALHO WHERE ID_OS_CABECALHO = :ID "
                "        UNION ALL SELECT 1, LEFT(C_CNPJ_CPF, 1000) FROM OS_CABECALHO WHERE ID_OS_CABECALHO = :ID "
                "        UNION ALL SELECT 1, CAST(C_NRO_OS AS VARCHAR(20)) FROM OS_CABECALHO WHERE ID_OS_CABECALHO = :ID "
                "        UNION ALL SELECT 0, LEFT(D.C_TOMADOR_NOME, 1000) FROM NFSE_DOCUMENTO D JOIN OS_CABECALHO X "
                "          ON X.ID_OS_CABECALHO = D.ID_OS_CABECALHO WHERE D.ID_OS_CABECALHO = :ID AND (X.C_NOME_PARTICIPANTE IS NULL OR NOT "
                "          (D.C_TOMADOR_NOME COLLATE WIN1252 = X.C_NOME_PARTICIPANTE COLLATE WIN1252 AND "
                "          OCTET_LENGTH(D.C_TOMADOR_NOME) = OCTET_LENGTH(X.C_NOME_PARTICIPANTE))) "
                "        UNION ALL SELECT 0, LEFT(D.C_TOMADOR_CNPJ_CPF, 1000) FROM NFSE_DOCUMENTO D JOIN OS_CABECALHO X "
                "          ON X.ID_OS_CABECALHO = D.ID_OS_CABECALHO WHERE D.ID_OS_CABECALHO = :ID AND (X.C_CNPJ_CPF IS NULL OR NOT "
                "          (D.C_TOMADOR_CNPJ_CPF COLLATE WIN1252 = X.C_CNPJ_CPF COLLATE WIN1252 AND "
                "          OCTET_LENGTH(D.C_TOMADOR_CNPJ_CPF) = OCTET_LENGTH(X.C_CNPJ_CPF))) "
                "        UNION ALL SELECT 0, LEFT(C_NUMERO_NFSE, 1000) FROM NFSE_DOCUMENTO WHERE ID_OS_CABECALHO = :ID "
                "        INTO :DAORDEM, :A DO BEGIN "
                "      I = 1; "
                "      N = COALESCE(CHAR_LENGTH(A), 0) - " + std::to_string(kBuscaPecaMaxima - 1) + "; "
                "      WHILE (I <= N) DO BEGIN "
                "        T = UPPER(SUBSTRING(A FROM I FOR " + largura + ")); "
                "        IF (NOT EXISTS (SELECT 1 FROM NFSE_BUSCA_TRIGRAMA WHERE C_TRIGRAMA = :T "
                "            AND ID_OS_CABECALHO = :ID)) THEN "
                "          INSERT INTO NFSE_BUSCA_TRIGRAMA (C_TRIGRAMA, ID_OS_CABECALHO, C_DT_ABERTURA, C_NRO_OS, "
                "            C_DOC_RECENTE) VALUES (:T, :ID, :DT, :NRO, :DOC); "
                "        IF (ELEGIVEL = 1 AND DAORDEM = 1 AND NOT EXISTS (SELECT 1 FROM NFSE_BUSCA_ELEGIVEL "
                "            WHERE ID_OS_CABECALHO = :ID AND C_TRIGRAMA = :T)) THEN "
                "          INSERT INTO NFSE_BUSCA_ELEGIVEL (C_TRIGRAMA, ID_OS_CABECALHO, C_DT_ABERTURA, C_NRO_OS) "
                "            VALUES (:T, :ID, :DT, :NRO); "
                "        I = I + 1; "
                "      END "
                "    END "
                "  END "
                "END");
}

}  // namespace

const std::vector<TMigracao>& Migracoes() {
    static const std::vector<TMigracao> lista = {
        {0, "000_base_erp", M000},
        {1, "001_nfse_os", M001},
        {2, "002_os_servicos_padrao_nacional", M002},
        {3, "003_nfse_config_inscricao_municipal", M003},
        {4, "004_nfse_config_schemas", M004},
        {5, "005_nfse_config_certificado_senha_widen", M005},
        {6, "006_nfse_config_certificado_validade", M006},
        {7, "007_nfse_retencoes_federais", M007},
        {8, "008_nfse_ibscbs", M008},
        {9, "009_nfse_simples_nacional_fator_r", M009},
        {10, "010_nfse_tabela_correlacao_ibscbs", M010},
        {11, "011_nfse_tabela_correlacao_widen_textos", M011},
        {12, "012_nfse_ibscbs_codigo_nbs", M012},
        {13, "013_nfse_config_dps", M013},
        {14, "014_nfse_participante_exterior", M014},
        {15, "015_nfse_servico_valor_padrao", M015},
        {16, "016_nfse_documento_tributacao", M016},
        {17, "017_nfse_regra_iss", M017},
        {18, "018_nfse_regra_retencoes", M018},
        {19, "019_nfse_parametrizacao_municipal", M019},
        {20, "020_empresa_certificado_senha_widen", M020},
        {21, "021_nfse_config_arquivo_ca", M021},
        {22, "022_nfse_tabela_correlacao_contagens", M022},
        {23, "023_nfse_config_regime_apuracao_sn", M023},
        {24, "024_nfse_indices_listas", M024},
        {25, "025_nfse_emissao_trava", M025},
        {26, "026_nfse_param_mun_falha", M026},
        {27, "027_nfse_param_mun_trava", M027},
        {28, "028_nfse_servico_tributos_aproximados", M028},
        {29, "029_nfse_busca_trigramas", M029},
        {30, "030_os_servico_descricao_widen", M030},
        {31, "031_os_competencia", M031},
        {32, "032_nfse_leiaute_ambiente", M032},
        {33, "033_nfse_config_aliquota_efetiva_sn", M033},
        {34, "034_nfse_dps_enviada", M034},
        {35, "035_nfse_indices_pendencias", M035},
        {36, "036_nfse_busca_pecas_curtas", M036},
        {37, "037_nfse_busca_ordem_das_listas", M037},
        {38, "038_nfse_emissao_escritas", M038},
        {39, "039_nfse_busca_pecas_de_quatro", M039},
    };
    return lista;
}

void ExecutarDDL(DbConnection& c, std::string_view sql) {
    Observe(sql);
    DbQuery q(c);
    q.SetSQL(sql, false);
    q.ExecSQL();
    CommitCurrent(c);
}

void GarantirTabelaMigracao(DbConnection& c) {
    if (TabelaExiste(c, "KELD_DB_MIGRATION")) return;
    auto& tr = c.Transaction();
    bool started = !tr.Active();
    if (started) tr.StartTransaction();
    try {
        ExecutarDDL(c,
                    "CREATE TABLE KELD_DB_MIGRATION ("
                    "VERSION INTEGER NOT NULL, "
                    "NAME VARCHAR(100) NOT NULL, "
                    "APPLIED_AT TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL, "
                    "CONSTRAINT PK_KELD_DB_MIGRATION PRIMARY KEY (VERSION))");
        if (started) CommitCurrent(c);
    } catch (...) {
        if (started && tr.Active()) tr.Rollback();
        throw;
    }
}

bool MigracaoAplicada(DbConnection& c, int versao) {
    DbQuery q(c);
    q.SetSQL("SELECT FIRST 1 1 FROM KELD_DB_MIGRATION WHERE VERSION = :V");
    q.Param("V").SetInteger(versao);
    q.Open();
    return !q.Eof();
}

void RegistrarMigracao(DbConnection& c, int versao, std::string_view nome) {
    DbQuery q(c);
    q.SetSQL("INSERT INTO KELD_DB_MIGRATION (VERSION, NAME, APPLIED_AT) VALUES (:V, :N, CURRENT_TIMESTAMP)");
    q.Param("V").SetInteger(versao);
    q.Param("N").SetString(nome);
    q.ExecSQL();
}

void ExecutarMigracoes(DbConnection* conexao) {
    if (!conexao) throw std::runtime_error("Conexao FireDAC nao informada.");
    DbConnection& c = *conexao;
    if (!c.Connected()) c.Open();
    auto& tr = c.Transaction();
    bool started = !tr.Active();
    if (started) tr.StartTransaction();
    try {
        // A current schema is checked in one transaction; a new table of migrations is committed
        // before it is read.
        if (!TabelaExiste(c, "KELD_DB_MIGRATION")) {
            if (started) CommitCurrent(c);
            GarantirTabelaMigracao(c);
            if (started && !tr.Active()) tr.StartTransaction();
        }
        // Every start finds the schema current: one reading of what was applied instead of a probe
        // per migration. Anything missing goes through the probes, as a migrating start always has.
        std::set<int> aplicadas;
        {
            DbQuery q(c);
            q.SetSQL("SELECT VERSION FROM KELD_DB_MIGRATION");
            q.Open();
            for (; !q.Eof(); q.Next()) aplicadas.insert(q.Field(0).AsInteger());
        }
        const bool atual = std::all_of(Migracoes().begin(), Migracoes().end(),
                                       [&](const auto& m) { return aplicadas.contains(m.Versao); });
        if (!atual)
            for (const auto& m : Migracoes()) {
                if (MigracaoAplicada(c, m.Versao)) continue;
                m.Executar(c);
                RegistrarMigracao(c, m.Versao, m.Nome);
            }
        if (started) CommitCurrent(c);
    } catch (...) {
        if (started && tr.Active()) tr.Rollback();
        throw;
    }
}

bool TabelaExiste(DbConnection& c, std::string_view tabela) {
    return Probe(c, "SELECT FIRST 1 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :A", tabela);
}

bool ColunaExiste(DbConnection& c, std::string_view tabela, std::string_view coluna) {
    return Probe(c,
                 "SELECT FIRST 1 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = :A "
                 "AND RDB$FIELD_NAME = :B",
                 tabela, coluna);
}

bool GeneratorExiste(DbConnection& c, std::string_view generator) {
    return Probe(c, "SELECT FIRST 1 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = :A", generator);
}

bool TriggerExiste(DbConnection& c, std::string_view trigger) {
    return Probe(c, "SELECT FIRST 1 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = :A", trigger);
}

bool ConstraintExiste(DbConnection& c, std::string_view constraint) {
    return Probe(c, "SELECT FIRST 1 1 FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = :A",
                 constraint);
}

bool IndiceExiste(DbConnection& c, std::string_view indice) {
    return Probe(c, "SELECT FIRST 1 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = :A", indice);
}

int TamanhoColuna(DbConnection& c, std::string_view tabela, std::string_view coluna) {
    DbQuery q(c);
    q.SetSQL(
        "SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS RF "
        "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "WHERE RF.RDB$RELATION_NAME = :A AND RF.RDB$FIELD_NAME = :B");
    q.Param("A").SetString(Upper(tabela));
    q.Param("B").SetString(Upper(coluna));
    q.Open();
    return q.Eof() ? 0 : q.Field(0).AsInteger();
}

void AdicionarColunaSeAusente(DbConnection& c, std::string_view tabela, std::string_view coluna,
                              std::string_view definicao) {
    std::string sql = "ALTER TABLE " + Ident(tabela) + " ADD " + Ident(coluna) + " " + std::string(definicao);
    if (!ColunaExiste(c, tabela, coluna)) ExecutarDDL(c, sql);
}

void CriarGeneratorSeAusente(DbConnection& c, std::string_view generator) {
    std::string sql = "CREATE GENERATOR " + Ident(generator);
    if (!GeneratorExiste(c, generator)) ExecutarDDL(c, sql);
}

void CriarTriggerAutoIncremento(DbConnection& c, std::string_view trigger, std::string_view tabela,
                                std::string_view generator, std::string_view colunaChave) {
    std::string key = Ident(colunaChave);
    std::string sql = "CREATE TRIGGER " + Ident(trigger) + " FOR " + Ident(tabela) + " " +
                      "ACTIVE BEFORE INSERT POSITION 0 " + "AS BEGIN " + "  IF (NEW." + key +
                      " IS NULL) THEN " + "    NEW." + key + " = GEN_ID(" + Ident(generator) +
                      ", 1); " + "END";
    if (!TriggerExiste(c, trigger)) ExecutarDDL(c, sql);
}

void AdicionarColunasServicoNFSe(DbConnection& c) { AdicionarColunasDesde(c, "OS_SERVICOS", 1); }

void SemearServicosPadrao(DbConnection& c) {
    struct Servico {
        const char* descricao;
        const char* codigo;
        const char* item;
    };
    static const Servico servicos[] = {
        {"ANALISE E DESENVOLVIMENTO DE SISTEMAS", "0101", "010101"},
        {"PROGRAMACAO", "0102", "010201"},
        {"PROCESSAMENTO, ARMAZENAMENTO OU HOSPEDAGEM DE DADOS", "0103", "010301"},
        {"ELABORACAO DE PROGRAMAS DE COMPUTADORES", "0104", "010401"},
        {"LICENCIAMENTO OU CESSAO DE DIREITO DE USO DE PROGRAMAS", "0105", "010501"},
        {"ASSESSORIA E CONSULTORIA EM INFORMATICA", "0106", "010601"},
        {"SUPORTE TECNICO EM INFORMATICA", "0107", "010701"},
        {"PLANEJAMENTO E MANUTENCAO DE PAGINAS ELETRONICAS", "0108", "010801"},
    };
    // The values travel as parameters of the block, not as literals in its text.
    static const char* const sql =
        "EXECUTE BLOCK (P_DESC VARCHAR(100) = :DESCRICAO, P_COD VARCHAR(30) = :CODIGO, "
        "P_ITEM VARCHAR(30) = :ITEM) AS "
        "DECLARE VARIABLE V_ID INTEGER; "
        "BEGIN "
        "  V_ID = NULL; "
        "  SELECT FIRST 1 ID_OS_SERVICOS FROM OS_SERVICOS WHERE C_NFSE_ITEM_LISTA_SERVICO = :P_ITEM "
        "    ORDER BY ID_OS_SERVICOS INTO :V_ID; "
        "  IF (V_ID IS NULL) THEN "
        "    INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR, C_ALT_PR_VENDA, "
        "      C_PORC_COMISSAO, C_NFSE_CODIGO_SERVICO, C_NFSE_ITEM_LISTA_SERVICO, C_NFSE_CNAE, "
        "      C_NFSE_COD_TRIB_MUNICIPIO, C_NFSE_ALIQUOTA_ISS, C_NFSE_ISS_RETIDO, C_NFSE_ATIVO) "
        "    VALUES (GEN_ID(GEN_ID_OS_SERVICOS, 1), :P_DESC, 'SERVICO', 0, 'S', 0, :P_COD, :P_ITEM, "
        "      NULL, '', 0, 'N', 'S'); "
        "  ELSE "
        "    UPDATE OS_SERVICOS SET C_DESCRICAO = :P_DESC, C_TIPO = 'SERVICO', "
        "      C_NFSE_CODIGO_SERVICO = :P_COD, C_NFSE_ITEM_LISTA_SERVICO = :P_ITEM, "
        "      C_NFSE_COD_TRIB_MUNICIPIO = '', C_NFSE_ATIVO = 'S' WHERE ID_OS_SERVICOS = :V_ID; "
        "END";
    DbQuery q(c);
    q.SetSQL(sql);
    for (const auto& s : servicos) {
        Observe(sql);
        q.Param("DESCRICAO").SetString(s.descricao);
        q.Param("CODIGO").SetString(s.codigo);
        q.Param("ITEM").SetString(s.item);
        q.ExecSQL();
        CommitCurrent(c);
    }
}

ScopedDdlObserver::ScopedDdlObserver(std::function<void(std::string_view)> observer)
    : observer_(std::move(observer)), previous_(tlsObserver) {
    tlsObserver = &observer_;
}

ScopedDdlObserver::~ScopedDdlObserver() { tlsObserver = previous_; }

}  // namespace talvane
