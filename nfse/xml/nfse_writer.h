// Base of the NFS-e XML writers: the document to write, the settings the provider copies into the
// writer, the defaults that the groups read, the national service list and the writers of the DPS's
// IBS/CBS group, which every layout may reuse or replace.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nfse/model/enum_names.h"
#include "nfse/model/nfse.h"
#include "nfse/xml/writer_enums.h"
#include "nfse/xml/xml_writer.h"
#include "platform/ini.h"

namespace talvane {

class INorqNFSeXProvider;

class TXmlWriterOptions : public TNorqXmlWriterOptions {
public:
    bool AjustarTagNro = true;
    bool NormatizarMunicipios = false;
    TNorqTagAssinatura GerarTagAssinatura = TNorqTagAssinatura::taSempre;
    std::string PathArquivoMunicipios;
    bool ValidarInscricoes = false;
    bool ValidarListaServicos = false;
    bool GerarTodasSecoes = false;
    bool Documentar = false;
};

class TNFSeWClass : public TNorqXmlWriter {
public:
    // The provider outlives the writer, which lives inside one provider call.
    explicit TNFSeWClass(INorqNFSeXProvider& provider);
    ~TNFSeWClass() override;

    TXmlWriterOptions& Opcoes() { return static_cast<TXmlWriterOptions&>(OpcoesBase()); }
    const TXmlWriterOptions& Opcoes() const { return static_cast<const TXmlWriterOptions&>(OpcoesBase()); }

    // ---- set by the provider ----
    TNFSe* NFSe = nullptr;  // the document to write (not owned)
    TVersaoNFSe VersaoNFSe = TVersaoNFSe::ve100;
    // Of the 1.01 version: the package it is written for.
    TLeiauteNacional Leiaute = TLeiauteNacional::lnac20260209;
    // The 1.01 layout of the package of 20/10/2026.
    bool Pacote20261020() const {
        return VersaoNFSe != TVersaoNFSe::ve100 && Leiaute == TLeiauteNacional::lnac20261020;
    }
    TNorqTipoAmbiente Ambiente = TNorqTipoAmbiente::taProducao;
    int CodMunEmit = 0;
    std::string Usuario;
    std::string Senha;
    std::string ChaveAcesso;
    std::string ChaveAutoriz;
    std::string FraseSecreta;
    std::string CNPJPrefeitura;
    TnfseProvedor Provedor = TnfseProvedor::proNenhum;
    std::string CNPJEmitente;
    TFormatoDiscriminacao FormatoDiscriminacao = TFormatoDiscriminacao::fdNenhum;
    const IniFile* IniParams = nullptr;  // the municipality list (not owned)

    // ---- defaults (ConfigurarPadroes) ----
    TNorqTipoCampo FormatoEmissao = TNorqTipoCampo::tcDatHor;
    TNorqTipoCampo FormatoCompetencia = TNorqTipoCampo::tcDatHor;
    TFormatoItemListaServico FormatoItemListaServico = TFormatoItemListaServico::filsComFormatacao;
    TNorqTipoCampo FormatoAliq = TNorqTipoCampo::tcDe4;
    bool DivAliq100 = false;
    int NrMinExigISS = 1;
    int NrMaxExigISS = 1;
    int NrOcorrItemListaServico = 1;
    bool GerarIDRps = false;
    bool GerarNSRps = true;
    int NrOcorrtpOper = 0;
    int NrOcorrindDest = 1;
    int NrOcorrCST = 1;
    int NrOcorrcCredPres = 0;
    int NrOcorrCSTReg = 1;
    int NrOcorrtpAmb = 1;
    int NrOcorrfinNFSe = 1;
    int NrOcorrindFinal = 0;
    int NrOcorrcIndOp = 1;
    int NrOcorrnNFSe = 1;
    std::string TagIBSCBS = "IBSCBS";
    std::string TagCST = "CST";
    std::string TagCSTReg = "CSTReg";
    bool GerarDest = true;
    bool GerarImovel = true;
    bool GerargReeRepRes = true;
    bool GerarTribRegular = true;
    bool GerargDif = true;
    bool IDNFSeVazio = false;
    bool IDDPSVazio = false;
    bool GerarIBSCBSNFSe = false;
    int TamMinimo = 1;

    // Raw lines of the national service list; empty while the embedded list serves.
    std::vector<std::string> ParamsTabW;

    virtual std::string ClassName() const { return "TNFSeWClass"; }

    virtual void ConfigurarPadroes();
    // Raises ENorqNFSeException: a writer of a layout must give its own.
    bool GerarXml() override;

