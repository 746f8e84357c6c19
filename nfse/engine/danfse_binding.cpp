#include "nfse/engine/danfse_binding.h"

namespace talvane {

// Each setter stores its new value before it calls the other side, so the other side's call back
// finds the value unchanged and returns: the mutual calls end after one round. Each side only
// unbinds a partner that still points to it, so a partner already rebound elsewhere is left alone.

void TNorqNFSeXDANFSeClass::SetNorqNFSe(TNorqNFSeXDono* Value) {
    if (Value == FNorqNFSe) return;
    TNorqNFSeXDono* anterior = FNorqNFSe;
    FNorqNFSe = Value;
    if (anterior != nullptr && anterior->FDANFSE == this) anterior->SetDANFSE(nullptr);
    if (Value != nullptr) Value->SetDANFSE(this);
}

TNorqNFSeXDANFSeClass::~TNorqNFSeXDANFSeClass() {
    // Plain field writes: no virtual call reaches a half-destroyed object.
    if (FNorqNFSe != nullptr && FNorqNFSe->FDANFSE == this) FNorqNFSe->FDANFSE = nullptr;
    FNorqNFSe = nullptr;
}

void TNorqNFSeXDono::SetDANFSE(TNorqNFSeXDANFSeClass* Value) {
    if (Value == FDANFSE) return;
    TNorqNFSeXDANFSeClass* anterior = FDANFSE;
    FDANFSE = Value;
    if (anterior != nullptr && anterior->FNorqNFSe == this) anterior->SetNorqNFSe(nullptr);
    if (Value != nullptr) Value->SetNorqNFSe(this);
}

TNorqNFSeXDono::~TNorqNFSeXDono() {
    if (FDANFSE != nullptr && FDANFSE->FNorqNFSe == this) FDANFSE->FNorqNFSe = nullptr;
    FDANFSE = nullptr;
}

}  // namespace talvane
