/*
 * Moves service records between OS_SERVICOS and TNFSeServicoCatalogoDB. Both reads select whole
 * rows and send them through one mapping function, so a listed service and one fetched by id are
 * filled alike. The update goes the other way with named parameters and throws when its row is
 * gone. Each call makes its own query object, and no state is kept here between calls.
 */
#include "app/data/servico_repository.h"

#include <stdexcept>

#include <fmt/format.h>

#include "platform/text.h"

namespace talvane {

namespace {

// Reads the row the cursor stands on, so the caller must have ruled out Eof first. A new fiscal
// column needs a line here and also one in the UPDATE of SalvarMapeamentoFiscal, or an edited
// value would not be stored.
void MapearServicoCatalogo(DbQuery& r, TNFSeServicoCatalogoDB& s) {
    s.IdOSServicos = CampoInteiro(r, "ID_OS_SERVICOS");
    s.Descricao = CampoTexto(r, "C_DESCRICAO");
    s.Valor = CampoMoeda(r, "C_VALOR");
    s.CodigoServico = CampoTexto(r, "C_NFSE_CODIGO_SERVICO");
    s.ItemListaServico = CampoTexto(r, "C_NFSE_ITEM_LISTA_SERVICO");
    s.CodigoCNAE = CampoTexto(r, "C_NFSE_CNAE");
    s.CodigoTributacaoMunicipio = CampoTexto(r, "C_NFSE_COD_TRIB_MUNICIPIO");
    s.AliquotaISS = CampoMoeda(r, "C_NFSE_ALIQUOTA_ISS");
    s.ISSRetido = CampoBooleano(r, "C_NFSE_ISS_RETIDO");
    s.AliquotaPIS = CampoMoeda(r, "C_NFSE_ALIQUOTA_PIS");
    s.AliquotaCOFINS = CampoMoeda(r, "C_NFSE_ALIQUOTA_COFINS");
    s.AliquotaCSLL = CampoMoeda(r, "C_NFSE_ALIQUOTA_CSLL");
    s.AliquotaIR = CampoMoeda(r, "C_NFSE_ALIQUOTA_IR");
    s.RetemFederais = CampoBooleano(r, "C_NFSE_RETEM_FEDERAIS");
    s.AliquotaINSS = CampoMoeda(r, "C_NFSE_ALIQUOTA_INSS");
    s.RetemINSS = CampoBooleano(r, "C_NFSE_RETEM_INSS");
    s.IBSCBSCST = CampoTexto(r, "C_NFSE_IBSCBS_CST");
    s.IBSCBSClassTrib = CampoTexto(r, "C_NFSE_IBSCBS_CLASS_TRIB");
    s.IBSCBSIndOp = CampoTexto(r, "C_NFSE_IBSCBS_IND_OP");
    s.IBSCBSNBS = CampoTexto(r, "C_NFSE_IBSCBS_NBS");
    // NULL counts as active, the same rule as the `soAtivos` condition in Listar. Change the two
    // together, or the list and the record would disagree about one row.
    s.Ativo = r.Field("C_NFSE_ATIVO").IsNull() || CampoBooleano(r, "C_NFSE_ATIVO");
    s.ValorPadrao = CampoMoeda(r, "C_NFSE_VALOR_PADRAO");
    // Filled by position: federal, state, municipal. Swapping two of them would still compile.
    s.TributosAproximados = {CampoMoeda(r, "C_NFSE_TRIB_APROX_FED"), CampoMoeda(r, "C_NFSE_TRIB_APROX_EST"),
                             CampoMoeda(r, "C_NFSE_TRIB_APROX_MUN")};
}

}  // namespace

std::vector<TNFSeServicoCatalogoDB> TNFSeServicoRepository::Listar(const std::string& filtro, bool soAtivos) {
    // The limit of 100 goes with the VARCHAR(100) cast below, so change both together. A filter
    // that trims to nothing adds no condition and lists every description.
    const std::string f = Utf8Left(Trim(filtro), 100);
    std::string sql = "SELECT FIRST 500 * FROM OS_SERVICOS WHERE C_TIPO = 'SERVICO'";
    // CONTAINING takes % and _ literally, so the filter needs no escaping. The cast gives the
    // parameter its own type and length instead of the column's.
    if (!f.empty()) sql += " AND C_DESCRICAO CONTAINING CAST(:FILTRO AS VARCHAR(100))";
    // The parentheses matter: AND binds tighter than OR, so without them a row with a NULL flag
    // would pass whatever its type or description.
    if (soAtivos) sql += " AND (C_NFSE_ATIVO = 'S' OR C_NFSE_ATIVO IS NULL)";
    // FIRST applies after the sort, so the 500 kept are the first by description and later ones
    // are cut without notice.
    sql += " ORDER BY C_DESCRICAO";
    auto q = NovaConsulta();
    q->SetSQL(sql);
    // Bound under the same test that put :FILTRO in the text.
    if (!f.empty()) q->Param("FILTRO").SetString(f);
    std::vector<TNFSeServicoCatalogoDB> r;
    for (q->Open(); !q->Eof(); q->Next()) {
        auto s = TNFSeServicoCatalogoDB::Empty();
        MapearServicoCatalogo(*q, s);
        r.push_back(std::move(s));
    }
    return r;
}

bool TNFSeServicoRepository::BuscarPorId(int idOSServicos, TNFSeServicoCatalogoDB& servico) {
    // Cleared before the query, so when false is returned the caller holds an empty record, not
    // the previous service's data.
    servico = TNFSeServicoCatalogoDB::Empty();
    auto q = NovaConsulta();
    q->SetSQL("SELECT * FROM OS_SERVICOS WHERE ID_OS_SERVICOS = :ID");
    q->Param("ID").SetInteger(idOSServicos);
    q->Open();
    if (q->Eof()) return false;
    MapearServicoCatalogo(*q, servico);
    return true;
}

void TNFSeServicoRepository::SalvarMapeamentoFiscal(const TNFSeServicoCatalogoDB& s) {
    // Refuses an id of zero or less before any query is made.
    if (s.IdOSServicos <= 0) throw std::runtime_error("Servico nao selecionado.");
    auto q = NovaConsulta();
    q->SetSQL(
        "UPDATE OS_SERVICOS SET C_NFSE_CODIGO_SERVICO = :CODIGO, C_NFSE_ITEM_LISTA_SERVICO = :ITEM, "
        "C_NFSE_CNAE = :CNAE, C_NFSE_COD_TRIB_MUNICIPIO = :COD_TRIB, C_NFSE_ALIQUOTA_ISS = :ALIQ_ISS, "
        "C_NFSE_ISS_RETIDO = :ISS_RETIDO, C_NFSE_ALIQUOTA_PIS = :ALIQ_PIS, C_NFSE_ALIQUOTA_COFINS = :ALIQ_COFINS, "
        "C_NFSE_ALIQUOTA_CSLL = :ALIQ_CSLL, C_NFSE_ALIQUOTA_IR = :ALIQ_IR, C_NFSE_RETEM_FEDERAIS = :RETEM_FED, "
        "C_NFSE_ALIQUOTA_INSS = :ALIQ_INSS, C_NFSE_RETEM_INSS = :RETEM_INSS, C_NFSE_IBSCBS_CST = :CST, "
        "C_NFSE_IBSCBS_CLASS_TRIB = :CLASS, C_NFSE_IBSCBS_IND_OP = :INDOP, C_NFSE_IBSCBS_NBS = :NBS, "
        "C_NFSE_ATIVO = :ATIVO, C_NFSE_VALOR_PADRAO = :VALOR_PADRAO, C_NFSE_TRIB_APROX_FED = :APROX_FED, "
        "C_NFSE_TRIB_APROX_EST = :APROX_EST, C_NFSE_TRIB_APROX_MUN = :APROX_MUN WHERE ID_OS_SERVICOS = :ID");
    DbQuery& p = *q;
    p.Param("ID").SetInteger(s.IdOSServicos);
    p.Param("CODIGO").SetString(Trim(s.CodigoServico));
    p.Param("ITEM").SetString(Trim(s.ItemListaServico));
    p.Param("CNAE").SetString(Trim(s.CodigoCNAE));
    p.Param("COD_TRIB").SetString(Trim(s.CodigoTributacaoMunicipio));
    p.Param("ALIQ_ISS").SetCurrency(s.AliquotaISS);
    p.Param("ISS_RETIDO").SetString(BoolParaSN(s.ISSRetido));
    p.Param("ALIQ_PIS").SetCurrency(s.AliquotaPIS);
    p.Param("ALIQ_COFINS").SetCurrency(s.AliquotaCOFINS);
    p.Param("ALIQ_CSLL").SetCurrency(s.AliquotaCSLL);
    p.Param("ALIQ_IR").SetCurrency(s.AliquotaIR);
    p.Param("RETEM_FED").SetString(BoolParaSN(s.RetemFederais));
    p.Param("ALIQ_INSS").SetCurrency(s.AliquotaINSS);
    p.Param("RETEM_INSS").SetString(BoolParaSN(s.RetemINSS));
    p.Param("CST").SetString(Trim(s.IBSCBSCST));
    p.Param("CLASS").SetString(Trim(s.IBSCBSClassTrib));
    p.Param("INDOP").SetString(Trim(s.IBSCBSIndOp));
    p.Param("NBS").SetString(Trim(s.IBSCBSNBS));
    // Saving ends the NULL state: a row read as active because its flag was NULL gets an explicit
    // flag here.
    p.Param("ATIVO").SetString(BoolParaSN(s.Ativo));
    p.Param("VALOR_PADRAO").SetCurrency(s.ValorPadrao);
    p.Param("APROX_FED").SetCurrency(s.TributosAproximados.Federal);
    p.Param("APROX_EST").SetCurrency(s.TributosAproximados.Estadual);
    p.Param("APROX_MUN").SetCurrency(s.TributosAproximados.Municipal);
    p.ExecSQL();
    // Removed meanwhile (another station): nothing was saved, and the screen must not say it was.
    if (p.RowsAffected() == 0)
        throw std::runtime_error(fmt::format(
            "O servico (ID {}) nao existe mais no catalogo (removido em outra estacao?): nada foi gravado. "
            "Recarregue a lista.",
            s.IdOSServicos));
}

}  // namespace talvane
