/*
 * Checks the base reader's helpers: loading and repairing text, normalising service codes,
 * describing them from a service list, and turning a structured description into service items.
 * The fixture joins one note, one provider and one reader that already holds a short service list.
 * LerDiscriminacao connects most of the pieces: it parses JSON or bracketed text, normalises each
 * code, looks up its description, fills in missing amounts and appends the items to the note. It
 * also reports through the provider's DetalharServico flag whether items were found. Tests that
 * need another list source or other parameters build a second reader after changing the provider.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "infra/exceptions.h"
#include "platform/files.h"
#include "nfse/xml/nfse_reader.h"
#include "tests/nfse/xml/reader_provider.h"

namespace talvane {
namespace {

// Three sections with digits-only names make up the service list, so most tests know exactly which
// codes have a description and do not depend on the embedded list.
class LeitorBase : public ::testing::Test {
protected:
    LeitorBase() : leitor(provedor) {
        leitor.NFSe = &nota;
        leitor.ParamsTab({"[0701]", "Descricao=Servicos de engenharia", "[1401]", "Descricao=Lubrificacao",
                          "[010101]", "Descricao=Análise e desenvolvimento de sistemas."});
    }
    // The order of these members matters: they are initialised as declared, and the reader's
    // constructor receives the provider. They are destroyed in reverse, so the reader goes before
    // the note it points to.
    teste::TProvedorLeitura provedor;
    TNFSe nota;
    TNFSeRClass leitor;
};

TEST_F(LeitorBase, BaseReaderReadsNoLayout) {
    leitor.Arquivo = "<DPS/>";
    try {
        leitor.LerXml();
        FAIL();
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "TNFSeRClass.LerXml, não implementado");
    }
}

TEST_F(LeitorBase, CreatingAReaderSetsThePrintingFlagFromTheParams) {
    // The fixture's reader was built without the parameter, so the flag is on. Building another
    // reader after the parameter is set turns it off in the shared provider configuration.
    EXPECT_TRUE(provedor.ConfigGeral().ImprimirLocalPrestServ);
    provedor.ConfigGeral().Params.AsString("NaoImprimirLocalPrestServ:1");
    TNFSeRClass outro(provedor);
    EXPECT_FALSE(provedor.ConfigGeral().ImprimirLocalPrestServ);
    EXPECT_EQ(outro.Document(), nullptr);
}

TEST_F(LeitorBase, CnpjOrCpf) {
    TNorqXmlDocument d;
    // The three nodes cover a blank CNPJ that gives way to the CPF, both filled in, where the CNPJ
    // wins, and neither. A missing node is read like an empty one.
    d.LoadFromXml("<r><a><CNPJ> </CNPJ><CPF>12345678909</CPF></a><b><CNPJ>11222333000181</CNPJ>"
                  "<CPF>12345678909</CPF></b><c/></r>");
    const auto& filhos = d.Root()->Childrens();
    EXPECT_EQ(leitor.ObterCNPJCPF(filhos.Find("a")), "12345678909");
    EXPECT_EQ(leitor.ObterCNPJCPF(filhos.Find("b")), "11222333000181");
    EXPECT_EQ(leitor.ObterCNPJCPF(filhos.Find("c")), "");
    EXPECT_EQ(leitor.ObterCNPJCPF(nullptr), "");
}

TEST_F(LeitorBase, ItemCodesAreNormalised) {
    // One or two digits are taken as a group and get item 01: 7 becomes 07.01, and the empty code
    // ends as 00.01. Five digits are padded and dotted, while a code already six digits long comes
    // back without dots.
    const std::pair<std::string, std::string> casos[] = {
        {"7", "07.01"},    {"14", "14.01"}, {"1401", "14.01"}, {"14.01", "14.01"},
        {"", "00.01"},     {"010101", "010101"}, {"10101", "01.01.01"}};
    for (const auto& [codigo, esperado] : casos) EXPECT_EQ(leitor.NormalizarCodigoItemLista(codigo), esperado) << codigo;

    // The long form only when the list describes it.
    leitor.ParamsTab({"[000701]", "Descricao=X"});
    // The same 7 gave 07.01 above, when the list had no section 000701.
    EXPECT_EQ(leitor.NormalizarCodigoItemLista("7"), "00.07.01");
}

TEST_F(LeitorBase, DescriptionsComeFromTheServiceList) {
    EXPECT_EQ(leitor.DescricaoItemServico("01.01.01"), "Análise e desenvolvimento de sistemas.");
    EXPECT_EQ(leitor.DescricaoItemServico("07.01"), "Servicos de engenharia");
    // Unlike the normalisation, the lookup adds no leading zero: 1.01 stays 101 and matches no
    // section.
    EXPECT_EQ(leitor.DescricaoItemServico("1.01"), "");
    EXPECT_EQ(leitor.DescricaoItemServico(""), "");
}

TEST_F(LeitorBase, LinesSetBeforeLoadingAreKept) {
    // Lines already present block the loading even with true: the fixture's three sections, two
    // lines each, remain.
    leitor.CarregarTabelaServicos(true);
    EXPECT_EQ(leitor.ParamsTab().size(), 6u);
    EXPECT_EQ(leitor.DescricaoItemServico("1401"), "Lubrificacao");
}

TEST_F(LeitorBase, AFileNamedByTheProviderFillsTheList) {
    const std::string arquivo = ::testing::TempDir() + "tab_servicos_leitor.ini";
    {
        FILE* f = std::fopen(arquivo.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The hex escape ends at the l because that is no hex digit. A letter from a to f right
        // after it would be read as part of the escape.
        const char texto[] = "; comentario\r\n[0101]\r\nDescricao=An\xE1lise\r\n";  // Windows-1252
        // The minus one leaves the terminating null of the literal out of the file.
        std::fwrite(texto, 1, sizeof texto - 1, f);
        std::fclose(f);
    }
    provedor.ConfigGeral().IniTabServicos = "  " + arquivo + " ";
    // A new reader is needed: the fixture's one already holds lines and would keep them instead of
    // reading the file.
    TNFSeRClass r(provedor);
    r.CarregarTabelaServicos(true);
    EXPECT_EQ(r.DescricaoItemServico("01.01"), "Análise");
    std::remove(arquivo.c_str());
}

TEST_F(LeitorBase, LoadingFromAFileOrAStream) {
    const std::string arquivo = ::testing::TempDir() + "leitor_carregar.xml";
    {
        FILE* f = std::fopen(arquivo.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const char texto[] = "\xEF\xBB\xBF<a>\n<b>ção</b>\r\n</a>";
        std::fwrite(texto, 1, sizeof texto - 1, f);
        std::fclose(f);
    }
    EXPECT_TRUE(leitor.CarregarArquivo(arquivo));
    // A file loses its byte order mark, each line end becomes CRLF, and the last line gets one
    // too.
    EXPECT_EQ(leitor.Arquivo, "<a>\r\n<b>ção</b>\r\n</a>\r\n");
    std::remove(arquivo.c_str());
    EXPECT_THROW(leitor.CarregarArquivo(arquivo), FileError);

    std::istringstream stream("xx<DPS/>");
    // Reading starts at the stream's current position, so the two leading letters are skipped.
    // Unlike the file, the stream's text gets no line end appended.
    stream.seekg(2);
    EXPECT_TRUE(leitor.CarregarArquivo(stream));
    EXPECT_EQ(leitor.Arquivo, "<DPS/>");
}

TEST_F(LeitorBase, TheEmbeddedListServesWhenNoLinesAreGiven) {
    // The fixture's lines would hide the embedded list, hence a reader without any.
    TNFSeRClass r(provedor);
    r.CarregarTabelaServicos(true);
    EXPECT_FALSE(r.ParamsTab().empty());
    EXPECT_EQ(r.NormalizarCodigoItemLista("10101"), "01.01.01");
    EXPECT_EQ(r.DescricaoItemServico("01.01.01"), "Análise e desenvolvimento de sistemas.");
    EXPECT_EQ(r.DescricaoItemServico("01.01"), "Analise e desenvolvimento de sistemas.");
    EXPECT_EQ(r.NormalizarCodigoItemLista("7"), "07.01");
}

TEST_F(LeitorBase, FirstBlock) {
    EXPECT_EQ(TNFSeRClass::ExtrairPrimeiroBloco(""), "");
    EXPECT_EQ(TNFSeRClass::ExtrairPrimeiroBloco("sem blocos"), "sem blocos");
    // Brackets of the same kind are counted, so the inner pair does not end the block.
    EXPECT_EQ(TNFSeRClass::ExtrairPrimeiroBloco("palavra [outra [dentro] mais] fim"), "[outra [dentro] mais]");
    // Only the kind that opened the block counts: the unmatched square bracket inside the braces
    // is ignored.
    EXPECT_EQ(TNFSeRClass::ExtrairPrimeiroBloco("a {b [c} d"), "{b [c}");
    // A block that never closes gives the whole text back, the same as a text without blocks.
    EXPECT_EQ(TNFSeRClass::ExtrairPrimeiroBloco("texto [nunca fechado"), "texto [nunca fechado");
}

TEST_F(LeitorBase, JsonDiscriminationMakesItems) {
    // New items are appended after existing ones, so the parsed items are at positions 1 and 2.
    nota.Servico.ItemServico.New().Descricao = "existente";
    leitor.LerDiscriminacao(
        R"([{"ItemServico":"14.01","Descricao":"A","Quantidade":2,"ValorUnitario":10,"Aliquota":5},)"
        R"({"Descricao":"B","Quantidade":"1,5","ValorUnitario":"2","ValorServico":4,"ValorISS":0.1234567}])");
    EXPECT_TRUE(provedor.ConfigGeral().DetalharServico);
    ASSERT_EQ(nota.Servico.ItemServico.Count(), 3);
    const auto& a = nota.Servico.ItemServico[1];
    EXPECT_EQ(a.ItemListaServico, "14.01");
    EXPECT_EQ(a.xItemListaServico, "Lubrificacao");
    EXPECT_EQ(a.Descricao, "A");
    // Without ValorServico the total is quantity times unit price, 2 × 10 = 20. The bases fall
    // back to that total, and the tax is 5% of it, 1.
    EXPECT_DOUBLE_EQ(a.ValorTotal, 20);
    EXPECT_DOUBLE_EQ(a.BaseCalculo, 20);
    EXPECT_DOUBLE_EQ(a.ValorBCINSS, 20);
    EXPECT_DOUBLE_EQ(a.ValorISS, 1);
    // Without a code of its own the service's code (empty here) stands in; amounts given as texts,
    // rounded to four places.
    const auto& b = nota.Servico.ItemServico[2];
    EXPECT_EQ(b.ItemListaServico, "00.01");
    EXPECT_DOUBLE_EQ(b.Quantidade, 1.5);
    // A total that is given is kept, although 1.5 × 2 would make 3.
    EXPECT_DOUBLE_EQ(b.ValorTotal, 4);
    EXPECT_DOUBLE_EQ(b.ValorISS, 0.1235);
}

TEST_F(LeitorBase, BracketDiscriminationMakesItems) {
    // Zeros count as missing: the total becomes 1 × 10.50, the base takes the total, and the tax
    // is 2% of 10.50, 0.21.
    leitor.LerDiscriminacao("{[[Descricao=A][ItemServico=7][Quantidade=1][ValorUnitario=10.50][ValorServico=0]"
                            "[ValorBaseCalculo=0][Aliquota=2][ValorISS=0]]}");
    EXPECT_TRUE(provedor.ConfigGeral().DetalharServico);
    ASSERT_EQ(nota.Servico.ItemServico.Count(), 1);
    const auto& i = nota.Servico.ItemServico[0];
    EXPECT_EQ(i.ItemListaServico, "07.01");
    EXPECT_EQ(i.xItemListaServico, "Servicos de engenharia");
    EXPECT_DOUBLE_EQ(i.ValorTotal, 10.5);
    EXPECT_DOUBLE_EQ(i.BaseCalculo, 10.5);
    EXPECT_DOUBLE_EQ(i.ValorISS, 0.21);
}

TEST_F(LeitorBase, ItemIssWithoutAValueIsTheCentsOfBaseTimesRate) {
    // Exact product rounded once: 6.505005 and 15.02505 round up to the next cent.
    leitor.LerDiscriminacao(R"([{"Descricao":"A","ValorServico":1000.77,"Aliquota":0.65},)"
                            R"({"Descricao":"B","ValorBaseCalculo":1001.67,"Aliquota":1.5},)"
                            R"({"Descricao":"C","ValorServico":1000,"Aliquota":0.6525}])");
    ASSERT_EQ(nota.Servico.ItemServico.Count(), 3);
    // Rounding in two stages would fail here: 6.505005 cut to four places is 6.5050, a tie that
    // goes to the even cent, 6.50.
    EXPECT_DOUBLE_EQ(nota.Servico.ItemServico[0].ValorISS, 6.51);
    EXPECT_DOUBLE_EQ(nota.Servico.ItemServico[1].ValorISS, 15.03);
    EXPECT_DOUBLE_EQ(nota.Servico.ItemServico[2].ValorISS, 6.52);  // 6.525: the tie goes to the even cent
}

TEST_F(LeitorBase, BracketFieldsShareOnePosition) {
    // The second item lacks ItemServico: it takes the third item's code and later fields, and the
    // third item gives no item of its own.
    leitor.LerDiscriminacao(
        "{[[Descricao=A][ItemServico=14][Quantidade=1][ValorUnitario=1][ValorServico=1][ValorBaseCalculo=1]"
        "[Aliquota=1][ValorISS=1]][[Descricao=B][Quantidade=2][ValorUnitario=2][ValorServico=2]"
        "[ValorBaseCalculo=2][Aliquota=2][ValorISS=2]][[Descricao=C][ItemServico=7][Quantidade=3]"
        "[ValorUnitario=3][ValorServico=3][ValorBaseCalculo=3][Aliquota=3][ValorISS=3]]}");
    ASSERT_EQ(nota.Servico.ItemServico.Count(), 2);
    EXPECT_EQ(nota.Servico.ItemServico[0].ItemListaServico, "14.01");
    const auto& b = nota.Servico.ItemServico[1];
    // Descricao is searched first and is still the second item's own. The search for ItemServico
    // then runs on to the third item, and the fields after it are read from there, so the quantity
    // is 3 and not 2.
    EXPECT_EQ(b.Descricao, "B");
    EXPECT_EQ(b.ItemListaServico, "07.01");
    EXPECT_DOUBLE_EQ(b.Quantidade, 3);
    EXPECT_DOUBLE_EQ(b.ValorISS, 3);
}

TEST_F(LeitorBase, BracketAmountsReadEitherMark) {
    leitor.LerDiscriminacao("{[[Descricao=X][ItemServico=1401][Quantidade=1.000,5][ValorUnitario=2,25]]}");
    ASSERT_EQ(nota.Servico.ItemServico.Count(), 1);
    // With both marks present the dot groups thousands and the comma is the decimal mark. The
    // total 1000.5 × 2.25 keeps its third decimal because it is not rounded to cents.
    EXPECT_DOUBLE_EQ(nota.Servico.ItemServico[0].Quantidade, 1000.5);
    EXPECT_DOUBLE_EQ(nota.Servico.ItemServico[0].ValorUnitario, 2.25);
    EXPECT_DOUBLE_EQ(nota.Servico.ItemServico[0].ValorTotal, 2251.125);
}

TEST_F(LeitorBase, PlainOrBrokenDescriptionsStayText) {
    const char* casos[] = {
        "Consultoria [parte 1] em sistemas",
        R"(Cliente pediu {"nota": [1, 2} revisão)",  // looks like JSON and does not parse
        R"([{"Descricao":"A"}, 3])",                 // not an array of objects
        R"({"Descricao": [1]})",                      // an object, not an array
    };
    for (const char* texto : casos) {
        // Set to true before each text, so that the check below proves the call itself turns the
        // flag off.
        provedor.ConfigGeral().DetalharServico = true;
        EXPECT_NO_THROW(leitor.LerDiscriminacao(texto)) << texto;
        EXPECT_FALSE(provedor.ConfigGeral().DetalharServico) << texto;
        EXPECT_EQ(nota.Servico.ItemServico.Count(), 0) << texto;
    }
}

TEST_F(LeitorBase, WellFormedTextsAreParsedAsTheyStand) {
    const std::string xml = "<DPS><x>a &lt;b&gt; &amp; c</x></DPS>";
    // The escaped markup must stay escaped: this text parses as it is, so the repair that would
    // decode it is not applied.
    EXPECT_EQ(leitor.PrepararXml(xml), xml);
    // Windows-1252 bytes become UTF-8.
    EXPECT_EQ(leitor.PrepararXml("<a>a\xE7\xE3o</a>"), "<a>ação</a>");
    EXPECT_EQ(leitor.PrepararXml("\xEF\xBB\xBF<a>ação</a>"), "<a>ação</a>");
}

TEST_F(LeitorBase, TextsThatDoNotParseGetTheOldRepair) {
    // The repair escapes the lone ampersand, leaves the existing &amp; alone, turns escaped tags
    // into real ones and replaces named entities with their characters.
    EXPECT_EQ(leitor.PrepararXml("<a>x & y &amp; z &lt;b&gt;1&lt;/b&gt; &aacute;&Ccedil;&apos;</a>"),
              "<a>x &amp; y &amp; z <b>1</b> áÇ'</a>");
}

TEST_F(LeitorBase, LinkFromOtherInformation) {
    nota.OutrasInformacoes = "Consulte em HTTPS://Exemplo.gov.br/Nota?x=1 ou no portal";
    leitor.LerCampoLink();
    // The scheme is matched without regard to case, and the address ends at the first blank with
    // its own spelling kept.
    EXPECT_EQ(nota.Link, "HTTPS://Exemplo.gov.br/Nota?x=1");

    nota.OutrasInformacoes = "http://outro";
    leitor.LerCampoLink();
    // The link found by the first call stays after the second, although the text has changed.
    EXPECT_EQ(nota.Link, "HTTPS://Exemplo.gov.br/Nota?x=1");
}

TEST_F(LeitorBase, LinkFromTheProvidersPattern) {
    nota.OutrasInformacoes = "sem endereço";
    nota.infNFSe.ID = "NFS123";
    leitor.LerCampoLink();
    // With no address in the text, the link is the one the note builds itself.
    EXPECT_EQ(nota.Link, nota.LinkNFSe(nullptr));
}

TEST_F(LeitorBase, MunicipalityLookUp) {
    IniFile ini = IniFile::FromText("[1400159]\nNome=Bonfim\nUF=RR\n");
    // Filled beforehand to show that the outputs are cleared, not left alone, when there is
    // nothing to look up.
    std::string uf = "x", nome = "y";
    leitor.ObterUFeNomeMunicipio(1400159, uf, nome);
    EXPECT_EQ(uf, "");  // no list given
    leitor.IniParams = &ini;
    leitor.ObterUFeNomeMunicipio(1400159, uf, nome);
    EXPECT_EQ(uf, "RR");
    EXPECT_EQ(nome, "Bonfim");
    // An unknown code also clears the values left by the previous lookup.
    leitor.ObterUFeNomeMunicipio(999, uf, nome);
    EXPECT_EQ(uf + nome, "");
}

TEST_F(LeitorBase, OtherLayoutHelpers) {
    // A fraction is scaled to a percentage, while 5 is already one and stays.
    EXPECT_DOUBLE_EQ(TNFSeRClass::NormalizarAliquota(0.05), 5);
    EXPECT_DOUBLE_EQ(TNFSeRClass::NormalizarAliquota(5), 5);
    EXPECT_EQ(TNFSeRClass::FormatarCodigoItemLista("1401"), "1400001");
    EXPECT_EQ(TNFSeRClass::FormatarCodigoItemLista("14.01"), "1400000");
    EXPECT_EQ(TNFSeRClass::FormatarCodigoItemLista("1234567"), "1234567");
    // The namespace prefix on the elements does not prevent recognition.
    EXPECT_TRUE(leitor.TextoEhNFSe("<ns2:CompNfse><ns2:InfNfse></ns2:InfNfse></ns2:CompNfse>"));
    EXPECT_FALSE(leitor.TextoEhNFSe("<Rps><InfRps/></Rps>"));
}

}  // namespace
}  // namespace talvane
