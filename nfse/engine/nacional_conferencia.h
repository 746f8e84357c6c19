// Checks of what the national environment returns before the program takes it as issued: the
// enveloped signature of the returned NFS-e or event verifies against the certificate it embeds, the
// NFS-e holds the DPS that was sent and the event is the one asked for. Pure functions over texts.
#pragma once

#include <string>

namespace talvane {

// The signature that follows the element with local name `InfElemento` (a child of the root)
// references it by its Id, its digest matches the element's canonical form and its value verifies
// with the public key of the embedded X509Certificate. False with the reason in `Motivo`.
bool ConferirAssinaturaEnvelopada(const std::string& Xml, const std::string& InfElemento, std::string& Motivo);

// The Id attribute of the first element with that local name; empty when missing or unreadable.
std::string IdDoElemento(const std::string& Xml, const std::string& Elemento);

// A returned NFS-e: its signature (infNFSe), the DPS inside it with the Id `IdDps` (when not empty)
// and, when `DpsEnviada` is not empty, the same signed content (canonical infDPS) as the DPS sent.
bool ConferirNFSeRetornada(const std::string& NFSe, const std::string& DpsEnviada, const std::string& IdDps,
                           std::string& Motivo);

// A returned event: its signature (infEvento) and the request inside it for the access key
// `Chave` and the six-digit event code `CodigoEvento` (each when not empty).
bool ConferirEventoRetornado(const std::string& Evento, const std::string& Chave, const std::string& CodigoEvento,
                             std::string& Motivo);

}  // namespace talvane
