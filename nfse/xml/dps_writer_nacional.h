// The national DPS writer: one TNFSe as the declaration from which the national system issues the
// NFS-e, in the layout of the version written (1.00 or 1.01) and, for 1.01, of the package chosen
// (20260209 or 20261020, see Leiaute), IBS/CBS group last.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "nfse/xml/nfse_writer.h"

namespace talvane {

class TNFSeW_PadraoNacional : public TNFSeWClass {
public:
    explicit TNFSeW_PadraoNacional(INorqNFSeXProvider& provider) : TNFSeWClass(provider) {}

    std::string ClassName() const override { return "TNFSeW_PadraoNacional"; }

    // The DPS of NFSe in Document, the alerts in ListaDeAlertas and the identifier in NFSe->InfID.ID.
    bool GerarXml() override;

    // The identifier without "DPS": municipality (7), registration kind (1), registration (14),
    // series (5) and number (15).
    static std::string MontarIdDPS(std::string_view municipio, std::string_view documento, std::string_view serie,
                                   std::string_view numero);
    std::string CodigoLocalEmissao() const;
    bool TemObra() const;

protected:
    virtual std::unique_ptr<TNorqXmlNode> GrupoInfDPS();
    virtual std::unique_ptr<TNorqXmlNode> GrupoPrestador();
    virtual std::unique_ptr<TNorqXmlNode> GrupoEndNacTomador(const TEndereco& endereco);
    virtual std::unique_ptr<TNorqXmlNode> GrupoServico();
    virtual std::unique_ptr<TNorqXmlNode> GrupoCodigoServico();
    virtual std::unique_ptr<TNorqXmlNode> GrupoObra();
    virtual std::unique_ptr<TNorqXmlNode> GrupoEndExtObra(const TEndereco& endereco);
    virtual std::unique_ptr<TNorqXmlNode> GrupoAtividadeEvento();
    virtual std::unique_ptr<TNorqXmlNode> GrupoFornecedorDeducao(const TInfoPessoa& fornec);
    virtual std::unique_ptr<TNorqXmlNode> GrupoTribMunicipal();

private:
    bool Versao100() const { return VersaoNFSe == TVersaoNFSe::ve100; }

    std::unique_ptr<TNorqXmlNode> GrupoSubstituicao();
    // The identification choice (CNPJ, CPF, NIF or the reason there is none), CAEPF and IM.
    void Identificacao(TNorqXmlNode& pai, const TIdentificacao& id);
    // The address of a party; sempreNacional: a municipality code alone chooses endNac.
    std::unique_ptr<TNorqXmlNode> GrupoEndereco(const TEndereco& e);
    void Logradouro(TNorqXmlNode& pai, const TEndereco& e);
    std::unique_ptr<TNorqXmlNode> GrupoPessoa(std::string_view tag, const TIdentificacao& id,
                                              const std::string& razao, const TEndereco& e, const TContato& c);
    std::unique_ptr<TNorqXmlNode> GrupoRegTrib();
    std::unique_ptr<TNorqXmlNode> GrupoComExt();
    std::unique_ptr<TNorqXmlNode> GrupoLocacao();
    std::unique_ptr<TNorqXmlNode> GrupoInfoCompl();
    std::unique_ptr<TNorqXmlNode> GrupoValores();
    std::unique_ptr<TNorqXmlNode> GrupoDeducoes();
    std::unique_ptr<TNorqXmlNode> GrupoDocDedRed(const TDocDeducaoCollectionItem& d);
    std::unique_ptr<TNorqXmlNode> GrupoAjusteBC();
    std::unique_ptr<TNorqXmlNode> GrupoDocAjusteBC(const TDocDeducaoCollectionItem& d);
    std::unique_ptr<TNorqXmlNode> GrupoDocAjusteBCReembolso(const TdocumentosCollectionItem& d);
    std::unique_ptr<TNorqXmlNode> GrupoBeneficio();
    std::unique_ptr<TNorqXmlNode> GrupoExigSusp();
    std::unique_ptr<TNorqXmlNode> GrupoTribFederal();
    std::unique_ptr<TNorqXmlNode> GrupoTotTrib();
    std::unique_ptr<TNorqXmlNode> GrupoTotais();
    // The address of a site or event: foreign part without country or the postal code.
    std::unique_ptr<TNorqXmlNode> GrupoEnderecoSimples(const TEndereco& e, bool exterior);
    std::string DataHoraEmissao() const;

    std::string FpVersao;
};

}  // namespace talvane
