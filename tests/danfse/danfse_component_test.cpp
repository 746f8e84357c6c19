/*
 * Exercises the component that prints NFS-e notes as DANFSe PDFs, from default settings and number
 * formats to file names, page content and the public consultation link. A small engine in memory
 * holds the notes and supplies a provider whose settings the tests change directly. The component
 * is linked to that engine during set-up, reads notes from its list, and writes PDFs to a string
 * or to a temporary folder. The readers in the fixture header then turn the PDF bytes back into
 * page counts and texts to compare. Path and format rules are tested on the plain report base
 * class, with no engine attached.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "danfse/danfse_component.h"
#include "platform/ini.h"
#include "danfse_fixture.h"
#include "infra/exceptions.h"
#include "infra/ssl.h"
#include "nfse/engine/provider_interface.h"
#include "nfse/engine/webservice_responses.h"
#include "nfse/model/notas_fiscais.h"
#include "platform/files.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using namespace danfse_teste;

// A provider whose nature-of-operation and special-regime descriptions the test sets; the rest are
// the provider base's.
class ProvedorDescricoes : public INorqNFSeXProvider {
public:
    TConfigGeral& ConfigGeral() override { return geral; }
    TConfigWebServices& ConfigWebServices() override { return ws; }
    TConfigMsgDados& ConfigMsgDados() override { return msg; }
    TConfigAssinar& ConfigAssinar() override { return assinar; }
    TConfigSchemas& ConfigSchemas() override { return schemas; }
    std::string NaturezaOperacaoDescricao(TnfseNaturezaOperacao) override { return natureza; }
    std::string RegimeEspecialTributacaoDescricao(TnfseRegimeEspecialTributacao) override { return regime; }

    // Public and returned by reference above, so a test can change a setting between two prints.
    TConfigGeral geral;
    TConfigWebServices ws;
    TConfigMsgDados msg;
    TConfigAssinar assinar;
    TConfigSchemas schemas;
    std::string natureza;
    std::string regime;
};

class MotorTeste : public TNorqNFSeXDono {
public:
    // The list receives the engine while ws, ssl and provedor are still unbuilt, because members
    // are initialised in declaration order.
    MotorTeste() : notas(*this) {}
    TNotasFiscais& NotasFiscais() override { return notas; }
    TWebServices& WebService() override { return ws; }
    INorqNFSeXProvider* Provider() override { return provedor.get(); }
    TDFeSSL& SSL() override { return ssl; }
    TStatusNorqNFSe Status() const override { return TStatusNorqNFSe::stNFSeIdle; }
    void SetStatus(TStatusNorqNFSe) override {}
    // A test can force the identifier through numId; otherwise number and series are joined, so
    // 125 and 900 give 125900, the start of the file names expected below.
    std::string GetNumID(const TNFSe* n) override {
        if (!n) throw ENorqNFSeException("Não foi informado o objeto TNFSe para gerar a chave!");
        return numId.empty() ? n->Numero + n->IdentificacaoRps.Serie : numId;
    }
    // Nothing is stored through the engine, so PDF files found on disk were written without these
    // methods.
    bool Gravar(const std::string&, const std::string&, const std::string&, bool) override { return false; }
    void GravarBytes(const std::string&, std::string_view) override {}
    TNFSeXConfiguracao ConfiguracaoNFSe() override { return {}; }
    std::string GetPathRPS(TDateTime, const std::string&, const std::string&) override { return {}; }
    std::string GetPathNFSe(TDateTime, const std::string&, const std::string&) override { return {}; }
    std::string GetPathEvento(TDateTime, const std::string&, const std::string&) override { return {}; }
    std::string GetPathCan(TDateTime, const std::string&, const std::string&) override { return {}; }

    TNotasFiscais notas;
    TWebServices ws;
    TDFeSSL ssl;
    std::shared_ptr<ProvedorDescricoes> provedor = std::make_shared<ProvedorDescricoes>();
    std::string numId;
};

class DanfseComponente : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep runs in parallel processes from sharing a folder.
        pasta = fs::temp_directory_path() / ("danfse_comp_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers are deleted but the folder is not created, which lets a test tell whether
        // printing made it.
        fs::remove_all(pasta);
        danfse.SetNorqNFSe(&motor);
    }
    void TearDown() override { fs::remove_all(pasta); }
    // Returns a reference into the engine's list, so changes made afterwards appear in the next
    // print.
    TNFSe& NovaNota() {
        TNFSe& n = motor.notas.New().NFSe();
        PreencherNota(n);
        return n;
    }
    fs::path pasta;
    // Declared before the component so that it is destroyed after it, and the component's link
    // stays valid for its whole life.
    MotorTeste motor;
    TNorqNFSeXDANFSeFPDF danfse;
};

TEST_F(DanfseComponente, DefaultsBindingAndClamps) {
    // Linking works both ways: SetNorqNFSe also registers the component with the engine.
    EXPECT_EQ(motor.DANFSE(), &danfse);
    EXPECT_EQ(danfse.NorqNFSe(), &motor);
    EXPECT_EQ(danfse.MargemInferior, 0);
    EXPECT_EQ(danfse.MargemSuperior, 0);
    EXPECT_EQ(danfse.MargemEsquerda, 0);
    EXPECT_EQ(danfse.MargemDireita, 0);
    TNorqDFeReport base;
    EXPECT_DOUBLE_EQ(base.MargemDireita, 5.1);
    EXPECT_EQ(danfse.TipoDANFSE, TTipoDANFSE::tpGeral);

    danfse.SetNumCopias(3);
    // A negative count is ignored and the 3 stays, unlike the decimal places below, which are
    // clamped: 9 to 4, 12 to 10 and -2 to 0.
    danfse.SetNumCopias(-1);
    EXPECT_EQ(danfse.NumCopias(), 3);
    danfse.CasasDecimais.SetqCom(9);
    danfse.CasasDecimais.SetvUnCom(12);
    danfse.CasasDecimais.SetAliquota(-2);
    EXPECT_EQ(danfse.CasasDecimais.qCom(), 4);
    EXPECT_EQ(danfse.CasasDecimais.vUnCom(), 10);
    EXPECT_EQ(danfse.CasasDecimais.Aliquota(), 0);

    try {
        danfse.VisualizarDANFSe();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VisualizarDANFSe");
    }
}

TEST_F(DanfseComponente, NumberFormats) {
    TNorqDFeReport r;
    // A whole quantity loses its decimals unless the second argument asks for them; 2.5 shows two
    // without asking.
    EXPECT_EQ(r.FormatarQuantidade(3), "3");
    EXPECT_EQ(r.FormatarQuantidade(3, true), "3,00");
    EXPECT_EQ(r.FormatarQuantidade(2.5), "2,50");
    EXPECT_EQ(r.FormatarValorUnitario(1234.5), "1.234,50");
    r.CasasDecimais.SetvUnCom(4);
    EXPECT_EQ(r.FormatarValorUnitario(1234.5), "1.234,5000");
    r.CasasDecimais.SetAliquota(0);
    EXPECT_EQ(r.FormatarAliquota(2.6), "3");
    r.CasasDecimais.Formato = TDetFormato::tdetMascara;
    // In a mask the comma asks for thousands grouping and the point marks the decimals, whatever
    // characters are printed. With its mask cleared the rate falls back to two decimals, although
    // SetAliquota(0) was called before.
    r.CasasDecimais.MaskqCom = ",0.000";
    r.CasasDecimais.MaskAliquota.clear();
    EXPECT_EQ(r.FormatarQuantidade(1.5), "1,500");
    EXPECT_EQ(r.FormatarAliquota(2.6), "2,60");
}

TEST_F(DanfseComponente, FolderAndNameRules) {
    TNorqDFeReport r;
    EXPECT_EQ(r.PathPDF(), IncludeTrailingPathDelimiter(ExecutableFolder()) + "pdf/");

    // A name that includes a folder is split after trimming: the folder replaces PathPDF and the
    // rest gets the missing .pdf.
    r.SetNomeDocumento(" /tmp/notas/minha-nota ");
    EXPECT_EQ(r.NomeDocumento(), "minha-nota.pdf");
    EXPECT_EQ(r.PathPDF(), "/tmp/notas/");

    TNorqDFeReport p;
    p.SetPathPDF("/srv/danfse/saida.pdf");
    EXPECT_EQ(p.PathPDF(), "/srv/danfse/");
    EXPECT_EQ(p.NomeDocumento(), "saida.pdf");
    // Blank input changes nothing, for the folder here and for the name further down.
    p.SetPathPDF("   ");
    EXPECT_EQ(p.PathPDF(), "/srv/danfse/");
    p.SetPathPDF("/srv/outra");
    EXPECT_EQ(p.PathPDF(), "/srv/outra/");
    p.SetNomeDocumento("");
    EXPECT_EQ(p.NomeDocumento(), "saida.pdf");
    // The extension is matched without regard to case, so no second .pdf is added.
    p.SetNomeDocumento("relatorio.PDF");
    EXPECT_EQ(p.NomeDocumento(), "relatorio.PDF");

    // an existing folder whose name has a dot stays a folder
    const fs::path comPonto = pasta / "notas.2025";
    fs::create_directories(comPonto);
    TNorqDFeReport q;
    q.SetPathPDF(comPonto.string());
    EXPECT_EQ(q.PathPDF(), comPonto.string() + "/");
    EXPECT_EQ(q.NomeDocumento(), "");
}

TEST_F(DanfseComponente, NothingToPrintLeavesTheLastFileName) {
    danfse.SetPathPDF(pasta.string());
    std::string stream;
    // The list is empty: both overloads return without creating the folder or setting a file name.
    danfse.ImprimirDANFSePDF(stream);
    danfse.ImprimirDANFSePDF();
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(danfse.ArquivoPDF(), "");
    EXPECT_FALSE(fs::exists(pasta));

    // Without an engine, printing the list is a silent no-op, while printing a given note throws,
    // as FilesNamedByTheEngine checks.
    TNorqNFSeXDANFSeFPDF solto;
    solto.ImprimirDANFSePDF(stream);
    EXPECT_TRUE(stream.empty());
}

TEST_F(DanfseComponente, EveryNoteOfTheListIntoOneStream) {
    NovaNota();
    TNFSe& segunda = NovaNota();
    segunda.Numero = "126";
    danfse.SetPathPDF(pasta.string());
    std::string stream;
    danfse.ImprimirDANFSePDF(stream);
    // Each note becomes a complete PDF and the documents are simply joined, so the second %PDF-
    // header marks where to cut before counting pages or reading texts.
    ASSERT_EQ(stream.rfind("%PDF-", 0), 0u);
    const std::size_t outra = stream.find("%PDF-", 1);
    ASSERT_NE(outra, std::string::npos);
    EXPECT_EQ(stream.find("%PDF-", outra + 1), std::string::npos);
    EXPECT_EQ(ContarPaginas(stream.substr(0, outra)), 1);
    EXPECT_EQ(ContarPaginas(stream.substr(outra)), 1);
    EXPECT_TRUE(TemTexto(TextosDaPagina(stream.substr(outra)), "126"));
    EXPECT_EQ(danfse.ArquivoPDF(), pasta.string() + "/126900-nfse.pdf") << "named also for a stream";
    EXPECT_FALSE(fs::exists(danfse.ArquivoPDF()));
}

TEST_F(DanfseComponente, FilesNamedByTheEngine) {
    NovaNota();
    danfse.SetPathPDF(pasta.string());
    danfse.ImprimirDANFSe();
    const std::string esperado = pasta.string() + "/125900-nfse.pdf";
    EXPECT_EQ(danfse.ArquivoPDF(), esperado);
    ASSERT_TRUE(FileExists(esperado));
    EXPECT_EQ(ReadFileString(esperado).rfind("%PDF-", 0), 0u);

    // an identifier from outside cannot leave the folder
    motor.numId = "../../fora/x";
    // The leading dot and the three slashes become underscores, which turns ../../fora/x into
    // _._.._fora_x; the other dots stay.
    danfse.ImprimirDANFSePDF(&motor.notas[0].NFSe());
    EXPECT_EQ(danfse.ArquivoPDF(), pasta.string() + "/_._.._fora_x-nfse.pdf");
    EXPECT_TRUE(FileExists(danfse.ArquivoPDF()));

    // a chosen name with a folder is used as it stands
    danfse.SetNomeDocumento((pasta / "sub" / "escolhido").string());
    // The engine's identifier and the -nfse suffix play no part now; only the missing .pdf is
    // added, and the sub folder is created.
    danfse.ImprimirDANFSePDF(&motor.notas[0].NFSe());
    EXPECT_EQ(danfse.ArquivoPDF(), (pasta / "sub" / "escolhido.pdf").string());
    EXPECT_TRUE(FileExists(danfse.ArquivoPDF()));

    TNorqNFSeXDANFSeFPDF solto;
    try {
        solto.ImprimirDANFSePDF(&motor.notas[0].NFSe());
        FAIL();
    } catch (const ENorqNFSeException&) {
    }
}

TEST_F(DanfseComponente, NoteStateAndProviderReachTheLayout) {
    TNFSe& n = NovaNota();
    n.Producao = TnfseSimNao::snNao;
    n.SituacaoNfse = TStatusNFSe::snSubstituido;
    n.Servico.Discriminacao = "primeira linha|segunda linha";
    motor.provedor->natureza = "1 - Tributação no município";
    motor.provedor->regime = "0 - Nenhum";
    n.RegimeEspecialTributacao = TnfseRegimeEspecialTributacao::retMicroEmpresario;  // not of the national list
    motor.provedor->geral.QuebradeLinha = "|";
    danfse.Prefeitura = "Prefeitura Municipal de Teste";
    std::string stream;
    danfse.ImprimirDANFSePDF(stream);
    auto textos = TextosDaPagina(stream);
    for (const char* t : {"SUBSTITUÍDA", "NFS-e SEM VALIDADE JURÍDICA", "Tipo de Ambiente: Homologação",
                          "Operação Tributável", "0 - Nenhum", "Município: Prefeitura Municipal de Teste",
                          "A autenticidade desta NFS-e"})
        EXPECT_TRUE(TemTexto(textos, t)) << t;
    // Whole strings are compared, so each half of the text split at the | marker must be drawn on
    // its own line.
    EXPECT_TRUE(std::count(textos.begin(), textos.end(), "primeira linha") == 1);
    EXPECT_TRUE(std::count(textos.begin(), textos.end(), "segunda linha") == 1);

    // Cancellation set on the component wins over the replaced status still held by the note.
    danfse.Cancelada = true;
    n.infNFSe.ID.clear();
    n.ChaveAcesso.clear();
    // Emptied so that the texts read next can come only from the second print.
    stream.clear();
    danfse.ImprimirDANFSePDF(stream);
    textos = TextosDaPagina(stream);
    EXPECT_TRUE(TemTexto(textos, "CANCELADA"));
    EXPECT_FALSE(TemTexto(textos, "SUBSTITUÍDA"));
    EXPECT_FALSE(TemTexto(textos, "A autenticidade desta NFS-e")) << "no key, no QR code";
}

// A national NFS-e carries real line breaks: each one is a line of the DANFSe, and the national
// provider's old marker (a backslash and "n") typed in the text prints as typed.
TEST_F(DanfseComponente, NationalDescriptionLinesAreTheTextsLineBreaks) {
    TNFSe& n = NovaNota();
    n.Servico.Discriminacao = "Ordem de Servico: 7\nInstalacao\r\nCaminho C:\\notas\\nova | 2";
    motor.provedor->geral.Layout = TLayout::loPadraoNacional;
    // If the marker were applied, the path C:\notas\nova would break at both backslashes, and the
    // expected third line would not be found.
    motor.provedor->geral.QuebradeLinha = "\\n";
    std::string stream;
    danfse.ImprimirDANFSePDF(stream);
    const auto textos = TextosDaPagina(stream);
    for (const char* linha : {"Ordem de Servico: 7", "Instalacao", "Caminho C:\\notas\\nova | 2"})
        EXPECT_EQ(std::count(textos.begin(), textos.end(), linha), 1) << linha;
}

TEST_F(DanfseComponente, QRCodeOpensThePortalOfTheNotesEnvironment) {
    TNFSe& n = NovaNota();
    // The note still has another key in ChaveAcesso from PreencherNota; the expected links carry
    // this ID without its NFS prefix, so the ID takes precedence.
    n.infNFSe.ID = "NFS41069022211222333000181000000000000126010000000001";
    const std::string chave = "41069022211222333000181000000000000126010000000001";
    const IniFile ini = IniFile::FromText(
        "[PadraoNacional]\n"
        "ProLinkURL=https://www.nfse.gov.br/ConsultaPublica/?tpc=1&chave=%CodVerif%\n"
        "HomLinkURL=https://www.producaorestrita.nfse.gov.br/ConsultaPublica/?tpc=1&chave=%CodVerif%\n");
    motor.provedor->ws.LoadLinkUrlProducao(ini, "PadraoNacional");
    motor.provedor->ws.LoadLinkUrlHomologacao(ini, "PadraoNacional");
    struct Caso {
        TnfseSimNao producao;
        std::string endereco;
    };
    const Caso casos[] = {
        {TnfseSimNao::snNao, "https://www.producaorestrita.nfse.gov.br/ConsultaPublica/?tpc=1&chave=" + chave},
        {TnfseSimNao::snSim, "https://www.nfse.gov.br/ConsultaPublica/?tpc=1&chave=" + chave},
    };
    for (const Caso& c : casos) {
        n.Producao = c.producao;
        EXPECT_EQ(danfse.EnderecoConsultaPublica(n), c.endereco);
    }

    // An engine without links keeps the configured host.
    motor.provedor->ws.LoadLinkUrlHomologacao(IniFile::FromText(""), "PadraoNacional");
    n.Producao = TnfseSimNao::snNao;
    EXPECT_EQ(danfse.EnderecoConsultaPublica(n), "https://www.nfse.gov.br/ConsultaPublica/?tpc=1&chave=" + chave);
}

TEST_F(DanfseComponente, TakerDataCopiedWhenPresent) {
    TNFSe& n = NovaNota();
    // Both fields start with old values. The note has a phone, which replaces the first; it has no
    // address complement, so the second survives.
    danfse.Tomador.Fone = "antigo";
    danfse.Tomador.Complemento = "mantido";
    n.Tomador.Contato.Telefone = "3333-4444";
    n.Tomador.IdentificacaoTomador.InscricaoMunicipal = "IM-1";
    danfse.SetDadosTomador(0);
    EXPECT_EQ(danfse.Tomador.Fone, "3333-4444");
    EXPECT_EQ(danfse.Tomador.InscricaoMunicipal, "IM-1");
    EXPECT_EQ(danfse.Tomador.Endereco, "Avenida Brasil");
    EXPECT_EQ(danfse.Tomador.Complemento, "mantido");
    EXPECT_EQ(danfse.Tomador.Email, "compras@padaria.example");
}

}  // namespace
}  // namespace talvane
