#include "app/services/emissao_os_service.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/connection_settings.h"
#include "app/data/documento_repository.h"
#include "app/data/emissao_trava.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/nfse_helpers.h"
#include "app/data/os_repository.h"
#include "app/services/nfse_module_norq_detail.h"
#include "app/services/nfse_validator.h"
#include "app/services/os_nfse_mapper.h"
#include "app/services/sugestao_service.h"
#include "infra/exceptions.h"
#include "nfse/engine/nacional_conferencia.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr const char* kQuebra = "\r\n";
constexpr const char* kConfigAusente = "Configuracao de NFS-e ativa nao encontrada.";

// Runs one step in a transaction of its own when the connection has none: commit at the end,
// rollback and raise again on any exception.
template <typename F>
void EmTransacao(DbConnection& c, F&& passo) {
    DbTransaction& tr = c.Transaction();
    if (!tr.Active()) tr.StartTransaction();
    try {
        passo();
        if (tr.Active()) tr.Commit();
    } catch (...) {
        if (tr.Active()) tr.Rollback();
        throw;
    }
}

std::string PastaBasePendentes(const TNFSeConfig& AConfig) {
    return TemTexto(AConfig.DiretorioXml) ? AConfig.DiretorioXml : PastaExecutavel();
}

// An authorised note whose row could not be written yet waits here, one file per document, until
// the next emission of its order or the next start settles it.
std::string ArquivoPendente(const TNFSeConfig& AConfig, int AIdDocumento) {
    return PathJoin(PathJoin(PastaBasePendentes(AConfig), "pendentes"),
                    "documento-" + std::to_string(AIdDocumento) + "-nfse.xml");
}

// The files waiting in this station's `pendentes/`, by document id.
std::vector<std::pair<int, std::string>> ArquivosPendentes(const TNFSeConfig& AConfig) {
    std::vector<std::pair<int, std::string>> achados;
    std::error_code ec;
    const std::filesystem::path pasta = std::filesystem::path(PastaBasePendentes(AConfig)) / "pendentes";
    for (auto it = std::filesystem::directory_iterator(pasta, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        constexpr std::string_view inicio = "documento-", fim = "-nfse.xml";
        if (nome.size() <= inicio.size() + fim.size() || nome.compare(0, inicio.size(), inicio) != 0 ||
            nome.compare(nome.size() - fim.size(), fim.size(), fim) != 0)
            continue;
        const std::string numero = nome.substr(inicio.size(), nome.size() - inicio.size() - fim.size());
        if (numero.empty() || numero.size() > 9 || DigitsOnly(numero) != numero) continue;
        achados.emplace_back(std::stoi(numero), it->path().string());
    }
    return achados;
}

// A note on disk that is not its document's note, once the document is settled: moved out of the
// way of the next start, kept for a look.
std::string AfastarPendente(const TNFSeConfig& AConfig, const std::string& AArquivo) {
    const std::filesystem::path origem(AArquivo);
    const std::filesystem::path pasta = std::filesystem::path(PastaBasePendentes(AConfig)) / "pendentes-descartados";
    std::error_code ec;
    std::filesystem::create_directories(pasta, ec);
    std::filesystem::path destino = pasta / origem.filename();
    for (int n = 2; std::filesystem::exists(destino, ec); ++n)
        destino = pasta / (origem.stem().string() + "-" + std::to_string(n) + origem.extension().string());
    std::filesystem::rename(origem, destino, ec);
    if (ec) throw std::runtime_error("Nao foi possivel mover " + AArquivo + " para " + destino.string() + ": " + ec.message());
    return destino.string();
}

// The XML file and the DANFSe of a note stored without the engine's emission (a note kept on disk),
// where the engine puts those of every other note.
void ArquivosDaNota(INFSeModule& AModulo, const TNFSeConfig& AConfig, TNFSeResultadoEmissao& AResultado,
                    const std::function<void(const std::string&)>& AFalha) {
    try {
        norq::SalvarXmlCapturado(AConfig, AResultado.XmlRetorno, AResultado.NomeArquivoXml);
    } catch (const std::exception& e) {
        AResultado.NomeArquivoXml.clear();
        AFalha(e.what());
    }
    std::string erro;
    std::vector<std::uint8_t> pdf;
    try {
        if (!AModulo.GerarPDF(AConfig, AResultado.XmlRetorno, false, false, pdf, erro)) {
            AFalha(erro);
            return;
        }
    } catch (const std::exception& e) {
        AFalha(e.what());
        return;
    }
    AResultado.PdfBinario = pdf;
    const std::string pasta = NormalizarDiretorio(TemTexto(AConfig.DiretorioPdf) ? AConfig.DiretorioPdf : AConfig.DiretorioXml);
    if (pasta.empty()) return;
    const std::string nome = pasta + "nfse_" + norq::CarimboHora() + ".pdf";
    try {
        WriteFileBytes(nome, std::span<const std::uint8_t>(pdf), true);
        AResultado.NomeArquivoPdf = nome;
    } catch (const std::exception& e) {
        AFalha(e.what());
    }
}

}  // namespace

std::runtime_error ErroDeBancoExplicado(const std::exception& e, const std::string& oQue) {
    const auto* db = dynamic_cast<const EDatabaseError*>(&e);
    std::string frase;
    if (db && (ConflitoDeAtualizacao(*db) || EsperaDeBloqueioEsgotada(*db)))
        frase = "Outra estacao estava gravando " + oQue +
                " ao mesmo tempo, e esta estacao parou sem enviar nada novo. Atualize a lista e tente de novo em "
                "instantes.";
    else if (db && ConexaoPerdida(*db))
        frase = "A conexao com o banco de dados caiu durante " + oQue +
                ". Confira a rede e o servidor do banco de dados e tente de novo: o que ja foi enviado ao ambiente "
                "nacional e conferido antes de qualquer novo envio.";
    else
        frase = "Nao foi possivel gravar " + oQue +
                " no banco de dados. Tente de novo; se o erro continuar, chame o suporte com o detalhe abaixo.";
    return std::runtime_error(frase + "\r\nDetalhe: " + e.what());
}

