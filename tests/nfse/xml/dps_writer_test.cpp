// The national DPS writer against the published schema package: a table of realistic notes, each
// written, signed with the test company certificate and validated with zero errors; two of them
// pinned byte for byte; the group rules and the identifier.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "infra/ssl.h"
#include "nfse/xml/dps_writer_nacional.h"
#include "platform/datetime.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/nfse/xml/provider_double.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

using testes::TProvedorDuplo;
using testsupport::TestPki;

// Fixes the time zone for each test and gives it its own provider double. Most tests fill a note
// with NotaBase, change a few fields, write it with Escrever and then search the XML or pass it to
// ErrosDeSchema, which signs it before validating.
class DpsWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The zone is a process-wide setting: it is kept here and put back in TearDown, also after
        // a failed assertion. Expected texts such as -03:00 depend on the fixed value, not on the
        // machine.
        fuso_ = GetTimeZoneSettings();
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
    }
    void TearDown() override { SetTimeZoneSettings(fuso_); }

    // Writes the note; the writer's alerts go to `alertas`.
    std::string Escrever(TNFSe& nota, TVersaoNFSe versao = TVersaoNFSe::ve101, std::string* alertas = nullptr,
                         TLeiauteNacional leiaute = TLeiauteNacional::lnac20260209) {
        // A new writer for each call, so no alerts or document carry over between calls. The note
        // does change: GerarXml puts the identifier in `nota.InfID.ID`, which tests read
        // afterwards. Changes a test makes to `provedor_` before the call take effect.
        TNFSeW_PadraoNacional w(provedor_);
        w.NFSe = &nota;
        w.VersaoNFSe = versao;
        w.Leiaute = leiaute;
        w.Ambiente = TNorqTipoAmbiente::taHomologacao;
        w.CodMunEmit = 4106902;
        w.CNPJEmitente = nota.Prestador.IdentificacaoPrestador.CpfCnpj;
        // The marker that replaces line breaks inside xInfComp; GroupRules relies on it being a
        // bar. The service description keeps its breaks as LF instead.
        w.Opcoes().QuebraLinha = "|";
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        // A note with problems still gives true here, since they are reported as alerts.
        EXPECT_TRUE(w.GerarXml());
        if (alertas) {
            // A string reused over several calls holds the alerts of the last one only. Each alert
            // ends in a line feed, which the exact comparisons below include.
            alertas->clear();
            for (const auto& a : w.ListaDeAlertas) *alertas += a + "\n";
        }
        return w.Document().Xml();
    }

    // One signer for the whole test program, built on first use, so the certificate is set up once
    // and not for each note. It is never deleted, so no destructor of it runs at program exit.
    static TDFeSSL& Assinador() {
        static TDFeSSL* ssl = [] {
            auto* s = new TDFeSSL;
            s->SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
            s->SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
            s->SetDadosPFX(TestPki::Get().Company().PfxBytes());
            s->SetSenha(TestPki::kSenha);
            s->SetSSLDgst(TSSLDgst::dgstSHA1);
            s->SetSSLC14NMode(TSSLC14NMode::cmC14N_1_0);
            return s;
        }();
        return *ssl;
    }

    // Empty when the signed DPS meets the schema of its version (and package).
    static std::string ErrosDeSchema(const std::string& xml, TVersaoNFSe versao,
                                     TLeiauteNacional leiaute = TLeiauteNacional::lnac20260209) {
        // The version picks both the folder and the file name: ve100 gives DPS_v1.00.xsd in the
        // 1.00 folder, anything else DPS_v1.01.xsd in the 1.01 folder of the given layout.
        const std::string v = versao == TVersaoNFSe::ve100 ? "1.00" : "1.01";
        const std::string assinado = Assinador().Assinar(xml, "DPS", "infDPS", "", "", "", "Id", "");
        std::string erro;
        // The return value is left aside: the error text is the result, so that a failing
        // comparison with the empty string prints the reasons.
        Assinador().Validar(assinado, testes::PastaSchemas(v, leiaute) + "DPS_v" + v + ".xsd", erro);
        return erro;
    }

    TProvedorDuplo provedor_;

private:
    TTimeZoneSettings fuso_;
};

using testes::CasosRepresentativos;

// Each 1.01 note in both layouts, each valid against its own package.
TEST_F(DpsWriterTest, EveryRepresentativeNoteMeetsThePublishedSchemaOfItsVersion) {
    // The 42 digits are the parts of the identifier: 7 of the municipality, 1 for the kind of
    // registration, 14 of the registration, 5 of the series and 15 of the number. regex_match
    // takes the whole string, so anything extra fails.
    const std::regex id("DPS[0-9]{42}");
    for (const auto& caso : CasosRepresentativos()) {
        for (const TLeiauteNacional leiaute : {TLeiauteNacional::lnac20260209, TLeiauteNacional::lnac20261020}) {
            // Version 1.00 is tested with one layout only; its notes skip the second pass, which
            // would ask for a 1.00 package of the later layout.
            if (caso.versao == TVersaoNFSe::ve100 && leiaute != TLeiauteNacional::lnac20260209) continue;
            SCOPED_TRACE(std::string(caso.nome) + " " + TLeiauteNacionalParaCodigo(leiaute));
            // A fresh note for each pass: writing sets its identifier, and a preparation applied
            // twice to one note could add its documents twice.
            TNFSe nota;
            testes::NotaBase(nota);
            caso.preparar(nota);
            std::string alertas;
            const std::string xml = Escrever(nota, caso.versao, &alertas, leiaute);
            EXPECT_TRUE(std::regex_match(nota.InfID.ID, id)) << nota.InfID.ID;
            EXPECT_EQ(ErrosDeSchema(xml, caso.versao, leiaute), "") << xml;
            EXPECT_EQ(alertas, "") << xml;
        }
    }
}

