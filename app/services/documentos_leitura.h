// The stored notes as the documents form lists and opens them.
#pragma once

#include <string>
#include <vector>

#include "app/data/records.h"

namespace talvane {

class DbConnection;

// How many notes the documents list loads at a time, as it is opened and scrolled: about a window's
// worth, so that opening it costs the same whatever the number of notes issued.
inline constexpr int kDocumentosPaginaLista = 30;

class TNFSeDocumentosLeitura {
public:
    explicit TNFSeDocumentosLeitura(DbConnection& AConnection) : FConexao(AConnection) {}

    // "AUTORIZADA", "CANCELADA" and "EMITINDO" notes, newest first; at most `ALimite` rows (300 when
    // not positive), after the first `AInicio`. The filter is matched literally.
    std::vector<TNFSeDocumentoListItem> Listar(const std::string& AFiltro, int ALimite, int AInicio = 0);
    // The signed XML: the stored file, the sent XML or the returned XML, the first that is signed.
    bool CarregarXML(int AIdNFSeDocumento, std::string& AXml, std::string& AArquivoXML);

private:
    DbConnection& FConexao;
};

}  // namespace talvane
