/*
 * Forwards the listing and the opening of stored notes to a repository built for the call on the
 * shared connection, so nothing is kept between calls.
 */
#include "app/services/documentos_leitura.h"

#include "app/data/documento_repository.h"

namespace talvane {

std::vector<TNFSeDocumentoListItem> TNFSeDocumentosLeitura::Listar(const std::string& AFiltro, int ALimite, int AInicio) {
    return TNFSeDocumentoRepository(&FConexao).Listar(AFiltro, ALimite, AInicio);
}

bool TNFSeDocumentosLeitura::CarregarXML(int AIdNFSeDocumento, std::string& AXml, std::string& AArquivoXML) {
    return TNFSeDocumentoRepository(&FConexao).CarregarXML(AIdNFSeDocumento, AXml, AArquivoXML);
}

}  // namespace talvane
