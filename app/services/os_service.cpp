#include "app/services/os_service.h"

#include <stdexcept>

#include <fmt/format.h>

#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/documento_repository.h"
#include "app/data/nfse_helpers.h"
#include "app/data/os_repository.h"
#include "app/data/participante_repository.h"
#include "app/data/repository_base.h"
#include "app/services/catalogo_service.h"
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

using TCampoTexto = std::string TNFSeParticipanteDB::*;
// The register's text fields that the screen shows.
constexpr TCampoTexto kCamposDaTela[] = {
    &TNFSeParticipanteDB::Nome,           &TNFSeParticipanteDB::CnpjCpf,        &TNFSeParticipanteDB::InscricaoRG,
    &TNFSeParticipanteDB::Endereco,       &TNFSeParticipanteDB::Numero,         &TNFSeParticipanteDB::Bairro,
    &TNFSeParticipanteDB::Cidade,         &TNFSeParticipanteDB::CodigoMunicipio, &TNFSeParticipanteDB::UF,
    &TNFSeParticipanteDB::CEP,            &TNFSeParticipanteDB::NIF,            &TNFSeParticipanteDB::CidadeExterior,
    &TNFSeParticipanteDB::EstadoExterior, &TNFSeParticipanteDB::CodigoPostalExterior,
};

// Whether saving `a` or `b` writes the same register row (the repository trims texts and upper-cases the UF).
bool MesmoCadastro(const TNFSeParticipanteDB& a, const TNFSeParticipanteDB& b) {
    for (TCampoTexto c : kCamposDaTela)
        if (c == &TNFSeParticipanteDB::UF ? UpperCase(Trim(a.*c)) != UpperCase(Trim(b.*c)) : Trim(a.*c) != Trim(b.*c))
            return false;
    return Trim(a.Email) == Trim(b.Email) && a.Exterior == b.Exterior &&
           (!a.Exterior || (a.CodigoPais == b.CodigoPais && a.MotivoNaoNIF == b.MotivoNaoNIF));
}

struct TTomadorSincronizado {
    int IdParticipante = 0;
    std::string Sobre;  // what to log once the save is committed
};

// Brings the register in step with the taker of the screen, inside the caller's transaction.
// `idAtual` is the order's participant; `idNaTela` and `naTela` the participant whose data the
// form put on the screen and that data as it showed: only what the user changed since replaces
// the register's values. `semEnderecoExterior` tells whether a taker abroad lacks its address.
TTomadorSincronizado SincronizarTomador(DbConnection& conexao, const TNFSeParticipanteDB& tela, int idAtual,
                                        int idNaTela, const TNFSeParticipanteDB& naTela, bool& semEnderecoExterior) {
    TNFSeParticipanteRepository repo(&conexao);
    const std::string& documento = tela.CnpjCpf;
    const bool exterior = tela.Exterior;
    const bool temDigitos = !NormalizarCPFCNPJ(documento).empty();
    TNFSeParticipanteDB p;
    bool achou = false;
    if (temDigitos)
        achou = repo.BuscarPorDocumento(documento, p);
    else if (exterior && !tela.NIF.empty())
        achou = repo.BuscarPorNIF(tela.NIF, p);
    else if (exterior && idAtual > 0)
        achou = repo.BuscarPorId(idAtual, p);
    if (!achou && exterior && !temDigitos) achou = repo.BuscarExteriorPorNomePais(tela.Nome, tela.CodigoPais, p);
    if (!achou) p = TNFSeParticipanteDB::Empty();
    const TNFSeParticipanteDB gravado = p;

    // A register the form filled the screen from keeps what the user left as it was shown; typed by
    // hand, the screen is the taker.
    const bool daTela = achou && idNaTela > 0 && p.IdParticipante == idNaTela;
    const auto alterado = [&](auto campo) { return !daTela || tela.*campo != naTela.*campo; };
    for (TCampoTexto c : kCamposDaTela)
        if (alterado(c)) p.*c = tela.*c;
    if (alterado(&TNFSeParticipanteDB::Exterior)) p.Exterior = tela.Exterior;
    if (alterado(&TNFSeParticipanteDB::CodigoPais)) p.CodigoPais = tela.CodigoPais;
    if (alterado(&TNFSeParticipanteDB::MotivoNaoNIF)) p.MotivoNaoNIF = tela.MotivoNaoNIF;
    if (!p.Exterior) {
        p.CodigoPais = 0;
        p.NIF.clear();
        p.CidadeExterior.clear();
        p.EstadoExterior.clear();
        p.CodigoPostalExterior.clear();
        p.MotivoNaoNIF = -1;
    }

    if (const std::string problema = TNFSeParticipanteRepository::Validar(p); !problema.empty())
        throw std::runtime_error(problema);
    semEnderecoExterior =
        exterior && (p.CidadeExterior.empty() || p.EstadoExterior.empty() || p.CodigoPostalExterior.empty());
    TTomadorSincronizado r;
    if (achou && MesmoCadastro(p, gravado)) {
        r.IdParticipante = p.IdParticipante;
        r.Sobre = fmt::format("Cadastro do cliente (ID {}) mantido: nada nele mudou na tela.", r.IdParticipante);
        return r;
    }
    r.IdParticipante = repo.Salvar(p);
    r.Sobre = achou ? fmt::format("Cadastro do cliente (ID {}) sincronizado com os dados atuais da tela.",
                                  r.IdParticipante)
                    : fmt::format("Novo cliente cadastrado (ID {}).", r.IdParticipante);
    return r;
}

