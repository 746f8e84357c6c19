/*
 * Turns a layout code into its date and words the refusal of a note whose CNPJ has letters under a
 * digits-only layout, an empty string meaning no objection.
 */
#include "app/services/leiaute_dps.h"

#include "app/data/nfse_config_repository.h"
#include "platform/text.h"

namespace talvane {

std::string NomeDoLeiauteDPS(const std::string& leiaute) {
    // Any other code, even an unknown or empty one, reads as 09/02/2026.
    return leiaute == kLeiaute20261020 ? "20/10/2026" : "09/02/2026";
}

std::string RecusaCnpjAlfanumerico(const TNFSeConfig& cfg, const TNFSeNota& nota, const std::string& leiaute) {
    // Only the package of 20/10/2026 types the CNPJ as letters and digits.
    if (leiaute == kLeiaute20261020) return {};
    auto temLetra = [](const std::string& doc) {
        for (char ch : doc)
            if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) return true;
        return false;
    };
    std::string quem;
    // Only the first document with a letter is named, in this order, even when several have one.
    // Dots and slashes are not letters, so "12.345/0001" passes.
    if (temLetra(cfg.CNPJ))
        quem = "da empresa (" + Trim(cfg.CNPJ) + ")";
    else if (temLetra(nota.Tomador.CPFCNPJ))
        quem = "do tomador (" + Trim(nota.Tomador.CPFCNPJ) + ")";
    else if (temLetra(nota.Intermediario.CPFCNPJ))
        quem = "do intermediário (" + Trim(nota.Intermediario.CPFCNPJ) + ")";
    if (quem.empty()) return {};
    return "A NFS-e não foi enviada: o CNPJ " + quem + " tem letras, e o leiaute da DPS em uso na " +
           (cfg.Ambiente == 1 ? std::string("produção") : std::string("produção restrita")) + " (o de " +
           NomeDoLeiauteDPS(leiaute) +
           ") só aceita CNPJ com números. Emita a nota quando esse ambiente passar ao leiaute de 20/10/2026, que "
           "aceita letras.";
}

}  // namespace talvane
