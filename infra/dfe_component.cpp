/*
 * Base component for fiscal documents: it owns the configuration and the SSL facade, saves XML to
 * disk, and finds the address, schema and version of a web service. Construction builds the
 * configuration first and copies it into the facade. Service lookups load the INI parameters on
 * first use, follow redirects between sections and may then take the version from a schema file.
 * Versions travel as in-out arguments, where 0 stands for no version. Save errors go through the
 * log callback, which can mark them handled and so stop the exception.
 */
#include "infra/dfe_component.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "infra/http_openssl.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr std::string_view kDeclaracaoUTF8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The text without a leading XML declaration (and the blanks before it).
std::string SemDeclaracao(const std::string& texto) {
    std::size_t i = 0;
    if (HasUtf8Bom(texto)) i = kUtf8Bom.size();
    while (i < texto.size() && (texto[i] == ' ' || texto[i] == '\t' || texto[i] == '\r' || texto[i] == '\n')) ++i;
    if (texto.compare(i, 5, "<?xml") != 0) return texto;
    std::size_t fim = texto.find("?>", i);
    if (fim == std::string::npos) return texto;
    return texto.substr(fim + 2);
}

// Searching resumes at the erased position, so adjacent copies go too, but a match formed with
// earlier characters stays: removing "ab" from "aabb" leaves "ab". alvo must not be empty, or the
// loop would not end.
std::string RemoverTodos(std::string texto, std::string_view alvo) {
    for (std::size_t p = texto.find(alvo); p != std::string::npos; p = texto.find(alvo, p)) texto.erase(p, alvo.size());
    return texto;
}

std::string Q(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

TNorqDFe::TNorqDFe() { Inicializar(); }

TNorqDFe::~TNorqDFe() = default;

std::unique_ptr<TConfiguracoes> TNorqDFe::CriarConfiguracoes() { return std::make_unique<TConfiguracoes>(this); }

// Each run replaces both owned objects, so references taken from the old ones stop being valid.
// The configuration has to exist before the copying below.
void TNorqDFe::Inicializar() {
    FConfiguracoes = CriarConfiguracoes();
    // The adapter chooses httpOpenSSL; its transport registers itself on demand.
    RegistrarHttpOpenSSL();
    FSSL = std::make_unique<TDFeSSL>();

    // The setters passed nothing while the facade did not exist: copy the configuration once.
    auto& cert = FConfiguracoes->Certificados();
    auto& ws = FConfiguracoes->WebServices();
    auto& geral = FConfiguracoes->Geral();
    FSSL->SetURLPFX(cert.URLPFX());
    FSSL->SetArquivoPFX(cert.ArquivoPFX());
    FSSL->SetDadosPFX(cert.DadosPFX());
    FSSL->SetNameSpaceURI(GetNameSpaceURI());
    FSSL->SetNumeroSerie(cert.NumeroSerie());
    FSSL->SetSenha(cert.Senha());
    FSSL->SetProxyHost(ws.ProxyHost());
    FSSL->SetProxyPass(ws.ProxyPass());
    FSSL->SetProxyPort(ws.ProxyPort());
    FSSL->SetProxyUser(ws.ProxyUser());
    FSSL->SetTimeOut(ws.TimeOut());
    FSSL->SetTimeOutPorThread(ws.TimeOutPorThread());
    FSSL->SetSSLCryptLib(geral.SSLCryptLib());
    FSSL->SetSSLHttpLib(geral.SSLHttpLib());
    FSSL->SetSSLXmlSignLib(geral.SSLXmlSignLib());

    // The old pointer came from the configuration just replaced; clearing it and the flag makes
    // the next lookup fetch the list again.
    FPIniParams = nullptr;
    FPIniParamsCarregado = false;
}

bool TNorqDFe::Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath,
                      bool ConteudoEhUTF8) {
    try {
        const std::string nome = ExtractFileName(NomeArquivo);
        if (nome.empty()) throw ENorqDFeException("Nome de arquivo não informado");
        // Names are built from server replies too: never let one pick another folder or file kind.
        if (!NomeDeArquivoSeguro(nome)) throw ENorqDFeException("Nome de arquivo inválido: " + nome);

        // The folder comes from the path inside NomeArquivo, then from aPath, then from
        // PathSalvar(), so a path in the name wins over the argument.
        std::string pasta = ExtractFilePath(NomeArquivo);
        if (pasta.empty()) pasta = aPath;
        if (pasta.empty()) pasta = FConfiguracoes->Arquivos().PathSalvar();
        FConfiguracoes->Arquivos().ValidarPasta(pasta);
        pasta = IncludeTrailingPathDelimiter(pasta);

        std::string texto = RemoverTodos(ConteudoXML, "<-><->");
        // Text that already declares UTF-8 is written without conversion, whatever ConteudoEhUTF8
        // says; the flag counts when a declaration has to be supplied.
        if (!XmlDeclaraUTF8(texto)) {
            // A declaration of another encoding is replaced, never followed by a second one.
            std::string corpo = SemDeclaracao(texto);
            if (!ConteudoEhUTF8) corpo = EnsureUtf8(corpo);
            texto = std::string(kDeclaracaoUTF8) + corpo;
        }

        if (!DirectoryExists(pasta) && !ForceDirectories(pasta))
            throw FileError("Não foi possível criar a pasta: " + pasta);
        WriteFileBytes(pasta + nome, texto);
        return true;
    } catch (const ENorqDFeException& e) {
        // ENorqDFeException keeps its own message and is rethrown as it was; other standard
        // exceptions go through GerarException and gain the "Erro ao salvar." line.
        bool tratado = false;
        FazerLog(std::string("ERRO: ") + e.what(), tratado);
        if (tratado) return false;
        throw;
    } catch (const std::exception& e) {
        GerarException("Erro ao salvar.", &e);
        return false;
    }
}

