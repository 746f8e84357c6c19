// The national layout's writer and reader, as the provider hands documents to them.
#include "nfse/engine/provider_nacional.h"
#include "nfse/xml/dps_writer_nacional.h"
#include "nfse/xml/nfse_reader_nacional.h"

namespace talvane {

std::unique_ptr<TNFSeWClass> TNorqNFSeProviderPadraoNacional::NovoEscritor(TNFSe& ANFSe) {
    auto w = std::make_unique<TNFSeW_PadraoNacional>(*this);
    w->NFSe = &ANFSe;
    return w;
}

std::unique_ptr<TNFSeRClass> TNorqNFSeProviderPadraoNacional::NovoLeitor(TNFSe& ANFSe) {
    auto r = std::make_unique<TNFSeR_PadraoNacional>(*this);
    r->NFSe = &ANFSe;
    return r;
}

}  // namespace talvane
