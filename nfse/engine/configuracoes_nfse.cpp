/*
 * Keeps the settings of the service-invoice component: general options, file paths and the
 * container that builds both. Choosing a municipality code is the central step: it looks the code
 * up in the municipality list, derives provider, version and own-API flag from it, and then runs
 * the hook that switches provider. The hooks in the container link these settings to the active
 * provider, and most of that link is skipped when the configuration has no owner. Loading and
 * copying set the plain fields first and the municipality code last, because the lookup reads some
 * of those fields and overwrites others.
 */
#include "nfse/engine/configuracoes_nfse.h"

#include "infra/dfe_component.h"
#include "infra/exceptions.h"
#include "nfse/engine/municipality_list.h"
#include "nfse/model/conversions.h"
#include "platform/files.h"

namespace talvane {

namespace {

// The success flag is dropped on purpose, so callers get a usable version even for a misspelt
// entry in the list.
TVersaoNFSe VersaoDoTexto(const std::string& texto) {
    bool ok = false;
    return CodigoParaTVersaoNFSe(ok, texto);  // an unknown text gives ve100
}

}  // namespace

// ---- TGeralConfNFSe ------------------------------------------------------------------------------

TGeralConfNFSe::TGeralConfNFSe(TConfiguracoes& AConfiguracoes) : TGeralConf(AConfiguracoes) {}

// The cast is unchecked. It holds because CriarGeralConf of TConfiguracoesNFSe builds this object
// with itself as the configuration; building it with another configuration type would be undefined
// behaviour.
TConfiguracoesNFSe& TGeralConfNFSe::Configuracoes() const { return static_cast<TConfiguracoesNFSe&>(FConfiguracoes); }

// Zero means no municipality: it is stored without a lookup, and the provider fields keep their
// previous values. Any other code can throw from the lookup, and by then FCodigoMunicipio already
// holds the new value.
void TGeralConfNFSe::SetCodigoMunicipio(int v) {
    FCodigoMunicipio = v;
    if (v != 0) LerParamsMunicipio();
}

// With an active provider that can tell which versions it supports, an unsupported version is
// replaced by ve100 and AlteraVersao receives the version actually kept, not the one asked for.
// Without a provider configuration or that hook, the value is stored as given. LerParamsMunicipio
// writes FVersao directly, so neither hook runs from there.
void TGeralConfNFSe::SetVersao(TVersaoNFSe v) {
    const auto& g = Configuracoes().Ganchos();
    if (Configuracoes().ConfigGeralDoProvedor() && g.SuportaVersao) {
        FVersao = g.SuportaVersao(v) ? v : TVersaoNFSe::ve100;
        if (g.AlteraVersao) g.AlteraVersao(FVersao);
        return;
    }
    FVersao = v;
}

// Resolves FCodigoMunicipio into names, provider, version and API flag, then lets the provider be
// switched. It reads FLayoutNFSe, which must therefore be set beforehand. The two checks throw
// after the fields were replaced, so a caller that catches the exception sees the new values,
// while the provider hook has not run.
void TGeralConfNFSe::LerParamsMunicipio() {
    auto& cfg = Configuracoes();
    // Without an owner nothing is looked up, so a detached configuration simply keeps the values
    // it was given.
    if (!cfg.Owner()) return;

    auto& ws = cfg.WebServices();
    // The list is loaded on first use only; later changes of municipality reuse it.
    if (ws.Params().empty()) ws.LerParams();
    FPIniParams = ws.ListaParams();
    const IniFile& ini = PIniParams();

    const std::string codigo = std::to_string(FCodigoMunicipio);
    FxMunicipio = ini.ReadString(codigo, "Nome");
    FxUF = ini.ReadString(codigo, "UF");
    FxProvedor = ini.ReadString(codigo, "Provedor");
    FProvedor = ProvedorDoNome(FxProvedor);

    // An empty provider name must not find the keys that precede the list's first section.
    const bool temSecaoProvedor = !FxProvedor.empty() && ini.SectionExists(FxProvedor);
    // "***" in the municipality's entry means keep the version already set. Otherwise the
    // municipality's version wins over the provider's, and the provider's is used when the
    // municipality has none: municipality "2.00" with provider "1.00" takes the text "2.00", while
    // an empty municipality entry takes "1.00".
    const std::string versaoMunicipio = ini.ReadString(codigo, "Versao");
    if (temSecaoProvedor) {
        const std::string versaoProvedor = ini.ReadString(FxProvedor, "Versao", "1.00");
        if (!versaoProvedor.empty() && !versaoMunicipio.empty()) {
            if (versaoMunicipio != "***") FVersao = VersaoDoTexto(versaoMunicipio);
        } else {
            FVersao = VersaoDoTexto(versaoProvedor);
        }
    } else if (versaoMunicipio != "***") {
        // Reached without a provider section: the municipality's own version is the only source,
        // with "1.00" as the default.
        FVersao = VersaoDoTexto(ini.ReadString(codigo, "Versao", "1.00"));
    }

    // An asterisk anywhere in the municipality's parameters stops the provider's from being added;
    // otherwise both texts are joined, so "APIPropria:" counts when found in either.
    std::string params = ini.ReadString(codigo, "Params");
    if (params.find('*') == std::string::npos && temSecaoProvedor) params += ini.ReadString(FxProvedor, "Params");
    FAPIPropria = params.find("APIPropria:") != std::string::npos;
    // Compares by position in the enumeration, so the versions must stay declared in ascending
    // order.
    if (static_cast<int>(FVersao) >= static_cast<int>(TVersaoNFSe::ve102)) FAPIPropria = false;

    // The national layout wins before any check, so that no code can fail under it.
    if (FLayoutNFSe == TLayoutNFSe::lnfsPadraoNacionalv1 || FLayoutNFSe == TLayoutNFSe::lnfsPadraoNacionalv101) {
        FxProvedor = "PadraoNacional";
        FProvedor = TnfseProvedor::proPadraoNacional;
        FVersao = FLayoutNFSe == TLayoutNFSe::lnfsPadraoNacionalv101 ? TVersaoNFSe::ve101 : TVersaoNFSe::ve100;
    }

    // Applies to a municipality that is in the list but has no provider, and only under the
    // provider layout. It stands before the general check so that the user gets the message that
    // names the municipality.
    if (!FxMunicipio.empty() && FxProvedor.empty() && FLayoutNFSe == TLayoutNFSe::lnfsProvedor)
        throw ENorqNFSeException("CodIBGE/Município: [" + codigo + "/" + FxMunicipio +
                                 "] não está associado a nenhum Provedor.");
    if (FProvedor == TnfseProvedor::proNenhum)
        throw ENorqNFSeException("Código do Município [" + codigo + "] não Encontrado.");

    // The hook runs before the provider's configuration is fetched, so FLayout is taken from the
    // configuration in force after the switch.
    if (cfg.Ganchos().TrocarProvedor) cfg.Ganchos().TrocarProvedor();
    if (const TConfigGeral* cg = cfg.ConfigGeralDoProvedor()) FLayout = cg->Layout;
}

// Copies the provider's capabilities into the mirror structures by position, not by name. A flag
// added or moved in one of those structures needs the same change here, or values would silently
// land in the wrong field.
void TGeralConfNFSe::PreencherEspelhos(const TConfigGeral& c) {
    const auto& a = c.Autenticacao;
    FAutenticacao = {a.RequerCertificado, a.RequerLogin, a.RequerChaveAcesso, a.RequerChaveAutorizacao,
                     a.RequerFraseSecreta};
    const auto& s = c.ServicosDisponibilizados;
    FServicosDisponibilizados = {s.EnviarLoteAssincrono, s.EnviarLoteSincrono,   s.EnviarUnitario,
                                 s.ConsultarSituacao,    s.ConsultarLote,        s.ConsultarRps,
                                 s.ConsultarNfse,        s.ConsultarFaixaNfse,   s.ConsultarServicoPrestado,
                                 s.ConsultarServicoTomado, s.CancelarNfse,       s.SubstituirNfse,
                                 s.GerarToken,           s.EnviarEvento,         s.ConsultarEvento,
                                 s.ConsultarDFe,         s.ConsultarParam,       s.ConsultarSeqRps,
                                 s.ConsultarLinkNfse,    s.ConsultarNfseChave,   s.TestarEnvio};
    const auto& p = c.Particularidades;
    FParticularidades = {p.PermiteMaisDeUmServico, p.PermiteTagOutrasInformacoes, p.AtendeReformaTributaria};
}

// A source of another type contributes only the base settings. FLayoutNFSe and FVersao are copied
// before the code because the lookup uses the first and keeps the second for a "***" entry. With
// an owner and a nonzero code, the lookup then replaces the copied names and API flag; with code
// zero or no owner, the copies stand.
void TGeralConfNFSe::Assign(const TGeralConf& Source) {
    TGeralConf::Assign(Source);
    const auto* s = dynamic_cast<const TGeralConfNFSe*>(&Source);
    if (!s) return;
    FVersao = s->FVersao;
    FxProvedor = s->FxProvedor;
    FxMunicipio = s->FxMunicipio;
    FxUF = s->FxUF;
    FCNPJPrefeitura = s->FCNPJPrefeitura;
    FConsultaLoteAposEnvio = s->FConsultaLoteAposEnvio;
    FConsultaAposCancelar = s->FConsultaAposCancelar;
    FMontarPathSchema = s->FMontarPathSchema;
    FLayout = s->FLayout;
    FLayoutNFSe = s->FLayoutNFSe;
    FAssinaturas = s->FAssinaturas;
    FFormatoDiscriminacao = s->FFormatoDiscriminacao;
    FAPIPropria = s->FAPIPropria;
    FGerarTodasSecoes = s->FGerarTodasSecoes;
    FDocumentar = s->FDocumentar;
    FLeiauteNacional = s->FLeiauteNacional;
    FEmitente.Assign(s->FEmitente);
    SetCodigoMunicipio(s->FCodigoMunicipio);
}

namespace {

// Issuer keys of the "NFSe" section; the credentials are stored protected.
struct CampoEmitente {
    const char* chave;
    // Pointer to member, so one loop can read or write every field of the table through FEmitente.
    std::string TEmitenteConfNFSe::*campo;
    // When true, the value passes through ProtegerSegredoIni on writing and LerSegredoIni on
    // reading.
    bool segredo;
};
// Shared by GravarIni and LerIni, so a new row is both saved and loaded. Renaming a key makes
// values in existing files unreachable, and changing the flag of a row changes how stored values
// are interpreted.
constexpr CampoEmitente kCamposEmitente[] = {
    {"Emitente.CNPJ", &TEmitenteConfNFSe::CNPJ, false},
    {"Emitente.InscMun", &TEmitenteConfNFSe::InscMun, false},
    {"Emitente.CodigoImobiliario", &TEmitenteConfNFSe::CodigoImobiliario, false},
    {"Emitente.RazSocial", &TEmitenteConfNFSe::RazSocial, false},
    {"Emitente.WSUser", &TEmitenteConfNFSe::WSUser, false},
    {"Emitente.WSSenha", &TEmitenteConfNFSe::WSSenha, true},
    {"Emitente.WSFraseSecr", &TEmitenteConfNFSe::WSFraseSecr, true},
    {"Emitente.WSChaveAcesso", &TEmitenteConfNFSe::WSChaveAcesso, true},
    {"Emitente.WSChaveAutoriz", &TEmitenteConfNFSe::WSChaveAutoriz, true},
};
struct CampoDados {
    const char* chave;
    std::string TDadosEmitente::*campo;
};
// Address and contact data, written as plain text, hence no secret flag.
constexpr CampoDados kCamposDados[] = {
    {"Emitente.Dados.NomeFantasia", &TDadosEmitente::NomeFantasia},
    {"Emitente.Dados.InscricaoEstadual", &TDadosEmitente::InscricaoEstadual},
    {"Emitente.Dados.Endereco", &TDadosEmitente::Endereco},
    {"Emitente.Dados.Numero", &TDadosEmitente::Numero},
    {"Emitente.Dados.CEP", &TDadosEmitente::CEP},
    {"Emitente.Dados.Bairro", &TDadosEmitente::Bairro},
    {"Emitente.Dados.Complemento", &TDadosEmitente::Complemento},
    {"Emitente.Dados.Municipio", &TDadosEmitente::Municipio},
    {"Emitente.Dados.UF", &TDadosEmitente::UF},
    {"Emitente.Dados.CodigoMunicipio", &TDadosEmitente::CodigoMunicipio},
    {"Emitente.Dados.Telefone", &TDadosEmitente::Telefone},
    {"Emitente.Dados.Email", &TDadosEmitente::Email},
};

}  // namespace

// With an empty section name only the base class part is written.
void TGeralConfNFSe::GravarIni(IniFile& AIni) const {
    TGeralConf::GravarIni(AIni);
    const std::string& s = FConfiguracoes.SessaoIni();
    if (s.empty()) return;
    AIni.WriteInteger(s, "CodigoMunicipio", FCodigoMunicipio);
    AIni.WriteString(s, "CNPJPrefeitura", FCNPJPrefeitura);
    AIni.WriteBool(s, "ConsultaLoteAposEnvio", FConsultaLoteAposEnvio);
    AIni.WriteBool(s, "ConsultaAposCancelar", FConsultaAposCancelar);
    AIni.WriteBool(s, "MontarPathSchema", FMontarPathSchema);
    // Stored as the numeric enumeration value, so reordering the enumeration would change the
    // meaning of files already saved.
    AIni.WriteInteger(s, "LayoutNFSe", static_cast<int>(FLayoutNFSe));
    AIni.WriteInteger(s, "Assinaturas", static_cast<int>(FAssinaturas));
    AIni.WriteInteger(s, "FormatoDiscriminacao", static_cast<int>(FFormatoDiscriminacao));
    AIni.WriteBool(s, "APIPropria", FAPIPropria);
    AIni.WriteBool(s, "GerarTodasSecoes", FGerarTodasSecoes);
    AIni.WriteBool(s, "Documentar", FDocumentar);
    AIni.WriteString(s, "LeiauteNacional", TLeiauteNacionalParaCodigo(FLeiauteNacional));
    for (const auto& c : kCamposEmitente) {
        const std::string& v = FEmitente.*c.campo;
        AIni.WriteString(s, c.chave, c.segredo ? ProtegerSegredoIni(v) : v);
    }
    for (const auto& c : kCamposDados) AIni.WriteString(s, c.chave, FEmitente.DadosEmitente.*c.campo);
}

// Each current value serves as the default, so a key missing from the file leaves the setting
// unchanged. An ENorqNFSeException can come out of here when the stored municipality code cannot
// be resolved.
void TGeralConfNFSe::LerIni(const IniFile& AIni) {
    TGeralConf::LerIni(AIni);
    const std::string& s = FConfiguracoes.SessaoIni();
    if (s.empty()) return;
    FCNPJPrefeitura = AIni.ReadString(s, "CNPJPrefeitura", FCNPJPrefeitura);
    FConsultaLoteAposEnvio = AIni.ReadBool(s, "ConsultaLoteAposEnvio", FConsultaLoteAposEnvio);
    FConsultaAposCancelar = AIni.ReadBool(s, "ConsultaAposCancelar", FConsultaAposCancelar);
    FMontarPathSchema = AIni.ReadBool(s, "MontarPathSchema", FMontarPathSchema);
    const int layout = AIni.ReadInteger(s, "LayoutNFSe", static_cast<int>(FLayoutNFSe));
    // A number outside the enumeration, such as -1 from an edited file, is ignored and the current
    // layout stays.
    if (layout >= 0 && layout < static_cast<int>(QuantidadeDeValores<TLayoutNFSe>))
        FLayoutNFSe = static_cast<TLayoutNFSe>(layout);
    // Provisional when a municipality is set and there is an owner: the lookup at the end
    // recalculates it from the list.
    FAPIPropria = AIni.ReadBool(s, "APIPropria", FAPIPropria);
    FGerarTodasSecoes = AIni.ReadBool(s, "GerarTodasSecoes", FGerarTodasSecoes);
    FDocumentar = AIni.ReadBool(s, "Documentar", FDocumentar);
    const std::string leiaute = AIni.ReadString(s, "LeiauteNacional", TLeiauteNacionalParaCodigo(FLeiauteNacional));
    // A code not in the table matches nothing, which keeps the current value.
    for (const auto& e : TabelaTLeiauteNacional)
        if (e.Codigo == leiaute) FLeiauteNacional = e.Valor;
    for (const auto& c : kCamposEmitente) {
        // Skipping missing keys keeps the current value as it is; passing it as a default would
        // send an unprotected credential through LerSegredoIni.
        if (!AIni.ValueExists(s, c.chave)) continue;
        const std::string v = AIni.ReadString(s, c.chave);
        FEmitente.*c.campo = c.segredo ? LerSegredoIni(v) : v;
    }
    for (const auto& c : kCamposDados)
        FEmitente.DadosEmitente.*c.campo = AIni.ReadString(s, c.chave, FEmitente.DadosEmitente.*c.campo);
    // Last, as the layout decides what the code selects.
    SetCodigoMunicipio(AIni.ReadInteger(s, "CodigoMunicipio", FCodigoMunicipio));
}

// ---- TArquivosConfNFSe ---------------------------------------------------------------------------

TArquivosConfNFSe::TArquivosConfNFSe(TConfiguracoes& AConfiguracoes) : TArquivosConf(AConfiguracoes) {}

// The flag is kept here and also pushed to the active provider's configuration, if there is one.
// LerIni and Assign go through this setter so that both stay equal.
void TArquivosConfNFSe::SetTabServicosExt(bool v) {
    FTabServicosExt = v;
    if (!FConfiguracoes.Owner()) return;
    if (TConfigGeral* cg = static_cast<TConfiguracoesNFSe&>(FConfiguracoes).ConfigGeralDoProvedor())
        cg->TabServicosExt = v;
}

// The default, beside the executable, is filled in on first request and then kept. Without an
// owner an unset path is returned empty.
std::string TArquivosConfNFSe::IniTabServicos() {
    if (FIniTabServicos.empty() && FConfiguracoes.Owner()) FIniTabServicos = ExecutableFolder() + "TabServicos.ini";
    return FIniTabServicos;
}

// Adds the configured folders to those of the base class; empty ones are left out, as they name no
// folder.
std::vector<std::string> TArquivosConfNFSe::PastasPermitidas() {
    std::vector<std::string> r = TArquivosConf::PastasPermitidas();
    for (const std::string* p : {&FPathGer, &FPathRPS, &FPathNFSe, &FPathCan})
        if (!p->empty()) r.push_back(*p);
    return r;
}

// A folder configured for the document type goes through GetPath. Otherwise the literal becomes a
// subfolder of the general folder, created when absent: with "/dados/" as the general folder,
// "Notas" gives "/dados/Notas". Failure to create it throws FileError.
std::string TArquivosConfNFSe::PastaDoDocumento(const std::string& APropria, const char* ALiteral, TDateTime Data,
                                                const std::string& CNPJ, const std::string& IE) {
    if (!APropria.empty()) return GetPath(APropria, ALiteral, CNPJ, IE, Data, "");
    const std::string r = IncludeTrailingPathDelimiter(GetPathGer(Data, CNPJ, IE)) + ALiteral;
    if (!DirectoryExists(r) && !ForceDirectories(r)) throw FileError("Não foi possível criar a pasta: " + r);
    return r;
}

std::string TArquivosConfNFSe::GetPathGer(TDateTime Data, const std::string& CNPJ, const std::string& IE) {
    return GetPath(FPathGer, "NFSe", CNPJ, IE, Data, "");
}

std::string TArquivosConfNFSe::GetPathRPS(TDateTime Data, const std::string& CNPJ, const std::string& IE) {
    return PastaDoDocumento(FPathRPS, "Recibos", Data, CNPJ, IE);
}

std::string TArquivosConfNFSe::GetPathNFSe(TDateTime Data, const std::string& CNPJ, const std::string& IE) {
    return PastaDoDocumento(FPathNFSe, "Notas", Data, CNPJ, IE);
}

std::string TArquivosConfNFSe::GetPathCan(TDateTime Data, const std::string& CNPJ, const std::string& IE) {
    return PastaDoDocumento(FPathCan, "Can", Data, CNPJ, IE);
}

// Events have no folder setting of their own: they use the one for invoices, with "Eventos" as the
// literal.
std::string TArquivosConfNFSe::GetPathEvento(TDateTime Data, const std::string& CNPJ, const std::string& IE) {
    return PastaDoDocumento(FPathNFSe, "Eventos", Data, CNPJ, IE);
}

void TArquivosConfNFSe::Assign(const TArquivosConf& Source) {
    TArquivosConf::Assign(Source);
    const auto* s = dynamic_cast<const TArquivosConfNFSe*>(&Source);
    if (!s) return;
    FEmissaoPathNFSe = s->FEmissaoPathNFSe;
    FPathGer = s->FPathGer;
    FPathRPS = s->FPathRPS;
    FPathNFSe = s->FPathNFSe;
    FPathCan = s->FPathCan;
    FNomeLongoNFSe = s->FNomeLongoNFSe;
    FIniTabServicos = s->FIniTabServicos;
    // Through the setter, so the provider's configuration on this side receives the copied flag
    // too.
    SetTabServicosExt(s->FTabServicosExt);
}

void TArquivosConfNFSe::GravarIni(IniFile& AIni) const {
    TArquivosConf::GravarIni(AIni);
    const std::string& s = FConfiguracoes.SessaoIni();
    if (s.empty()) return;
    AIni.WriteBool(s, "EmissaoPathNFSe", FEmissaoPathNFSe);
    AIni.WriteString(s, "PathGer", FPathGer);
    AIni.WriteString(s, "PathRps", FPathRPS);
    AIni.WriteString(s, "PathNFSe", FPathNFSe);
    AIni.WriteString(s, "PathCan", FPathCan);
    AIni.WriteBool(s, "NomeLongoNFSe", FNomeLongoNFSe);
    AIni.WriteBool(s, "TabServicosExt", FTabServicosExt);
}

void TArquivosConfNFSe::LerIni(const IniFile& AIni) {
    TArquivosConf::LerIni(AIni);
    const std::string& s = FConfiguracoes.SessaoIni();
    if (s.empty()) return;
    FEmissaoPathNFSe = AIni.ReadBool(s, "EmissaoPathNFSe", FEmissaoPathNFSe);
    FPathGer = AIni.ReadString(s, "PathGer", FPathGer);
    FPathRPS = AIni.ReadString(s, "PathRps", FPathRPS);
    FPathNFSe = AIni.ReadString(s, "PathNFSe", FPathNFSe);
    FPathCan = AIni.ReadString(s, "PathCan", FPathCan);
    FNomeLongoNFSe = AIni.ReadBool(s, "NomeLongoNFSe", FNomeLongoNFSe);
    SetTabServicosExt(AIni.ReadBool(s, "TabServicosExt", FTabServicosExt));
}

// ---- TConfiguracoesNFSe --------------------------------------------------------------------------

TConfiguracoesNFSe::TConfiguracoesNFSe(TNorqDFe* AOwner) : TConfiguracoes(AOwner, SemPartes{}) {
    // The parts are created here, not in the base constructor, because a virtual call made there
    // would not reach the CriarGeralConf and CriarArquivosConf of this class. The line that sets
    // the resource name needs the parts to exist.
    CriarPartes();
    FSessaoIni = "NFSe";
    WebServices().SetResourceName(std::string(kRecursoListaMunicipios));
}

std::unique_ptr<TGeralConf> TConfiguracoesNFSe::CriarGeralConf() { return std::make_unique<TGeralConfNFSe>(*this); }

std::unique_ptr<TArquivosConf> TConfiguracoesNFSe::CriarArquivosConf() {
    return std::make_unique<TArquivosConfNFSe>(*this);
}

TConfigGeral* TConfiguracoesNFSe::ConfigGeralDoProvedor() const {
    // Null when the hook is not set, so callers must test the result before using it.
    return FGanchos.ConfigGeralDoProvedor ? FGanchos.ConfigGeralDoProvedor() : nullptr;
}

// Copies part by part; the session name, hooks and owner are not touched here. Copying the general
// part may look up the municipality and throw, in which case the web service and certificate
// settings remain uncopied.
void TConfiguracoesNFSe::Assign(const TConfiguracoes& DeConfiguracoes) {
    Arquivos().Assign(DeConfiguracoes.Arquivos());
    Geral().Assign(DeConfiguracoes.Geral());
    WebServices().Assign(DeConfiguracoes.WebServices());
    Certificados().Assign(DeConfiguracoes.Certificados());
}

}  // namespace talvane
