/*
 * Turns the fiscal enumerations into their text codes and back by handing each value, with its
 * table from the header, to a shared helper. Reading a code also passes the enumeration's name,
 * which the error message needs. Adding or changing a code is therefore a change to a table, not
 * to these functions.
 */
#include "infra/conversions.h"

namespace talvane {

// Always throws, so nothing after a call to it runs. With TIndicador and X the message ends in
// "para TIndicador: X".
void LancarValorStringInvalido(std::string_view nomeEnumeracao, std::string_view texto) {
    std::string msg = "Valor string inválido para ";
    msg.append(nomeEnumeracao).append(": ").append(texto);
    throw ENorqException(msg);
}

std::string TNorqTipoAmbienteParaCodigo(TNorqTipoAmbiente v) {
    return EnumeradoParaCodigoEstrito(v, TabelaTNorqTipoAmbiente);
}
std::string TIndicadorParaCodigo(TIndicador v) { return EnumeradoParaCodigoEstrito(v, TabelaTIndicador); }
std::string TtpEnteGovParaCodigo(TtpEnteGov v) { return EnumeradoParaCodigoEstrito(v, TabelaTtpEnteGov); }
std::string TCSTIBSCBSParaCodigo(TCSTIBSCBS v) { return EnumeradoParaCodigoEstrito(v, TabelaTCSTIBSCBS); }
std::string TcCredPresParaCodigo(TcCredPres v) { return EnumeradoParaCodigoEstrito(v, TabelaTcCredPres); }

TIndicador CodigoParaTIndicador(std::string_view s) {
    return CodigoParaEnumeradoEstrito(s, TabelaTIndicador, "TIndicador");
}
TtpEnteGov CodigoParaTtpEnteGov(std::string_view s) {
    return CodigoParaEnumeradoEstrito(s, TabelaTtpEnteGov, "TtpEnteGov");
}
TCSTIBSCBS CodigoParaTCSTIBSCBS(std::string_view s) {
    return CodigoParaEnumeradoEstrito(s, TabelaTCSTIBSCBS, "TCSTIBSCBS");
}
TcCredPres CodigoParaTcCredPres(std::string_view s) {
    return CodigoParaEnumeradoEstrito(s, TabelaTcCredPres, "TcCredPres");
}

// These three go through EnumeradoParaTexto, not the strict helper.
std::string TipoEmissaoParaCodigo(TNorqTipoEmissao v) { return EnumeradoParaTexto(v, TabelaTNorqTipoEmissao); }
std::string TipoAmbienteParaCodigo(TNorqTipoAmbiente v) { return EnumeradoParaTexto(v, TabelaTNorqTipoAmbiente); }
std::string TipoEventoParaTexto(TNorqTipoEvento v) { return EnumeradoParaTexto(v, TabelaTNorqTipoEvento); }

}  // namespace talvane
