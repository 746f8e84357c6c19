// The national DANFSe ("DANFSe v2.0"): one A4 portrait page of bands drawn from one NFS-e, with the
// text rules that turn every model value into what the page prints.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "danfse/pdf_report.h"
#include "nfse/model/nfse.h"
#include "platform/format_settings.h"

namespace talvane {

// Descriptions that only the engine's provider knows, handed to the layout for one note.
struct TDadosNecessariosParaDANFSeX {
    std::string NaturezaOperacaoDescricao;
    std::string RegimeEspecialDescricao;
    std::string IssAReterDescricao;
    std::string OptanteSimplesDescricao;
    std::string IncentivadorCulturalDescricao;
    bool Detalhar = false;
    std::string QuebradeLinha;
};

// Name and state of a municipality by its IBGE code; false when the directory does not know it.
using TConsultaMunicipio = std::function<bool(int codigo, std::string& uf, std::string& nome)>;

// The engine's shared municipality directory (its cache file in the executable's folder, then the
// localities service), for codes whose first two digits are a state's. Failures give no name.
bool ConsultarMunicipioNoDiretorio(int codigo, std::string& uf, std::string& nome);

// Host of the national portal whose public consultation the QR code opens.
inline constexpr std::string_view kHostConsultaPublicaPadrao = "www.nfse.gov.br";

class TNorqDANFSeFPDFPadraoNacional : public TPdfReport {
public:
    TNorqDANFSeFPDFPadraoNacional();
    explicit TNorqDANFSeFPDFPadraoNacional(const TNFSe* ANFSe);

    void SalvarPDF(const TDadosNecessariosParaDANFSeX* ADadosAux, std::string& AStream);
    void SalvarPDF(const TDadosNecessariosParaDANFSeX* ADadosAux, const std::string& NomeArquivoDestinoPDF);
    void SalvarPDF(const TNFSe* ANFSe, const TDadosNecessariosParaDANFSeX* ADadosAux,
                   const std::string& NomeArquivoDestinoPDF);

    const TNFSe* NFSe = nullptr;
    bool Cancelada = false;
    bool Substituida = false;
    bool Homologacao = false;
    bool QRCode = false;
    std::string LogoNFSe;
    std::string CabecalhoLinha1;
    std::string QuebraDeLinha;
    TFormatSettings FormatSettings;
    std::string HostConsultaPublica{kHostConsultaPublicaPadrao};
    // The whole address of the note's public consultation; when blank, the host above with the key.
    std::string LinkConsultaPublica;
    TConsultaMunicipio ConsultaMunicipio = &ConsultarMunicipioNoDiretorio;
    bool Compressao = true;

    bool Initialized() const noexcept { return FInitialized; }
    const TDadosNecessariosParaDANFSeX* DadosAux() const noexcept { return FDadosAux; }

    // ---- text rules ----
    std::string TextoOuTraco(std::string_view texto) const;
    static std::string Truncar(std::string_view texto, int n);
    std::string FormatarMonetario(double valor) const;
    std::string FormatarPercentual(double valor) const;
    // A value the NFS-e does not hold (read as 0) is printed "-".
    std::string MonetarioOuTraco(double valor) const;
    std::string PercentualOuTraco(double valor) const;
    // The national taxation code as "nn.nn.nn" and the NBS as "n.nnnn.nn.nn"; other texts as they are.
    static std::string FormatarCodigoTributacaoNacional(std::string_view codigo);
    static std::string FormatarNBS(std::string_view nbs);
    std::string FormatarDataHora(TDateTime valor) const;
    std::string DocumentoParticipante(const TIdentificacao* id) const;
    std::string DocumentoParticipante(const TDadosdaPessoa* pessoa) const;
    std::string TelefoneContato(const TContato* contato) const;
    std::string FormatarCEP(std::string_view cep) const;
    std::string CodigoMunicipioCEP(const TEndereco* e) const;
    std::string EnderecoCompleto(const TEndereco* e) const;
    std::string MunicipioUF(const TEndereco* e, std::string_view nome = {}) const;
    std::string UFDoMunicipio(std::string_view codigo) const;
    std::string MunicipioUFDestinatario(const Tender* e) const;
    std::string CodigoMunicipioCEPDestinatario(const Tender* e) const;
    std::string EnderecoDestinatario(const Tender* e) const;
    std::string ChaveAcessoTexto() const;
    std::string SituacaoTexto() const;
    std::string FinalidadeTexto() const;
    std::string EmitenteTexto() const;
    std::string AmbienteGeradorTexto() const;
    std::string OptanteSNTexto() const;
    std::string RegimeApuracaoSNTexto() const;
    std::string DescricaoServicoTexto() const;
    std::string InformacoesComplementaresTexto() const;
    std::string TributosAproximadosTexto() const;
    bool TomadorIdentificado() const;
    bool DestinatarioIdentificado() const;
    bool DestinatarioEhTomador() const;
    bool IntermediarioIdentificado() const;
    bool TemISSQN() const;

