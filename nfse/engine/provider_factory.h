// Turns the provider identity of an engine component's configuration into its provider object.
#pragma once

#include <memory>

#include "nfse/engine/provider_interface.h"

namespace talvane {

class TNorqNFSeX;

class TNorqNFSeXProviderManager {
public:
    // The national provider for proPadraoNacional (whatever the version and API flag), a new object
    // at every call; none for any other provider.
    static std::shared_ptr<INorqNFSeXProvider> GetProvider(TNorqNFSeX& ANorqNFSe);
};

}  // namespace talvane
