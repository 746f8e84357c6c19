#include "ui/frm_os_criar.h"

#include <stdexcept>

#include <fmt/format.h>

#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/os_repository.h"
#include "app/data/repository_base.h"
#include "app/services/os_nfse_mapper.h"
#include "platform/text.h"

namespace talvane {

namespace {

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

// The order's observation column of the ERP's table.
constexpr std::size_t kMaxObservacaoOS = 100;

// The order's description and observation reach the note's description with the order's number,
// the quantity and the value: all of it must fit there. Refused in words, before the database's
// truncation error or the national environment's schema.
void VerificarTextos(const TNFSeOSCreateRequest& r) {
    const std::size_t obs = Utf8Length(r.Observacao);
    if (obs > kMaxObservacaoOS)
        Falhar(fmt::format("A observacao na OS tem {} caracteres (contando as quebras de linha); o maximo e {}.", obs,
                           kMaxObservacaoOS));
    TOSCabecalhoNFSe os;
    os.NumeroOS = r.NumeroOS;
    os.Observacao = r.Observacao;
    TOSServicoNFSe linha;
    linha.Descricao = r.ServicoDescricao;
    linha.Quantidade = Currency::FromInteger(1);
    linha.Valor = r.ValorServico;
    if (const std::string motivo = ConferirTamanhoDescricao(MontarDiscriminacao(os, {linha})); !motivo.empty())
        Falhar(motivo);
}

// A consumer not identified (neither name nor CPF/CNPJ) makes an order without a taker; its note
// goes out without one where no withholding needs it.
void VerificarTomador(const TNFSeOSCreateRequest& r) {
    if (Trim(r.TomadorNome).empty() && !Trim(r.TomadorCpfCnpj).empty()) Falhar("Nome do tomador nao informado.");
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
    return TOSRepository(&ConexaoObrigatoria(AConnection)).ProximoId(AGenerator);
}

bool ServicoCatalogoAtivo(DbConnection* AConnection, int AIdOSServicos) {
    return TOSRepository(&ConexaoObrigatoria(AConnection)).ServicoCatalogoAtivo(AIdOSServicos);
}

bool NumeroOSExiste(DbConnection* AConnection, int ANumeroOS) {
    return TOSRepository(&ConexaoObrigatoria(AConnection)).NumeroExiste(ANumeroOS);
}

int CriarOS(DbConnection* AConnection, const TNFSeOSCreateRequest& r) {
    DbConnection& c = ConexaoObrigatoria(AConnection);
    if (r.NumeroOS < 1) Falhar("Numero da OS nao informado.");
    VerificarTomador(r);
    if (r.ValorServico <= Currency()) Falhar("Valor do servico deve ser maior que zero.");
    VerificarTextos(r);
    if (r.IdOSServicoCatalogo < 1) Falhar("Selecione um servico do catalogo fiscal antes de criar a OS.");
    if (!ServicoCatalogoAtivo(&c, r.IdOSServicoCatalogo)) Falhar(MensagemCatalogoInativo(r.IdOSServicoCatalogo));
    if (NumeroOSExiste(&c, r.NumeroOS)) Falhar(fmt::format("Ja existe OS com numero {}.", r.NumeroOS));

    return NaTransacao(c, [&] { return TOSRepository(&c).Inserir(r); });
}

void AtualizarOS(DbConnection* AConnection, int AIdOSCabecalho, const TNFSeOSCreateRequest& r) {
    DbConnection& c = ConexaoObrigatoria(AConnection);
    if (AIdOSCabecalho < 1) Falhar("OS invalida para atualizacao.");
    VerificarTomador(r);
    if (r.ValorServico <= Currency()) Falhar("Valor do servico deve ser maior que zero.");
    VerificarTextos(r);
    if (r.IdOSServicoCatalogo < 1) Falhar("Selecione um servico do catalogo fiscal antes de salvar a OS.");
    if (!ServicoCatalogoAtivo(&c, r.IdOSServicoCatalogo)) Falhar(MensagemCatalogoInativo(r.IdOSServicoCatalogo));

    NaTransacao(c, [&] {
        // An order removed meanwhile (another workstation) must not get an orphan line and a report
        // of success.
        if (!TOSRepository(&c).Atualizar(AIdOSCabecalho, r))
            Falhar(fmt::format("OS (ID {}) nao encontrada para atualizacao.", AIdOSCabecalho));
        return 0;
    });
}

}  // namespace talvane