// What the package of 20/10/2026 moves and renames, on one note with a deduction, a deduction
// document and the IBS/CBS group, beside the same note in the layout of 09/02/2026.
TEST_F(DpsWriterTest, TheLayoutOf20261020MovesAndRenamesWhatItsPackageSays) {
    // The same preparation fills two separate notes, so a difference between the two documents can
    // only come from the layout, and their identifiers can be compared afterwards.
    auto preparar = [](TNFSe& n) {
        testes::NotaBase(n);
        n.Servico.Valores.ValorDeducoes = 150;
        n.Servico.CodigoNBS = "115021000";
        testes::GrupoIBSCBSCompleto(n);
    };
    TNFSe antiga, nova;
    preparar(antiga);
    preparar(nova);
    const std::string a = Escrever(antiga);
    const std::string n = Escrever(nova, TVersaoNFSe::ve101, nullptr, TLeiauteNacional::lnac20261020);
    EXPECT_EQ(ErrosDeSchema(n, TVersaoNFSe::ve101, TLeiauteNacional::lnac20261020), "") << n;
    // The layout has no part in the identifier: both notes get the same one.
    EXPECT_EQ(antiga.InfID.ID, nova.InfID.ID);

    EXPECT_NE(a.find("<tpEmit>1</tpEmit><cLocEmi>"), std::string::npos) << a;
    EXPECT_NE(n.find("<tpEmit>1</tpEmit><finNFSe>0</finNFSe><cLocEmi>"), std::string::npos) << n;
    // Regular expressions where the fixture supplies the service code and description. What is
    // checked is the order: in this layout cNBS follows xDescServ, in the other it comes before it
    // and xDescServ closes cServ.
    EXPECT_TRUE(std::regex_search(a, std::regex("<cServ><cTribNac>[0-9]+</cTribNac><xDescServ>[^<]+</xDescServ><cNBS>")));
    EXPECT_TRUE(std::regex_search(n, std::regex("<cNBS>115021000</cNBS><xDescServ>[^<]+</xDescServ></cServ>"))) << n;
    // The 150 of ValorDeducoes is vDR here and vAjusteBCISSQN in the later layout.
    EXPECT_NE(a.find("<vDedRed><vDR>150.00</vDR></vDedRed>"), std::string::npos) << a;
    // The IBS/CBS group's reimbursement (01) goes with the adjustment's documents (101).
    EXPECT_NE(n.find("<vAjusteBC><vAjusteBCISSQN>150.00</vAjusteBCISSQN><documentos><docAjusteBC><tpAjusteBC>101"
                     "</tpAjusteBC><vTotDoc>120.50</vTotDoc><vAjusteAplic>120.50</vAjusteAplic>"),
              std::string::npos)
        << n;
    EXPECT_NE(a.find("<gReeRepRes>"), std::string::npos);
    EXPECT_EQ(n.find("vDedRed"), std::string::npos);
    EXPECT_EQ(n.find("gReeRepRes"), std::string::npos);
    // finNFSe leaves the IBS/CBS group; CST and cClassTrib come up to its trib.
    EXPECT_NE(a.find("<IBSCBS><finNFSe>0</finNFSe>"), std::string::npos) << a;
    EXPECT_EQ(n.find("<IBSCBS><finNFSe>"), std::string::npos) << n;
    EXPECT_TRUE(std::regex_search(a, std::regex("<trib><gIBSCBS><CST>[0-9]{3}</CST><cClassTrib>")));
    EXPECT_TRUE(std::regex_search(n, std::regex("<valores><trib><CST>[0-9]{3}</CST><cClassTrib>[0-9]{6}</cClassTrib>")))
        << n;
    // Each layout is refused by the other's package.
    EXPECT_NE(ErrosDeSchema(a, TVersaoNFSe::ve101, TLeiauteNacional::lnac20261020), "");
    // The refusals in both directions also show that the layout argument really selects a
    // different package; if PastaSchemas ignored it, one of the two checks would fail.
    EXPECT_NE(ErrosDeSchema(n, TVersaoNFSe::ve101, TLeiauteNacional::lnac20260209), "");
}

// The deduction documents of 20261020 (docAjusteBC): the document named by a national key, another
// fiscal document or a non-fiscal one; the kinds 1, 3 and 4 are gone from the layout.
TEST_F(DpsWriterTest, DeductionDocumentsOf20261020) {
    TNFSe nota;
    testes::NotaBase(nota);
    auto& v = nota.Servico.Valores;
    // `a` is used again at the end of the test, after New() has added `b`. This needs a list that
    // does not move its elements when it grows.
    auto& a = v.DocDeducao.New();
    a.chNFSe = "41069022112345678000195000000000000126010123456789";
    a.tpDedRed = TtpDedRed::drRepasseCorretores;
    // The two amounts differ on purpose: 200 must come out as vTotDoc and 120 as vAjusteAplic, so
    // exchanging them would show.
    a.vDedutivelRedutivel = 200;
    a.vDeducaoReducao = 120;
    auto& b = v.DocDeducao.New();
    b.nDoc = "Contrato 9";
    b.tpDedRed = TtpDedRed::drOutrasDeducoes;
    // With no key given, the document falls to docOutro, where this description becomes xDoc and
    // `nDoc` keeps its name.
    b.xDescOutDed = "Repasse contratual";
    b.vDedutivelRedutivel = 30;
    b.vDeducaoReducao = 30;
    std::string alertas;
    const std::string xml = Escrever(nota, TVersaoNFSe::ve101, &alertas, TLeiauteNacional::lnac20261020);
    EXPECT_EQ(alertas, "");
    EXPECT_EQ(ErrosDeSchema(xml, TVersaoNFSe::ve101, TLeiauteNacional::lnac20261020), "") << xml;
    EXPECT_NE(xml.find("<docAjusteBC><tpAjusteBC>101</tpAjusteBC><vTotDoc>200.00</vTotDoc><vAjusteAplic>120.00"
                       "</vAjusteAplic><dFeNacional><tipoChaveDFe>1</tipoChaveDFe><chaveDFe>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<docOutro><nDoc>Contrato 9</nDoc><xDoc>Repasse contratual</xDoc></docOutro>"),
              std::string::npos)
        << xml;

    // A kind the later layout no longer has. The note is still written, since Escrever expects
    // success, and the problem shows only as an alert naming tpAjusteBC. `alertas` was cleared by
    // Escrever, so the text comes from this second writing.
    a.tpDedRed = TtpDedRed::drAlimentacao;
    Escrever(nota, TVersaoNFSe::ve101, &alertas, TLeiauteNacional::lnac20261020);
    EXPECT_NE(alertas.find("tpAjusteBC"), std::string::npos) << alertas;
}

