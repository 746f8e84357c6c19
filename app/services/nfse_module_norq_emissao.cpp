// The emission: the engine component configured and filled, the unitary emission, a detailed
// diagnosis of the answer in the log, and the decision whether the answer proves an authorized
// NFS-e, with its signed XML and DANFSe.
#include <algorithm>

#include "danfse/danfse_component.h"
#include "nfse/engine/nacional_leiaute.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/model/notas_fiscais.h"
#include <fmt/format.h>

#include "app/data/nfse_helpers.h"
#include "app/services/leiaute_dps.h"
#include "app/services/nfse_logger.h"
#include "app/services/nfse_module_norq.h"
#include "app/services/nfse_module_norq_detail.h"
#include "nfse/engine/nacional_rest.h"
#include "nfse/engine/provider_nacional.h"
#include "platform/cpf_cnpj.h"
#include "platform/files.h"

namespace talvane {

namespace {

constexpr const char* kNorq = "NORQ";
constexpr const char* kInfo = "INFO";

// Passes the engine's own log lines to the call's log as "NORQ" lines and lets the engine go on
// with its own handling of them.
class TNFSeNorqLogBridge {
public:
    explicit TNFSeNorqLogBridge(TNFSeLogEvent AOnLog) : FOnLog(std::move(AOnLog)) {}
    void HandleLog(const std::string& ALogLine, bool& Tratado) {
        if (FOnLog && TemTexto(ALogLine)) FOnLog(kNorq, ALogLine);
        Tratado = false;
    }

private:
    TNFSeLogEvent FOnLog;
};

// Detaches the bridge whatever happens.
class TLigacaoLog {
public:
    TLigacaoLog(TNorqNFSeX& c, TNFSeNorqLogBridge& ponte) : FComponente(c) {
        FComponente.OnGerarLog = [&ponte](const std::string& linha, bool& tratado) { ponte.HandleLog(linha, tratado); };
    }
    ~TLigacaoLog() { FComponente.OnGerarLog = nullptr; }
    TLigacaoLog(const TLigacaoLog&) = delete;
    TLigacaoLog& operator=(const TLigacaoLog&) = delete;

private:
    TNorqNFSeX& FComponente;
};

std::string Valor(const std::string& nome, const std::string& valor) {
    return TemTexto(valor) ? nome + ": " + valor : nome + ": (vazio)";
}

}  // namespace

namespace norq {

std::string PreviaDoLog(const std::string& nome, const std::string& texto) {
    std::string linha = nome + ": " + std::to_string(Utf8Length(texto)) + " chars";
    // The preview is the text trimmed, its line ends as spaces, cut at 500 characters. Line ends are
    // blanks and stay blanks, so trimming first trims the same; and a piece of 2048 bytes holds more
    // than 500 characters whatever it holds (four bytes a character, a line end two bytes one space),
    // so only that piece of a document is mapped.
    constexpr std::size_t kMaximo = 500, kPedaco = 4 * (kMaximo + 12);
    const std::string_view aparado = TrimView(texto);
    const std::string_view pedaco = aparado.substr(0, kPedaco);
    std::string plano;
    plano.reserve(pedaco.size());
    // The runs between line ends go whole; the next CR and the next LF are each looked for again only
    // once passed.
    std::size_t cr = pedaco.find('\r'), lf = pedaco.find('\n');
    for (std::size_t i = 0; i < pedaco.size();) {
        if (cr < i) cr = pedaco.find('\r', i);
        if (lf < i) lf = pedaco.find('\n', i);
        const std::size_t j = std::min({cr, lf, pedaco.size()});
        plano.append(pedaco.substr(i, j - i));
        if (j == pedaco.size()) break;
        const bool crlf = pedaco[j] == '\r' && j + 1 < pedaco.size() && pedaco[j + 1] == '\n';
        plano += pedaco[j] == '\r' && !crlf ? '\r' : ' ';
        i = j + (crlf ? 2 : 1);
    }
    // A CR cut from its LF at the piece's end is past the 500 characters kept.
    if (!plano.empty()) {
        if (Utf8Length(plano) > kMaximo) plano = Utf8Left(plano, kMaximo) + "...";
        linha += "\n" + nome + " preview: " + plano;
    }
    return linha;
}

}  // namespace norq

void TNFSeModuleNorq::ExecutarEmissao(TNorqNFSeX& AComponente, const std::string& ALote) {
    AComponente.Emitir(ALote, TmodoEnvio::meUnitario, false);
}

void TNFSeModuleNorq::DoEmitir(const TNFSeConfig& AConfig, const TNFSeNota& ANota, TNFSeResultadoEmissao& AResultado) {
    ConfigurarLog(NormalizarDiretorio(AConfig.DiretorioXml), true);
    DoLog(kInfo, "Iniciando emissão via NorqNFSeX no Padrão Nacional.");
    Emitir(AConfig, ANota, AResultado);
}

void TNFSeModuleNorq::DiagnosticarEmissao(TNorqNFSeX& c) {
    // The lines are gathered and go to the log together, those gathered before a failure too.
    std::vector<std::string> linhas;
    linhas.reserve(40);
    try {
        ColetarDiagnostico(c, linhas);
    } catch (...) {
        DoLogLinhas(kNorq, linhas);
        throw;
    }
    DoLogLinhas(kNorq, linhas);
}

void TNFSeModuleNorq::ColetarDiagnostico(TNorqNFSeX& c, std::vector<std::string>& linhas) {
    const TNFSeEmiteResponse& r = c.WebService().Emite;
    auto log = [&linhas](std::string linha) { linhas.push_back(std::move(linha)); };
    log("Retorno Norq WebService.Emite");
    log(Valor("ModoEnvio", std::string(NomeDoValor(r.ModoEnvio))));
    log(Valor("NumeroLote", r.NumeroLote));
    log(Valor("Protocolo", r.Protocolo));
    log(Valor("NumeroNota", r.NumeroNota));
    log(Valor("SerieNota", r.SerieNota));
    log(Valor("CodigoVerificacao", r.CodigoVerificacao));
    log("CodVerificacao: (propriedade nao encontrada)");
    log(Valor("Link", r.Link));
    log(Valor("LinkVerificacao", r.LinkVerificacao));
    log(Valor("Status", std::to_string(r.Status)));
    log(Valor("Situacao", r.Situacao));
    log(Valor("DescSituacao", r.DescSituacao));
    log(std::string("Sucesso: ") + (r.Sucesso ? "True" : "False"));
    log(Valor("ArquivoEnvio", r.ArquivoEnvio));
    log(Valor("ArquivoRetorno", r.ArquivoRetorno));
    // Each preview is its own line of the log.
    for (const auto& [nome, texto] : {std::pair<const char*, const std::string*>{"XmlEnvio", &r.XmlEnvio()},
                                      {"XmlRetorno", &r.XmlRetorno()},
                                      {"EnvelopeEnvio", &r.EnvelopeEnvio},
                                      {"EnvelopeRetorno", &r.EnvelopeRetorno},
                                      {"HtmlRetorno", &r.HtmlRetorno}}) {
        const std::string previa = norq::PreviaDoLog(nome, *texto);
        const auto quebra = previa.find('\n');
        log(previa.substr(0, quebra));
        if (quebra != std::string::npos) log(previa.substr(quebra + 1));
    }
    log("Erros.Count: " + std::to_string(r.Erros.Count()));
    log("Alertas.Count: " + std::to_string(r.Alertas.Count()));
    log("Resumos.Count: " + std::to_string(r.Resumos.Count()));
    TNotaFiscal* nota = norq::PrimeiraNota(c);
    if (!nota) {
        log("NotasFiscais.Count: 0");
        return;
    }
    const TNFSe& d = nota->NFSe();
    log("NotasFiscais.Count: " + std::to_string(c.NotasFiscais().Count()));
    log(Valor("NotasFiscais[0].NomeArq", nota->NomeArq));
    log("NotasFiscais[0].XmlNfse: " + std::to_string(Utf8Length(nota->XmlNfse())) + " chars");
    log(Valor("NFSe.Numero", d.Numero));
    log(Valor("NFSe.CodigoVerificacao", d.CodigoVerificacao));
    log(Valor("Servico.Discriminacao", Utf8Left(d.Servico.Discriminacao, 300)));
}

// The environment refused the DPS by its schema and named an element of the other layout: a refusal
// by E1235 is certain (nothing was issued), so the same DPS (same Id, number and dhEmi, from the same
// document) goes once more in that layout. Any other answer stands as it came.
void TNFSeModuleNorq::ReenviarNoLeiautePedido(const TNFSeConfig& AConfig, const TNFSeNota& ANota, TNorqNFSeX& c,
                                              TNFSeResultadoEmissao& AResultado) {
    auto enviada = [&c]() -> std::string {
        TNotaFiscal* n = norq::PrimeiraNota(c);
        return n && !c.WebService().Emite.EnvelopeEnvio.empty() ? n->XmlRps : std::string();
    };
    const std::string primeira = enviada();
    if (primeira.empty()) return;
    const TLeiauteNacional leiauteEnviado = LeiauteDaDps(primeira);
    AResultado.LeiauteEnviado = norq::CodigoDoLeiaute(leiauteEnviado);
    const std::optional<TLeiauteNacional> pedido = norq::LeiautePedidoPorE1235(c, c.WebService().Emite, primeira);
    if (!pedido) return;
    AResultado.LeiautePedido = norq::CodigoDoLeiaute(*pedido);
    const std::string ambiente = AConfig.Ambiente == 1 ? "produção" : "produção restrita";
    const std::string antes = NomeDoLeiauteDPS(norq::CodigoDoLeiaute(leiauteEnviado));
    const std::string depois = NomeDoLeiauteDPS(AResultado.LeiautePedido);
    if (const std::string recusa = RecusaCnpjAlfanumerico(AConfig, ANota, AResultado.LeiautePedido); !recusa.empty()) {
        AResultado.AvisoLeiaute = "O Ambiente Nacional (" + ambiente + ") recusou a DPS no leiaute de " + antes +
                                  " e pediu o de " + depois + ". " + recusa;
        DoLog(kInfo, AResultado.AvisoLeiaute);
        return;
    }
    DoLog(kInfo, "O Ambiente Nacional recusou a DPS " + norq::IdDpsDe(primeira) + " pelo leiaute (E1235) e pediu o de " +
                     depois + ": a mesma DPS vai de novo nesse leiaute.");
    c.Configuracoes().Geral().SetLeiauteNacional(*pedido);
    if (TNotaFiscal* n = norq::PrimeiraNota(c)) {
        n->XmlRps.clear();
        n->XmlRpsPronto = false;
    }
    ExecutarEmissao(c, std::to_string(AConfig.NumeroLote));
    AResultado.ReenviadaNoOutroLeiaute = true;
    const std::string segunda = enviada();
    if (!segunda.empty()) AResultado.LeiauteEnviado = norq::CodigoDoLeiaute(LeiauteDaDps(segunda));
    AResultado.AvisoLeiaute = "O Ambiente Nacional (" + ambiente + ") recusou a DPS no leiaute de " + antes +
                              " e pediu o de " + depois + ": a mesma DPS (mesmo número) foi enviada de novo no leiaute de " +
                              depois + ", que passa a ser usado para a " + ambiente + " em todas as estações.";
    // The environment may have turned back meanwhile: its last word is the one kept, with no third send.
    if (const auto outra = norq::LeiautePedidoPorE1235(c, c.WebService().Emite, segunda)) {
        AResultado.LeiautePedido = norq::CodigoDoLeiaute(*outra);
        AResultado.AvisoLeiaute = "O Ambiente Nacional (" + ambiente + ") recusou a DPS no leiaute de " + antes +
                                  " e, enviada de novo no de " + depois + ", recusou-a também, pedindo o de " +
                                  NomeDoLeiauteDPS(AResultado.LeiautePedido) +
                                  ". Nada foi emitido; emita de novo a nota, que irá nesse leiaute.";
    }
    DoLog(kInfo, AResultado.AvisoLeiaute);
}

void TNFSeModuleNorq::Emitir(const TNFSeConfig& AConfig, const TNFSeNota& ANota, TNFSeResultadoEmissao& AResultado) {
    AResultado = TNFSeResultadoEmissao::Ok();
    auto componente = CriarComponente();
    TNorqNFSeX& c = componente->NFSe();
    TNFSeNorqLogBridge ponte([this](const std::string& nivel, const std::string& msg) { DoLog(nivel, msg); });
    TLigacaoLog ligacao(c, ponte);

    ConfigurarComponente(AConfig, c);
    const TGeralConfNFSe& geral = c.Configuracoes().Geral();
    DoLog(kNorq, "Config Geral xMunicipio: " + geral.xMunicipio());
    DoLog(kNorq, "Config Geral xUF: " + geral.xUF());
    DoLog(kNorq, "Config Geral xProvedor: " + geral.xProvedor());
    DoLog(kNorq, "Config Geral Versao: " + std::to_string(static_cast<int>(geral.Versao())));

    PreencherNota(AConfig, ANota, c);
    if (TNotaFiscal* n = norq::PrimeiraNota(c); n && TemTexto(ANota.XmlDpsAssinada)) {
        n->XmlRps = ANota.XmlDpsAssinada;
        n->XmlRpsPronto = true;
    }
    // The signed DPS is handed over whenever an exchange is about to start (empty when there is
    // none): a failure to keep it stops the emission before anything goes out.
    c.OnStatusChange = [this, &c] {
        if (c.Status() != TStatusNorqNFSe::stNFSeEnvioWebService) return;
        if (FOnDpsAssinada) {
            TNotaFiscal* n = norq::PrimeiraNota(c);
            FOnDpsAssinada(n ? n->XmlRps : std::string());
        }
        FEnvioIniciado = true;  // the exchange starts now
    };
    DoLog(kInfo, fmt::format("Emitindo NFS-e: Lote={}, RPS={}, Serie={}, Ambiente={}, Municipio={}",
                             AConfig.NumeroLote, ANota.NumeroRPS, ANota.SerieRPS, AConfig.Ambiente,
                             AConfig.CodigoMunicipio));

    const TDateTime inicio = Now();
    ExecutarEmissao(c, std::to_string(AConfig.NumeroLote));
    ReenviarNoLeiautePedido(AConfig, ANota, c, AResultado);

    // From here on the environment may have issued the NFS-e: a failure of the files below must not
    // turn the answer into an exception, or the authorized note would be lost to the caller.
    const TNFSeEmiteResponse& r = c.WebService().Emite;
    try {
        DiagnosticarEmissao(c);
    } catch (const std::exception& e) {
        DoLog("ERROR", e.what());
    }

    AResultado.Sucesso = norq::LerSucesso(r);
    DoLog(kInfo, std::string("Sucesso: ") + (AResultado.Sucesso ? "True" : "False"));
    const std::string mensagens = LerMensagensRetorno(r);
    if (TemTexto(mensagens)) DoLog(kInfo, "Mensagem/Erros/Alertas:\r\n" + mensagens);

    AResultado.Protocolo = r.Protocolo;
    AResultado.Comunicacao = r.Comunicacao;
    // The signed DPS that went out (empty when nothing was sent).
    TNotaFiscal* enviada = norq::PrimeiraNota(c);
    const std::string dps = enviada && !r.EnvelopeEnvio.empty() ? enviada->XmlRps : std::string();
    const std::string idDps = norq::IdDpsDe(dps);
    // The engine's verdict on the answer's note member, never a search of the answer's text.
    const std::string nfse = r.NFSeConferida ? r.XmlRetorno() : std::string();

    // Each decision below sets the outcome with its code; `semProvaPrimeiro`: the sentence of why
    // nothing proves the outcome leads the environment's messages.
    std::string mensagemSemProva;
    bool semProvaPrimeiro = false;
    auto decidir = [&](TNFSeDesfecho desfecho, const char* codigo) {
        AResultado.Desfecho = desfecho;
        AResultado.CodigoErro = codigo;
    };
    bool decidido = false;  // by the E0014 look-up
    norq::TNFSeLocalizada localizada;
    if (!AResultado.Sucesso && TemTexto(idDps) && norq::TemErro(r, "E0014")) {
        // The environment already issued this DPS: the NFS-e is the one it holds for the DPS id.
        DoLog(kInfo, "DPS " + idDps + " já emitida: consultando a NFS-e pela DPS.");
        localizada = norq::LocalizarNFSePorDps(c, idDps, dps, ANota.DpsAnteriores);
        if (localizada.Situacao == norq::TSituacaoLocalizada::Encontrada) {
            AResultado.Sucesso = true;
        } else {
            decidir(TNFSeDesfecho::Desconhecido, "EMISSAO_RESULTADO_DESCONHECIDO");
            decidido = semProvaPrimeiro = true;
            mensagemSemProva = "O Ambiente Nacional informou que a DPS " + idDps +
                               " já foi emitida (E0014), mas a NFS-e não pôde ser obtida: " + localizada.Mensagem;
        }
    }
    const bool porDps = localizada.Situacao == norq::TSituacaoLocalizada::Encontrada;

    if (AResultado.Sucesso && porDps) {
        AResultado.NumeroNFSe = localizada.Numero;
        AResultado.ChaveNFSe = localizada.Chave;
        AResultado.CodigoVerificacao = norq::ObterCodigoVerificacao(c);
        AResultado.LinkVisualizacao.clear();
        AResultado.XmlRetorno = localizada.Xml;
    } else if (AResultado.Sucesso) {
        AResultado.NumeroNFSe = TemTexto(r.NumeroNota) ? r.NumeroNota : norq::ObterNumero(c);
        AResultado.ChaveNFSe = norq::ObterChave(c);
        if (!TemTexto(AResultado.ChaveNFSe)) {
            if (const std::string d = NationalIdBody(r.Link); ChaveNFSeValida(d)) AResultado.ChaveNFSe = d;
        }
        AResultado.CodigoVerificacao =
            TemTexto(r.CodigoVerificacao) ? r.CodigoVerificacao : norq::ObterCodigoVerificacao(c);
        AResultado.LinkVisualizacao = norq::ObterLinkConsultaLinkNFSe(c);
        AResultado.XmlRetorno = r.XmlRetorno();
        // Only an NFS-e that the environment signed and returned (checked by the engine when it
        // read it) proves the emission; a number or a key alone does not.
        if (nfse.empty()) {
            AResultado.Sucesso = false;
            if (TemTexto(AResultado.Protocolo)) {
                decidir(TNFSeDesfecho::Desconhecido, "EMISSAO_AGUARDANDO_CONSULTA");
                AResultado.AguardaNota = true;
                mensagemSemProva = "O portal recebeu a emissão e retornou o protocolo " + AResultado.Protocolo +
                                   ", mas ainda não retornou a NFS-e autorizada. Consulte o lote/protocolo para "
                                   "finalizar a autorização.";
            } else {
                decidir(TNFSeDesfecho::Desconhecido, "EMISSAO_SEM_AUTORIZACAO");
                semProvaPrimeiro = true;
                mensagemSemProva =
                    "O Norq concluiu a chamada, mas o retorno não trouxe a NFS-e autorizada (número, chave e XML "
                    "assinado pelo Ambiente Nacional). A NFS-e pode ter sido emitida: emita de novo, a DPS é "
                    "consultada antes de qualquer reenvio.";
            }
        }
    } else if (!decidido) {
        AResultado.XmlRetorno = r.XmlRetorno();
        if (dps.empty() || r.Comunicacao == TComunicacao::NaoHouve || r.Comunicacao == TComunicacao::SemConexao) {
            // The engine stopped before its exchange (checks, certificate, signing), the request could
            // not be made, or the environment was never reached: nothing went out.
            decidir(TNFSeDesfecho::NaoEnviada, "EMISSAO_NAO_CONFIRMADA");
        } else if (norq::RejeicaoDoAmbiente(r, norq::StatusHttp(c))) {
            // The environment's own error list: nothing was issued.
            decidir(TNFSeDesfecho::Recusada, "EMISSAO_NAO_CONFIRMADA");
        } else {
            // Sent, and no answer that says the DPS was refused: the NFS-e may exist.
            decidir(TNFSeDesfecho::Desconhecido, "EMISSAO_RESULTADO_DESCONHECIDO");
            semProvaPrimeiro = true;
            mensagemSemProva =
                norq::TemErro(r, kAssinanteDaNFSeRecusado)
                    ? "A DPS " + idDps + " foi enviada e a resposta trouxe uma NFS-e, mas ela não foi registrada porque "
                      "o programa não confia no certificado que a assinou; emita de novo (ou use \"Consultar "
                      "status\") e a NFS-e é conferida outra vez, sem reenviar a DPS."
                    : "Não houve resposta conclusiva do Ambiente Nacional para a DPS " + idDps +
                          ". A NFS-e pode ter sido emitida: emita de novo, a DPS é consultada antes de "
                          "qualquer reenvio.";
        }
    }

    // Only an authorized emission carries the NFS-e's identifiers.
    if (!AResultado.Sucesso) {
        AResultado.NumeroNFSe.clear();
        AResultado.ChaveNFSe.clear();
        AResultado.CodigoVerificacao.clear();
        AResultado.LinkVisualizacao.clear();
        // A note that failed its check is kept apart by the engine, never as the answer.
        if (norq::TemErro(r, "X230") || norq::TemErro(r, kAssinanteDaNFSeRecusado)) AResultado.XmlRetorno.clear();
    }

    AResultado.XmlEnvio = dps;
    AResultado.NomeArquivoXml.clear();
    try {
        std::string xml, caminho;
        if (AResultado.Sucesso && porDps) {
            caminho = norq::NomeArquivoPrimeiraNota(c);
            if (!FileExists(caminho)) caminho.clear();
            xml = localizada.Xml;
        } else if (norq::CapturarXmlAssinado(AConfig, c, xml, caminho, inicio)) {
            norq::SalvarXmlCapturado(AConfig, xml, caminho);
        }
        if (TemTexto(xml) || TemTexto(caminho)) {
            AResultado.NomeArquivoXml = caminho;
            DoLog(kInfo, "XML assinado capturado: " + caminho + " (" + std::to_string(Utf8Length(xml)) + " chars)");
        } else {
            DoLog(kInfo, "XML assinado nao foi localizado apos a emissao.");
        }
    } catch (const std::exception& e) {
        DoLog("ERROR", e.what());
    }
    if (!TemTexto(AResultado.XmlEnvio) && AResultado.Sucesso) AResultado.XmlEnvio = dps;
    // The note holds an earlier DPS of the same Id: that one is the note's.
    if (AResultado.Sucesso && porDps && TemTexto(localizada.DpsDaNota)) AResultado.XmlEnvio = localizada.DpsDaNota;

    if (AResultado.Sucesso) {
        AResultado.Desfecho = TNFSeDesfecho::Autorizada;
        AResultado.CodigoErro.clear();
        if (TemTexto(AResultado.AvisoLeiaute)) AResultado.Mensagem += "\r\n" + AResultado.AvisoLeiaute;
        if (std::string erro; !norq::GerarPdfDoResultado(AConfig, c, AResultado.PdfBinario, AResultado.NomeArquivoPdf, erro))
            DoLog("ERROR", erro);
        return;
    }
    if (semProvaPrimeiro && TemTexto(mensagens) && TemTexto(mensagemSemProva))
        AResultado.Mensagem = mensagemSemProva + "\r\n" + mensagens;
    else if (TemTexto(mensagens))
        AResultado.Mensagem = mensagens;
    else if (TemTexto(mensagemSemProva))
        AResultado.Mensagem = mensagemSemProva;
    else
        AResultado.Mensagem = "A emissão foi processada pelo Norq, porém o WebService não retornou sucesso.";
    if (TemTexto(AResultado.AvisoLeiaute)) AResultado.Mensagem = AResultado.AvisoLeiaute + "\r\n" + AResultado.Mensagem;
}

}  // namespace talvane
