// The NFS-e writer base: defaults and the provider's parameters, the national service list, the
// folding of service items into the description, and the rules of the IBS/CBS group.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "infra/exceptions.h"
#include "nfse/xml/dps_writer_nacional.h"
#include "nfse/xml/nfse_writer.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/nfse/xml/provider_double.h"

namespace talvane {
namespace {

using testes::TProvedorDuplo;

TEST(NFSeWriterTest, DefaultsOfAFreshWriter) {
    TProvedorDuplo p;
    TNFSeWClass w(p);
    EXPECT_EQ(w.TagIBSCBS, "IBSCBS");
    EXPECT_EQ(w.TagCST, "CST");
    EXPECT_EQ(w.TagCSTReg, "CSTReg");
    EXPECT_EQ(w.NrOcorrindFinal, 0);
    EXPECT_EQ(w.NrOcorrtpOper, 0);
    EXPECT_EQ(w.NrOcorrcCredPres, 0);
    for (int n : {w.NrOcorrindDest, w.NrOcorrCST, w.NrOcorrCSTReg, w.NrOcorrtpAmb, w.NrOcorrfinNFSe, w.NrOcorrcIndOp,
                  w.NrOcorrnNFSe})
        EXPECT_EQ(n, 1);
    EXPECT_EQ(w.FormatoAliq, TNorqTipoCampo::tcDe4);
    EXPECT_EQ(w.TamMinimo, 1);
    EXPECT_EQ(w.FormatoItemListaServico, TFormatoItemListaServico::filsComFormatacao);
    EXPECT_TRUE(w.Opcoes().AjustarTagNro);
    EXPECT_EQ(w.Opcoes().DecimalChar, '.');
    EXPECT_EQ(w.ConteudoTxt(), "");
}

TEST(NFSeWriterTest, ProviderParametersChooseTheFormats) {
    TProvedorDuplo p;
    // Each parameter here is a name and a colon with no value, so being present is enough to
    // switch it on. NaoFormatarItemServico and FormatarItemServicoNaoSeAplica are both given on
    // purpose: filsNaoSeAplica is the expected result, so the second wins. The parameters go in
    // before the writer is built because the formats are checked straight after construction.
    p.Geral.Params.AsString("NaoFormatarItemServico:|FormatarItemServicoNaoSeAplica:|Aliquota2Casas:|Dividir100:");
    TNFSeWClass w(p);
    EXPECT_EQ(w.FormatoItemListaServico, TFormatoItemListaServico::filsNaoSeAplica);
    EXPECT_EQ(w.FormatoAliq, TNorqTipoCampo::tcDe2);
    EXPECT_TRUE(w.DivAliq100);
}

TEST(NFSeWriterTest, TheBaseWritesNothing) {
    TProvedorDuplo p;
    TNFSeWClass w(p);
    try {
        w.GerarXml();
        // Reached only if GerarXml returns normally. FAIL returns from the test instead of
        // throwing, so the catch below can't swallow it.
        FAIL();
    } catch (const ENorqNFSeException& e) {
        EXPECT_STREQ(e.what(), "TNFSeWClass.GerarXml, não implementado");
    }
}

TEST(NFSeWriterTest, ServiceListDescriptions) {
    TProvedorDuplo p;
    TNFSeWClass w(p);
    w.CarregarTabelaServicos(true);
    // The digits of the code pick the entry, and the two lengths are separate entries: 01.01.01
    // gives the accented text, 01.01 the unaccented one.
    EXPECT_EQ(w.DescricaoItemServico("01.01.01"), "Análise e desenvolvimento de sistemas.");
    EXPECT_EQ(w.DescricaoItemServico("01.01"), "Analise e desenvolvimento de sistemas.");
    EXPECT_EQ(w.DescricaoItemServico("40.01"), "Obras de arte sob encomenda.");
    EXPECT_EQ(w.DescricaoItemServico("99.01.01"), "Serviços sem a incidência de ISSQN e ICMS");  // as published
    // The lookup does not pad: 1.01 is not taken for 01.01, and an unknown or empty code gives an
    // empty text instead of an error.
    EXPECT_EQ(w.DescricaoItemServico("1.01"), "");
    EXPECT_EQ(w.DescricaoItemServico(""), "");
}

TEST(NFSeWriterTest, AUserServiceListReplacesTheEmbeddedOneWhenItExists) {
    // The process id in the folder name keeps test processes running at the same time from
    // deleting each other's file.
    const auto pasta = std::filesystem::temp_directory_path() / ("talvane-tab-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    const auto arq = pasta / "tab.ini";
    // A user's file in the Windows code page.
    std::ofstream(arq, std::ios::binary) << "[0101]\r\nDescricao=Programa\xE7\xE3o pr\xF3pria\r\n";

    TProvedorDuplo p;
    // The blanks around the path check that it is trimmed before the file is looked for.
    p.Geral.IniTabServicos = "  " + arq.string() + " ";
    TNFSeWClass w(p);
    w.CarregarTabelaServicos(true);
    EXPECT_EQ(w.DescricaoItemServico("01.01"), "Programação própria");
    // The user's file replaces the embedded list as a whole. A code it lacks has no description,
    // even where the embedded list has one.
    EXPECT_EQ(w.DescricaoItemServico("01.02"), "");

    TProvedorDuplo q;
    // A path that leads to no file is not an error: the embedded list is used, as the unaccented
    // text for 01.01 shows.
    q.Geral.IniTabServicos = (pasta / "nao-existe.ini").string();
    TNFSeWClass v(q);
    v.CarregarTabelaServicos(true);
    EXPECT_EQ(v.DescricaoItemServico("01.01"), "Analise e desenvolvimento de sistemas.");
    std::filesystem::remove_all(pasta);
}

TEST(NFSeWriterTest, ServiceItemsFoldedIntoTheDescription) {
    TProvedorDuplo p;
    TNFSe nota;
    // The first item is filled completely before the second New, so the test does not depend on
    // this reference surviving the growth of the list.
    auto& a = nota.Servico.ItemServico.New();
    a.Descricao = "Hora \"técnica\"";
    a.ItemListaServico = "01.07";
    a.Quantidade = 2;
    a.ValorUnitario = 150.5;
    a.ValorTotal = 301;
    a.BaseCalculo = 301;
    a.Aliquota = 2.5;
    auto& b = nota.Servico.ItemServico.New();
    b.Descricao = "Licença";
    b.ItemListaServico = "01.05";
    b.Quantidade = 1;
    b.ValorUnitario = 0.1;
    b.ValorTotal = 0.1;
    // This discount shows a difference between the formats: the JSON text has no field for it,
    // while the bracketed text writes it for each item, zero included.
    b.DescontoIncondicionado = 0.05;

    TNFSeWClass w(p);
    w.NFSe = &nota;
    w.FormatoDiscriminacao = TFormatoDiscriminacao::fdJson;
    w.FormatarDiscriminacao();
    // ValorTotal goes out as ValorServico, and amounts without a fraction have no decimal part
    // (301, not 301.00). Quotes inside a description are escaped here, but stand as they are in
    // the bracketed form.
    EXPECT_EQ(nota.Servico.Discriminacao,
              "[{\"Descricao\":\"Hora \\\"técnica\\\"\",\"ItemServico\":\"01.07\",\"Quantidade\":2,"
              "\"ValorUnitario\":150.5,\"ValorServico\":301,\"ValorBaseCalculo\":301,\"Aliquota\":2.5},"
              "{\"Descricao\":\"Licença\",\"ItemServico\":\"01.05\",\"Quantidade\":1,\"ValorUnitario\":0.1,"
              "\"ValorServico\":0.1,\"ValorBaseCalculo\":0,\"Aliquota\":0}]");

    // The same note is folded again. The text is built from the items and replaces the previous
    // one, so nothing of the JSON is left in it.
    w.FormatoDiscriminacao = TFormatoDiscriminacao::fdTabulado;
    // The decimal mark comes from the options: 150.5 becomes 150,5 and 0.05 becomes 0,05.
    w.Opcoes().DecimalChar = ',';
    w.FormatarDiscriminacao();
    EXPECT_EQ(nota.Servico.Discriminacao,
              "{[[Descricao=Hora \"técnica\"][ItemServico=01.07][Quantidade=2][ValorUnitario=150,5][ValorServico=301]"
              "[ValorBaseCalculo=301][Aliquota=2,5][DescontoIncondicionado=0]]"
              "[[Descricao=Licença][ItemServico=01.05][Quantidade=1][ValorUnitario=0,1][ValorServico=0,1]"
              "[ValorBaseCalculo=0][Aliquota=0][DescontoIncondicionado=0,05]]}");

    w.FormatoDiscriminacao = TFormatoDiscriminacao::fdConsolidado;
    w.FormatarDiscriminacao();
    // Each description is preceded by the provider's line break, so the text starts with one.
    // TProvedorDuplo sets that break to a backslash followed by the letter n, two characters and
    // not a real newline.
    EXPECT_EQ(nota.Servico.Discriminacao, "\\nHora \"técnica\"\\nLicença");

    // Without items the text already in the note must survive, since there is nothing to build a
    // new one from.
    TNFSe semItens;
    semItens.Servico.Discriminacao = "como estava";
    w.NFSe = &semItens;
    w.FormatarDiscriminacao();
    EXPECT_EQ(semItens.Servico.Discriminacao, "como estava");
}

TEST(NFSeWriterTest, IdentifiersFileNameAndHelpersOfOtherLayouts) {
    TProvedorDuplo p;
    TNFSe nota;
    nota.IdentificacaoRps.Numero = "00-42";
    nota.IdentificacaoRps.Serie = "A";
    TNFSeWClass w(p);
    w.NFSe = &nota;
    w.GerarIdRps();
    // Only the digits of the number are used, with their leading zeros: 00-42 gives 0042, and the
    // series A follows. Both generators write to the same InfID.ID, so the later call replaces the
    // earlier identifier.
    EXPECT_EQ(nota.InfID.ID, "Rps_0042A");
    w.GerarIdDeclaracao();
    EXPECT_EQ(nota.InfID.ID, "Dec_0042A");
    nota.InfID.ID = "DPS" + std::string(42, '7');
    // The file name is the identifier without its three-letter DPS prefix, which leaves the 42
    // digits.
    EXPECT_EQ(w.ObterNomeArquivo(), std::string(42, '7') + ".xml");

    // Codes that lost their leading zero are padded to an even length before the dots go in: 101
    // becomes 0101 and then 01.01, 10101 becomes 010101 and then 01.01.01.
    EXPECT_EQ(w.FormatarItemServico("101", TFormatoItemListaServico::filsComFormatacao), "01.01");
    EXPECT_EQ(w.FormatarItemServico("10101", TFormatoItemListaServico::filsComFormatacao), "01.01.01");
    EXPECT_EQ(w.FormatarItemServico("0101", TFormatoItemListaServico::filsSemFormatacao), "0101");
    EXPECT_EQ(w.FormatarItemServico("101", TFormatoItemListaServico::filsComFormatacaoSemZeroEsquerda), "1.01");
    EXPECT_EQ(w.FormatarItemServico("01.01", TFormatoItemListaServico::filsSemFormatacaoSemZeroEsquerda), "101");
    // filsNaoSeAplica hands the text back untouched, even when it holds more than digits.
    EXPECT_EQ(w.FormatarItemServico("1.01 x", TFormatoItemListaServico::filsNaoSeAplica), "1.01 x");
    // With false the fraction 0.05 is turned into the percentage 5; with true the percentage 5 is
    // turned into the fraction 0.05.
    EXPECT_DOUBLE_EQ(w.NormalizarAliquota(false, 0.05), 5);
    EXPECT_DOUBLE_EQ(w.NormalizarAliquota(true, 5), 0.05);

    // The punctuation is stripped first, and the 14 digits left select the Cnpj element.
    auto cnpj = w.GerarCpfCnpj("11.222.333/0001-81");
    EXPECT_EQ(cnpj->OuterXml(), "<CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>");
}

// ---- the IBS/CBS group, through the national writer that appends it ----

class IbsCbsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The time zone setting is shared by the whole process. It is saved here and put back in
        // TearDown so that the fixed -03:00 does not leak into other tests.
        fuso_ = GetTimeZoneSettings();
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
        testes::NotaBase(nota_);
    }
    void TearDown() override { SetTimeZoneSettings(fuso_); }

