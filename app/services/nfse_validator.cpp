/*
 * Each validator tests the fields of its request and puts one message per problem into a local
 * list, which Resultado turns into Ok or into a failure under a code and a summary.
 * ValidarNotaParaEnvio starts from the messages of ValidarNota and adds those of three further
 * checks, so both answer with the same code. CombinarValidacoes joins two finished results, such
 * as a configuration's and a note's. The requests are only read and nothing is kept between calls,
 * so the validators need no order among themselves.
 */
#include "app/services/nfse_validator.h"

#include "app/data/nfse_config_repository.h"
#include "app/data/nfse_helpers.h"
#include "app/services/leiaute_dps.h"
#include "app/services/nfse_textos_dps.h"
#include "app/services/regras_recepcao.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {
namespace {

// The list alone decides: a check refuses by adding a message, and there is no other flag to set.
// `codigo` and `resumo` are used only when the list has something in it.
TNFSeResultadoValidacao Resultado(const std::vector<std::string>& erros, const char* codigo,
                                  const char* resumo) {
    if (erros.empty()) return TNFSeResultadoValidacao::Ok();
    return TNFSeResultadoValidacao::Falha(codigo, resumo, erros);
}

}  // namespace

void AdicionarErro(std::vector<std::string>& erros, const std::string& mensagem) {
    erros.push_back(mensagem);
}

TNFSeResultadoValidacao ValidarConfig(const TNFSeConfig& c) {
    std::vector<std::string> e;
    if (!EhCNPJ(c.CNPJ)) AdicionarErro(e, "CNPJ do emitente inválido ou não informado.");
    if (!TemTexto(c.RazaoSocial)) AdicionarErro(e, "Razão social do emitente não informada.");
    // A configuration that leaves the municipal registration out of the DPS may have it empty.
    if (!c.OmitirIMNaDPS && !TemTexto(c.IM)) AdicionarErro(e, "Inscrição municipal do emitente não informada.");
    if (TemTexto(c.CodigoMunicipio)) {
        // Only the count of digits is tested, not whether the municipality exists: "355030" has
        // six and is refused. An empty code takes the other branch, so it gets one message and not
        // two.
        if (SomenteDigitos(c.CodigoMunicipio).size() != 7)
            AdicionarErro(e, "Código do município deve ter 7 dígitos (código IBGE).");
    } else {
        AdicionarErro(e, "Código do município do emitente não informado.");
    }
    if (!TemTexto(c.UF)) AdicionarErro(e, "UF do emitente não informada.");
    // The certificate is named by path or by serial number. A path brings its own checks even when
    // a serial number is there too; a serial number alone is asked for neither file nor password.
    const bool temCaminho = TemTexto(c.CertificadoCaminho);
    if (!temCaminho && !TemTexto(c.CertificadoNumeroSerie))
        AdicionarErro(e, "Informe CertificadoCaminho ou CertificadoNumeroSerie.");
    if (temCaminho) {
        // A station reads another station's path and password when it keeps none of its own: the
        // user is told where to give this station its own.
        if (!FileExists(c.CertificadoCaminho))
            AdicionarErro(e, "Arquivo do certificado não encontrado: " + c.CertificadoCaminho +
                                 (c.CertificadoCaminhoCompartilhado
                                      ? " (caminho gravado por outra estação). Nesta estação, abra \"Configuracoes "
                                        "de emissao\" no menu, clique em \"Usar certificado da Empresa\" e salve."
                                      : ""));
        // Tested even when the file was not found, so that the user learns of both problems in one
        // go.
        if (!TemTexto(c.CertificadoSenha))
            AdicionarErro(e, c.CertificadoSenhaDeOutraEstacao
                                 ? "A senha do certificado foi gravada por outra estação (ou outro usuário) e não "
                                   "abre nesta. Abra \"Configuracoes de emissao\" no menu, digite a senha do "
                                   "certificado e salve: ela fica guardada nesta estação."
                                 : "Senha do certificado não informada.");
    }
    if (c.NumeroLote <= 0) AdicionarErro(e, "Número do lote deve ser maior que zero.");
    if (c.Timeout <= 0) AdicionarErro(e, "Timeout deve ser maior que zero.");
    return Resultado(e, "CONFIG_INVALIDA", "Configuração inválida.");
}

TNFSeResultadoValidacao ValidarNota(const TNFSeNota& n) {
    std::vector<std::string> e;
    if (!TemTexto(n.NumeroRPS)) AdicionarErro(e, "Número do RPS não informado.");
    if (!TemTexto(n.SerieRPS)) AdicionarErro(e, "Série do RPS não informada.");
    if (n.DataEmissao <= 0) AdicionarErro(e, "Data de emissão não informada.");
    if (n.Competencia <= 0) AdicionarErro(e, "Competência não informada.");
    // A note may have no taker at all (the reception rules ask for one where a withholding needs it);
    // a taker named by half is an error.
    const bool semTomador = !n.Tomador.Exterior && !TemTexto(n.Tomador.RazaoSocial) &&
                            SomenteDigitos(n.Tomador.CPFCNPJ).empty();
    if (!semTomador && !TemTexto(n.Tomador.RazaoSocial)) AdicionarErro(e, "Razão social do tomador não informada.");
    // A taker abroad is named by its tax number there (NIF), or by the reason it has none.
    if (n.Tomador.Exterior) {
        // Reasons 1 and 2 excuse a missing NIF; any other value, 0 included, does not. CPF and
        // CNPJ are tested in the other branch, so a taker abroad is not asked for one.
        if (!TemTexto(n.Tomador.NIF) && n.Tomador.MotivoNaoNIF != 1 && n.Tomador.MotivoNaoNIF != 2)
            AdicionarErro(e, "Tomador no exterior: informe o NIF (número de identificação fiscal no país do tomador) "
                             "ou o motivo de não tê-lo (dispensado ou não exigido) no cadastro do cliente.");
    } else if (!semTomador && !EhCPF(n.Tomador.CPFCNPJ) && !EhCNPJ(n.Tomador.CPFCNPJ)) {
        AdicionarErro(e, "CPF/CNPJ do tomador inválido ou não informado.");
    }
    // One of the two is enough; the message comes only when both are blank.
    if (!TemTexto(n.Servico.CodigoServico) && !TemTexto(n.Servico.ItemListaServico))
        AdicionarErro(e, "Informe CodigoServico ou ItemListaServico.");
    if (!TemTexto(n.Servico.Discriminacao)) AdicionarErro(e, "Discriminação do serviço não informada.");
    if (n.Servico.ValorServicos <= Currency()) AdicionarErro(e, "Valor dos serviços deve ser maior que zero.");
    // The NBS is demanded by the classification: without a cClassTrib, an empty or short NBS
    // passes here.
    if (TemTexto(n.Servico.IBSCBSClassTrib) && SomenteDigitos(n.Servico.IBSCBSNBS).size() != 9)
        AdicionarErro(e,
                      "Código NBS (9 dígitos) não informado ou inválido: obrigatório sempre que o cClassTrib "
                      "do IBS/CBS está preenchido. Configure-o na tela \"Reforma Tributária (IBS/CBS)\".");
    return Resultado(e, "NOTA_INVALIDA", "Dados da nota inválidos.");
}