// Nothing of the taker typed: an order for a consumer not identified, with no client to register.
bool SemTomador(const TNFSeParticipanteDB& tela) {
    for (TCampoTexto c : kCamposDaTela)
        if (!Trim(tela.*c).empty()) return false;
    return Trim(tela.Email).empty() && !tela.Exterior;
}

// Why the order may not change now, empty when it may: its note is issued, or an attempt of it
// may have been (the next emission asks the environment and sends that attempt's signed DPS
// again as it went, whatever the order says by then).
std::string MotivoOSTravada(DbConnection& c, int id) {
    if (TOSRepository(&c).PossuiNFSeAutorizada(id))
        return "Esta OS ja tem NFS-e autorizada e nao pode ser alterada.";
    for (const TNFSeDocumentoDB& d : TNFSeDocumentoRepository(&c).ListarTentativasEmAberto(id)) {
        switch (SituacaoDaTentativa(d.Status, d.CodigoErro)) {
            case TTentativaGravada::SemDesfecho:
                return fmt::format(
                    "A emissao desta OS (RPS {}) ficou sem resposta certa do ambiente nacional: a NFS-e pode "
                    "ter sido emitida com os dados que a OS tem agora, por isso ela nao pode ser alterada. "
                    "Transmita a OS em \"Emitir NFS-e por OS\": o programa confere com o ambiente nacional "
                    "antes de enviar qualquer coisa.",
                    d.NumeroRPS);
            case TTentativaGravada::SemNotaParaDps:
                return fmt::format(
                    "A DPS desta OS (RPS {}) ja foi enviada ao ambiente nacional, que nao tem NFS-e para ela; "
                    "a proxima emissao envia de novo essa mesma DPS, com os dados que a OS tem agora, por isso "
                    "ela nao pode ser alterada. Para emitir a NFS-e com outros dados, crie uma nova OS.",
                    d.NumeroRPS);
            case TTentativaGravada::Preparada:
            case TTentativaGravada::NadaEmitido:
            case TTentativaGravada::Encerrada:
                break;
        }
    }
    return {};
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
        if (const std::string motivo = MotivoOSTravada(c, AIdOSCabecalho); !motivo.empty()) Falhar(motivo);
        // An order removed meanwhile (another workstation) must not get an orphan line and a report
        // of success.
        if (!TOSRepository(&c).Atualizar(AIdOSCabecalho, r))
            Falhar(fmt::format("OS (ID {}) nao encontrada para atualizacao.", AIdOSCabecalho));
        return 0;
    });
}

std::vector<TOSResumoNFSe> TNFSeOSService::ListarElegiveis(const std::string& AFiltro, int ALimite, int AInicio) {
    return TOSRepository(&FConexao).ListarElegiveis(AFiltro, ALimite, AInicio);
}

std::vector<TOSResumoNFSe> TNFSeOSService::ListarTodas(const std::string& AFiltro, int ALimite, int AInicio) {
    return TOSRepository(&FConexao).ListarTodas(AFiltro, ALimite, AInicio);
}