void TNorqDFe::FazerLog(const std::string& Msg, bool& Tratado) {
    Tratado = false;
    if (!Msg.empty() && OnGerarLog) OnGerarLog(Msg, Tratado);
}

// Returns normally when the callback handles the error, so callers need a path after the call.
// With "Erro ao salvar." and an inner "disk full" it throws both joined by a line break; the
// "ERRO: " prefix goes to the log alone.
void TNorqDFe::GerarException(const std::string& Msg, const std::exception* E) {
    std::string texto = Msg;
    if (E) texto = Msg.empty() ? std::string(E->what()) : Msg + "\r\n" + E->what();
    bool tratado = false;
    FazerLog("ERRO: " + texto, tratado);
    if (!tratado) throw ENorqDFeException(texto);
}

void TNorqDFe::CarregarIniParams(bool ApenasSeNaoCarregado) {
    if (ApenasSeNaoCarregado && FPIniParamsCarregado) return;
    auto& ws = FConfiguracoes->WebServices();
    // LerParams runs while Params() is empty, so a forced call fetches the list pointer again but
    // does not reread parameters already present.
    if (ws.Params().empty()) ws.LerParams();
    FPIniParams = ws.ListaParams();
    FPIniParamsCarregado = true;
}

std::string TNorqDFe::NomeSchemaDoServico(const std::string&) { return {}; }
std::string TNorqDFe::GetNomeModeloDFe() { return {}; }
std::string TNorqDFe::GetNameSpaceURI() { return {}; }

std::string TNorqDFe::VersaoDoNomeSchema(const std::string& NomeArquivo) {
    const std::size_t p = NomeArquivo.find(FPSeparadorVersaoSchema);
    // An empty separator would be found at position 0, hence the separate test. If the separator
    // is "_v", "nfe_v4.00.xsd" gives "4.00".
    if (p == std::string::npos || FPSeparadorVersaoSchema.empty()) return {};
    const std::size_t inicio = p + FPSeparadorVersaoSchema.size();
    const std::size_t fim = NomeArquivo.find(".xsd", inicio);
    if (fim != std::string::npos) return NomeArquivo.substr(inicio, fim - inicio);
    if (NomeArquivo.size() <= inicio) return {};
    return NomeArquivo.substr(inicio, NomeArquivo.size() - 1 - inicio);
}

