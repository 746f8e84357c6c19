#include "ui/frm_os_criar.h"

#include <stdexcept>

#include <fmt/format.h>

#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/repository_base.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr const char* kGenCabecalho = "GEN_ID_OS_CABECALHO";
constexpr const char* kGenServicos = "GEN_ID_OS_CP_SERVICOS";

void Falhar(const std::string& mensagem) { throw std::runtime_error(mensagem); }

std::string MensagemCatalogoInativo(int id) {
    return fmt::format(
        "O servico do catalogo (ID {}) nao foi encontrado ou esta inativo. Cadastre/ative-o na tela de catalogo "
        "fiscal de servicos.",
        id);
}

// Runs `trabalho` in the caller's transaction when one is running, else in one of its own that is
// committed at the end and rolled back on any error.
template <typename F>
auto NaTransacao(DbConnection& c, F trabalho) {
    DbTransaction& tr = c.Transaction();
    const bool propria = !tr.Active();
    if (propria) tr.StartTransaction();
    try {
        auto r = trabalho();
        if (propria) tr.Commit();
        return r;
    } catch (...) {
        if (propria && tr.Active()) tr.Rollback();
        throw;
    }
}

void InserirLinha(DbConnection& c, int idCabecalho, const TNFSeOSCreateRequest& r) {
    const int idLinha = ProximoIdGenerator(&c, kGenServicos);
    DbQuery q(c);
    q.SetSQL(
        "insert into OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_PARTICIPANTE, ID_OS_SERVICO, "
        "C_DT_ABERTURA, C_DT_FECHAMENTO, C_DESCRICAO, C_VALOR, C_ALT_PR_VENDA, C_VLR_DESCONTO, C_PORC_COMISSAO, "
        "C_VLR_COMISSAO, C_QUANTIDADE, C_UNITARIO) "
        "values (:ID, :CAB, :PART, :SERV, current_date, current_date, :DESCR, :VALOR, 'N', 0, 0, 0, 1, :UNIT)");
    q.Param("ID").SetInteger(idLinha);
    q.Param("CAB").SetInteger(idCabecalho);
    q.Param("PART").SetInteger(r.IdParticipante);
    q.Param("SERV").SetInteger(r.IdOSServicoCatalogo);
    q.Param("DESCR").SetString(r.ServicoDescricao);
    q.Param("VALOR").SetCurrency(r.ValorServico);
    q.Param("UNIT").SetCurrency(r.ValorServico);
    q.ExecSQL();
}

}  // namespace

TNFSeOSCreateRequest TNFSeOSCreateRequest::DefaultKeld() {
    TNFSeOSCreateRequest r;
    r.NumeroOS = 900001;
    r.TomadorNome = "EMPRESA MODELO DE SERVICOS LTDA";
    r.TomadorCpfCnpj = "98.765.432/0001-98";  // fictitious, valid check digits
    r.TomadorEndereco = "RUA DA CONSOLACAO";
    r.TomadorNumero = "0";
    r.TomadorBairro = "CENTRO";
    r.TomadorCidade = "SAO PAULO";
    r.TomadorCodigoMunicipio = "3550308";
    r.TomadorUF = "SP";
    r.TomadorCEP = "01301000";
    r.ServicoDescricao = "SUPORTE TECNICO EM SISTEMAS";
    r.ValorServico = Currency::FromInteger(250);
    return r;
}

int ProximoIdGenerator(DbConnection* AConnection, const std::string& AGenerator) {
    DbConnection& c = ConexaoObrigatoria(AConnection);
    if (AGenerator != kGenCabecalho && AGenerator != kGenServicos)
        throw std::invalid_argument("Gerador desconhecido: " + AGenerator);
    DbQuery q(c);
    q.SetSQL(fmt::format("select gen_id({}, 1) as ID from rdb$database", AGenerator), false);
    q.Open();
    return static_cast<int>(q.Field("ID").AsInt64());
}

bool ServicoCatalogoAtivo(DbConnection* AConnection, int AIdOSServicos) {
    DbConnection& c = ConexaoObrigatoria(AConnection);
    DbQuery q(c);
    q.SetSQL(
        "select first 1 ID_OS_SERVICOS from OS_SERVICOS where ID_OS_SERVICOS = :ID and C_TIPO = 'SERVICO' "
        "and (C_NFSE_ATIVO is null or C_NFSE_ATIVO = 'S')");
    q.Param("ID").SetInteger(AIdOSServicos);
    q.Open();
    return !q.Eof();
}