bool TNFSeOSService::Carregar(int AIdOSCabecalho, TOSCabecalhoNFSe& AOS, std::vector<TOSServicoNFSe>& AServicos) {
    TOSRepository repo(&FConexao);
    if (!repo.CarregarCabecalho(AIdOSCabecalho, AOS)) return false;
    AServicos = repo.CarregarServicos(AIdOSCabecalho);
    return true;
}

bool TNFSeOSService::PossuiNFSeAutorizada(int AIdOSCabecalho) {
    return TOSRepository(&FConexao).PossuiNFSeAutorizada(AIdOSCabecalho);
}

std::string TNFSeOSService::MotivoParaNaoAlterar(int AIdOSCabecalho) {
    return NaTransacao(FConexao, [&] { return MotivoOSTravada(FConexao, AIdOSCabecalho); });
}

int TNFSeOSService::RpsDaDpsAEnviarDeNovo(int AIdOSCabecalho) {
    return NaTransacao(FConexao, [&] {
        TNFSeDocumentoRepository docs(&FConexao);
        const std::vector<TNFSeDocumentoDB> abertas = docs.ListarTentativasEmAberto(AIdOSCabecalho);
        if (abertas.empty()) return 0;
        // The emission reuses the newest and sends its DPS again when it may have been issued.
        const TNFSeDocumentoDB& ultima = abertas.back();
        const TTentativaGravada t = SituacaoDaTentativa(ultima.Status, ultima.CodigoErro);
        if (t != TTentativaGravada::SemDesfecho && t != TTentativaGravada::SemNotaParaDps) return 0;
        return docs.CarregarXMLEnvio(ultima.IdNFSeDocumento).empty() ? 0 : ultima.NumeroRPS;
    });
}

std::vector<TNFSeServicoCatalogoDB> TNFSeOSService::CatalogoAtivo() {
    return TNFSeCatalogoService(FConexao).Listar("", true);
}

bool TNFSeOSService::ServicoDoCatalogo(int AIdOSServicos, TNFSeServicoCatalogoDB& AServico) {
    return TNFSeCatalogoService(FConexao).BuscarPorId(AIdOSServicos, AServico);
}

bool TNFSeOSService::BuscarCliente(const std::string& ADocumento, const std::string& ANIF, bool APorNIF,
                                   TNFSeParticipanteDB& AP, std::string& AFone) {
    TNFSeParticipanteRepository repo(&FConexao);
    if (!(APorNIF ? repo.BuscarPorNIF(ANIF, AP) : repo.BuscarPorDocumento(ADocumento, AP))) return false;
    AFone = TOSRepository(&FConexao).UltimoFoneDoParticipante(AP.IdParticipante);
    return true;
}

void TNFSeOSService::Salvar(const TNFSeOSGravacaoTela& g, TNFSeOSGravada& AGravada) {
    DbTransaction& transacao = FConexao.Transaction();
    const bool propria = !transacao.Active();
    if (propria) transacao.StartTransaction();
    try {
        TTomadorSincronizado tomador;
        if (SemTomador(g.Tomador))
            tomador.Sobre = "OS sem tomador (consumidor nao identificado): a NFS-e sai sem tomador, o "
                            "que so vale sem retencao.";
        else
            tomador = SincronizarTomador(FConexao, g.Tomador, g.IdParticipanteAntes, g.IdTomadorNaTela,
                                         g.TomadorNaTela, AGravada.SemEnderecoExterior);
        if (!g.ValorLido) throw EValorOSIlegivel{};
        TNFSeOSCreateRequest r = g.Pedido;
        r.IdParticipante = tomador.IdParticipante;
        if (g.Editar)
            AtualizarOS(&FConexao, g.IdOSCabecalho, r);
        else
            AGravada.IdOSCabecalho = CriarOS(&FConexao, r);
        if (g.Editar) AGravada.IdOSCabecalho = g.IdOSCabecalho;
        if (propria) transacao.Commit();
        AGravada.IdParticipante = tomador.IdParticipante;
        AGravada.SobreTomador = std::move(tomador.Sobre);
    } catch (...) {
        if (propria && transacao.Active()) transacao.Rollback();
        throw;
    }
}

}  // namespace talvane
