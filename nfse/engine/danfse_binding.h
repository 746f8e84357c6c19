// What the engine and its document list use of a DANFSe component: the engine it is bound to, the
// provider and environment it prints for, and its print operations, which a concrete layout
// implements. The binding is mutual: setting either side sets the other, and destroying either side
// leaves the other unbound.
#pragma once

#include <string>

#include "nfse/engine/engine_owner.h"
#include "nfse/model/enums.h"

namespace talvane {

class TNFSe;

class TNorqNFSeXDANFSeClass {
public:
    TNorqNFSeXDANFSeClass() = default;
    // Unbinds the engine, which then holds no DANFSe component.
    virtual ~TNorqNFSeXDANFSeClass();
    TNorqNFSeXDANFSeClass(const TNorqNFSeXDANFSeClass&) = delete;
    TNorqNFSeXDANFSeClass& operator=(const TNorqNFSeXDANFSeClass&) = delete;

    TNorqNFSeXDono* NorqNFSe() const noexcept { return FNorqNFSe; }
    // Binds this component to the engine (and the engine to it); none unbinds. The engine bound
    // before is left without a DANFSe component.
    void SetNorqNFSe(TNorqNFSeXDono* Value);

    TnfseProvedor Provedor = TnfseProvedor::proNenhum;
    TnfseSimNao Producao = TnfseSimNao::snNao;

    // The folder its PDF files go to; empty when the layout keeps none.
    virtual std::string PastaPDF() { return {}; }

    // One document, or with none every document of the bound engine's list in list order.
    virtual void ImprimirDANFSe(const TNFSe* NFSe = nullptr) = 0;
    // To a PDF file named by the engine's GetNumID of the document and "-nfse.pdf" in its PDF folder.
    virtual void ImprimirDANFSePDF(const TNFSe* NFSe = nullptr) = 0;
    // The PDF bytes appended to AStream (the document list empties it first).
    virtual void ImprimirDANFSePDF(std::string& AStream, const TNFSe* NFSe = nullptr) = 0;

private:
    friend class TNorqNFSeXDono;
    TNorqNFSeXDono* FNorqNFSe = nullptr;
};

}  // namespace talvane
