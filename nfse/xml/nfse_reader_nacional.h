// Reader of the national standard: a DPS, or an issued NFS-e with its DPS inside, into a TNFSe.
#pragma once

#include <string>

#include "nfse/xml/nfse_reader.h"

namespace talvane {

class TNFSeR_PadraoNacional : public TNFSeRClass {
public:
    using TNFSeRClass::TNFSeRClass;

    std::string ClassName() const override { return "TNFSeR_PadraoNacional"; }

    // Reads Arquivo into NFSe and leaves in Arquivo the text that was parsed. An empty text, a text
    // without a root, one that does not parse or whose root is neither a DPS nor an NFS-e raise.
    bool LerXml() override;
    void LerXmlNfse(const TNorqXmlNode* raiz);
    void LerXmlRps(const TNorqXmlNode* raiz);

private:
    void LerInfNFSe(const TNorqXmlNode* inf);
    void LerEmitente(const TNorqXmlNode* emit);
    void LerValoresNFSe(const TNorqXmlNode* inf);
    void LerInfDPS(const TNorqXmlNode* inf);
    void LerSubstituicao(const TNorqXmlNode* no);
    void LerPrestador(const TNorqXmlNode* no);
    void LerTomador(const TNorqXmlNode* no);
    void LerIntermediario(const TNorqXmlNode* no);
    void LerServico(const TNorqXmlNode* no);
    void LerValores(const TNorqXmlNode* no);
    void LerDocumentosDeducao(const TNorqXmlNode* documentos);
    void LerDocumentosAjusteBC(const TNorqXmlNode* documentos);
    void LerFornecedorDeducao(const TNorqXmlNode* fornec, TInfoPessoa& p);
    void LerTributacao(const TNorqXmlNode* trib);
    void CalcularValoresNFSe();
    void CompletarNomesDosLocais();
    void DefinirUFLocEmi();

    // An address group `end`: its national part (with the municipality look-up), its foreign part
    // (with the country) and the street; with soVazios only empty fields are written.
    void LerEndereco(const TNorqXmlNode* end, TEndereco& e, bool endNac, bool consulta, bool cPais,
                     bool soVazios);
    // Identification, name, address and contact of a party.
    void LerParte(const TNorqXmlNode* no, TIdentificacao& id, std::string& razao, TEndereco& e, TContato& c,
                  bool soVazios);
};

}  // namespace talvane
