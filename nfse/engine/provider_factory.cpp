/*
 * Compares the configured provider with proPadraoNacional and answers a national provider built on
 * the given component, or a null pointer for another.
 */
#include "nfse/engine/provider_factory.h"

#include "nfse/engine/norq_nfsex.h"
#include "nfse/engine/provider_nacional.h"

namespace talvane {

std::shared_ptr<INorqNFSeXProvider> TNorqNFSeXProviderManager::GetProvider(TNorqNFSeX& ANorqNFSe) {
    if (ANorqNFSe.Configuracoes().Geral().Provedor() != TnfseProvedor::proPadraoNacional) return nullptr;
    return TNorqNFSeXProvider::Criar<TNorqNFSeProviderPadraoNacional>(&ANorqNFSe);
}

}  // namespace talvane
