#include "nfse/engine/provider_interface.h"

#include "infra/exceptions.h"

namespace talvane {

namespace {
[[noreturn]] void Recusar(const char* servico) {
    throw ENorqDFeException(std::string("Serviço ") + servico + " não implementado para este provedor.");
}
}  // namespace

bool INorqNFSeXProvider::GerarXml(TNFSe&, std::string&, std::string&) { Recusar("GerarXml"); }
bool INorqNFSeXProvider::LerXML(const std::string&, TNFSe&, TtpXML&, std::string&) { Recusar("LerXML"); }
void INorqNFSeXProvider::GeraLote() { Recusar("GeraLote"); }
void INorqNFSeXProvider::Emite() { Recusar("Emite"); }
void INorqNFSeXProvider::ConsultaSituacao() { Recusar("ConsultaSituacao"); }
void INorqNFSeXProvider::ConsultaLoteRps() { Recusar("ConsultaLoteRps"); }
void INorqNFSeXProvider::ConsultaNFSeporRps() { Recusar("ConsultaNFSeporRps"); }
void INorqNFSeXProvider::ConsultaNFSe() { Recusar("ConsultaNFSe"); }
void INorqNFSeXProvider::ConsultaLinkNFSe() { Recusar("ConsultaLinkNFSe"); }
void INorqNFSeXProvider::CancelaNFSe() { Recusar("CancelaNFSe"); }
void INorqNFSeXProvider::SubstituiNFSe() { Recusar("SubstituiNFSe"); }
void INorqNFSeXProvider::GerarToken() { Recusar("GerarToken"); }
void INorqNFSeXProvider::EnviarEvento() { Recusar("EnviarEvento"); }
void INorqNFSeXProvider::ConsultarEvento() { Recusar("ConsultarEvento"); }
void INorqNFSeXProvider::ConsultarDFe() { Recusar("ConsultarDFe"); }
void INorqNFSeXProvider::ConsultarParam() { Recusar("ConsultarParam"); }
void INorqNFSeXProvider::ConsultarSeqRps() { Recusar("ConsultarSeqRps"); }
void INorqNFSeXProvider::ObterDANFSE() { Recusar("ObterDANFSE"); }
std::string INorqNFSeXProvider::GetSchemaPath() { Recusar("GetSchemaPath"); }
void INorqNFSeXProvider::AlteraVersao(TVersaoNFSe) { Recusar("AlteraVersao"); }
bool INorqNFSeXProvider::SuportaVersao(TVersaoNFSe) { Recusar("SuportaVersao"); }

}  // namespace talvane
