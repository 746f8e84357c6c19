// A national NFS-e environment on loopback, for tests and for trying the program by hand.
//
// Over LoopbackHttpsServer (127.0.0.1 only, a client certificate of the test CA demanded in the
// handshake) it answers the national API as the engine speaks it:
//   POST /nfse                                  emission ({"dpsXmlGZipB64":...}), 201 with the NFS-e
//   GET|HEAD /dps/{idDps}                       the access key issued for a DPS
//   GET /nfse/{chave}                           the NFS-e
//   POST /nfse/{chave}/eventos                  event registration ({"pedidoRegistroEventoXmlGZipB64":...})
//   GET /nfse/{chave}/eventos[/{tipo}[/{seq}]]  events (with {seq}: arquivoXml Base64 twice over the gzip)
//   GET /NFSe/{chave}/Eventos, /DFe/{NSU}[?cnpjConsulta=]   the data environment's distribution
//   GET /parametrizacao/{cMun}/...              convenio, aliquota, historicoaliquotas, regimes_especiais,
//                                               retencoes, beneficio
//   GET /danfse/{chave}                         a PDF, or the environment's compact 404 JSON
// Each route is also served under the addresses' paths "/SefinNacional", "/sefinnacional" and
// "/contribuintes", so a municipality list written as for the real hosts works unchanged.
//
// Emission checks, in the environment's order: the member's Base64 and gzip, well-formed UTF-8 XML
// without namespace prefixes, the published DPS schema of the package in force (the TSSerieDPS and
// TSChaveNFSe mends; see NationalEnvLeiaute, a DPS of the other layout refused with E1235 in the words
// of the national environment's validator), the enveloped
// signature (libxmlsec1, certificate chained to the test CA), the signer being the DPS's issuer, the
// Id matching the fields, the environment, and no DPS issued twice. Rejections answer 400 with
// `erros` items {codigo, descricao, complemento}.
//
// State lives in memory for the peer's lifetime; the destructor stops the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace talvane::testsupport {

class LoopbackHttpsServer;

// National codes of the rejections this peer gives.
namespace CodigoNacional {
inline constexpr const char* kSchema = "E1235";            // DPS/event out of the published schema
inline constexpr const char* kAssinatura = "E0714";        // signature missing or not verified
inline constexpr const char* kDuplicidade = "E0014";       // a DPS with that Id was already issued
inline constexpr const char* kCertificadoEmitente = "E0713";  // signer is not the DPS's issuer / event author
inline constexpr const char* kCompactacao = "E1226";       // body, member, Base64 or gzip unreadable
inline constexpr const char* kFormacaoXml = "E1227";       // not UTF-8, not well-formed, prefixes, DTD
inline constexpr const char* kIdDivergente = "E0004";      // Id does not match the document's fields
inline constexpr const char* kAmbienteDivergente = "E0002";  // tpAmb is not this environment's
inline constexpr const char* kNaoEncontrado = "E0404";     // DPS, NFS-e or event unknown
inline constexpr const char* kJaCancelada = "E0840";       // event on a cancelled NFS-e
inline constexpr const char* kAutorEvento = "E0841";       // cancellation by someone who is not the issuer
inline constexpr const char* kEventoDuplicado = "E0842";   // the same event registered twice
}  // namespace CodigoNacional

// The schema package a DPS must follow: each DPS its own (20260209 or 20261020, as it is written), one
// of the two, or the two by turns (the package changes after each NFS-e issued, as restricted
// production switched packages within a day without notice).
enum class NationalEnvLeiaute { Qualquer, Pacote20260209, Pacote20261020, Alternado };

struct NationalEnvErro {
    std::string codigo;
    std::string descricao;
    std::string complemento;
};

// One request as the peer handled it.
struct NationalEnvRecebida {
    std::string Metodo;
    std::string Caminho;          // path without the query
    std::string Consulta;         // query text after "?" (empty when none)
    std::string ContentType;
    std::string Corpo;
    std::string Documento;        // the XML decoded from a POST member (empty when it did not decode)
    std::string Leiaute;          // of a DPS: the package it is written in ("20260209", "20261020")
    std::string SubjectCliente;   // client certificate subject
    int Status = 0;               // what was answered
    std::string Resposta;
    std::string FalhaAposProcessar;  // the fault that lost the answer ("" when none)
    std::chrono::steady_clock::time_point Chegada;  // when the request arrived
};

