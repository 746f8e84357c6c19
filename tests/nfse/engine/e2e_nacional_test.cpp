// The engine component end to end against the loopback national environment: every service through
// TNorqNFSeX only, with the request, reply and document files it leaves on disk, and the failures
// that must leave Sucesso false and the component usable for the next call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>

#include "infra/exceptions.h"
#include "infra/http_openssl.h"
#include "nfse/engine/danfse_binding.h"
#include "nfse/engine/nacional_rest.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/engine/provider_nacional.h"
#include "platform/files.h"
#include "platform/format_settings.h"
#include "platform/json.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/project_files.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using testsupport::NationalEnvPeer;
using testsupport::TestPki;

// Municipality code chosen by Configurar and by the reading component. The embedded list resolves
// it to Curitiba/PR, and the parameter queries carry it in their path, as in
// /parametrizacao/4106902/convenio.
constexpr int kMunicipio = 4106902;
// A stall far past the short time-out under test, yet within the generous one of the next request:
// on a busy machine the timed-out request may never reach the peer, and the next one meets the stall.
constexpr std::chrono::milliseconds kParada{20000};

// Reads in binary mode so that the bytes can be compared with what the peer holds. A file that
// cannot be opened gives an empty string, which is why the callers assert that the file exists
// first.
std::string Ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Joins the errors into one line for assertion messages, as "code: text | " for each item. The
// result is empty when the response has no error.
std::string Erros(const TNFSeWebserviceResponse& r) {
    std::string s;
    for (const auto& e : r.Erros) s += e->Codigo + ": " + e->Descricao + " | ";
    return s;
}

// A component configured as the engine adapter configures it, pointed at the peer.
class Motor : public ::testing::Test {
protected:
    void SetUp() override {
        // The time zone and the format settings are process-wide, so both are saved here for
        // TearDown to put back. The zone is then fixed at -03:00, which keeps the offsets written
        // into documents independent of the machine running the test.
        fuso_ = GetTimeZoneSettings();
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
        formato_ = FormatSettings();
        peer.Iniciar();
        // The process id and the test name keep parallel runs in separate folders. remove_all then
        // clears what an earlier process with the same id may have left, so a file found later was
        // written by this test.
        pasta = fs::temp_directory_path() / ("talvane-e2e-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(pasta);
        fs::create_directories(pasta);
        lista = (pasta / "NorqNFSeXServicos.ini").string();
        // The temporary stream is closed at the end of the statement, so the list is complete on
        // disk before Configurar hands its path to the component.
        std::ofstream(lista, std::ios::binary) << peer.ListaMunicipiosIni();
        Configurar(nfse);
    }
    void TearDown() override {
        SetTimeZoneSettings(fuso_);
        SetFormatSettings(formato_);
        // The error_code overload reports a failed removal through ec instead of throwing, so a
        // leftover file does not fail a test that has already passed.
        std::error_code ec;
        fs::remove_all(pasta, ec);
    }

    // The time-out is generous (the machine may be busy) unless a test drives one.
    void Configurar(TNorqNFSeX& c, int timeout = 60000) {
        TConfiguracoesNFSe& cfg = c.Configuracoes();
        cfg.Geral().SetSSLLib(TSSLLib::libOpenSSL);
        cfg.Geral().SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        cfg.Geral().SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
        cfg.Geral().SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
        cfg.Arquivos().SetIniServicos(lista);
        cfg.Arquivos().SetPathSalvar((pasta / "xml").string());
        cfg.Arquivos().SetPathSchemas(std::string(TALVANE_SCHEMAS_DIR) + "/");
        cfg.Arquivos().SetPathNFSe((pasta / "nfse").string());
        cfg.Arquivos().SetPathRPS((pasta / "rps").string());
        cfg.Arquivos().SetSalvar(true);
        cfg.Arquivos().SetNomeLongoNFSe(true);
        cfg.Certificados().SetDadosPFX(TestPki::Get().Company().PfxBytes());
        cfg.Certificados().SetSenha(TestPki::kSenha);
        cfg.WebServices().SetAmbiente(TNorqTipoAmbiente::taHomologacao);
        cfg.WebServices().SetUF("PR");
        cfg.WebServices().SetSalvar(true);
        cfg.WebServices().SetTimeOut(timeout);
        cfg.WebServices().TimeZoneConf() = {TTimeZoneMode::tzFixo, "-03:00"};
        c.SSL().SetCABundle(TestPki::Get().Ca().certPem.string());
        cfg.Geral().SetLayoutNFSe(TLayoutNFSe::lnfsPadraoNacionalv101);
        // Choosing the municipality also selects the provider: the first test below changes the
        // code on a configured component and gets a different provider object.
        cfg.Geral().SetCodigoMunicipio(kMunicipio);
        cfg.Geral().Emitente().CNPJ = TestPki::kCnpjEmpresa;
    }

    // Emits one note with DPS number `numero`; returns the access key.
    std::string Emitir(const std::string& numero) {
        // The list is emptied first so that the batch holds exactly the note built here, whatever
        // an earlier emission or consultation left in it.
        nfse.NotasFiscais().Clear();
        TNFSe& n = nfse.NotasFiscais().New().NFSe();
        testes::NotaBase(n);
        n.IdentificacaoRps.Numero = numero;
        nfse.Emitir("1", TmodoEnvio::meUnitario, false);
        const auto& r = nfse.WebService().Emite;
        // EXPECT is used because ASSERT needs a function returning void. A failed emission
        // therefore still returns r.Link, and several callers check the key with ChaveNFSeValida
        // before building on it.
        EXPECT_TRUE(r.Sucesso) << Erros(r);
        return r.Link;
    }

    // Builds the cancellation request for one key. The event time is taken at the moment of the
    // call, and the event test expects it to be written with the -03:00 offset fixed in SetUp.
    TInfEvento Cancelamento(const std::string& chave, const std::string& motivo = "Erro na emissão") {
        TInfEvento ev;
        ev.pedRegEvento.tpAmb = 2;
        ev.pedRegEvento.verAplic = "Talvane 1.0";
        ev.pedRegEvento.dhEvento = Now();
        ev.pedRegEvento.chNFSe = chave;
        ev.pedRegEvento.nPedRegEvento = 1;
        ev.pedRegEvento.tpEvento = TtpEvento::teCancelamento;
        ev.pedRegEvento.cMotivo = 1;
        ev.pedRegEvento.xMotivo = motivo;
        return ev;
    }

    // Declared before nfse and so destroyed after it: the component is gone before the peer it
    // talks to. The fixture members are constructed before SetUp runs, which is why nfse is
    // configured there and not at its declaration.
    NationalEnvPeer peer;
    fs::path pasta;
    std::string lista;
    TNorqNFSeX nfse;
    TTimeZoneSettings fuso_;
    TFormatSettings formato_;
};

TEST_F(Motor, WithoutMunicipalityThereIsNoProvider) {
    // A component that does not go through Configurar, unlike the fixture's nfse, which the second
    // half of the test uses for comparison.
    TNorqNFSeX vazio;
    EXPECT_EQ(vazio.Provider(), nullptr);
    // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check the
    // type. Without the rethrow the outer assertion would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                vazio.Emitir("1", TmodoEnvio::meUnitario, false);
            } catch (const ENorqNFSeException& e) {
                EXPECT_STREQ(e.what(), "Nenhum provedor selecionado");
                throw;
            }
        },
        ENorqNFSeException);
    EXPECT_THROW(vazio.ConsultarNFSePorChave("1"), ENorqNFSeException);
    EXPECT_EQ(vazio.WebService().ConsultaNFSe.InfConsultaNFSe.ChaveNFSe, "1");  // filled before the refusal

    ASSERT_NE(nfse.Provider(), nullptr);
    EXPECT_NE(dynamic_cast<TNorqNFSeProviderPadraoNacional*>(nfse.Provider()), nullptr);
    EXPECT_TRUE(nfse.Configuracoes().Geral().ServicosDisponibilizados().EnviarUnitario);
    EXPECT_EQ(nfse.Configuracoes().Geral().Layout(), TLayout::loPadraoNacional);
    EXPECT_EQ(nfse.GetNomeModeloDFe(), "NFSe");
    // A new municipality code gives a new provider. The old one is held here, so that the new one
    // cannot take its address.
    const std::shared_ptr<INorqNFSeXProvider> antes = nfse.ProviderCompartilhado();
    nfse.Configuracoes().Geral().SetCodigoMunicipio(3550308);
    ASSERT_NE(nfse.Provider(), nullptr);
    EXPECT_NE(nfse.Provider(), antes.get());
    EXPECT_EQ(antes.use_count(), 1);  // the component let the old one go
    // With the provider of the new municipality the refusal leaves the call as an exception. It is
    // not an entry in the response's Erros, which is how the failed consultations in the other
    // tests are reported.
    EXPECT_THROW(nfse.ConsultarDFe("1234567890123", 1), ENorqNFSeException);
}

