// Base of the NFS-e readers: created by the provider for one reading of one document, bound to that
// provider (its parameters, its line-break marker and its code conversions) and to the TNFSe it
// fills. Readers never clear the model: the fields they read are overwritten and list items appended.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infra/conversions.h"
#include "nfse/model/enums.h"
#include "nfse/model/nfse.h"
#include "nfse/xml/xml_reader.h"
#include "platform/ini.h"

namespace talvane {

class INorqNFSeXProvider;

class TNFSeRClass : public TNorqXmlReader {
public:
    explicit TNFSeRClass(INorqNFSeXProvider& provedor);
    ~TNFSeRClass() override;

    TNFSe* NFSe = nullptr;  // not owned; set by the creator before LerXml
    TnfseProvedor Provedor = TnfseProvedor::proNenhum;
    TtpXML tpXML = TtpXML::txmlRPS;
    TNorqTipoAmbiente Ambiente = TNorqTipoAmbiente::taProducao;
    const IniFile* IniParams = nullptr;  // the municipality list; not owned

    // Lines of the national service list; lines set before reading are used as they are. Without
    // lines of its own the reader shares the embedded list, parsed once per process.
    const std::vector<std::string>& ParamsTab() const;
    void ParamsTab(const std::vector<std::string>& linhas);

    // This base reads no layout: it raises ENorqDFeException "<class>.LerXml, não implementado".
    bool LerXml() override;
    virtual std::string ClassName() const { return "TNFSeRClass"; }

    virtual void AplicarConfiguracao();
    virtual bool TextoEhNFSe(std::string_view texto) const;
    // The received text made ready for parsing (see the .cpp for the order of the steps).
    virtual std::string PrepararXml(std::string_view texto) const;
    // The same, handing over in `lido` the parse that found the text well-formed as it stands (none
    // when it needed the repair), so that a reader doesn't parse the same text again.
    std::string PrepararXmlLido(std::string_view texto, std::unique_ptr<TNorqXmlDocument>& lido) const;

    // ---- IBS/CBS of the DPS; each does nothing for a missing element ----
    virtual void LerGrupoIBSCBSDPS(const TNorqXmlNode* no, TIBSCBSDPS& ibscbs);
    virtual void LerItemRefNFSe(const TNorqXmlNode* no);
    virtual void LerGrupoDest(const TNorqXmlNode* no, TDadosdaPessoa& dest);
    virtual void LerGrupoEndDest(const TNorqXmlNode* no, Tender& ender);
    virtual void LerGrupoImovel(const TNorqXmlNode* no, TDadosimovel& imovel);
    virtual void LerGrupoEndImovel(const TNorqXmlNode* no, TenderImovel& ender);
    virtual void LerGrupoValoresIBSCBS(const TNorqXmlNode* no, Tvalorestrib& valores);
    virtual void LerGrupoReeRepRes(const TNorqXmlNode* no, TgReeRepRes& grupo);
    virtual void LerGrupoDFeNacional(const TNorqXmlNode* no, TdFeNacional& dfe);
    virtual void LerGrupoDocFiscalOutro(const TNorqXmlNode* no, TdocFiscalOutro& doc);
    virtual void LerGrupoDocOutro(const TNorqXmlNode* no, TdocOutro& doc);
    virtual void LerGrupoFornecDoc(const TNorqXmlNode* no, Tfornec& fornec);
    virtual void LerGrupoTribIBSCBS(const TNorqXmlNode* no, Ttrib& trib);
    virtual void LerGrupoGIBSCBS(const TNorqXmlNode* no, TgIBSCBS& grupo);
    virtual void LerGrupoGTribRegular(const TNorqXmlNode* no, TgTribRegular& grupo);
    virtual void LerGrupoGDif(const TNorqXmlNode* no, TgDif& grupo);
    // IBS/CBS of the issued NFS-e.
    void LerGrupoIBSCBSNFSe(const TNorqXmlNode* no, TIBSCBSNfse& ibscbs);

    // Loads the national service list into ParamsTab (from the provider's IniTabServicos file, else
    // the embedded "TabServicos") unless lines are there already; with soUmaVez, only once.
    void CarregarTabelaServicos(bool soUmaVez);
    std::string DescricaoItemServico(std::string_view codigo);
    // "7" -> "07.01", "1401" -> "14.01"; the long form "00.07.01" when the list describes it.
    std::string NormalizarCodigoItemLista(std::string_view codigo);
    void ObterUFeNomeMunicipio(int codigo, std::string& uf, std::string& nome) const;
    // Turns a structured discrimination (the writer's JSON or bracket form) into service items.
    void LerDiscriminacao(const std::string& texto);
    void LerCampoLink();
    std::string MontarLinkNFSe() const;
    static double NormalizarAliquota(double aliquota);
    static std::string FormatarCodigoItemLista(std::string_view codigo);
    static std::string ExtrairPrimeiroBloco(std::string_view texto);

protected:
    INorqNFSeXProvider& FpAOwner;
    std::string FpQuebradeLinha;
    bool FpIniParamsTabCarregado = false;
    IniFile FIniParamsTab;

    // The model being filled; LerXml without a model raises.
    TNFSe& Nota() const;

private:
    void LerDiscriminacaoJson(const std::string& bloco);
    void LerDiscriminacaoColchetes(std::string bloco);
    static void CalcularValoresItem(TItemServicoCollectionItem& item);

    std::vector<std::string> FParamsTab;
    bool FUsaTabelaEmbutida = false;   // the list is the shared embedded one, FParamsTab stays empty
    bool FIniParamsTabAtual = true;    // FIniParamsTab was built from the current FParamsTab
};

}  // namespace talvane