// Each tpRetPisCofins with its amounts, and the alphanumeric taker where the layout takes it.
TEST_F(DpsWriterTest, WithholdingKindsInBothLayoutsAndTheAlphanumericTakerIn20261020) {
    for (const auto& e : TabelaTtpRetPisCofins) {
        // An entry without a code has no value to look for inside tpRetPisCofins.
        if (e.Codigo.empty()) continue;
        for (const TLeiauteNacional leiaute : {TLeiauteNacional::lnac20260209, TLeiauteNacional::lnac20261020}) {
            SCOPED_TRACE(std::string(e.Codigo) + " " + TLeiauteNacionalParaCodigo(leiaute));
            TNFSe nota;
            testes::NotaBase(nota);
            auto& f = nota.Servico.Valores.tribFed;
            f.CST = TCST::cst01;
            // The amounts agree with this base: 0.65% of 1500 is 9.75 and 3% is 45. They stay the
            // same for each kind, so only tpRetPisCofins and the layout vary between passes.
            f.vBCPisCofins = 1500;
            f.pAliqPis = 0.65;
            f.pAliqCofins = 3;
            f.vPis = 9.75;
            f.vCofins = 45;
            f.tpRetPisCofins = e.Valor;
            f.vRetCSLL = 69.75;
            f.vRetIRRF = 22.5;
            const std::string xml = Escrever(nota, TVersaoNFSe::ve101, nullptr, leiaute);
            EXPECT_EQ(ErrosDeSchema(xml, TVersaoNFSe::ve101, leiaute), "") << xml;
            EXPECT_NE(xml.find("<tpRetPisCofins>" + std::string(e.Codigo) + "</tpRetPisCofins>"), std::string::npos);
        }
    }
    TNFSe nota;
    testes::NotaBase(nota);
    nota.Tomador.IdentificacaoTomador.CpfCnpj = "12ABC34501DE35";
    const std::string nova = Escrever(nota, TVersaoNFSe::ve101, nullptr, TLeiauteNacional::lnac20261020);
    EXPECT_NE(nova.find("<toma><CNPJ>12ABC34501DE35</CNPJ>"), std::string::npos) << nova;
    EXPECT_EQ(ErrosDeSchema(nova, TVersaoNFSe::ve101, TLeiauteNacional::lnac20261020), "") << nova;
    // The package of 20260209 types the CNPJ as digits only: the emission refuses such a note before
    // it goes out in that layout.
    const std::string antiga = Escrever(nota);
    // The writer does not refuse the letters itself: Escrever succeeds in the older layout too,
    // and it is the schema that reports the note.
    EXPECT_NE(ErrosDeSchema(antiga, TVersaoNFSe::ve101, TLeiauteNacional::lnac20260209), "");
}