bool NumeroOSExiste(DbConnection* AConnection, int ANumeroOS) {
    DbConnection& c = ConexaoObrigatoria(AConnection);
    DbQuery q(c);
    q.SetSQL("select first 1 ID_OS_CABECALHO from OS_CABECALHO where C_NRO_OS = :NRO");
    q.Param("NRO").SetInteger(ANumeroOS);
    q.Open();
    return !q.Eof();
}

int CriarOS(DbConnection* AConnection, const TNFSeOSCreateRequest& r) {
    DbConnection& c = ConexaoObrigatoria(AConnection);
    if (r.NumeroOS < 1) Falhar("Numero da OS nao informado.");
    if (Trim(r.TomadorNome).empty()) Falhar("Nome do tomador nao informado.");
    if (r.ValorServico <= Currency()) Falhar("Valor do servico deve ser maior que zero.");
    if (r.IdOSServicoCatalogo < 1) Falhar("Selecione um servico do catalogo fiscal antes de criar a OS.");
    if (!ServicoCatalogoAtivo(&c, r.IdOSServicoCatalogo)) Falhar(MensagemCatalogoInativo(r.IdOSServicoCatalogo));
    if (NumeroOSExiste(&c, r.NumeroOS)) Falhar(fmt::format("Ja existe OS com numero {}.", r.NumeroOS));

    return NaTransacao(c, [&] {
        const int id = ProximoIdGenerator(&c, kGenCabecalho);
        {
            DbQuery q(c);
            q.SetSQL(
                "insert into OS_CABECALHO (ID_OS_CABECALHO, ID_PARTICIPANTE, C_NRO_OS, C_SITUACAO, C_DT_ABERTURA, "
                "C_DT_FECHAMENTO, C_TOTAL_PECAS, C_DESC_PECAS, C_LIQUIDO_PECAS, C_TOTAL_SERVICOS, C_DESC_SERVICOS, "
                "C_LIQUIDO_SERVICOS, C_TOTAL_OUTROS, C_DESC_OUTROS, C_LIQUIDO_OUTROS, C_SUBTOTAL, C_DESC_GERAL, "
                "C_TOTAL, C_OBS, C_NOME_PARTICIPANTE, C_ENDERECO, C_NRO_ENDERECO, C_BAIRRO, C_CIDADE, "
                "C_COD_CID_IBGE, C_ESTADO, C_CEP, C_FONE, C_INSC_RG, C_CNPJ_CPF, C_NOME_TIPO_OS, C_HORA_ABERTURA) "
                "values (:ID, :PART, :NRO, 'A', current_date, current_date, 0, 0, 0, :TOT_SERV, 0, :LIQ_SERV, 0, "
                "0, 0, :SUBTOTAL, 0, :TOTAL, 'OS criada pelo modulo Talvane', :NOME, :ENDER, :NUM, :BAIRRO, "
                ":CIDADE, :IBGE, :UF, :CEP, :FONE, :INSC, :DOC, 'SERVICO', current_time)");
            q.Param("ID").SetInteger(id);
            q.Param("PART").SetInteger(r.IdParticipante);
            q.Param("NRO").SetInteger(r.NumeroOS);
            for (const char* p : {"TOT_SERV", "LIQ_SERV", "SUBTOTAL", "TOTAL"}) q.Param(p).SetCurrency(r.ValorServico);
            q.Param("NOME").SetString(r.TomadorNome);
            q.Param("ENDER").SetString(r.TomadorEndereco);
            q.Param("NUM").SetString(r.TomadorNumero);
            q.Param("BAIRRO").SetString(r.TomadorBairro);
            q.Param("CIDADE").SetString(r.TomadorCidade);
            q.Param("IBGE").SetString(r.TomadorCodigoMunicipio);
            q.Param("UF").SetString(r.TomadorUF);
            q.Param("CEP").SetString(r.TomadorCEP);
            q.Param("FONE").SetString(r.TomadorFone);
            q.Param("INSC").SetString(Trim(r.TomadorInscricao));
            q.Param("DOC").SetString(r.TomadorCpfCnpj);
            q.ExecSQL();
        }
        InserirLinha(c, id, r);
        return id;
    });
}