namespace {

// A database failure of an emission before anything went out: said so, with what to do.
std::runtime_error ErroDeBancoSemEnvio(const EDatabaseError& e) {
    std::string frase;
    if (ConflitoDeAtualizacao(e) || EsperaDeBloqueioEsgotada(e))
        frase = "Outra estacao estava gravando a emissao ao mesmo tempo, e esta estacao parou sem enviar nada ao "
                "ambiente nacional. Atualize a lista e tente de novo em instantes.";
    else if (ConexaoPerdida(e))
        frase = "A conexao com o banco de dados caiu durante a emissao, e nada foi enviado ao ambiente nacional por "
                "este pedido. Confira a rede e o servidor do banco de dados e emita de novo: o que uma tentativa "
                "anterior enviou e conferido com o ambiente antes de qualquer novo envio.";
    else
        frase = "Nao foi possivel gravar a emissao no banco de dados, e nada foi enviado ao ambiente nacional por "
                "este pedido. Tente de novo; se o erro continuar, chame o suporte com o detalhe abaixo.";
    return std::runtime_error(frase + "\r\nDetalhe: " + e.what());
}

// A database failure after the DPS went out: what went out, what could not be written and what the
// program does next (the attempt stays open, settled by its DPS before anything is sent again).
std::runtime_error ErroDeBancoAposEnvio(const std::exception& e, const TNFSeResultadoEmissao& resposta,
                                        const std::string& guardada) {
    const auto* db = dynamic_cast<const EDatabaseError*>(&e);
    std::string porque;
    if (db && (ConflitoDeAtualizacao(*db) || EsperaDeBloqueioEsgotada(*db)))
        porque = "outra estacao estava gravando o mesmo documento ao mesmo tempo";
    else if (db && ConexaoPerdida(*db))
        porque = "a conexao com o banco de dados caiu";
    else
        porque = "o banco de dados recusou a gravacao";
    const std::string disco = guardada.empty() ? std::string() : " A resposta do ambiente foi guardada em " + guardada + ".";
    std::string frase;
    if (resposta.Desfecho == TNFSeDesfecho::Recusada)
        frase = "A DPS foi enviada ao ambiente nacional, que a recusou (nada foi emitido), mas a recusa nao foi "
                "gravada no banco de dados: " + porque + "." + disco +
                " A tentativa continua em aberto: na proxima emissao desta OS o programa confere com o ambiente pela "
                "DPS antes de qualquer novo envio.";
    else
        frase = "A DPS foi enviada ao ambiente nacional, mas a resposta nao foi gravada no banco de dados: " + porque +
                "." + disco +
                " A NFS-e pode ter sido emitida: o programa confere com o ambiente pela DPS na proxima emissao desta "
                "OS ou ao abrir o programa, antes de qualquer novo envio; nao emita a OS por outro meio.";
    return std::runtime_error(frase + "\r\nDetalhe: " + e.what());
}

// An authorised note the database could not store: `comoEmitida` says how it came, `guardada` where
// it waits on disk (empty: nowhere); the next settling stores it.
std::runtime_error ErroNotaNaoGravada(const std::exception& e, const std::string& comoEmitida, const std::string& guardada,
                                      bool nadaReenviado) {
    return std::runtime_error(fmt::format(
        "{}, mas nao foi possivel grava-la no banco de dados. {}Ela sera registrada automaticamente na proxima "
        "emissao desta OS ou ao abrir o programa; {}nao emita a OS por outro meio.\r\nDetalhe: {}",
        comoEmitida, guardada.empty() ? std::string() : "Ela foi guardada em " + guardada + ". ",
        nadaReenviado ? "nada foi enviado de novo, e " : "", e.what()));
}

// Each sentence once: the order's checks and the contract's may name the same fault.
void JuntarComQuebra(std::string& texto, const std::string& parte) {
    if (parte.empty()) return;
    for (std::size_t i = 0; (i = texto.find(parte, i)) != std::string::npos; i += parte.size()) {
        const bool inicio = i == 0 || (i >= 2 && texto.compare(i - 2, 2, kQuebra) == 0);
        const bool fim = i + parte.size() == texto.size() || texto.compare(i + parte.size(), 2, kQuebra) == 0;
        if (inicio && fim) return;
    }
    if (!texto.empty()) texto += kQuebra;
    texto += parte;
}

}  // namespace

struct TNFSeEmissaoOSService::TDadosOS {
    TOSCabecalhoNFSe OS;
    std::vector<TOSServicoNFSe> Servicos;
    TNFSeConfigDB Config;
    TNFSeServicoConfigDB ServicoConfig;
    bool TemMapeamento = false;
    bool JaAutorizada = false;  // the loads stopped at the order's authorised note
};

TNFSeEmissaoOSService::TNFSeEmissaoOSService(DbConnection* AConnection, std::shared_ptr<INFSeModule> AModulo,
                                             TNFSeFonteAliquotaMunicipal AFonteAliquota)
    : TNFSeEmissaoOSService(AConnection, std::move(AModulo),
                            TNFSeSugestaoExecutor([AConnection, fonte = std::move(AFonteAliquota)](
                                                      int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes,
                                                      bool AConsultarMunicipio) {
                                return TNFSeSugestaoService(AConnection, fonte)
                                    .SugerirParaOS(AIdOSCabecalho, ADecisoes, AConsultarMunicipio);
                            })) {}

TNFSeEmissaoOSService::TNFSeEmissaoOSService(DbConnection* AConnection, std::shared_ptr<INFSeModule> AModulo,
                                             TNFSeSugestaoExecutor ASugestao)
    : FConnection(AConnection), FModulo(std::move(AModulo)), FSugestao(std::move(ASugestao)) {
    if (FConnection == nullptr) throw std::runtime_error("Conexao FireDAC nao informada.");
    if (!FModulo) throw std::invalid_argument("Modulo NFS-e nao informado.");
    if (!FSugestao) throw std::invalid_argument("Servico de sugestao de tributacao nao informado.");
}

void TNFSeEmissaoOSService::Log(const std::string& ANivel, const std::string& AMensagem) const {
    if (OnLog) OnLog(ANivel, AMensagem);
}

void TNFSeEmissaoOSService::Progresso(const std::string& AEtapa) const {
    if (OnProgress) OnProgress(AEtapa);
}

