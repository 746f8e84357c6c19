/*
 * Fills the request records of the NFS-e services from INI text. Each LerFromIni builds a Secao,
 * which parses the text once and stays bound to a single section, then assigns the fields one
 * after another through its typed readers. The numeric, date and enumeration readers all start
 * from Texto and turn a bad value into a default instead of reporting it, so the returned true
 * does not tell whether anything was read. Three records are reset whole before the reading;
 * TInfEvento resets only its nested request.
 */
#include "nfse/engine/request_records.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "nfse/model/conversions.h"
#include "platform/datetime.h"
#include "platform/format_settings.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace talvane {

namespace {

// One section of an INI text, read with the formats of LerFromIni (see the header).
class Secao {
public:
    Secao(const std::string& texto, std::string_view nome) : ini_(IniFile::FromText(texto)), nome_(nome) {}

    // The trim makes a value of blanks equal to an absent one for the typed readers too, since
    // they test this result for emptiness.
    std::string Texto(std::string_view chave) const { return Trim(ini_.ReadString(nome_, chave)); }

    int Inteiro(std::string_view chave, int def = 0) const {
        const std::string t = Texto(chave);
        std::string_view v = t;
        // std::from_chars takes a leading "-" but not a "+", so the plus is dropped by hand.
        if (!v.empty() && v.front() == '+') v.remove_prefix(1);
        int n = 0;
        const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        // The whole text must be consumed: "+12" gives 12, while "12a" (stops at the "a"), a lone
        // "+" and 99999999999 (out of range for a 32-bit int) give def.
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size()) return def;
        return n;
    }

    double Numero(std::string_view chave) const {
        const std::string t = Texto(chave);
        if (t.empty()) return 0;
        const std::optional<double> v = TryStrToFloatInvariant(t);
        // Text that parses to an infinity or a NaN also becomes 0, so later sums and formatting
        // get a finite number.
        return v && std::isfinite(*v) ? *v : 0;
    }

    // The order is chosen from the first five characters: "2024-03-05" has four digits and then
    // "-", so it is read year first; "05/03/2024" has only three digits in "05/0", so day first.
    // The result 0 stands for absent and unreadable dates alike.
    TDateTime Data(std::string_view chave) const {
        const std::string t = Texto(chave);
        if (t.empty() || t == "0") return 0;
        // Year first (ISO) or day first; the reader takes "-" and "/" alike.
        const bool anoPrimeiro = t.size() > 4 && DigitsOnly(t.substr(0, 4)).size() == 4 &&
                                 (t[4] == '-' || t[4] == '/');
        try {
            return ReadDateTimeByLayout(t, anoPrimeiro ? "YYYY/MM/DD" : "DD/MM/YYYY");
        } catch (const std::exception&) {
            return 0;
        }
    }

    // The value of that code, or `def` for an absent or unknown code.
    template <typename E, typename Conversao>
    E Enumerado(std::string_view chave, E def, Conversao conversao) const {
        const std::string t = Texto(chave);
        if (t.empty()) return def;
        bool ok = false;
        // The conversion reports through ok whether it knew the code; its return value is used
        // only then.
        const E v = conversao(ok, t);
        return ok ? v : def;
    }

private:
    IniFile ini_;
    // An owned copy, so the view given to the constructor need not outlive it.
    std::string nome_;
};

}  // namespace

// The text is parsed before the record is reset, so an exception from the parsing leaves the old
// contents in place.
bool TInfConsultaNFSe::LerFromIni(const std::string& AIniStr) {
    const Secao s(AIniStr, "ConsultarNFSe");
    *this = TInfConsultaNFSe();
    // The defaults passed here are the members' own values just after the reset, which keeps the
    // header's initialisers as their single source.
    tpConsulta = s.Enumerado("tpConsulta", tpConsulta, CodigoParaTtpConsulta);
    tpPeriodo = s.Enumerado("tpPeriodo", tpPeriodo, CodigoParaTtpPeriodo);
    tpRetorno = s.Enumerado("tpRetorno", tpRetorno, CodigoParaTtpRetorno);
    NumeroIniNFSe = s.Texto("NumeroIniNFSe");
    NumeroFinNFSe = s.Texto("NumeroFinNFSe");
    SerieNFSe = s.Texto("SerieNFSe");
    NumeroLote = s.Texto("NumeroLote");
    DataInicial = s.Data("DataInicial");
    DataFinal = s.Data("DataFinal");
    CNPJPrestador = s.Texto("CNPJPrestador");
    IMPrestador = s.Texto("IMPrestador");
    CNPJTomador = s.Texto("CNPJTomador");
    IMTomador = s.Texto("IMTomador");
    CNPJInter = s.Texto("CNPJInter");
    IMInter = s.Texto("IMInter");
    RazaoInter = s.Texto("RazaoInter");
    CadEconomico = s.Texto("CadEconomico");
    CodServ = s.Texto("CodServ");
    CodVerificacao = s.Texto("CodVerificacao");
    ChaveNFSe = s.Texto("ChaveNFSe");
    // Without the second argument an absent key would give page 0 instead of the initial 1.
    Pagina = s.Inteiro("Pagina", Pagina);
    NumeroRps = s.Texto("NumeroRps");
    DataRecibo = s.Data("DataRecibo");
    return true;
}