struct NationalEnvNFSe {
    std::string Chave;
    std::string IdDps;
    std::string NumeroNFSe;
    std::string DpsXml;    // the DPS as received
    std::string NFSeXml;   // the NFS-e as issued (signed)
    std::string CnpjCpfEmitente;
    bool Cancelada = false;
    long long Nsu = 0;
};

struct NationalEnvEvento {
    std::string Chave;
    std::string TipoEvento;  // six digits
    int NumeroSequencial = 1;
    std::string Id;          // "EVT" + key + type + sequence (3)
    std::string PedidoXml;   // pedRegEvento as received
    std::string EventoXml;   // the event document (signed)
    std::string DataHora;
    long long Nsu = 0;
};

// A municipality's published rate for one service ("dd.dd.dd.ddd" service code).
struct NationalEnvAliquota {
    std::string Incidencia = "Local do estabelecimento do prestador";
    double Aliq = 0;
    std::string DtIni;  // "yyyy-mm-dd"
    std::string DtFim;  // empty: open
};

struct NationalEnvConvenio {
    int AderenteAmbienteNacional = 1;
    int AderenteEmissorNacional = 1;
    int AderenteMAN = 1;
    std::string OrigCad = "1";
    int PermiteAproveitametoDeCreditos = 0;
};

// What the issued NFS-e shows of a taxpayer that the DPS does not describe (name and address).
struct NationalEnvContribuinte {
    std::string Nome;
    std::string Logradouro = "RUA DAS FLORES";
    std::string Numero = "100";
    std::string Bairro = "CENTRO";
    std::string Cep = "01001000";
};

class NationalEnvPeer {
public:
    struct Opcoes {
        std::filesystem::path ServidorCertPem;  // TLS certificate; also signs what the peer issues
        std::filesystem::path ServidorChavePem;
        // A signer by a CA that nothing trusts, for documents re-signed on the way or a forged environment.
        std::filesystem::path EstranhoCertPem;
        std::filesystem::path EstranhoChavePem;
        std::filesystem::path AcClientesPem;    // clients and DPS signers must chain to it
        std::filesystem::path PastaSchemas;     // holds PadraoNacional/<versao>/
        int TipoAmbiente = 2;                   // 1 production, 2 restricted production
        std::string VersaoAplicativo = "SefinNac_Teste_1.0";
        // Day-first "dd-mm-yyyy hh:nn:ss" as the parameter replies are read; false: ISO 8601.
        bool ParametrosDataDiaPrimeiro = true;
        // The issued NFS-e laid out on lines (line breaks between its elements and inside its start
        // tags), as a legal XML text may be.
        bool NFSeEmLinhas = false;
        std::chrono::milliseconds DemoraPadrao{10000};
        // ISS rate (%) that each municipality of ListaMunicipiosIni without rates of its own
        // (DefinirAliquota) publishes for every service; 0: none.
        double AliquotaPadrao = 2.0;
        NationalEnvLeiaute Leiaute = NationalEnvLeiaute::Qualquer;
        // Under Alternado, the package in force first.
        std::string PacoteInicial = "20260209";
        int Porta = 0;                          // 0: one the system assigns
    };

    // Options from the test PKI (server certificate, test CA) and the project's copy of the schema package.
    static Opcoes OpcoesPadrao();

    explicit NationalEnvPeer(Opcoes opcoes = OpcoesPadrao());
    ~NationalEnvPeer();
    NationalEnvPeer(const NationalEnvPeer&) = delete;
    NationalEnvPeer& operator=(const NationalEnvPeer&) = delete;

    void Iniciar();
    void Parar();  // idempotent; wakes stalled replies
    int Porta() const;
    std::string Url(const std::string& caminho = "") const;  // "https://localhost:<port>" + caminho
    const Opcoes& Configuracao() const { return FOpcoes; }

    // The municipality list (INI) that sends every national service of the engine here.
    std::string ListaMunicipiosIni() const;

