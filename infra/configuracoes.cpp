/*
 * Keeps the settings of a fiscal-document component in five parts (general, web services,
 * certificates, folders, technical contact) held by TConfiguracoes, which passes Assign, GravarIni
 * and LerIni on to them in a fixed order. Setters that concern the connection store the value and
 * forward it to the owner's SSL object when there is one. Shared ini values live in the sections
 * "DFe" and "Proxy", the rest in the section named by SessaoIni, which is skipped when that name
 * is empty. Service lists come from a file or an embedded resource through a process-wide cache,
 * and output folders are checked against the configured roots before being created.
 */
#include "infra/configuracoes.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

#include "infra/dfe_component.h"
#include "infra/exceptions.h"
#include "platform/base64.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/scramble.h"
#include "platform/text.h"
#include "resources/embedded.h"

namespace talvane {

namespace {

// Pairs a state abbreviation with its numeric IBGE code; CodigoDaUF searches the table in
// sequence.
struct UFCodigo {
    std::string_view UF;
    int Codigo;
};
constexpr UFCodigo kUFs[] = {{"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23}, {"DF", 53},
                             {"ES", 32}, {"GO", 52}, {"MA", 21}, {"MT", 51}, {"MS", 50}, {"MG", 31}, {"PA", 15},
                             {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22}, {"RJ", 33}, {"RN", 24}, {"RS", 43},
                             {"RO", 11}, {"RR", 14}, {"SC", 42}, {"SP", 35}, {"SE", 28}, {"TO", 17}};

// Plain range comparisons do not depend on the locale and accept negative char values, so the
// bytes of a UTF-8 accented letter simply fail both tests.
bool EhDigito(char c) { return c >= '0' && c <= '9'; }
bool EhLetraASCII(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Key of the password scramble: the time of day as "hhnnsszzz".
std::string ChaveHoraDoDia() { return FormatDateTime("hhnnsszzz", Now()); }

// Text and key are replaced together because one is useless without the other. A new key is drawn
// on each call, so storing the same password twice normally gives two different scrambled texts.
void Embaralhar(const std::string& claro, std::string& embaralhado, std::string& chave) {
    chave = ChaveHoraDoDia();
    embaralhado = ScrambleText(claro, chave);
}

// Repeats the scramble with the stored key and compares the results, so the old password need not
// be restored. An empty key means that no password was ever stored, and then nothing counts as
// equal, not even an empty password.
bool MesmoEmbaralhado(const std::string& claro, const std::string& embaralhado, const std::string& chave) {
    return !chave.empty() && ScrambleText(claro, chave) == embaralhado;
}

// Absolute, lexically normal, without a trailing separator.
std::filesystem::path Normalizada(const std::string& pasta) {
    // The normalisation is textual: "/docs/../x" becomes "/x" without touching the disk, so the
    // folder need not exist yet and symbolic links are not followed.
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(pasta)).lexically_normal();
    // A trailing separator would survive normalisation as an extra empty component and upset the
    // comparison in Contida. The size test in the loop below keeps a lone "/" intact.
    std::string s = p.generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return std::filesystem::path(s);
}

// Compares component by component instead of by text prefix: with the root /docs, the folder
// /docs/2024 is inside but /docs2 is not. A folder equal to the root counts as contained. Both
// paths must have gone through Normalizada first.
bool Contida(const std::filesystem::path& pasta, const std::filesystem::path& raiz) {
    auto r = raiz.begin();
    auto p = pasta.begin();
    for (; r != raiz.end(); ++r, ++p) {
        if (r->empty()) continue;
        // The folder ran out of components before the root did, or differs from it at this level.
        if (p == pasta.end() || *p != *r) return false;
    }
    return true;
}

// An empty name passes because it stands for "no such subfolder"; GetPath then skips the level or
// looks for another name.
void ValidarNomeDePasta(const std::string& nome) {
    if (!nome.empty() && !NomeDeArquivoSeguro(nome)) throw ENorqDFeException("Nome de pasta inválido: " + nome);
}

std::string SenhaParaIni(const std::string& claro) { return ProtegerSegredoIni(claro); }
std::string SenhaDoIni(const std::string& guardado) { return LerSegredoIni(guardado); }

}  // namespace

// The stored form the application uses for its own settings ("DPAPI1:" + Base64).
constexpr std::string_view kPrefixoProtegido = "DPAPI1:";

// An empty secret is stored as an empty string without the prefix, which LerSegredoIni gives back
// as empty. Base64 keeps the encrypted bytes printable on one ini line.
std::string ProtegerSegredoIni(const std::string& claro) {
    return claro.empty() ? std::string() : std::string(kPrefixoProtegido) + Base64Encode(ProtectData(claro));
}

// Undoes ProtegerSegredoIni. A value without the prefix is returned unchanged, so a password typed
// into the file in plain text is accepted and becomes protected at the next GravarIni.
std::string LerSegredoIni(const std::string& guardado) {
    if (guardado.compare(0, kPrefixoProtegido.size(), kPrefixoProtegido) != 0) return guardado;
    auto r = TryUnprotectData(Base64Decode(std::string_view(guardado).substr(kPrefixoProtegido.size())));
    // Data that cannot be decrypted reads as an empty secret instead of raising.
    return r ? *r : std::string();
}

// The comparison is exact, so "SP" gives 35 while "sp" gives 0. Zero is the answer for an unknown
// state and no entry uses it.
int CodigoDaUF(const std::string& UF) {
    for (const auto& u : kUFs)
        if (u.UF == UF) return u.Codigo;
    return 0;
}

// Accepts one path component made of ASCII letters, digits, '.', '_' and '-'. Separators, drive
// colons, spaces and accented letters are refused, as are the empty name and the two dot names
// that would stay in or climb out of a folder: "NFe-55" passes, "a/b" and ".." do not.
bool NomeDeArquivoSeguro(const std::string& nome) {
    if (nome.empty() || nome == "." || nome == "..") return false;
    for (char c : nome)
        if (!(EhDigito(c) || EhLetraASCII(c) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

// ---- TGeralConf ----------------------------------------------------------------------------------

TGeralConf::TGeralConf(TConfiguracoes& AConfiguracoes) : FConfiguracoes(AConfiguracoes) {}

// Expands a preset into the three individual libraries through their own setters, so the SSL
// object receives them too. The combinations must agree with the table in CalcularSSLLib.
void TGeralConf::SetSSLLib(TSSLLib v) {
    // Recalculation is off while the three setters run, because the half-changed combinations in
    // between would be reported as some other preset.
    FCalcSSLLib = false;
    try {
        switch (v) {
            case TSSLLib::libNone:
                SetSSLCryptLib(TSSLCryptLib::cryNone);
                SetSSLHttpLib(TSSLHttpLib::httpNone);
                SetSSLXmlSignLib(TSSLXmlSignLib::xsNone);
                break;
            case TSSLLib::libOpenSSL:
                SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
                SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
                SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
                break;
            case TSSLLib::libCapicom:
                SetSSLCryptLib(TSSLCryptLib::cryCapicom);
                SetSSLHttpLib(TSSLHttpLib::httpWinINet);
                SetSSLXmlSignLib(TSSLXmlSignLib::xsMsXmlCapicom);
                break;
            case TSSLLib::libCapicomIndy:
                SetSSLCryptLib(TSSLCryptLib::cryCapicom);
                SetSSLHttpLib(TSSLHttpLib::httpIndy);
                SetSSLXmlSignLib(TSSLXmlSignLib::xsMsXmlCapicom);
                break;
            case TSSLLib::libWinCrypt:
                SetSSLCryptLib(TSSLCryptLib::cryWinCrypt);
                SetSSLHttpLib(TSSLHttpLib::httpWinHttp);
                SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
                break;
            // Custom names no combination: the three libraries in force stay as they are.
            case TSSLLib::libCustom:
                break;
        }
    } catch (...) {
        // A library the facade refused: SSLLib tells what is in force now.
        FCalcSSLLib = true;
        // Each setter forwards to the SSL object before it stores its field, so after a failure
        // the fields hold the values that were accepted, possibly a mixture of old and new. The
        // preset is derived from them before the exception continues.
        CalcularSSLLib();
        throw;
    }
    FCalcSSLLib = true;
    FSSLLib = v;
}

// The SSL object is told first: if it raises, the field keeps its previous value. There is no test
// for an unchanged value here, so the call is forwarded every time. The two setters below follow
// the same order.
void TGeralConf::SetSSLCryptLib(TSSLCryptLib v) {
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetSSLCryptLib(v);
    FSSLCryptLib = v;
    if (FCalcSSLLib) CalcularSSLLib();
}

void TGeralConf::SetSSLHttpLib(TSSLHttpLib v) {
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetSSLHttpLib(v);
    FSSLHttpLib = v;
    if (FCalcSSLLib) CalcularSSLLib();
}

void TGeralConf::SetSSLXmlSignLib(TSSLXmlSignLib v) {
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetSSLXmlSignLib(v);
    FSSLXmlSignLib = v;
    if (FCalcSSLLib) CalcularSSLLib();
}

// Derives the preset from the three libraries, the reverse of SetSSLLib. OpenSSL cryptography with
// WinHttp transport and LibXml2 signing, for instance, matches no row and gives libCustom.
void TGeralConf::CalcularSSLLib() {
    using C = TSSLCryptLib;
    using H = TSSLHttpLib;
    using X = TSSLXmlSignLib;
    struct Linha {
        TSSLLib lib;
        C c;
        H h;
        X x;
    };
    // A preset added to the switch in SetSSLLib needs its row here too; otherwise a later call to
    // an individual setter, or a LerIni, would turn it into libCustom.
    static constexpr Linha kLinhas[] = {
        {TSSLLib::libNone, C::cryNone, H::httpNone, X::xsNone},
        {TSSLLib::libOpenSSL, C::cryOpenSSL, H::httpOpenSSL, X::xsLibXml2},
        {TSSLLib::libCapicom, C::cryCapicom, H::httpWinINet, X::xsMsXmlCapicom},
        {TSSLLib::libCapicomIndy, C::cryCapicom, H::httpIndy, X::xsMsXmlCapicom},
        {TSSLLib::libWinCrypt, C::cryWinCrypt, H::httpWinHttp, X::xsLibXml2}};
    FSSLLib = TSSLLib::libCustom;
    for (const auto& l : kLinhas)
        if (l.c == FSSLCryptLib && l.h == FSSLHttpLib && l.x == FSSLXmlSignLib) FSSLLib = l.lib;
}

int TGeralConf::FormaEmissaoCodigo() const { return std::stoi(TipoEmissaoParaCodigo(FFormaEmissao)); }

// The configured text is used if it holds at least one placeholder; otherwise every alert would
// print the same fixed words, so the default format takes over. The stored field is not altered,
// and GravarIni writes it as configured.
std::string TGeralConf::FormatoAlerta() const {
    for (const char* p : {"%TAGNIVEL%", "%TAG%", "%ID%", "%MSG%", "%DESCRICAO%"})
        if (FFormatoAlerta.find(p) != std::string::npos) return FFormatoAlerta;
    return kFormatoAlertaPadrao;
}

// The preset alone is not enough: for libCustom the first call changes no library, so the three
// individual values follow. Going through the setters also updates the SSL object of this
// configuration's owner.
void TGeralConf::Assign(const TGeralConf& Source) {
    SetSSLLib(Source.SSLLib());
    SetSSLCryptLib(Source.SSLCryptLib());
    SetSSLHttpLib(Source.SSLHttpLib());
    SetSSLXmlSignLib(Source.SSLXmlSignLib());
    FFormaEmissao = Source.FFormaEmissao;
    FSalvar = Source.FSalvar;
    FExibirErroSchema = Source.FExibirErroSchema;
    FFormatoAlerta = Source.FFormatoAlerta;
    FRetirarAcentos = Source.FRetirarAcentos;
    FRetirarEspacos = Source.FRetirarEspacos;
    FIdentarXML = Source.FIdentarXML;
    FValidarDigest = Source.FValidarDigest;
}

// Enumerations are written as their ordinals, so inserting or reordering enumerators changes the
// meaning of files already saved.
void TGeralConf::GravarIni(IniFile& AIni) const {
    AIni.WriteInteger("DFe", "SSLCryptLib", static_cast<int>(FSSLCryptLib));
    AIni.WriteInteger("DFe", "SSLHttpLib", static_cast<int>(FSSLHttpLib));
    AIni.WriteInteger("DFe", "SSLXmlSignLib", static_cast<int>(FSSLXmlSignLib));
    const std::string& s = FConfiguracoes.SessaoIni();
    // Without a session name there is no section for the remaining keys, so just the shared "DFe"
    // values are written.
    if (s.empty()) return;
    AIni.WriteInteger(s, "FormaEmissao", static_cast<int>(FFormaEmissao));
    AIni.WriteBool(s, "Salvar", FSalvar);
    AIni.WriteBool(s, "ExibirErroSchema", FExibirErroSchema);
    AIni.WriteString(s, "FormatoAlerta", FFormatoAlerta);
    AIni.WriteBool(s, "RetirarAcentos", FRetirarAcentos);
    AIni.WriteBool(s, "RetirarEspacos", FRetirarEspacos);
    AIni.WriteBool(s, "IdentarXML", FIdentarXML);
    AIni.WriteBool(s, "ValidarDigest", FValidarDigest);
}

// The current value serves as the default of each read, so a missing key leaves its setting alone.
// The libraries go through their setters, which forward them to the SSL object and recompute the
// preset.
void TGeralConf::LerIni(const IniFile& AIni) {
    SetSSLCryptLib(static_cast<TSSLCryptLib>(AIni.ReadInteger("DFe", "SSLCryptLib", static_cast<int>(FSSLCryptLib))));
    SetSSLHttpLib(static_cast<TSSLHttpLib>(AIni.ReadInteger("DFe", "SSLHttpLib", static_cast<int>(FSSLHttpLib))));
    SetSSLXmlSignLib(
        static_cast<TSSLXmlSignLib>(AIni.ReadInteger("DFe", "SSLXmlSignLib", static_cast<int>(FSSLXmlSignLib))));
    const std::string& s = FConfiguracoes.SessaoIni();
    if (s.empty()) return;
    FFormaEmissao = static_cast<TNorqTipoEmissao>(AIni.ReadInteger(s, "FormaEmissao", static_cast<int>(FFormaEmissao)));
    FSalvar = AIni.ReadBool(s, "Salvar", FSalvar);
    FExibirErroSchema = AIni.ReadBool(s, "ExibirErroSchema", FExibirErroSchema);
    FFormatoAlerta = AIni.ReadString(s, "FormatoAlerta", FFormatoAlerta);
    FRetirarAcentos = AIni.ReadBool(s, "RetirarAcentos", FRetirarAcentos);
    FRetirarEspacos = AIni.ReadBool(s, "RetirarEspacos", FRetirarEspacos);
    FIdentarXML = AIni.ReadBool(s, "IdentarXML", FIdentarXML);
    FValidarDigest = AIni.ReadBool(s, "ValidarDigest", FValidarDigest);
}

// ---- TWebServicesConf ----------------------------------------------------------------------------

TWebServicesConf::TWebServicesConf(TConfiguracoes& AConfiguracoes) : FConfiguracoes(AConfiguracoes) {}

// An unknown or empty state is ignored without an error and the previous one stays. This keeps FUF
// and FUFCodigo a matching pair.
void TWebServicesConf::SetUF(const std::string& v) {
    int codigo = CodigoDaUF(v);
    if (codigo == 0) return;
    FUF = v;
    FUFCodigo = codigo;
}

int TWebServicesConf::AmbienteCodigo() const { return std::stoi(TipoAmbienteParaCodigo(FAmbiente)); }

// An unchanged value returns early, so the SSL object hears of real changes only. When SSLDoOwner
// gives null the value is just stored. The other connection setters of this class work the same
// way.
void TWebServicesConf::SetProxyHost(const std::string& v) {
    if (v == FProxyHost) return;
    FProxyHost = v;
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetProxyHost(v);
}

void TWebServicesConf::SetProxyPort(const std::string& v) {
    if (v == FProxyPort) return;
    FProxyPort = v;
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetProxyPort(v);
}

void TWebServicesConf::SetProxyUser(const std::string& v) {
    if (v == FProxyUser) return;
    FProxyUser = v;
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetProxyUser(v);
}

// Scrambling a second time with the same key restores the text, so one function serves both
// directions.
std::string TWebServicesConf::ProxyPass() const { return ScrambleText(FProxyPassEmbaralhada, FChaveProxyPass); }

void TWebServicesConf::SetProxyPass(const std::string& v) {
    // Comparing before Embaralhar matters because a new key would make even the same password look
    // different.
    if (MesmoEmbaralhado(v, FProxyPassEmbaralhada, FChaveProxyPass)) return;
    // No password was ever set and none is being set now: there is nothing to store or to forward.
    if (FChaveProxyPass.empty() && v.empty()) return;
    Embaralhar(v, FProxyPassEmbaralhada, FChaveProxyPass);
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetProxyPass(v);
}

void TWebServicesConf::SetTimeOut(int v) {
    if (v == FTimeOut) return;
    FTimeOut = v;
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetTimeOut(v);
}

void TWebServicesConf::SetTimeOutPorThread(bool v) {
    if (v == FTimeOutPorThread) return;
    FTimeOutPorThread = v;
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetTimeOutPorThread(v);
}

void TWebServicesConf::SetSSLType(TSSLType v) {
    if (v == FSSLType) return;
    FSSLType = v;
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetSSLType(v);
}

// Takes the file's text when the file exists and has content, otherwise the embedded resource
// converted to UTF-8. It raises when neither source gives any text. Nothing is cached here;
// ListaParamsCompartilhada does that.
std::string TextoListaServicos(std::string_view arquivo, std::string_view recurso) {
    const std::string nome = Trim(arquivo);
    // An empty file gives way to the embedded list as a missing one does.
    if (!nome.empty() && FileExists(nome)) {
        std::string texto = ReadFileText(nome);
        if (!texto.empty()) return texto;
    }
    const std::string_view r = RecursoEmbutido(recurso);
    if (r.empty()) throw ENorqDFeException("Recurso não encontrado: " + std::string(recurso));
    return EnsureUtf8(r);
}

namespace {

// Process-wide cache of parsed service lists. The mutex guards the map; the counter is atomic
// because NovaListaParams increments it and LeiturasListaParams reads it without taking the lock
// themselves.
struct TListasCompartilhadas {
    // The parsed list with the state of the file it came from. Existence, size and modification
    // time together decide whether the entry is still current.
    struct Entrada {
        bool existe = false;
        std::uintmax_t tamanho = 0;
        std::filesystem::file_time_type alterado{};
        TListaParamsPtr lista;
    };
    std::mutex mutex;
    std::map<std::string, Entrada> entradas;  // trimmed file name + NUL + resource name
    std::atomic<std::size_t> leituras{0};
};

// A function-local static is built on first use and the language makes that initialisation
// thread-safe, so callers do not depend on the initialisation order of other globals.
TListasCompartilhadas& Listas() {
    static TListasCompartilhadas l;
    return l;
}

}  // namespace

// Keeps the raw lines and the ini parsed from those same lines in one object, so the two views
// agree. Each list built counts as one reading, whether or not it enters the cache.
TListaParamsPtr NovaListaParams(std::vector<std::string> linhas) {
    auto l = std::make_shared<TListaParams>();
    l->Linhas = std::move(linhas);
    l->Ini.LoadFromLines(l->Linhas);
    ++Listas().leituras;
    return l;
}

// Returns the cached list while the file's state is unchanged and reloads it otherwise. A reload
// replaces the map entry, while holders of the earlier pointer keep the list they have.
TListaParamsPtr ListaParamsCompartilhada(std::string_view arquivo, std::string_view recurso) {
    const std::string nome = Trim(arquivo);
    // Stays at its defaults when the file is missing. Those compare equal on the next call, so the
    // embedded list is cached as well, until a file of that name appears.
    TListasCompartilhadas::Entrada atual;
    if (!nome.empty()) {
        // The error-code overloads keep file system errors from raising here; a file that cannot
        // be examined counts as missing.
        std::error_code ec;
        atual.existe = std::filesystem::is_regular_file(nome, ec);
        if (atual.existe) {
            // The state is taken before the content is read. A file changed in between is stored
            // with its older state, so the next call sees a difference and reads it again.
            atual.tamanho = std::filesystem::file_size(nome, ec);
            atual.alterado = std::filesystem::last_write_time(nome, ec);
        }
    }
    auto& l = Listas();
    // The lock is held through the reading below, so threads asking for the same list at once wait
    // and share a single load.
    std::lock_guard lock(l.mutex);
    std::string chave = nome;
    // The NUL cannot occur in a file name and keeps the two parts apart: without it "ab" with "c"
    // and "a" with "bc" would share one key.
    chave += '\0';
    chave += recurso;
    auto it = l.entradas.find(chave);
    if (it != l.entradas.end() && it->second.existe == atual.existe && it->second.tamanho == atual.tamanho &&
        it->second.alterado == atual.alterado)
        return it->second.lista;
    // If the reading raises, the map has not been touched yet and an earlier entry survives.
    atual.lista = NovaListaParams(SplitLines(TextoListaServicos(nome, recurso)));
    l.entradas[chave] = atual;
    return atual.lista;
}

// A null list answers with a shared empty ini, so callers can look up keys without testing.
// Otherwise the reference points into the list and lasts as long as something holds it.
const IniFile& IniDaLista(const TListaParamsPtr& lista) {
    static const IniFile vazio;
    return lista ? lista->Ini : vazio;
}

std::size_t LeiturasListaParams() { return Listas().leituras.load(); }

const std::vector<std::string>& TWebServicesConf::Params() const {
    // Static because the method returns a reference, which must outlive the call when no list has
    // been loaded.
    static const std::vector<std::string> vazio;
    return FParams ? FParams->Linhas : vazio;
}

// IniServicos may fill in its default from the resource name at this point, so FResourceName
// should be set before the first call.
void TWebServicesConf::LerParams() {
    FParams = ListaParamsCompartilhada(FConfiguracoes.Arquivos().IniServicos(), FResourceName);
}

void TWebServicesConf::Assign(const TWebServicesConf& Source) {
    FResourceName = Source.FResourceName;
    FVisualizar = Source.FVisualizar;
    SetUF(Source.FUF);
    FAmbiente = Source.FAmbiente;
    SetProxyHost(Source.FProxyHost);
    SetProxyPort(Source.FProxyPort);
    SetProxyUser(Source.FProxyUser);
    // The password is restored and scrambled again under a key of this object, because the
    // source's scrambled text would not fit the local key.
    SetProxyPass(Source.ProxyPass());
    FAguardarConsultaRet = Source.FAguardarConsultaRet;
    FTentativas = Source.FTentativas;
    FIntervaloTentativas = Source.FIntervaloTentativas;
    FAjustaAguardaConsultaRet = Source.FAjustaAguardaConsultaRet;
    FSalvar = Source.FSalvar;
    // Shares the source's parsed list instead of reading it again.
    FParams = Source.FParams;
    SetTimeOut(Source.FTimeOut);
    SetTimeOutPorThread(Source.FTimeOutPorThread);
    FQuebradeLinha = Source.FQuebradeLinha;
    FTimeZoneConf = Source.FTimeZoneConf;
    SetSSLType(Source.FSSLType);
}

void TWebServicesConf::GravarIni(IniFile& AIni) const {
    AIni.WriteString("DFe", "UF", FUF);
    AIni.WriteInteger("DFe", "TimeZone.Modo", static_cast<int>(FTimeZoneConf.Mode));
    AIni.WriteString("DFe", "TimeZone.Str", FTimeZoneConf.FixedOffset);
    AIni.WriteInteger("DFe", "SSLType", static_cast<int>(FSSLType));
    AIni.WriteString("Proxy", "Host", FProxyHost);
    AIni.WriteString("Proxy", "Porta", FProxyPort);
    AIni.WriteString("Proxy", "User", FProxyUser);
    // Restored from the in-memory scramble, then protected for storage: the scramble key exists
    // only in this object and is not written.
    AIni.WriteString("Proxy", "Pass", SenhaParaIni(ProxyPass()));
    const std::string& s = FConfiguracoes.SessaoIni();
    if (s.empty()) return;
    AIni.WriteInteger(s, "Ambiente", static_cast<int>(FAmbiente));
    AIni.WriteBool(s, "Visualizar", FVisualizar);
    AIni.WriteBool(s, "SalvarSOAP", FSalvar);
    AIni.WriteBool(s, "AjustarAut", FAjustaAguardaConsultaRet);
    AIni.WriteInteger(s, "Aguardar", static_cast<int>(FAguardarConsultaRet));
    AIni.WriteInteger(s, "Tentativas", FTentativas);
    AIni.WriteInteger(s, "Intervalo", static_cast<int>(FIntervaloTentativas));
    AIni.WriteInteger(s, "TimeOut", FTimeOut);
    AIni.WriteBool(s, "TimeOutPorThread", FTimeOutPorThread);
    AIni.WriteString(s, "QuebradeLinha", FQuebradeLinha);
}

// With ValidarAmbiente set, an Ambiente key that is present must be 0 or 1, else it raises.
// Without it, another number is passed over and the current environment stays. Missing keys keep
// their current values in either case.
void TWebServicesConf::LerIni(const IniFile& AIni, bool ValidarAmbiente) {
    const std::string& s = FConfiguracoes.SessaoIni();
    if (!s.empty() && ValidarAmbiente && AIni.ValueExists(s, "Ambiente")) {
        // This check comes before the first assignment, so a refused file leaves the web service
        // settings as they were.
        int a = AIni.ReadInteger(s, "Ambiente", -1);
        if (a != 0 && a != 1) throw ENorqDFeException("Ambiente inválido: " + AIni.ReadString(s, "Ambiente"));
    }
    SetUF(AIni.ReadString("DFe", "UF", FUF));
    FTimeZoneConf.Mode =
        static_cast<TTimeZoneMode>(AIni.ReadInteger("DFe", "TimeZone.Modo", static_cast<int>(FTimeZoneConf.Mode)));
    FTimeZoneConf.FixedOffset = AIni.ReadString("DFe", "TimeZone.Str", FTimeZoneConf.FixedOffset);
    SetSSLType(static_cast<TSSLType>(AIni.ReadInteger("DFe", "SSLType", static_cast<int>(FSSLType))));
    SetProxyHost(AIni.ReadString("Proxy", "Host", FProxyHost));
    SetProxyPort(AIni.ReadString("Proxy", "Porta", FProxyPort));
    SetProxyUser(AIni.ReadString("Proxy", "User", FProxyUser));
    // Read only when the key exists: a file without it keeps the current password, whereas a key
    // with an empty value clears it.
    if (AIni.ValueExists("Proxy", "Pass")) SetProxyPass(SenhaDoIni(AIni.ReadString("Proxy", "Pass")));
    if (s.empty()) return;
    int a = AIni.ReadInteger(s, "Ambiente", static_cast<int>(FAmbiente));
    if (a == 0 || a == 1) FAmbiente = static_cast<TNorqTipoAmbiente>(a);
    FVisualizar = AIni.ReadBool(s, "Visualizar", FVisualizar);
    FSalvar = AIni.ReadBool(s, "SalvarSOAP", FSalvar);
    FAjustaAguardaConsultaRet = AIni.ReadBool(s, "AjustarAut", FAjustaAguardaConsultaRet);
    FAguardarConsultaRet = static_cast<unsigned>(AIni.ReadInteger(s, "Aguardar", static_cast<int>(FAguardarConsultaRet)));
    SetTentativas(AIni.ReadInteger(s, "Tentativas", FTentativas));
    SetIntervaloTentativas(
        static_cast<unsigned>(AIni.ReadInteger(s, "Intervalo", static_cast<int>(FIntervaloTentativas))));
    SetTimeOut(AIni.ReadInteger(s, "TimeOut", FTimeOut));
    SetTimeOutPorThread(AIni.ReadBool(s, "TimeOutPorThread", FTimeOutPorThread));
    FQuebradeLinha = AIni.ReadString(s, "QuebradeLinha", FQuebradeLinha);
}

// ---- TCertificadosConf ---------------------------------------------------------------------------

TCertificadosConf::TCertificadosConf(TConfiguracoes& AConfiguracoes) : FConfiguracoes(AConfiguracoes) {}
TCertificadosConf::~TCertificadosConf() = default;

// The certificate bytes live in memory only; GravarIni writes the URL, file name and serial number
// but not this content.
void TCertificadosConf::SetDadosPFX(const std::string& v) {
    if (v == FDadosPFX) return;
    FDadosPFX = v;
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetDadosPFX(v);
}

// Stores the serial number without spaces and in upper case, so "0a 1b 2c" becomes "0A1B2C". The
// SSL object receives this form, not the text as typed.
void TCertificadosConf::SetNumeroSerie(const std::string& v) {
    if (v == FNumeroSerie) return;
    std::string semBrancos;
    for (char c : v)
        if (c != ' ') semBrancos += c;
    FNumeroSerie = Trim(UpperCase(semBrancos));
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetNumeroSerie(FNumeroSerie);
}

void TCertificadosConf::SetArquivoPFX(const std::string& v) {
    if (v == FArquivoPFX) return;
    FArquivoPFX = v;
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetArquivoPFX(v);
}

void TCertificadosConf::SetURLPFX(const std::string& v) {
    if (v == FURLPFX) return;
    FURLPFX = v;
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetURLPFX(v);
}

std::string TCertificadosConf::Senha() const { return ScrambleText(FSenhaEmbaralhada, FChaveSenha); }

// Unlike SetProxyPass, an empty password given first is stored and forwarded, since a certificate
// may really have an empty password.
void TCertificadosConf::SetSenha(const std::string& v) {
    if (MesmoEmbaralhado(v, FSenhaEmbaralhada, FChaveSenha)) return;
    Embaralhar(v, FSenhaEmbaralhada, FChaveSenha);
    if (auto* ssl = FConfiguracoes.SSLDoOwner()) ssl->SetSenha(v);
}

// Copies through the setters so that the SSL object follows. The password travels in its restored
// form because the two objects scramble with different keys.
void TCertificadosConf::Assign(const TCertificadosConf& Source) {
    SetURLPFX(Source.FURLPFX);
    SetArquivoPFX(Source.FArquivoPFX);
    SetDadosPFX(Source.FDadosPFX);
    SetNumeroSerie(Source.FNumeroSerie);
    SetSenha(Source.Senha());
    FVerificarValidade = Source.FVerificarValidade;
}

void TCertificadosConf::GravarIni(IniFile& AIni) const {
    AIni.WriteString("DFe", "URLPFX", FURLPFX);
    AIni.WriteString("DFe", "ArquivoPFX", FArquivoPFX);
    AIni.WriteString("DFe", "NumeroSerie", FNumeroSerie);
    AIni.WriteString("DFe", "Senha", SenhaParaIni(Senha()));
    AIni.WriteBool("DFe", "VerificarValidade", FVerificarValidade);
}

void TCertificadosConf::LerIni(const IniFile& AIni) {
    SetURLPFX(AIni.ReadString("DFe", "URLPFX", FURLPFX));
    SetArquivoPFX(AIni.ReadString("DFe", "ArquivoPFX", FArquivoPFX));
    SetNumeroSerie(AIni.ReadString("DFe", "NumeroSerie", FNumeroSerie));
    // As with the proxy password, a missing key keeps what is in force and an empty value clears
    // it.
    if (AIni.ValueExists("DFe", "Senha")) SetSenha(SenhaDoIni(AIni.ReadString("DFe", "Senha")));
    FVerificarValidade = AIni.ReadBool("DFe", "VerificarValidade", FVerificarValidade);
}

// ---- TOrdenacaoPath ------------------------------------------------------------------------------

std::string TOrdenacaoPathItem::DisplayName() const { return EnumeradoParaDescricao(FItem, kTTagOrdenacaoPathNomes); }

// The items are held by pointer, so a returned reference stays valid when the vector grows. It
// ends when the list is cleared.
TOrdenacaoPathItem& TOrdenacaoPath::Add() {
    FItens.push_back(std::make_unique<TOrdenacaoPathItem>());
    return *FItens.back();
}

// ---- TArquivosConf -------------------------------------------------------------------------------

TArquivosConf::TArquivosConf(TConfiguracoes& AConfiguracoes) : FConfiguracoes(AConfiguracoes) {}

// A day folder exists only inside a month folder. This setter and SetSepararPorDia keep that rule:
// turning months off turns days off, and turning days on turns months on.
void TArquivosConf::SetSepararPorMes(bool v) {
    FSepararPorMes = v;
    if (!v) FSepararPorDia = false;
}

void TArquivosConf::SetSepararPorDia(bool v) {
    FSepararPorDia = v;
    if (v) FSepararPorMes = true;
}

// Works on the field itself: the default, the trimming and the closing delimiter are written back
// through the reference. The folder beside the executable is filled in only when there is an
// owner; without one, an empty path stays empty.
std::string TArquivosConf::LerPasta(std::string& valor, const char* padrao) {
    if (valor.empty() && FConfiguracoes.Owner()) valor = ExecutableFolder() + padrao;
    valor = Trim(valor);
    if (!valor.empty() && valor.back() != kPathDelim) valor += kPathDelim;
    return valor;
}

std::string TArquivosConf::PathSalvar() { return LerPasta(FPathSalvar, "Docs"); }
std::string TArquivosConf::PathSchemas() { return LerPasta(FPathSchemas, "Schemas"); }

// The default is built from the resource name on the first call and then kept in the field, so a
// resource name changed later does not alter it.
std::string TArquivosConf::IniServicos() {
    if (FIniServicos.empty() && FConfiguracoes.Owner())
        FIniServicos = ExecutableFolder() + FConfiguracoes.WebServices().ResourceName() + ".ini";
    return FIniServicos;
}

// The roots under which GetPath may create folders: the saving folder and the download folder,
// each only when set.
std::vector<std::string> TArquivosConf::PastasPermitidas() {
    std::vector<std::string> r;
    if (std::string p = PathSalvar(); !p.empty()) r.push_back(p);
    if (!FDownloadDFe.PathDownload().empty()) r.push_back(FDownloadDFe.PathDownload());
    return r;
}

// Raises for a blank folder and for one that lies under none of the roots. Both sides are
// normalised first, so a path with ".." is judged by where it really leads.
void TArquivosConf::ValidarPasta(const std::string& APasta) {
    if (Trim(APasta).empty()) throw ENorqDFeException("Pasta para salvar arquivos não configurada");
    const auto pasta = Normalizada(APasta);
    for (const auto& raiz : PastasPermitidas())
        if (Contida(pasta, Normalizada(raiz))) return;
    throw ENorqDFeException("Pasta fora das pastas configuradas: " + APasta);
}

// Builds the output folder from a base, appending one level per item of the ordering list, then
// creates it. With the base /docs and an order of CNPJ, date and literal, the result may look like
// /docs/12345678000195/202403/Down. An empty APath means the saving folder.
std::string TArquivosConf::GetPath(const std::string& APath, const std::string& ALiteral, const std::string& CNPJ,
                                   const std::string& IE, TDateTime Data, const std::string& ModeloDescr) {
    std::string dir = APath.empty() ? PathSalvar() : APath;
    // All checks on the arguments come before any folder is created. ALiteral and ModeloDescr
    // become path components and so must not carry separators.
    ValidarPasta(dir);
    ValidarNomeDePasta(ALiteral);
    ValidarNomeDePasta(ModeloDescr);

    // The flags define the order only when the list has no items; an order set explicitly takes
    // precedence. The sequence of these lines is the nesting of the folders.
    if (FOrdenacaoPath.Count() == 0) {
        if (FSepararPorCNPJ) FOrdenacaoPath.Add().SetItem(TTagOrdenacaoPath::opCNPJ);
        if (FSepararPorIE) FOrdenacaoPath.Add().SetItem(TTagOrdenacaoPath::opIE);
        if (FSepararPorModelo) FOrdenacaoPath.Add().SetItem(TTagOrdenacaoPath::opModelo);
        if (FSepararPorAno || FSepararPorMes || FSepararPorDia) FOrdenacaoPath.Add().SetItem(TTagOrdenacaoPath::opData);
        if (FAdicionarLiteral) FOrdenacaoPath.Add().SetItem(TTagOrdenacaoPath::opLiteral);
    }

    auto anexar = [&dir](const std::string& parte) { dir = IncludeTrailingPathDelimiter(dir) + parte; };
    for (int i = 0; i < FOrdenacaoPath.Count(); ++i) {
        switch (FOrdenacaoPath.Items(i).Item()) {
            case TTagOrdenacaoPath::opCNPJ: {
                // Removing punctuation turns 12.345.678/0001-95 into 12345678000195, which also
                // removes the slash that would split the folder. Letters are kept and put in upper
                // case.
                std::string c = UpperCase(LettersAndDigitsOnly(CNPJ));
                if (c.empty()) {
                    // Without a CNPJ argument the one in the certificate is used, if an SSL object
                    // exists. If that is empty too, the level is left out.
                    if (auto* ssl = FConfiguracoes.SSLDoOwner()) c = UpperCase(LettersAndDigitsOnly(ssl->CertCNPJ()));
                }
                if (!c.empty()) anexar(c);
                break;
            }
            case TTagOrdenacaoPath::opModelo: {
                std::string m = ModeloDescr;
                if (m.empty() && FConfiguracoes.Owner()) {
                    m = FConfiguracoes.Owner()->GetNomeModeloDFe();
                    // This name comes from the owner and was not covered by the checks at the top
                    // of the method.
                    ValidarNomeDePasta(m);
                }
                anexar(m);
                break;
            }
            case TTagOrdenacaoPath::opData: {
                // A date of zero stands for "not given" and is replaced by the current time.
                const auto d = DecodeDateTime(Data == 0 ? Now() : Data);
                const std::string ano = ZeroPadded(d.Year, 4);
                const std::string mes = ZeroPadded(d.Month, 2);
                const std::string dia = ZeroPadded(d.Day, 2);
                if (FSepararPorAno) anexar(ano);
                if (FSepararPorMes) {
                    // Without a year folder the year goes into the month's name, so that March
                    // 2023 and March 2024 stay apart. For 5 March 2024 with days on, the result is
                    // 2024/03/05 with year folders and 202403/05 without.
                    anexar(FSepararPorAno ? mes : ano + mes);
                    if (FSepararPorDia) anexar(dia);
                }
                break;
            }
            case TTagOrdenacaoPath::opLiteral: {
                if (!ALiteral.empty()) {
                    const std::string atual = ExcludeTrailingPathDelimiter(dir);
                    // A base that already ends with the literal does not get it a second time:
                    // /docs/Down stays as it is for "Down".
                    const bool jaTermina = atual.size() >= ALiteral.size() &&
                                           atual.compare(atual.size() - ALiteral.size(), ALiteral.size(), ALiteral) == 0;
                    if (!jaTermina) anexar(ALiteral);
                }
                break;
            }
            case TTagOrdenacaoPath::opIE: {
                // Only the digits count, so a text such as "ISENTO" leaves nothing and adds no
                // folder.
                std::string ie = DigitsOnly(IE);
                if (!ie.empty()) anexar(ie);
                break;
            }
            case TTagOrdenacaoPath::opNenhum:
                break;
        }
    }

    // Creation failure is reported here, so a caller that gets a path back can write to an
    // existing folder.
    if (!DirectoryExists(dir) && !ForceDirectories(dir)) throw FileError("Não foi possível criar a pasta: " + dir);
    return dir;
}

// An empty download folder is set to the saving folder and stays set for later calls. The optional
// subfolder keeps just the letters and digits of the name, so "Loja 1/A" gives "Loja1A" and cannot
// introduce another level.
std::string TArquivosConf::PastaInicialDownload(const std::string& xNome) {
    if (FDownloadDFe.PathDownload().empty()) FDownloadDFe.SetPathDownload(PathSalvar());
    std::string pasta = FDownloadDFe.PathDownload();
    if (FDownloadDFe.SepararPorNome() && !xNome.empty())
        pasta = IncludeTrailingPathDelimiter(pasta) + LettersAndDigitsOnly(xNome);
    return pasta;
}

// The "Down" folder appears only if the ordering includes the literal. The empty model description
// makes GetPath ask the owner for the model name when that level is in use.
std::string TArquivosConf::GetPathDownload(const std::string& xNome, const std::string& CNPJ, const std::string& IE,
                                           TDateTime Data) {
    return GetPath(PastaInicialDownload(xNome), "Down", CNPJ, IE, Data, "");
}

std::string TArquivosConf::GetPathDownloadEvento(TNorqTipoEvento tipoEvento, const std::string& xNome,
                                                 const std::string& CNPJ, const std::string& IE, TDateTime Data) {
    std::string r = GetPath(PastaInicialDownload(xNome), "Evento", CNPJ, IE, Data, "");
    // The event type gets a level of its own below what GetPath built, following the same flag as
    // the literal. GetPath has not seen this text, so it is checked before being appended.
    if (FAdicionarLiteral) {
        const std::string texto = TipoEventoParaTexto(tipoEvento);
        ValidarNomeDePasta(texto);
        r = IncludeTrailingPathDelimiter(r) + texto;
    }
    // GetPath has already created its part; this creates the event folder when one was added.
    if (!DirectoryExists(r) && !ForceDirectories(r)) throw FileError("Não foi possível criar a pasta: " + r);
    return r;
}

// Fields are copied directly because the source already satisfies the rule between month and day.
// The ordering items are copied one by one, so the two lists stay independent.
void TArquivosConf::Assign(const TArquivosConf& Source) {
    FPathSalvar = Source.FPathSalvar;
    FPathSchemas = Source.FPathSchemas;
    FIniServicos = Source.FIniServicos;
    FSalvar = Source.FSalvar;
    FAdicionarLiteral = Source.FAdicionarLiteral;
    FSepararPorCNPJ = Source.FSepararPorCNPJ;
    FSepararPorIE = Source.FSepararPorIE;
    FSepararPorModelo = Source.FSepararPorModelo;
    FSepararPorAno = Source.FSepararPorAno;
    FSepararPorMes = Source.FSepararPorMes;
    FSepararPorDia = Source.FSepararPorDia;
    FDownloadDFe.Assign(Source.FDownloadDFe);
    FOrdenacaoPath.Clear();
    for (int i = 0; i < Source.FOrdenacaoPath.Count(); ++i)
        FOrdenacaoPath.Add().Assign(Source.FOrdenacaoPath.Items(i));
}

// Writes the fields and not the results of the getters, so a path still at its default is saved
// empty and is worked out again beside the executable. The ordering list is not saved.
void TArquivosConf::GravarIni(IniFile& AIni) const {
    const std::string& s = FConfiguracoes.SessaoIni();
    if (s.empty()) return;
    AIni.WriteString(s, "PathSalvar", FPathSalvar);
    AIni.WriteString(s, "PathSchemas", FPathSchemas);
    AIni.WriteString(s, "IniServicos", FIniServicos);
    AIni.WriteBool(s, "SalvarArq", FSalvar);
    AIni.WriteBool(s, "AdicionarLiteral", FAdicionarLiteral);
    AIni.WriteBool(s, "SepararPorCNPJ", FSepararPorCNPJ);
    AIni.WriteBool(s, "SepararPorIE", FSepararPorIE);
    AIni.WriteBool(s, "SepararPorModelo", FSepararPorModelo);
    AIni.WriteBool(s, "SepararPorAno", FSepararPorAno);
    AIni.WriteBool(s, "SepararPorMes", FSepararPorMes);
    AIni.WriteBool(s, "SepararPorDia", FSepararPorDia);
    AIni.WriteString(s, "PathDownload", FDownloadDFe.PathDownload());
    AIni.WriteBool(s, "SepararPorNome", FDownloadDFe.SepararPorNome());
}

void TArquivosConf::LerIni(const IniFile& AIni) {
    const std::string& s = FConfiguracoes.SessaoIni();
    if (s.empty()) return;
    FPathSalvar = AIni.ReadString(s, "PathSalvar", FPathSalvar);
    FPathSchemas = AIni.ReadString(s, "PathSchemas", FPathSchemas);
    FIniServicos = AIni.ReadString(s, "IniServicos", FIniServicos);
    FSalvar = AIni.ReadBool(s, "SalvarArq", FSalvar);
    FAdicionarLiteral = AIni.ReadBool(s, "AdicionarLiteral", FAdicionarLiteral);
    FSepararPorCNPJ = AIni.ReadBool(s, "SepararPorCNPJ", FSepararPorCNPJ);
    FSepararPorIE = AIni.ReadBool(s, "SepararPorIE", FSepararPorIE);
    FSepararPorModelo = AIni.ReadBool(s, "SepararPorModelo", FSepararPorModelo);
    FSepararPorAno = AIni.ReadBool(s, "SepararPorAno", FSepararPorAno);
    // Month is read before day, and through the setters: a file with month 0 and day 1 ends with
    // both on. With month 0 and no day key, the default for the day is read after the first setter
    // has cleared it, so both end off.
    SetSepararPorMes(AIni.ReadBool(s, "SepararPorMes", FSepararPorMes));
    SetSepararPorDia(AIni.ReadBool(s, "SepararPorDia", FSepararPorDia));
    FDownloadDFe.SetPathDownload(AIni.ReadString(s, "PathDownload", FDownloadDFe.PathDownload()));
    FDownloadDFe.SetSepararPorNome(AIni.ReadBool(s, "SepararPorNome", FDownloadDFe.SepararPorNome()));
}

// ---- TRespTecConf --------------------------------------------------------------------------------

void TRespTecConf::Assign(const TRespTecConf& Source) {
    FIdCSRT = Source.FIdCSRT;
    FCSRT = Source.FCSRT;
}

void TRespTecConf::GravarIni(IniFile& AIni) const {
    const std::string& s = FConfiguracoes.SessaoIni();
    if (s.empty()) return;
    AIni.WriteInteger(s, "IdCSRT", FIdCSRT);
    // The code is kept in plain form in memory and protected only on its way to the ini.
    AIni.WriteString(s, "CSRT", SenhaParaIni(FCSRT));
}

void TRespTecConf::LerIni(const IniFile& AIni) {
    const std::string& s = FConfiguracoes.SessaoIni();
    if (s.empty()) return;
    FIdCSRT = AIni.ReadInteger(s, "IdCSRT", FIdCSRT);
    if (AIni.ValueExists(s, "CSRT")) FCSRT = SenhaDoIni(AIni.ReadString(s, "CSRT"));
}

// ---- TConfiguracoes ------------------------------------------------------------------------------

TConfiguracoes::TConfiguracoes(TNorqDFe* AOwner) : FOwner(AOwner) { CriarPartes(); }
// Creates no parts: CriarPartes has to run before the object is used, since the other methods
// dereference the parts unchecked.
TConfiguracoes::TConfiguracoes(TNorqDFe* AOwner, SemPartes) : FOwner(AOwner) {}
TConfiguracoes::~TConfiguracoes() = default;

// The session name decides where GravarIni and LerIni keep the keys that are not shared, so
// several configurations can use one ini file. The caller owns the result.
std::unique_ptr<TConfiguracoes> TConfiguracoes::CreateNomearSessao(TNorqDFe* AOwner, const std::string& aSessaoIni) {
    auto r = std::make_unique<TConfiguracoes>(AOwner);
    r->FSessaoIni = aSessaoIni;
    return r;
}

// Each part keeps a reference to this object and reaches its sibling parts through it while
// working, so the configuration must outlive its parts and stay at the same address.
void TConfiguracoes::CriarPartes() {
    FGeral = CriarGeralConf();
    FWebServices = CriarWebServicesConf();
    FCertificados = CriarCertificadosConf();
    FArquivos = CriarArquivosConf();
    FRespTec = CriarRespTecConf();
}

std::unique_ptr<TGeralConf> TConfiguracoes::CriarGeralConf() { return std::make_unique<TGeralConf>(*this); }
std::unique_ptr<TWebServicesConf> TConfiguracoes::CriarWebServicesConf() {
    return std::make_unique<TWebServicesConf>(*this);
}
std::unique_ptr<TCertificadosConf> TConfiguracoes::CriarCertificadosConf() {
    return std::make_unique<TCertificadosConf>(*this);
}
std::unique_ptr<TArquivosConf> TConfiguracoes::CriarArquivosConf() { return std::make_unique<TArquivosConf>(*this); }
std::unique_ptr<TRespTecConf> TConfiguracoes::CriarRespTecConf() { return std::make_unique<TRespTecConf>(*this); }

// Null without an owner, and whatever the owner answers otherwise, which may be null as well;
// callers test the result before forwarding a setting.
TDFeSSL* TConfiguracoes::SSLDoOwner() const { return FOwner ? FOwner->SSLSeCriado() : nullptr; }

// Copies the contents of the parts only: the owner and the session name remain those of this
// object.
void TConfiguracoes::Assign(const TConfiguracoes& DeConfiguracoes) {
    FGeral->Assign(DeConfiguracoes.Geral());
    FWebServices->Assign(DeConfiguracoes.WebServices());
    FCertificados->Assign(DeConfiguracoes.Certificados());
    FArquivos->Assign(DeConfiguracoes.Arquivos());
    FRespTec->Assign(DeConfiguracoes.RespTec());
}

void TConfiguracoes::GravarIni(IniFile& AIni) const {
    FGeral->GravarIni(AIni);
    FWebServices->GravarIni(AIni);
    FCertificados->GravarIni(AIni);
    FArquivos->GravarIni(AIni);
    FRespTec->GravarIni(AIni);
}

// The order matters on failure: an invalid Ambiente raises after the general part has been read,
// and certificates, folders and technical contact are then not reached.
void TConfiguracoes::LerIni(const IniFile& AIni, bool ValidarAmbiente) {
    FGeral->LerIni(AIni);
    FWebServices->LerIni(AIni, ValidarAmbiente);
    FCertificados->LerIni(AIni);
    FArquivos->LerIni(AIni);
    FRespTec->LerIni(AIni);
}

// Loads the parameters straight from the named file, without the shared cache or the embedded
// fallback that TWebServicesConf::LerParams uses; a missing file therefore raises.
void TConfiguracoes::LerParams(const std::string& NomeArqParams) {
    if (!FileExists(NomeArqParams)) throw ENorqDFeException("Arquivo de Parâmetro não encontrado: " + NomeArqParams);
    FWebServices->SetParams(SplitLines(ReadFileText(NomeArqParams)));
}

}  // namespace talvane
