// Named conversions and utilities of the NFS-e codes: the cases the generic table walk cannot see.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "infra/exceptions.h"
#include "nfse/model/conversions.h"
#include "platform/datetime.h"
#include "platform/files.h"

namespace talvane {
namespace {

// Runs f and returns the message of the ENorqException it raises. Without a raise it returns a
// marker text, so the comparison with the expected message fails readably; an exception of an
// unrelated type passes through to the test framework.
std::string MensagemDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const ENorqException& e) {
        return e.what();
    }
    return "(nothing raised)";
}

TEST(ConversoesNacionais, LenientesSemCodigoVazioNemAparar) {
    bool ok = true;
    // The code is compared as text: "5" is not "05". An unknown code gives the first value of the
    // type and sets ok to false.
    EXPECT_EQ(CodigoParaTCST(ok, "5"), TCST::cstVazio);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CodigoParaTCST(ok, "05"), TCST::cst05);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TCSTParaCodigo(TCST::cstVazio), "");
    // ve100 is also a real version, so ok is the only sign that "1.1" was not recognised.
    EXPECT_EQ(CodigoParaTVersaoNFSe(ok, "1.1"), TVersaoNFSe::ve100);
    EXPECT_FALSE(ok);
    // "7" is unknown and falls back to mpDesconhecido, but the empty text is the code of mpNenhum
    // and so leaves ok true.
    EXPECT_EQ(CodigoParaTmdPrestacao(ok, "7"), TmdPrestacao::mpDesconhecido);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CodigoParaTmdPrestacao(ok, ""), TmdPrestacao::mpNenhum);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TCSTPisParaCodigo(TCSTPis::cstPis49), "49");
    EXPECT_EQ(CodigoParaTRegRec(ok, "01"), TRegRec::regNenhum);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CodigoParaTtpRetorno(ok, "pdf"), TtpRetorno::trPDF);
    EXPECT_TRUE(ok);
    EXPECT_EQ(CodigoParaTtpRetorno(ok, "HTML"), TtpRetorno::trXml);
    EXPECT_FALSE(ok);
}

TEST(ConversoesNacionais, EstritosComMensagem) {
    // The strict conversions have no ok flag: an unknown code raises with the type name and the
    // received text. The empty text passes here because it is the code of meNenhum.
    EXPECT_EQ(CodigoParaTcMotivoEmisTI(""), TcMotivoEmisTI::meNenhum);
    EXPECT_EQ(MensagemDe([] { CodigoParaTcMotivoEmisTI("5"); }), "Valor string inválido para TcMotivoEmisTI: 5");
    // Two blanks before the 1: one belongs to the message, the other to the untrimmed input.
    EXPECT_EQ(MensagemDe([] { CodigoParaTcMotivoEmisTI(" 1"); }), "Valor string inválido para TcMotivoEmisTI:  1");

    EXPECT_EQ(CodigoParaTnfseNaturezaOperacao("17"), TnfseNaturezaOperacao::no17);
    EXPECT_EQ(CodigoParaTnfseNaturezaOperacao(""), TnfseNaturezaOperacao::noNenhum);
    EXPECT_EQ(TnfseNaturezaOperacaoParaCodigo(TnfseNaturezaOperacao::no991), "991");
    // 16 is a gap between 15 and 17 in the code list, and "017" is refused because codes are
    // matched as text, not as numbers.
    EXPECT_EQ(MensagemDe([] { CodigoParaTnfseNaturezaOperacao("16"); }),
              "Valor string inválido para TnfseNaturezaOperacao: 16");
    EXPECT_EQ(MensagemDe([] { CodigoParaTnfseNaturezaOperacao("017"); }),
              "Valor string inválido para TnfseNaturezaOperacao: 017");
    EXPECT_EQ(MensagemDe([] { CodigoParaTLogradouroLocalPrestacaoServico("3"); }),
              "Valor string inválido para TLogradouroLocalPrestacaoServico: 3");
    EXPECT_EQ(MensagemDe([] { CodigoParaTIdLocalIncidencia("8"); }),
              "Valor string inválido para TIdLocalIncidencia: 8");
}