    // ---- controls for the next reply (one each, in order; the request is not processed) -----------
    // With a method, the next request of that method (the others go through).
    void ProximaErro500(const std::string& metodo = "");
    void ProximaHtml(int status = 502);
    void ProximaVazia();
    // From now on the issued NFS-e is laid out on lines (Opcoes::NFSeEmLinhas).
    void EmitirEmLinhas(bool sim = true);
    // From now on every NFS-e and event issued is signed by the untrusted signer (Opcoes::Estranho*),
    // as a forged environment would sign them; they are kept and served so.
    void AssinarComAcNaoConfiavel(bool sim = true);
    // From now on the DPS follows `modo`; under Alternado, starting with `pacoteInicial`.
    void DefinirLeiaute(NationalEnvLeiaute modo, const std::string& pacoteInicial = "20260209");
    // The package a DPS must follow now ("20260209", "20261020"; empty under Qualquer).
    std::string PacoteEmVigor() const;
    // Waits `demora` (bounded; Parar ends it) and then answers normally.
    void ProximaDemora(std::optional<std::chrono::milliseconds> demora = std::nullopt);
    // The next reply exactly as given (a gateway's, a proxy's or a rate limiter's), with a
    // Retry-After header when one is given.
    void ProximaBruta(int status, std::string contentType, std::string corpo, std::string retryAfter = "");
    // The next reply's headers go out, then the connection is dropped.
    void ProximaQueda();
    // Alerts added to the next JSON reply that is processed.
    void ProximaComAlertas(std::vector<NationalEnvErro> alertas);

    // ---- faults after processing (one each, in order, for the next POST) ----------------------
    // The request is processed and its effect kept (the NFS-e issued, the event registered); only
    // the answer goes wrong:
    //   Retida        held until LiberarRespostas (or Parar): the client gives up on its own time-out
    //   Queda         the status line and headers go out, then the connection is dropped
    //   Erro500       a 500 instead of the answer
    //   NotaAlterada  the answer's NFS-e or event with its signed content altered (the stored one
    //                 stays as issued)
    //   Pagina        a page of a gateway or proxy in front of the environment, not the API's own
    //                 answer: by default a 400 HTML page; ProximaPaginaAposProcessar gives another
    //   AssinanteNaoConfiavel  the answer's NFS-e with vLiq 9000.00, or its event, signed anew by the
    //                 untrusted signer: a signature that verifies, by nobody the program trusts (the
    //                 stored one stays as issued)
    enum class FalhaAposProcessar { Retida, Queda, Erro500, NotaAlterada, Pagina, AssinanteNaoConfiavel };
    void ProximaAposProcessar(FalhaAposProcessar falha);
    // The next POST is processed and answered with exactly this page (status, type, body).
    void ProximaPaginaAposProcessar(int status, std::string contentType, std::string corpo);
    // Lets every held answer go.
    void LiberarRespostas();

    // ---- answers that prove nothing (one each, in order, for the next emission) ----------------
    // The DPS is processed and its NFS-e issued and kept; the answer then carries:
    //   NotaEmTextoPlano  the note member as plain XML (not gzip + Base64) and "infNFSe" in `mensagem`
    //   NotaDeOutraDps    the genuine signed NFS-e issued before for another DPS (when there is one)
    enum class SemProva { NotaEmTextoPlano, NotaDeOutraDps };
    void ProximaSemProva(SemProva tipo);
    // The next query of a DPS answers 404 "not found" even when the DPS was issued.
    void ProximaConsultaDpsAusente();
    // The next query of an NFS-e by its key answers with another genuine note issued here (the
    // newest of another key), as a cache or a proxy that mixes answers would.
    void ProximaConsultaNFSeDeOutra();
    // Answers held right now.
    int RespostasRetidas() const;
    // Requests that arrived so far, answered or not.
    int Chegadas() const;

    // ---- data ---------------------------------------------------------------------------------
    void DefinirContribuinte(const std::string& cnpjCpf, NationalEnvContribuinte c);
    void DefinirConvenio(int cMun, std::optional<NationalEnvConvenio> convenio);  // nullopt: none published
    void DefinirAliquota(int cMun, const std::string& servico, std::vector<NationalEnvAliquota> historico);
    // A rate not published answers 404 with the API's documented body, {mensagem, aliquotas} (an
    // empty "aliquotas", no header); false (the default): the header and the message only.
    void NaoPublicadaComoDocumentado(bool documentado);
    // Retentions reply of a municipality (the "retencoes" object as JSON text).
    void DefinirRetencoes(int cMun, const std::string& json);

    // ---- inspection ---------------------------------------------------------------------------
    std::vector<NationalEnvRecebida> Recebidas() const;
    std::optional<NationalEnvRecebida> Ultima() const;
    std::vector<NationalEnvNFSe> Emitidas() const;
    std::optional<NationalEnvNFSe> NFSe(const std::string& chave) const;
    std::vector<NationalEnvEvento> Eventos(const std::string& chave) const;

private:
    struct Forcada {
        enum class Tipo { Erro500, Html, Vazia, Demora, Bruta, Queda } tipo;
        int status = 0;
        std::chrono::milliseconds demora{0};
        std::string metodo;  // empty: any
        std::string contentType;
        std::string corpo;
        std::string retryAfter;
    };
    struct Resposta {
        int status = 200;
        std::string contentType = "application/json";
        std::string corpo;
    };

