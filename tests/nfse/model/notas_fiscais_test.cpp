/*
 * Exercises the list of notes and the single note against a test provider: searching, storing and
 * loading XML, saving files and printing. Each test builds its own Ambiente, whose owner object
 * holds the list, the configuration, the provider and, once bound, the print component. Notes
 * reach the provider and the printer through that owner, so generating, reading or printing
 * without them raises. Searches sort the list in place, so after one an index no longer follows
 * the order of insertion.
 */
#include "nfse/model/notas_fiscais.h"

#include <gtest/gtest.h>

#include "../engine/provider_fixture.h"
#include "nfse/engine/danfse_binding.h"

namespace talvane {
namespace {

using provtest::DonoTeste;
using provtest::PastaTemporaria;
using provtest::ProvedorTeste;
using provtest::Trafego;

// Members are built in the order declared: the folder exists before the owner takes its path, and
// the owner and the traffic object before the constructor hands them to the provider. The folder
// is destroyed last.
struct Ambiente {
    PastaTemporaria pasta;
    DonoTeste dono{pasta.caminho};
    Trafego trafego;
    std::shared_ptr<ProvedorTeste> provedor;
    Ambiente() {
        provedor = TNorqNFSeXProvider::Criar<ProvedorTeste>(&dono, dono, trafego);
        dono.provedor = provedor;
    }
    // Adds a note and returns a reference into the list. Tests keep that reference across later
    // additions and sorts, and compare addresses with it.
    TNotaFiscal& Nota(const std::string& rps, const std::string& serie = "", const std::string& cnpj = "") {
        TNotaFiscal& n = dono.notas.New();
        n.NFSe().IdentificacaoRps.Numero = rps;
        n.NFSe().IdentificacaoRps.Serie = serie;
        n.NFSe().Prestador.IdentificacaoPrestador.CpfCnpj = cnpj;
        return n;
    }
};

TEST(NotasFiscais, FindByRpsComparesAsNumbersAndGivesTheFirstOfEqualNotes) {
    Ambiente a;
    EXPECT_EQ(a.dono.notas.FindByRps("1"), nullptr);  // empty list
    TNotaFiscal& n42 = a.Nota("42");
    EXPECT_EQ(a.dono.notas.FindByRps("0042"), &n42);
    EXPECT_EQ(a.dono.notas.FindByRps("43"), nullptr);

    // Both notes have number 7 and differ only in series. The search must give the one added
    // first, so sorting has to keep equal notes in their order; 42, added earlier, moves behind
    // them.
    TNotaFiscal& primeiro7 = a.Nota("7", "A");
    a.Nota("7", "B");
    TNotaFiscal* achado = a.dono.notas.FindByRps("7");
    ASSERT_NE(achado, nullptr);
    EXPECT_EQ(achado, &primeiro7);
    EXPECT_EQ(a.dono.notas[0].NFSe().IdentificacaoRps.Numero, "7");  // the list stays sorted
    EXPECT_EQ(a.dono.notas.OrdenadoPor(), TChaveOrdenacaoNotas::Rps);
}

// The numbers exceed 32 bits and differ only in the last digit, so a key that is cut or rounded
// would confuse them. Leading zeros in the searched text still do not matter.
TEST(NotasFiscais, FifteenDigitNumbersStayDistinct) {
    Ambiente a;
    a.Nota("900000000000001");
    TNotaFiscal& b = a.Nota("900000000000002");
    EXPECT_EQ(a.dono.notas.FindByRps("900000000000002"), &b);
    a.dono.notas[0].NFSe().Numero = "123456789012345";
    EXPECT_EQ(a.dono.notas.FindByNFSe("000123456789012345"), &a.dono.notas[0]);
    EXPECT_EQ(a.dono.notas.FindByNFSe("123456789012346"), nullptr);
}

TEST(NotasFiscais, EachSearchSortsByItsOwnKeyAndAddingClearsTheOrder) {
    Ambiente a;
    a.Nota("2", "1", "11222333000181");
    a.Nota("1", "9", "00000000000191");
    ASSERT_NE(a.dono.notas.FindByRps("1"), nullptr);
    EXPECT_EQ(a.dono.notas[0].NFSe().IdentificacaoRps.Numero, "1");
    TNotaFiscal* n = a.dono.notas.FindByCnpjCpfSerieRps("11222333000181", "1", "2");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->NFSe().IdentificacaoRps.Numero, "2");
    EXPECT_EQ(a.dono.notas.OrdenadoPor(), TChaveOrdenacaoNotas::CnpjCpfSerieRps);
    // Keys are filled and cut: a longer series compares by its first five characters.
    EXPECT_EQ(a.dono.notas.FindByCnpjCpfSerieRps("191", "000009", "1"), nullptr);
    EXPECT_NE(a.dono.notas.FindByCnpjCpfSerieRps("191", "00009", "001"), nullptr);

