/*
 * Reads and writes the stored municipal rates, the progress row of each sweep, and the separate
 * row whose uncommitted change marks a sweep as running. A rate is keyed by environment,
 * municipality and service code and is written by two routes: GravarAliquota replaces the answer,
 * while GravarFalhaAliquota keeps an existing answer and puts the failure beside it. A sweep's row
 * starts in IniciarVarredura, whose returned id AtualizarVarredura needs, and UltimaVarredura
 * reads back the newest one. The hold taken by Tomar is independent of that row, so a caller has
 * to manage both.
 */
#include "app/data/param_municipal_repository.h"

#include "platform/text.h"

namespace talvane {

namespace {

// Needs a query already standing on a row; callers test Eof first. The codes are trimmed because a
// fixed-width column would come back padded with blanks, and GravarFalhaAliquota compares Situacao
// with exact strings. Free texts are left as stored.
void MapearAliquotaParamMun(DbQuery& r, TNFSeParamMunAliquotaDB& a) {
    a.IdNFSeParamMunAliquota = CampoInteiro(r, "ID_NFSE_PARAM_MUN_ALIQUOTA");
    a.Ambiente = Trim(CampoTexto(r, "C_AMBIENTE"));
    a.CodigoMunicipio = CampoInteiro(r, "C_COD_MUN");
    a.CodigoServico = Trim(CampoTexto(r, "C_COD_SERVICO"));
    a.ItemLC116 = Trim(CampoTexto(r, "C_ITEM_LC116"));
    a.Situacao = Trim(CampoTexto(r, "C_SITUACAO"));
    // The writers here store a rate only with "OK", so Situacao has to be checked before this
    // number is used as a rate.
    a.Aliquota = CampoMoeda(r, "C_ALIQUOTA");
    a.Incidencia = CampoTexto(r, "C_INCIDENCIA");
    a.DtIniVigencia = CampoDataHora(r, "C_DT_INI_VIGENCIA");
    a.DtFimVigencia = CampoDataHora(r, "C_DT_FIM_VIGENCIA");
    a.Mensagem = CampoTexto(r, "C_MENSAGEM");
    a.Competencia = CampoDataHora(r, "C_COMPETENCIA");
    a.ConsultadoEm = CampoDataHora(r, "C_CONSULTADO_EM");
    a.FalhaEm = CampoDataHora(r, "C_FALHA_EM");
    a.FalhaMensagem = CampoTexto(r, "C_FALHA_MENSAGEM");
}

// The three counters hold what the last AtualizarVarredura wrote, or 0 after IniciarVarredura.
// C_FINALIZADO_EM gets a time only from an update made with finalizar.
void MapearVarreduraParamMun(DbQuery& r, TNFSeParamMunVarreduraDB& v) {
    v.IdNFSeParamMunVarredura = CampoInteiro(r, "ID_NFSE_PARAM_MUN_VARREDURA");
    v.Ambiente = Trim(CampoTexto(r, "C_AMBIENTE"));
    v.CodigoMunicipio = CampoInteiro(r, "C_COD_MUN");
    v.Situacao = Trim(CampoTexto(r, "C_SITUACAO"));
    v.Total = CampoInteiro(r, "C_TOTAL");
    v.Processados = CampoInteiro(r, "C_PROCESSADOS");
    v.Encontrados = CampoInteiro(r, "C_ENCONTRADOS");
    v.Erros = CampoInteiro(r, "C_ERROS");
    v.IniciadoEm = CampoDataHora(r, "C_INICIADO_EM");
    v.AtualizadoEm = CampoDataHora(r, "C_ATUALIZADO_EM");
    v.FinalizadoEm = CampoDataHora(r, "C_FINALIZADO_EM");
    v.Mensagem = CampoTexto(r, "C_MENSAGEM");
}

}  // namespace

// True means that a row exists, not that it holds a rate: a row in "ERRO" or "SEM_ALIQUOTA" is
// returned too, so the caller has to look at Situacao.
bool TNFSeParametroMunicipalRepository::LerAliquota(const std::string& ambiente, int codigoMunicipio,
                                                    const std::string& codigoServico, TNFSeParamMunAliquotaDB& a) {
    // Reset before the query, so that a miss leaves nothing from an earlier read in the caller's
    // record.
    a = TNFSeParamMunAliquotaDB();
    auto q = NovaConsulta();
    // Firebird gives a bare parameter the length of the column it is compared with and raises a
    // truncation error for a longer value. The wider casts turn such a value into a plain miss,
    // and the Utf8Left calls below keep it within the casts.
    q->SetSQL(
        "SELECT * FROM NFSE_PARAM_MUN_ALIQUOTA WHERE C_AMBIENTE = CAST(:AMB AS VARCHAR(10)) AND C_COD_MUN = :MUN "
        "AND C_COD_SERVICO = CAST(:SERV AS VARCHAR(100))");
    q->Param("AMB").SetString(Utf8Left(ambiente, 10));
    q->Param("MUN").SetInteger(codigoMunicipio);
    q->Param("SERV").SetString(Utf8Left(codigoServico, 100));
    q->Open();
    if (q->Eof()) return false;
    MapearAliquotaParamMun(*q, a);
    return true;
}

// Overwrites every listed column, with NULL where the record has nothing, so the record must be
// complete and not just the changed fields. The row is found by the three key columns; the
// record's own id is not used.
void TNFSeParametroMunicipalRepository::GravarAliquota(const TNFSeParamMunAliquotaDB& a) {
    auto q = NovaConsulta();
    q->SetSQL(
        "UPDATE OR INSERT INTO NFSE_PARAM_MUN_ALIQUOTA (C_AMBIENTE, C_COD_MUN, C_COD_SERVICO, C_ITEM_LC116, "
        "C_SITUACAO, C_ALIQUOTA, C_INCIDENCIA, C_DT_INI_VIGENCIA, C_DT_FIM_VIGENCIA, C_MENSAGEM, C_COMPETENCIA, "
        "C_CONSULTADO_EM, C_FALHA_EM, C_FALHA_MENSAGEM) VALUES (:AMB, :MUN, :SERV, :ITEM, :SIT, :ALIQ, :INCID, "
        ":DT_INI, :DT_FIM, :MSG, :COMP, :CONSULTADO, NULL, NULL) MATCHING (C_AMBIENTE, C_COD_MUN, C_COD_SERVICO)");
    DbQuery& p = *q;
    p.Param("AMB").SetString(a.Ambiente);
    p.Param("MUN").SetInteger(a.CodigoMunicipio);
    p.Param("SERV").SetString(a.CodigoServico);
    ParamTextoOuNulo(p, "ITEM", a.ItemLC116);
    p.Param("SIT").SetString(a.Situacao);
    // With "OK" even a rate of 0 is written as a number, while "SEM_ALIQUOTA" gives NULL, so a
    // zero rate stays distinct from no rate.
    if (a.Situacao == "OK")
        p.Param("ALIQ").SetCurrency(a.Aliquota);
    else
        p.Param("ALIQ").SetNull();
    p.Param("INCID").SetString(Utf8Left(a.Incidencia, 300));
    ParamDataOuNulo(p, "DT_INI", a.DtIniVigencia);
    ParamDataOuNulo(p, "DT_FIM", a.DtFimVigencia);
    p.Param("MSG").SetString(Utf8Left(a.Mensagem, 1000));
    ParamDataOuNulo(p, "COMP", a.Competencia);
    // A TDateTime of 0 counts as unset here, and the time then comes from Now() instead of the
    // database clock that the sweep rows use.
    p.Param("CONSULTADO").SetDateTime(a.ConsultadoEm > 0 ? a.ConsultadoEm : Now());
    p.ExecSQL();
}

// The failure's text and time are taken from Mensagem and ConsultadoEm; the record's Aliquota,
// FalhaEm and FalhaMensagem are ignored. The statement does not tell which branch ran, so the
// result comes from reading the row again.
bool TNFSeParametroMunicipalRepository::GravarFalhaAliquota(const TNFSeParamMunAliquotaDB& a) {
    const std::string msg = Utf8Left(a.Mensagem, 1000);
    const TDateTime quando = a.ConsultadoEm > 0 ? a.ConsultadoEm : Now();
    // One statement, so that an answer another station writes meanwhile is never overwritten.
    auto q = NovaConsulta();
    // RDB$DATABASE has one row, so there is one source row and one branch runs for it. The first
    // WHEN MATCHED whose condition holds wins: with the two swapped, the unconditional one would
    // wipe good answers. A stored "OK" at 5.00 stays "OK" at 5.00 and gains only the failure's
    // time and message; a stored "ERRO" takes the new message in both message columns; a missing
    // row is inserted as "ERRO".
    q->SetSQL(
        "MERGE INTO NFSE_PARAM_MUN_ALIQUOTA T USING (SELECT CAST(:AMB AS CHAR(1)) AMB, CAST(:MUN AS INTEGER) MUN, "
        "CAST(:SERV AS VARCHAR(9)) SERV FROM RDB$DATABASE) S "
        "ON T.C_AMBIENTE = S.AMB AND T.C_COD_MUN = S.MUN AND T.C_COD_SERVICO = S.SERV "
        "WHEN MATCHED AND T.C_SITUACAO IN ('OK', 'SEM_ALIQUOTA') THEN UPDATE SET C_FALHA_EM = :QUANDO, "
        "C_FALHA_MENSAGEM = :MSG "
        "WHEN MATCHED THEN UPDATE SET C_ITEM_LC116 = :ITEM, C_SITUACAO = 'ERRO', C_ALIQUOTA = NULL, "
        "C_INCIDENCIA = '', C_DT_INI_VIGENCIA = NULL, C_DT_FIM_VIGENCIA = NULL, C_MENSAGEM = :MSG, "
        "C_COMPETENCIA = :COMP, C_CONSULTADO_EM = :QUANDO, C_FALHA_EM = :QUANDO, C_FALHA_MENSAGEM = :MSG "
        "WHEN NOT MATCHED THEN INSERT (C_AMBIENTE, C_COD_MUN, C_COD_SERVICO, C_ITEM_LC116, C_SITUACAO, "
        "C_INCIDENCIA, C_MENSAGEM, C_COMPETENCIA, C_CONSULTADO_EM, C_FALHA_EM, C_FALHA_MENSAGEM) VALUES (S.AMB, "
        "S.MUN, S.SERV, :ITEM, 'ERRO', '', :MSG, :COMP, :QUANDO, :QUANDO, :MSG)");
    DbQuery& p = *q;
    // The key is bound whole here, and the casts in the source row allow one character for the
    // environment and nine for the service code. A longer value raises an error instead of being
    // cut.
    p.Param("AMB").SetString(a.Ambiente);
    p.Param("MUN").SetInteger(a.CodigoMunicipio);
    p.Param("SERV").SetString(a.CodigoServico);
    ParamTextoOuNulo(p, "ITEM", a.ItemLC116);
    p.Param("MSG").SetString(msg);
    ParamDataOuNulo(p, "COMP", a.Competencia);
    p.Param("QUANDO").SetDateTime(quando);
    p.ExecSQL();
    TNFSeParamMunAliquotaDB agora;
    // The read runs in the same transaction and so sees the change just made. An answered
    // situation can only mean that the first branch kept the row, since the other two write
    // "ERRO".
    return LerAliquota(a.Ambiente, a.CodigoMunicipio, a.CodigoServico, agora) &&
           (agora.Situacao == "OK" || agora.Situacao == "SEM_ALIQUOTA");
}

// The situation is trimmed and put in upper case before it is compared, so " ok " lists the "OK"
// rows. No match gives an empty vector.
std::vector<TNFSeParamMunAliquotaDB> TNFSeParametroMunicipalRepository::ListarAliquotas(const std::string& ambiente,
                                                                                        int codigoMunicipio,
                                                                                        const std::string& situacao) {
    const std::string s = UpperCase(Trim(situacao));
    std::string sql =
        "SELECT * FROM NFSE_PARAM_MUN_ALIQUOTA WHERE C_AMBIENTE = CAST(:AMB AS VARCHAR(10)) AND C_COD_MUN = :MUN";
    // The condition and its parameter depend on the same test: binding SIT when the text lacks it,
    // or leaving it unbound when present, would break the query.
    if (!s.empty()) sql += " AND C_SITUACAO = CAST(:SIT AS VARCHAR(100))";
    sql += " ORDER BY C_COD_SERVICO";
    auto q = NovaConsulta();
    q->SetSQL(sql);
    q->Param("AMB").SetString(Utf8Left(ambiente, 10));
    q->Param("MUN").SetInteger(codigoMunicipio);
    if (!s.empty()) q->Param("SIT").SetString(Utf8Left(s, 100));
    std::vector<TNFSeParamMunAliquotaDB> r;
    for (q->Open(); !q->Eof(); q->Next()) {
        TNFSeParamMunAliquotaDB a;
        MapearAliquotaParamMun(*q, a);
        r.push_back(std::move(a));
    }
    return r;
}

// Removes answers and recorded failures alike, after which LerAliquota finds nothing for that
// environment and municipality. The sweep rows stay.
void TNFSeParametroMunicipalRepository::ExcluirAliquotas(const std::string& ambiente, int codigoMunicipio) {
    auto q = NovaConsulta();
    q->SetSQL("DELETE FROM NFSE_PARAM_MUN_ALIQUOTA WHERE C_AMBIENTE = CAST(:AMB AS VARCHAR(10)) AND C_COD_MUN = :MUN");
    q->Param("AMB").SetString(Utf8Left(ambiente, 10));
    q->Param("MUN").SetInteger(codigoMunicipio);
    q->ExecSQL();
}

// Only records the run: it neither takes nor checks the hold, which is the work of
// TNFSeTravaVarredura. The id comes from the database through RETURNING and must be kept for the
// later updates.
int TNFSeParametroMunicipalRepository::IniciarVarredura(const std::string& ambiente, int codigoMunicipio, int total,
                                                        const std::string& mensagem) {
    auto q = NovaConsulta();
    q->SetSQL(
        "INSERT INTO NFSE_PARAM_MUN_VARREDURA (C_AMBIENTE, C_COD_MUN, C_SITUACAO, C_TOTAL, C_PROCESSADOS, "
        "C_ENCONTRADOS, C_ERROS, C_INICIADO_EM, C_ATUALIZADO_EM, C_MENSAGEM) VALUES (:AMB, :MUN, 'EXECUTANDO', "
        ":TOTAL, 0, 0, 0, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, :MSG) RETURNING ID_NFSE_PARAM_MUN_VARREDURA");
    q->Param("AMB").SetString(ambiente);
    q->Param("MUN").SetInteger(codigoMunicipio);
    q->Param("TOTAL").SetInteger(total);
    q->Param("MSG").SetString(Utf8Left(mensagem, 1000));
    q->ExecSQL();
    return CampoInteiro(*q, "ID_NFSE_PARAM_MUN_VARREDURA");
}

// The counts replace the stored ones and are not added to them, so the caller passes running
// totals: after 40 services with 30 found and 2 failed it passes 40, 30 and 2. C_TOTAL keeps the
// value given at the start.
void TNFSeParametroMunicipalRepository::AtualizarVarredura(int idVarredura, const std::string& situacao,
                                                           int processados, int encontrados, int erros,
                                                           const std::string& mensagem, bool finalizar) {
    auto q = NovaConsulta();
    // The end time is set only when finalizar is true, and finalizar does not change the
    // situation, so the last call has to pass the final situation as well. Only fixed text is
    // joined into the SQL.
    q->SetSQL(std::string("UPDATE NFSE_PARAM_MUN_VARREDURA SET C_SITUACAO = :SIT, C_PROCESSADOS = :PROC, "
                          "C_ENCONTRADOS = :ENC, C_ERROS = :ERROS, C_MENSAGEM = :MSG, "
                          "C_ATUALIZADO_EM = CURRENT_TIMESTAMP") +
              (finalizar ? ", C_FINALIZADO_EM = CURRENT_TIMESTAMP" : "") + " WHERE ID_NFSE_PARAM_MUN_VARREDURA = :ID");
    q->Param("ID").SetInteger(idVarredura);
    q->Param("SIT").SetString(situacao);
    q->Param("PROC").SetInteger(processados);
    q->Param("ENC").SetInteger(encontrados);
    q->Param("ERROS").SetInteger(erros);
    q->Param("MSG").SetString(Utf8Left(mensagem, 1000));
    q->ExecSQL();
}

// The highest id stands for the latest run, whatever its situation; the time columns play no part
// in the choice.
bool TNFSeParametroMunicipalRepository::UltimaVarredura(const std::string& ambiente, int codigoMunicipio,
                                                        TNFSeParamMunVarreduraDB& v) {
    v = TNFSeParamMunVarreduraDB();
    auto q = NovaConsulta();
    q->SetSQL(
        "SELECT FIRST 1 * FROM NFSE_PARAM_MUN_VARREDURA WHERE C_AMBIENTE = CAST(:AMB AS VARCHAR(10)) "
        "AND C_COD_MUN = :MUN ORDER BY ID_NFSE_PARAM_MUN_VARREDURA DESC");
    q->Param("AMB").SetString(Utf8Left(ambiente, 10));
    q->Param("MUN").SetInteger(codigoMunicipio);
    q->Open();
    if (q->Eof()) return false;
    MapearVarreduraParamMun(*q, v);
    return true;
}

// The two statements and the binder go to Segurar together; both statements must name AMB and MUN,
// because one binder serves them. The binder holds AAmbiente by reference and must not be kept
// beyond this call. The caller owns the returned object, and destroying it gives up the hold.
std::unique_ptr<TNFSeTravaVarredura> TNFSeTravaVarredura::Tomar(DbConnection& AConexao, const std::string& AAmbiente,
                                                                int ACodigoMunicipio) {
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<TNFSeTravaVarredura> trava(new TNFSeTravaVarredura(AConexao));
    const TComandos comandos{
        "INSERT INTO NFSE_PARAM_MUN_TRAVA (C_AMBIENTE, C_COD_MUN, C_DESDE) VALUES (:AMB, :MUN, CURRENT_TIMESTAMP)",
        "UPDATE NFSE_PARAM_MUN_TRAVA SET C_DESDE = CURRENT_TIMESTAMP WHERE C_AMBIENTE = :AMB AND C_COD_MUN = :MUN",
        [&AAmbiente, ACodigoMunicipio](DbQuery& q) {
            q.Param("AMB").SetString(AAmbiente);
            q.Param("MUN").SetInteger(ACodigoMunicipio);
        },
    };
    if (!trava->Segurar(AConexao, comandos)) return nullptr;
    return trava;
}

// A hold that was obtained lives in a temporary and is released at the end of this expression. The
// answer can be out of date as soon as it is returned, so code that starts a sweep has to call
// Tomar and test its result.
bool TNFSeTravaVarredura::Ocupada(DbConnection& AConexao, const std::string& AAmbiente, int ACodigoMunicipio) {
    return Tomar(AConexao, AAmbiente, ACodigoMunicipio) == nullptr;
}

}  // namespace talvane