// The loads shared by the emission and the preview: the order, its one service line, the active
// configuration and the fiscal mapping of the service.
std::string TNFSeEmissaoOSService::CarregarDados(int AIdOSCabecalho, bool AComProgresso, TDadosOS& d) {
    TOSRepository ordens(FConnection);
    TNFSeConfigRepository configs(FConnection);

    if (AComProgresso) Progresso("Carregando dados da OS");
    if (!ordens.CarregarCabecalho(AIdOSCabecalho, d.OS))
        return fmt::format("OS {} nao encontrada.", AIdOSCabecalho);
    if (AComProgresso && ordens.PossuiNFSeAutorizada(AIdOSCabecalho)) {
        d.JaAutorizada = true;
        return fmt::format("OS {} ja possui NFS-e autorizada.", d.OS.NumeroOS);
    }

    d.Servicos = ordens.CarregarServicos(AIdOSCabecalho);
    if (d.Servicos.empty())
        return fmt::format("OS {} nao possui servicos para emissao de NFS-e.", d.OS.NumeroOS);
    if (d.Servicos.size() > 1)
        return fmt::format(
            "OS {} possui {} servicos vinculados. Este sistema emite uma NFS-e por servico (decisao confirmada) - "
            "edite a OS para manter apenas um servico antes de emitir.",
            d.OS.NumeroOS, d.Servicos.size());

    if (AComProgresso) Progresso("Carregando configuracao fiscal");
    if (!configs.CarregarAtiva(d.Config)) return kConfigAusente;

    if (AComProgresso && d.Config.CertificadoValidade > 0 && DateOf(d.Config.CertificadoValidade) < Today())
        return fmt::format("O certificado digital configurado venceu em {}. Atualize o certificado (tela de "
                           "configuracao) antes de emitir NFS-e.",
                           DateToStr(d.Config.CertificadoValidade));

    for (const auto& s : d.Servicos) {
        if (s.IdServicoCadastro > 0 && configs.CarregarServicoConfig(s.IdServicoCadastro, d.ServicoConfig)) {
            d.TemMapeamento = true;
            break;
        }
    }
    if (!d.TemMapeamento) {
        d.ServicoConfig = TNFSeServicoConfigDB();
        if (AComProgresso)
            Log("WARN", "Nenhum mapeamento fiscal especifico encontrado para os servicos da OS. Usando defaults da "
                        "configuracao.");
    }
    return {};
}

TNFSeSugestaoResultado TNFSeEmissaoOSService::Sugerir(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes) {
    return FSugestao(AIdOSCabecalho, ADecisoes, false);
}

TNFSeEmissaoOSResultado TNFSeEmissaoOSService::EmitirOS(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes) {
    try {
        return EmitirOSNoBanco(AIdOSCabecalho, ADecisoes);
    } catch (const EDatabaseError& e) {
        // Every failure after the send is caught and told where it happens: this one sent nothing.
        Log("ERROR", e.what());
        throw ErroDeBancoSemEnvio(e);
    }
}

