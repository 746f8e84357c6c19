// Base of the engine's XML readers: the text to read, the tree it is parsed into, and the typed
// content readers that every fiscal XML reader shares.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "infra/conversions.h"
#include "infra/xml_document.h"
#include "infra/xml_helpers.h"
#include "platform/datetime.h"

namespace talvane {

class TNorqXmlReader {
public:
    TNorqXmlReader();
    virtual ~TNorqXmlReader();
    TNorqXmlReader(const TNorqXmlReader&) = delete;
    TNorqXmlReader& operator=(const TNorqXmlReader&) = delete;

    // The XML text to read; after a reading, the text the reader actually parsed.
    std::string Arquivo;

    // Null while the reader holds no tree.
    TNorqXmlDocument* Document() const { return FDocument.get(); }

    virtual bool LerXml() = 0;
    // The node's typed content (LerConteudoTipado); a missing node gives the kind's empty value.
    virtual TNorqValor ObterConteudo(const TNorqXmlNode* node, TNorqTipoCampo tipo) const;

    // Loads the file's lines (a byte-order mark honoured, text that is not UTF-8 read as
    // Windows-1252), each followed by CR LF. A file that cannot be read raises FileError.
    bool CarregarArquivo(const std::string& caminho);
    // The stream's bytes from its current position to its end, taken as they are.
    bool CarregarArquivo(std::istream& stream);

    // The trimmed text of the child "CNPJ", or of the child "CPF" when that is empty.
    std::string ObterCNPJCPF(const TNorqXmlNode* node) const;

protected:
    // Typed shortcuts over ObterConteudo for a child found by local name in any namespace.
    static const TNorqXmlNode* Filho(const TNorqXmlNode* pai, std::string_view nome);
    std::string LerTexto(const TNorqXmlNode* pai, std::string_view nome) const;
    std::string LerTexto(const TNorqXmlNode* no) const;
    int LerInteiro(const TNorqXmlNode* pai, std::string_view nome) const;
    double LerDecimal(const TNorqXmlNode* pai, std::string_view nome,
                      TNorqTipoCampo tipo = TNorqTipoCampo::tcDe2) const;
    TDateTime LerData(const TNorqXmlNode* pai, std::string_view nome,
                      TNorqTipoCampo tipo = TNorqTipoCampo::tcDat) const;

    std::unique_ptr<TNorqXmlDocument> FDocument;
};

}  // namespace talvane