TEST(ConversoesIBSCBS, IndFinalAparaSoParaTestarVazio) {
    EXPECT_EQ(CodigoParaTindFinal(""), TindFinal::ifNao);
    // Blank text counts as empty and means ifNao, yet the blank in "1 " is not stripped before the
    // comparison, so that input raises.
    EXPECT_EQ(CodigoParaTindFinal("   "), TindFinal::ifNao);
    EXPECT_EQ(CodigoParaTindFinal("1"), TindFinal::ifSim);
    EXPECT_EQ(MensagemDe([] { CodigoParaTindFinal("1 "); }), "Valor string inválido para TindFinal: 1 ");
}

TEST(ConversoesIBSCBS, OperacaoGovernamental) {
    EXPECT_EQ(CodigoParaTtpOperGovNFSe(""), TtpOperGovNFSe::togNenhum);
    EXPECT_EQ(MensagemDe([] { CodigoParaTtpOperGovNFSe("6"); }), "Valor string inválido para TtpOperGovNFSe: 6");
    // Starts at a value other than the first, so a failed attempt that overwrote v with a default
    // would show.
    TtpOperGovNFSe v = TtpOperGovNFSe::togFornecimentoRecebimento;
    EXPECT_FALSE(TentarCodigoParaTtpOperGovNFSe("6", v));
    EXPECT_EQ(v, TtpOperGovNFSe::togFornecimentoRecebimento);
    EXPECT_TRUE(TentarCodigoParaTtpOperGovNFSe("2", v));
    EXPECT_EQ(v, TtpOperGovNFSe::togRecebimentoPag);
    EXPECT_EQ(DescricaoFinalidadeNFSe(TfinNFSe::fnfsCredito), "Crédito");
}

TEST(Eventos, CodigosEDescricoes) {
    bool ok = false;
    // The letter in front may be small or capital but must be there: without it the code is
    // unknown and the result is teCancelamento with ok false.
    EXPECT_EQ(CodigoParaTtpEvento(ok, "e105104"), TtpEvento::teCancelamentoDeferido);
    EXPECT_TRUE(ok);
    EXPECT_EQ(CodigoParaTtpEvento(ok, "E105104"), TtpEvento::teCancelamentoDeferido);
    EXPECT_TRUE(ok);
    EXPECT_EQ(CodigoParaTtpEvento(ok, "105104"), TtpEvento::teCancelamento);
    EXPECT_FALSE(ok);
    EXPECT_EQ(TtpEventoParaCodigo(TtpEvento::teNenhum), "");
    EXPECT_EQ(DescricaoTipoEvento(TtpEvento::teNenhum), "");
    EXPECT_EQ(DescricaoTipoEvento(TtpEvento::teConfirmacaoTacita), "Confirmação Tácita");
    EXPECT_EQ(DescricaoTipoEvento(TtpEvento::teCancelamento), "Cancelamento de NFS-e");
}

TEST(ServicosENomes, ServicoDaAPIParametrosESituacao) {
    // Pins the position of the value in its enumeration, so a service inserted before it fails
    // here.
    EXPECT_EQ(static_cast<int>(ServicoAPIPadraoNacionalDoNome("ConsultarParam")), 5);
    EXPECT_EQ(MensagemDe([] { ServicoAPIPadraoNacionalDoNome("consultarparam"); }),
              "Valor string inválido para TServicoAPIPadraoNacional: consultarparam");
    EXPECT_EQ(NomeParamMunic(TParamMunic::pmRetencoes), "Retencoes");
    EXPECT_EQ(DescricaoSituacaoNFSe(100), "NFS-e Gerada");
    EXPECT_EQ(DescricaoSituacaoNFSe(101), "NFS-e de Substituição Gerada");
    EXPECT_EQ(DescricaoSituacaoNFSe(103), "NFS-e Avulsa");
    // A number without a description comes back as its own digits.
    EXPECT_EQ(DescricaoSituacaoNFSe(104), "104");
}

