/*
 * Turns service invoices into PDFs, written to a file or into a string. The report options settle
 * the folder, the file name and the Brazilian number formats; the two path setters feed each
 * other, since either may be given a full path. The printing calls all end in Renderizar, once for
 * the note given or once for each note of the engine when none is given. Renderizar works out the
 * file name, takes texts from the engine's provider when there is one, fills a national-layout
 * object and has it save. The engine is optional as long as a note and a document name are
 * supplied.
 */
#include "danfse/danfse_component.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "infra/exceptions.h"
#include "nfse/engine/engine_owner.h"
#include "nfse/engine/provider_interface.h"
#include "nfse/model/notas_fiscais.h"
#include "platform/files.h"
#include "platform/format_settings.h"
#include "platform/text.h"

namespace talvane {

namespace {

namespace fs = std::filesystem;

// An empty folder stays empty, so "no folder" is still recognisable after the call.
std::string ComBarra(const std::string& pasta) { return pasta.empty() ? pasta : IncludeTrailingPathDelimiter(pasta); }

// A mask of n decimals: "0" for none, else ",0." and n zeros (thousands grouped).
std::string Mascara(int n) { return n <= 0 ? "0" : ",0." + std::string(static_cast<std::size_t>(n), '0'); }

// Changes a local copy, so the program's own settings stay as they are. With it 1234.5 under the
// mask ",0.00" reads 1.234,50.
TFormatSettings Brasileiro() {
    TFormatSettings fs = FormatSettings();
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = '.';
    return fs;
}

// The engine names a note's file from the note's own identifiers, which come from outside: only
// letters, digits, '.', '-' and '_' reach the file name, so it can never climb out of its folder.
std::string NomeSeguro(const std::string& nome) {
    // Works byte by byte, so an accented letter in UTF-8 becomes two underscores. "../a" first
    // turns into ".._a", and the leading dot is then replaced as well, giving "_._a".
    std::string s;
    for (unsigned char c : nome) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                        c == '-' || c == '_';
        s += ok ? static_cast<char>(c) : '_';
    }
    while (!s.empty() && s.front() == '.') s.front() = '_';
    return s;
}

}  // namespace

// ---- report options ----

std::string TNorqDFeReport::PathPDF() {
    // The result must end in a separator, because Renderizar appends the bare file name to it.
    // With no folder set, it is "pdf/" under the executable's folder.
    std::string p = Trim(FPathPDF);
    if (p.empty()) p = IncludeTrailingPathDelimiter(ExecutableFolder()) + "pdf/";
    if (UsaSeparadorPathPDF) p = ComBarra(AjustarCaminhoPDF(p));
    return p;
}

// Accepts a folder or a full file path: "/tmp/nota.pdf" sets the name nota.pdf and the folder
// "/tmp/". A blank value keeps the earlier folder.
void TNorqDFeReport::SetPathPDF(const std::string& Value) {
    if (Value == FPathPDF) return;
    std::string pasta = Trim(Value);
    const fs::path caminho(pasta);
    // The directory check keeps an existing folder with a dot in its name, such as "/tmp/v1.2",
    // from being split as a file.
    if (caminho.has_extension() && !DirectoryExists(pasta)) {
        SetNomeDocumento(caminho.filename().string());
        pasta = caminho.parent_path().string();
    }
    if (!pasta.empty()) FPathPDF = ComBarra(pasta);
}

// A path in the name moves the folder too: "/tmp/nota" sets the folder "/tmp/" and the name
// "nota.pdf".
void TNorqDFeReport::SetNomeDocumento(const std::string& Value) {
    if (Value == FNomeDocumento) return;
    std::string nome = Trim(Value);
    const fs::path caminho(nome);
    if (caminho.has_parent_path()) {
        FPathPDF = ComBarra(caminho.parent_path().string());
        nome = caminho.filename().string();
    }
    // "/tmp/" ends up here: the folder has already been changed above, while the document name
    // stays as it was.
    if (nome.empty()) return;
    if (!fs::path(nome).has_extension()) nome += ".pdf";
    FNomeDocumento = nome;
}

