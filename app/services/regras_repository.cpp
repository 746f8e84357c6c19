/*
 * Stores the ISS rules and the federal withholding rules, and picks the one that applies to a
 * note. The two tables share their key columns and differ in content, so the repository methods
 * hand a table descriptor and a new query to common templates, while overloads of Ler, Param and
 * IdDe supply what depends on the record. Writes are validated first, then build their SQL from
 * the column lists and bind one parameter per column. The lists, Ler and Param therefore have to
 * change together. The lookup filters by issuer, service, customer, regime and date, and keeps the
 * best match by priority and then by how specific the rule is.
 */
#include "app/services/regras_repository.h"

#include <stdexcept>

#include "app/data/db_error.h"
#include "app/services/validacoes_fiscais.h"
#include "platform/text.h"

namespace talvane {
namespace {

// What differs between the two kinds of rule; the statements and the selection are shared.
struct TabelaRegra {
    const char* tabela;
    const char* id;
    // Has to be in upper case, because RelancarGravacao looks for it in the error message after
    // converting that to upper case.
    const char* constraint;
    // Thrown when an update arrives without a positive id; the next text is for an id that matched
    // no row.
    const char* naoSelecionada;
    const char* naoEncontrada;
    const char* duplicada;
    // The names become both SQL columns and parameter names, so a column added here also needs its
    // bind in Param and its read in Ler.
    const char* colunas;  // content columns, in the order of the parameters
};

constexpr TabelaRegra kISS = {
    "NFSE_REGRA_ISS",
    "ID_NFSE_REGRA_ISS",
    "UQ_NFSE_REGRA_ISS_CHAVE",
    "Regra de ISS nao selecionada.",
    "Regra de ISS nao encontrada.",
    "Ja existe uma regra de ISS para o mesmo municipio, servico, municipio do tomador, tipo de tomador e regime.",
    "C_ISS_RETIDO, C_RESPONSAVEL_RETENCAO, C_ALIQUOTA_ISS, C_BASE_REDUCAO_PERC, C_DEDUCAO_PERC, C_DEDUCAO_VALOR, "
    "C_EXIGE_COD_TRIBUTACAO, C_EXIGIBILIDADE_ISS, C_NUM_BENEFICIO"};

constexpr TabelaRegra kRetencao = {
    "NFSE_REGRA_RETENCOES",
    "ID_NFSE_REGRA_RETENCOES",
    "UQ_NFSE_REGRA_RET_CHAVE",
    "Regra de retencao nao selecionada.",
    "Regra de retencao nao encontrada.",
    "Ja existe uma regra de retencao para o mesmo municipio, servico, municipio do tomador, tipo de tomador e "
    "regime.",
    "C_RETER_IRRF, C_ALIQUOTA_IRRF, C_RETER_CSLL, C_ALIQUOTA_CSLL, C_RETER_PIS, C_ALIQUOTA_PIS, C_RETER_COFINS, "
    "C_ALIQUOTA_COFINS, C_RETER_INSS, C_ALIQUOTA_INSS"};

// Present in both tables. ParamChaves binds exactly these names and LerChaves reads them back.
constexpr const char* kChaves =
    "C_MUNICIPIO_EMISSOR, ID_OS_SERVICOS, C_MUNICIPIO_TOMADOR, C_TOMADOR_TIPO, C_REGIME_TRIBUTARIO, "
    "C_DT_INICIO_VIGENCIA, C_DT_FIM_VIGENCIA, C_PRIORIDADE";

std::vector<std::string> SepararColunas(const std::string& lista) {
    std::vector<std::string> r;
    std::size_t ini = 0;
    // Each turn takes the text up to the next comma, or to the end for the last name. At the end
    // fim equals the size, so ini passes it and the loop stops.
    while (ini < lista.size()) {
        std::size_t fim = lista.find(',', ini);
        if (fim == std::string::npos) fim = lista.size();
        // The lists have a space after each comma, and the name is later glued to ":" to form the
        // parameter, so the space has to go.
        r.push_back(Trim(lista.substr(ini, fim - ini)));
        ini = fim + 1;
    }
    return r;
}

// Every key and content column with a parameter of the same name.
std::vector<std::string> TodasColunas(const TabelaRegra& t) {
    // Keys first, then content. The statements take their columns from this one list, so names and
    // values stay aligned.
    std::vector<std::string> r = SepararColunas(kChaves);
    for (auto& c : SepararColunas(t.colunas)) r.push_back(c);
    return r;
}

// The LEFT JOIN keeps a rule whose service id matches no service, such as 0 for any service. The
// text has to begin with "SELECT", since AplicavelRegra inserts a clause right after that word,
// and the callers rely on the alias R.
std::string SelectBase(const TabelaRegra& t) {
    return std::string("SELECT R.*, S.C_DESCRICAO AS SERVICO_DESCRICAO FROM ") + t.tabela +
           " R LEFT JOIN OS_SERVICOS S ON S.ID_OS_SERVICOS = R.ID_OS_SERVICOS";
}

// Only 1 reads as true, the value that Param writes for a set flag.
bool CampoFlag(DbQuery& q, std::string_view coluna) { return CampoInteiro(q, coluna) == 1; }

template <typename R>
void LerChaves(DbQuery& q, R& r) {
    r.MunicipioEmissor = CampoInteiro(q, "C_MUNICIPIO_EMISSOR");
    r.IdOSServicos = CampoInteiro(q, "ID_OS_SERVICOS");
    // This column exists only through the join in SelectBase, so a query read here has to start
    // from it.
    r.ServicoDescricao = CampoTexto(q, "SERVICO_DESCRICAO");
    r.MunicipioTomador = CampoInteiro(q, "C_MUNICIPIO_TOMADOR");
    r.TomadorTipo = CampoInteiro(q, "C_TOMADOR_TIPO");
    r.RegimeTributario = CampoInteiro(q, "C_REGIME_TRIBUTARIO");
    r.DtInicioVigencia = CampoDataHora(q, "C_DT_INICIO_VIGENCIA");
    r.DtFimVigencia = CampoDataHora(q, "C_DT_FIM_VIGENCIA");
    r.Prioridade = CampoInteiro(q, "C_PRIORIDADE");
}

void Ler(DbQuery& q, TNFSeRegraISSDB& r) {
    // The record is reset first, so nothing the caller had in it survives the read.
    r = TNFSeRegraISSDB::Empty();
    r.IdNFSeRegraISS = CampoInteiro(q, "ID_NFSE_REGRA_ISS");
    LerChaves(q, r);
    // For this field, the responsible party and the exigibility, -1 means not defined, which
    // differs from a stored 0. Validar accepts -1 as their lowest value.
    r.ISSRetido = CampoInteiroOuMenosUm(q, "C_ISS_RETIDO");
    r.ResponsavelRetencao = CampoInteiroOuMenosUm(q, "C_RESPONSAVEL_RETENCAO");
    // The ISS rate goes through the same normalization here, in Param and in Validar, so the value
    // that is checked is the one written.
    r.AliquotaISS = NormalizarAliquotaPercentual(CampoMoeda(q, "C_ALIQUOTA_ISS"));
    r.BaseReducaoPercentual = CampoMoeda(q, "C_BASE_REDUCAO_PERC");
    r.DeducaoPercentual = CampoMoeda(q, "C_DEDUCAO_PERC");
    r.DeducaoValor = CampoMoeda(q, "C_DEDUCAO_VALOR");
    r.ExigeCodigoTributacao = CampoFlag(q, "C_EXIGE_COD_TRIBUTACAO");
    r.ExigibilidadeISS = CampoInteiroOuMenosUm(q, "C_EXIGIBILIDADE_ISS");
    r.NumBeneficio = ApenasDigitos(CampoTexto(q, "C_NUM_BENEFICIO"));
}

// The withholding rates are read as stored, without the normalization the ISS rate gets. They are
// plain percentages, which Validar keeps between 0 and 100.
void Ler(DbQuery& q, TNFSeRegraRetencaoDB& r) {
    r = TNFSeRegraRetencaoDB::Empty();
    r.IdNFSeRegraRetencoes = CampoInteiro(q, "ID_NFSE_REGRA_RETENCOES");
    LerChaves(q, r);
    r.ReterIRRF = CampoFlag(q, "C_RETER_IRRF");
    r.AliquotaIRRF = CampoMoeda(q, "C_ALIQUOTA_IRRF");
    r.ReterCSLL = CampoFlag(q, "C_RETER_CSLL");
    r.AliquotaCSLL = CampoMoeda(q, "C_ALIQUOTA_CSLL");
    r.ReterPIS = CampoFlag(q, "C_RETER_PIS");
    r.AliquotaPIS = CampoMoeda(q, "C_ALIQUOTA_PIS");
    r.ReterCOFINS = CampoFlag(q, "C_RETER_COFINS");
    r.AliquotaCOFINS = CampoMoeda(q, "C_ALIQUOTA_COFINS");
    r.ReterINSS = CampoFlag(q, "C_RETER_INSS");
    r.AliquotaINSS = CampoMoeda(q, "C_ALIQUOTA_INSS");
}

template <typename R>
void ParamChaves(DbQuery& q, const R& r) {
    q.Param("C_MUNICIPIO_EMISSOR").SetInteger(r.MunicipioEmissor);
    q.Param("ID_OS_SERVICOS").SetInteger(r.IdOSServicos);
    q.Param("C_MUNICIPIO_TOMADOR").SetInteger(r.MunicipioTomador);
    q.Param("C_TOMADOR_TIPO").SetInteger(r.TomadorTipo);
    q.Param("C_REGIME_TRIBUTARIO").SetInteger(r.RegimeTributario);
    q.Param("C_DT_INICIO_VIGENCIA").SetDate(r.DtInicioVigencia);
    // An open-ended rule has to be stored with a null end date, because AplicavelRegra recognizes
    // it by IS NULL; a zero date would look like a rule long expired.
    ParamDataOuNulo(q, "C_DT_FIM_VIGENCIA", r.DtFimVigencia);
    q.Param("C_PRIORIDADE").SetInteger(r.Prioridade);
}

// Has to fill each placeholder that TodasColunas produces for kISS: the eight keys through
// ParamChaves and the nine content columns here.
void Param(DbQuery& q, const TNFSeRegraISSDB& r) {
    ParamChaves(q, r);
    ParamInteiroOuNulo(q, "C_ISS_RETIDO", r.ISSRetido);
    ParamInteiroOuNulo(q, "C_RESPONSAVEL_RETENCAO", r.ResponsavelRetencao);
    q.Param("C_ALIQUOTA_ISS").SetCurrency(NormalizarAliquotaPercentual(r.AliquotaISS));
    q.Param("C_BASE_REDUCAO_PERC").SetCurrency(r.BaseReducaoPercentual);
    q.Param("C_DEDUCAO_PERC").SetCurrency(r.DeducaoPercentual);
    q.Param("C_DEDUCAO_VALOR").SetCurrency(r.DeducaoValor);
    q.Param("C_EXIGE_COD_TRIBUTACAO").SetInteger(r.ExigeCodigoTributacao ? 1 : 0);
    ParamInteiroOuNulo(q, "C_EXIGIBILIDADE_ISS", r.ExigibilidadeISS);
    ParamTextoOuNulo(q, "C_NUM_BENEFICIO", ApenasDigitos(r.NumBeneficio));
}

// Counterpart for kRetencao: the eight keys and ten content columns, a flag and a rate for each of
// the five taxes.
void Param(DbQuery& q, const TNFSeRegraRetencaoDB& r) {
    ParamChaves(q, r);
    q.Param("C_RETER_IRRF").SetInteger(r.ReterIRRF ? 1 : 0);
    q.Param("C_ALIQUOTA_IRRF").SetCurrency(r.AliquotaIRRF);
    q.Param("C_RETER_CSLL").SetInteger(r.ReterCSLL ? 1 : 0);
    q.Param("C_ALIQUOTA_CSLL").SetCurrency(r.AliquotaCSLL);
    q.Param("C_RETER_PIS").SetInteger(r.ReterPIS ? 1 : 0);
    q.Param("C_ALIQUOTA_PIS").SetCurrency(r.AliquotaPIS);
    q.Param("C_RETER_COFINS").SetInteger(r.ReterCOFINS ? 1 : 0);
    q.Param("C_ALIQUOTA_COFINS").SetCurrency(r.AliquotaCOFINS);
    q.Param("C_RETER_INSS").SetInteger(r.ReterINSS ? 1 : 0);
    q.Param("C_ALIQUOTA_INSS").SetCurrency(r.AliquotaINSS);
}

// The id field has a different name in each record; this pair of overloads lets AtualizarRegra
// remain a single template.
int IdDe(const TNFSeRegraISSDB& r) { return r.IdNFSeRegraISS; }
int IdDe(const TNFSeRegraRetencaoDB& r) { return r.IdNFSeRegraRetencoes; }

// The unique key of the five keys names its constraint in the server's message.
[[noreturn]] void RelancarGravacao(const TabelaRegra& t, const EDatabaseError& e) {
    // Call it only from inside a catch block. A violation of the rule key becomes the readable
    // sentence; for anything else the bare throw passes on the exception being handled, with its
    // original type, and outside a handler it would end the program.
    if (UpperCase(e.what()).find(t.constraint) != std::string::npos) throw std::runtime_error(t.duplicada);
    throw;
}

// Answers the first problem found, or an empty text. The issuer has to be a real code, while 0 in
// the service, customer municipality, customer type or regime means any.
std::string ValidarChaves(int municipio, int servico, int municipioTomador, int tipo, int regime) {
    if (municipio <= 0) return "Informe o municipio do emitente (codigo IBGE).";
    if (servico < 0 || municipioTomador < 0) return "Servico e municipio do tomador: informe o codigo ou 0 (qualquer).";
    if (tipo < 0 || tipo > 4) return "Tipo de tomador invalido (0 qualquer, 1 PF, 2 PJ, 3 PF ou PJ, 4 exterior).";
    if (regime < 0 || regime > 5) return "Regime tributario invalido (0 a 5).";
    return {};
}

std::string ValidarVigencia(TDateTime inicio, TDateTime fim) {
    if (inicio <= 0) return "Informe o inicio da vigencia.";
    // An end of zero or less means no end, so it is not compared. An end equal to the start is
    // accepted and makes a rule of a single day.
    if (fim > 0 && fim < inicio) return "Fim da vigencia anterior ao inicio.";
    return {};
}

template <typename R>
std::vector<R> ListarRegras(const TabelaRegra& t, std::unique_ptr<DbQuery> q, int municipio) {
    std::string sql = SelectBase(t);
    // A municipality of zero or less lists the rules of all issuers. The parameter exists only
    // when this clause was added, which is why the bind below repeats the condition.
    if (municipio > 0) sql += " WHERE R.C_MUNICIPIO_EMISSOR = :MUN";
    // Highest priority first, with the id settling ties so the list keeps a steady order.
    // Specificity plays no part here, unlike in AplicavelRegra.
    sql += std::string(" ORDER BY R.C_PRIORIDADE DESC, R.") + t.id;
    q->SetSQL(sql);
    if (municipio > 0) q->Param("MUN").SetInteger(municipio);
    std::vector<R> out;
    for (q->Open(); !q->Eof(); q->Next()) {
        R r;
        Ler(*q, r);
        out.push_back(std::move(r));
    }
    return out;
}

template <typename R>
bool ObterRegra(const TabelaRegra& t, std::unique_ptr<DbQuery> q, int id, R& r) {
    // Cleared before the query, so when the answer is false the caller holds an empty rule and not
    // an older one.
    r = R::Empty();
    q->SetSQL(SelectBase(t) + " WHERE R." + t.id + " = :ID");
    q->Param("ID").SetInteger(id);
    q->Open();
    if (q->Eof()) return false;
    Ler(*q, r);
    return true;
}

template <typename R>
int InserirRegra(const TabelaRegra& t, std::unique_ptr<DbQuery> q, const R& r, const std::string& erro) {
    // The caller has already run Validar and passes its answer; any text stops the insert before a
    // statement is built.
    if (!erro.empty()) throw std::runtime_error(erro);
    const auto cols = TodasColunas(t);
    std::string nomes, valores;
    // Builds both lists in one pass so that they match by position: columns A and B give "A, B"
    // and ":A, :B".
    for (const auto& c : cols) {
        nomes += (nomes.empty() ? "" : ", ") + c;
        valores += (valores.empty() ? ":" : ", :") + c;
    }
    q->SetSQL(std::string("INSERT INTO ") + t.tabela + " (" + nomes + ") VALUES (" + valores + ") RETURNING " + t.id);
    Param(*q, r);
    try {
        q->ExecSQL();
    } catch (const EDatabaseError& e) {
        RelancarGravacao(t, e);
    }
    // The RETURNING clause delivers the new id as a field of the same statement, so no second
    // query is needed.
    return CampoInteiro(*q, t.id);
}

template <typename R>
void AtualizarRegra(const TabelaRegra& t, std::unique_ptr<DbQuery> q, const R& r, const std::string& erro) {
    // The id is tested before the validation text, so a record that was never selected gets that
    // message and not one about its fields.
    if (IdDe(r) <= 0) throw std::runtime_error(t.naoSelecionada);
    if (!erro.empty()) throw std::runtime_error(erro);
    std::string sets;
    for (const auto& c : TodasColunas(t)) sets += (sets.empty() ? "" : ", ") + c + " = :" + c;
    // The change date comes from the server clock and is not in the column lists. The parameter ID
    // is apart from ID_OS_SERVICOS, which is one of the columns being set.
    q->SetSQL(std::string("UPDATE ") + t.tabela + " SET " + sets + ", C_DT_ALTERACAO = CURRENT_TIMESTAMP WHERE " +
              t.id + " = :ID");
    Param(*q, r);
    q->Param("ID").SetInteger(IdDe(r));
    try {
        q->ExecSQL();
    } catch (const EDatabaseError& e) {
        RelancarGravacao(t, e);
    }
    // No affected row means that the id is not in the table, for instance because the rule was
    // deleted after it was loaded.
    if (q->RowsAffected() == 0) throw std::runtime_error(t.naoEncontrada);
}

void ExcluirRegra(const TabelaRegra& t, std::unique_ptr<DbQuery> q, int id) {
    q->SetSQL(std::string("DELETE FROM ") + t.tabela + " WHERE " + t.id + " = :ID");
    q->Param("ID").SetInteger(id);
    // Unlike the writes above, a database error is not translated here and reaches the caller as
    // it came.
    q->ExecSQL();
    if (q->RowsAffected() == 0) throw std::runtime_error(t.naoEncontrada);
}

template <typename R>
bool AplicavelRegra(const TabelaRegra& t, std::unique_ptr<DbQuery> q, int municipio, int servico,
                    int municipioTomador, int tomadorTipo, const std::vector<int>& regimes, TDateTime data, R& r) {
    r = R::Empty();
    if (municipio <= 0) return false;
    // The key lists are integers, so they carry nothing but digits and separators.
    std::string sql = SelectBase(t);
    // Position 6 is just after "SELECT", so the text becomes "SELECT FIRST 1 R.*" and the server
    // returns the top row of the ordering.
    sql.insert(6, " FIRST 1");
    // Priority outranks specificity: a rule of priority 10 for any service beats one of priority 5
    // for the exact service. On equal priority a named service wins, then a named customer
    // municipality, customer type and regime, and at last the lowest id. Both ends of the validity
    // are included.
    sql += " WHERE R.C_MUNICIPIO_EMISSOR = :MUN AND (R.ID_OS_SERVICOS = 0 OR R.ID_OS_SERVICOS = :SERV)"
           " AND (R.C_MUNICIPIO_TOMADOR = 0 OR R.C_MUNICIPIO_TOMADOR = :MUN_TOM)"
           " AND R.C_TOMADOR_TIPO IN (" +
           JuntarInteiros(ListaCandidatosPorCodigo(tomadorTipo)) + ") AND R.C_REGIME_TRIBUTARIO IN (" +
           JuntarInteiros(regimes) +
           ") AND R.C_DT_INICIO_VIGENCIA <= :DATA AND (R.C_DT_FIM_VIGENCIA IS NULL OR R.C_DT_FIM_VIGENCIA >= :DATA)"
           " ORDER BY R.C_PRIORIDADE DESC,"
           " CASE WHEN R.ID_OS_SERVICOS <> 0 THEN 0 ELSE 1 END,"
           " CASE WHEN R.C_MUNICIPIO_TOMADOR <> 0 THEN 0 ELSE 1 END,"
           " CASE WHEN R.C_TOMADOR_TIPO <> 0 THEN 0 ELSE 1 END,"
           " CASE WHEN R.C_REGIME_TRIBUTARIO <> 0 THEN 0 ELSE 1 END, R." +
           std::string(t.id);
    q->SetSQL(sql);
    q->Param("MUN").SetInteger(municipio);
    q->Param("SERV").SetInteger(servico);
    q->Param("MUN_TOM").SetInteger(municipioTomador);
    // DATA appears twice in the statement and is bound once, by name.
    q->Param("DATA").SetDate(data);
    q->Open();
    if (q->Eof()) return false;
    Ler(*q, r);
    return true;
}

}  // namespace

// Customer types a rule may carry to fit this customer. A PF (1) also fits the rules for any (0)
// and for PF or PJ (3), a foreign customer (4) fits 0 and 4, and any other code is treated as a
// PJ.
std::vector<int> ListaCandidatosPorCodigo(int tomadorTipo) {
    if (tomadorTipo == 1) return {0, 1, 3};
    if (tomadorTipo == 4) return {0, 4};
    return {0, 2, 3};
}

std::vector<int> ListaCandidatosPorIndicadores(bool optanteSimples, bool mei) {
    // MEI is tested first, since a MEI may also come marked as a Simples optant and would lose the
    // rules of code 5. The three lists include 0, without which the rules for any regime would not
    // be found.
    if (mei) return {0, 1, 2, 5};
    if (optanteSimples) return {0, 1, 2};
    return {0, 3, 4};
}

std::string JuntarInteiros(const std::vector<int>& valores) {
    // An empty list would produce "IN ()", which is not valid SQL. With "0" the statement still
    // runs and finds just the rules open to any regime. The list {0, 1, 3} gives "0, 1, 3".
    if (valores.empty()) return "0";
    std::string r;
    for (int v : valores) r += (r.empty() ? "" : ", ") + std::to_string(v);
    return r;
}

// ---- ISS -----------------------------------------------------------------------------------------

std::string TNFSeRegraISSRepository::Validar(const TNFSeRegraISSDB& r) {
    // Checks run one by one and the first sentence found is returned, so the user sees one problem
    // at a time; an empty text means the rule may be saved.
    std::string m = ValidarChaves(r.MunicipioEmissor, r.IdOSServicos, r.MunicipioTomador, r.TomadorTipo,
                                  r.RegimeTributario);
    if (!m.empty()) return m;
    if (r.ISSRetido < -1 || r.ISSRetido > 1) return "ISS retido invalido (0 nao, 1 sim ou nao definido).";
    if (r.ResponsavelRetencao < -1 || r.ResponsavelRetencao > 2)
        return "Responsavel pela retencao invalido (0/1 tomador, 2 intermediario ou nao definido).";
    if (r.ExigibilidadeISS < -1 || r.ExigibilidadeISS > 7) return "Exigibilidade do ISS invalida (0 a 7).";
    // Counted after removing the punctuation, in the same form that Param stores. A blank benefit
    // is accepted.
    const std::string nbm = ApenasDigitos(r.NumBeneficio);
    if (!nbm.empty() && nbm.size() != 14) return "O beneficio municipal (nBM) tem 14 digitos.";
    m = ValidarVigencia(r.DtInicioVigencia, r.DtFimVigencia);
    if (!m.empty()) return m;
    const Currency zero, cem = Currency::FromInteger(100);
    if (r.BaseReducaoPercentual < zero || r.BaseReducaoPercentual > cem || r.DeducaoPercentual < zero ||
        r.DeducaoPercentual > cem)
        return "Percentuais de reducao/deducao devem estar entre 0 e 100.";
    if (r.DeducaoValor < zero) return "Valor de deducao nao pode ser negativo.";
    // The rate is normalized before the check, as it will be when written. On refusal the sentence
    // comes back through m.
    if (!ValidarAliquotaISS("aliquota do ISS", NormalizarAliquotaPercentual(r.AliquotaISS.ToDouble()), m)) return m;
    return {};
}

std::vector<TNFSeRegraISSDB> TNFSeRegraISSRepository::Listar(int AMunicipioEmissor) {
    return ListarRegras<TNFSeRegraISSDB>(kISS, NovaConsulta(), AMunicipioEmissor);
}
bool TNFSeRegraISSRepository::Obter(int id, TNFSeRegraISSDB& regra) {
    return ObterRegra(kISS, NovaConsulta(), id, regra);
}
int TNFSeRegraISSRepository::Inserir(const TNFSeRegraISSDB& regra) {
    // The validation result travels as an argument, so the shared template needs to know nothing
    // about the fields of each record.
    return InserirRegra(kISS, NovaConsulta(), regra, Validar(regra));
}
void TNFSeRegraISSRepository::Atualizar(const TNFSeRegraISSDB& regra) {
    // Without an id the validation is skipped, so AtualizarRegra answers that no rule was
    // selected.
    AtualizarRegra(kISS, NovaConsulta(), regra, regra.IdNFSeRegraISS > 0 ? Validar(regra) : std::string());
}
int TNFSeRegraISSRepository::Salvar(const TNFSeRegraISSDB& regra) {
    // The id decides between insert and update, and in both cases the caller gets the id of the
    // saved rule. The object passed in is const, so a new id reaches the caller only as the return
    // value.
    if (regra.IdNFSeRegraISS <= 0) return Inserir(regra);
    Atualizar(regra);
    return regra.IdNFSeRegraISS;
}
void TNFSeRegraISSRepository::Excluir(int id) { ExcluirRegra(kISS, NovaConsulta(), id); }
bool TNFSeRegraISSRepository::ObterAplicavel(int AMunicipioEmissor, int AIdOSServicos, int AMunicipioTomador,
                                             int ATomadorTipo, const std::vector<int>& ARegimes, TDateTime AData,
                                             TNFSeRegraISSDB& regra) {
    // Answered here so that no query is created for an issuer that cannot have rules; the output
    // is still cleared, as in the other false answers.
    if (AMunicipioEmissor <= 0) {
        regra = TNFSeRegraISSDB::Empty();
        return false;
    }
    return AplicavelRegra(kISS, NovaConsulta(), AMunicipioEmissor, AIdOSServicos, AMunicipioTomador, ATomadorTipo,
                          ARegimes, AData, regra);
}

// ---- federal withholdings ----------------------------------------------------------------------

std::string TNFSeRegraRetencaoRepository::Validar(const TNFSeRegraRetencaoDB& r) {
    std::string m = ValidarChaves(r.MunicipioEmissor, r.IdOSServicos, r.MunicipioTomador, r.TomadorTipo,
                                  r.RegimeTributario);
    if (!m.empty()) return m;
    m = ValidarVigencia(r.DtInicioVigencia, r.DtFimVigencia);
    if (!m.empty()) return m;
    // One row per tax lets the same two tests serve the five of them, and the name goes into the
    // sentence.
    const struct {
        const char* nome;
        bool reter;
        Currency aliquota;
    } impostos[] = {{"IRRF", r.ReterIRRF, r.AliquotaIRRF},
                    {"CSLL", r.ReterCSLL, r.AliquotaCSLL},
                    {"PIS", r.ReterPIS, r.AliquotaPIS},
                    {"COFINS", r.ReterCOFINS, r.AliquotaCOFINS},
                    {"INSS", r.ReterINSS, r.AliquotaINSS}};
    const Currency zero, cem = Currency::FromInteger(100);
    for (const auto& i : impostos) {
        // The range is checked even for a tax that is not withheld, because its rate is stored all
        // the same.
        if (i.aliquota < zero || i.aliquota > cem)
            return std::string("Aliquota do ") + i.nome + " deve estar entre 0 e 100 (percentual).";
        // A marked tax needs a rate above zero. IRRF marked with 0 is refused, while 0 on an
        // unmarked tax passes.
        if (i.reter && i.aliquota <= zero) return std::string("Informe a aliquota do ") + i.nome + " (retencao marcada).";
    }
    return {};
}

std::vector<TNFSeRegraRetencaoDB> TNFSeRegraRetencaoRepository::Listar(int AMunicipioEmissor) {
    return ListarRegras<TNFSeRegraRetencaoDB>(kRetencao, NovaConsulta(), AMunicipioEmissor);
}
bool TNFSeRegraRetencaoRepository::Obter(int id, TNFSeRegraRetencaoDB& regra) {
    return ObterRegra(kRetencao, NovaConsulta(), id, regra);
}
int TNFSeRegraRetencaoRepository::Inserir(const TNFSeRegraRetencaoDB& regra) {
    return InserirRegra(kRetencao, NovaConsulta(), regra, Validar(regra));
}
void TNFSeRegraRetencaoRepository::Atualizar(const TNFSeRegraRetencaoDB& regra) {
    // Follows the ISS repository: a missing id goes ahead of any complaint about the fields.
    AtualizarRegra(kRetencao, NovaConsulta(), regra,
                   regra.IdNFSeRegraRetencoes > 0 ? Validar(regra) : std::string());
}
int TNFSeRegraRetencaoRepository::Salvar(const TNFSeRegraRetencaoDB& regra) {
    if (regra.IdNFSeRegraRetencoes <= 0) return Inserir(regra);
    Atualizar(regra);
    return regra.IdNFSeRegraRetencoes;
}
void TNFSeRegraRetencaoRepository::Excluir(int id) { ExcluirRegra(kRetencao, NovaConsulta(), id); }
bool TNFSeRegraRetencaoRepository::ObterAplicavel(int AMunicipioEmissor, int AIdOSServicos, int AMunicipioTomador,
                                                  int ATomadorTipo, const std::vector<int>& ARegimes,
                                                  TDateTime AData, TNFSeRegraRetencaoDB& regra) {
    // Same early answer as in the ISS lookup: an empty rule and false, without creating a query.
    if (AMunicipioEmissor <= 0) {
        regra = TNFSeRegraRetencaoDB::Empty();
        return false;
    }
    return AplicavelRegra(kRetencao, NovaConsulta(), AMunicipioEmissor, AIdOSServicos, AMunicipioTomador,
                          ATomadorTipo, ARegimes, AData, regra);
}

}  // namespace talvane
