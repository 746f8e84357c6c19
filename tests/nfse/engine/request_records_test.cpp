/*
 * Checks how the request records for consulting, cancelling, link consulting and events fill
 * themselves from INI text through LerFromIni. A text is either formatted from a filled record or
 * written out, then read into another record and compared field by field. The last test feeds
 * missing sections and malformed values, which must end as defaults. LerFromIni is expected to
 * return true in all of these cases, even for garbage, so its result does not tell whether the
 * input made sense; that shows only in the fields.
 */
#include "nfse/engine/request_records.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "nfse/model/conversions.h"
#include "platform/datetime.h"
#include "platform/format_settings.h"

namespace talvane {
namespace {

// Writes dates in the day-first form the records must read back. In this pattern "nn" is the
// minutes, "mm" being the month. Milliseconds are not written, so the dates formatted with it are
// built with zero milliseconds, or the round trip would lose them.
std::string Data(TDateTime d) { return FormatDateTime("dd/mm/yyyy hh:nn:ss", d, TFormatSettings::Invariant()); }

TEST(RequestRecordsIniTest, ConsultationRoundTrip) {
    TInfConsultaNFSe a;
    // The three enumerated values differ from the defaults, which OddInputGivesDefaults shows to
    // be tcPorNumero, tpEmissao and trXml. A key that was not read would thus be noticed.
    a.tpConsulta = TtpConsulta::tcPorChave;
    a.tpPeriodo = TtpPeriodo::tpCompetencia;
    a.tpRetorno = TtpRetorno::trPDF;
    // The texts differ from field to field, so two keys swapped in the reader would fail the
    // comparison.
    a.NumeroIniNFSe = "10";
    a.NumeroFinNFSe = "20";
    a.SerieNFSe = "A1";
    a.NumeroLote = "7";
    a.DataInicial = EncodeDateTime(2025, 3, 1, 0, 0, 0, 0);
    a.DataFinal = EncodeDateTime(2025, 3, 31, 23, 59, 58, 0);
    a.CNPJPrestador = "11222333000181";
    a.IMPrestador = "123";
    a.CNPJTomador = "99888777000166";
    a.IMTomador = "456";
    a.CNPJInter = "12345678000195";
    a.IMInter = "789";
    a.RazaoInter = "Intermediação Ltda";
    a.CadEconomico = "CE1";
    a.CodServ = "01.07";
    a.CodVerificacao = "ABC123";
    a.ChaveNFSe = std::string(50, '3');
    a.Pagina = 4;
    a.NumeroRps = "55";
    a.DataRecibo = EncodeDateTime(2025, 4, 2, 8, 9, 10, 0);

    // The arguments must follow the order of the placeholders. The library checks their number and
    // types but cannot notice two texts exchanged, which would show up only as a failed comparison
    // below.
    const std::string ini = fmt::format(
        "[ConsultarNFSe]\ntpConsulta={}\ntpPeriodo={}\ntpRetorno={}\nNumeroIniNFSe={}\nNumeroFinNFSe={}\n"
        "SerieNFSe={}\nNumeroLote={}\nDataInicial={}\nDataFinal={}\nCNPJPrestador={}\nIMPrestador={}\n"
        "CNPJTomador={}\nIMTomador={}\nCNPJInter={}\nIMInter={}\nRazaoInter={}\nCadEconomico={}\nCodServ={}\n"
        "CodVerificacao={}\nChaveNFSe={}\nPagina={}\nNumeroRps={}\nDataRecibo={}\n",
        TtpConsultaParaCodigo(a.tpConsulta), EnumeradoParaTexto(a.tpPeriodo, TabelaTtpPeriodo),
        EnumeradoParaTexto(a.tpRetorno, TabelaTtpRetorno), a.NumeroIniNFSe, a.NumeroFinNFSe, a.SerieNFSe,
        a.NumeroLote, Data(a.DataInicial), Data(a.DataFinal), a.CNPJPrestador, a.IMPrestador, a.CNPJTomador,
        a.IMTomador, a.CNPJInter, a.IMInter, a.RazaoInter, a.CadEconomico, a.CodServ, a.CodVerificacao,
        a.ChaveNFSe, a.Pagina, a.NumeroRps, Data(a.DataRecibo));
    // Pins the codes as literal text. Otherwise a wrong code shared by the writing and the reading
    // side would survive the round trip unnoticed.
    EXPECT_NE(ini.find("tpConsulta=7\ntpPeriodo=2\ntpRetorno=PDF\n"), std::string::npos);

    TInfConsultaNFSe b;
    ASSERT_TRUE(b.LerFromIni(ini));
    EXPECT_EQ(b.tpConsulta, a.tpConsulta);
    EXPECT_EQ(b.tpPeriodo, a.tpPeriodo);
    EXPECT_EQ(b.tpRetorno, a.tpRetorno);
    EXPECT_EQ(b.NumeroIniNFSe, a.NumeroIniNFSe);
    EXPECT_EQ(b.NumeroFinNFSe, a.NumeroFinNFSe);
    EXPECT_EQ(b.SerieNFSe, a.SerieNFSe);
    EXPECT_EQ(b.NumeroLote, a.NumeroLote);
    // A date is a floating-point number here, so it is compared with the small tolerance of
    // EXPECT_DOUBLE_EQ instead of exactly.
    EXPECT_DOUBLE_EQ(b.DataInicial, a.DataInicial);
    EXPECT_DOUBLE_EQ(b.DataFinal, a.DataFinal);
    EXPECT_EQ(b.CNPJPrestador, a.CNPJPrestador);
    EXPECT_EQ(b.IMPrestador, a.IMPrestador);
    EXPECT_EQ(b.CNPJTomador, a.CNPJTomador);
    EXPECT_EQ(b.IMTomador, a.IMTomador);
    EXPECT_EQ(b.CNPJInter, a.CNPJInter);
    EXPECT_EQ(b.IMInter, a.IMInter);
    EXPECT_EQ(b.RazaoInter, a.RazaoInter);
    EXPECT_EQ(b.CadEconomico, a.CadEconomico);
    EXPECT_EQ(b.CodServ, a.CodServ);
    EXPECT_EQ(b.CodVerificacao, a.CodVerificacao);
    EXPECT_EQ(b.ChaveNFSe, a.ChaveNFSe);
    EXPECT_EQ(b.Pagina, a.Pagina);
    EXPECT_EQ(b.NumeroRps, a.NumeroRps);
    EXPECT_DOUBLE_EQ(b.DataRecibo, a.DataRecibo);
}

TEST(RequestRecordsIniTest, CancellationAndLinkRoundTrip) {
    TInfCancelamento c;
    // Written out by hand instead of formatted from a record, so key names and value forms are
    // fixed independently of any conversion function.
    ASSERT_TRUE(c.LerFromIni("[CancelarNFSe]\nNumeroNFSe=123\nSerieNFSe=1\nChaveNFSe=K\n"
                             "DataEmissaoNFSe=2025-03-25T14:30:05-03:00\nCodCancelamento=2\n"
                             "MotCancelamento=Erro na emissão\nNumeroLote=9\nNumeroRps=-4\nSerieRps=R\n"
                             "ValorNFSe=1234.56\nCodVerificacao=V\nemail=a@b.test\nNumeroNFSeSubst=124\n"
                             "SerieNFSeSubst=2\nCodServ=01.07\nCodMunicipio=3550308\nCNPJCPFTomador=123\n"));
    EXPECT_EQ(c.NumeroNFSe, "123");
    EXPECT_EQ(c.SerieNFSe, "1");
    EXPECT_EQ(c.ChaveNFSe, "K");
    // The offset is dropped, the time kept as written.
    EXPECT_DOUBLE_EQ(c.DataEmissaoNFSe, EncodeDateTime(2025, 3, 25, 14, 30, 5, 0));
    EXPECT_EQ(c.CodCancelamento, "2");
    EXPECT_EQ(c.MotCancelamento, "Erro na emissão");
    EXPECT_EQ(c.NumeroLote, "9");
    // A sign is accepted; a negative number is stored as it stands, not replaced by the default.
    EXPECT_EQ(c.NumeroRps, -4);
    EXPECT_EQ(c.SerieRps, "R");
    EXPECT_DOUBLE_EQ(c.ValorNFSe, 1234.56);
    EXPECT_EQ(c.CodVerificacao, "V");
    EXPECT_EQ(c.email, "a@b.test");
    EXPECT_EQ(c.NumeroNFSeSubst, "124");
    EXPECT_EQ(c.SerieNFSeSubst, "2");
    EXPECT_EQ(c.CodServ, "01.07");
    EXPECT_EQ(c.CodMunicipio, 3550308);
    EXPECT_EQ(c.CNPJCPFTomador, "123");

    TInfConsultaLinkNFSe l;
    // The section name and the key "competencia" are in small letters on purpose, as neither may
    // depend on letter case.
    ASSERT_TRUE(l.LerFromIni("[consultarlinknfse]\ncompetencia=01/03/2025\nDtEmissao=25-03-2025 14:30\n"
                             "NumeroNFSe=1\nSerieNFSe=2\nNumeroRps=3\nSerieRps=4\nTipoRps=5\nPagina=6\n"
                             "CnpjCpfToma=7\n"));
    EXPECT_DOUBLE_EQ(l.Competencia, EncodeDate(2025, 3, 1));
    // Day-first dates may use "-" as well as "/", and a time without seconds gets zero seconds.
    EXPECT_DOUBLE_EQ(l.DtEmissao, EncodeDateTime(2025, 3, 25, 14, 30, 0, 0));
    EXPECT_EQ(l.NumeroNFSe, "1");
    EXPECT_EQ(l.SerieNFSe, "2");
    // NumeroRps is a number in this record and in the cancellation, but text in TInfConsultaNFSe,
    // where "55" is compared as a string.
    EXPECT_EQ(l.NumeroRps, 3);
    EXPECT_EQ(l.SerieRps, "4");
    EXPECT_EQ(l.TipoRps, "5");
    EXPECT_EQ(l.Pagina, 6);
    EXPECT_EQ(l.CnpjCpfToma, "7");
}

// One [Evento] section feeds two levels: keys such as ID and chNFSe go to the nested pedRegEvento,
// while ambGer, nSeqEvento, dhProc and nDFe go to the event itself.
TEST(RequestRecordsIniTest, EventFillsTheRequestAndKeepsTheAnswerSide) {
    TInfEvento e;
    // Set before reading because both levels have a verAplic. The key in the text belongs to the
    // request, and this value must come through unchanged.
    e.verAplic = "SefinNac";
    TpedRegEvento a;
    a.ID = "PRE" + std::string(50, '1') + "101101001";
    a.tpAmb = 2;
    a.verAplic = "Keld.NFSe.Norq";
    a.dhEvento = EncodeDateTime(2025, 3, 25, 14, 30, 5, 0);
    a.chNFSe = std::string(50, '1');
    a.nPedRegEvento = 1;
    a.tpEvento = TtpEvento::teCancelamentoSubstituicao;
    a.cMotivo = 1;
    // Holds ";" and "=" to prove that the value is everything after the first "=" and that a
    // semicolon inside a line does not start a comment.
    a.xMotivo = "Substituída; por outra = mesma";
    a.chSubstituta = std::string(50, '2');
    const std::string ini = fmt::format(
        "; pedido\n[Evento]\nID={}\ntpAmb={}\nverAplic={}\ndhEvento={}\nchNFSe={}\nnPedRegEvento={}\n"
        "tpEvento={}\ncMotivo={}\nxMotivo={}\nchSubstituta={}\nambGer=2\nnSeqEvento=3\n"
        "dhProc=2025-03-25T14:31:00\nnDFe=42\n",
        a.ID, a.tpAmb, a.verAplic, Data(a.dhEvento), a.chNFSe, a.nPedRegEvento, TtpEventoParaCodigo(a.tpEvento),
        a.cMotivo, a.xMotivo, a.chSubstituta);
    ASSERT_TRUE(e.LerFromIni(ini));
    const TpedRegEvento& p = e.pedRegEvento;
    EXPECT_EQ(p.ID, a.ID);
    EXPECT_EQ(p.tpAmb, a.tpAmb);
    EXPECT_EQ(p.verAplic, a.verAplic);
    EXPECT_DOUBLE_EQ(p.dhEvento, a.dhEvento);
    EXPECT_EQ(p.chNFSe, a.chNFSe);
    EXPECT_EQ(p.nPedRegEvento, a.nPedRegEvento);
    EXPECT_EQ(p.tpEvento, a.tpEvento);
    EXPECT_EQ(p.cMotivo, a.cMotivo);
    EXPECT_EQ(p.xMotivo, a.xMotivo);
    EXPECT_EQ(p.chSubstituta, a.chSubstituta);
    EXPECT_EQ(e.ambGer, 2);
    EXPECT_EQ(e.nSeqEvento, 3);
    EXPECT_DOUBLE_EQ(e.dhProc, EncodeDateTime(2025, 3, 25, 14, 31, 0, 0));
    EXPECT_EQ(e.nDFe, "42");
    EXPECT_EQ(e.verAplic, "SefinNac");
    // The ID key was read into pedRegEvento.ID, so the event's own ID() remains empty.
    EXPECT_EQ(e.ID(), "");
}

// Odd values give the field's default; the record is filled whole, whatever it held before.
TEST(RequestRecordsIniTest, OddInputGivesDefaults) {
    TInfConsultaNFSe c;
    // Old values are put in first, to show that reading resets the fields instead of only
    // overwriting those it finds.
    c.Pagina = 9;
    c.CNPJPrestador = "antigo";
    c.tpRetorno = TtpRetorno::trPDF;
    // The section is missing, and Pagina=3 under another name must not be picked up: the page
    // becomes 1, neither 3 nor the old 9.
    EXPECT_TRUE(c.LerFromIni("[Outra]\nPagina=3\n"));
    EXPECT_EQ(c.Pagina, 1);
    EXPECT_EQ(c.CNPJPrestador, "");
    EXPECT_EQ(c.tpRetorno, TtpRetorno::trXml);
    EXPECT_TRUE(c.LerFromIni(""));
    // Control and non-ASCII bytes, an unclosed header and a line without a key must be passed over
    // without an error.
    EXPECT_TRUE(c.LerFromIni("\x01\xff[ConsultarNFSe\n=x\n"));
    EXPECT_EQ(c.Pagina, 1);

    // Each text is read both as a number and as a date, so a row also shows that what suits one
    // field falls back in the other: " +12 " gives page 12 and date 0, "25/03/2025" gives page 1
    // and that day. In the last row the fraction ".5" becomes 500 milliseconds and the "Z" shifts
    // nothing.
    const struct {
        const char* valor;
        int pagina;        // read as Pagina
        double data;       // read as DataInicial
    } casos[] = {
        {"abc", 1, 0},
        {"$10", 1, 0},           // no hexadecimal
        {"0x10", 1, 0},
        {"99999999999", 1, 0},   // beyond int
        {"3.5", 1, 0},
        {" +12 ", 12, 0},
        {"-2", -2, 0},
        {"0", 0, 0},
        {"31/02/2025", 1, 0},     // no such day
        {"2025-13-01", 1, 0},
        {"25/03/2025 25:00", 1, 0},
        {"0000-00-00", 1, 0},
        {"25/03/2025", 1, EncodeDate(2025, 3, 25)},
        {"2025/03/25", 1, EncodeDate(2025, 3, 25)},
        {"2025-03-25T10:11:12.5Z", 1, EncodeDateTime(2025, 3, 25, 10, 11, 12, 500)},
    };
    for (const auto& k : casos) {
        TInfConsultaNFSe r;
        // The placeholder {0} appears twice, so the one argument fills both keys.
        ASSERT_TRUE(r.LerFromIni(fmt::format("[ConsultarNFSe]\nPagina={0}\nDataInicial={0}\n", k.valor)));
        EXPECT_EQ(r.Pagina, k.pagina) << k.valor;
        EXPECT_DOUBLE_EQ(r.DataInicial, k.data) << k.valor;
    }

    // Unknown codes keep the defaults; codes are matched without regard to letter case.
    TInfConsultaNFSe e;
    // 8 is not a known consultation code, and "x" is no period; both fields fall back on their own
    // while the valid "pdf" on the next line is still taken.
    ASSERT_TRUE(e.LerFromIni("[CONSULTARNFSE]\nTPCONSULTA=8\ntpPeriodo=x\ntpRetorno=pdf\n"));
    EXPECT_EQ(e.tpConsulta, TtpConsulta::tcPorNumero);
    EXPECT_EQ(e.tpPeriodo, TtpPeriodo::tpEmissao);
    EXPECT_EQ(e.tpRetorno, TtpRetorno::trPDF);
    TInfEvento ev;
    ASSERT_TRUE(ev.LerFromIni("[Evento]\ntpEvento=e999999\n"));
    EXPECT_EQ(ev.pedRegEvento.tpEvento, TtpEvento::teCancelamento);
    // Read into the same object, so the default left by the unknown code is replaced. The capital
    // "E" is accepted.
    ASSERT_TRUE(ev.LerFromIni("[Evento]\ntpEvento=E105102\n"));
    EXPECT_EQ(ev.pedRegEvento.tpEvento, TtpEvento::teCancelamentoSubstituicao);

    // Numbers in the invariant form only; nothing that is not a finite number.
    for (const char* v : {"1,5", "abc", "1e999", ""}) {
        TInfCancelamento r;
        ASSERT_TRUE(r.LerFromIni(fmt::format("[CancelarNFSe]\nValorNFSe={}\n", v)));
        // A bad number is dropped whole: "1,5" gives 0, not the 1 before the comma, and "1e999" is
        // too large for a double and gives 0 instead of infinity.
        EXPECT_EQ(r.ValorNFSe, 0) << v;
    }

    // A link consultation starts at page 0, not 1.
    TInfConsultaLinkNFSe l;
    // Starts at 5 so that the 0 below can only come from the read.
    l.Pagina = 5;
    ASSERT_TRUE(l.LerFromIni("[ConsultarLinkNFSe]\nPagina=x\n"));
    EXPECT_EQ(l.Pagina, 0);
}

}  // namespace
}  // namespace talvane