// A whole quantity is written without decimals unless they are forced: with four decimals
// configured, 2.5 gives 2,5000 and 3 gives 3, or 3,0000 when forced.
std::string TNorqDFeReport::FormatarQuantidade(double dValor, bool dForcarDecimais) {
    double inteira = 0;
    const double fracao = std::modf(dValor, &inteira);
    if (!(fracao > 0) && !dForcarDecimais) return FloatToStr(dValor, Brasileiro());
    const std::string m = CasasDecimais.Formato == TDetFormato::tdetMascara ? CasasDecimais.MaskqCom
                                                                            : Mascara(CasasDecimais.qCom());
    // Only a configured mask can be empty, since Mascara returns at least "0"; two decimals are
    // then used.
    return FormatFloat(m.empty() ? ",0.00" : m, dValor, Brasileiro());
}

// Unlike quantities, whole prices go through the mask as well: with two decimals, 3 gives 3,00.
std::string TNorqDFeReport::FormatarValorUnitario(double dValor) {
    const std::string m = CasasDecimais.Formato == TDetFormato::tdetMascara ? CasasDecimais.MaskvUnCom
                                                                            : Mascara(CasasDecimais.vUnCom());
    return FormatFloat(m.empty() ? ",0.00" : m, dValor, Brasileiro());
}

// The rate is formatted as it comes, without scaling: 5 with two decimals gives 5,00, not a
// percentage worked out from a fraction.
std::string TNorqDFeReport::FormatarAliquota(double dValor) {
    const std::string m = CasasDecimais.Formato == TDetFormato::tdetMascara ? CasasDecimais.MaskAliquota
                                                                            : Mascara(CasasDecimais.Aliquota());
    return FormatFloat(m.empty() ? ",0.00" : m, dValor, Brasileiro());
}

// ---- PDF component ----

TNorqNFSeXDANFSeFPDF::TNorqNFSeXDANFSeFPDF() {
    MargemInferior = 0;
    MargemSuperior = 0;
    MargemEsquerda = 0;
    MargemDireita = 0;
}

// Copies only the fields the note fills in, so a blank one leaves the value set earlier on this
// component in place.
void TNorqNFSeXDANFSeFPDF::SetDadosTomador(const TNFSe& NFSe) {
    const TDadosTomador& t = NFSe.Tomador;
    if (!t.IdentificacaoTomador.InscricaoEstadual.empty()) Tomador.InscricaoEstadual = t.IdentificacaoTomador.InscricaoEstadual;
    if (!t.IdentificacaoTomador.InscricaoMunicipal.empty())
        Tomador.InscricaoMunicipal = t.IdentificacaoTomador.InscricaoMunicipal;
    if (!t.Endereco.Endereco.empty()) Tomador.Endereco = t.Endereco.Endereco;
    if (!t.Endereco.Complemento.empty()) Tomador.Complemento = t.Endereco.Complemento;
    if (!t.Contato.Telefone.empty()) Tomador.Fone = t.Contato.Telefone;
    if (!t.Contato.Email.empty()) Tomador.Email = t.Contato.Email;
}

// Does nothing without an engine. Idx goes straight to the engine's list, so the caller must keep
// it in range.
void TNorqNFSeXDANFSeFPDF::SetDadosTomador(int Idx) {
    if (!NorqNFSe()) return;
    SetDadosTomador(NorqNFSe()->NotasFiscais()[Idx].NFSe());
}

void TNorqNFSeXDANFSeFPDF::VisualizarDANFSe(const TNFSe*) { throw std::runtime_error("VisualizarDANFSe"); }

void TNorqNFSeXDANFSeFPDF::ImprimirDANFSe(const TNFSe* NFSe) { ImprimirDANFSePDF(NFSe); }

// A given note is rendered alone and needs no engine for the loop; null means every note the
// engine holds, and nothing happens when there is no engine either.
void TNorqNFSeXDANFSeFPDF::ImprimirDANFSePDF(const TNFSe* NFSe) {
    if (NFSe) {
        Renderizar(*NFSe, nullptr);
        return;
    }
    if (!NorqNFSe()) return;
    TNotasFiscais& notas = NorqNFSe()->NotasFiscais();
    for (int i = 0; i < notas.Count(); ++i) Renderizar(notas[i].NFSe(), nullptr);
}

void TNorqNFSeXDANFSeFPDF::ImprimirDANFSePDF(std::string& AStream, const TNFSe* NFSe) {
    if (NFSe) {
        Renderizar(*NFSe, &AStream);
        return;
    }
    if (!NorqNFSe()) return;
    TNotasFiscais& notas = NorqNFSe()->NotasFiscais();
    for (int i = 0; i < notas.Count(); ++i) Renderizar(notas[i].NFSe(), &AStream);
}

