// Emission through the contract against the loopback national environment, and the decision rules
// of an answer that does not prove an authorized NFS-e.
#include "tests/app/services/nfse_module_norq_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <map>

#include "app/services/documentos_service.h"
#include "app/services/nfse_module_norq_detail.h"
#include "app/services/situacao_nfse.h"
#include "nfse/engine/nacional_conferencia.h"
#include "platform/text.h"
#include "tests/support/loopback_https_server.h"
#include "platform/files.h"
#include "platform/regex.h"

namespace talvane::testes {
namespace {

TEST_F(AdaptadorNorq, EmissionIsAuthorizedWithKeyXmlAndPdf) {
    const TNFSeResultadoEmissao r = contrato->Emitir(config, nota);
    ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
    EXPECT_EQ(r.CodigoErro, "");
    EXPECT_EQ(r.Mensagem, "Operação concluída com sucesso.");
    ASSERT_EQ(r.ChaveNFSe.size(), 50u) << r.ChaveNFSe;
    const auto emitida = peer.NFSe(r.ChaveNFSe);
    ASSERT_TRUE(emitida);
    EXPECT_EQ(r.NumeroNFSe, emitida->NumeroNFSe);
    EXPECT_FALSE(r.CodigoVerificacao.empty());
    EXPECT_EQ(r.LinkVisualizacao, "");

    // XmlEnvio is the signed DPS that went out; the file is the NFS-e the engine saved; XmlRetorno is
    // the NFS-e as the environment returned it.
    ASSERT_FALSE(r.NomeArquivoXml.empty());
    ASSERT_TRUE(fs::exists(r.NomeArquivoXml));
    EXPECT_NE(ReadFileText(r.NomeArquivoXml).find("<infNFSe"), std::string::npos);
    EXPECT_TRUE(TemAssinatura(r.XmlEnvio));
    EXPECT_EQ(r.XmlEnvio.find("infNFSe"), std::string::npos);
    EXPECT_EQ(IdDoElemento(r.XmlEnvio, "infDPS"), emitida->IdDps);
    EXPECT_EQ(IdDoElemento(emitida->DpsXml, "infDPS"), emitida->IdDps);
    EXPECT_EQ(r.XmlRetorno, emitida->NFSeXml);

    // The DANFSe, written in the PDF folder under the adapter's own name.
    ASSERT_GT(r.PdfBinario.size(), 5u);
    EXPECT_EQ(std::string(r.PdfBinario.begin(), r.PdfBinario.begin() + 5), "%PDF-");
    EXPECT_EQ(ExtractFilePath(r.NomeArquivoPdf), (pasta / "pdf").string() + "/");
    EXPECT_TRUE(Regex::IsMatch(ExtractFileName(r.NomeArquivoPdf), R"(^nfse_\d{17}\.pdf$)")) << r.NomeArquivoPdf;
    EXPECT_EQ(ReadFileBytes(r.NomeArquivoPdf), r.PdfBinario);

    // The DPS the environment received carries the note as filled.
    const std::string& dps = emitida->DpsXml;
    EXPECT_NE(dps.find("<cTribNac>010101</cTribNac>"), std::string::npos) << dps;
    EXPECT_NE(dps.find("<xDescServ>Desenvolvimento de sistema&#10;Parcela 1 de 3</xDescServ>"), std::string::npos);
    EXPECT_NE(dps.find("<CNPJ>11444777000161</CNPJ>"), std::string::npos);
    EXPECT_NE(dps.find("<vServ>1500.00</vServ>"), std::string::npos);
    EXPECT_NE(dps.find("<verAplic>Keld.NFSe.Norq</verAplic>"), std::string::npos);
    EXPECT_EQ(dps.find("<pAliq>"), std::string::npos) << "the rate goes only to a Simples optant withholding ISS";

    // The log: opener, resolved configuration, diagnosis and the capture, on OnLog and in the file.
    EXPECT_TRUE(Logou("INFO", "Iniciando emissão via NorqNFSeX no Padrão Nacional."));
    EXPECT_TRUE(Logou("NORQ", "Config Geral xUF: PR"));
    EXPECT_TRUE(Logou("INFO", "Emitindo NFS-e: Lote=7, RPS=42, Serie=1, Ambiente=2, Municipio=4106902"));
    EXPECT_TRUE(Logou("NORQ", "Retorno Norq WebService.Emite"));
    EXPECT_TRUE(Logou("NORQ", "ModoEnvio: meUnitario"));
    EXPECT_TRUE(Logou("NORQ", "CodVerificacao: (propriedade nao encontrada)"));
    EXPECT_TRUE(Logou("NORQ", "Erros.Count: 0"));
    EXPECT_TRUE(Logou("INFO", "Sucesso: True"));
    EXPECT_TRUE(Logou("INFO", "XML assinado capturado: " + r.NomeArquivoXml));
    const auto arquivos = ListFiles((pasta / "xml").string(), "NFSe_*.log");
    ASSERT_EQ(arquivos.size(), 1u);
    EXPECT_NE(ReadFileText(arquivos[0].path).find("[NORQ] Retorno Norq WebService.Emite"), std::string::npos);
}

TEST_F(AdaptadorNorq, AnUndatedNoteIsIssuedNowAtTheIssuersOffset) {
    // The issuer's state decides the offset, whatever the computer's clock says.
    modulo = std::make_shared<TModuloNorqTeste>(lista, testsupport::TestPki::Get().Ca().certPem.string());
    modulo->SemFusoFixo = true;
    contrato = modulo;
    // As the contract's empty note dates it: today, by the computer's calendar, no time of day.
    nota.DataEmissao = Today();
    nota.Competencia = Today();
    const TDateTime antes = NowUtc();
    const TNFSeResultadoEmissao r = contrato->Emitir(config, nota);
    const TDateTime depois = NowUtc();
    ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
    const auto emitida = peer.NFSe(r.ChaveNFSe);
    ASSERT_TRUE(emitida);
    const std::string& dps = emitida->DpsXml;
    const auto inicio = dps.find("<dhEmi>");
    ASSERT_NE(inicio, std::string::npos) << dps;
    const std::string dhEmi = dps.substr(inicio + 7, 25);
    EXPECT_EQ(dhEmi.substr(19), "-03:00") << dhEmi;  // PR
    const TDateTime emitidaUtc = ReadDateTimeByLayout(dhEmi.substr(0, 19), "YYYY/MM/DD") + 3.0 / 24.0;
    const double segundo = 1.0 / 86400.0;
    EXPECT_GE(emitidaUtc, antes - 2 * segundo) << dhEmi;
    EXPECT_LE(emitidaUtc, depois + 2 * segundo) << dhEmi;
    const auto dCompet = dps.find("<dCompet>");
    ASSERT_NE(dCompet, std::string::npos) << dps;
    EXPECT_LE(dps.substr(dCompet + 9, 10), dhEmi.substr(0, 10)) << "competence after the emission";

    // A note with its own time of day keeps it.
    const TNFSeResultadoEmissao comHora = contrato->Emitir(config, Nota("43"));
    ASSERT_TRUE(comHora.Sucesso) << comHora.Mensagem;
    EXPECT_NE(peer.NFSe(comHora.ChaveNFSe)->DpsXml.find("<dhEmi>2026-01-15T10:30:00-03:00</dhEmi>"), std::string::npos);
}

TEST_F(AdaptadorNorq, TheConfiguredCAFileIsTrustedForTheEnvironmentsServer) {
    // No authority of the test's own: the system store does not know the loopback server's CA.
    modulo = std::make_shared<TModuloNorqTeste>(lista, "");
    contrato = modulo;
    const TNFSeResultadoEmissao semCA = contrato->Emitir(config, Nota("501"));
    EXPECT_FALSE(semCA.Sucesso);
    EXPECT_TRUE(peer.Emitidas().empty());

    config.ArquivoCA = testsupport::TestPki::Get().Ca().certPem.string();
    const TNFSeResultadoEmissao comCA = contrato->Emitir(config, Nota("502"));
    ASSERT_TRUE(comCA.Sucesso) << comCA.CodigoErro << " " << comCA.Mensagem;
    EXPECT_EQ(peer.Emitidas().size(), 1u);
    // Every call of the engine, not only the emission.
    TNFSeConsulta q = TNFSeConsulta::Empty();
    q.ChaveAcesso = comCA.ChaveNFSe;
    const TNFSeResultadoConsulta consulta = contrato->Consultar(config, q);
    EXPECT_TRUE(consulta.Sucesso) << consulta.Mensagem;
}

TEST_F(AdaptadorNorq, RejectionGivesTheErrorLinesAndNoPdf) {
    TNFSeConfig producao = config;
    producao.Ambiente = 1;  // the restricted environment refuses a production DPS
    const TNFSeResultadoEmissao r = contrato->Emitir(producao, nota);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.Desfecho, TNFSeDesfecho::Recusada);
    EXPECT_EQ(r.CodigoErro, "EMISSAO_NAO_CONFIRMADA");
    EXPECT_EQ(r.Mensagem.rfind("Erro: E0002 - ", 0), 0u) << r.Mensagem;
    EXPECT_TRUE(r.PdfBinario.empty());
    EXPECT_EQ(r.NomeArquivoPdf, "");
    EXPECT_EQ(r.ChaveNFSe, "");
    EXPECT_EQ(r.NumeroNFSe, "");
    EXPECT_TRUE(TemAssinatura(r.XmlEnvio)) << "the DPS that was sent";
}

TEST_F(AdaptadorNorq, TheSameDpsAgainIsSettledByItsIdAndNotIssuedTwice) {
    const TNFSeResultadoEmissao primeira = contrato->Emitir(config, nota);
    ASSERT_TRUE(primeira.Sucesso) << primeira.Mensagem;
    const TNFSeResultadoEmissao r = contrato->Emitir(config, nota);  // "E0014": already issued
    ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
    EXPECT_EQ(r.ChaveNFSe, primeira.ChaveNFSe);
    EXPECT_EQ(r.NumeroNFSe, primeira.NumeroNFSe);
    ASSERT_EQ(peer.Emitidas().size(), 1u);
    EXPECT_EQ(r.XmlRetorno, peer.Emitidas()[0].NFSeXml);
    EXPECT_TRUE(r.PdfBinario.size() > 5);
    EXPECT_EQ(peer.Ultima()->Caminho, "/SefinNacional/nfse/" + primeira.ChaveNFSe);
}

// A port of this machine where nothing listens: the connection is refused.
int PortaFechada() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A port that takes connections and never says a word: the TLS handshake never ends.
class PortaMuda {
public:
    PortaMuda() : FFd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(FFd, 16), 0);
        EXPECT_EQ(::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &n), 0);
        FPorta = ntohs(a.sin_port);
    }
    ~PortaMuda() { ::close(FFd); }
    PortaMuda(const PortaMuda&) = delete;
    PortaMuda& operator=(const PortaMuda&) = delete;
    int Porta() const { return FPorta; }

