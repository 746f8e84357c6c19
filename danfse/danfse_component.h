// The DANFSe component bound to the NFS-e engine: the report options of fiscal documents (PDF folder
// and name, number formats) and the PDF rendering of the engine's notes with the national layout.
#pragma once

#include <string>

#include "danfse/danfse_nacional.h"
#include "nfse/engine/danfse_binding.h"
#include "nfse/model/enums.h"

namespace talvane {

NFSE_ENUM(TDetFormato, tdetInteger, tdetMascara)

class TCasasDecimais {
public:
    TDetFormato Formato = TDetFormato::tdetInteger;
    int qCom() const noexcept { return FqCom; }
    void SetqCom(int v) noexcept { FqCom = v < 0 ? 0 : (v > 4 ? 4 : v); }
    int vUnCom() const noexcept { return FvUnCom; }
    void SetvUnCom(int v) noexcept { FvUnCom = v < 0 ? 0 : (v > 10 ? 10 : v); }
    int Aliquota() const noexcept { return FAliquota; }
    void SetAliquota(int v) noexcept { FAliquota = v < 0 ? 0 : (v > 4 ? 4 : v); }
    std::string MaskqCom = ",0.00";
    std::string MaskvUnCom = ",0.00";
    std::string MaskAliquota = ",0.00";

private:
    int FqCom = 2;
    int FvUnCom = 2;
    int FAliquota = 2;
};

struct TExpandeLogoMarcaConfig {
    int Altura = 0;
    int Esquerda = 0;
    int Topo = 0;
    int Largura = 0;
    bool Dimensionar = false;
    bool Esticar = true;
};

// Report options of fiscal documents. Folders use "/" and end with it.
class TNorqDFeReport {
public:
    TNorqDFeReport() = default;
    virtual ~TNorqDFeReport() = default;
    TNorqDFeReport(const TNorqDFeReport&) = delete;
    TNorqDFeReport& operator=(const TNorqDFeReport&) = delete;

    std::string Impressora;
    int NumCopias() const noexcept { return FNumCopias; }
    void SetNumCopias(int v) noexcept {
        if (v >= 0) FNumCopias = v;
    }
    bool MostraPreview = true;
    bool MostraSetup = false;
    bool MostraStatus = true;

    // Trimmed; blank gives the executable's folder + "pdf/"; with UsaSeparadorPathPDF it passes
    // through AjustarCaminhoPDF and ends with "/".
    std::string PathPDF();
    // A value naming a file (it has an extension and is not an existing folder) hands its name to
    // NomeDocumento and keeps its folder; a blank value keeps the folder.
    void SetPathPDF(const std::string& Value);
    const std::string& NomeDocumento() const noexcept { return FNomeDocumento; }
    // A folder part becomes PathPDF; a name without extension gets ".pdf"; blank keeps the name.
    void SetNomeDocumento(const std::string& Value);
    const std::string& ArquivoPDF() const noexcept { return FArquivoPDF; }
    bool UsaSeparadorPathPDF = false;
    std::string Logo;
    std::string Sistema = "Talvane";
    std::string Usuario;
    std::string Site;
    std::string Email;
    double MargemInferior = 8.0;
    double MargemSuperior = 8.0;
    double MargemEsquerda = 6.0;
    double MargemDireita = 5.1;
    bool ExpandeLogoMarca = false;
    TExpandeLogoMarcaConfig ExpandeLogoMarcaConfig;
    TCasasDecimais CasasDecimais;
    bool AlterarEscalaPadrao = false;
    int NovaEscala = 96;

    virtual std::string AjustarCaminhoPDF(const std::string& APath) { return APath; }
    virtual std::string FormatarQuantidade(double dValor, bool dForcarDecimais = false);
    virtual std::string FormatarValorUnitario(double dValor);
    virtual std::string FormatarAliquota(double dValor);

protected:
    std::string FArquivoPDF;

private:
    int FNumCopias = 1;
    std::string FPathPDF;
    std::string FNomeDocumento;
};

struct TPrestadorConfig {
    std::string RazaoSocial, NomeFantasia, InscricaoMunicipal, InscricaoEstadual, CNPJ, Endereco, Complemento,
        Municipio, UF, EMail, Fone, Logo, Numero, CEP, Bairro, CodigoMunicipio;
};

struct TTomadorConfig {
    std::string InscricaoEstadual, InscricaoMunicipal, Fone, Endereco, Complemento, Email;
};

// The PDF DANFSe: every note is rendered with the national layout.
class TNorqNFSeXDANFSeFPDF : public TNorqNFSeXDANFSeClass, public TNorqDFeReport {
public:
    std::string PastaPDF() override { return PathPDF(); }
    // The margins of the report options start at 0 here.
    TNorqNFSeXDANFSeFPDF();

    TPrestadorConfig Prestador;
    TTomadorConfig Tomador;
    std::string OutrasInformacaoesImp;
    std::string Prefeitura;
    std::string Atividade;
    bool Cancelada = false;
    bool ImprimeCanhoto = false;
    TTipoDANFSE TipoDANFSE = TTipoDANFSE::tpGeral;
    int TamanhoFonte = 6;
    bool FormatarNumeroDocumentoNFSe = true;
    bool DataCompetenciaCompleta = false;
    std::string LogoNFSe;
    // Host of the portal whose public consultation the QR code opens (a setting).
    std::string HostConsultaPublica{kHostConsultaPublicaPadrao};

    // What the QR code opens: the engine's public-consultation link of the note's environment with
    // its access key, or the host above when the engine offers no link.
    std::string EnderecoConsultaPublica(const TNFSe& NFSe);

    // The note's taker data (each value only when not empty) into Tomador.
    void SetDadosTomador(const TNFSe& NFSe);
    void SetDadosTomador(int Idx);

    void VisualizarDANFSe(const TNFSe* NFSe = nullptr);
    void ImprimirDANFSe(const TNFSe* NFSe = nullptr) override;
    void ImprimirDANFSePDF(const TNFSe* NFSe = nullptr) override;
    void ImprimirDANFSePDF(std::string& AStream, const TNFSe* NFSe = nullptr) override;

private:
    void Renderizar(const TNFSe& NFSe, std::string* AStream);
};

}  // namespace talvane
