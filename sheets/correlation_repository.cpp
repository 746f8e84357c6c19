/*
 * Keeps three database tables through SQL statements whose values are bound as named parameters.
 * The writers empty their table and then insert what they are given, so each save replaces the
 * earlier content instead of merging with it. The readers go the other way and copy columns into
 * the structs by column name. No transaction is begun or committed in these methods; the delete
 * and the inserts run as separate statements. A search first normalises the service-list item,
 * because that result decides both the SQL text and the parameters it needs.
 */
#include "sheets/correlation_repository.h"

#include <fmt/format.h>

#include "app/data/nfse_helpers.h"
#include "platform/text.h"

namespace talvane {

bool TNFSeTabelaCorrelacaoRepository::CarregarMeta(TNFSeCorrelacaoMeta& meta) {
    // Reset before the query runs, so when the table has no row the caller gets the defaults and
    // not what the struct held before.
    meta = TNFSeCorrelacaoMeta::Empty();
    auto q = NovaConsulta();
    // The highest key wins, so the read still picks a single row if the table should hold more
    // than the one SalvarMeta writes.
    q->SetSQL("SELECT FIRST 1 * FROM NFSE_TAB_CORRELACAO_META ORDER BY ID_META DESC");
    q->Open();
    if (q->Eof()) return false;
    meta.DataImportacao = CampoDataHora(*q, "C_DT_IMPORTACAO");
    meta.UrlIndOp = CampoTexto(*q, "C_URL_INDOP");
    meta.UrlClassTrib = CampoTexto(*q, "C_URL_CLASSTRIB");
    meta.QtdIndOp = CampoInteiro(*q, "C_QTD_INDOP");
    meta.QtdClassTrib = CampoInteiro(*q, "C_QTD_CLASSTRIB");
    meta.LidasIndOp = CampoInteiro(*q, "C_LIDAS_INDOP");
    meta.LidasClassTrib = CampoInteiro(*q, "C_LIDAS_CLASSTRIB");
    meta.CIndOpAusentes = CampoTexto(*q, "C_CINDOP_AUSENTES");
    return true;
}

// Delete and insert stand in for an update: the row has the fixed key 1, so the old one has to go
// before the new one is written.
void TNFSeTabelaCorrelacaoRepository::SalvarMeta(const TNFSeCorrelacaoMeta& meta) {
    {
        auto q = NovaConsulta();
        q->SetSQL("DELETE FROM NFSE_TAB_CORRELACAO_META");
        q->ExecSQL();
    }
    auto q = NovaConsulta();
    q->SetSQL(
        "INSERT INTO NFSE_TAB_CORRELACAO_META (ID_META, C_DT_IMPORTACAO, C_URL_INDOP, C_URL_CLASSTRIB, C_QTD_INDOP, "
        "C_QTD_CLASSTRIB, C_LIDAS_INDOP, C_LIDAS_CLASSTRIB, C_CINDOP_AUSENTES) VALUES (1, :DT_IMPORTACAO, :URL_INDOP, "
        ":URL_CLASSTRIB, :QTD_INDOP, :QTD_CLASSTRIB, :LIDAS_INDOP, :LIDAS_CLASSTRIB, :CINDOP_AUSENTES)");
    // Zero is the struct's default and means no import date; it is stored as NULL so that it does
    // not turn into a real date in the column.
    if (meta.DataImportacao != 0)
        q->Param("DT_IMPORTACAO").SetDateTime(meta.DataImportacao);
    else
        q->Param("DT_IMPORTACAO").SetNull();
    q->Param("URL_INDOP").SetString(meta.UrlIndOp);
    q->Param("URL_CLASSTRIB").SetString(meta.UrlClassTrib);
    q->Param("QTD_INDOP").SetInteger(meta.QtdIndOp);
    q->Param("QTD_CLASSTRIB").SetInteger(meta.QtdClassTrib);
    q->Param("LIDAS_INDOP").SetInteger(meta.LidasIndOp);
    q->Param("LIDAS_CLASSTRIB").SetInteger(meta.LidasClassTrib);
    q->Param("CINDOP_AUSENTES").SetString(meta.CIndOpAusentes);
    q->ExecSQL();
}

// An empty vector still runs the delete and so leaves the table empty.
void TNFSeTabelaCorrelacaoRepository::SubstituirIndOp(const std::vector<TNFSeIndOpRow>& rows) {
    {
        auto q = NovaConsulta();
        q->SetSQL("DELETE FROM NFSE_TAB_INDOP");
        q->ExecSQL();
    }
    auto q = NovaConsulta();
    q->SetSQL(
        "INSERT INTO NFSE_TAB_INDOP (C_CINDOP, C_TIPO_OPERACAO, C_CONSIDERA_LOCAL, C_CARACTERISTICA, "
        "C_LOCAL_FORNECIMENTO) VALUES (:CINDOP, :TIPO_OPERACAO, :CONSIDERA_LOCAL, :CARACTERISTICA, "
        ":LOCAL_FORNECIMENTO)");
    // The statement text is set once and executed per row; every parameter is assigned in each
    // turn, so no value of the previous row is carried over.
    for (const auto& r : rows) {
        q->Param("CINDOP").SetString(r.CIndOp);
        q->Param("TIPO_OPERACAO").SetString(r.TipoOperacao);
        q->Param("CONSIDERA_LOCAL").SetString(r.ConsideraLocalOperacao);
        q->Param("CARACTERISTICA").SetString(r.Caracteristica);
        q->Param("LOCAL_FORNECIMENTO").SetString(r.LocalFornecimento);
        q->ExecSQL();
    }
}

// Works as SubstituirIndOp does, with one insert per row; duplicates in the vector are sent to the
// database as they come.
void TNFSeTabelaCorrelacaoRepository::SubstituirClassTrib(const std::vector<TNFSeClassTribRow>& rows) {
    {
        auto q = NovaConsulta();
        q->SetSQL("DELETE FROM NFSE_TAB_CLASSTRIB");
        q->ExecSQL();
    }
    auto q = NovaConsulta();
    q->SetSQL(
        "INSERT INTO NFSE_TAB_CLASSTRIB (C_ITEM_LC116, C_DESC_ITEM, C_NBS, C_DESC_NBS, C_PS_ONEROSA, "
        "C_ADQ_EXTERIOR, C_CINDOP, C_LOCAL_INCIDENCIA, C_CCLASSTRIB, C_NOME_CCLASSTRIB) VALUES (:ITEM_LC116, "
        ":DESC_ITEM, :NBS, :DESC_NBS, :PS_ONEROSA, :ADQ_EXTERIOR, :CINDOP, :LOCAL_INCIDENCIA, :CCLASSTRIB, "
        ":NOME_CCLASSTRIB)");
    for (const auto& r : rows) {
        q->Param("ITEM_LC116").SetString(r.ItemLC116);
        q->Param("DESC_ITEM").SetString(r.DescItem);
        q->Param("NBS").SetString(r.NBS);
        q->Param("DESC_NBS").SetString(r.DescNBS);
        q->Param("PS_ONEROSA").SetString(r.PSOnerosa);
        q->Param("ADQ_EXTERIOR").SetString(r.AdqExterior);
        q->Param("CINDOP").SetString(r.CIndOp);
        q->Param("LOCAL_INCIDENCIA").SetString(r.LocalIncidencia);
        q->Param("CCLASSTRIB").SetString(r.CClassTrib);
        q->Param("NOME_CCLASSTRIB").SetString(r.NomeCClassTrib);
        q->ExecSQL();
    }
}

std::string TNFSeTabelaCorrelacaoRepository::NormalizarItemLC116(const std::string& item) {
    std::string d = SomenteDigitos(item);
    // "1.07" gives the digits "107", padded here to "0107" and returned as "01.07". "010701" is
    // cut to "0107" and gives the same item, while "7" or "10701" ends as an empty text.
    if (d.size() == 3) d = "0" + d;
    if (d.size() == 6) d.resize(4);
    if (d.size() != 4) return {};
    return d.substr(0, 2) + "." + d.substr(2);
}

// The SQL text is put together from a filter part and an optional item part. The casts give each
// parameter a type, which Firebird cannot infer when a parameter is compared with a literal.
std::vector<TNFSeClassTribRow> TNFSeTabelaCorrelacaoRepository::Buscar(const std::string& filtro, int limite,
                                                                       const std::string& itemLC116) {
    // Cut to 200 to match the VARCHAR(200) the parameter is cast to.
    const std::string f = Utf8Left(Trim(filtro), 200);
    const std::string item = NormalizarItemLC116(itemLC116);
    // The limit is an integer of ours; a negative one would not even parse.
    std::string sql = fmt::format(
        "select first {} * from NFSE_TAB_CLASSTRIB "
        "WHERE (CAST(:FILTRO AS VARCHAR(200)) = '' OR C_NBS CONTAINING CAST(:FILTRO AS VARCHAR(200)) "
        "OR C_DESC_NBS CONTAINING CAST(:FILTRO AS VARCHAR(200)) OR C_ITEM_LC116 CONTAINING CAST(:FILTRO AS VARCHAR(200)) "
        "OR C_DESC_ITEM CONTAINING CAST(:FILTRO AS VARCHAR(200)) OR C_CCLASSTRIB CONTAINING CAST(:FILTRO AS VARCHAR(200)))",
        limite > 0 ? limite : 0);
    // The filter conditions above sit in their own parentheses, so this AND narrows all of them
    // and not just the last OR.
    if (!item.empty())
        sql += " AND (C_ITEM_LC116 = CAST(:ITEM AS VARCHAR(10)) OR C_ITEM_LC116 = CAST(:ITEM_SEM_ZERO AS VARCHAR(10)))";
    sql += " ORDER BY C_ITEM_LC116, C_NBS";
    auto q = NovaConsulta();
    q->SetSQL(sql);
    q->Param("FILTRO").SetString(f);
    // Same test as the one that added the condition: these two parameters exist in the SQL only
    // then, so both tests must change together.
    if (!item.empty()) {
        q->Param("ITEM").SetString(item);
        // "01.07" is also searched as "1.07", for rows stored without the zero; "14.01" has none
        // to drop and is bound twice.
        q->Param("ITEM_SEM_ZERO").SetString(item.front() == '0' ? item.substr(1) : item);
    }
    std::vector<TNFSeClassTribRow> r;
    for (q->Open(); !q->Eof(); q->Next()) {
        TNFSeClassTribRow row;
        row.ItemLC116 = CampoTexto(*q, "C_ITEM_LC116");
        row.DescItem = CampoTexto(*q, "C_DESC_ITEM");
        row.NBS = CampoTexto(*q, "C_NBS");
        row.DescNBS = CampoTexto(*q, "C_DESC_NBS");
        row.PSOnerosa = CampoTexto(*q, "C_PS_ONEROSA");
        row.AdqExterior = CampoTexto(*q, "C_ADQ_EXTERIOR");
        row.CIndOp = CampoTexto(*q, "C_CINDOP");
        row.LocalIncidencia = CampoTexto(*q, "C_LOCAL_INCIDENCIA");
        row.CClassTrib = CampoTexto(*q, "C_CCLASSTRIB");
        row.NomeCClassTrib = CampoTexto(*q, "C_NOME_CCLASSTRIB");
        r.push_back(std::move(row));
    }
    return r;
}

}  // namespace talvane