// An independent checker: xmllint validates every 1.01 note of the table, written in the layout of
// 20261020, against that package's files as published (no pattern of theirs needs a mend for them).
TEST_F(DpsWriterTest, XmllintAcceptsTheTableInTheLayoutOf20261020) {
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder.
    const std::filesystem::path pasta =
        std::filesystem::temp_directory_path() / ("talvane-xmllint-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    std::string arquivos;
    int n = 0;
    for (const auto& caso : CasosRepresentativos()) {
        // The layout exists here for 1.01 only, so 1.00 notes are left out and not counted in `n`.
        if (caso.versao != TVersaoNFSe::ve101) continue;
        TNFSe nota;
        testes::NotaBase(nota);
        caso.preparar(nota);
        // The case name becomes a file name and goes unquoted into the shell command. Names in the
        // table must therefore be unique and free of spaces and shell characters, or files
        // overwrite each other or the command splits.
        const auto arq = pasta / (std::string(caso.nome) + ".xml");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before xmllint starts. The note goes in unsigned.
        std::ofstream(arq, std::ios::binary) << Escrever(nota, TVersaoNFSe::ve101, nullptr, TLeiauteNacional::lnac20261020);
        arquivos += " " + arq.string();
        ++n;
    }
    const std::string cmd = "xmllint --noout --schema " +
                            testes::PastaSchemas("1.01", TLeiauteNacional::lnac20261020) + "DPS_v1.01.xsd" +
                            arquivos + " 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    // On a null stream the read below cannot run, so the test stops here.
    ASSERT_NE(f, nullptr);
    std::string saida;
    char buf[512];
    while (size_t lidos = std::fread(buf, 1, sizeof buf, f)) saida.append(buf, lidos);
    ::pclose(f);
    // Only after pclose, which waits for xmllint to finish with the files.
    std::filesystem::remove_all(pasta);
    int validos = 0;
    // xmllint prints one line for each file, ending in "validates" or "fails to validate". Only
    // the first holds " validates" with its final s, so the count is the number of accepted files.
    // If the schema does not load, the count is 0 and `saida` shows why.
    for (std::size_t p = saida.find(" validates"); p != std::string::npos; p = saida.find(" validates", p + 1)) ++validos;
    EXPECT_EQ(validos, n) << saida;
}

// The key of a note of an issuer with an alphanumeric CNPJ (letters at 10-23) meets the package of
// 20261020 only because its TSChaveNFSe is mended in memory: the files as published refuse it.
TEST_F(DpsWriterTest, TheKeyOfAnAlphanumericIssuerNeedsTheMendOfThePackageOf20261020) {
    TNFSe nota;
    testes::NotaBase(nota);
    // The literals join into one key of 50 characters: 7 + 1 + 1 + 14 + 13 + 4 + 9 + 1. The first
    // three take 9 places, which puts the CNPJ at 10 to 23.
    nota.subst.chSubstda = "4106902" "2" "2" "12ABC34501DE35" "0000000000042" "2601" "345678901" "2";
    nota.subst.cMotivo = TcMotivo::cmOutros;
    nota.subst.xMotivo = "Valor do serviço informado errado";
    const std::string xml = Escrever(nota, TVersaoNFSe::ve101, nullptr, TLeiauteNacional::lnac20261020);
    EXPECT_EQ(ErrosDeSchema(xml, TVersaoNFSe::ve101, TLeiauteNacional::lnac20261020), "") << xml;

    const std::filesystem::path arq =
        std::filesystem::temp_directory_path() / ("talvane-chave-" + std::to_string(::getpid()) + ".xml");
    // The same document that has just passed through Validar, so the only difference left is how
    // each checker reads the package.
    std::ofstream(arq, std::ios::binary) << xml;
    const std::string cmd = "xmllint --noout --schema " +
                            testes::PastaSchemas("1.01", TLeiauteNacional::lnac20261020) + "DPS_v1.01.xsd " +
                            arq.string() + " 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string saida;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) saida.append(buf, n);
    ::pclose(f);
    std::filesystem::remove(arq);
    // The output must name the element that holds the key. A failing exit status alone could not
    // tell this refusal from another, such as a schema file that is not found.
    EXPECT_NE(saida.find("chSubstda"), std::string::npos) << saida;
}

// Calls Validar directly, because ErrosDeSchema would sign the document first and the optional
// signature would then be present.
TEST_F(DpsWriterTest, TheUnsignedDpsAlsoMeetsTheSchemaWhereTheSignatureIsOptional) {
    TNFSe nota;
    testes::NotaBase(nota);
    const std::string xml = Escrever(nota);
    std::string erro;
    Assinador().Validar(xml, testes::PastaSchemas("1.01") + "DPS_v1.01.xsd", erro);
    EXPECT_EQ(erro, "");
}

// Golden files pin the exact bytes of two notes; TALVANE_REGRAVAR_GOLDEN=1 rewrites them.
void ConferirGolden(const std::string& nome, const std::string& xml) {
    // Built from the source directory given at compile time, so the files are found, and rewritten
    // in the source tree, from whatever directory the test runs in.
    const std::filesystem::path arq =
        std::filesystem::path(TALVANE_SOURCE_DIR) / "tests/nfse/xml/golden" / (nome + ".xml");
    // Only the presence of the variable counts: setting it to 0 also rewrites. The comparison
    // below still runs, and passes against the file just written.
    if (std::getenv("TALVANE_REGRAVAR_GOLDEN")) {
        std::filesystem::create_directories(arq.parent_path());
        std::ofstream(arq, std::ios::binary) << xml;
    }
    // Binary mode, so line ends are compared as they are, without translation on any platform.
    std::ifstream f(arq, std::ios::binary);
    // A missing file stops only this helper, not the test that called it; nothing follows the call
    // in either of them.
    ASSERT_TRUE(f) << arq;
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(xml, s.str());
}

TEST_F(DpsWriterTest, GoldenCompanyNote) {
    TNFSe nota;
    testes::NotaBase(nota);
    ConferirGolden("dps_empresa_v101", Escrever(nota));
}

TEST_F(DpsWriterTest, GoldenNoteWithIbsCbsGroupDeductionsAndWithholdings) {
    TNFSe nota;
    testes::NotaBase(nota);
    // The three cases are applied to one note in the order of the table, not of the condition, so
    // a later one can overwrite fields of an earlier one. Renaming a case or moving it in the
    // table can change this golden file.
    for (const auto& c : CasosRepresentativos())
        if (std::string(c.nome) == "DeducoesComDocumentos" || std::string(c.nome) == "RetencoesFederais" ||
            std::string(c.nome) == "Substituicao")
            c.preparar(nota);
    // Applied last, on top of what the three cases set.
    testes::GrupoIBSCBSCompleto(nota);
    ConferirGolden("dps_ibscbs_v101", Escrever(nota));
}

TEST(DpsIdTest, IdentifierByMunicipalityRegistrationSeriesAndNumber) {
    // Neighbouring literals join into one string and show the parts and their widths: municipality
    // 7, kind 1, registration 14, series 5, number 15. The mask is removed, series 1 becomes 00001
    // and 42 is filled to 15 digits. The prefix DPS is not part of the result.
    EXPECT_EQ(TNFSeW_PadraoNacional::MontarIdDPS("4106902", "11.222.333/0001-81", "1", "42"),
              "4106902" "2" "11222333000181" "00001" "000000000000042");
    // Eleven digits make the kind 1 instead of 2, and three zeros in front bring the CPF to the
    // same 14 places. A series already at its width is left alone.
    EXPECT_EQ(TNFSeW_PadraoNacional::MontarIdDPS("4106902", "529.982.247-25", "00001", "42"),
              "4106902" "1" "00052998224725" "00001" "000000000000042");
    // An alphanumeric CNPJ keeps its letters, typed in either case.
    EXPECT_EQ(TNFSeW_PadraoNacional::MontarIdDPS("4106902", "12.abc.345/01DE-35", "1", "42"),
              "4106902" "2" "12ABC34501DE35" "00001" "000000000000042");
    // Parts longer than their width keep their first characters.
    EXPECT_EQ(TNFSeW_PadraoNacional::MontarIdDPS("41069021", "11222333000181", "123456", "1234567890123456"),
              "4106902" "2" "11222333000181" "12345" "123456789012345");
}

TEST_F(DpsWriterTest, IdComesFromTheIssuerOfTheConfigurationAndSeriesIsWrittenAsANumber) {
    TNFSe nota;
    testes::NotaBase(nota);
    nota.IdentificacaoRps.Serie = "00001";
    // Builds the writer by hand, since Escrever sets CNPJEmitente and would hide the fallback to
    // the provider's own registration.
    TNFSeW_PadraoNacional w(provedor_);
    w.NFSe = &nota;
    w.CodMunEmit = 4106902;
    w.VersaoNFSe = TVersaoNFSe::ve101;
    ASSERT_TRUE(w.GerarXml());
    // No CNPJEmitente: the prestador's CNPJ, masked as typed.
    EXPECT_EQ(nota.InfID.ID, "DPS4106902211222333000181" "00001" "000000000000042");
    const std::string xml = w.Document().Xml();
    EXPECT_NE(xml.find("<serie>1</serie>"), std::string::npos);
    // substr(3) drops the letters DPS: the file name holds the 42 digits alone.
    EXPECT_EQ(w.ObterNomeArquivo(), nota.InfID.ID.substr(3) + ".xml");

    // A series that is not a number does not stop the writing: it becomes 0 in the document. The
    // alert it raises is checked in the test of series and number.
    nota.IdentificacaoRps.Serie = "A1";
    ASSERT_TRUE(w.GerarXml());
    EXPECT_NE(w.Document().Xml().find("<serie>0</serie>"), std::string::npos);
}

// A plain text search, markup included. A fragment with several tags therefore also checks their
// order and that nothing, not even white space, stands between them.
bool Tem(const std::string& xml, const std::string& trecho) { return xml.find(trecho) != std::string::npos; }

TEST_F(DpsWriterTest, GroupRules) {
    // One rule: a change to the base note, fragments that must all be in the XML and fragments
    // that must not appear. The version comes last with a default, so only cases for 1.00 have to
    // give it.
    struct Regra {
        const char* nome;
        std::function<void(TNFSe&)> preparar;
        std::vector<std::string> presentes;
        std::vector<std::string> ausentes;
        TVersaoNFSe versao = TVersaoNFSe::ve101;
    };
    const std::vector<Regra> regras = {
        {"prestador emitente sem nome nem endereco", [](TNFSe&) {}, {"<prest><CNPJ>11222333000181</CNPJ>"},
         {"<prest><CNPJ>11222333000181</CNPJ><IM>1234567</IM><xNome>"}},
        {"tomador emitente: prestador com nome e endereco", [](TNFSe& n) { n.tpEmit = TtpEmit::teTomador; },
         {"<IM>1234567</IM><xNome>EMPRESA TESTE TALVANE LTDA</xNome><end><endNac><cMun>4106902</cMun>"
          "<CEP>80020310</CEP></endNac>"},
         {}},
        {"tomador sem razao social", [](TNFSe& n) { n.Tomador.RazaoSocial.clear(); }, {}, {"<toma>"}},
        {"intermediario sem razao social",
         [](TNFSe& n) { n.Intermediario.Identificacao.CpfCnpj = "11222333000181"; }, {}, {"<interm>"}},
        {"percentual de deducao vence o valor",
         [](TNFSe& n) {
             // Both fields are filled so that the rule has something to decide: the percentage is
             // written as pDR and the 100 appears nowhere as vDR.
             n.Servico.Valores.AliquotaDeducoes = 10;
             n.Servico.Valores.ValorDeducoes = 100;
         },
         {"<vDedRed><pDR>10.00</pDR></vDedRed>"}, {"<vDR>"}},
        {"MEI sem tribFed e so indTotTrib",
         [](TNFSe& n) {
             n.OptanteSN = TOptanteSN::osnOptanteMEI;
             n.Servico.Valores.totTrib.indTotTrib = TindTotTrib::indNao;
             // Filled on purpose: the group must be absent because of the MEI option, not for lack
             // of data.
             n.Servico.Valores.tribFed.CST = TCST::cst01;
         },
         {"<totTrib><indTotTrib>0</indTotTrib></totTrib>"}, {"<tribFed>"}},
        {"tributos nao informados: indTotTrib 0, nunca zeros",
         [](TNFSe& n) {
             n.OptanteSN = TOptanteSN::osnNaoOptante;
             // Clears whatever NotaBase put in the group, so the case depends only on the fields
             // set after it.
             n.Servico.Valores.totTrib = {};
             n.Servico.Valores.totTrib.indTotTrib = TindTotTrib::indNao;
         },
         {"<totTrib><indTotTrib>0</indTotTrib></totTrib>"}, {"<vTotTrib>", "<pTotTrib>"}},
        {"nada declarado (indTotTrib 1 e zeros): nao informados",
         [](TNFSe& n) { n.Servico.Valores.totTrib = {}; },
         {"<totTrib><indTotTrib>0</indTotTrib></totTrib>"}, {"<vTotTrib>", "<pTotTrib>"}},
        {"valores informados",
         [](TNFSe& n) {
             n.Servico.Valores.totTrib = {};
             // One amount is enough to choose vTotTrib; the two left unset are then written as
             // 0.00 and indTotTrib disappears.
             n.Servico.Valores.totTrib.vTotTribMun = 36.25;
         },
         {"<totTrib><vTotTrib><vTotTribFed>0.00</vTotTribFed><vTotTribEst>0.00</vTotTribEst>"
          "<vTotTribMun>36.25</vTotTribMun></vTotTrib></totTrib>"},
         {"<indTotTrib>"}},
        {"ME/EPP sem percentual do Simples e nao informados",
         [](TNFSe& n) {
             n.OptanteSN = TOptanteSN::osnOptanteMEEPP;
             n.Servico.Valores.totTrib = {};
             n.Servico.Valores.totTrib.indTotTrib = TindTotTrib::indNao;
         },
         {"<totTrib><indTotTrib>0</indTotTrib></totTrib>"}, {"<vTotTrib>"}},
        {"percentuais informados",
         [](TNFSe& n) {
             n.Servico.Valores.totTrib = {};
             // The same choice for percentages: two given, and the state one is filled with 0.00.
             n.Servico.Valores.totTrib.pTotTribFed = 13.45;
             n.Servico.Valores.totTrib.pTotTribMun = 2;
         },
         {"<totTrib><pTotTrib><pTotTribFed>13.45</pTotTribFed><pTotTribEst>0.00</pTotTribEst>"
          "<pTotTribMun>2.00</pTotTribMun></pTotTrib></totTrib>"},
         {"<indTotTrib>"}},
        {"CST 00 so com CST e tipo de retencao",
         [](TNFSe& n) {
             n.Servico.Valores.tribFed.CST = TCST::cst00;
             n.Servico.Valores.tribFed.tpRetPisCofins = TtpRetPisCofins::trpcNaoRetido;
             // A base that must be dropped: CST 00 keeps only itself and the kind of withholding.
             n.Servico.Valores.tribFed.vBCPisCofins = 10;
         },
         {"<piscofins><CST>00</CST><tpRetPisCofins>2</tpRetPisCofins></piscofins>"}, {"<vBCPisCofins>"}},
        {"locacao so em 1.00",
         [](TNFSe& n) {
             // The same data as in the next case. Here, in 1.01, the group is left out; there, in
             // 1.00, it is written.
             n.Servico.Locacao.extensao = "120";
             n.Servico.Locacao.nPostes = 4;
         },
         {}, {"<lsadppu>"}},
        {"locacao em 1.00",
         [](TNFSe& n) {
             n.Servico.Locacao.extensao = "120";
             n.Servico.Locacao.nPostes = 4;
         },
         {"<lsadppu><categ>1</categ><objeto>1</objeto><extensao>120</extensao><nPostes>4</nPostes></lsadppu>"},
         {},
         TVersaoNFSe::ve100},
        {"IBSCBS nunca em 1.00", [](TNFSe& n) { testes::GrupoIBSCBSCompleto(n); }, {}, {"<IBSCBS>"},
         TVersaoNFSe::ve100},
        {"tomador estrangeiro com endExt e pais ISO",
         [](TNFSe& n) {
             // Without a municipality code and with a foreign country, the address takes the
             // endExt branch. The numeric 2496 comes out as US, and the fields lose their national
             // meaning: CEP becomes cEndPost and UF becomes xEstProvReg.
             n.Tomador.Endereco.CodigoMunicipio.clear();
             n.Tomador.Endereco.CodigoPais = 2496;
             n.Tomador.Endereco.CEP = "10118";
             n.Tomador.Endereco.xMunicipio = "New York";
             n.Tomador.Endereco.UF = "NY";
         },
         {"<end><endExt><cPais>US</cPais><cEndPost>10118</cEndPost><xCidade>New York</xCidade>"
          "<xEstProvReg>NY</xEstProvReg></endExt>"},
         {}},
        {"descricao: quebras como LF, | e barra invertida como digitados",
         [](TNFSe& n) { n.Servico.Discriminacao = "linha 1|linha 2\r\nlinha 3\rC:\\nova"; },
         {"<xDescServ>linha 1|linha 2\nlinha 3\nC:\\nova</xDescServ>"}, {"&#10;"}},
        {"descricao: linhas em branco mantidas, quebras nas pontas nao",
         [](TNFSe& n) { n.Servico.Discriminacao = "\r\nlinha 1\r\n\r\n\nlinha 2; fim\r\n\n"; },
         {"<xDescServ>linha 1\n\n\nlinha 2; fim</xDescServ>"}, {}},
        {"informacao complementar: uma linha, cada quebra como o marcador, nenhum nas pontas",
         [](TNFSe& n) { n.Servico.infoCompl.xInfComp = "Obra 12; etapa 3\r\nlote 4\nlote 5\rfim\r\n"; },
         {"<xInfComp>Obra 12; etapa 3|lote 4|lote 5|fim</xInfComp>"}, {"fim|", "\nlote"}},
        // Where the layout needs one part of a choice, the writer writes it and alerts its empty field.
        {"prestador sem CEP em 1.01: endNac com CEP vazio",
         [](TNFSe& n) {
             // The provider's name and address are written only when somebody else issues the
             // note, so without this line the empty CEP would not show at all.
             n.tpEmit = TtpEmit::teTomador;
             n.Prestador.Endereco.CEP.clear();
         },
         {"<end><endNac><cMun>4106902</cMun><CEP></CEP></endNac><xLgr>"}, {}},
        {"prestador sem CEP em 1.00: endereco sem a parte nacional",
         [](TNFSe& n) {
             // The same note as in the case before, in the other version: 1.00 leaves out endNac
             // and starts at xLgr, where 1.01 writes endNac with an empty CEP.
             n.tpEmit = TtpEmit::teTomador;
             n.Prestador.Endereco.CEP.clear();
         },
         {"<xNome>EMPRESA TESTE TALVANE LTDA</xNome><end><xLgr>Rua XV de Novembro</xLgr>"}, {},
         TVersaoNFSe::ve100},
        {"documento de deducao sem referencia",
         [](TNFSe& n) {
             auto& d = n.Servico.Valores.DocDeducao.New();
             // Only the date is given. With no key or number to choose by, the document takes nDoc
             // and leaves it empty.
             d.dtEmiDoc = EncodeDate(2026, 1, 5);
         },
         {"<docDedRed><nDoc></nDoc><tpDedRed>1</tpDedRed>"}, {}},
        {"documento reembolsado sem referencia",
         [](TNFSe& n) {
             testes::GrupoIBSCBSCompleto(n);
             // The completed group brings at least one document, identified by a national key.
             // Once the key is cleared it is written as docOutro with empty fields, not dropped.
             n.IBSCBS.valores.gReeRepRes.documentos[0].dFeNacional.ChaveDFe.clear();
         },
         {"<documentos><docOutro><nDoc></nDoc><xDoc></xDoc></docOutro><fornec>"}, {}},
        {"evento no Brasil com UF: CEP; sem pais e com UF: exterior",
         [](TNFSe& n) {
             n.Servico.Evento.xNome = "Feira";
             // The country decides first: with 1058 the address is national even though the state
             // is filled, and the CEP loses its hyphen.
             n.Servico.Evento.Endereco.CodigoPais = 1058;
             n.Servico.Evento.Endereco.UF = "PR";
             n.Servico.Evento.Endereco.CEP = "80020-310";
         },
         {"<dtFim></dtFim><end><CEP>80020310</CEP>"}, {"<endExt>"}},
        {"evento no exterior",
         [](TNFSe& n) {
             n.Servico.Evento.xNome = "Fair";
             // No country code is set here, so the filled state is what marks the event as abroad.
             n.Servico.Evento.Endereco.UF = "Bavaria";
             n.Servico.Evento.Endereco.CEP = "80331";
             n.Servico.Evento.Endereco.xMunicipio = "Munich";
         },
         {"<end><endExt><cEndPost>80331</cEndPost><xCidade>Munich</xCidade><xEstProvReg>Bavaria</xEstProvReg>"},
         {}},
        {"telefone so com digitos", [](TNFSe&) {}, {"<fone>4133334444</fone>"}, {}},
        {"sem IBSCBS quando nada do grupo foi preenchido", [](TNFSe& n) { n.IBSCBS.cIndOp = "100301"; }, {},
         {"<IBSCBS>"}},
    };
    for (const auto& r : regras) {
        SCOPED_TRACE(r.nome);
        TNFSe nota;
        testes::NotaBase(nota);
        r.preparar(nota);
        // The alerts are not asked for: several cases leave required fields empty on purpose, and
        // only the XML is checked.
        const std::string xml = Escrever(nota, r.versao);
        for (const auto& p : r.presentes) EXPECT_TRUE(Tem(xml, p)) << p << "\n" << xml;
        for (const auto& a : r.ausentes) EXPECT_FALSE(Tem(xml, a)) << a << "\n" << xml;
    }
}

TEST_F(DpsWriterTest, EmissionDateTimeWithTheServiceOffsetInWholeHours) {
    TNFSe nota;
    testes::NotaBase(nota);
    // A time kept as a double that lies a hair below the hour still prints the hour.
    nota.DataEmissaoRps = EncodeDate(2026, 1, 15) + 10.0 / 24.0;
    EXPECT_TRUE(Tem(Escrever(nota), "<dhEmi>2026-01-15T10:00:00-03:00</dhEmi>"));

    // Zero means no date: dhEmi is then taken from DataEmissao. The 400 milliseconds of the next
    // line do not appear in the text.
    nota.DataEmissaoRps = 0;
    nota.DataEmissao = EncodeDateTime(2026, 1, 16, 8, 5, 9, 400);
    EXPECT_TRUE(Tem(Escrever(nota), "<dhEmi>2026-01-16T08:05:09-03:00</dhEmi>"));

    // An offset with minutes is written as the same instant with a whole-hour offset.
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "+05:30"});
    // 08:05:09 at +05:30 is 02:35:09 in UTC, which is 07:35:09 at +05:00. Cutting the minutes off
    // the offset alone would move the instant by half an hour.
    EXPECT_TRUE(Tem(Escrever(nota), "<dhEmi>2026-01-16T07:35:09+05:00</dhEmi>"));
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:30"});
    // With a negative offset the clock moves the other way: 08:05:09 at -03:30 is 11:35:09 in UTC,
    // so 08:35:09 at -03:00.
    EXPECT_TRUE(Tem(Escrever(nota), "<dhEmi>2026-01-16T08:35:09-03:00</dhEmi>"));
}

