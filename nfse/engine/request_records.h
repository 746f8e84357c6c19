// Input records of the engine services that take more than a document: NFS-e consultation criteria,
// cancellation, event registration and link consultation. They live inside the response objects
// (webservice_responses.h); the field names of TpedRegEvento are a contract with the application's
// engine adapter, which fills one by typed access.
//
// LerFromIni fills a record from an INI text (section "ConsultarNFSe", "CancelarNFSe", "Evento" or
// "ConsultarLinkNFSe", keys named like the fields, letter case ignored). The record is filled whole:
// a field whose key is absent, empty or unreadable takes its default. Values:
// - texts as written (trimmed);
// - integers in decimal; ValorNFSe with "." as the decimal mark (the invariant form of numbers in
//   files), no thousands separator;
// - enumerations by their codes in the model's tables (tpConsulta "1".."7", tpPeriodo "1"/"2",
//   tpRetorno "XML"/"PDF", tpEvento "e101101"...), letter case ignored;
// - date-times as the engine writes them: "dd/mm/yyyy" with an optional " hh:nn[:ss]" (the Brazilian
//   order, whatever the process's locale, so a text means the same on every machine), or ISO 8601
//   "yyyy-mm-dd[Thh:nn:ss]" as in the XML and JSON, an offset dropped and the time kept as written;
//   "-" may replace "/".
// They answer true: a text without the section simply gives a record of defaults.
#pragma once

#include <string>

#include "nfse/model/enums.h"
#include "platform/datetime.h"

namespace talvane {

struct TInfConsultaNFSe {
    TtpConsulta tpConsulta = TtpConsulta::tcPorNumero;
    TtpPeriodo tpPeriodo = TtpPeriodo::tpEmissao;
    TtpRetorno tpRetorno = TtpRetorno::trXml;
    std::string NumeroIniNFSe;
    std::string NumeroFinNFSe;
    std::string SerieNFSe;
    std::string NumeroLote;
    TDateTime DataInicial = 0;
    TDateTime DataFinal = 0;
    std::string CNPJPrestador;
    std::string IMPrestador;
    std::string CNPJTomador;
    std::string IMTomador;
    std::string CNPJInter;
    std::string IMInter;
    std::string RazaoInter;
    std::string CadEconomico;
    std::string CodServ;
    std::string CodVerificacao;
    std::string ChaveNFSe;  // 50-character access key
    int Pagina = 1;         // first page of a paged answer (the link consultation starts at 0)
    std::string NumeroRps;
    TDateTime DataRecibo = 0;

    bool LerFromIni(const std::string& AIniStr);
};

struct TInfCancelamento {
    std::string NumeroNFSe;
    std::string SerieNFSe;
    std::string ChaveNFSe;
    TDateTime DataEmissaoNFSe = 0;
    std::string CodCancelamento;
    std::string MotCancelamento;
    std::string NumeroLote;
    int NumeroRps = 0;
    std::string SerieRps;
    double ValorNFSe = 0;
    std::string CodVerificacao;
    std::string email;
    std::string NumeroNFSeSubst;
    std::string SerieNFSeSubst;
    std::string CodServ;
    int CodMunicipio = 0;
    std::string CNPJCPFTomador;

    bool LerFromIni(const std::string& AIniStr);
};

// The event-registration request, turned into the pedRegEvento XML by the national provider.
struct TpedRegEvento {
    std::string ID;  // Id attribute of the request element
    int tpAmb = 0;   // 1 production, 2 restricted production
    std::string verAplic;
    TDateTime dhEvento = 0;
    std::string chNFSe;
    int nPedRegEvento = 0;
    TtpEvento tpEvento = TtpEvento::teCancelamento;  // the first event type, not teNenhum
    int cMotivo = 0;
    std::string xMotivo;
    std::string chSubstituta;  // access key of the substitute NFS-e
};

class TInfEvento {
public:
    // Identifier of the registered event; nothing in this system assigns it.
    const std::string& ID() const noexcept { return FID; }

    // Section "Evento" holds the request: the keys of pedRegEvento (ID, tpAmb, verAplic, dhEvento,
    // chNFSe, nPedRegEvento, tpEvento, cMotivo, xMotivo, chSubstituta) fill it; ambGer, nSeqEvento,
    // dhProc and nDFe fill this record. The read-only ID and this record's verAplic belong to the
    // registering system's answer: they are not read and keep their values (the keys ID and
    // verAplic are the request's).
    bool LerFromIni(const std::string& AIniStr);

    std::string verAplic;
    int ambGer = 0;
    int nSeqEvento = 0;
    TDateTime dhProc = 0;
    std::string nDFe;
    TpedRegEvento pedRegEvento;  // owned: lives and dies with the record

private:
    std::string FID;
};

struct TInfConsultaLinkNFSe {
    TDateTime Competencia = 0;
    TDateTime DtEmissao = 0;
    std::string NumeroNFSe;
    std::string SerieNFSe;
    int NumeroRps = 0;
    std::string SerieRps;
    std::string TipoRps;
    int Pagina = 0;
    std::string CnpjCpfToma;

    bool LerFromIni(const std::string& AIniStr);
};

}  // namespace talvane