TEST(Provedores, PeloNome) {
    // Names are matched without regard to case, but without trimming and without the "pro" of the
    // value names; what is not found gives proNenhum.
    EXPECT_EQ(ProvedorDoNome("PadraoNacional"), TnfseProvedor::proPadraoNacional);
    EXPECT_EQ(ProvedorDoNome("padraonacional"), TnfseProvedor::proPadraoNacional);
    EXPECT_EQ(ProvedorDoNome("PADRAONACIONAL"), TnfseProvedor::proPadraoNacional);
    EXPECT_EQ(ProvedorDoNome("ISSNet"), TnfseProvedor::proISSNet);
    EXPECT_EQ(ProvedorDoNome(""), TnfseProvedor::proNenhum);
    EXPECT_EQ(ProvedorDoNome("Inexistente"), TnfseProvedor::proNenhum);
    EXPECT_EQ(ProvedorDoNome(" PadraoNacional"), TnfseProvedor::proNenhum);
    EXPECT_EQ(ProvedorDoNome("proPadraoNacional"), TnfseProvedor::proNenhum);
}

TEST(Paises, TabelasECasos) {
    EXPECT_EQ(TabelaPaisParaSigla().size(), 248u);
    EXPECT_EQ(TabelaSiglaParaPais().size(), 248u);

    EXPECT_EQ(PaisParaSigla(1058), "BR");
    // The two directions are not mirror images: 2003 gives CW, but CW gives 200. Likewise 3964
    // leads to US, and from there to 2496.
    EXPECT_EQ(PaisParaSigla(2003), "CW");
    EXPECT_EQ(PaisParaSigla(9999), "");
    EXPECT_EQ(PaisParaSigla(0), "");
    EXPECT_EQ(SiglaParaPais("BR"), 1058);
    EXPECT_EQ(SiglaParaPais("CW"), 200);
    EXPECT_EQ(SiglaParaPais("US"), 2496);
    EXPECT_EQ(SiglaParaPais("AQ"), 420);
    // Unlike provider names, country codes in small letters or with a blank behind are not found;
    // a miss gives 0.
    EXPECT_EQ(SiglaParaPais("br"), 0);
    EXPECT_EQ(SiglaParaPais("BR "), 0);
    EXPECT_EQ(SiglaParaPais(PaisParaSigla(3964)), 2496);

    EXPECT_EQ(PaisParaCodigoISO(1058), 76);
    EXPECT_EQ(CodigoISOParaPais(76), 1058);
    EXPECT_EQ(PaisParaCodigoISO(2496), 840);
    EXPECT_EQ(PaisParaCodigoISO(1), 0);
    EXPECT_EQ(CodigoISOParaPais(0), 0);
}

// A country code read from a document is written back as the same two-letter code, also for the
// codes that only the reverse table holds (CW 200, AQ 420, ...).
TEST(Paises, TodoPaisLidoPodeSerEscrito) {
    std::set<std::string> siglas, isos;
    std::set<int> paises;
    for (const auto& r : TabelaSiglaParaPais()) {
        EXPECT_EQ(PaisParaSigla(r.Pais), r.Sigla) << r.Pais;
        EXPECT_TRUE(siglas.insert(std::string(r.Sigla)).second) << r.Sigla;
        EXPECT_TRUE(paises.insert(r.Pais).second) << r.Pais;
        EXPECT_TRUE(isos.insert(std::to_string(r.CodigoISO)).second) << r.CodigoISO;
        EXPECT_GT(r.CodigoISO, 0);
    }
    // Starting at 0 and demanding growth shows that the table is sorted and repeats no country
    // number.
    int anterior = 0;
    for (const auto& r : TabelaPaisParaSigla()) {
        EXPECT_GT(r.Pais, anterior);
        anterior = r.Pais;
        // siglas was filled by the loop above, so this loop has to come second.
        EXPECT_TRUE(siglas.count(std::string(r.Sigla))) << r.Sigla;
    }
}

TEST(Moedas, PrimeiraLinhaConta) {
    EXPECT_EQ(TabelaMoedas().size(), 146u);  // 158 rows, of which 12 repeat an earlier code
    EXPECT_EQ(MoedaParaCodigoISO(665), 64);
    EXPECT_EQ(MoedaParaCodigoISO(790), 986);
    EXPECT_EQ(MoedaParaCodigoISO(220), 0);
    EXPECT_EQ(MoedaParaCodigoISO(1), 0);
    std::set<int> vistas;
    for (const auto& m : TabelaMoedas()) EXPECT_TRUE(vistas.insert(m.Moeda).second) << m.Moeda;
}