TEST_F(Motor, EmissionReturnsTheNFSeIntoTheListAndOnDisk) {
    TNFSe& n = nfse.NotasFiscais().New().NFSe();
    testes::NotaBase(n);
    // Escaped markup in the description: the stored NFS-e must keep it as the environment signed it.
    n.Servico.Discriminacao = "Desenvolvimento <modulo fiscal> & suporte";
    nfse.Emitir("1", TmodoEnvio::meUnitario, false);
    const auto& r = nfse.WebService().Emite;
    ASSERT_TRUE(r.Sucesso) << Erros(r);
    EXPECT_EQ(r.Erros.Count(), 0);
    const std::string chave = r.Link;
    ASSERT_TRUE(ChaveNFSeValida(chave)) << chave;
    EXPECT_TRUE(IdDpsValido(r.idNota)) << r.idNota;
    EXPECT_EQ(r.NumeroNota, "1");
    EXPECT_GT(r.Data, 0);

    // The body sent is one gzip + Base64 member holding the signed DPS.
    const auto recebida = peer.Ultima();
    ASSERT_TRUE(recebida);
    EXPECT_EQ(recebida->Metodo, "POST");
    // Compares the last five characters, the length of "/nfse", so whatever base path precedes
    // them is left open.
    EXPECT_EQ(recebida->Caminho.substr(recebida->Caminho.size() - 5), "/nfse");
    EXPECT_EQ(recebida->ContentType, "application/json");
    EXPECT_NE(recebida->Documento.find("<Signature"), std::string::npos);
    // The DPS must travel without line breaks. Whitespace inside a signed element counts towards
    // its digest, so reformatting the document after signing would invalidate the signature.
    EXPECT_EQ(recebida->Documento.find('\n'), std::string::npos);

    // The document list holds the NFS-e read back.
    ASSERT_EQ(nfse.NotasFiscais().Count(), 1);
    TNotaFiscal& nota = nfse.NotasFiscais()[0];
    EXPECT_EQ(nota.NFSe().Numero, "1");
    EXPECT_EQ(nota.NFSe().infNFSe.ID, chave);
    EXPECT_EQ(nota.NFSe().CodigoVerificacao, chave);  // the national verification data is the key
    EXPECT_EQ(nota.NFSe().infNFSe.nNFSe, "1");
    EXPECT_GT(nota.NFSe().infNFSe.dhProc, 0);
    EXPECT_DOUBLE_EQ(nota.NFSe().Servico.Valores.ValorServicos, 1500.0);
    EXPECT_TRUE(nota.Confirmada);

    // Stored as the environment signed it.
    const auto emitida = peer.NFSe(chave);
    ASSERT_TRUE(emitida);
    EXPECT_EQ(r.XmlRetorno(), emitida->NFSeXml);
    ASSERT_FALSE(r.NomeArq.empty());
    EXPECT_EQ(ExtractFileName(r.NomeArq), chave + "-nfse.xml");
    ASSERT_TRUE(fs::exists(r.NomeArq));
    // The declaration is removed from the peer's copy and the rest is searched for inside the
    // file, so the test does not depend on which XML declaration the saved file carries.
    // Everything after it must match byte for byte.
    EXPECT_NE(Ler(r.NomeArq).find(RemoverDeclaracaoXml(emitida->NFSeXml)), std::string::npos);
    // The description was given as plain text with < > and &, and must appear escaped exactly one
    // level deep. The next line then requires the stored copy to equal the signed text, so a
    // reader that unescaped or re-escaped it would be caught.
    EXPECT_NE(emitida->NFSeXml.find("&lt;modulo fiscal&gt; &amp; suporte"), std::string::npos);
    EXPECT_EQ(nota.XmlNfseArmazenado(), emitida->NFSeXml);

    // The signed DPS as sent.
    ASSERT_FALSE(nota.NomeArqRps.empty());
    ASSERT_TRUE(fs::exists(nota.NomeArqRps)) << nota.NomeArqRps;
    EXPECT_EQ(ExtractFileName(nota.NomeArqRps).substr(ExtractFileName(nota.NomeArqRps).size() - 8), "-rps.xml");
    // The comparison starts at "<DPS", which skips any declaration in front of the root element,
    // and requires the rest of the sent document to be present unchanged in the saved file.
    EXPECT_NE(Ler(nota.NomeArqRps).find(recebida->Documento.substr(recebida->Documento.find("<DPS"))),
              std::string::npos);

    // Request and reply traces.
    EXPECT_TRUE(fs::exists(pasta / "xml" / "1-ger-nfse.json"));
    EXPECT_TRUE(fs::exists(pasta / "xml" / "1-lista-nfse-ger.json"));
    EXPECT_TRUE(fs::exists(pasta / "xml" / "1-ger-nfse-soap.json"));
    EXPECT_TRUE(fs::exists(pasta / "xml" / "1-lista-nfse-ger-soap.json"));
}