private:
    int FFd;
    int FPorta = 0;
};

// Every way an exchange fails, as the transport tells it: whether anything of the request left
// decides the outcome of the emission, the cancellation and the consultation, and the sentence the
// user reads; the words of the message never do.
TEST_F(AdaptadorNorq, TransportFailuresAreTypedAndToldByWhetherAnythingLeft) {
    const TNFSeResultadoEmissao autorizada = contrato->Emitir(config, Nota("41"));
    ASSERT_TRUE(autorizada.Sucesso) << autorizada.Mensagem;
    const PortaMuda muda;
    const auto& pki = testsupport::TestPki::Get();
    testsupport::LoopbackHttpsServer estranho(pki.ServerUntrusted().certPem, pki.ServerUntrusted().keyPem,
                                              pki.Ca().certPem);
    estranho.Iniciar();

    using Peer = testsupport::NationalEnvPeer;
    struct Caso {
        const char* nome;
        int porta;                           // 0: the environment's
        int timeoutMs;
        std::function<void(Peer&)> falha;    // before each request
        TComunicacao comunicacao;
        TNFSeDesfecho emissao;
        TNFSeDesfechoCancelamento cancelamento;
    };
    constexpr auto kSemConexao = TComunicacao::SemConexao;
    constexpr auto kSemResposta = TComunicacao::SemResposta;
    constexpr auto kRespondida = TComunicacao::Respondida;
    constexpr auto kNaoEnviada = TNFSeDesfecho::NaoEnviada;
    constexpr auto kDesconhecida = TNFSeDesfecho::Desconhecido;
    constexpr auto kCancNaoEnviado = TNFSeDesfechoCancelamento::NaoEnviado;
    constexpr auto kCancDesconhecido = TNFSeDesfechoCancelamento::Desconhecido;
    const std::vector<Caso> casos = {
        {"connection refused", PortaFechada(), 60000, nullptr, kSemConexao, kNaoEnviada, kCancNaoEnviado},
        {"server of an untrusted CA", estranho.Porta(), 60000, nullptr, kSemConexao, kNaoEnviada, kCancNaoEnviado},
        // Nothing can arrive: the limit only bounds the wait.
        {"time-out in the handshake", muda.Porta(), 1000, nullptr, kSemConexao, kNaoEnviada, kCancNaoEnviado},
        // Long enough for the request to reach the peer on a busy machine; the peer then holds the answer.
        {"time-out after the request", 0, 4000, [](Peer& p) { p.ProximaDemora(); }, kSemResposta, kDesconhecida,
         kCancDesconhecido},
        {"dropped after the headers", 0, 60000, [](Peer& p) { p.ProximaQueda(); }, kSemResposta, kDesconhecida,
         kCancDesconhecido},
        {"500", 0, 60000, [](Peer& p) { p.ProximaErro500(); }, kRespondida, kDesconhecida, kCancDesconhecido},
        {"html 502", 0, 60000, [](Peer& p) { p.ProximaHtml(502); }, kRespondida, kDesconhecida, kCancDesconhecido},
        {"empty", 0, 60000, [](Peer& p) { p.ProximaVazia(); }, kRespondida, kDesconhecida, kCancDesconhecido},
    };
    // What the user reads, by what the transport said.
    const std::map<TComunicacao, std::array<const char*, 3>> frases = {
        {kSemConexao,
         {"Nao foi possivel falar com o ambiente nacional, e nada foi enviado",
          "Nao foi possivel falar com o ambiente nacional, e o cancelamento nao foi registrado",
          "nao foi possivel falar com o ambiente nacional"}},
        {kSemResposta,
         {"Nao foi possivel confirmar se a NFS-e foi emitida", "Nao foi possivel confirmar se o cancelamento foi registrado",
          "o ambiente nacional nao respondeu a consulta"}},
        {kRespondida,
         {"Nao foi possivel confirmar se a NFS-e foi emitida", "Nao foi possivel confirmar se o cancelamento foi registrado",
          nullptr}},
    };
    int rps = 100;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        std::string ini = peer.ListaMunicipiosIni();
        if (caso.porta != 0) ReplaceAll(ini, ":" + std::to_string(peer.Porta()), ":" + std::to_string(caso.porta));
        const std::string listaCaso = (pasta / ("lista-" + std::to_string(rps) + ".ini")).string();
        WriteFileText(listaCaso, ini);
        const std::shared_ptr<INFSeModule> m =
            std::make_shared<TModuloNorqTeste>(listaCaso, pki.Ca().certPem.string());
        TNFSeConfig cfg = config;
        cfg.Timeout = caso.timeoutMs;
        const int chegadas = peer.Chegadas();
        const auto falhar = [&] {
            if (caso.falha) caso.falha(peer);
        };
        const auto& frase = frases.at(caso.comunicacao);

        falhar();
        const TNFSeResultadoEmissao e = m->Emitir(cfg, Nota(std::to_string(rps++)));
        EXPECT_FALSE(e.Sucesso);
        EXPECT_EQ(e.Comunicacao, caso.comunicacao);
        EXPECT_EQ(e.Desfecho, caso.emissao) << e.Mensagem;
        EXPECT_EQ(e.CodigoErro, caso.emissao == kNaoEnviada ? "EMISSAO_NAO_CONFIRMADA" : "EMISSAO_RESULTADO_DESCONHECIDO");
        EXPECT_NE(e.Mensagem.find("Erro: "), std::string::npos) << e.Mensagem;
        EXPECT_EQ(e.NumeroNFSe, "");
        EXPECT_TRUE(TemAssinatura(e.XmlEnvio)) << "signed before the send";
        EXPECT_NE(FraseDaEmissao(e).find(frase[0]), std::string::npos) << FraseDaEmissao(e);

        falhar();
        TNFSeCancelamento pedido = TNFSeCancelamento::Empty();
        pedido.ChaveAcesso = autorizada.ChaveNFSe;
        pedido.CodigoMotivo = 1;
        pedido.Motivo = "Erro na emissao da nota fiscal";
        const TNFSeResultadoCancelamento c = m->Cancelar(cfg, pedido);
        EXPECT_FALSE(c.Sucesso);
        EXPECT_EQ(c.Comunicacao, caso.comunicacao);
        EXPECT_EQ(c.Desfecho, caso.cancelamento) << c.Mensagem;
        EXPECT_NE(FraseDoCancelamento(c).find(frase[1]), std::string::npos) << FraseDoCancelamento(c);

        falhar();
        TNFSeConsulta consulta = TNFSeConsulta::Empty();
        consulta.ChaveAcesso = autorizada.ChaveNFSe;
        const TNFSeResultadoConsulta q = m->Consultar(cfg, consulta);
        EXPECT_FALSE(q.Sucesso);
        EXPECT_EQ(q.Comunicacao, caso.comunicacao);
        const std::string fraseConsulta = FraseConsultaSemSucesso("AUTORIZADA", q);
        EXPECT_EQ(fraseConsulta.rfind("A consulta nao foi concluida, e a NFS-e continua autorizada como estava: ", 0), 0u);
        if (frase[2] != nullptr) {
            EXPECT_NE(fraseConsulta.find(frase[2]), std::string::npos) << fraseConsulta;
        } else {
            EXPECT_NE(fraseConsulta.find(q.Mensagem), std::string::npos) << fraseConsulta;
        }

        // Where nothing could leave, nothing reached the environment.
        if (caso.comunicacao == kSemConexao) {
            EXPECT_EQ(peer.Chegadas(), chegadas);
        }
    }
    EXPECT_EQ(estranho.Quantidade(), 0);
}