std::string TNorqDFe::VersaoParaTexto(double Versao) {
    // Written this way round so that NaN also gives no text. 4 becomes "4.00"; to_chars ignores
    // the locale, so the decimal point does not turn into a comma.
    if (!(Versao > 0)) return {};
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, Versao, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

double TNorqDFe::TextoParaVersao(const std::string& Texto) {
    std::string t = Trim(Texto);
    std::replace(t.begin(), t.end(), ',', '.');
    if (t.empty()) return 0;
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must parse: "4,00" gives 4, but "4.00a" gives 0, the same as no version.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
    return v;
}

std::string TNorqDFe::LocalizarArquivoSchema(const std::string& NomeBaseSchema, double& Versao) {
    if (NomeBaseSchema.empty()) return {};
    const std::string pasta = FConfiguracoes->Arquivos().PathSchemas();
    // The listing is cached per folder: a changed PathSchemas drops it, while files added later to
    // the same folder are not seen once the list has entries.
    if (pasta != FPathSchemas) {
        FListaDeSchemas.clear();
        FPathSchemas = pasta;
    }
    if (FListaDeSchemas.empty()) {
        FListaDeSchemas = ListFileNames(pasta, "*.xsd");
        std::sort(FListaDeSchemas.begin(), FListaDeSchemas.end());
        if (FListaDeSchemas.empty())
            throw ENorqDFeException("Nenhum arquivo de Schema encontrado na pasta: \r\n" + pasta);
    }

    const std::string exato = Versao != 0
                                  ? NomeBaseSchema + FPSeparadorVersaoSchema + VersaoParaTexto(Versao) + ".xsd"
                                  : NomeBaseSchema + ".xsd";
    for (const auto& n : FListaDeSchemas)
        if (SameText(n, exato)) return IncludeTrailingPathDelimiter(pasta) + n;

    if (Versao > 0) {
        const std::string prefixo = NomeBaseSchema + FPSeparadorVersaoSchema;
        std::string melhor;
        double versaoMelhor = 0;
        for (const auto& n : FListaDeSchemas) {
            if (n.compare(0, prefixo.size(), prefixo) != 0) continue;
            const double v = TextoParaVersao(VersaoDoNomeSchema(n));
            // Picks the highest version not above the request: for 4.00 among 2.00, 3.10 and 5.00
            // it takes 3.10. The small margin absorbs floating-point rounding, and the strict
            // comparison keeps the first name in sorted order on a tie.
            if (v > 0 && v <= Versao + 1e-9 && v > versaoMelhor) {
                versaoMelhor = v;
                melhor = n;
            }
        }
        // Becomes 0 when nothing fits, which LerServicoDeParams reads as no schema version found.
        Versao = versaoMelhor;
        if (!melhor.empty()) return IncludeTrailingPathDelimiter(pasta) + melhor;
    }
    return {};
}

void TNorqDFe::LerServicoChaveDeParams(const std::string& NomeSessao, const std::string& NomeServico, double& Versao,
                                       std::string& URL) {
    URL.clear();
    CarregarIniParams(true);
    if (!PIniParams().SectionExists(NomeSessao)) return;

    const std::string prefixo = UpperCase(NomeServico + "_");
    double procurada = Versao;
    if (PIniParams().ReadString(NomeSessao, prefixo + VersaoParaTexto(Versao)).empty()) procurada = 0;

    double achada = procurada;
    std::string chave = procurada > 0 ? prefixo + VersaoParaTexto(procurada) : std::string();
    if (procurada == 0) {
        for (const auto& k : PIniParams().ReadSection(NomeSessao)) {
            const std::string ku = UpperCase(k);
            if (ku.compare(0, prefixo.size(), prefixo) != 0) continue;
            const double v = TextoParaVersao(ku.substr(prefixo.size()));
            if (v > 0 && v <= Versao + 1e-9 && v > achada) {
                achada = v;
                chave = k;
            }
        }
    }
    Versao = achada;
    // With version 0 the key has no suffix. For a request of 4.00 and keys X_2.00 and X_3.10 the
    // result is 3.10 and its URL; with neither, plain X is read.
    URL = Versao > 0 ? PIniParams().ReadString(NomeSessao, chave) : PIniParams().ReadString(NomeSessao, NomeServico);
}

void TNorqDFe::LerDeParams(const std::string& NomeSessao, const std::string& NomeServico, double& Versao,
                           std::string& Servico) {
    LerServicoChaveDeParams(NomeSessao, NomeServico, Versao, Servico);
}

void TNorqDFe::LerServicoDeParamsSecao(const std::string& Secao, const std::string& NomeServico, double& Versao,
                                       std::string& URL, std::string& Servico, std::string& SoapAction) {
    LerServicoChaveDeParams(Secao, NomeServico, Versao, URL);
    // Working on a copy keeps Versao at the version of the URL. The WSDL and SoapAction entries
    // name other sections, and each lookup starts from that version.
    double v = Versao;
    LerDeParams(PIniParams().ReadString(Secao, "WSDL"), NomeServico, v, Servico);
    v = Versao;
    LerDeParams(PIniParams().ReadString(Secao, "SoapAction"), NomeServico, v, SoapAction);
}

void TNorqDFe::LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF, TNorqTipoAmbiente TipoAmbiente,
                                  const std::string& NomeServico, double& Versao, std::string& URL,
                                  std::string& Servico, std::string& SoapAction) {
    if (ModeloDFe.empty()) throw ENorqDFeException("ModeloDFe não pode ser vazio");
    if (UF.empty()) throw ENorqDFeException("UF não pode ser vazia");
    std::string secao = ModeloDFe + "_" + UF + "_" + (TipoAmbiente == TNorqTipoAmbiente::taProducao ? "P" : "H");
    const std::string& arquivo = FConfiguracoes->WebServices().ResourceName();

    double trabalho = Versao;
    LerServicoDeParamsSecao(secao, NomeServico, trabalho, URL, Servico, SoapAction);
    std::set<std::string> vistas{UpperCase(secao)};
    while (URL.empty()) {
        if (!PIniParams().SectionExists(secao))
            throw ENorqDFeException("Sessão " + Q(secao) + ", não encontrada no arquivo " + Q(arquivo));
        const std::string usar = PIniParams().ReadString(secao, "Usar");
        if (usar.empty())
            throw ENorqDFeException("URL para o serviço " + Q(NomeServico) + " não encontrada na sessão " + Q(secao) +
                                    " no arquivo " + Q(arquivo));
        // Each section may be entered once, ignoring case, so A pointing to B and B back to A
        // throws instead of looping.
        if (!vistas.insert(UpperCase(usar)).second)
            throw ENorqDFeException("Redirecionamento circular detectado: Sessão " + Q(usar) + " no arquivo " +
                                    Q(arquivo));
        secao = usar;
        // Starts again from the requested version, so a lower one found in the previous section
        // does not limit this one.
        trabalho = Versao;
        LerServicoDeParamsSecao(secao, NomeServico, trabalho, URL, Servico, SoapAction);
    }

    if (!NomeSchemaDoServico(NomeServico).empty()) {
        // The schema search starts from the requested version, and a version it settles on
        // replaces the one from the parameters. The returned path is not needed here.
        double v = Versao;
        LocalizarArquivoSchema(NomeSchemaDoServico(NomeServico), v);
        if (v > 0) trabalho = v;
    }
    // Versao is written at the end, so it keeps its input value when an exception is thrown or no
    // version was found.
    if (trabalho > 0) Versao = trabalho;
}

void TNorqDFe::LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF, TNorqTipoAmbiente TipoAmbiente,
                                  const std::string& NomeServico, double& Versao, std::string& URL) {
    std::string servico, soapAction;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, Versao, URL, servico, soapAction);
}

// Works on a copy, so VersaoBase comes back when no version is found; lookup errors still throw.
double TNorqDFe::LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF, TNorqTipoAmbiente TipoAmbiente,
                                   const std::string& NomeServico, double VersaoBase) {
    std::string url;
    double v = VersaoBase;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, v, url);
    return v;
}

std::string TNorqDFe::LerURLDeParams(const std::string& ModeloDFe, const std::string& UF,
                                     TNorqTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                     double VersaoBase) {
    std::string url;
    double v = VersaoBase;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, v, url);
    return url;
}

}  // namespace talvane