// Prefers the provider's link for the note's environment and falls back to the layout's own
// address when there is no provider or its link is blank.
std::string TNorqNFSeXDANFSeFPDF::EnderecoConsultaPublica(const TNFSe& NFSe) {
    // A throwaway layout, used for the fallback address and the access key; Renderizar builds its
    // own and stores this method's result in it.
    TNorqDANFSeFPDFPadraoNacional layout(&NFSe);
    layout.HostConsultaPublica = HostConsultaPublica;
    TNorqNFSeXDono* motor = NorqNFSe();
    INorqNFSeXProvider* provedor = motor ? motor->Provider() : nullptr;
    if (!provedor) return layout.EnderecoConsultaPublica();
    // A restricted-production note is verified on the restricted-production portal.
    const bool homologacao = NFSe.Producao != TnfseSimNao::snSim;
    const TConfigWebServices& ws = provedor->ConfigWebServices();
    std::string link = Trim(homologacao ? ws.Homologacao().LinkURL : ws.Producao().LinkURL);
    if (link.empty()) return layout.EnderecoConsultaPublica();
    const std::string chave = layout.ChaveAcessoTexto();
    TLinkNFSeParam p;
    p.Ambiente = homologacao ? 1 : 0;
    // Both fields get the link already chosen, so whichever one is read gives the right
    // environment's address.
    p.ProLinkURL = p.HomLinkURL = link;
    p.CodVerificacao = chave;
    p.ChaveAcesso = chave;
    p.xMunicipio = provedor->ConfigGeral().xMunicipio;
    return NFSe.LinkNFSe(&p);
}

void TNorqNFSeXDANFSeFPDF::Renderizar(const TNFSe& NFSe, std::string* AStream) {
    TNorqNFSeXDono* motor = NorqNFSe();
    std::string nome = Trim(NomeDocumento());
    if (nome.empty()) {
        // The engine is needed here only to name the file; with a document name set, the note
        // renders without it.
        if (!motor) throw ENorqNFSeException("NorqDANFSeX.NorqNFSe não atribuído");
        nome = NomeSeguro(motor->GetNumID(&NFSe) + "-nfse.pdf");
    }
    const fs::path caminho(nome);
    // A name that carries its own folder is used as it stands; a bare one goes under PathPDF().
    const std::string arquivo = caminho.has_parent_path() ? nome : PathPDF() + nome;
    // Recorded before anything is saved, and for string output too, so a value here does not prove
    // that the file exists.
    FArquivoPDF = arquivo;

    TDadosNecessariosParaDANFSeX dados;
    INorqNFSeXProvider* provedor = motor ? motor->Provider() : nullptr;
    if (provedor) {
        dados.NaturezaOperacaoDescricao = provedor->NaturezaOperacaoDescricao(NFSe.NaturezaOperacao);
        dados.RegimeEspecialDescricao = provedor->RegimeEspecialTributacaoDescricao(NFSe.RegimeEspecialTributacao);
        // The national texts carry real line breaks; a marker of the older layouts would turn a typed
        // backslash-n or "|" into a line.
        if (provedor->ConfigGeral().Layout != TLayout::loPadraoNacional)
            dados.QuebradeLinha = provedor->ConfigGeral().QuebradeLinha;
    }

    TNorqDANFSeFPDFPadraoNacional layout(&NFSe);
    layout.Cancelada = Cancelada;
    layout.Substituida = NFSe.SituacaoNfse == TStatusNFSe::snSubstituido;
    // Anything other than an explicit snSim counts as restricted production, the same test
    // EnderecoConsultaPublica uses, so the marking and the link agree.
    layout.Homologacao = NFSe.Producao != TnfseSimNao::snSim;
    layout.LogoNFSe = LogoNFSe;
    layout.QRCode = !Trim(NFSe.infNFSe.ID).empty() || !Trim(NFSe.ChaveAcesso).empty();
    layout.CabecalhoLinha1 = Prefeitura;
    layout.QuebraDeLinha = dados.QuebradeLinha;
    layout.HostConsultaPublica = HostConsultaPublica;
    layout.LinkConsultaPublica = EnderecoConsultaPublica(NFSe);
    if (AStream) {
        layout.SalvarPDF(&dados, *AStream);
    } else {
        const std::string pasta = fs::path(arquivo).parent_path().string();
        // The folder must exist before the file is saved; a path without one needs no folder made.
        if (!pasta.empty()) ForceDirectories(pasta);
        layout.SalvarPDF(&dados, arquivo);
    }
}

}  // namespace talvane
