#include "app/services/test_seed.h"

#include <stdexcept>
#include <string>

#include "app/data/db_query.h"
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
constexpr const char* kTomadorCodigoIBGE = "3550308";
constexpr const char* kTomadorUF = "SP";
constexpr const char* kTomadorCEP = "01001000";
constexpr const char* kTomadorCNPJ = "12.345.678/0001-95";

constexpr const char* kDescricaoServico = "SUPORTE TECNICO EM SISTEMAS";

int ProximoValor(DbConnection& c, const char* generator) {
    DbQuery q(c);
    q.SetSQL(std::string("SELECT GEN_ID(") + generator + ", 1) FROM RDB$DATABASE", false);
    q.Open();
    return static_cast<int>(q.Field(0).AsInt64());
}

bool ExisteConfigAtiva(DbConnection& c) {
    DbQuery q(c);
    q.SetSQL("SELECT FIRST 1 ID_NFSE_CONFIG FROM NFSE_CONFIG WHERE C_ATIVO = 'S'", false);
    q.Open();
    return !q.Eof();
}

void InserirConfigPadrao(DbConnection& c) {
    const int id = ProximoValor(c, "GEN_ID_NFSE_CONFIG");
    DbQuery q(c);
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
    q.SetSQL("SELECT FIRST 1 ID_OS_CABECALHO FROM OS_CABECALHO WHERE C_NRO_OS = :NRO ORDER BY ID_OS_CABECALHO");
    q.Param("NRO").SetInteger(kNumeroOSTeste);
    q.Open();
    return q.Eof() ? 0 : static_cast<int>(q.Field(0).AsInt64());
}

int InserirOSTeste(DbConnection& c) {
    const Currency valor = Currency::FromInteger(250);

    const int idServico = ProximoValor(c, "GEN_ID_OS_SERVICOS");
    {
        DbQuery q(c);
        q.SetSQL(
            "INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR, C_ALT_PR_VENDA, "
            "C_PORC_COMISSAO, C_NFSE_CODIGO_SERVICO, C_NFSE_ITEM_LISTA_SERVICO, C_NFSE_COD_TRIB_MUNICIPIO, "
            "C_NFSE_ALIQUOTA_ISS, C_NFSE_ISS_RETIDO, C_NFSE_ATIVO) "
            "VALUES (:ID, :DESCR, 'SERVICO', :VALOR, 'N', 0, '115013000', '010701', '', :ALIQ, 'N', 'S')");
        q.Param("ID").SetInteger(idServico);
        q.Param("DESCR").SetString(kDescricaoServico);
        q.Param("VALOR").SetCurrency(valor);
        q.Param("ALIQ").SetCurrency(Currency::FromInteger(2));
        q.ExecSQL();
    }

    const int idCabecalho = ProximoValor(c, "GEN_ID_OS_CABECALHO");
    {
        DbQuery q(c);
        q.SetSQL(
            "INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, ID_PARTICIPANTE, C_NRO_OS, C_SITUACAO, C_DT_ABERTURA, "
            "C_DT_FECHAMENTO, C_HORA_ABERTURA, C_TOTAL_PECAS, C_DESC_PECAS, C_LIQUIDO_PECAS, C_TOTAL_SERVICOS, "
            "C_LIQUIDO_SERVICOS, C_SUBTOTAL, C_TOTAL, C_DESC_SERVICOS, C_TOTAL_OUTROS, C_DESC_OUTROS, "
            "C_LIQUIDO_OUTROS, C_DESC_GERAL, C_OBS, C_NOME_PARTICIPANTE, C_ENDERECO, C_NRO_ENDERECO, C_BAIRRO, "
            "C_CIDADE, C_COD_CID_IBGE, C_ESTADO, C_CEP, C_CNPJ_CPF, C_FONE, C_INSC_RG, C_NOME_TIPO_OS) "
            "VALUES (:ID, 0, :NRO, 'A', CURRENT_DATE, CURRENT_DATE, CURRENT_TIME, 0, 0, 0, :V1, :V2, :V3, :V4, "
            "0, 0, 0, 0, 0, 'OS de teste para emissao de NFS-e', :NOME, :ENDER, :NUM, :BAIRRO, :CIDADE, :IBGE, "
            ":UF, :CEP, :CNPJ, '', '', 'SERVICO')");
        q.Param("ID").SetInteger(idCabecalho);
        q.Param("NRO").SetInteger(kNumeroOSTeste);
        for (const char* p : {"V1", "V2", "V3", "V4"}) q.Param(p).SetCurrency(valor);
        q.Param("NOME").SetString(kTomadorNome);
        q.Param("ENDER").SetString(kTomadorEndereco);
        q.Param("NUM").SetString(kTomadorNumero);
        q.Param("BAIRRO").SetString(kTomadorBairro);
        q.Param("CIDADE").SetString(kTomadorCidade);
        q.Param("IBGE").SetString(kTomadorCodigoIBGE);
        q.Param("UF").SetString(kTomadorUF);
        q.Param("CEP").SetString(kTomadorCEP);
        q.Param("CNPJ").SetString(kTomadorCNPJ);
        q.ExecSQL();
    }

    const int idLinha = ProximoValor(c, "GEN_ID_OS_CP_SERVICOS");
    {
        DbQuery q(c);
        q.SetSQL(
            "INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_PARTICIPANTE, ID_OS_SERVICO, "
            "C_DT_ABERTURA, C_DT_FECHAMENTO, C_DESCRICAO, C_VALOR, C_UNITARIO, C_QUANTIDADE, C_ALT_PR_VENDA, "
            "C_VLR_DESCONTO, C_PORC_COMISSAO, C_VLR_COMISSAO) "
            "VALUES (:ID, :CAB, 0, :SERV, CURRENT_DATE, CURRENT_DATE, :DESCR, :VALOR, :UNIT, 1, 'N', 0, 0, 0)");
        q.Param("ID").SetInteger(idLinha);
        q.Param("CAB").SetInteger(idCabecalho);
        q.Param("SERV").SetInteger(idServico);
        q.Param("DESCR").SetString(kDescricaoServico);
        q.Param("VALOR").SetCurrency(valor);
        q.Param("UNIT").SetCurrency(valor);
        q.ExecSQL();
    }
    return idCabecalho;
}

}  // namespace

int CriarOSTeste(DbConnection* AConnection) {
    if (AConnection == nullptr) throw std::runtime_error("Conexao FireDAC nao informada.");
    DbConnection& c = *AConnection;
    DbTransaction& tr = c.Transaction();
    const bool propria = !tr.Active();
    if (propria) tr.StartTransaction();
    try {
        if (!ExisteConfigAtiva(c)) InserirConfigPadrao(c);
        int id = BuscarOSTeste(c);
        if (id == 0) id = InserirOSTeste(c);
        if (propria) tr.Commit();
        return id;
    } catch (...) {
        if (propria && tr.Active()) tr.Rollback();
        throw;
    }
}

}  // namespace talvane