// An NFS-e the environment issued for this program, read by a component that has only the embedded
// municipality list: the issuer's, the taker's and the service's municipality names and states.
TEST_F(Motor, AnIssuedNFSeReadWithTheEmbeddedListNamesEveryPlace) {
    TNFSe& n = nfse.NotasFiscais().New().NFSe();
    testes::NotaBase(n);
    // The taker is placed in another state than the issuer, so that a mix-up between the two
    // addresses shows: São Luís/MA for one, Curitiba/PR for the other.
    n.Tomador.Endereco.CodigoMunicipio = "2111300";
    n.Tomador.Endereco.UF = "MA";
    nfse.Emitir("41", TmodoEnvio::meUnitario, false);
    const auto& r = nfse.WebService().Emite;
    ASSERT_TRUE(r.Sucesso) << Erros(r);
    const auto emitida = peer.NFSe(r.Link);
    ASSERT_TRUE(emitida);

    TALVANE_SHARED_SAMPLE(arquivoAmostra, "nfse-v1.00-restricted-2022.xml");
    std::ifstream f(arquivoAmostra, std::ios::binary);
    const std::string amostra{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(amostra.empty());

    TNorqNFSeX leitor;
    // Nothing writes sem-lista.ini into the folder that SetUp emptied, so this reader finds no
    // external list and has to resolve the names from the embedded one. It has no certificate
    // either, since it just parses text and sends nothing.
    leitor.Configuracoes().Arquivos().SetIniServicos((pasta / "sem-lista.ini").string());
    leitor.Configuracoes().Geral().SetLayoutNFSe(TLayoutNFSe::lnfsPadraoNacionalv101);
    leitor.Configuracoes().Geral().SetCodigoMunicipio(kMunicipio);
    const struct {
        const char* nome;
        std::string xml;
        const char* prestador;
        const char* tomador;
        const char* servico;
    } casos[] = {
        {"issued by the peer", emitida->NFSeXml, "Curitiba/PR", "São Luís/MA", "Curitiba/PR"},
        {"restricted environment sample", amostra, "Bonfim/RR", "/", "Bonfim/RR"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Clearing first makes index 0 the note loaded in this round and not the one from the
        // previous case.
        leitor.NotasFiscais().Clear();
        ASSERT_TRUE(leitor.NotasFiscais().LoadFromString(c.xml));
        const TNFSe& lida = leitor.NotasFiscais()[0].NFSe();
        EXPECT_EQ(lida.Prestador.Endereco.xMunicipio + "/" + lida.Prestador.Endereco.UF, c.prestador);
        // Name and state are joined with a slash even when both are empty, which is why the
        // sample, whose taker yields neither, is expected to give "/".
        EXPECT_EQ(lida.Tomador.Endereco.xMunicipio + "/" + lida.Tomador.Endereco.UF, c.tomador);
        EXPECT_EQ(lida.Servico.MunicipioPrestacaoServico, c.servico);
        // The state is cut from the expected issuer text: in "Curitiba/PR" the slash is at index
        // 8, so substr(9) leaves "PR".
        EXPECT_EQ(lida.infNFSe.UFLocEmi, std::string(c.prestador).substr(std::string(c.prestador).find('/') + 1));
    }
}

// Stands in for a printing component and counts calls. The three overrides share one counter, so a
// test can tell how many prints were asked for but not through which method.
class DanfseContador : public TNorqNFSeXDANFSeClass {
public:
    int impressos = 0;
    void ImprimirDANFSe(const TNFSe*) override { ++impressos; }
    void ImprimirDANFSePDF(const TNFSe*) override { ++impressos; }
    void ImprimirDANFSePDF(std::string&, const TNFSe*) override { ++impressos; }
};

TEST_F(Motor, EmissionWithADanfseBoundPrintsOnlyWhenAsked) {
    DanfseContador d;
    nfse.SetDANFSE(&d);
    std::vector<TStatusNorqNFSe> vistos;
    // Each change of state is recorded as it happens, so the test can compare the whole sequence
    // and not just the final state.
    nfse.OnStatusChange = [&] { vistos.push_back(nfse.Status()); };
    Emitir("31");
    EXPECT_EQ(d.impressos, 0);
    // The printing state is passed through even though this emission was asked not to print: the
    // component goes to stNFSeImprimir and back to idle while the counter stays at 0. Code that
    // listens to the status cannot take that state as proof of a print.
    const std::vector<TStatusNorqNFSe> esperado = {
        TStatusNorqNFSe::stNFSeRecepcao, TStatusNorqNFSe::stNFSeEnvioWebService,
        TStatusNorqNFSe::stNFSeAguardaProcesso, TStatusNorqNFSe::stNFSeIdle, TStatusNorqNFSe::stNFSeImprimir,
        TStatusNorqNFSe::stNFSeIdle};
    EXPECT_EQ(vistos, esperado);

    nfse.NotasFiscais().Clear();
    TNFSe& n = nfse.NotasFiscais().New().NFSe();
    testes::NotaBase(n);
    n.IdentificacaoRps.Numero = "32";
    nfse.Emitir("1", TmodoEnvio::meUnitario, true);
    ASSERT_TRUE(nfse.WebService().Emite.Sucesso) << Erros(nfse.WebService().Emite);
    EXPECT_EQ(d.impressos, 1);
    // The component outlives the local d, so the link is dropped here while both objects still
    // exist.
    nfse.SetDANFSE(nullptr);
}

TEST_F(Motor, ConsultationsByKeyAndByDps) {
    const std::string chave = Emitir("7");
    ASSERT_TRUE(ChaveNFSeValida(chave));
    // In the emission response idNota holds the Id of the DPS. In the response to the DPS
    // consultation below, the field of the same name holds the key of the NFS-e.
    const std::string idDps = nfse.WebService().Emite.idNota;

    nfse.NotasFiscais().Clear();
    nfse.ConsultarNFSePorChave(chave);
    const auto& c = nfse.WebService().ConsultaNFSe;
    ASSERT_TRUE(c.Sucesso) << Erros(c);
    EXPECT_EQ(c.XmlRetorno(), peer.NFSe(chave)->NFSeXml);
    // The tail is 56 characters long: six for "/nfse/" and fifty for the key.
    EXPECT_EQ(peer.Ultima()->Caminho.substr(peer.Ultima()->Caminho.size() - 56), "/nfse/" + chave);
    ASSERT_EQ(nfse.NotasFiscais().Count(), 1);
    EXPECT_EQ(nfse.NotasFiscais()[0].NFSe().infNFSe.ID, chave);

    nfse.ConsultarDPSPorChave(idDps);
    // A reference to the component's own response object, which is filled again by each later call
    // of this service. The checks after the refusals below read their results through it without
    // fetching it again.
    const auto& d = nfse.WebService().ConsultaNFSeporRps;
    ASSERT_TRUE(d.Sucesso) << Erros(d);
    EXPECT_EQ(d.idNota, chave);

    // Identifiers that are not the expected digits never reach the environment.
    const std::size_t antes = peer.Recebidas().size();
    // The first three characters are swapped for "../", so the identifier keeps its length and has
    // to be refused for its content. The same idea is used for the key further down: 49 digits and
    // a slash still make fifty characters.
    nfse.ConsultarDPSPorChave("../" + idDps.substr(3));
    ASSERT_EQ(d.Erros.Count(), 1);
    EXPECT_EQ(d.Erros[0].Codigo, "X126");
    nfse.ConsultarNFSePorRps("7", "1", "1");
    EXPECT_EQ(d.Erros[0].Codigo, "X126");
    nfse.ConsultarNFSePorChave(chave.substr(0, 49) + "/");
    ASSERT_EQ(c.Erros.Count(), 1);
    EXPECT_EQ(c.Erros[0].Codigo, "X118");
    EXPECT_FALSE(c.Sucesso);
    // One count covers the three refused calls above: had any of them been sent, the peer would
    // hold more requests than before.
    EXPECT_EQ(peer.Recebidas().size(), antes);
}

// Asked by its key and answered with another genuine note (a cache or proxy that mixes answers):
// refused, and the other note never enters the list.
TEST_F(Motor, AConsultationByKeyAnsweredWithAnotherNoteIsRefused) {
    const std::string outra = Emitir("8");
    const std::string chave = Emitir("9");
    ASSERT_TRUE(ChaveNFSeValida(chave));
    ASSERT_NE(outra, chave);

    // The two emissions leave a note in the list, so it is emptied first. The later count of 0
    // then proves that the refused answer added nothing.
    nfse.NotasFiscais().Clear();
    peer.ProximaConsultaNFSeDeOutra();
    nfse.ConsultarNFSePorChave(chave);
    const auto& c = nfse.WebService().ConsultaNFSe;
    EXPECT_FALSE(c.Sucesso);
    ASSERT_EQ(c.Erros.Count(), 1) << Erros(c);
    // The message has to name both keys, the one asked for and the one received, so that a user
    // can see which note came back in its place.
    EXPECT_EQ(c.Erros[0].Codigo, "X230");
    EXPECT_NE(c.Erros[0].Descricao.find(outra), std::string::npos) << c.Erros[0].Descricao;
    EXPECT_NE(c.Erros[0].Descricao.find(chave), std::string::npos) << c.Erros[0].Descricao;
    EXPECT_EQ(nfse.NotasFiscais().Count(), 0);

    // Asked again, its own note.
    nfse.ConsultarNFSePorChave(chave);
    ASSERT_TRUE(c.Sucesso) << Erros(c);
    EXPECT_EQ(c.XmlRetorno(), peer.NFSe(chave)->NFSeXml);
}

TEST_F(Motor, CancellationEventRegisteredAndQueried) {
    const std::string chave = Emitir("9");
    ASSERT_TRUE(ChaveNFSeValida(chave));

    // The motive combines a line break, an accent, markup characters and quotes, so that one
    // request covers the different treatments checked below.
    nfse.EnviarEvento(Cancelamento(chave, "Erro de\r\nconexão & <valor> \"errado\""));
    const auto& e = nfse.WebService().EnviarEvento;
    ASSERT_TRUE(e.Sucesso) << Erros(e);
    EXPECT_TRUE(e.SucessoCanc);
    EXPECT_EQ(e.DescSituacao, "Nota Cancelada");
    EXPECT_EQ(e.tpEvento, TtpEvento::teCancelamento);
    EXPECT_EQ(e.idNota, chave);
    // The event Id begins with the fifty digits of the key and the six of the event type, 56 in
    // all. What follows them is left unchecked.
    EXPECT_EQ(e.idEvento.substr(0, 56), chave + "101101");
    ASSERT_TRUE(fs::exists(e.PathNome)) << e.PathNome;
    EXPECT_EQ(ExtractFileName(e.PathNome), e.idEvento + "-procEveNFSe.xml");

    // The request as the environment got it: built as a tree, motive escaped with its accents kept, Id
    // "PRE" + key + type.
    const auto eventos = peer.Eventos(chave);
    ASSERT_EQ(eventos.size(), 1u);
    // A reference into eventos, which stays alive to the end of the test because the query cases
    // also compare with its stored event.
    const std::string& ped = eventos[0].PedidoXml;
    EXPECT_NE(ped.find("Id=\"PRE" + chave + "101101\""), std::string::npos) << ped;
    // The CR LF pair becomes one semicolon, while & < and > are escaped. The quotes stay as they
    // are, which XML allows in element text; they would need escaping in an attribute delimited by
    // the same character.
    EXPECT_NE(ped.find("<xMotivo>Erro de;conexão &amp; &lt;valor&gt; \"errado\"</xMotivo>"), std::string::npos)
        << ped;
    EXPECT_NE(ped.find("<CNPJAutor>11222333000181</CNPJAutor>"), std::string::npos);
    EXPECT_NE(ped.find("-03:00</dhEvento>"), std::string::npos);
    // The request is saved beside the event, in the folder taken from PathNome. Its name is the
    // key and the type without the "PRE" that the Id carries.
    EXPECT_TRUE(fs::exists(fs::path(ExtractFilePath(e.PathNome)) / (chave + "101101-pedRegEvento.xml")));
    EXPECT_TRUE(peer.NFSe(chave)->Cancelada);

    struct Caso {
        const char* nome;
        std::function<void()> consultar;
        std::string cauda;
    };
    // The three calls narrow the same query step by step, and each should add one segment to the
    // path. A sequence given as 0 is expected to go out as 001.
    const Caso casos[] = {
        {"by key", [&] { nfse.ConsultarEvento(chave); }, "/eventos"},
        {"by type", [&] { nfse.ConsultarEvento(chave, TtpEvento::teCancelamento); }, "/eventos/101101"},
        {"by type and sequence", [&] { nfse.ConsultarEvento(chave, TtpEvento::teCancelamento, 0); },
         "/eventos/101101/001"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        caso.consultar();
        const auto& q = nfse.WebService().ConsultarEvento;
        ASSERT_TRUE(q.Sucesso) << Erros(q);
        const std::string caminho = peer.Ultima()->Caminho;
        // The same tail is checked twice: in the path the peer received, and in ArquivoEnvio,
        // where the component records what it asked for.
        EXPECT_EQ(caminho.substr(caminho.size() - caso.cauda.size()), caso.cauda);
        EXPECT_EQ(q.ArquivoEnvio.substr(q.ArquivoEnvio.size() - caso.cauda.size()), caso.cauda);
        ASSERT_EQ(q.Resumos.Count(), 1);
        EXPECT_EQ(q.Resumos[0].TipoEvento, "e101101");
        EXPECT_EQ(q.Resumos[0].TipoDoc, "Evento de Cancelamento de NFS-e");
        EXPECT_EQ(q.tpEvento, TtpEvento::teCancelamento);
        EXPECT_TRUE(q.SucessoCanc);
        EXPECT_EQ(q.idNota, chave);
        // There is one registered event for this key, so all three queries must return the same
        // document, byte for byte as the peer stored it.
        EXPECT_EQ(q.XmlRetorno(), eventos[0].EventoXml);
    }

    // Distribution: the events of the key, and the documents from an NSU on.
    nfse.ConsultarDFePorChave(chave);
    const auto& dfe = nfse.WebService().ConsultarDFe;
    ASSERT_TRUE(dfe.Sucesso) << Erros(dfe) << dfe.ArquivoRetorno;
    EXPECT_EQ(dfe.ArquivoEnvio, "/NFSe/" + chave + "/Eventos");
    nfse.ConsultarDFe(TestPki::kCnpjEmpresa, 0);
    ASSERT_TRUE(dfe.Sucesso) << Erros(dfe) << dfe.ArquivoRetorno;
    EXPECT_EQ(dfe.Situacao, "DOCUMENTOS_LOCALIZADOS");
    EXPECT_GE(dfe.Resumos.Count(), 2);  // the NFS-e and its cancellation

    // A second cancellation is a national rejection: its errors are copied, the component goes on.
    nfse.EnviarEvento(Cancelamento(chave));
    // e is the same response object that held the first, successful cancellation. Besides
    // reporting the errors, the call has to put SucessoCanc back to false, or the rejected event
    // would look like a cancellation.
    ASSERT_FALSE(e.Sucesso);
    ASSERT_GE(e.Erros.Count(), 1);
    EXPECT_EQ(e.Erros[0].Codigo.substr(0, 1), "E");
    EXPECT_FALSE(e.Erros[0].Descricao.empty());
    EXPECT_FALSE(e.SucessoCanc);
}

TEST_F(Motor, MunicipalParametersAndDanfse) {
    // The local variable hides the namespace alias fs, yet fs::path further down still compiles: a
    // name in front of :: is looked up among namespaces and types only. The date settings changed
    // here are process-wide and are restored by TearDown.
    TFormatSettings fs = FormatSettings();
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.DateSeparator = '-';
    SetFormatSettings(fs);
    testsupport::NationalEnvConvenio conv;
    // One flag is changed and the other keeps its default, so the reply exercises both wordings:
    // "1 - Sim" for the national environment and "0 - Não" for the national issuer.
    conv.AderenteEmissorNacional = 0;
    peer.DefinirConvenio(kMunicipio, conv);
    testsupport::NationalEnvAliquota a;
    a.Aliq = 2.5;
    a.DtIni = "2024-01-01";
    peer.DefinirAliquota(kMunicipio, "01.01.01.001", {a});

    nfse.ConsultarParametros(TParamMunic::pmConvenio);
    const auto& p = nfse.WebService().ConsultarParam;
    ASSERT_TRUE(p.Sucesso) << Erros(p) << p.ArquivoRetorno;
    EXPECT_EQ(p.ArquivoEnvio, "/parametrizacao/4106902/convenio");
    EXPECT_NE(std::find(p.Parametros.begin(), p.Parametros.end(), "Aderente ao Ambiente Nacional: 1 - Sim"),
              p.Parametros.end());
    EXPECT_NE(std::find(p.Parametros.begin(), p.Parametros.end(), "Aderente ao Emissor Nacional: 0 - Não"),
              p.Parametros.end());
    EXPECT_GT(p.Data, 0);

    // The service code is given as nine plain digits and must be sent in dotted groups of two,
    // two, two and three: 010101001 becomes 01.01.01.001. The date goes into the path as
    // 2025-03-05.
    nfse.ConsultarParametros(TParamMunic::pmAliquota, "010101001", EncodeDate(2025, 3, 5));
    ASSERT_TRUE(p.Sucesso) << Erros(p) << p.ArquivoRetorno;
    EXPECT_EQ(p.ArquivoEnvio, "/parametrizacao/4106902/01.01.01.001/2025-03-05/aliquota");
    EXPECT_NE(std::find(p.Parametros.begin(), p.Parametros.end(), "Alíquota: 2.5"), p.Parametros.end())
        << ::testing::PrintToString(p.Parametros);
    EXPECT_NE(std::find(p.Parametros.begin(), p.Parametros.end(), "Data Inicial: 2024-01-01"), p.Parametros.end());

    const std::string chave = Emitir("11");
    nfse.ObterDANFSE(chave);
    const auto& d = nfse.WebService().ObterDANFSE;
    ASSERT_TRUE(d.Sucesso) << Erros(d);
    // The folder is asked of the component instead of being assembled here, so the test follows
    // the configured path rules. The file name is the key followed by -nfse.pdf.
    const fs::path pdf = fs::path(nfse.GetPathNFSe(0, TestPki::kCnpjEmpresa, "")) / (chave + "-nfse.pdf");
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(Ler(pdf).substr(0, 5), "%PDF-");

    // An unknown key: the environment's 404, no file.
    const std::string outra = chave.substr(0, 40) + "0000000000";
    // The altered key keeps the first forty digits and ends in ten zeros. It still has fifty
    // digits, so the request goes out and the failure comes from the environment's answer.
    nfse.ObterDANFSE(outra);
    ASSERT_FALSE(d.Sucesso);
    ASSERT_EQ(d.Erros.Count(), 1);
    EXPECT_EQ(d.Erros[0].Codigo, "X214");
    EXPECT_FALSE(fs::exists(fs::path(nfse.GetPathNFSe(0, TestPki::kCnpjEmpresa, "")) / (outra + "-nfse.pdf")));

    // A 200 page that is no PDF is the reply's own error, never a saved DANFSe.
    fs::remove(pdf);
    // The PDF saved by the first download was removed just before, so the check at the end shows
    // that this reply wrote no file.
    peer.ProximaHtml(200);
    nfse.ObterDANFSE(chave);
    ASSERT_FALSE(d.Sucesso);
    ASSERT_EQ(d.Erros.Count(), 1);
    EXPECT_EQ(d.Erros[0].Codigo, "E9999");
    EXPECT_FALSE(fs::exists(pdf));
}

// The signing step lets a certificate sign for the issuer by the CNPJ root, as the environment
// accepts (a branch issues with the head office's e-CNPJ); an e-CPF or a root off in its eighth
// digit is refused before anything is sent.
TEST_F(Motor, TheCertificateSignsForTheIssuerByItsCnpjRoot) {
    // The two refusals have separate texts: one for a certificate that carries no CNPJ at all, the
    // other for a CNPJ whose root differs from the issuer's.
    const std::string semCnpj =
        "Erro ao Assinar: O Certificado Digital não traz CNPJ (é um e-CPF ou de outro tipo) e não pode assinar pelo "
        "CNPJ do Documento";
    const std::string outro = "Erro ao Assinar: O CNPJ do Documento é diferente do CNPJ do Certificado Digital";
    struct Caso {
        const char* nome;
        const testsupport::PkiEntity& certificado;
        const char* emitente;
        std::string recusa;  // empty: issued
    };
    const auto& pki = TestPki::Get();
    // The root is the first eight of the fourteen digits, 11222333 in 11222333000181. The first
    // three cases share it between certificate and issuer in different pairings. The last three
    // fail on a missing CNPJ, on a root that differs in one digit and on another company's
    // certificate.
    const Caso casos[] = {
        {"matriz com o seu e-CNPJ", pki.Company(), TestPki::kCnpjEmpresa, ""},
        {"filial com o e-CNPJ da matriz", pki.Company(), TestPki::kCnpjFilial, ""},
        {"matriz com o e-CNPJ da filial", pki.Branch(), TestPki::kCnpjEmpresa, ""},
        {"e-CPF", pki.Person(), TestPki::kCnpjEmpresa, semCnpj},
        {"raiz diferente no oitavo digito", pki.NeighbourRoot(), TestPki::kCnpjEmpresa, outro},
        {"outra empresa", pki.OtherCompany(), TestPki::kCnpjFilial, outro},
    };
    // The branch is registered with the peer before the loop, because one of the accepted cases
    // issues in its name.
    peer.DefinirContribuinte(TestPki::kCnpjFilial, {TestPki::kRazaoEmpresa});
    int numero = 700;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // A new component for each case, so that no certificate or issuer carries over from the
        // case before.
        TNorqNFSeX motor;
        Configurar(motor);
        motor.Configuracoes().Certificados().SetDadosPFX(c.certificado.PfxBytes());
        motor.Configuracoes().Geral().Emitente().CNPJ = c.emitente;
        TNFSe& n = motor.NotasFiscais().New().NFSe();
        testes::NotaBase(n);
        n.Prestador.IdentificacaoPrestador.CpfCnpj = c.emitente;
        // The counter advances on refused cases as well, giving 701 to 706, so no case can be
        // rejected as a duplicate of another.
        n.IdentificacaoRps.Numero = std::to_string(++numero);
        const std::size_t antes = peer.Recebidas().size();
        motor.Emitir("1", TmodoEnvio::meUnitario, false);
        const auto& r = motor.WebService().Emite;
        if (c.recusa.empty()) {
            EXPECT_TRUE(r.Sucesso) << Erros(r);
            EXPECT_TRUE(ChaveNFSeValida(r.Link)) << r.Link;
            continue;
        }
        EXPECT_FALSE(r.Sucesso);
        ASSERT_EQ(r.Erros.Count(), 1) << Erros(r);
        EXPECT_EQ(r.Erros[0].Codigo, "X801");
        EXPECT_EQ(r.Erros[0].Descricao, c.recusa);
        // The refusal must come before transmission. The count was taken just before Emitir, so
        // one extra request at the peer would show here.
        EXPECT_EQ(peer.Recebidas().size(), antes);
    }
}

TEST_F(Motor, FailuresLeaveNoSuccessAndTheComponentUsable) {
    const auto& r = nfse.WebService().Emite;
    int numero = 20;
    // Issues one note under a fresh DPS number, starting at 21. The outcome is left in r for the
    // caller to judge, since some of these calls are meant to fail.
    auto emitir = [&] {
        nfse.NotasFiscais().Clear();
        TNFSe& n = nfse.NotasFiscais().New().NFSe();
        testes::NotaBase(n);
        n.IdentificacaoRps.Numero = std::to_string(++numero);
        nfse.Emitir("1", TmodoEnvio::meUnitario, false);
    };
    // Checks the failure left by the previous call and then issues a note that must succeed, so
    // each use proves both the error code and the recovery. r refers to the live response, so
    // after this lambda it describes the successful emission. Anything else about the failure has
    // to be checked before calling it. A failed ASSERT here leaves just the lambda, not the whole
    // test.
    auto codigo = [&](const std::string& esperado) {
        EXPECT_FALSE(r.Sucesso);
        ASSERT_GE(r.Erros.Count(), 1) << esperado;
        EXPECT_EQ(r.Erros[0].Codigo, esperado) << Erros(r);
        EXPECT_EQ(nfse.Status(), TStatusNorqNFSe::stNFSeIdle);
        // The next call works.
        emitir();
        EXPECT_TRUE(r.Sucesso) << "after " << esperado << ": " << Erros(r);
    };

    peer.ProximaHtml(502);
    emitir();
    ASSERT_EQ(r.Erros.Count(), 1);
    // The page reduced to its status, title and text; the trace file keeps it whole.
    EXPECT_EQ(r.Erros[0].Descricao, "O servidor respondeu com uma página HTML (HTTP 502): 502 Bad Gateway");
    EXPECT_TRUE(r.Link.empty());
    codigo("E9999");

    peer.ProximaVazia();
    emitir();
    codigo("X201");

    // A JSON 500 that names no error item is still a failure, with its status.
    peer.ProximaErro500();
    // The peer's prepared failures apply to the next reply, so each is set up directly before the
    // emission meant to meet it, and the emission made inside codigo gets a normal answer.
    emitir();
    ASSERT_EQ(r.Erros.Count(), 1);
    EXPECT_NE(r.Erros[0].Descricao.find("500"), std::string::npos) << r.Erros[0].Descricao;
    EXPECT_EQ(r.RespStatusCode, 500);
    codigo("X999");

    // A DPS issued twice: the environment's own code and text.
    const std::string repetida = std::to_string(numero);
    {
        // The note is built by hand because emitir would move on to a new number. Three failures,
        // each followed by a recovery, have used 21 to 26, so the number repeated is 26, which the
        // last recovery issued successfully.
        nfse.NotasFiscais().Clear();
        TNFSe& n = nfse.NotasFiscais().New().NFSe();
        testes::NotaBase(n);
        n.IdentificacaoRps.Numero = repetida;
        nfse.Emitir("1", TmodoEnvio::meUnitario, false);
    }
    ASSERT_GE(r.Erros.Count(), 1);
    EXPECT_FALSE(r.Erros[0].Descricao.empty());
    codigo(testsupport::CodigoNacional::kDuplicidade);

    // A stall that only the time-out can end.
    {
        // A separate component takes the short time-out of one second, so that nfse keeps its
        // generous one for the steps that follow.
        TNorqNFSeX lento;
        Configurar(lento, 1000);
        peer.ProximaDemora(kParada);
        TNFSe& n = lento.NotasFiscais().New().NFSe();
        testes::NotaBase(n);
        n.IdentificacaoRps.Numero = "90";
        const auto inicio = std::chrono::steady_clock::now();
        lento.Emitir("1", TmodoEnvio::meUnitario, false);
        const auto decorrido = std::chrono::steady_clock::now() - inicio;
        // The lower bound shows that the call really waited and was not refused at once, with a
        // small margin under the 1000 ms configured. The upper bound shows that the time-out ended
        // the call before the 20 s stall ran out.
        EXPECT_GE(decorrido, std::chrono::milliseconds(900));
        EXPECT_LT(decorrido, kParada);
        const auto& l = lento.WebService().Emite;
        EXPECT_FALSE(l.Sucesso);
        ASSERT_EQ(l.Erros.Count(), 1);
        EXPECT_EQ(l.Erros[0].Codigo, "X999");
        // rfind with position 0 tests whether the text starts with this prefix. The rest of the
        // message is left open.
        EXPECT_EQ(l.Erros[0].Descricao.rfind("Erro de Conexão: ", 0), 0u);
        EXPECT_EQ(lento.Status(), TStatusNorqNFSe::stNFSeIdle);
        // The same component goes on with the next note.
        lento.Configuracoes().WebServices().SetTimeOut(60000);
        // The time-out has been raised to 60 s before this second attempt, because the request may
        // meet the 20 s stall if the first one did not use it up.
        lento.NotasFiscais().Clear();
        TNFSe& m = lento.NotasFiscais().New().NFSe();
        testes::NotaBase(m);
        m.IdentificacaoRps.Numero = "91";
        lento.Emitir("1", TmodoEnvio::meUnitario, false);
        EXPECT_TRUE(l.Sucesso) << Erros(l);
        EXPECT_TRUE(ChaveNFSeValida(l.Link)) << l.Link;
    }

    // A handshake the environment refuses: an expired certificate (expiry check off).
    {
        TNorqNFSeX expirado;
        Configurar(expirado);
        expirado.Configuracoes().Certificados().SetDadosPFX(TestPki::Get().Expired().PfxBytes());
        // With the local validity check on, the certificate could be refused before a connection
        // is tried. Turning it off lets the failure come from the handshake.
        expirado.Configuracoes().Certificados().SetVerificarValidade(false);
        const std::size_t vistas = peer.Recebidas().size();
        // Fifty digits have the form of a key, so the call is not stopped by the check on the
        // identifier and gets as far as connecting.
        expirado.ConsultarNFSePorChave(std::string(50, '1'));
        const auto& c = expirado.WebService().ConsultaNFSe;
        EXPECT_FALSE(c.Sucesso);
        ASSERT_EQ(c.Erros.Count(), 1);
        EXPECT_EQ(c.Erros[0].Codigo, "X999");
        EXPECT_EQ(peer.Recebidas().size(), vistas);  // refused in the handshake, before any request
        // With the company's valid certificate the same component consults a note it knows.
        expirado.Configuracoes().Certificados().SetDadosPFX(TestPki::Get().Company().PfxBytes());
        // The peer's most recently issued note is used, because its key is certain to be found.
        const std::string chave = peer.Emitidas().back().Chave;
        expirado.ConsultarNFSePorChave(chave);
        EXPECT_TRUE(c.Sucesso) << Erros(c);
        EXPECT_EQ(c.XmlRetorno(), peer.NFSe(chave)->NFSeXml);
    }

    // Signing failure: a wrong certificate password.
    nfse.Configuracoes().Certificados().SetSenha("errada");
    // A certificate that cannot be opened is reported as a signing error in the response and does
    // not leave Emitir as an exception. Restoring the password afterwards is enough for the next
    // emission to succeed.
    emitir();
    EXPECT_FALSE(r.Sucesso);
    ASSERT_GE(r.Erros.Count(), 1);
    EXPECT_EQ(r.Erros[0].Codigo, "X801") << Erros(r);
    nfse.Configuracoes().Certificados().SetSenha(TestPki::kSenha);
    emitir();
    EXPECT_TRUE(r.Sucesso) << Erros(r);

    // Schema failure: a schema that no DPS satisfies.
    const fs::path schemas = pasta / "schemas" / "PadraoNacional" / "1.01";
    // The subfolders repeat the layout and version, so that the component finds DPS_v1.01.xsd
    // under the replaced schema root just as it does under the real one.
    fs::create_directories(schemas);
    std::ofstream(schemas / "DPS_v1.01.xsd")
        << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           "targetNamespace=\"http://www.sped.fazenda.gov.br/nfse\" elementFormDefault=\"qualified\">"
           "<xs:element name=\"DPS\"><xs:complexType><xs:sequence><xs:element name=\"nada\"/></xs:sequence>"
           "</xs:complexType></xs:element></xs:schema>";
    // Kept so that the last emission can validate against the real schemas again, which shows that
    // the component does not stay tied to the failing one.
    const std::string schemasReais = nfse.Configuracoes().Arquivos().PathSchemas();
    nfse.Configuracoes().Arquivos().SetPathSchemas((pasta / "schemas").string() + "/");
    const std::size_t antes = peer.Recebidas().size();
    emitir();
    EXPECT_FALSE(r.Sucesso);
    ASSERT_GE(r.Erros.Count(), 1);
    EXPECT_EQ(r.Erros[0].Codigo, "X800") << Erros(r);
    // Validation comes before transmission, so a DPS that breaks the schema must not reach the
    // peer.
    EXPECT_EQ(peer.Recebidas().size(), antes);
    nfse.Configuracoes().Arquivos().SetPathSchemas(schemasReais);
    emitir();
    EXPECT_TRUE(r.Sucesso) << Erros(r);
}

// What the environment says is copied item by item: codes, texts and complements of its errors and
// alerts, on an accepted note and on a rejected one.
TEST_F(Motor, NationalErrorsAndAlertsAreCopiedWithCodesAndTexts) {
    const auto& r = nfse.WebService().Emite;
    // Flattens a collection to "code|text|correction" lines, so that whole lists can be compared
    // at once, including the order and number of their items.
    auto linhas = [](const TNFSeEventoCollection& l) {
        std::vector<std::string> v;
        for (const auto& i : l) v.push_back(i->Codigo + "|" + i->Descricao + "|" + i->Correcao);
        return v;
    };
    // Produces the same kind of lines from the JSON the peer sent last. Its complemento stands
    // where linhas puts Correcao, so equality of the two also proves that the complement was
    // copied into that field.
    auto doPeer = [&](const char* membro) {
        std::vector<std::string> v;
        const JsonValue j = JsonValue::Parse(peer.Ultima()->Resposta);
        for (const JsonValue& i : j.Get(membro).Items())
            v.push_back(i.Text("codigo") + "|" + i.Text("descricao") + "|" + i.Text("complemento"));
        return v;
    };

    peer.ProximaComAlertas({{"A0001", "Alerta de teste", "Complemento do alerta"}});
    const std::string chave = Emitir("41");
    ASSERT_TRUE(ChaveNFSeValida(chave));
    EXPECT_EQ(linhas(r.Alertas), std::vector<std::string>{"A0001|Alerta de teste|Complemento do alerta"});
    EXPECT_EQ(r.Erros.Count(), 0);

    // The same DPS again: rejected, with an alert of its own beside the error.
    peer.ProximaComAlertas({{"A0002", "Segundo alerta", ""}, {"A0003", "Terceiro alerta", "x & <y>"}});
    // The note is built here and not through Emitir, whose check expects a success, while this
    // number was already issued above.
    nfse.NotasFiscais().Clear();
    TNFSe& n = nfse.NotasFiscais().New().NFSe();
    testes::NotaBase(n);
    n.IdentificacaoRps.Numero = "41";
    nfse.Emitir("1", TmodoEnvio::meUnitario, false);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(peer.Ultima()->Status, 400);
    const auto erros = doPeer("erros");
    ASSERT_EQ(erros.size(), 1u);
    // The separator is part of the prefix, so a longer code that merely begins with the same
    // characters does not pass.
    EXPECT_EQ(erros[0].rfind(std::string(testsupport::CodigoNacional::kDuplicidade) + "|", 0), 0u);
    EXPECT_EQ(linhas(r.Erros), erros);
    // One of the two alerts has an empty complement and the other contains & and <, so the
    // comparison also covers a blank field and characters that must not be altered on the way.
    EXPECT_EQ(linhas(r.Alertas), doPeer("alertas"));
    EXPECT_EQ(r.Alertas.Count(), 2);
    // The earlier emission had left its key in this same response, so an empty Link shows that the
    // rejected call cleared it.
    EXPECT_TRUE(r.Link.empty());
    EXPECT_EQ(nfse.Status(), TStatusNorqNFSe::stNFSeIdle);
}

}  // namespace
}  // namespace talvane