    // ---- identification and taxes ----
    std::string CompetenciaTexto() const;
    std::string TipoTributacaoISSQNTexto() const;
    std::string IncidenciaISSQNTexto() const;
    std::string RegimeEspecialTexto() const;
    std::string ImunidadeTexto() const;
    std::string SuspensaoTexto() const;
    std::string BeneficioMunicipalTexto() const;
    std::string CalculoBMTexto() const;
    std::string DeducoesReducoesTexto() const;
    std::string RetencaoISSQNTexto() const;
    bool ISSQNRetido() const;
    // "Contribuicoes Sociais - Retidas": the note's vRetCSLL.
    double ContribuicoesSociaisRetidas() const;
    std::string DescricaoContribuicoesRetidasTexto() const;
    // vTotalRet, or the sum of the withholdings when the NFS-e does not state it.
    double TotalRetencoes() const;
    // vIBSTot + vCBS, and the net value plus them: vTotNF, or when the note does not state it, the net
    // value alone up to 2026 and the net value plus IBS and CBS from 2027 on (the taxes are charged on top).
    double TotalIBSCBS() const;
    double LiquidoMaisIBSCBS() const;
    // The own-assessment PIS/COFINS line is printed for competences up to the end of 2026.
    bool ImprimePisCofins() const;

    // ---- layout values ----
    // The public-consultation address the QR code holds.
    std::string EnderecoConsultaPublica() const;
    double AlturaServico() const;
    double AlturaInformacoesComplementares() const;
    // The municipality text of the header, the place of service and the IBS/CBS incidence text.
    std::string MunicipioCabecalhoTexto() const;
    std::string LocalPrestacaoTexto() const;
    std::string IncidenciaIBSCBSTexto() const;
    // "CANCELADA", "SUBSTITUÍDA" or empty.
    std::string MarcaDagua() const;

protected:
    void PrepararRelatorio() override;

private:
    bool ConsultarMunicipio(int codigo, std::string& uf, std::string& nome) const;
    // Text drawn by the bands.
    void PreencherFundo(TPdfCanvas& c, double x, double y, double w, double h);
    void LinhaSeparadora(TPdfCanvas& c, double w);
    void TituloBarra(TPdfCanvas& c, std::string_view titulo, double x, double y, double w);
    void TituloSecao(TPdfCanvas& c, std::string_view titulo, double x, double y, double w, double h);
    void CampoRotulado(TPdfCanvas& c, std::string_view rotulo, double x, double y, double w, double h,
                       std::string_view valor, bool preencher = false, bool bruto = false);
    void AvisoCentralizado(TPdfCanvas& c, std::string_view texto, double x, double y, double w);
    void DesenharBorda(TPdfCanvas& c);

    void DesenharCabecalho(TPdfBand& b, TPdfCanvas& c);
    void DesenharIdentificacao(TPdfBand& b, TPdfCanvas& c);
    void DesenharPrestador(TPdfBand& b, TPdfCanvas& c);
    void DesenharTomador(TPdfBand& b, TPdfCanvas& c);
    void DesenharDestinatario(TPdfBand& b, TPdfCanvas& c);
    void DesenharIntermediario(TPdfBand& b, TPdfCanvas& c);
    void DesenharServico(TPdfBand& b, TPdfCanvas& c);
    void DesenharISSQN(TPdfBand& b, TPdfCanvas& c);
    void DesenharTributacaoFederal(TPdfBand& b, TPdfCanvas& c);
    void DesenharIBSCBS(TPdfBand& b, TPdfCanvas& c);
    void DesenharTotais(TPdfBand& b, TPdfCanvas& c);
    void DesenharInformacoesComplementares(TPdfBand& b, TPdfCanvas& c);
    void DesenharCanhoto(TPdfBand& b, TPdfCanvas& c);
    void DesenharSobreposicao(TPdfBand& b, TPdfCanvas& c);
    void GradeParte(TPdfCanvas& c, std::string_view titulo, const TIdentificacao& id, const std::string& razao,
                    const TEndereco& end, const TContato& contato);

    void Configurar();
    std::string Renderizar();

    bool FInitialized = false;
    const TDadosNecessariosParaDANFSeX* FDadosAux = nullptr;
    // Heights of the header bands above the service band, fixed when the bands are registered.
    double FAlturaAcimaServico = 0;
    double FAlturaAbaixoServico = 0;
};

}  // namespace talvane