    // Returns the IBSCBS group as text, or an empty text if the document has none. Each call uses
    // a new writer but the same nota_, so changes to the note add up from call to call while
    // writer settings do not. With ajustar the result comes from the group written by hand, not
    // from the document.
    std::string Escrever(const std::function<void(TNFSeW_PadraoNacional&)>& ajustar = {}) {
        TNFSeW_PadraoNacional w(p_);
        w.NFSe = &nota_;
        w.VersaoNFSe = TVersaoNFSe::ve101;
        w.CodMunEmit = 4106902;
        w.GerarXml();
        if (ajustar) {
            ajustar(w);
            // GerarXml resets the switches, so the group is written again by hand.
            auto g = w.GrupoIBSCBS(nota_.IBSCBS);
            alertas_ = w.ListaDeAlertas;
            return g->OuterXml();
        }
        alertas_ = w.ListaDeAlertas;
        const std::string xml = w.Document().Xml();
        const auto ini = xml.find("<IBSCBS>");
        // The 9 is the length of the closing tag, which belongs to the result. The inner gIBSCBS
        // group can't be mistaken for this one, because the searched tags include the opening
        // angle bracket.
        return ini == std::string::npos ? std::string() : xml.substr(ini, xml.find("</IBSCBS>") + 9 - ini);
    }