TNFSeEmissaoOSResultado TNFSeEmissaoOSService::EmitirOSNoBanco(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes) {
    TNFSeEmissaoOSResultado resultado;
    resultado.IdOSCabecalho = AIdOSCabecalho;

    // Each transaction costs the database a synchronous write, so the road up to the send is one:
    // the loads, the checks after the claim, the numbers, the attempt's row, "EMITINDO" and the
    // signed DPS commit together, right before the DPS goes out. Nothing of it is kept when the
    // road stops earlier (a number is reserved only by an attempt that is recorded). It reads in
    // read committed: each statement sees what other stations committed before it ran.
    DbTransaction& tr = FConnection->Transaction();
    struct TDesfazer {
        DbTransaction& t;
        ~TDesfazer() {
            try {
                if (t.Active()) t.Rollback();
            } catch (...) {
                // A lost connection has ended the transaction already.
            }
        }
    } desfazer{tr};
    if (!tr.Active()) tr.StartTransaction();

    // A check that fails before anything is signed ends the road as not sent: the transaction, with
    // whatever it reserved, goes back.
    const auto naoEnviada = [&](const std::string& mensagem, const char* codigo = "VALIDACAO") {
        Log("ERROR", mensagem);
        resultado.IdNFSeDocumento = resultado.NumeroRPS = resultado.NumeroLote = 0;
        resultado.Resultado = TNFSeResultadoEmissao::Falha(TNFSeDesfecho::NaoEnviada, codigo, mensagem);
        return resultado;
    };

    TDadosOS d;
    if (const std::string falha = CarregarDados(AIdOSCabecalho, true, d); !falha.empty())
        return naoEnviada(falha, d.JaAutorizada ? kCodigoOSJaEmitida : "VALIDACAO");

    // One emission of an order at a time, whatever the station: the claim is held until the
    // outcome is stored. Everything below reads what other stations committed before it.
    Progresso("Reservando a OS para a emissao");
    const std::unique_ptr<TNFSeTravaEmissao> trava = TNFSeTravaEmissao::Tomar(*FConnection, AIdOSCabecalho);
    if (!trava) {
        resultado.Resultado = TNFSeResultadoEmissao::Falha(
            TNFSeDesfecho::EmAndamento, "EMISSAO_EM_ANDAMENTO",
            fmt::format("A OS {} ja esta sendo emitida nesta ou em outra estacao, e nada foi enviado por este "
                        "pedido. Aguarde o fim dessa emissao e atualize a lista.",
                        d.OS.NumeroOS));
        Log("WARN", resultado.Resultado.Mensagem);
        return resultado;
    }
    if (TOSRepository(FConnection).PossuiNFSeAutorizada(AIdOSCabecalho))
        return naoEnviada(fmt::format("OS {} ja possui NFS-e autorizada.", d.OS.NumeroOS), kCodigoOSJaEmitida);
    const std::vector<TNFSeDocumentoDB> emAberto = TNFSeDocumentoRepository(FConnection).ListarTentativasEmAberto(AIdOSCabecalho);

    // The last attempt may have been issued although its answer was lost (or its station died
    // while waiting): settle it with the environment before anything is sent again (and before
    // anything else can stop the road).
    // Every open attempt is asked, oldest first: any of them may hold the order's note. No
    // transaction is held while the environment answers.
    bool reenviarMesmaDps = false;
    for (const TNFSeDocumentoDB& anterior : emAberto) {
        if (!PodeTerSidoEmitida(anterior)) {
            reenviarMesmaDps = false;
            continue;
        }
        if (tr.Active()) tr.Commit();
        if (ConciliarTentativa(d.Config, anterior, resultado)) return resultado;
        reenviarMesmaDps = true;  // meaningful for the newest, which is the one reused
    }
    if (!tr.Active()) tr.StartTransaction();

    TNFSeTributacaoNota tributacao;
    if (ADecisoes.Informada) {
        Progresso("Conferindo a tributacao sugerida");
        const TNFSeSugestaoResultado sugestao = Sugerir(AIdOSCabecalho, ADecisoes);
        if (!sugestao.PodeTransmitir)
            return naoEnviada(std::string("A NFS-e nao pode ser transmitida:") + kQuebra + sugestao.MensagemErros());
        tributacao = sugestao.Tributacao;
    }

    TNFSeConfigRepository configs(FConnection);
    TNFSeDocumentoRepository docs(FConnection);
    TNFSeNota nota;
    int idDocumento = 0, numeroRPS = 0, numeroLote = 0;

    Progresso("Reservando RPS e lote");
    TNFSeDocumentoDB anterior;
    const bool reutiliza = docs.CarregarUltimaTentativaReutilizavel(AIdOSCabecalho, anterior);
    if (reutiliza) {
        idDocumento = anterior.IdNFSeDocumento;
        numeroRPS = anterior.NumeroRPS;
        numeroLote = anterior.NumeroLote;
        // The DPS id is the attempt's: same series and number, whatever the settings say now.
        if (TemTexto(anterior.SerieRPS)) d.Config.Config.SerieRPS = Trim(anterior.SerieRPS);
        Log("INFO", fmt::format("Reutilizando tentativa anterior da OS. Documento={}, RPS={}, Lote={}.", idDocumento,
                                numeroRPS, numeroLote));
    } else {
        numeroRPS = configs.ReservarProximoRPS(d.Config.IdNFSeConfig);
        numeroLote = configs.ReservarProximoLote(d.Config.IdNFSeConfig);
        // The row went away since it was loaded: never send RPS 0.
        if (numeroRPS <= 0 || numeroLote <= 0) return naoEnviada(kConfigAusente);
    }
    d.Config.Config.NumeroLote = numeroLote;

    nota = MontarNotaDaOS(d.OS, d.Servicos, d.Config, d.ServicoConfig, numeroRPS, numeroLote);
    if (ADecisoes.Informada) AplicarTributacao(nota, tributacao);
    // An attempt whose outcome was unknown goes out as the same DPS: the environment holds
    // either nothing for it or exactly this one.
    if (reutiliza && reenviarMesmaDps) {
        if (anterior.DataHoraEmissao > 0) nota.DataEmissao = anterior.DataHoraEmissao;
        if (anterior.DataCompetencia > 0) nota.Competencia = anterior.DataCompetencia;
        nota.XmlDpsAssinada = docs.CarregarXMLEnvio(idDocumento);
        if (TemTexto(nota.XmlDpsAssinada))
            Log("INFO", "A DPS assinada da tentativa anterior sera enviada de novo, sem alteracao.");
    }
    // A note the environment holds for the Id (E0014) is this attempt's when it holds any DPS sent.
    if (reutiliza) nota.DpsAnteriores = docs.CarregarDpsEnviadas(idDocumento);

    if (const std::string erros = ValidarNota(d.Config.Config, nota); !erros.empty()) return naoEnviada(erros);

    if (reutiliza) {
        docs.AtualizarPendente(idDocumento, d.OS, d.Config, nota, numeroRPS, numeroLote);
        docs.RegistrarEvento(idDocumento, "PREPARACAO", "PENDENTE", "",
                             "Documento reaproveitado para nova tentativa de emissao.", "");
    } else {
        // Nothing between here and the send commits or stops the road short of a rollback, so the
        // new row is written as it goes out ("EMITINDO"), its triggers run once.
        idDocumento = docs.CriarPendente(d.OS, d.Config, nota, numeroRPS, numeroLote, true);
        docs.RegistrarEvento(idDocumento, "PREPARACAO", "PENDENTE", "", "Documento preparado para emissao.", "");
    }
    resultado.IdNFSeDocumento = idDocumento;
    resultado.NumeroRPS = numeroRPS;
    resultado.NumeroLote = numeroLote;

    Progresso("Enviando NFS-e");
    if (reutiliza) docs.MarcarEmitindo(idDocumento);
    docs.RegistrarEvento(idDocumento, "EMISSAO", "EMITINDO", "", "Envio iniciado.", "");
    // Recorded (committed) before anything can go out: by the engine's notice right before the
    // send, or here for an engine that gives none.
    bool registrada = false;
    if (!FModulo->AvisaAntesDeEnviar()) {
        tr.Commit();
        registrada = true;
    }

    TNFSeResultadoEmissao resposta;
    // Nothing goes out before the signed DPS is in the row: whoever settles this attempt later
    // (this station or another) asks for it and compares the note with it.
    bool dpsGuardada = false;
    std::string falhaAoGuardar, dpsNoBanco;
    // A row made by this emission holds no DPS sent before its first notice (one sent again in the
    // other layout comes with a second).
    bool semDpsEnviada = !reutiliza;
    FModulo->SetOnDpsAssinada([&](const std::string& xml) {
        try {
            EmTransacao(*FConnection, [&] {
                if (TemTexto(xml)) docs.RegistrarDpsAssinada(idDocumento, xml, std::exchange(semDpsEnviada, false));
            });
            registrada = true;
            dpsGuardada = true;
            dpsNoBanco = xml;
        } catch (const std::exception& e) {
            falhaAoGuardar = e.what();
            throw;
        }
    });
    // An engine that tells before it sends has sent nothing when its notice never came; any other
    // may have sent.
    const auto seLancada = [&] {
        return FModulo->AvisaAntesDeEnviar() && !registrada ? TNFSeDesfecho::NaoEnviada : TNFSeDesfecho::Desconhecido;
    };
    try {
        FModulo->SetOnLog(OnLog);
        FModulo->SetOnProgress(OnProgress);
        resposta = FModulo->Emitir(d.Config.Config, nota);
    } catch (const std::exception& e) {
        resposta = TNFSeResultadoEmissao::Falha(seLancada(), NomeClasseExcecao(e), e.what());
    } catch (...) {
        resposta = TNFSeResultadoEmissao::Falha(seLancada(), "Exception", "Erro desconhecido durante a emissao.");
    }
    FModulo->SetOnDpsAssinada({});
    if (!falhaAoGuardar.empty() && !dpsGuardada)
        resposta = TNFSeResultadoEmissao::Falha(
            TNFSeDesfecho::NaoEnviada, "DPS_NAO_GUARDADA",
            "Nao foi possivel guardar a DPS assinada no banco de dados, e nada foi enviado.\r\nDetalhe: " + falhaAoGuardar);
    if (resposta.Desfecho == TNFSeDesfecho::NaoEnviada && !registrada) {
        // Nothing went out and nothing of the attempt was committed: it goes with its transaction,
        // no row, no number (a reused row is as it was), and the order may be issued again.
        Log("ERROR", resposta.Mensagem);
        if (!reutiliza) resultado.IdNFSeDocumento = resultado.NumeroRPS = resultado.NumeroLote = 0;
        resultado.Resultado = resposta;
        return resultado;
    }

    // Only an authorised answer brings a note back; a failure is recorded as the attempt's outcome.
    // The note goes to disk first: a database that drops now must not lose it.
    Progresso(resposta.Sucesso ? "Gravando retorno da NFS-e" : "Gravando o resultado da tentativa");
    const std::string pendente = ArquivoPendente(d.Config.Config, idDocumento);
    bool emDisco = false;
    const bool enviada = resposta.Desfecho != TNFSeDesfecho::NaoEnviada;
    if ((resposta.Sucesso || (enviada && resposta.XmlRetorno.find("infNFSe") != std::string::npos)) &&
        TemTexto(resposta.XmlRetorno)) {
        try {
            // The engine's file of the note is the same text as a rule: a second name of it costs no
            // new file.
            WriteFileTextOrLink(pendente, resposta.XmlRetorno, resposta.NomeArquivoXml, true);
            emDisco = true;
        } catch (const std::exception& e) {
            Log("ERROR", fmt::format("Nao foi possivel guardar a NFS-e em {}: {}", pendente, e.what()));
        }
    }
    // The row holds the signed DPS already when the answer names the one stored before the send: its
    // text is not written again.
    TNFSeResultadoEmissao aGravar = resposta;
    if (TemTexto(dpsNoBanco) && aGravar.XmlEnvio == dpsNoBanco) aGravar.XmlEnvio.clear();
    try {
        // In the claim's transaction when the attempt is recorded: its commit stores the outcome and
        // ends the claim (one transaction less). It does not wait for a row: should another
        // transaction hold the document, the outcome is written by one that waits, claim still held.
        bool gravado = false;
        if (!tr.Active()) {
            try {
                TNFSeDocumentoRepository(FConnection, trava->Transacao()).SalvarResultadoEmissao(idDocumento, aGravar);
                trava->Transacao().Commit();
                gravado = true;
            } catch (const EDatabaseError& e) {
                if (!ConflitoDeAtualizacao(e) && !EsperaDeBloqueioEsgotada(e)) throw;
            }
        }
        if (!gravado) EmTransacao(*FConnection, [&] { docs.SalvarResultadoEmissao(idDocumento, aGravar); });
    } catch (const std::exception& e) {
        // The document stays "EMITINDO"; keep what the environment answered where the user can see it.
        Log("ERROR", fmt::format("Falha ao gravar o retorno da NFS-e (Documento={}, RPS={}, NFS-e={}, Chave={}, "
                                 "Protocolo={}): {}",
                                 idDocumento, numeroRPS, resposta.NumeroNFSe, resposta.ChaveNFSe, resposta.Protocolo,
                                 e.what()));
        if (!resposta.Sucesso && !enviada) throw ErroDeBancoExplicado(e, "o resultado da tentativa de emissao");
        if (!resposta.Sucesso) throw ErroDeBancoAposEnvio(e, resposta, emDisco ? pendente : std::string());
        throw ErroNotaNaoGravada(e, "A NFS-e " + resposta.NumeroNFSe + " foi emitida", emDisco ? pendente : "", false);
    }
    if (emDisco) {
        std::error_code ec;
        std::filesystem::remove(pendente, ec);
    }
    GuardarLeiautePedido(d.Config.Config, resposta);

    resultado.Resultado = resposta;
    return resultado;
}

