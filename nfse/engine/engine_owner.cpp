/*
 * Bridges the configuration tree and the engine's collaborators in two independent steps. One
 * flattens the general, web service and file settings into a single value struct; the other writes
 * bytes to disk only after the target's name and folder have passed the checks. Neither keeps
 * state between calls, so a setting changed later shows up only in a newly read struct.
 */
#include "nfse/engine/engine_owner.h"

#include "infra/configuracoes.h"
#include "infra/exceptions.h"
#include "nfse/engine/configuracoes_nfse.h"
#include "platform/files.h"

namespace talvane {

TNFSeXConfiguracao LerConfiguracaoNFSe(TConfiguracoesNFSe& AConfiguracoes) {
    TNFSeXConfiguracao c;
    TGeralConfNFSe& g = AConfiguracoes.Geral();
    TArquivosConfNFSe& a = AConfiguracoes.Arquivos();
    TWebServicesConf& w = AConfiguracoes.WebServices();
    c.Provedor = g.Provedor();
    c.xProvedor = g.xProvedor();
    c.Versao = g.Versao();
    c.Leiaute = g.LeiauteNacional();
    c.CodigoMunicipio = g.CodigoMunicipio();
    c.xMunicipio = g.xMunicipio();
    c.APIPropria = g.APIPropria();
    c.MontarPathSchema = g.MontarPathSchema();
    c.Assinaturas = g.Assinaturas();
    c.FormatoDiscriminacao = g.FormatoDiscriminacao();
    c.CNPJPrefeitura = g.CNPJPrefeitura();
    const TEmitenteConfNFSe& e = g.Emitente();
    c.EmitenteCNPJ = e.CNPJ;
    c.EmitenteInscricaoEstadual = e.DadosEmitente.InscricaoEstadual;
    c.WSUser = e.WSUser;
    c.WSSenha = e.WSSenha;
    c.WSChaveAcesso = e.WSChaveAcesso;
    c.WSChaveAutoriz = e.WSChaveAutoriz;
    c.WSFraseSecr = e.WSFraseSecr;
    // Borrowed address: copying the struct copies only the pointer, so the parameters behind it
    // must outlive every copy.
    c.PIniParams = &g.PIniParams();
    c.FormatoAlerta = g.FormatoAlerta();
    c.RetirarAcentos = g.RetirarAcentos();
    c.RetirarEspacos = g.RetirarEspacos();
    c.IdentarXML = g.IdentarXML();
    c.AmbienteCodigo = w.AmbienteCodigo();
    c.Lista = w.ListaParams();
    c.QuebradeLinha = w.QuebradeLinha();
    c.TimeZoneConf = w.TimeZoneConf();
    c.Salvar = a.Salvar();
    c.EmissaoPathNFSe = a.EmissaoPathNFSe();
    c.PathSchemas = a.PathSchemas();
    c.PathSalvar = a.PathSalvar();
    // Goes through the getter because an empty setting may read as a default path there.
    c.IniTabServicos = a.IniTabServicos();
    return c;
}

// Splits the full name and checks both parts before touching the disk: "notas/a.xml" gives the
// name "a.xml" and its own folder, while "a.xml" alone falls back to the save folder. A name
// ending in a separator has no file part and raises.
void GravarArquivoConfinado(TArquivosConf& Arquivos, const std::string& NomeCompleto, std::string_view Conteudo) {
    const std::string nome = ExtractFileName(NomeCompleto);
    if (nome.empty()) throw ENorqDFeException("Nome de arquivo não informado");
    if (!NomeDeArquivoSeguro(nome)) throw ENorqDFeException("Nome de arquivo inválido: " + nome);
    std::string pasta = ExtractFilePath(NomeCompleto);
    if (pasta.empty()) pasta = Arquivos.PathSalvar();
    // The fallback folder is checked too, and a refusal raises before the file is looked up or
    // written.
    Arquivos.ValidarPasta(pasta);
    const std::string caminho = IncludeTrailingPathDelimiter(pasta) + nome;
    // Empty content still reaches the write when no file exists yet.
    if (Conteudo.empty() && FileExists(caminho)) return;
    WriteFileBytes(caminho, Conteudo, true);
}

}  // namespace talvane