TEST_F(AdaptadorNorq, FailuresMappedToTheirCodes) {
    // A folder that cannot be created: the engine is never reached, nothing went out.
    const std::string arquivo = (pasta / "arquivo").string();
    std::ofstream(arquivo) << "x";
    TNFSeConfig c = config;
    c.DiretorioXml = arquivo + "/xml";
    TNFSeResultadoEmissao r = contrato->Emitir(c, nota);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.Desfecho, TNFSeDesfecho::NaoEnviada);
    EXPECT_EQ(r.CodigoErro, "EXCEPTION");
    EXPECT_NE(r.Mensagem.find("Nao foi possivel criar a pasta: "), std::string::npos) << r.Mensagem;
    EXPECT_TRUE(Logou("ERROR", r.Mensagem));
    EXPECT_TRUE(peer.Recebidas().empty());

    // A wrong certificate password: the engine reports the signing failure as an error item.
    c = config;
    c.CertificadoSenha = "errada";
    r = contrato->Emitir(c, nota);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.Desfecho, TNFSeDesfecho::NaoEnviada);
    EXPECT_EQ(r.CodigoErro, "EMISSAO_NAO_CONFIRMADA");
    EXPECT_EQ(r.Mensagem.rfind("Erro: X801 - ", 0), 0u) << r.Mensagem;
    EXPECT_TRUE(peer.Recebidas().empty());

    // The validator comes first.
    c = config;
    c.CNPJ.clear();
    r = contrato->Emitir(c, nota);
    EXPECT_EQ(r.Desfecho, TNFSeDesfecho::NaoEnviada);
    EXPECT_EQ(r.CodigoErro, "VALIDACAO");
}