// The verdict is made anew from the whole list, so a note that ValidarNota accepts can still fail
// here. The configuration is read for the note's sake only: its own checks are those of
// ValidarConfig, which this does not call.
TNFSeResultadoValidacao ValidarNotaParaEnvio(const TNFSeConfig& c, const TNFSeNota& n) {
    TNFSeResultadoValidacao v = ValidarNota(n);
    std::vector<std::string> e = v.Mensagens;
    for (const auto& m : ConferirTextosSimples(c, n)) AdicionarErro(e, m);
    for (const auto& m : ConferirRegrasRecepcao(c, n)) AdicionarErro(e, m);
    // The layout of the environment decides whether a CNPJ may carry letters.
    if (const std::string r = RecusaCnpjAlfanumerico(c, n, LeiauteValido(Trim(c.LeiauteDPS), c.Ambiente)); !r.empty())
        AdicionarErro(e, r);
    return Resultado(e, "NOTA_INVALIDA", "Dados da nota inválidos.");
}

TNFSeResultadoValidacao ValidarConsulta(const TNFSeConsulta& q) {
    std::vector<std::string> e;
    // The period is not an identifier: a query with dates alone is refused.
    if (!TemTexto(q.NumeroNFSe) && !TemTexto(q.NumeroRPS) && !TemTexto(q.Protocolo) &&
        !TemTexto(q.CodigoVerificacao) && !TemTexto(q.ChaveAcesso))
        AdicionarErro(e, "Informe ao menos um identificador para consulta.");
    // An end at zero is open and is not compared. Equal ends pass, which allows a period of a
    // single day.
    if (q.PeriodoInicial > 0 && q.PeriodoFinal > 0 && q.PeriodoInicial > q.PeriodoFinal)
        AdicionarErro(e, "PeriodoInicial não pode ser maior que PeriodoFinal.");
    return Resultado(e, "CONSULTA_INVALIDA", "Dados insuficientes para consulta.");
}

TNFSeResultadoValidacao ValidarCancelamento(const TNFSeCancelamento& c) {
    std::vector<std::string> e;
    if (!TemTexto(c.Motivo)) AdicionarErro(e, "Motivo do cancelamento não informado.");
    if (!TemTexto(c.ChaveAcesso))
        AdicionarErro(e, "Chave de acesso da NFS-e não informada (obrigatória para cancelar no Padrão Nacional).");
    // A closed set: a code left at 0 is refused like any unknown one. The message spells out the
    // same three codes, so the two must change together.
    if (c.CodigoMotivo != 1 && c.CodigoMotivo != 2 && c.CodigoMotivo != 9)
        AdicionarErro(e,
                      "Código de cancelamento inválido (use 1=Erro na emissão, 2=Serviço não prestado ou 9=Outros).");
    return Resultado(e, "CANCELAMENTO_INVALIDO", "Dados insuficientes para cancelamento.");
}

TNFSeResultadoValidacao ValidarConsultaEvento(const TNFSeConsultaEvento& q) {
    std::vector<std::string> e;
    if (!TemTexto(q.ChaveAcesso)) AdicionarErro(e, "Chave de acesso da NFS-e não informada.");
    if (!TemTexto(q.TipoEvento))
        AdicionarErro(e,
                      "Tipo do evento não informado (obrigatório - a consulta sem tipo não é aceita pelo "
                      "ambiente nacional).");
    return Resultado(e, "CONSULTA_EVENTO_INVALIDA", "Dados insuficientes para consultar o evento.");
}

// Success is read from `Sucesso`, not from the lists. The codes and summaries of the parts are
// dropped: CONFIG_INVALIDA with two messages and NOTA_INVALIDA with three become one VALIDACAO
// with five.
TNFSeResultadoValidacao CombinarValidacoes(const TNFSeResultadoValidacao& primeira,
                                           const TNFSeResultadoValidacao& segunda) {
    if (primeira.Sucesso && segunda.Sucesso) return TNFSeResultadoValidacao::Ok();
    std::vector<std::string> todas = primeira.Mensagens;
    todas.insert(todas.end(), segunda.Mensagens.begin(), segunda.Mensagens.end());
    return TNFSeResultadoValidacao::Falha("VALIDACAO", "Foram encontrados erros de validação.", todas);
}

}  // namespace talvane
