// Checks of what the national environment returns before the program takes it as issued: the
// enveloped signature of the returned NFS-e or event verifies (the one verifier of infra/xml_signature)
// with a certificate that chains to the environment's trusted roots and was valid when the document
// was processed (its dhProc), the NFS-e holds the DPS that was sent and the event is the one asked
// for. Pure functions over texts and the roots' files.
#pragma once

#include <string>
#include <vector>

namespace talvane {

// The Id attribute of the first element with that local name; empty when missing or unreadable.
std::string IdDoElemento(const std::string& Xml, const std::string& Elemento);

// What a returned NFS-e says of itself, read from the element whose signature was verified.
struct TNFSeConferida {
    std::string Chave;   // the 50 digits after "NFS" in infNFSe's Id; empty when the Id has another form
    std::string Numero;  // nNFSe
    std::string IdDps;   // Id of the infDPS inside
    // The signature verifies, but its signer is not of the store (or was not valid at dhProc): the
    // note may be the environment's, to be taken once the store trusts its signer.
    bool AssinanteRecusado = false;
};

// A returned NFS-e: its signature (infNFSe) by a signer trusted under `Raizes` (AssinanteConfiavel) at
// its dhProc, the DPS inside it with the Id `IdDps` (when empty, that of `DpsEnviada`'s infDPS) and,
// when `DpsEnviada` is not empty, the same signed content (canonical infDPS) as the DPS sent. `Conferida`, when given, receives
// the verified note's key, number and DPS Id, or whether its signer was what failed.
bool ConferirNFSeRetornada(const std::string& NFSe, const std::string& DpsEnviada, const std::string& IdDps,
                           const std::vector<std::string>& Raizes, std::string& Motivo,
                           TNFSeConferida* Conferida = nullptr);

// A returned event: its signature (infEvento) by a signer trusted under `Raizes` at its dhProc, and the
// request inside it for the access key `Chave` and the six-digit event code `CodigoEvento` (each when
// not empty). `AssinanteRecusado`, when given, tells whether the signer was what failed.
bool ConferirEventoRetornado(const std::string& Evento, const std::string& Chave, const std::string& CodigoEvento,
                             const std::vector<std::string>& Raizes, std::string& Motivo,
                             bool* AssinanteRecusado = nullptr);

}  // namespace talvane