    virtual void GerarIdRps();
    virtual void GerarIdDeclaracao();
    virtual std::unique_ptr<TNorqXmlNode> GerarCnpj(std::string_view cnpj);
    virtual std::unique_ptr<TNorqXmlNode> GerarCpfCnpj(std::string_view documento);

    // ---- the DPS's IBS/CBS group ----
    virtual std::unique_ptr<TNorqXmlNode> GrupoIBSCBS(const TIBSCBSDPS& ibscbs);
    virtual std::unique_ptr<TNorqXmlNode> GrupoDestinatario(const TDadosdaPessoa& dest);
    virtual std::unique_ptr<TNorqXmlNode> GrupoImovel(const TDadosimovel& imovel);
    virtual std::unique_ptr<TNorqXmlNode> GrupoImovel20261020(const TDadosimovel& imovel);
    virtual std::unique_ptr<TNorqXmlNode> GrupoEnderecoImovel(const TenderImovel& ender);
    virtual std::unique_ptr<TNorqXmlNode> GrupoEndExtImovel(const TendExt& endExt);
    virtual std::unique_ptr<TNorqXmlNode> GrupoValoresIBSCBS(const Tvalorestrib& valores);
    virtual std::vector<std::unique_ptr<TNorqXmlNode>> GrupoDocumentos(const TdocumentosCollection& documentos);
    virtual std::unique_ptr<TNorqXmlNode> GrupogIBSCBS(const TgIBSCBS& gIBSCBS);
    virtual std::unique_ptr<TNorqXmlNode> GrupogTribRegular(const TgTribRegular& gTribRegular);

    // The text of a text-format writer (empty for the XML writers).
    std::string ConteudoTxt() const;

    // Loads the service list: the file named by the provider's IniTabServicos when it exists and has
    // text, else the embedded "TabServicos". With soUmaVez, a loaded list is kept.
    void CarregarTabelaServicos(bool soUmaVez);
    // The description of a service-list item, keyed by the digits of the code; empty when unknown.
    std::string DescricaoItemServico(std::string_view codigo);
    // Rewrites Servico.Discriminacao from the service items (nothing without items).
    void FormatarDiscriminacao();

    std::string ObterNomeArquivo() override;

    std::string FormatarItemServico(std::string_view item, TFormatoItemListaServico formato) const;
    void ObterUFNomeMunicipio(int codigo, std::string& uf, std::string& nome) const;
    double NormalizarAliquota(bool dividir, double aliquota) const;

protected:
    std::unique_ptr<TNorqXmlWriterOptions> CriarOpcoes() override;
    INorqNFSeXProvider& Provider() { return FProvider; }

    // Appends a child when there is one (a missing group or an optional empty field adds nothing).
    static void Anexar(TNorqXmlNode& pai, std::unique_ptr<TNorqXmlNode> filho);
    // "Número de ocorrências maior que o máximo permitido - Máximo " + the limit.
    void AlertaOcorrencias(std::string_view ID, std::string_view tag, std::string_view descricao, int maximo);

    std::vector<std::string> FConteudoTxt;

    // The document of a reimbursement, as a national document, another fiscal one or a non-fiscal one.
    std::unique_ptr<TNorqXmlNode> GrupoDFeNacional(const TdFeNacional& dfe);
    std::unique_ptr<TNorqXmlNode> GrupoDocFiscalOutro(const TdocFiscalOutro& doc);
    std::unique_ptr<TNorqXmlNode> GrupoDocOutro(const TdocOutro& doc);

private:
    std::unique_ptr<TNorqXmlNode> GrupoRefNFSe(const TgRefNFSeCollection& refs);
    std::unique_ptr<TNorqXmlNode> GrupoEnderecoDestinatario(const Tender& ender);
    std::unique_ptr<TNorqXmlNode> GrupoEndNacDestinatario(const TendNac& endNac);
    std::unique_ptr<TNorqXmlNode> GrupoEndExtDestinatario(const TendExt& endExt);
    std::unique_ptr<TNorqXmlNode> GrupoReeRepRes(const TgReeRepRes& gReeRepRes);
    std::unique_ptr<TNorqXmlNode> GrupoFornecedor(const Tfornec& fornec);
    std::unique_ptr<TNorqXmlNode> GrupoTribIBSCBS(const Ttrib& trib);
    std::unique_ptr<TNorqXmlNode> GrupogDif(const TgDif& gDif);

    INorqNFSeXProvider& FProvider;
    IniFile FTabServicos;
    std::vector<std::string> FLinhasCarregadas;  // the lines FTabServicos was loaded from
    bool FTabServicosCarregada = false;
    bool FTabelaEmbutida = false;  // loaded as the embedded list
    bool FTabServicosLida = false;  // FTabServicos parsed from FLinhasCarregadas
};

}  // namespace talvane