    void Atender(const httplib::Request& req, httplib::Response& res);
    Resposta Rotear(const std::string& metodo, const std::string& caminho, const httplib::Request& req,
                    NationalEnvRecebida& reg);
    Resposta Emitir(const std::string& corpo, NationalEnvRecebida& reg);
    Resposta RegistrarEvento(const std::string& chave, const std::string& corpo, NationalEnvRecebida& reg);
    Resposta ConsultarDps(const std::string& id, bool head);
    Resposta ConsultarNFSe(const std::string& chave);
    Resposta ConsultarEventos(const std::string& chave, const std::string& tipo, const std::string& seq);
    Resposta Distribuicao(const std::string& chave, const std::string& nsu, const std::string& cnpj,
                          const std::string& cnpjCliente);
    Resposta Parametrizacao(const std::string& resto);
    Resposta Danfse(const std::string& chave);
    // The published rates of a service ("dd.dd.dd.ddd", or the DPS's six-digit cTribNac) in a
    // municipality, and those in force at a competence ("yyyy-mm-dd"); `publica`: the municipality
    // publishes rates at all.
    std::vector<NationalEnvAliquota> HistoricoAliquotas(int cMun, const std::string& servico) const;
    std::vector<NationalEnvAliquota> AliquotasVigentes(int cMun, const std::string& servico,
                                                       const std::string& competencia, bool& publica) const;
    // The controls above, applied by Atender (FMutex held).
    void AplicarSemProva(const std::string& metodo, const std::string& caminho, Resposta& r);
    bool ConsultaDpsAusente(const std::string& metodo, const std::string& caminho, Resposta& r);

    std::string NovaChave(const std::string& cMun, const std::string& tpInsc, const std::string& insc,
                          const std::string& nNFSe, const std::string& aamm);
    std::string Cabecalho() const;  // tipoAmbiente, versaoAplicativo, dataHoraProcessamento (JSON members)

    Opcoes FOpcoes;
    std::unique_ptr<LoopbackHttpsServer> FServidor;

    mutable std::mutex FMutex;
    std::condition_variable FParando;
    bool FParado = false;
    bool FAssinarEstranho = false;
    std::deque<Forcada> FForcadas;
    std::deque<FalhaAposProcessar> FFalhasAposProcessar;
    std::deque<Resposta> FPaginasAposProcessar;  // one per Pagina, in order
    std::deque<SemProva> FSemProva;
    std::string FPacoteAlternado;  // the package in force under Alternado
    int FConsultasDpsAusentes = 0;
    int FConsultasNFSeDeOutra = 0;
    int FRetidas = 0;
    unsigned FLiberacoes = 0;
    std::vector<NationalEnvErro> FAlertas;
    std::vector<NationalEnvRecebida> FRecebidas;
    int FChegadas = 0;
    std::vector<NationalEnvNFSe> FNotas;
    std::vector<NationalEnvEvento> FEventos;
    std::map<std::string, long long> FNumeroPorEmitente;
    std::map<std::string, NationalEnvContribuinte> FContribuintes;
    std::map<int, std::optional<NationalEnvConvenio>> FConvenios;
    std::map<std::pair<int, std::string>, std::vector<NationalEnvAliquota>> FAliquotas;
    bool FNaoPublicadaDocumentada = false;
    std::map<int, std::string> FRetencoes;
    long long FUltimoNsu = 0;
    long long FUltimoDfse = 0;
    unsigned long long FSemente = 0;
};

// Access key of the national layout: municipality (7), generating environment (1), registration kind (1),
// registration (14), NFS-e number (13), "AAMM" (4), numeric code (9) and the modulo-11 check digit.
std::string MontarChaveAcessoNFSe(const std::string& cMun, const std::string& ambGer, const std::string& tpInsc,
                                  const std::string& insc, const std::string& nNFSe, const std::string& aamm,
                                  const std::string& codigo);
// Modulo-11 check digit over the digits, weights 2..9 from the right; remainders 0 and 1 give 0.
char DigitoChaveAcesso(const std::string& digitos);

}  // namespace talvane::testsupport