// Scripted answers of the engine's emission.
void Responder(TNorqNFSeX& c, bool sucesso, const std::string& protocolo, const std::string& numero,
               const std::vector<std::string>& alertas = {}) {
    auto& r = c.WebService().Emite;
    r.Clear();
    r.Sucesso = sucesso;
    r.Protocolo = protocolo;
    r.NumeroNota = numero;
    for (const auto& a : alertas) {
        auto& item = r.Alertas.New();
        item.Codigo = "A1";
        item.Descricao = a;
    }
}

const std::string kSemNFSe =
    "O Norq concluiu a chamada, mas o retorno não trouxe a NFS-e autorizada (número, chave e XML assinado pelo "
    "Ambiente Nacional). A NFS-e pode ter sido emitida: emita de novo, a DPS é consultada antes de qualquer "
    "reenvio.";

TEST_F(AdaptadorNorq, AnswersWithoutProofOfAuthorization) {
    struct Caso {
        const char* nome;
        std::string protocolo, numero;
        std::vector<std::string> alertas;
        bool sucesso;
        const char* codigo;
        std::string mensagem;
        bool aguardaNota;  // the attempt stays in progress until the note is asked for
    };
    const std::vector<Caso> casos = {
        {"protocol, number = RPS", "123", "42", {}, false, "EMISSAO_AGUARDANDO_CONSULTA",
         "O portal recebeu a emissão e retornou o protocolo 123, mas ainda não retornou a NFS-e autorizada. "
         "Consulte o lote/protocolo para finalizar a autorização.", true},
        {"nothing", "", "", {}, false, "EMISSAO_SEM_AUTORIZACAO", kSemNFSe, false},
        {"waiting with an alert", "123", "", {"Fila cheia"}, false, "EMISSAO_AGUARDANDO_CONSULTA",
         "Alerta: A1 - Fila cheia", true},
        // A number alone, without the NFS-e the environment signed, proves nothing.
        {"number other than the RPS", "", "77", {}, false, "EMISSAO_SEM_AUTORIZACAO", kSemNFSe, false},
    };
    for (const auto& caso : casos) {
        modulo->EmissaoSimulada = [&](TNorqNFSeX& c) {
            Responder(c, true, caso.protocolo, caso.numero, caso.alertas);
            // The document keeps the RPS number the fill gave it.
        };
        const TNFSeResultadoEmissao r = contrato->Emitir(config, nota);
        EXPECT_EQ(r.Sucesso, caso.sucesso) << caso.nome;
        EXPECT_EQ(r.Desfecho, TNFSeDesfecho::Desconhecido) << caso.nome << ": the note may exist";
        EXPECT_EQ(r.CodigoErro, caso.codigo) << caso.nome;
        EXPECT_EQ(r.Mensagem, caso.mensagem) << caso.nome;
        EXPECT_EQ(r.Protocolo, caso.protocolo) << caso.nome;
        EXPECT_EQ(r.AguardaNota, caso.aguardaNota) << caso.nome;
    }
    // A key in the emission's Link counts only with exactly 50 digits.
    const std::string chave(50, '7');
    modulo->EmissaoSimulada = [&](TNorqNFSeX& c) {
        Responder(c, true, "", "42");
        c.WebService().Emite.Link = chave;
        c.NotasFiscais()[0].NFSe().CodigoVerificacao.clear();
    };
    TNFSeResultadoEmissao r = contrato->Emitir(config, nota);
    EXPECT_FALSE(r.Sucesso) << "a key alone proves nothing";
    EXPECT_EQ(r.CodigoErro, "EMISSAO_SEM_AUTORIZACAO");
    EXPECT_EQ(r.ChaveNFSe, "");
    modulo->EmissaoSimulada = [&](TNorqNFSeX& c) {
        Responder(c, true, "", "42");
        c.WebService().Emite.Link = chave.substr(1);
    };
    r = contrato->Emitir(config, nota);
    EXPECT_EQ(r.CodigoErro, "EMISSAO_SEM_AUTORIZACAO");
}