TEST_F(DpsWriterTest, ProblemsBecomeAlertsAndTheDpsIsStillWritten) {
    TNFSe nota;
    testes::NotaBase(nota);
    // Several independent faults in one note, so the test also shows that an alert does not stop
    // the ones after it.
    nota.Competencia = 0;
    nota.verAplic = std::string(21, 'x');
    nota.Servico.ItemListaServico = "0101";
    nota.Servico.infoCompl.xInfComp = "Info";
    // 100 items, one more than the 99 the alert names. The count at the end shows that the item in
    // excess is written as well and nothing is cut.
    for (int i = 0; i < 100; ++i) nota.Servico.infoCompl.gItemPed.New().xItemPed = std::to_string(i + 1);
    std::string alertas;
    const std::string xml = Escrever(nota, TVersaoNFSe::ve101, &alertas);
    EXPECT_TRUE(Tem(xml, "<dCompet></dCompet>"));
    EXPECT_TRUE(Tem(alertas, "ID:#1/dCompet() - Nenhum valor informado.\n"));
    EXPECT_TRUE(Tem(alertas, "/verAplic() - Tamanho maior que o máximo permitido [xxxxxxxxxxxxxxxxxxxxx]."));
    EXPECT_TRUE(Tem(alertas, "/cTribNac() - Tamanho menor que o mínimo permitido [0101]."));
    EXPECT_TRUE(Tem(alertas, "/xItemPed() - Número de ocorrências maior que o máximo permitido - Máximo 99."));
    std::size_t itens = 0;
    for (auto p = xml.find("<xItemPed>"); p != std::string::npos; p = xml.find("<xItemPed>", p + 1)) ++itens;
    EXPECT_EQ(itens, 100u);
}