bool TInfCancelamento::LerFromIni(const std::string& AIniStr) {
    const Secao s(AIniStr, "CancelarNFSe");
    *this = TInfCancelamento();
    NumeroNFSe = s.Texto("NumeroNFSe");
    SerieNFSe = s.Texto("SerieNFSe");
    ChaveNFSe = s.Texto("ChaveNFSe");
    DataEmissaoNFSe = s.Data("DataEmissaoNFSe");
    CodCancelamento = s.Texto("CodCancelamento");
    MotCancelamento = s.Texto("MotCancelamento");
    NumeroLote = s.Texto("NumeroLote");
    // An integer here, unlike the text NumeroRps of the consultation: "0012" becomes 12 and "A12"
    // becomes 0.
    NumeroRps = s.Inteiro("NumeroRps");
    SerieRps = s.Texto("SerieRps");
    ValorNFSe = s.Numero("ValorNFSe");
    CodVerificacao = s.Texto("CodVerificacao");
    email = s.Texto("email");
    NumeroNFSeSubst = s.Texto("NumeroNFSeSubst");
    SerieNFSeSubst = s.Texto("SerieNFSeSubst");
    CodServ = s.Texto("CodServ");
    CodMunicipio = s.Inteiro("CodMunicipio");
    CNPJCPFTomador = s.Texto("CNPJCPFTomador");
    return true;
}

// Assigning a fresh TInfEvento would wipe FID and verAplic, so the record's other fields are
// overwritten one by one.
bool TInfEvento::LerFromIni(const std::string& AIniStr) {
    const Secao s(AIniStr, "Evento");
    ambGer = s.Inteiro("ambGer");
    nSeqEvento = s.Inteiro("nSeqEvento");
    dhProc = s.Data("dhProc");
    nDFe = s.Texto("nDFe");
    TpedRegEvento& p = pedRegEvento;
    // Clears the previous request through the reference, so tpEvento below falls back to its
    // initial value and not to the last one read.
    p = TpedRegEvento();
    p.ID = s.Texto("ID");
    p.tpAmb = s.Inteiro("tpAmb");
    p.verAplic = s.Texto("verAplic");
    p.dhEvento = s.Data("dhEvento");
    p.chNFSe = s.Texto("chNFSe");
    p.nPedRegEvento = s.Inteiro("nPedRegEvento");
    p.tpEvento = s.Enumerado("tpEvento", p.tpEvento, CodigoParaTtpEvento);
    p.cMotivo = s.Inteiro("cMotivo");
    p.xMotivo = s.Texto("xMotivo");
    p.chSubstituta = s.Texto("chSubstituta");
    return true;
}

bool TInfConsultaLinkNFSe::LerFromIni(const std::string& AIniStr) {
    const Secao s(AIniStr, "ConsultarLinkNFSe");
    *this = TInfConsultaLinkNFSe();
    Competencia = s.Data("Competencia");
    DtEmissao = s.Data("DtEmissao");
    NumeroNFSe = s.Texto("NumeroNFSe");
    SerieNFSe = s.Texto("SerieNFSe");
    NumeroRps = s.Inteiro("NumeroRps");
    SerieRps = s.Texto("SerieRps");
    TipoRps = s.Texto("TipoRps");
    Pagina = s.Inteiro("Pagina", Pagina);
    CnpjCpfToma = s.Texto("CnpjCpfToma");
    return true;
}

}  // namespace talvane