TEST_F(AdaptadorNorq, SignedXmlIsNeverAnOlderFileAndNothingWithoutSaving) {
    // A signed file written before the call is not the call's XML.
    fs::create_directories(pasta / "xml");
    const fs::path antigo = pasta / "xml" / "antigo.xml";
    std::ofstream(antigo) << "<NFSe><Signature/></NFSe>";
    fs::last_write_time(antigo, fs::file_time_type::clock::now() - std::chrono::hours(1));
    modulo->EmissaoSimulada = [](TNorqNFSeX& c) { Responder(c, true, "123", ""); };
    TNFSeResultadoEmissao r = contrato->Emitir(config, nota);
    EXPECT_EQ(r.CodigoErro, "EMISSAO_AGUARDANDO_CONSULTA");
    EXPECT_EQ(r.XmlEnvio, "");
    EXPECT_EQ(r.NomeArquivoXml, "");
    EXPECT_TRUE(Logou("INFO", "XML assinado nao foi localizado apos a emissao."));

    // Emite's signed XmlEnvio has no file of its own: the adapter writes one, with a byte-order mark.
    modulo->EmissaoSimulada = [](TNorqNFSeX& c) {
        Responder(c, true, "", "900");
        c.WebService().Emite.XmlEnvio("<DPS><Signature/></DPS>");
    };
    r = contrato->Emitir(config, nota);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.XmlEnvio, "") << "nothing went out";
    EXPECT_TRUE(Regex::IsMatch(ExtractFileName(r.NomeArquivoXml), R"(^nfse_\d{17}\.xml$)")) << r.NomeArquivoXml;
    EXPECT_EQ(ReadFileString(r.NomeArquivoXml), "\xEF\xBB\xBF<DPS><Signature/></DPS>");
}