    TProvedorDuplo p_;
    TNFSe nota_;
    std::vector<std::string> alertas_;

private:
    TTimeZoneSettings fuso_;
};

TEST_F(IbsCbsTest, OccurrenceDefaultsAndAnEmptyRequiredCode) {
    nota_.IBSCBS.valores.trib.gIBSCBS.CST = TCSTIBSCBS::cst000;
    nota_.IBSCBS.valores.trib.gIBSCBS.cClassTrib = "000001";
    nota_.IBSCBS.cIndOp = "100301";
    const std::string g = Escrever();
    // finNFSe, indFinal and indDest from their first values; tpOper with its empty code left out.
    EXPECT_EQ(g, "<IBSCBS><finNFSe>0</finNFSe><indFinal>1</indFinal><cIndOp>100301</cIndOp><indDest>0</indDest>"
                 "<valores><trib><gIBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib></gIBSCBS></trib></valores>"
                 "</IBSCBS>");
    EXPECT_TRUE(alertas_.empty());
}

TEST_F(IbsCbsTest, GroupRules) {
    auto& ib = nota_.IBSCBS;
    ib.valores.trib.gIBSCBS.CST = TCSTIBSCBS::cst000;
    ib.valores.trib.gIBSCBS.cClassTrib = "000001";
    ib.cIndOp = "100301";
    ib.dest.xNome = "Destinatário";
    ib.dest.CNPJCPF = "11444777000161";
    // Dropping the recipient needs the callback, since a switch set before GerarXml would be
    // reset.
    EXPECT_EQ(Escrever([](TNFSeW_PadraoNacional& w) { w.GerarDest = false; }).find("<dest>"), std::string::npos);
    // The 14 digits select the CNPJ element, and the name loses its accent on the way out.
    EXPECT_NE(Escrever().find("<dest><CNPJ>11444777000161</CNPJ><xNome>Destinatario</xNome></dest>"),
              std::string::npos);

    ib.imovel.ender.xLgr = "Rua";
    // A street alone does not produce the property group; it appears once a foreign address or a
    // CEP is filled in as well.
    EXPECT_EQ(Escrever().find("<imovel>"), std::string::npos);
    ib.imovel.ender.endExt.cEndPost = "1000-100";
    ib.imovel.ender.endExt.xCidade = "Lisboa";
    ib.imovel.ender.endExt.xEstProvReg = "Lisboa";
    EXPECT_NE(Escrever().find("<imovel><end><endExt><cEndPost>1000-100</cEndPost><xCidade>Lisboa</xCidade>"
                              "<xEstProvReg>Lisboa</xEstProvReg></endExt><xLgr>Rua</xLgr>"),
              std::string::npos);
    ib.imovel.ender.CEP = "80020310";
    // With both present the CEP wins: the foreign address is still set in the note, but xLgr
    // follows the CEP directly.
    EXPECT_NE(Escrever().find("<imovel><end><CEP>80020310</CEP><xLgr>Rua</xLgr>"), std::string::npos);

    ib.valores.trib.gIBSCBS.gTribRegular.CSTReg = TCSTIBSCBS::cst200;
    // The regular taxation group needs its classification code too. A CSTReg on its own is left
    // out.
    EXPECT_EQ(Escrever().find("<gTribRegular>"), std::string::npos);
    ib.valores.trib.gIBSCBS.gTribRegular.cClassTribReg = "200001";
    EXPECT_NE(Escrever().find("<gTribRegular><CSTReg>200</CSTReg><cClassTribReg>200001</cClassTribReg>"),
              std::string::npos);
    EXPECT_NE(Escrever([](TNFSeW_PadraoNacional& w) { w.TagCSTReg = "CSTRegX"; }).find("<CSTRegX>200</CSTRegX>"),
              std::string::npos);
}

TEST_F(IbsCbsTest, ListLimitsOnlyAddAlerts) {
    auto& ib = nota_.IBSCBS;
    ib.valores.trib.gIBSCBS.CST = TCSTIBSCBS::cst000;
    ib.valores.trib.gIBSCBS.cClassTrib = "000001";
    ib.cIndOp = "100301";
    // One more than the allowed maximum in each list: 100 against 99 here, 1001 against 1000
    // below.
    for (int i = 0; i < 100; ++i) ib.gRefNFSe.New().refNFSe = std::string(50, '1');
    for (int i = 0; i < 1001; ++i) {
        auto& d = ib.valores.gReeRepRes.documentos.New();
        d.docOutro.nDoc = "1";
        d.docOutro.xDoc = "Recibo";
        d.dtEmiDoc = d.dtCompDoc = EncodeDate(2026, 1, 1);
        d.vlrReeRepRes = 1;
    }
    const std::string g = Escrever();
    std::size_t refs = 0, docs = 0;
    for (auto q = g.find("<refNFSe>"); q != std::string::npos; q = g.find("<refNFSe>", q + 1)) ++refs;
    for (auto q = g.find("<documentos>"); q != std::string::npos; q = g.find("<documentos>", q + 1)) ++docs;
    // Going over a limit does not cut the list; every entry is still written.
    EXPECT_EQ(refs, 100u);
    EXPECT_EQ(docs, 1001u);
    // One alert for each list that is too long, not one for each surplus entry.
    ASSERT_EQ(alertas_.size(), 2u);
    EXPECT_EQ(alertas_[0], "TAG:gRefNFSe ID:BB02/gRefNFSe(Chave da NFS-e referenciada) - Número de ocorrências maior "
                           "que o máximo permitido - Máximo 99.");
    EXPECT_EQ(alertas_[1], "TAG:documentos ID:#1/documentos() - Número de ocorrências maior que o máximo permitido - "
                           "Máximo 1000.");
}

}  // namespace
}  // namespace talvane