TEST(NumeroLongo, Montagem) {
    // The date moves up to second place as two-digit year and month, so March 2024 gives 2403; the
    // last number fills fifteen positions with zeros in front.
    const TDateTime marco = EncodeDate(2024, 3, 15);
    EXPECT_EQ(MontarNumeroLongoNFSe(35, "12345678000199", 56, marco, 123),
              "35" "2403" "12345678000199" "56" "000000000000123");
    // Sixteen digits do not fit: the first fifteen are kept and the closing 6 is lost.
    EXPECT_EQ(MontarNumeroLongoNFSe(35, "12345678000199", 56, marco, 1234567890123456LL),
              "35" "2403" "12345678000199" "56" "123456789012345");
    // One-digit values are padded to two, but an empty registration adds nothing, which makes the
    // whole text shorter.
    EXPECT_EQ(MontarNumeroLongoNFSe(5, "", 1, EncodeDate(2009, 12, 1), 0), "05" "0912" "01" "000000000000000");
}

TEST(ExtrairConteudoTag, ComESemTagsEPrefixo) {
    const std::string xml = "<a><b>x</b></a>";
    // The third argument keeps the tags around the content; the fourth also accepts a namespace
    // prefix in front of the name.
    EXPECT_EQ(ExtrairConteudoTag(xml, "b", false, false), "x");
    EXPECT_EQ(ExtrairConteudoTag(xml, "b", true, false), "<b>x</b>");
    EXPECT_EQ(ExtrairConteudoTag(xml, "c", false, true), "");

    const std::string prefixado = "<a><ns2:b>x</NS2:B></a>";
    // Without the prefix flag the tag is not found. With it the closing tag may differ in case,
    // and the text is returned as written.
    EXPECT_EQ(ExtrairConteudoTag(prefixado, "b", false, false), "");
    EXPECT_EQ(ExtrairConteudoTag(prefixado, "b", false, true), "x");
    EXPECT_EQ(ExtrairConteudoTag(prefixado, "b", true, true), "<ns2:b>x</NS2:B>");
    EXPECT_EQ(ExtrairConteudoTag("ns2:b>x</ns2:b>", "b", false, true), "");
    EXPECT_EQ(ExtrairConteudoTag("<b attr=\"1\">y</b>", "b", false, false), "y");
}

// The service list file beside the test program, written for the test and removed after it.
class DescricaoServico : public testing::Test {
protected:
    void SetUp() override {
        arquivo_ = IncludeTrailingPathDelimiter(ExecutableFolder()) + "TabServicos.txt";
        // Removes a file left by an interrupted run, because the first check needs it to be
        // absent.
        std::remove(arquivo_.c_str());
    }
    void TearDown() override { std::remove(arquivo_.c_str()); }
    std::string arquivo_;
};

TEST_F(DescricaoServico, PrimeiraLinhaQueContemOCodigo) {
    EXPECT_EQ(DescricaoServicoDoArquivo("0101"), "");  // no file
    WriteFileText(arquivo_, "0101\r\n10101 - Outro item\r\n0101 - Análise e desenvolvimento de sistemas\r\n");
    // The line holding just the code gives no result. In "10101 - Outro item" the code is found
    // from the second character and cut out, which leaves "1" and " - Outro item"; the later line
    // that starts with the code is not reached.
    EXPECT_EQ(DescricaoServicoDoArquivo("0101"), "1 - Outro item");
    // The search takes words as well as codes; removing the word leaves the two blanks that stood
    // around it.
    EXPECT_EQ(DescricaoServicoDoArquivo("Análise"), "0101 -  e desenvolvimento de sistemas");
    EXPECT_EQ(DescricaoServicoDoArquivo(""), "");
    EXPECT_EQ(DescricaoServicoDoArquivo("9999"), "");
    // Plain line feeds work as well as CRLF, and the blank left in front once the code is cut away
    // is trimmed.
    WriteFileText(arquivo_, "0101\n0101 - Primeira\n");
    EXPECT_EQ(DescricaoServicoDoArquivo("0101"), "- Primeira");
}

}  // namespace
}  // namespace talvane