TEST_F(DpsWriterTest, SeriesAndNumberTheLayoutCannotTakeAreAlerted) {
    // `alertas` is the complete expected text, not a fragment: it also fixes the order, series
    // before number, and that nothing else is reported. Zeros in front are accepted in the series
    // but not in the number, and spaces around the series do no harm.
    const struct {
        const char* serie;
        const char* numero;
        const char* alertas;
    } casos[] = {
        {"00001", "42", ""},
        {" 1 ", "900000000000001", ""},
        {"A1", "42", "TAG:serie ID:#1/serie() - Conteúdo inválido.\n"},
        {"1", "0042", "TAG:nDPS ID:#1/nDPS() - Conteúdo inválido.\n"},
        {"1", "A42", "TAG:nDPS ID:#1/nDPS() - Conteúdo inválido.\n"},
        {"1-A", "4 2",
         "TAG:serie ID:#1/serie() - Conteúdo inválido.\nTAG:nDPS ID:#1/nDPS() - Conteúdo inválido.\n"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.serie) + "/" + c.numero);
        TNFSe nota;
        testes::NotaBase(nota);
        nota.IdentificacaoRps.Serie = c.serie;
        nota.IdentificacaoRps.Numero = c.numero;
        std::string alertas;
        const std::string xml = Escrever(nota, TVersaoNFSe::ve101, &alertas);
        // An exact comparison works because the rest of the base note raises no alert of its own.
        EXPECT_EQ(alertas, c.alertas);
        // Alert-free values are the ones the layout takes.
        if (std::string(c.alertas).empty()) {
            // Ties the alerts to the schema: a value the writer lets through without an alert must
            // also be accepted by the package.
            EXPECT_EQ(ErrosDeSchema(xml, TVersaoNFSe::ve101), "");
        }
    }
}

