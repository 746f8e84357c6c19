// The engine component as its document list, its provider and its DANFSe component see it. The
// engine component derives from this class and answers the reads below from its configuration; the
// binding to a DANFSe component lives here so that both sides keep it consistent whatever the order
// in which they are bound, rebound, unbound or destroyed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "nfse/model/enum_names.h"
#include "nfse/engine/provider_params.h"
#include "nfse/model/enums.h"
#include "nfse/xml/writer_enums.h"
#include "platform/datetime.h"

namespace talvane {

struct TListaParams;  // infra/configuracoes.h
using TListaParamsPtr = std::shared_ptr<const TListaParams>;

class IniFile;
class TConfiguracoesNFSe;
class TArquivosConf;
class TDFeSSL;
class TNFSe;
class TNotasFiscais;
class TWebServices;
class INorqNFSeXProvider;
class TNorqNFSeXDANFSeClass;

// The component's current activity.
NFSE_ENUM(TStatusNorqNFSe, stNFSeIdle, stNFSeRecepcao, stNFSeConsultaSituacao, stNFSeConsulta, stNFSeCancelamento,
          stNFSeSubstituicao, stNFSeImprimir, stNFSeEmail, stNFSeAbrirSessao, stNFSeFecharSessao,
          stNFSeAguardaProcesso, stNFSeEnvioWebService, stNFSeGerarToken, stNFSeConsultarEvento,
          stNFSeConsultarDFe, stNFSeConsultarParam, stNFSeConsultarSeqRps, stNFSeConsultarLinkNFSe,
          stNFSEObterDANFSE)

// What the document list and the provider read of the component's configuration (Geral, WebServices,
// Arquivos), as the values stand at the moment of the call.
struct TNFSeXConfiguracao {
    // Geral
    TnfseProvedor Provedor = TnfseProvedor::proNenhum;
    std::string xProvedor;
    TVersaoNFSe Versao = TVersaoNFSe::ve100;
    TLeiauteNacional Leiaute = TLeiauteNacional::lnac20260209;
    int CodigoMunicipio = 0;
    std::string xMunicipio;
    bool APIPropria = false;
    bool MontarPathSchema = true;
    TAssinaturas Assinaturas = TAssinaturas::taConfigProvedor;
    TFormatoDiscriminacao FormatoDiscriminacao = TFormatoDiscriminacao::fdNenhum;
    std::string CNPJPrefeitura;
    std::string EmitenteCNPJ;
    std::string EmitenteInscricaoEstadual;  // Emitente.DadosEmitente.InscricaoEstadual
    std::string WSUser, WSSenha, WSChaveAcesso, WSChaveAutoriz, WSFraseSecr;
    const IniFile* PIniParams = nullptr;  // the municipality section read for the writers (not owned)
    std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    bool RetirarAcentos = true;
    bool RetirarEspacos = true;
    bool IdentarXML = false;
    // WebServices
    int AmbienteCodigo = 2;  // 1 production, 2 the restricted environment
    TListaParamsPtr Lista;   // the municipality list, shared with the configuration (never copied)
    std::string QuebradeLinha = "|";
    TTimeZoneSettings TimeZoneConf;
    // Arquivos
    bool Salvar = true;
    bool EmissaoPathNFSe = false;
    std::string PathSchemas;  // ends with a separator
    std::string PathSalvar;
    std::string IniTabServicos;
};

// The values above as a configuration holds them.
TNFSeXConfiguracao LerConfiguracaoNFSe(TConfiguracoesNFSe& AConfiguracoes);

// Writes bytes as they stand under the rules of the component base's XML writer: the name part must
// be a plain file name and the folder (the name's own, else the save folder) must lie inside a folder
// of the configuration (ENorqDFeException otherwise); an empty content does not replace an existing
// file. The engine component's GravarBytes.
void GravarArquivoConfinado(TArquivosConf& Arquivos, const std::string& NomeCompleto, std::string_view Conteudo);

class TNorqNFSeXDono {
public:
    TNorqNFSeXDono() = default;
    // Unbinds the DANFSe component, which then holds no engine.
    virtual ~TNorqNFSeXDono();
    TNorqNFSeXDono(const TNorqNFSeXDono&) = delete;
    TNorqNFSeXDono& operator=(const TNorqNFSeXDono&) = delete;

    // ---- the DANFSe component bound to this engine (not owned; none when unbound) ----
    TNorqNFSeXDANFSeClass* DANFSE() const noexcept { return FDANFSE; }
    // Binds the component (and the component to this engine); none unbinds. The previous component
    // is unbound from this engine.
    void SetDANFSE(TNorqNFSeXDANFSeClass* Value);

    // ---- parts of the component ----
    virtual TNotasFiscais& NotasFiscais() = 0;
    virtual TWebServices& WebService() = 0;
    // None until a municipality is configured.
    virtual INorqNFSeXProvider* Provider() = 0;
    virtual TDFeSSL& SSL() = 0;
    virtual TStatusNorqNFSe Status() const = 0;
    virtual void SetStatus(TStatusNorqNFSe Value) = 0;

    // The identifier that names a document's files; raises for no document.
    virtual std::string GetNumID(const TNFSe* ANFSe) = 0;
    // The component base's XML file writer: the name part must be a plain file name and the folder
    // (the name's own, else aPath, else the save folder) must lie inside a configured folder.
    virtual bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath = "",
                        bool ConteudoEhUTF8 = true) = 0;
    // Writes bytes as they stand to a full file name under the same rules as Gravar; an empty content
    // does not replace an existing file.
    virtual void GravarBytes(const std::string& NomeCompleto, std::string_view Conteudo) = 0;

    // ---- configuration, read at each call ----
    virtual TNFSeXConfiguracao ConfiguracaoNFSe() = 0;
    // Folders of the document kinds for a date (0 when there is none) and an issuer (CNPJ and state
    // registration), created when missing.
    virtual std::string GetPathRPS(TDateTime Data, const std::string& CNPJ, const std::string& IE) = 0;
    virtual std::string GetPathNFSe(TDateTime Data, const std::string& CNPJ, const std::string& IE) = 0;
    virtual std::string GetPathEvento(TDateTime Data, const std::string& CNPJ, const std::string& IE) = 0;
    virtual std::string GetPathCan(TDateTime Data, const std::string& CNPJ, const std::string& IE) = 0;

private:
    friend class TNorqNFSeXDANFSeClass;
    TNorqNFSeXDANFSeClass* FDANFSE = nullptr;
};

}  // namespace talvane