void TNFSeEmissaoOSService::GuardarLeiautePedido(const TNFSeConfig& AConfig, const TNFSeResultadoEmissao& AResposta) {
    if (!TemTexto(AResposta.LeiautePedido) || AResposta.LeiautePedido == LeiauteValido(AConfig.LeiauteDPS, AConfig.Ambiente))
        return;
    // Every station sends in it from now on; the outcome is stored already, so a failure here costs
    // one more refusal at most.
    try {
        EmTransacao(*FConnection, [&] {
            TNFSeConfigRepository(FConnection).GravarLeiaute(AConfig.Ambiente, AResposta.LeiautePedido, "E1235");
        });
        Log("INFO", fmt::format("Leiaute da DPS para o ambiente {} passa a ser o de {}.", AConfig.Ambiente,
                                AResposta.LeiautePedido));
    } catch (const std::exception& e) {
        Log("ERROR", fmt::format("Nao foi possivel guardar o leiaute da DPS pedido pelo ambiente ({}): {}",
                                 AResposta.LeiautePedido, e.what()));
    }
}

bool TNFSeEmissaoOSService::TemTentativasAConciliar() {
    if (!TNFSeDocumentoRepository(FConnection).ListarOrdensASeConciliar().empty()) return true;
    TNFSeConfig pastas = TNFSeConfig::Empty();
    return TNFSeConfigRepository(FConnection).CarregarPastasAtiva(pastas) && !ArquivosPendentes(pastas).empty();
}