    // A note added at the end may break the sorted order, so the mark is dropped and the next
    // search sorts again.
    a.dono.notas.New();
    EXPECT_EQ(a.dono.notas.OrdenadoPor(), TChaveOrdenacaoNotas::Nenhuma);
    EXPECT_NE(a.dono.notas.FindByRps("2"), nullptr);
}

TEST(NotasFiscais, XmlNfseReadPutsTheUtf8DeclarationInFrontUnlessDeclared) {
    Ambiente a;
    TNotaFiscal& n = a.dono.notas.New();
    // An empty text stays empty and gets no declaration.
    EXPECT_EQ(n.XmlNfse(), "");
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?><NFSe/>";
    n.SetXmlNfse(utf8);
    EXPECT_EQ(n.XmlNfse(), utf8);
    n.SetXmlNfse("<NFSe><nNFSe>5</nNFSe></NFSe>");
    EXPECT_EQ(n.XmlNfse(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFSe><nNFSe>5</nNFSe></NFSe>");
    EXPECT_EQ(n.NFSe().Numero, "5");  // the write read it into the document
    // A declaration with another encoding is replaced, not preceded by a second one. This happens
    // on reading only: the stored text keeps its ISO-8859-1 declaration.
    n.SetXmlNfse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NFSe/>");
    EXPECT_EQ(n.XmlNfse(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFSe/>");
    EXPECT_EQ(n.XmlNfseArmazenado(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NFSe/>");
}

TEST(NotasFiscais, LoadFromStringDropsTheBomKeepsTheTextAndCountsTheNote) {
    Ambiente a;
    EXPECT_TRUE(a.dono.notas.LoadFromString("\xEF\xBB\xBF<NFSe><nNFSe>9</nNFSe><x>ç</x></NFSe>"));
    ASSERT_EQ(a.dono.notas.Count(), 1);
    EXPECT_EQ(a.dono.notas[0].NFSe().Numero, "9");
    // Stored as it came (not as the reader cleaned it), without the mark.
    EXPECT_EQ(a.dono.notas[0].XmlNfseArmazenado(), "<NFSe><nNFSe>9</nNFSe><x>ç</x></NFSe>");
    // The reader's failure still leaves the new note in the list.
    EXPECT_TRUE(a.dono.notas.LoadFromString("nada"));
    EXPECT_EQ(a.dono.notas.Count(), 2);
    // The content decides which field receives the text: the unrecognised "nada" ends up in
    // XmlRps, and an Espelho root below goes to XmlEspelho.
    EXPECT_EQ(a.dono.notas[1].XmlRps, "nada");
    EXPECT_TRUE(a.dono.notas.LoadFromString("<Espelho/>"));
    EXPECT_EQ(a.dono.notas[2].XmlEspelho, "<Espelho/>");
}

TEST(NotasFiscais, WithoutProviderGeneratingAndReadingRaise) {
    Ambiente a;
    a.dono.provedor.reset();
    TNotaFiscal& n = a.dono.notas.New();
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not share one braced list.
    for (auto f : {+[](TNotaFiscal& x) { x.GerarXML(); }, +[](TNotaFiscal& x) { x.LerXML("<a/>"); }}) {
        try {
            f(n);
            ADD_FAILURE() << "no exception";
        } catch (const ENorqNFSeException& e) {
            EXPECT_STREQ(e.what(), "Nenhum provedor selecionado");
        }
    }
}

TEST(NotasFiscais, SavingNamesFilesByIdentifierOrGivenName) {
    Ambiente a;
    TNotaFiscal& n = a.Nota("15", "A1", "11222333000181");
    n.SetXmlNfse("<NFSe/>");
    // With no name given, the name is number, series and suffix: "15" + "A1" + "-nfse.xml". A
    // given name such as "abc" only gets the extension.
    EXPECT_TRUE(n.GravarXML("", a.pasta.caminho.string()));
    EXPECT_EQ(n.NomeArq, "15A1-nfse.xml");
    EXPECT_TRUE(FileExists((a.pasta.caminho / "15A1-nfse.xml").string()));
    EXPECT_TRUE(a.dono.gravados.back().utf8);  // the DPS text (generated) holds "<" and ">"
    EXPECT_TRUE(n.GravarXML("abc", a.pasta.caminho.string()));
    EXPECT_EQ(n.NomeArq, "abc.xml");

    // The DPS file goes to the configured DPS folder of the issuer.
    EXPECT_TRUE(n.GravarXML("", "", TtpXML::txmlRPS));
    // The path is recorded in NomeArqRps, apart from NomeArq, and includes a folder named after
    // the issuer's CNPJ.
    EXPECT_EQ(n.NomeArqRps, a.dono.raiz + "/rps/11222333000181/15A1-rps.xml");
    EXPECT_EQ(ReadFileString(n.NomeArqRps), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Rps><Numero>15</Numero></Rps>");

    // A name that would leave the folder is refused by the writer.
    EXPECT_THROW(n.GravarXML("../fora", a.pasta.caminho.string()), ENorqDFeException);

    // This note has neither number nor series, so no file name can be formed and the call raises.
    TNotaFiscal& semId = a.dono.notas.New();
    try {
        semId.CalcularNomeArquivoCompleto();
        ADD_FAILURE() << "no exception";
    } catch (const ENorqNFSeException& e) {
        EXPECT_STREQ(e.what(), "ID Inválido. Impossível Salvar XML");
    }
}

// Each CompNfse becomes one note, in document order; the blanks between the two must not produce a
// third.
TEST(NotasFiscais, BatchLoadSplitsTheDocuments) {
    Ambiente a;
    const std::string lote =
        "<Lista xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><CompNfse><NFSe><nNFSe>1</nNFSe></NFSe>"
        "</CompNfse>  <CompNfse><NFSe><nNFSe>2</nNFSe></NFSe></CompNfse></Lista>";
    EXPECT_TRUE(a.dono.notas.LoadFromLoteNfseString(lote));
    ASSERT_EQ(a.dono.notas.Count(), 2);
    EXPECT_EQ(a.dono.notas[0].NFSe().Numero, "1");
    EXPECT_EQ(a.dono.notas[1].NFSe().Numero, "2");
}

// ---- printing through the bound DANFSe component ----

class DANFSeDublê : public TNorqNFSeXDANFSeClass {
public:
    std::vector<std::string> chamadas;
    void ImprimirDANFSe(const TNFSe* n) override { chamadas.push_back(n ? "um" : "todos"); }
    void ImprimirDANFSePDF(const TNFSe* n) override { chamadas.push_back(n ? "pdf-um" : "pdf-todos"); }
    // Logs what the string held on entry and then appends, so old content that the caller failed
    // to clear would show in both the log and the result.
    void ImprimirDANFSePDF(std::string& s, const TNFSe* n) override {
        chamadas.push_back(std::string(n ? "stream-um:" : "stream-todos:") + s);
        s += "%PDF-";
    }
};

TEST(NotasFiscais, PrintingGoesToTheBoundComponentWithProviderAndEnvironment) {
    Ambiente a;
    TNotaFiscal& n = a.Nota("1");
    try {
        n.Imprimir();
        ADD_FAILURE() << "no exception";
    } catch (const ENorqNFSeException& e) {
        EXPECT_STREQ(e.what(), "Componente DANFSE não associado.");
    }
    EXPECT_THROW(a.dono.notas.ImprimirPDF(), ENorqNFSeException);

    DANFSeDublê d;
    a.dono.SetDANFSE(&d);
    // The environment is read again for each print: 1 sets Producao to snSim and 2 to snNao.
    a.dono.config.AmbienteCodigo = 1;
    n.Imprimir();
    EXPECT_EQ(d.Producao, TnfseSimNao::snSim);
    EXPECT_EQ(d.Provedor, TnfseProvedor::proPadraoNacional);
    a.dono.config.AmbienteCodigo = 2;
    n.ImprimirPDF();
    EXPECT_EQ(d.Producao, TnfseSimNao::snNao);
    // Set back to 1 so that the stream form, if it did update Producao, would turn it to snSim and
    // be noticed.
    a.dono.config.AmbienteCodigo = 1;
    std::string stream = "velho";
    n.ImprimirPDF(stream);
    EXPECT_EQ(d.Producao, TnfseSimNao::snNao);  // the stream form leaves it alone
    EXPECT_EQ(stream, "%PDF-");
    a.dono.notas.Imprimir();
    a.dono.notas.ImprimirPDF();
    EXPECT_EQ(d.chamadas, (std::vector<std::string>{"um", "pdf-um", "stream-um:", "todos", "pdf-todos"}));
}

}  // namespace
}  // namespace talvane