void AtualizarOS(DbConnection* AConnection, int AIdOSCabecalho, const TNFSeOSCreateRequest& r) {
    DbConnection& c = ConexaoObrigatoria(AConnection);
    if (AIdOSCabecalho < 1) Falhar("OS invalida para atualizacao.");
    if (Trim(r.TomadorNome).empty()) Falhar("Nome do tomador nao informado.");
    if (r.ValorServico <= Currency()) Falhar("Valor do servico deve ser maior que zero.");
    if (r.IdOSServicoCatalogo < 1) Falhar("Selecione um servico do catalogo fiscal antes de salvar a OS.");
    if (!ServicoCatalogoAtivo(&c, r.IdOSServicoCatalogo)) Falhar(MensagemCatalogoInativo(r.IdOSServicoCatalogo));

    NaTransacao(c, [&] {
        {
            DbQuery q(c);
            q.SetSQL(
                "update OS_CABECALHO set ID_PARTICIPANTE = :PART, C_TOTAL_SERVICOS = :TOT_SERV, "
                "C_LIQUIDO_SERVICOS = :LIQ_SERV, C_SUBTOTAL = :SUBTOTAL, C_TOTAL = :TOTAL, "
                "C_NOME_PARTICIPANTE = :NOME, C_ENDERECO = :ENDER, C_NRO_ENDERECO = :NUM, C_BAIRRO = :BAIRRO, "
                "C_CIDADE = :CIDADE, C_COD_CID_IBGE = :IBGE, C_ESTADO = :UF, C_CEP = :CEP, C_FONE = :FONE, "
                "C_CNPJ_CPF = :DOC, C_INSC_RG = :INSC where ID_OS_CABECALHO = :ID");
            q.Param("PART").SetInteger(r.IdParticipante);
            for (const char* p : {"TOT_SERV", "LIQ_SERV", "SUBTOTAL", "TOTAL"}) q.Param(p).SetCurrency(r.ValorServico);
            q.Param("NOME").SetString(r.TomadorNome);
            q.Param("ENDER").SetString(r.TomadorEndereco);
            q.Param("NUM").SetString(r.TomadorNumero);
            q.Param("BAIRRO").SetString(r.TomadorBairro);
            q.Param("CIDADE").SetString(r.TomadorCidade);
            q.Param("IBGE").SetString(r.TomadorCodigoMunicipio);
            q.Param("UF").SetString(r.TomadorUF);
            q.Param("CEP").SetString(r.TomadorCEP);
            q.Param("FONE").SetString(r.TomadorFone);
            q.Param("DOC").SetString(r.TomadorCpfCnpj);
            q.Param("INSC").SetString(Trim(r.TomadorInscricao));
            q.Param("ID").SetInteger(AIdOSCabecalho);
            q.ExecSQL();
            // An order removed meanwhile (another workstation) must not get an orphan line and a
            // report of success.
            if (q.RowsAffected() == 0) Falhar(fmt::format("OS (ID {}) nao encontrada para atualizacao.", AIdOSCabecalho));
        }
        int idLinha = 0;
        {
            DbQuery q(c);
            q.SetSQL(
                "select first 1 ID_OS_CP_SERVICOS from OS_CP_SERVICOS where ID_OS_CABECALHO = :ID "
                "order by ID_OS_CP_SERVICOS");
            q.Param("ID").SetInteger(AIdOSCabecalho);
            q.Open();
            if (!q.Eof()) idLinha = static_cast<int>(q.Field(0).AsInt64());
        }
        if (idLinha == 0) {
            InserirLinha(c, AIdOSCabecalho, r);
        } else {
            DbQuery q(c);
            q.SetSQL(
                "update OS_CP_SERVICOS set ID_PARTICIPANTE = :PART, ID_OS_SERVICO = :SERV, C_DESCRICAO = :DESCR, "
                "C_VALOR = :VALOR, C_UNITARIO = :UNIT where ID_OS_CP_SERVICOS = :ID");
            q.Param("PART").SetInteger(r.IdParticipante);
            q.Param("SERV").SetInteger(r.IdOSServicoCatalogo);
            q.Param("DESCR").SetString(r.ServicoDescricao);
            q.Param("VALOR").SetCurrency(r.ValorServico);
            q.Param("UNIT").SetCurrency(r.ValorServico);
            q.Param("ID").SetInteger(idLinha);
            q.ExecSQL();
        }
        return 0;
    });
}

}  // namespace talvane