void TNFSeEmissaoOSService::ArrumarPendentes(const TNFSeConfig& AConfig) {
    TNFSeDocumentoRepository docs(FConnection);
    for (const auto& [id, arquivo] : ArquivosPendentes(AConfig)) {
        try {
            TNFSeDocumentoDB doc;
            // Another database's, or still open (its settling reads the file): left alone. A
            // document known not issued keeps it too: the file may yet prove otherwise.
            if (!docs.Carregar(id, doc) || !TemTexto(doc.ChaveNFSe)) continue;
            const std::string dps = docs.CarregarXMLEnvio(id);
            std::string motivo;
            TNFSeConferida conferida;
            const bool daNota = TemTexto(dps) &&
                                ConferirNFSeRetornada(ReadFileString(arquivo), dps, IdDoElemento(dps, "infDPS"),
                                                      FModulo->RaizesConfiaveis(AConfig), motivo, &conferida) &&
                                conferida.Chave == Trim(doc.ChaveNFSe);
            if (daNota) {
                std::filesystem::remove(arquivo);
                Log("INFO", fmt::format("NFS-e guardada em {} ja registrada no documento {}: arquivo removido.", arquivo, id));
            } else {
                Log("WARN", fmt::format("A NFS-e guardada em {} nao e a registrada no documento {} e foi movida para {}.",
                                        arquivo, id, AfastarPendente(AConfig, arquivo)));
            }
        } catch (const std::exception& e) {
            Log("ERROR", fmt::format("NFS-e guardada em {}: {}", arquivo, e.what()));
        }
    }
}

TNFSeConferenciaPendentes TNFSeEmissaoOSService::ConciliarPendentes(const std::atomic<bool>* AParar) {
    TNFSeConferenciaPendentes achados;
    std::vector<int> ordens;
    TNFSeConfigDB config;
    try {
        ordens = TNFSeDocumentoRepository(FConnection).ListarOrdensASeConciliar();
        if (!TNFSeConfigRepository(FConnection).CarregarAtiva(config)) {
            if (!ordens.empty()) achados.Falha = kConfigAusente;
            return achados;
        }
    } catch (const std::exception& e) {
        Log("ERROR", e.what());
        achados.Falha = ErroDeBancoExplicado(e, "a conferencia das emissoes sem desfecho").what();
        return achados;
    }
    for (const int idOS : ordens) {
        if (AParar && AParar->load()) {
            achados.Interrompida = true;
            break;
        }
        try {
            // An emission in flight on another station settles its own attempt.
            const std::unique_ptr<TNFSeTravaEmissao> trava = TNFSeTravaEmissao::Tomar(*FConnection, idOS);
            if (!trava) {
                ++achados.EmAndamento;
                continue;
            }
            TOSCabecalhoNFSe os;
            TOSRepository(FConnection).CarregarCabecalho(idOS, os);
            bool desfecho = false;
            int rpsSemNota = 0;
            for (const TNFSeDocumentoDB& d : TNFSeDocumentoRepository(FConnection).ListarTentativasEmAberto(idOS)) {
                if (!PodeTerSidoEmitida(d)) continue;
                TNFSeEmissaoOSResultado r;
                if (!ConciliarTentativa(config, d, r)) {  // not issued: the order may be issued again
                    rpsSemNota = d.NumeroRPS;
                    continue;
                }
                desfecho = true;
                if (r.Resultado.Sucesso) {
                    ++achados.Registradas;
                    achados.Frases.push_back(fmt::format(
                        "OS {}: a NFS-e {} estava emitida no ambiente nacional e foi registrada.", os.NumeroOS,
                        r.Resultado.NumeroNFSe));
                } else if (r.AssinanteNaoConfiavel) {
                    ++achados.AssinanteNaoConfiavel;
                    achados.Frases.push_back(fmt::format(
                        "OS {}: o ambiente nacional tem uma NFS-e para a OS, mas ela nao foi registrada porque o "
                        "programa nao confia no certificado que a assinou; nada foi reenviado.",
                        os.NumeroOS));
                } else {
                    ++achados.SemConfirmacao;
                    achados.Frases.push_back(fmt::format(
                        "OS {}: nao foi possivel confirmar se a NFS-e foi emitida; o programa confere com o ambiente "
                        "antes de qualquer novo envio.",
                        os.NumeroOS));
                }
                break;
            }
            if (!desfecho) {
                ++achados.NaoEmitidas;
                achados.Frases.push_back(
                    rpsSemNota > 0
                        ? fmt::format("OS {}: o ambiente nacional nao tem NFS-e para a tentativa anterior (RPS {}); a "
                                      "OS pode ser emitida de novo.",
                                      os.NumeroOS, rpsSemNota)
                        : fmt::format("OS {}: nenhuma NFS-e foi emitida pela tentativa anterior; a OS pode ser "
                                      "emitida de novo.",
                                      os.NumeroOS));
            }
        } catch (const std::exception& e) {
            ++achados.SemConfirmacao;
            achados.Frases.push_back(fmt::format(
                "OS (id {}): a conferencia falhou e nada foi enviado; o programa confere de novo na proxima "
                "emissao ou abertura. Detalhe: {}",
                idOS, e.what()));
            Log("ERROR", fmt::format("Conferencia da OS {} com o ambiente nacional: {}", idOS, e.what()));
        }
    }
    // Notes kept on this station's disk whose documents were settled without them (by another
    // station, or by the environment's answer when the file failed its check).
    if (!achados.Interrompida) ArrumarPendentes(config.Config);
    return achados;
}

std::string TNFSeConferenciaPendentes::Resumo() const {
    if (!Falha.empty())
        return "Nao foi possivel conferir as emissoes que ficaram sem desfecho. " + Falha;
    // One line per order found, then what to do.
    std::string t = "Conferencia das emissoes que tinham ficado sem desfecho:";
    for (const std::string& f : Frases) t += "\n" + f;
    if (EmAndamento > 0)
        t += fmt::format("\n{} OS esta(o) sendo emitida(s) em outra estacao, que confere o seu proprio resultado.",
                         EmAndamento);
    if (SemConfirmacao > 0)
        t += "\nNada sera enviado de novo antes de o programa conferir com o ambiente nacional. Confira a conexao "
             "com a internet e abra \"Emitir NFS-e por Ordem de Servico\" para conferir de novo.";
    if (AssinanteNaoConfiavel > 0)
        t += "\nO ambiente nacional assina as NFS-e com certificados da ICP-Brasil: copie os certificados da AC Raiz e "
             "das AC intermediarias publicados pelo ITI (arquivos .crt, .cer ou .pem) para a pasta " + PastaIcpBrasil() +
             " e abra o programa de novo (ou use \"Consultar status\" em \"Consultar NFS-e emitidas\"): a NFS-e e conferida "
             "outra vez, sem reenviar nada.";
    if (Interrompida) t += "\nA conferencia foi interrompida e continua na proxima abertura do programa.";
    return t;
}