TEST_F(DpsWriterTest, ManyDeductionDocumentsAreAllWrittenWithOneAlert) {
    TNFSe nota;
    testes::NotaBase(nota);
    // One document above the limit of 1000 that the alert states, each with its own number.
    for (int i = 0; i < 1001; ++i) {
        auto& d = nota.Servico.Valores.DocDeducao.New();
        d.nDocFisc = std::to_string(i);
        d.dtEmiDoc = EncodeDate(2026, 1, 5);
        d.vDedutivelRedutivel = d.vDeducaoReducao = 1;
    }
    std::string alertas;
    const std::string xml = Escrever(nota, TVersaoNFSe::ve101, &alertas);
    std::size_t n = 0;
    for (auto p = xml.find("<docDedRed>"); p != std::string::npos; p = xml.find("<docDedRed>", p + 1)) ++n;
    EXPECT_EQ(n, 1001u);
    // Compared whole: the excess is reported once for the group, not for each document, and the
    // documents themselves raise nothing.
    EXPECT_EQ(alertas, "TAG:docDedRed ID:#1/docDedRed() - Número de ocorrências maior que o máximo permitido - "
                       "Máximo 1000.\n");
}

TEST_F(DpsWriterTest, WritingAgainResetsAlertsDocumentAndDefaults) {
    TNFSe nota;
    testes::NotaBase(nota);
    // Ensures there is an alert to repeat. With an empty list, the comparison after the second run
    // would hold even if the first alerts were never cleared or never raised again.
    nota.Competencia = 0;
    TNFSeW_PadraoNacional w(provedor_);
    w.NFSe = &nota;
    w.CodMunEmit = 4106902;
    // A value GerarXml must put back to its default, as the check right after the call shows.
    w.TagIBSCBS = "outro";
    ASSERT_TRUE(w.GerarXml());
    EXPECT_EQ(w.TagIBSCBS, "IBSCBS");
    // A copy, not a reference: the second run rebuilds the writer's list, and a reference would
    // compare it with itself. If alerts accumulated, the second list would be longer.
    const auto primeira = w.ListaDeAlertas;
    const std::string xml = w.Document().Xml();
    ASSERT_TRUE(w.GerarXml());
    EXPECT_EQ(w.ListaDeAlertas, primeira);
    EXPECT_EQ(w.Document().Xml(), xml);
}

TEST_F(DpsWriterTest, NamespaceAndIdAttributeComeFromTheProvider) {
    TNFSe nota;
    testes::NotaBase(nota);
    // Changes only this test's double, since each test has its own fixture object.
    provedor_.Msg.LoteRps.xmlns = "urn:outro";
    // Without an identifier name, infDPS is written with no attribute, as the expected text shows.
    provedor_.Geral.Identificador = "";
    const std::string xml = Escrever(nota);
    // rfind with position 0 can match only at the very start, so this is a prefix test: nothing,
    // not even an XML declaration, may stand before the DPS element.
    EXPECT_EQ(xml.rfind("<DPS xmlns=\"urn:outro\" versao=\"1.01\"><infDPS><tpAmb>2</tpAmb>", 0), 0u) << xml;
}

}  // namespace
}  // namespace talvane