TEST_F(AdaptadorNorq, SignedFileOfTheCallFoundInTheXmlFolderAndTheDiagnosisPreview) {
    const fs::path novo = pasta / "xml" / "escrito-na-chamada.xml";
    modulo->EmissaoSimulada = [&](TNorqNFSeX& c) {
        Responder(c, true, "", "901");
        c.WebService().Emite.XmlRetorno(std::string(600, 'a') + "\r\nfim");
        std::ofstream(novo) << "<NFSe><Signature/></NFSe>";
    };
    TNFSeResultadoEmissao r = contrato->Emitir(config, nota);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.NomeArquivoXml, novo.string());
    EXPECT_EQ(r.XmlEnvio, "") << "nothing went out";
    EXPECT_TRUE(Logou("NORQ", "XmlRetorno: 605 chars"));
    EXPECT_TRUE(Logou("NORQ", "XmlRetorno preview: " + std::string(500, 'a') + "..."));
    EXPECT_TRUE(Logou("NORQ", "EnvelopeEnvio: 0 chars"));

    // Without saving, the folder is not searched.
    TNFSeConfig c = config;
    c.SalvarGerados = false;
    r = contrato->Emitir(c, nota);
    EXPECT_EQ(r.NomeArquivoXml, "");
    EXPECT_EQ(r.XmlEnvio, "");
}