bool TNFSeEmissaoOSService::PodeTerSidoEmitida(const TNFSeDocumentoDB& ATentativa) {
    // A DPS the environment said it did not hold is asked for again before it goes out again.
    switch (SituacaoDaTentativa(ATentativa.Status, ATentativa.CodigoErro)) {
        case TTentativaGravada::SemDesfecho:
        case TTentativaGravada::SemNotaParaDps:
        case TTentativaGravada::Encerrada:
            return true;
        case TTentativaGravada::Preparada:
        case TTentativaGravada::NadaEmitido:
            break;
    }
    return false;
}

bool TNFSeEmissaoOSService::ConciliarTentativa(const TNFSeConfigDB& AConfig, const TNFSeDocumentoDB& AAnterior,
                                               TNFSeEmissaoOSResultado& AResultado) {
    TNFSeDocumentoRepository docs(FConnection);
    const int id = AAnterior.IdNFSeDocumento;
    AResultado.IdNFSeDocumento = id;
    AResultado.NumeroRPS = AAnterior.NumeroRPS;
    AResultado.NumeroLote = AAnterior.NumeroLote;

    TNFSeConsulta consulta = TNFSeConsulta::Empty();
    consulta.NumeroRPS = std::to_string(AAnterior.NumeroRPS);
    consulta.SerieRPS = TemTexto(AAnterior.SerieRPS) ? Trim(AAnterior.SerieRPS) : AConfig.Config.SerieRPS;
    consulta.XmlDpsEnviado = docs.CarregarXMLEnvio(id);
    consulta.DpsAnteriores = docs.CarregarDpsEnviadas(id);

    // An authorised note kept on disk when its row could not be written: checked again against the
    // DPS sent, then stored without asking the environment.
    const std::string pendente = ArquivoPendente(AConfig.Config, id);
    if (FileExists(pendente) && TemTexto(consulta.XmlDpsEnviado)) {
        const std::string xml = ReadFileString(pendente);
        std::string motivo;
        TNFSeConferida conferida;
        if (ConferirNFSeRetornada(xml, consulta.XmlDpsEnviado, IdDoElemento(consulta.XmlDpsEnviado, "infDPS"),
                                  FModulo->RaizesConfiaveis(AConfig.Config), motivo, &conferida)) {
            TNFSeResultadoEmissao e = TNFSeResultadoEmissao::Ok();
            e.Mensagem = "NFS-e guardada em disco depois da emissao, registrada agora (nada foi reenviado).";
            e.NumeroNFSe = conferida.Numero;
            e.ChaveNFSe = conferida.Chave;
            e.XmlEnvio = consulta.XmlDpsEnviado;
            e.XmlRetorno = xml;
            ArquivosDaNota(*FModulo, AConfig.Config, e, [&](const std::string& falha) {
                Log("ERROR", "Arquivos da NFS-e guardada em disco (documento " + std::to_string(id) + "): " + falha);
            });
            EmTransacao(*FConnection, [&] { docs.SalvarResultadoEmissao(id, e); });
            std::error_code ec;
            std::filesystem::remove(pendente, ec);
            Log("INFO", fmt::format("NFS-e {} (chave {}) guardada em disco registrada no documento {}.", e.NumeroNFSe,
                                    e.ChaveNFSe, id));
            AResultado.Resultado = e;
            return true;
        }
        Log("WARN", "A NFS-e guardada em " + pendente + " nao confere com a DPS enviada: " + motivo);
    }
    Progresso("Consultando a DPS da tentativa anterior");
    Log("INFO", fmt::format("Tentativa anterior sem desfecho conhecido (Documento={}, RPS={}, Serie={}): consultando a "
                            "DPS no Ambiente Nacional antes de reenviar.",
                            id, consulta.NumeroRPS, consulta.SerieRPS));
    TNFSeResultadoConsulta achada;
    try {
        FModulo->SetOnLog(OnLog);
        FModulo->SetOnProgress(OnProgress);
        achada = FModulo->Consultar(AConfig.Config, consulta);
    } catch (const std::exception& e) {
        achada = TNFSeResultadoConsulta::Falha(NomeClasseExcecao(e), e.what());
    }

    if (achada.Sucesso) {
        TNFSeResultadoEmissao e = TNFSeResultadoEmissao::Ok();
        e.Mensagem = "NFS-e ja emitida para a DPS da tentativa anterior; localizada no Ambiente Nacional (nada foi "
                     "reenviado).";
        e.NumeroNFSe = achada.NumeroNFSe;
        e.ChaveNFSe = achada.ChaveNFSe;
        e.CodigoVerificacao = achada.CodigoVerificacao;
        e.Protocolo = achada.Protocolo;
        e.LinkVisualizacao = achada.LinkVisualizacao;
        e.XmlEnvio = consulta.XmlDpsEnviado;
        e.XmlRetorno = achada.XmlRetorno;
        e.NomeArquivoXml = achada.NomeArquivoXml;
        e.PdfBinario = achada.PdfBinario;
        e.NomeArquivoPdf = achada.NomeArquivoPdf;
        Progresso("Gravando a NFS-e localizada");
        // A note kept on disk that did not pass its check is not this document's: moved aside
        // before the note found takes its place.
        if (FileExists(pendente)) {
            try {
                const std::string destino = AfastarPendente(AConfig.Config, pendente);
                Log("WARN", "A NFS-e guardada em " + pendente + " nao e a do documento " + std::to_string(id) +
                                " e foi movida para " + destino + ".");
            } catch (const std::exception& ex) {
                Log("ERROR", ex.what());
            }
        }
        // As after a send: on disk first, so that a database that fails now does not lose it.
        bool emDisco = false;
        if (TemTexto(achada.XmlRetorno)) {
            try {
                WriteFileText(pendente, achada.XmlRetorno, true);
                emDisco = true;
            } catch (const std::exception& ex) {
                Log("ERROR", fmt::format("Nao foi possivel guardar a NFS-e em {}: {}", pendente, ex.what()));
            }
        }
        try {
            EmTransacao(*FConnection, [&] {
                docs.RegistrarEvento(id, "CONSULTA", "AUTORIZADA", "", achada.Mensagem, achada.XmlRetorno);
                docs.SalvarResultadoEmissao(id, e);
            });
        } catch (const std::exception& ex) {
            Log("ERROR", fmt::format("Falha ao gravar a NFS-e {} localizada pela DPS (Documento={}): {}", e.NumeroNFSe,
                                     id, ex.what()));
            throw ErroNotaNaoGravada(
                ex, "A NFS-e " + e.NumeroNFSe + " ja estava emitida no ambiente nacional para a DPS enviada antes",
                emDisco ? pendente : "", true);
        }
        if (emDisco) {
            std::error_code ec;
            std::filesystem::remove(pendente, ec);
        }
        Log("INFO", fmt::format("NFS-e {} (chave {}) localizada pela DPS; nada foi reenviado.", e.NumeroNFSe,
                                e.ChaveNFSe));
        AResultado.Resultado = e;
        return true;
    }
    if (achada.Achado == TNFSeAchadoConsulta::Inexistente) {
        // Known now to have issued nothing: the attempt is not asked about again at every start.
        EmTransacao(*FConnection, [&] {
            docs.RegistrarEvento(id, "CONSULTA", AAnterior.Status, achada.CodigoErro, achada.Mensagem, "");
            // Nothing was issued for the DPS that went out: stored as a refusal is.
            if (SameText(Trim(AAnterior.Status), "EMITINDO"))
                docs.SalvarResultadoEmissao(
                    id, TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Recusada, achada.CodigoErro, achada.Mensagem));
            else
                docs.MarcarDpsNaoEncontrada(id);
        });
        Log("INFO", "Nenhuma NFS-e para a DPS da tentativa anterior: a mesma DPS sera enviada de novo.");
        return false;
    }
    // Without an answer nothing is sent: the attempt keeps its status and its error.
    EmTransacao(*FConnection,
                [&] { docs.RegistrarEvento(id, "CONSULTA", AAnterior.Status, achada.CodigoErro, achada.Mensagem, ""); });
    const bool naoConfiavel = achada.Achado == TNFSeAchadoConsulta::AssinanteNaoConfiavel;
    AResultado.Resultado = TNFSeResultadoEmissao::Falha(
        TNFSeDesfecho::Desconhecido, "EMISSAO_RESULTADO_DESCONHECIDO",
        (naoConfiavel
             ? fmt::format("O Ambiente Nacional tem uma NFS-e para a DPS da tentativa anterior (RPS {}, serie {}), mas "
                           "ela nao foi registrada porque o programa nao confia no certificado que a assinou; nada foi "
                           "reenviado.",
                           consulta.NumeroRPS, consulta.SerieRPS)
             : fmt::format("Nao foi possivel confirmar no Ambiente Nacional se a DPS da tentativa anterior (RPS {}, "
                           "serie {}) foi emitida, e nada foi reenviado. Verifique a conexao e tente de novo.",
                           consulta.NumeroRPS, consulta.SerieRPS)) +
            (TemTexto(achada.Mensagem) ? std::string(kQuebra) + achada.Mensagem : std::string()));
    AResultado.AssinanteNaoConfiavel = naoConfiavel;
    Log("WARN", AResultado.Resultado.Mensagem);
    return true;
}

