/*
 * Makes sure that the database holds an active fiscal configuration and one test service order,
 * and returns that order's id. CriarOSTeste works inside the caller's transaction or opens its
 * own, and looks for each of the two records before inserting it, so a repeated call finds the
 * earlier rows. The configuration and the catalogue service are written with direct SQL, using ids
 * drawn beforehand from generators; the order goes through TOSRepository and refers to the
 * catalogue service by its id.
 */
#include "app/services/test_seed.h"

#include <stdexcept>
#include <string>

#include "app/data/db_query.h"
#include "app/data/os_repository.h"
#include "platform/currency.h"
#include "platform/files.h"

namespace talvane {

namespace {

// A fictitious domestic company; its CNPJ has valid check digits so that later checks pass.
constexpr const char* kTomadorNome = "COMERCIAL EXEMPLO DE TESTES LTDA";
constexpr const char* kTomadorEndereco = "RUA DAS AMOREIRAS";
constexpr const char* kTomadorNumero = "120";
constexpr const char* kTomadorBairro = "CENTRO";
constexpr const char* kTomadorCidade = "SAO PAULO";
// The first two digits, 35, stand for the state SP. City, code, state and CEP describe one place
// and have to be changed together.
constexpr const char* kTomadorCodigoIBGE = "3550308";
constexpr const char* kTomadorUF = "SP";
constexpr const char* kTomadorCEP = "01001000";
constexpr const char* kTomadorCNPJ = "12.345.678/0001-95";

constexpr const char* kDescricaoServico = "SUPORTE TECNICO EM SISTEMAS";

// The generator name is joined into the SQL because an identifier cannot be bound as a parameter,
// so pass only constants. Firebird generators are not undone by a rollback: a failed insert leaves
// a gap in the ids.
int ProximoValor(DbConnection& c, const char* generator) {
    DbQuery q(c);
    q.SetSQL(std::string("SELECT GEN_ID(") + generator + ", 1) FROM RDB$DATABASE", false);
    q.Open();
    return static_cast<int>(q.Field(0).AsInt64());
}

// A configuration whose C_ATIVO is not 'S' does not count, so the default one is then added beside
// it.
bool ExisteConfigAtiva(DbConnection& c) {
    DbQuery q(c);
    q.SetSQL("SELECT FIRST 1 ID_NFSE_CONFIG FROM NFSE_CONFIG WHERE C_ATIVO = 'S'", false);
    q.Open();
    return !q.Eof();
}

void InserirConfigPadrao(DbConnection& c) {
    const int id = ProximoValor(c, "GEN_ID_NFSE_CONFIG");
    DbQuery q(c);
    // Service code, item, ISS rate and withholding flag equal those that InserirOSTeste gives the
    // catalogue service, so both sources propose the same taxation. Keep them in step.
    q.SetSQL(
        "INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_ATIVO, C_AMBIENTE, C_PADRAO, C_VERSAO_DF, C_SERIE_RPS, "
        "C_ULTIMO_RPS, C_ULTIMO_LOTE, C_TIMEOUT, C_SALVAR_GERADOS, C_DIRETORIO_XML, C_DIRETORIO_PDF, "
        "C_NATUREZA_OPERACAO, C_REGIME_ESPECIAL_TRIB, C_OPTANTE_SIMPLES, C_INCENTIVADOR_CULTURAL, "
        "C_CODIGO_SERVICO_PADRAO, C_ITEM_LISTA_SERVICO, C_COD_TRIB_MUNICIPIO, C_ALIQUOTA_ISS, C_ISS_RETIDO) "
        "VALUES (:ID, 'S', 2, 'PADRAO_NACIONAL', '1.01', '1', 0, 0, 30000, 'S', :DIR_XML, :DIR_PDF, "
        "1, 0, 'N', 'N', '115013000', '010701', '', :ALIQ, 'N')");
    q.Param("ID").SetInteger(id);
    // Folders beside the executable, where the program keeps its other files; the settings form
    // changes them.
    q.Param("DIR_XML").SetString(PathJoin(ExecutableFolder(), "NFSe/Xml"));
    q.Param("DIR_PDF").SetString(PathJoin(ExecutableFolder(), "NFSe/Pdf"));
    q.Param("ALIQ").SetCurrency(Currency::FromInteger(2));
    q.ExecSQL();
}

// The id of the first order numbered 900001, or 0.
int BuscarOSTeste(DbConnection& c) {
    DbQuery q(c);
    // The ordering makes the choice stable if several orders carry the number: the lowest id is
    // returned.
    q.SetSQL("SELECT FIRST 1 ID_OS_CABECALHO FROM OS_CABECALHO WHERE C_NRO_OS = :NRO ORDER BY ID_OS_CABECALHO");
    q.Param("NRO").SetInteger(kNumeroOSTeste);
    q.Open();
    return q.Eof() ? 0 : static_cast<int>(q.Field(0).AsInt64());
}

// The catalogue service is written first because the order needs its id. Both inserts belong to
// the transaction held by CriarOSTeste, so if the order fails, a rollback removes the service too.
int InserirOSTeste(DbConnection& c) {
    // Used for the catalogue price and for the order's line, so that the two agree.
    const Currency valor = Currency::FromInteger(250);

    const int idServico = ProximoValor(c, "GEN_ID_OS_SERVICOS");
    {
        // The inner scope ends this query before the repository runs its own statements.
        DbQuery q(c);
        q.SetSQL(
            "INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR, C_ALT_PR_VENDA, "
            "C_PORC_COMISSAO, C_NFSE_CODIGO_SERVICO, C_NFSE_ITEM_LISTA_SERVICO, C_NFSE_COD_TRIB_MUNICIPIO, "
            "C_NFSE_ALIQUOTA_ISS, C_NFSE_ISS_RETIDO, C_NFSE_ATIVO, C_NFSE_TRIB_APROX_FED, C_NFSE_TRIB_APROX_MUN) "
            "VALUES (:ID, :DESCR, 'SERVICO', :VALOR, 'N', 0, '115013000', '010701', '', :ALIQ, 'N', 'S', "
            ":APROX_FED, :APROX_MUN)");
        q.Param("ID").SetInteger(idServico);
        q.Param("DESCR").SetString(kDescricaoServico);
        q.Param("VALOR").SetCurrency(valor);
        q.Param("ALIQ").SetCurrency(Currency::FromInteger(2));
        // The approximate taxes a company outside the Simples states (federal and the ISS).
        q.Param("APROX_FED").SetCurrency(Currency::FromDouble(13.45));
        q.Param("APROX_MUN").SetCurrency(Currency::FromInteger(2));
        q.ExecSQL();
    }

    TOSGravacaoDB os;
    os.NumeroOS = kNumeroOSTeste;
    os.TomadorNome = kTomadorNome;
    os.TomadorCpfCnpj = kTomadorCNPJ;
    os.TomadorEndereco = kTomadorEndereco;
    os.TomadorNumero = kTomadorNumero;
    os.TomadorBairro = kTomadorBairro;
    os.TomadorCidade = kTomadorCidade;
    os.TomadorCodigoMunicipio = kTomadorCodigoIBGE;
    os.TomadorUF = kTomadorUF;
    os.TomadorCEP = kTomadorCEP;
    os.IdOSServicoCatalogo = idServico;
    os.ServicoDescricao = kDescricaoServico;
    os.ValorServico = valor;
    os.Observacao = "OS de teste para emissao de NFS-e";
    const int idCabecalho = TOSRepository(&c).Inserir(os);
    return idCabecalho;
}

}  // namespace

int CriarOSTeste(DbConnection* AConnection) {
    if (AConnection == nullptr) throw std::runtime_error("Conexao FireDAC nao informada.");
    DbConnection& c = *AConnection;
    DbTransaction& tr = c.Transaction();
    // Must be read before StartTransaction, since afterwards the transaction is active in either
    // case and its owner could no longer be told.
    const bool propria = !tr.Active();
    if (propria) tr.StartTransaction();
    try {
        // Checked apart from the order: an existing order 900001 does not imply that a
        // configuration is still active.
        if (!ExisteConfigAtiva(c)) InserirConfigPadrao(c);
        int id = BuscarOSTeste(c);
        if (id == 0) id = InserirOSTeste(c);
        if (propria) tr.Commit();
        return id;
    } catch (...) {
        // Active is tested again because the failure may already have ended the transaction. In a
        // caller's transaction nothing is rolled back here; the exception goes on and the caller
        // decides.
        if (propria && tr.Active()) tr.Rollback();
        throw;
    }
}

}  // namespace talvane