// The log's preview maps only the start of a long exchange: it reads as the whole text mapped,
// trimmed and cut would, where the piece it maps ends inside a line end, a character of several bytes
// or a run of blanks, and on bytes that are not UTF-8.
TEST(PreviaDoLog, ReadsAsTheWholeTextMappedTrimmedAndCut) {
    const auto referencia = [](const std::string& nome, const std::string& texto) {
        std::string plano;
        for (std::size_t i = 0; i < texto.size(); ++i) {
            if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') {
                plano += ' ';
                ++i;
            } else {
                plano += texto[i] == '\n' ? ' ' : texto[i];
            }
        }
        plano = Trim(plano);
        std::string linha = nome + ": " + std::to_string(Utf8Length(texto)) + " chars";
        if (!plano.empty())
            linha += "\n" + nome + " preview: " + (Utf8Length(plano) > 500 ? Utf8Left(plano, 500) + "..." : plano);
        return linha;
    };
    const auto vezes = [](std::string_view s, std::size_t n) {
        std::string r;
        for (std::size_t i = 0; i < n; ++i) r += s;
        return r;
    };
    struct Caso {
        const char* nome;
        std::string texto;
    };
    const Caso casos[] = {
        {"vazio", ""},
        {"so brancos", " \r\n\t \n"},
        {"curto com brancos", "  <a>\r\nb\rc\n</a>\r\n  "},
        {"500 caracteres", vezes("x", 500)},
        {"501 caracteres", vezes("x", 501)},
        {"acentos longos", vezes("ação ", 900)},
        {"quatro bytes", vezes("\xF0\x9F\x98\x80", 700)},
        {"so quebras CRLF", "a" + vezes("\r\n", 3000) + "b"},
        {"CRLF no corte", vezes("x", 2046) + "\r\n" + vezes("y", 10)},
        {"brancos no inicio", vezes(" \r\n", 1500) + vezes("z", 600) + vezes("\n", 100)},
        {"bytes soltos", vezes("\xE7\xE3\x80", 900)},
        {"multibyte cortado", vezes("x", 2047) + "\xC3\xA7" + vezes("y", 5)},
    };
    for (const Caso& c : casos) EXPECT_EQ(norq::PreviaDoLog("XmlRetorno", c.texto), referencia("XmlRetorno", c.texto)) << c.nome;
}

}  // namespace
}  // namespace talvane::testes