TNFSeNota TNFSeEmissaoOSService::PrepararPreview(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes) {
    TDadosOS d;
    if (const std::string falha = CarregarDados(AIdOSCabecalho, false, d); !falha.empty()) throw std::runtime_error(falha);
    TNFSeConfigRepository configs(FConnection);
    // A retry sends the DPS of the attempt it reuses: its series and number are the ones to show.
    int numeroRPS = 0;
    TNFSeDocumentoDB anterior;
    if (TNFSeDocumentoRepository(FConnection).CarregarUltimaTentativaReutilizavel(AIdOSCabecalho, anterior)) {
        numeroRPS = anterior.NumeroRPS;
        if (TemTexto(anterior.SerieRPS)) d.Config.Config.SerieRPS = Trim(anterior.SerieRPS);
    } else {
        numeroRPS = configs.PreverProximoRPS(d.Config.IdNFSeConfig);
    }
    TNFSeNota nota = MontarNotaDaOS(d.OS, d.Servicos, d.Config, d.ServicoConfig, numeroRPS, d.Config.Config.NumeroLote);
    if (ADecisoes.Informada) AplicarTributacao(nota, Sugerir(AIdOSCabecalho, ADecisoes).Tributacao);
    return nota;
}

std::string TNFSeEmissaoOSService::ValidarEmissao(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes) {
    try {
        if (ADecisoes.Informada) {
            const std::string erros = Sugerir(AIdOSCabecalho, ADecisoes).MensagemErros();
            if (!erros.empty()) return erros;
        }
        const TNFSeNota nota = PrepararPreview(AIdOSCabecalho, ADecisoes);
        TNFSeConfigRepository configs(FConnection);
        TNFSeConfigDB config;
        if (!configs.CarregarAtiva(config)) return kConfigAusente;
        return ValidarNota(config.Config, nota);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Erro desconhecido ao validar a emissao.";
    }
}

std::string TNFSeEmissaoOSService::ValidarNota(const TNFSeConfig& AConfig, const TNFSeNota& ANota) {
    std::string texto;
    const TNFSeResultadoValidacao v =
        CombinarValidacoes(ValidarNotaParaEnvio(AConfig, ANota), ValidarConfig(AConfig));
    if (!v.Sucesso) {
        JuntarComQuebra(texto, v.Mensagem);
        for (const auto& m : v.Mensagens) JuntarComQuebra(texto, m);
    }
    std::string mensagem;
    if (!ValidarNotaParaTransmissao(ANota, mensagem)) JuntarComQuebra(texto, mensagem);
    return texto;
}

}  // namespace talvane
