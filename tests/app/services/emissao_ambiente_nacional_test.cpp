// The road of a user against the loopback national environment, through the services on the
// embedded database: an emission or a cancellation whose answer is lost is settled with the
// environment, never sent twice, never forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/data/connection_settings.h"
#include "app/data/documento_repository.h"
#include "app/data/nfse_helpers.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/os_repository.h"
#include "app/data/servico_repository.h"
#include "app/services/documentos_service.h"
#include "app/services/emissao_os_service.h"
#include "app/services/nfse_module.h"
#include "app/services/os_service.h"
#include "app/services/situacao_nfse.h"
#include "app/services/test_seed.h"
#include "nfse/engine/nacional_conferencia.h"
#include "platform/files.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/app/services/nfse_module_norq_fixture.h"

namespace talvane::testes {
namespace {

using Falha = testsupport::NationalEnvPeer::FalhaAposProcessar;
using Clock = std::chrono::steady_clock;

// Time-outs are in milliseconds: the lost-answer tests compare the elapsed time with
// std::chrono::milliseconds(kTimeoutCurto). The fixture starts with this long value, and a test
// that lowers it puts it back before it needs an ordinary answer again.
constexpr int kTimeoutFolgado = 60000;
// Long enough for the request to reach the peer on a busy machine; the peer then holds the answer.
constexpr int kTimeoutCurto = 4000;

// Gives the suffix of the parameterised test names. GoogleTest accepts letters, digits and
// underscores there and wants the names unique within a suite, so a new fault needs its own case:
// the "?" after the switch would not be accepted as a test name.
const char* NomeFalha(Falha f) {
    switch (f) {
        case Falha::Retida: return "Retida";
        case Falha::Queda: return "Queda";
        case Falha::Erro500: return "Erro500";
        case Falha::NotaAlterada: return "NotaAlterada";
        case Falha::Pagina: return "Pagina";
        case Falha::AssinanteNaoConfiavel: return "AssinanteNaoConfiavel";
    }
    return "?";
}

// An empty database; the company, the settings and the test order as the screens would leave them.
class EstradaNacional : public talvane::testing::RepoTest {
protected:
    // The order of the steps matters. The base fixture opens the database used below, the peer is
    // started before its municipality list is written, and the module receives the path of a list
    // already on disk. The order and its default settings come last, to be overwritten with the
    // test company's data.
    void SetUp() override {
        RepoTest::SetUp();
        // The zone in force is kept so that TearDown can put it back. The fixed -03:00 frees the
        // tests from the machine's own zone, which matters where the time inside the DPS is
        // compared with the time stored in the row.
        fuso_ = GetTimeZoneSettings();
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
        peer.Iniciar();
        lista = tmp.File("NorqNFSeXServicos.ini");
        WriteFileText(lista, peer.ListaMunicipiosIni());
        // The module is given the test CA's certificate path along with the list. Notes the peer
        // signs under that CA are accepted, while those of the other CA, used by the untrusted
        // signer tests, are refused.
        modulo = std::make_shared<TModuloNorqTeste>(lista, testsupport::TestPki::Get().Ca().certPem.string());

        // The company repeats the CNPJ, municipal registration and municipality that go into the
        // settings below, and the CNPJ belongs to the same TestPki company whose certificate
        // signs. Change them together, or the emission would be made with data that disagree.
        TEmpresaDB empresa;
        empresa.RazaoSocial = testsupport::TestPki::kRazaoEmpresa;
        empresa.CNPJ = testsupport::TestPki::kCnpjEmpresa;
        empresa.InscricaoMunicipal = "1234567";
        empresa.CodigoMunicipio = "4106902";
        empresa.UF = "PR";
        empresa.Cidade = "CURITIBA";
        TEmpresaRepository(&db).Salvar(empresa);

        idOS = CriarOSTeste(&db);  // "Criar OS teste": the default settings and order 900001
        TNFSeConfigDB c;
        // Depends on the settings that CriarOSTeste has just left. If they cannot be loaded, the
        // ASSERT leaves SetUp, GoogleTest skips the test body and TearDown still runs.
        ASSERT_TRUE(TNFSeConfigRepository(&db).CarregarAtiva(c));
        c.Config.CNPJ = testsupport::TestPki::kCnpjEmpresa;
        c.Config.RazaoSocial = testsupport::TestPki::kRazaoEmpresa;
        c.Config.IM = "1234567";
        c.Config.CodigoMunicipio = "4106902";
        c.Config.UF = "PR";
        c.Config.CertificadoCaminho = testsupport::TestPki::Get().Company().pfx.string();
        c.Config.CertificadoSenha = testsupport::TestPki::kSenha;
        // XML and PDF go to the test's temporary folder. Several tests list tmp.File("xml") to
        // find notes kept apart or waiting to be stored, so this path and theirs must stay the
        // same.
        c.Config.DiretorioXml = tmp.File("xml");
        c.Config.DiretorioPdf = tmp.File("pdf");
        c.Config.DiretorioSchemas = std::string(TALVANE_SCHEMAS_DIR);
        c.Config.Timeout = kTimeoutFolgado;
        TNFSeConfigRepository(&db).Salvar(c);
    }
    // Undoes SetUp in reverse: the peer stops first, the zone goes back next, and the base
    // fixture, whose database the tests used, is taken down last.
    void TearDown() override {
        peer.Parar();
        SetTimeZoneSettings(fuso_);
        RepoTest::TearDown();
    }

    // Loads the active settings, lets the caller change what it needs and saves the whole record,
    // so the other fields keep their values. The ASSERT returns from this helper alone: the
    // calling test would go on with the old settings, though marked as failed.
    void DefinirConfig(const std::function<void(TNFSeConfigDB&)>& mudar) {
        TNFSeConfigDB c;
        ASSERT_TRUE(TNFSeConfigRepository(&db).CarregarAtiva(c));
        mudar(c);
        TNFSeConfigRepository(&db).Salvar(c);
    }

    // Stands for one press of the emission button. A new service is built per call, so what a
    // second press knows about the first comes from the database, the files on disk, the shared
    // module or the peer, not from the service object. It emits whatever order idOS names at that
    // moment.
    TNFSeEmissaoOSResultado Emitir() {
        TNFSeEmissaoOSService s(&db, modulo);
        s.OnLog = [this](const std::string& nivel, const std::string& msg) { log.push_back(nivel + " " + msg); };
        return s.EmitirOS(idOS);
    }
    // A fresh document service per call, on the same database and module as Emitir. A status check
    // made through it therefore sees the rows an emission left behind and nothing held in that
    // emission's service.
    TNFSeDocumentoService Documentos() { return TNFSeDocumentoService(&db, modulo); }

    // EXPECT is used because a function that returns a value cannot use ASSERT. When the row is
    // not found the failure is recorded and the test goes on with a default document, so the first
    // message in the output is the one to read.
    TNFSeDocumentoDB Documento(int id) {
        TNFSeDocumentoDB d;
        EXPECT_TRUE(TNFSeDocumentoRepository(&db).Carregar(id, d));
        return d;
    }
    // Reads the column directly instead of through the repository, so the stored XML is compared
    // as the database gives it. The column name is pasted into the SQL: pass literal names of
    // NFSE_DOCUMENTO columns, not values.
    std::string Coluna(const char* coluna, int id) {
        return Text(std::string("SELECT ") + coluna + " FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = " +
                    std::to_string(id));
    }
    // Counts the POSTs received since the test began whose path ends in the suffix, whatever
    // answer they got; a refused or lost one counts too. This is the proof that nothing went out
    // twice. Emissions are counted with "/nfse" and cancellations with "/eventos".
    int Posts(const std::string& sufixo) const {
        int n = 0;
        // The length is tested first because the subtraction is unsigned. A path of 3 characters
        // with the suffix "/nfse" would give 3 - 5, a huge position, and compare would throw
        // std::out_of_range.
        for (const auto& r : peer.Recebidas())
            if (r.Metodo == "POST" && r.Caminho.size() >= sufixo.size() &&
                r.Caminho.compare(r.Caminho.size() - sufixo.size(), sufixo.size(), sufixo) == 0)
                ++n;
        return n;
    }
    // Looks for the text anywhere in the path and over the whole test, so it tells that such a
    // request was made at some point, not when or how often. Tests that need the count or the
    // order read Recebidas() themselves.
    bool Pediu(const std::string& metodo, const std::string& trecho) const {
        for (const auto& r : peer.Recebidas())
            if (r.Metodo == metodo && r.Caminho.find(trecho) != std::string::npos) return true;
        return false;
    }
    // Tells whether the emission list still offers the order. An attempt that failed or has no
    // certain outcome must stay there, since pressing again is how the user settles it; once the
    // note is stored the order must leave the list.
    bool OrdemParaEmitir() {
        for (const auto& o : TOSRepository(&db).ListarElegiveis("", 0))
            if (o.IdOSCabecalho == idOS) return true;
        return false;
    }
    // No row of the order shows a number or a key the environment did not give.
    void NenhumNumeroInventado() {
        // The reference is what the peer issued in this test. An RPS number stored by mistake as
        // the number of the note would not be in the set unless it happened to equal an issued
        // one.
        std::set<std::string> numeros, chaves;
        for (const auto& n : peer.Emitidas()) {
            numeros.insert(n.NumeroNFSe);
            chaves.insert(n.Chave);
        }
        DbQuery q(db);
        // COALESCE makes NULL and the empty string the same, and both pass: an attempt without a
        // confirmed note has neither number nor key. Rows are checked one by one so that the
        // message names the invented value.
        q.SetSQL("SELECT COALESCE(C_NUMERO_NFSE, ''), COALESCE(C_CHAVE_NFSE, '') FROM NFSE_DOCUMENTO "
                 "WHERE ID_OS_CABECALHO = :ID");
        q.Param("ID").SetInteger(idOS);
        for (q.Open(); !q.Eof(); q.Next()) {
            const std::string numero = q.Field(0).AsString(), chave = q.Field(1).AsString();
            if (!numero.empty()) {
                EXPECT_TRUE(numeros.count(numero)) << "numero inventado: " << numero;
            }
            if (!chave.empty()) {
                EXPECT_TRUE(chaves.count(chave)) << "chave inventada: " << chave;
            }
        }
    }
    // The row holds exactly the environment's one note.
    void AutorizadaComoNoAmbiente(int id) {
        const auto notas = peer.Emitidas();
        // An ASSERT here leaves this helper, not the test, but it protects notas[0] below from an
        // empty list.
        ASSERT_EQ(notas.size(), 1u);
        const TNFSeDocumentoDB d = Documento(id);
        EXPECT_EQ(d.Status, "AUTORIZADA");
        EXPECT_EQ(d.NumeroNFSe, notas[0].NumeroNFSe);
        EXPECT_EQ(d.ChaveNFSe, notas[0].Chave);
        // The stored XML must equal the peer's text exactly. Reformatting or re-encoding it on the
        // way to the column would break this check, and would also break the digital signature
        // where the signed content changed.
        EXPECT_EQ(Coluna("C_XML_RETORNO", id), notas[0].NFSeXml) << "the XML byte for byte";
        // Ties the row to the note by the DPS id: the DPS kept as sent must carry the id under
        // which the environment issued. A row holding the DPS of some other attempt would fail
        // here.
        EXPECT_NE(Coluna("C_XML_ENVIO", id).find("Id=\"" + notas[0].IdDps + "\""), std::string::npos)
            << "the signed DPS sent";
        EXPECT_NE(Coluna("C_XML_ENVIO", id).find("<Signature"), std::string::npos);
        EXPECT_GT(Scalar("SELECT OCTET_LENGTH(C_PDF) FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = " +
                         std::to_string(id)),
                  5);
        // Counts the whole table, not the rows of one order, so this helper fits tests with a
        // single document. Tests that also emit another order compare the fields themselves.
        EXPECT_EQ(Count("NFSE_DOCUMENTO"), 1);
        NenhumNumeroInventado();
    }
    std::int64_t Count(const char* tabela) { return Scalar(std::string("SELECT COUNT(*) FROM ") + tabela); }
    // Another order of the same company and service, for another taker, as the order screen saves it.
    int OutraOS() {
        // The copy is taken from the order idOS names, so call it before pointing idOS elsewhere
        // if the first order is the model wanted.
        TOSRepository ordens(&db);
        TOSCabecalhoNFSe os;
        EXPECT_TRUE(ordens.CarregarCabecalho(idOS, os));
        const auto servicos = ordens.CarregarServicos(idOS);
        EXPECT_EQ(servicos.size(), 1u);
        TOSGravacaoDB outra;
        // The row count keeps the numbers apart from one call to the next. With 900001 as the one
        // order stored, the first call gives 900001 + 1 + 1 = 900003; the table then has two rows
        // and the second call gives 900004.
        outra.NumeroOS = os.NumeroOS + 1 + static_cast<int>(Count("OS_CABECALHO"));
        outra.IdParticipante = os.IdParticipante;
        outra.TomadorNome = "OUTRO TOMADOR LTDA";
        outra.TomadorCpfCnpj = "11444777000161";
        outra.TomadorEndereco = "RUA DAS PALMEIRAS";
        outra.TomadorNumero = "20";
        outra.TomadorBairro = "CENTRO";
        outra.TomadorCidade = "CURITIBA";
        outra.TomadorCEP = "80010000";
        outra.TomadorCodigoMunicipio = "4106902";
        outra.TomadorUF = "PR";
        // The check above records a failure but does not stop, so at(0) is used: with no service
        // line it throws, where operator[] would read outside the vector.
        outra.IdOSServicoCatalogo = servicos.at(0).IdServicoCadastro;
        outra.ServicoDescricao = servicos.at(0).Descricao;
        outra.ValorServico = servicos.at(0).Valor;
        return ordens.Inserir(outra);
    }

    // The order as its screen saves it, with another value.
    TNFSeOSCreateRequest PedidoDaOS(Currency valor) {
        // The request repeats what is stored now and differs in the value alone. When the update
        // is refused, the cause is therefore the state of the order and not some other field of
        // the form.
        TOSCabecalhoNFSe os;
        std::vector<TOSServicoNFSe> servicos;
        EXPECT_TRUE(TNFSeOSService(db).Carregar(idOS, os, servicos));
        TNFSeOSCreateRequest r;
        r.NumeroOS = os.NumeroOS;
        r.IdParticipante = os.IdParticipante;
        r.TomadorNome = os.TomadorNome;
        r.TomadorCpfCnpj = os.TomadorCpfCnpj;
        r.TomadorEndereco = os.TomadorEndereco;
        r.TomadorNumero = os.TomadorNumero;
        r.TomadorBairro = os.TomadorBairro;
        r.TomadorCidade = os.TomadorCidade;
        r.TomadorCodigoMunicipio = os.TomadorCodigoMunicipio;
        r.TomadorUF = os.TomadorUF;
        r.TomadorCEP = os.TomadorCEP;
        r.IdOSServicoCatalogo = servicos.at(0).IdServicoCadastro;
        r.ServicoDescricao = servicos.at(0).Descricao;
        r.ValorServico = valor;
        return r;
    }
    // Read before and after a refused change. The same text both times shows that the refusal left
    // the order's total as it was, instead of failing after writing it.
    std::string ValorDaOS() {
        return Text("SELECT C_TOTAL FROM OS_CABECALHO WHERE ID_OS_CABECALHO = " + std::to_string(idOS));
    }

    // GoogleTest builds a new fixture object for each test, so the peer starts with no requests,
    // no notes and no armed faults, and the counts in a test refer to that test alone.
    testsupport::NationalEnvPeer peer;
    std::string lista;
    // One module is shared by the services of a test. When the trusted certificates on disk change
    // halfway through, the same object has to notice it.
    std::shared_ptr<TModuloNorqTeste> modulo;
    // The order that Emitir and the order checks work on. A test may point it at another order to
    // emit several with the same helper.
    int idOS = 0;
    std::vector<std::string> log;
    TTimeZoneSettings fuso_;
};

// ---- a lost answer at emission --------------------------------------------------------------

enum class Desfecho { NovaEmissao, ConsultaStatus };

// Crosses the ways an answer can be lost or spoilt after the note was issued with the two ways a
// user can settle it. With 5 faults and 2 ways this gives 10 tests; the gateway page fault has
// tests of its own further down.
class RespostaPerdidaNaEmissao : public EstradaNacional,
                                 public ::testing::WithParamInterface<std::tuple<Falha, Desfecho>> {};

// Runs in two halves. The first emission is issued by the peer but not confirmed to the program,
// and the row, the message and the order list are checked in that state. Then a second emission or
// a status check must find the note by its DPS id and end in the same row.
TEST_P(RespostaPerdidaNaEmissao, EndsWithTheEnvironmentsOneNote) {
    const auto [falha, desfecho] = GetParam();
    if (falha == Falha::Retida) DefinirConfig([](TNFSeConfigDB& c) { c.Config.Timeout = kTimeoutCurto; });
    peer.ProximaAposProcessar(falha);

    // Measured with the steady clock, which a change of the system time does not move, so the
    // lower limit on the elapsed time below holds.
    const auto inicio = Clock::now();
    const TNFSeEmissaoOSResultado primeira = Emitir();
    const auto decorrido = Clock::now() - inicio;
    if (falha == Falha::Retida) {
        // The client gave up on its own time-out while the environment still held the answer.
        EXPECT_GE(decorrido, std::chrono::milliseconds(kTimeoutCurto));
        EXPECT_EQ(peer.RespostasRetidas(), 1);
        // The held answer is released and the long time-out restored before anything else is
        // asked. Otherwise the settling requests would run under the 4 second limit and could be
        // lost for a reason the test does not mean to cover.
        peer.LiberarRespostas();
        DefinirConfig([](TNFSeConfigDB& c) { c.Config.Timeout = kTimeoutFolgado; });
    }

    // The environment issued the note; the program does not know it yet and says so.
    ASSERT_EQ(peer.Emitidas().size(), 1u);
    EXPECT_FALSE(primeira.Resultado.Sucesso);
    EXPECT_EQ(primeira.Resultado.CodigoErro, "EMISSAO_RESULTADO_DESCONHECIDO") << primeira.Resultado.Mensagem;
    EXPECT_NE(primeira.Resultado.Mensagem.find("emita de novo"), std::string::npos) << primeira.Resultado.Mensagem;
    const int id = primeira.IdNFSeDocumento;
    const TNFSeDocumentoDB antes = Documento(id);
    // The row is an ordinary failed attempt by its status; the unknown outcome is told by the
    // error code. Number and key stay empty because nothing received was accepted as proof of
    // them.
    EXPECT_EQ(antes.Status, "ERRO");
    EXPECT_EQ(antes.NumeroNFSe, "") << "never the RPS number as an NFS-e number";
    EXPECT_EQ(antes.ChaveNFSe, "");
    // The DPS is already in the row although the answer was lost, which is what makes it possible
    // to ask about it or send it again. The second check makes sure it is the DPS that was kept
    // and not a note in its place.
    EXPECT_NE(Coluna("C_XML_ENVIO", id).find("<DPS"), std::string::npos);
    EXPECT_EQ(Coluna("C_XML_ENVIO", id).find("infNFSe"), std::string::npos);
    EXPECT_TRUE(OrdemParaEmitir());
    if (falha == Falha::NotaAlterada) {
        // The altered note is neither taken as authorised nor lost: its bytes are kept apart.
        EXPECT_NE(primeira.Resultado.Mensagem.find("não confere"), std::string::npos) << primeira.Resultado.Mensagem;
        EXPECT_EQ(Coluna("C_XML_RETORNO", id).find("ALTERADO-"), std::string::npos);
        bool guardada = false;
        // The marker is looked for in the files kept apart, while the check above shows it is not
        // in the row. One matching file is enough, whatever else the folder holds.
        for (const auto& f : ListFiles(tmp.File("xml"), "*-nfse-nao-conferido.xml"))
            guardada = guardada || ReadFileString(f.path).find("ALTERADO-") != std::string::npos;
        EXPECT_TRUE(guardada);
    }
    if (falha == Falha::AssinanteNaoConfiavel) {
        // Signed anew, validly, by a certificate outside the environment's store: not the note.
        EXPECT_NE(primeira.Resultado.Mensagem.find("autoridade confiável"), std::string::npos)
            << primeira.Resultado.Mensagem;
        // The forged note is recognised by its net value of 9000.00. It must not be in the column
        // that holds the accepted XML, and must be in a file the user can find.
        EXPECT_EQ(Coluna("C_XML_RETORNO", id).find("9000.00"), std::string::npos);
        bool guardada = false;
        for (const auto& f : ListFiles(tmp.File("xml"), "*-nfse-nao-conferido.xml"))
            guardada = guardada || ReadFileString(f.path).find("<vLiq>9000.00</vLiq>") != std::string::npos;
        EXPECT_TRUE(guardada);
        EXPECT_NE(primeira.Resultado.Mensagem.find("-nfse-nao-conferido.xml"), std::string::npos)
            << "the user is told where the bytes are: " << primeira.Resultado.Mensagem;
    }

    // Both roads must end in the same row. The second emission must also keep the RPS number of
    // the first: a new number would mean a new DPS, and so a second note for the same service.
    if (desfecho == Desfecho::NovaEmissao) {
        const TNFSeEmissaoOSResultado segunda = Emitir();
        ASSERT_TRUE(segunda.Resultado.Sucesso) << segunda.Resultado.CodigoErro << " " << segunda.Resultado.Mensagem;
        EXPECT_EQ(segunda.IdNFSeDocumento, id);
        EXPECT_EQ(segunda.Resultado.NumeroNFSe, peer.Emitidas()[0].NumeroNFSe);
        EXPECT_EQ(segunda.NumeroRPS, primeira.NumeroRPS);
    } else {
        const TNFSeResultadoConsulta r = Documentos().ConsultarStatus(id);
        ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
        EXPECT_EQ(r.NumeroNFSe, peer.Emitidas()[0].NumeroNFSe);
        EXPECT_FALSE(OrdemParaEmitir());
    }
    // Asked by the DPS id, and nothing sent a second time.
    EXPECT_TRUE(Pediu("GET", "/dps/" + peer.Emitidas()[0].IdDps));
    EXPECT_EQ(Posts("/nfse"), 1);
    AutorizadaComoNoAmbiente(id);
}

// The names join fault and way, as in Queda_ConsultaStatus, so a failing combination can be read
// and run alone.
INSTANTIATE_TEST_SUITE_P(
    Falhas, RespostaPerdidaNaEmissao,
    ::testing::Combine(::testing::Values(Falha::Retida, Falha::Queda, Falha::Erro500, Falha::NotaAlterada,
                                         Falha::AssinanteNaoConfiavel),
                       ::testing::Values(Desfecho::NovaEmissao, Desfecho::ConsultaStatus)),
    [](const auto& info) {
        return std::string(NomeFalha(std::get<0>(info.param))) +
               (std::get<1>(info.param) == Desfecho::NovaEmissao ? "_NovaEmissao" : "_ConsultaStatus");
    });

// ---- answers that prove nothing ---------------------------------------------------------------

using SemProva = testsupport::NationalEnvPeer::SemProva;

class RespostaSemProva : public EstradaNacional, public ::testing::WithParamInterface<SemProva> {};

TEST_P(RespostaSemProva, IsAnUnknownOutcomeSettledByTheDps) {
    std::string outraChave;
    if (GetParam() == SemProva::NotaDeOutraDps) {
        // A genuine note of another order of the same company, issued first.
        TOSRepository ordens(&db);
        TOSCabecalhoNFSe os;
        ASSERT_TRUE(ordens.CarregarCabecalho(idOS, os));
        // The other order is needed in one case alone: the peer can answer with a genuine note of
        // another DPS once such a note exists.
        const auto servicos = ordens.CarregarServicos(idOS);
        ASSERT_EQ(servicos.size(), 1u);
        TOSGravacaoDB outra;
        outra.NumeroOS = os.NumeroOS + 1;
        outra.IdParticipante = os.IdParticipante;
        outra.TomadorNome = "OUTRO TOMADOR LTDA";
        outra.TomadorCpfCnpj = "11444777000161";
        outra.TomadorEndereco = "RUA DAS PALMEIRAS";
        outra.TomadorNumero = "20";
        outra.TomadorBairro = "CENTRO";
        outra.TomadorCidade = "CURITIBA";
        outra.TomadorCEP = "80010000";
        outra.TomadorCodigoMunicipio = "4106902";
        outra.TomadorUF = "PR";
        outra.IdOSServicoCatalogo = servicos[0].IdServicoCadastro;
        outra.ServicoDescricao = servicos[0].Descricao;
        outra.ValorServico = servicos[0].Valor;
        const int idOutra = ordens.Inserir(outra);
        // Emitted before the fault is armed, because the fault takes the next emission; the other
        // way round it would spoil this one and leave the order under test with a good answer.
        TNFSeEmissaoOSService s(&db, modulo);
        const TNFSeEmissaoOSResultado r = s.EmitirOS(idOutra);
        ASSERT_TRUE(r.Resultado.Sucesso) << r.Resultado.Mensagem;
        outraChave = r.Resultado.ChaveNFSe;
    }
    // The checks count from here because the two cases start differently: 0 notes for the plain
    // text answer, 1 when the other order was emitted first. In the second case the peer must end
    // with 2 notes and 2 emission POSTs.
    const std::size_t antes = peer.Emitidas().size();
    peer.ProximaSemProva(GetParam());

    const TNFSeEmissaoOSResultado primeira = Emitir();
    ASSERT_EQ(peer.Emitidas().size(), antes + 1) << "the environment issued it";
    EXPECT_FALSE(primeira.Resultado.Sucesso);
    // The answer holds a readable note, yet the outcome must stay unknown. Taking it as success
    // would store a note that is unsigned or belongs to another order; taking it as a refusal
    // would open the way to a second emission.
    EXPECT_EQ(primeira.Resultado.Desfecho, TNFSeDesfecho::Desconhecido) << primeira.Resultado.Mensagem;
    const TNFSeDocumentoDB d = Documento(primeira.IdNFSeDocumento);
    EXPECT_NE(d.Status, "AUTORIZADA");
    EXPECT_EQ(d.NumeroNFSe, "");
    EXPECT_EQ(d.ChaveNFSe, "");

    // The next press asks by the DPS and stores the environment's own note; nothing is sent again.
    const TNFSeEmissaoOSResultado segunda = Emitir();
    ASSERT_TRUE(segunda.Resultado.Sucesso) << segunda.Resultado.Mensagem;
    EXPECT_EQ(segunda.IdNFSeDocumento, primeira.IdNFSeDocumento);
    // The last note issued is the one of the order under test: the other order, if there is one,
    // was emitted before, and the second press issues none.
    const auto nota = peer.Emitidas().back();
    EXPECT_EQ(Documento(segunda.IdNFSeDocumento).ChaveNFSe, nota.Chave);
    EXPECT_NE(nota.Chave, outraChave);
    EXPECT_EQ(Posts("/nfse"), static_cast<int>(antes) + 1);
}

INSTANTIATE_TEST_SUITE_P(Respostas, RespostaSemProva,
                         ::testing::Values(SemProva::NotaEmTextoPlano, SemProva::NotaDeOutraDps),
                         [](const auto& i) { return i.param == SemProva::NotaEmTextoPlano ? "TextoPlano" : "OutraDps"; });

// ---- what an emission costs the database ------------------------------------------------------

// Every statement of an emission is prepared once per connection: the next emissions on it, of
// other orders, prepare none.
TEST_F(EstradaNacional, EmissionsAfterTheFirstOnAConnectionPrepareNoStatement) {
    // Created before the counter is read, so the statements their inserts prepare are not charged
    // to the emissions measured.
    const int segunda = OutraOS(), terceira = OutraOS();
    ASSERT_TRUE(Emitir().Resultado.Sucesso);
    // Read after the first emission, which prepares what later ones reuse. From here the counter
    // must stand still while two more orders are emitted.
    const std::uint64_t antes = db.ComandosPreparados();
    std::vector<int> documentos;
    for (const int os : {segunda, terceira}) {
        idOS = os;
        const TNFSeEmissaoOSResultado r = Emitir();
        ASSERT_TRUE(r.Resultado.Sucesso) << r.Resultado.Mensagem;
        documentos.push_back(r.IdNFSeDocumento);
    }
    // Compared before the rows are read back, since those reads run statements of their own on the
    // same connection and could move the counter.
    EXPECT_EQ(db.ComandosPreparados(), antes);
    for (const int id : documentos) EXPECT_EQ(Documento(id).Status, "AUTORIZADA");
    EXPECT_EQ(peer.Emitidas().size(), 3u);
}

// ---- a lost answer, a DPS query that wrongly says "not found", and the duplicate ---------------

TEST_F(EstradaNacional, TheSameSignedDpsGoesAgainAndTheDuplicateRecoversTheNote) {
    peer.ProximaAposProcessar(Falha::Erro500);
    const TNFSeEmissaoOSResultado primeira = Emitir();
    ASSERT_EQ(peer.Emitidas().size(), 1u);
    EXPECT_EQ(primeira.Resultado.Desfecho, TNFSeDesfecho::Desconhecido) << primeira.Resultado.Mensagem;
    const int id = primeira.IdNFSeDocumento;
    // The signed DPS is kept to compare with what goes out later. Signing again, even with the
    // same data, would not be the same thing: the emission instant inside it would change.
    const std::string dpsPrimeira = Coluna("C_XML_ENVIO", id);
    ASSERT_NE(dpsPrimeira.find("<Signature"), std::string::npos);
    // The row keeps the DPS's emission instant to the second, not only its day.
    const auto a = dpsPrimeira.find("<dhEmi>");
    ASSERT_NE(a, std::string::npos);
    // The tag takes 7 characters and the date part YYYY-MM-DDT another 11, so the 8 characters
    // that follow are hh:mm:ss. The column must contain the same text, which holds because the
    // whole fixture runs in one fixed zone.
    const std::string horaDps = dpsPrimeira.substr(a + 7 + 11, 8);  // hh:mm:ss
    EXPECT_NE(Coluna("C_DTHR_EMISSAO", id).find(horaDps), std::string::npos) << Coluna("C_DTHR_EMISSAO", id);

    // The peer has the note but will say once that it knows no such DPS. Believing that, the
    // program sends again; it stays harmless because the same DPS goes out and the environment
    // answers with the note it already has.
    peer.ProximaConsultaDpsAusente();
    const TNFSeEmissaoOSResultado segunda = Emitir();
    ASSERT_TRUE(segunda.Resultado.Sucesso) << segunda.Resultado.CodigoErro << " " << segunda.Resultado.Mensagem;
    EXPECT_EQ(segunda.IdNFSeDocumento, id);
    // Sent twice, byte for byte the same signed DPS; the environment still holds one note.
    std::vector<std::string> enviadas;
    for (const auto& r : peer.Recebidas())
        if (r.Metodo == "POST") enviadas.push_back(r.Documento);
    ASSERT_EQ(enviadas.size(), 2u);
    // The same bytes mean the same DPS id, so the environment can recognise the duplicate. A DPS
    // rebuilt under another number would have been issued as a second note.
    EXPECT_EQ(enviadas[0], enviadas[1]);
    EXPECT_EQ(Coluna("C_XML_ENVIO", id), dpsPrimeira);
    AutorizadaComoNoAmbiente(id);
}

// The DPS that went out may be issued as it went, and the next emission sends it again: until the
// environment settles it the order keeps the data it was sent with, and the screen says why.
TEST_F(EstradaNacional, AnOrderSentWithoutACertainOutcomeKeepsTheDataItWasSentWith) {
    const std::string valor = ValorDaOS();
    // Tries the change as the order screen does and turns the result into text: the refusal's
    // sentence, or "(alterada)" if the change went through. One comparison then shows both that it
    // was refused and which reason was given.
    const auto alterar = [&] {
        try {
            AtualizarOS(&db, idOS, PedidoDaOS(Currency::FromInteger(777)));
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("(alterada)");
    };
    // The review withholds IRRF on the first emission and another amount on the next.
    const auto revisada = [this](const char* irrf) {
        TNFSeNotaDecisoes d = TNFSeNotaDecisoes::Nova();
        d.DefinirRetencao(TNFSeRetencaoFederal::rfIRRF, StrToCurrInvariant(irrf));
        TNFSeEmissaoOSService s(&db, modulo);
        return s.EmitirOS(idOS, d);
    };
    peer.ProximaAposProcessar(Falha::Erro500);
    const TNFSeEmissaoOSResultado primeira = revisada("3.75");
    ASSERT_EQ(primeira.Resultado.Desfecho, TNFSeDesfecho::Desconhecido) << primeira.Resultado.Mensagem;
    const int rps = primeira.NumeroRPS;
    const std::string dps = Coluna("C_XML_ENVIO", primeira.IdNFSeDocumento);
    ASSERT_NE(dps.find("<vRetIRRF>3.75</vRetIRRF>"), std::string::npos) << dps;
    // Asked without trying to change anything; the update below must fail with the same sentence,
    // so the reason shown on the screen and the rule applied when saving cannot drift apart.
    const std::string semResposta = TNFSeOSService(db).MotivoParaNaoAlterar(idOS);
    EXPECT_EQ(semResposta, fmt::format("A emissao desta OS (RPS {}) ficou sem resposta certa do ambiente nacional: a "
                                       "NFS-e pode ter sido emitida com os dados que a OS tem agora, por isso ela nao "
                                       "pode ser alterada. Transmita a OS em \"Emitir NFS-e por OS\": o programa "
                                       "confere com o ambiente nacional antes de enviar qualquer coisa.",
                                       rps));
    EXPECT_EQ(alterar(), semResposta);
    EXPECT_EQ(ValorDaOS(), valor);

    // The start-up settlement is told the environment holds nothing for the DPS: it goes out again.
    peer.ProximaConsultaDpsAusente();
    // The settlement asks but does not send. It counts the order as not issued because the peer is
    // told to answer so, although the note exists there. The order must therefore stay locked, now
    // with a sentence that says the DPS was already sent.
    const TNFSeConferenciaPendentes abertura = TNFSeEmissaoOSService(&db, modulo).ConciliarPendentes();
    EXPECT_EQ(abertura.NaoEmitidas, 1) << abertura.Resumo();
    const std::string semNota = TNFSeOSService(db).MotivoParaNaoAlterar(idOS);
    // rfind with position 0 can match at the start alone, so this means "begins with". The rest of
    // the sentence is left free.
    EXPECT_EQ(semNota.rfind(fmt::format("A DPS desta OS (RPS {}) ja foi enviada ao ambiente nacional", rps), 0), 0u)
        << semNota;
    EXPECT_EQ(alterar(), semNota);
    EXPECT_EQ(ValorDaOS(), valor);

    // Armed again because the earlier one was used up by the start-up settlement. The second
    // emission thus goes through the sending of the stored DPS, not through finding the note by
    // query.
    peer.ProximaConsultaDpsAusente();
    const TNFSeEmissaoOSResultado segunda = revisada("5.00");
    ASSERT_TRUE(segunda.Resultado.Sucesso) << segunda.Resultado.Mensagem;
    AutorizadaComoNoAmbiente(segunda.IdNFSeDocumento);
    // The review asked for 5.00, but what goes out is the DPS kept from the first attempt, with
    // 3.75. Building a new one would let the order and an already issued note disagree.
    EXPECT_EQ(Coluna("C_XML_ENVIO", segunda.IdNFSeDocumento), dps);
    // The row says what the note holds, not what the last review asked for.
    EXPECT_EQ(Documento(segunda.IdNFSeDocumento).ValorIr, StrToCurrInvariant("3.75"));
    EXPECT_EQ(ValorDaOS(), valor) << "the order says what the note says";
    // The lock remains after the note is stored but the reason changes: now it is the authorised
    // note itself, no longer the doubt about its outcome.
    EXPECT_EQ(alterar(), "Esta OS ja tem NFS-e autorizada e nao pode ser alterada.");
}

// The attempt, its numbers and the signed DPS are one record, committed right before the DPS goes
// out: when it cannot be kept nothing is sent and nothing of it stays, not even a number.
TEST_F(EstradaNacional, ADpsThatCannotBeKeptSendsNothingAndLeavesNoAttempt) {
    // The last RPS number before the attempt, with 0 standing for none yet. It is compared after
    // the failure and again after the emission that works.
    const std::int64_t rps = Scalar("SELECT COALESCE(C_ULTIMO_RPS, 0) FROM NFSE_CONFIG WHERE C_ATIVO = 'S'");
    Exec("CREATE EXCEPTION E_TESTE_DPS 'disco cheio'");
    // Makes the database refuse the update that stores the DPS, at the last step before sending.
    // The trigger does not fire on an insert, so an attempt row may have been created by then; the
    // counts below show that it is undone as well.
    Exec("CREATE TRIGGER T_TESTE_DPS FOR NFSE_DOCUMENTO BEFORE UPDATE AS BEGIN "
         "IF (NEW.C_XML_ENVIO IS NOT NULL) THEN EXCEPTION E_TESTE_DPS; END");
    const TNFSeEmissaoOSResultado r = Emitir();
    // The order of the checks follows the promise made to the user: a code of its own, nothing
    // sent, no document or event left and the RPS counter where it was.
    EXPECT_EQ(r.Resultado.CodigoErro, "DPS_NAO_GUARDADA") << r.Resultado.Mensagem;
    EXPECT_EQ(r.Resultado.Desfecho, TNFSeDesfecho::NaoEnviada);
    EXPECT_EQ(Posts("/nfse"), 0);
    EXPECT_EQ(Count("NFSE_DOCUMENTO"), 0);
    EXPECT_EQ(Count("NFSE_EVENTO"), 0);
    EXPECT_EQ(Scalar("SELECT COALESCE(C_ULTIMO_RPS, 0) FROM NFSE_CONFIG WHERE C_ATIVO = 'S'"), rps);

    Exec("DROP TRIGGER T_TESTE_DPS");
    const TNFSeEmissaoOSResultado depois = Emitir();
    ASSERT_TRUE(depois.Resultado.Sucesso) << depois.Resultado.Mensagem;
    // The number that the failed attempt had taken is free again: if the counter was at 0, the
    // failure leaves it at 0 and this emission uses 1.
    EXPECT_EQ(depois.NumeroRPS, rps + 1) << "no number was lost";
    AutorizadaComoNoAmbiente(depois.IdNFSeDocumento);
}

// ---- a rejection, mended ----------------------------------------------------------------------

TEST_F(EstradaNacional, RejectedDpsIsSentAgainUnderTheSameNumberAfterTheUserMendsIt) {
    // Production settings against the restricted environment: "E0002", nothing issued.
    DefinirConfig([](TNFSeConfigDB& c) { c.Config.Ambiente = 1; });
    const TNFSeEmissaoOSResultado primeira = Emitir();
    EXPECT_FALSE(primeira.Resultado.Sucesso);
    // Unlike a lost answer, a refusal with the environment's own error list is certain. The code
    // differs from the one for an unknown outcome, and the order is not locked.
    EXPECT_EQ(primeira.Resultado.CodigoErro, "EMISSAO_NAO_CONFIRMADA");
    EXPECT_NE(primeira.Resultado.Mensagem.find("E0002"), std::string::npos) << primeira.Resultado.Mensagem;
    EXPECT_TRUE(peer.Emitidas().empty());
    EXPECT_EQ(Documento(primeira.IdNFSeDocumento).NumeroNFSe, "");
    // Read after the refused attempt, which already took a number. The same value after the second
    // emission shows that the number was used again and no gap was left.
    const std::int64_t ultimoRps = Scalar("SELECT C_ULTIMO_RPS FROM NFSE_CONFIG WHERE C_ATIVO = 'S'");
    // Nothing was issued: the order may still change.
    EXPECT_EQ(TNFSeOSService(db).MotivoParaNaoAlterar(idOS), "");
    // The change must be accepted, and it must reach the environment: the last check of the test
    // looks for 321.00 in the DPS sent. A resend of the refused DPS would still carry the old
    // value.
    AtualizarOS(&db, idOS, PedidoDaOS(Currency::FromInteger(321)));

    DefinirConfig([](TNFSeConfigDB& c) { c.Config.Ambiente = 2; });
    const TNFSeEmissaoOSResultado segunda = Emitir();
    ASSERT_TRUE(segunda.Resultado.Sucesso) << segunda.Resultado.Mensagem;
    EXPECT_EQ(segunda.IdNFSeDocumento, primeira.IdNFSeDocumento);
    EXPECT_EQ(segunda.NumeroRPS, primeira.NumeroRPS);
    EXPECT_EQ(Scalar("SELECT C_ULTIMO_RPS FROM NFSE_CONFIG WHERE C_ATIVO = 'S'"), ultimoRps);
    // Both sends carry one DPS id; a proven rejection is not asked about first.
    std::set<std::string> ids;
    for (const auto& r : peer.Recebidas())
        if (r.Metodo == "POST") ids.insert(IdDoElemento(r.Documento, "infDPS"));
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(Posts("/nfse"), 2);
    // The set with one id shows both DPS share the Id, and this shows no query was spent: after a
    // certain refusal there is nothing to ask about, so the mended DPS goes out at once.
    EXPECT_FALSE(Pediu("GET", "/dps/"));
    AutorizadaComoNoAmbiente(segunda.IdNFSeDocumento);
    EXPECT_NE(Coluna("C_XML_ENVIO", segunda.IdNFSeDocumento).find("<vServ>321.00</vServ>"), std::string::npos);
}

// ---- each decision of the outcome --------------------------------------------------------------

// The points where an emission's outcome is decided, on the user's road: the outcome the service
// returns, the sentence the user reads, the order as the emission list shows it, and its next
// emission once the cause is gone.
enum class Decisao { PastaImpossivel, SenhaErrada, Recusa, SemResposta, Autorizada };

// Names the cases in the test list. As with NomeFalha, a new value needs its case here, because
// "?" is not a valid part of a test name.
const char* NomeDecisao(Decisao d) {
    switch (d) {
        case Decisao::PastaImpossivel: return "PastaImpossivel";
        case Decisao::SenhaErrada: return "SenhaErrada";
        case Decisao::Recusa: return "Recusa";
        case Decisao::SemResposta: return "SemResposta";
        case Decisao::Autorizada: return "Autorizada";
    }
    return "?";
}

class DesfechoDecidido : public EstradaNacional, public ::testing::WithParamInterface<Decisao> {
protected:
    // Builds the text the emission list shows from the status and error code it loads, so the test
    // covers what the user sees. "(fora da lista)" is the test's own mark for an order that the
    // list no longer offers.
    std::string SituacaoNaLista() {
        for (const auto& o : TOSRepository(&db).ListarElegiveis("", 0))
            if (o.IdOSCabecalho == idOS) return TextoSituacaoNFSe(o.StatusNFSe, o.CodigoErroNFSe, false);
        return "(fora da lista)";
    }
    // Tells whether the order is among those the repository lists for settlement. It must be there
    // for an unknown outcome and stay out for a certain one, or orders would be asked about for no
    // reason or forgotten.
    bool AConciliar() {
        const std::vector<int> ordens = TNFSeDocumentoRepository(&db).ListarOrdensASeConciliar();
        return std::find(ordens.begin(), ordens.end(), idOS) != ordens.end();
    }
    std::int64_t UltimoRps() { return Scalar("SELECT COALESCE(C_ULTIMO_RPS, 0) FROM NFSE_CONFIG WHERE C_ATIVO = 'S'"); }
};

// Each case sets up one cause, fills the expected results and says how to remove the cause. The
// checks after the switch are common: outcome, sentence, requests, stored attempt and list are
// compared after the first emission, and again after the second where there is one.
TEST_P(DesfechoDecidido, IsTypedWhereItIsDecidedAndTheOrderFollowsIt) {
    // The cases fill this by position, so a field added or moved here must be moved in the
    // initialisers below too. Several neighbours are numbers or flags that could change places
    // without an error from the compiler.
    struct Esperado {
        TNFSeDesfecho desfecho;
        int envios;       // POSTs that reached the environment
        bool tentativa;   // an attempt (row and number) is kept
        const char* frase;
        const char* lista;
        bool aConciliar;  // asked of the environment before anything is sent again
        int enviosDepois;  // after the next emission; 0: the order is done
    };
    // Declared before the switch because C++ does not let a case label jump over the
    // initialisation of such a variable in the same scope.
    const std::string arquivo = tmp.File("um-arquivo");
    // Does nothing unless a case replaces it. The lost answer needs no undoing, since the fault is
    // spent on one request, and the authorised case returns before it would be called.
    std::function<void()> desfazer = [] {};
    Esperado e{};
    switch (GetParam()) {
        case Decisao::PastaImpossivel:
            // The XML folder under a file: the adapter stops before the engine signs anything.
            WriteFileText(arquivo, "x");
            // A folder cannot be created below a regular file, so the failure is the same on any
            // machine and does not depend on permissions.
            DefinirConfig([&](TNFSeConfigDB& c) { c.Config.DiretorioXml = arquivo + "/xml"; });
            desfazer = [&] { DefinirConfig([&](TNFSeConfigDB& c) { c.Config.DiretorioXml = tmp.File("xml"); }); };
            e = {TNFSeDesfecho::NaoEnviada, 0, false, "A NFS-e nao pode ser enviada, e nada foi enviado.",
                 "NAO EMITIDA", false, 1};
            break;
        case Decisao::SenhaErrada:
            DefinirConfig([](TNFSeConfigDB& c) { c.Config.CertificadoSenha = "errada"; });
            // This runs after the switch, so it captures nothing local to the case; it writes the
            // right password back into the saved settings, which the next emission loads.
            desfazer = [&] {
                DefinirConfig([](TNFSeConfigDB& c) { c.Config.CertificadoSenha = testsupport::TestPki::kSenha; });
            };
            e = {TNFSeDesfecho::NaoEnviada, 0, false, "A NFS-e nao pode ser enviada, e nada foi enviado.",
                 "NAO EMITIDA", false, 1};
            break;
        case Decisao::Recusa:
            // Production settings against the restricted environment: its own error list.
            DefinirConfig([](TNFSeConfigDB& c) { c.Config.Ambiente = 1; });
            desfazer = [&] { DefinirConfig([](TNFSeConfigDB& c) { c.Config.Ambiente = 2; }); };
            // Here the attempt is kept with its number and 1 POST counted. Once the settings are
            // mended the DPS is sent anew, which brings the total to 2, unlike the unknown
            // outcome, which stays at 1.
            e = {TNFSeDesfecho::Recusada, 1, true, "O ambiente nacional recusou a NFS-e, e nada foi emitido.", "ERRO",
                 false, 2};
            break;
        case Decisao::SemResposta:
            // Issued, and the answer is a 500: settled by the DPS, never sent again.
            peer.ProximaAposProcessar(Falha::Erro500);
            e = {TNFSeDesfecho::Desconhecido, 1, true, "Nao foi possivel confirmar se a NFS-e foi emitida;",
                 "SEM CONFIRMACAO - emita de novo", true, 1};
            break;
        case Decisao::Autorizada:
            // The order is finished, so it leaves the list and has nothing to settle. The 0 at the
            // end stops the test before a second emission.
            e = {TNFSeDesfecho::Autorizada, 1, true, "A NFS-e foi emitida.", "(fora da lista)", false, 0};
            break;
    }
    const std::int64_t rps = UltimoRps();
    const TNFSeEmissaoOSResultado r = Emitir();
    EXPECT_EQ(r.Resultado.Desfecho, e.desfecho) << r.Resultado.CodigoErro << " " << r.Resultado.Mensagem;
    EXPECT_EQ(r.Resultado.Sucesso, e.desfecho == TNFSeDesfecho::Autorizada);
    // The sentence is compared by its beginning, which states the outcome. What follows may carry
    // the details of the cause and is not fixed here.
    const std::string frase = FraseDaEmissao(r.Resultado);
    EXPECT_EQ(frase.rfind(e.frase, 0), 0u) << frase;
    EXPECT_EQ(Posts("/nfse"), e.envios);
    EXPECT_EQ(Count("NFSE_DOCUMENTO"), e.tentativa ? 1 : 0);
    // A number is spent exactly when a row is kept. From a counter at 0, the refused, unknown and
    // authorised cases leave 1, while the two that stop before sending leave 0.
    EXPECT_EQ(UltimoRps(), e.tentativa ? rps + 1 : rps) << "a number only for an attempt kept";
    EXPECT_EQ(r.IdNFSeDocumento > 0, e.tentativa);
    EXPECT_EQ(SituacaoNaLista(), e.lista);
    EXPECT_EQ(AConciliar(), e.aConciliar);
    if (e.enviosDepois == 0) return;

    // The cause is removed and the same order emitted again. Whatever happened first, the result
    // must be one authorised note under number rps + 1: either the kept attempt is used again, or
    // the number was not spent at all.
    desfazer();
    const TNFSeEmissaoOSResultado depois = Emitir();
    ASSERT_EQ(depois.Resultado.Desfecho, TNFSeDesfecho::Autorizada) << depois.Resultado.Mensagem;
    EXPECT_EQ(depois.NumeroRPS, rps + 1) << "the attempt's number, or the first one free";
    EXPECT_EQ(Posts("/nfse"), e.enviosDepois);
    EXPECT_EQ(peer.Emitidas().size(), 1u);
    EXPECT_EQ(SituacaoNaLista(), "(fora da lista)");
    AutorizadaComoNoAmbiente(depois.IdNFSeDocumento);
}

INSTANTIATE_TEST_SUITE_P(Decisoes, DesfechoDecidido,
                         ::testing::Values(Decisao::PastaImpossivel, Decisao::SenhaErrada, Decisao::Recusa,
                                           Decisao::SemResposta, Decisao::Autorizada),
                         [](const auto& info) { return std::string(NomeDecisao(info.param)); });

// ---- the status of a keyless failed document ----------------------------------------------------

TEST_F(EstradaNacional, StatusOfAKeylessFailedDocumentAsksByDpsAndKeepsItsError) {
    peer.ProximaErro500();  // refused before processing: nothing issued
    const TNFSeEmissaoOSResultado primeira = Emitir();
    ASSERT_FALSE(primeira.Resultado.Sucesso);
    const int id = primeira.IdNFSeDocumento;
    // The row as the emission left it. The status checks below return errors of their own, and
    // comparing with this copy shows that these are told to the user without replacing the
    // emission's error in the row.
    const TNFSeDocumentoDB antes = Documento(id);
    ASSERT_EQ(antes.Status, "ERRO");
    ASSERT_TRUE(OrdemParaEmitir());

    struct Caso {
        const char* nome;
        bool falhaConsulta;
        const char* codigo;
    };
    // Two kinds of failure on the same document, in sequence: first the query itself fails, then
    // the peer answers that it has no note for the DPS. The returned codes must tell them apart,
    // since the second is an answer and the first is not.
    for (const Caso& caso : {Caso{"query fails", true, "CONSULTA_NAO_CONFIRMADA"},
                             Caso{"no note for the DPS", false, "DPS_NAO_ENCONTRADA"}}) {
        // The requests are counted from here so that each case accounts for its own single query.
        // A second request would mean a retry or a resend hidden in a status check.
        const auto pedidos = peer.Recebidas().size();
        if (caso.falhaConsulta) peer.ProximaErro500("GET");
        const TNFSeResultadoConsulta r = Documentos().ConsultarStatus(id);
        EXPECT_FALSE(r.Sucesso) << caso.nome;
        EXPECT_EQ(r.CodigoErro, caso.codigo) << caso.nome << ": " << r.Mensagem;
        const auto recebidas = peer.Recebidas();
        ASSERT_EQ(recebidas.size(), pedidos + 1) << caso.nome;
        EXPECT_EQ(recebidas.back().Metodo, "GET");
        // The path must begin with the query by DPS: the document has no key, so it cannot be
        // asked for by the note's key.
        EXPECT_EQ(recebidas.back().Caminho.find("/SefinNacional/dps/DPS"), 0u) << recebidas.back().Caminho;
        const TNFSeDocumentoDB depois = Documento(id);
        EXPECT_EQ(depois.Status, "ERRO") << caso.nome;
        EXPECT_EQ(depois.CodigoErro, antes.CodigoErro) << caso.nome;
        EXPECT_EQ(depois.MensagemErro, antes.MensagemErro) << caso.nome;
        EXPECT_TRUE(OrdemParaEmitir()) << caso.nome;
    }
    EXPECT_TRUE(peer.Emitidas().empty());
}

// ---- a page in front of the environment after it issued ---------------------------------------

struct PaginaDoGateway {
    // The first field ends up in the test name, so it must be unique and made of letters, digits
    // or underscores. The other three are passed to the peer as the answer's status, content type
    // and body.
    const char* nome;
    int status;
    const char* tipo;
    const char* corpo;
};

class PaginaDepoisDeEmitir : public EstradaNacional, public ::testing::WithParamInterface<PaginaDoGateway> {};

// Only the API's own error list proves a refusal: any other 4xx or 5xx page may stand in front of a
// note issued, and the DPS id settles it.
TEST_P(PaginaDepoisDeEmitir, IsAnUnknownOutcomeAndTheNoteIsRecovered) {
    const PaginaDoGateway& p = GetParam();
    // The peer issues the note first and then hides it behind the page, so the program gets an
    // error status for an emission that worked.
    peer.ProximaPaginaAposProcessar(p.status, p.tipo, p.corpo);
    const TNFSeEmissaoOSResultado primeira = Emitir();
    ASSERT_EQ(peer.Emitidas().size(), 1u) << "the environment issued it";
    EXPECT_FALSE(primeira.Resultado.Sucesso);
    EXPECT_EQ(primeira.Resultado.Desfecho, TNFSeDesfecho::Desconhecido)
        << primeira.Resultado.CodigoErro << " " << primeira.Resultado.Mensagem;
    EXPECT_TRUE(OrdemParaEmitir());

    const TNFSeEmissaoOSResultado segunda = Emitir();
    ASSERT_TRUE(segunda.Resultado.Sucesso) << segunda.Resultado.CodigoErro << " " << segunda.Resultado.Mensagem;
    EXPECT_EQ(segunda.IdNFSeDocumento, primeira.IdNFSeDocumento);
    // The note was found by asking with the DPS id; together with the single POST below, this
    // rules out that the second press simply sent the DPS again and was told of a duplicate.
    EXPECT_TRUE(Pediu("GET", "/dps/" + peer.Emitidas()[0].IdDps));
    EXPECT_EQ(Posts("/nfse"), 1) << "nothing sent again";
    AutorizadaComoNoAmbiente(segunda.IdNFSeDocumento);
}

// Pages of different kinds that must not count as a refusal. ListaDoGateway400 is the nearest to a
// real one: it has an "erros" list, but its code is RequestRejected, while a list with a code such
// as E0002 is taken as a refusal. The shape of the JSON is thus not enough.
const PaginaDoGateway kPaginas[] = {
    {"Html400", 400, "text/html", "<html><head><title>400 Bad Request</title></head><body>nginx</body></html>"},
    {"JsonDoGateway400", 400, "application/json", R"({"erro":{"codigo":"400","descricao":"Bad Request"}})"},
    {"ListaDoGateway400", 400, "application/json",
     R"({"erros":[{"codigo":"RequestRejected","descricao":"The request was rejected by the gateway."}]})"},
    {"Problema400", 400, "application/problem+json", R"({"title":"Bad Request","status":400})"},
    {"Texto403", 403, "text/plain", "Forbidden"},
    {"JsonDoGateway502", 502, "application/json", R"({"erro":{"codigo":"502","descricao":"Bad Gateway"}})"},
};
INSTANTIATE_TEST_SUITE_P(Paginas, PaginaDepoisDeEmitir, ::testing::ValuesIn(kPaginas),
                         [](const auto& i) { return std::string(i.param.nome); });

// The peer's own mode: a 400 gateway page after issuing.
TEST_F(EstradaNacional, A400PageAfterIssuingIsSettledByTheDps) {
    peer.ProximaAposProcessar(Falha::Pagina);
    const TNFSeEmissaoOSResultado primeira = Emitir();
    ASSERT_EQ(peer.Emitidas().size(), 1u);
    // The last request received is the one answered with 400, so the first emission ended there
    // without asking about the DPS itself. The status check that follows is what settles it.
    EXPECT_EQ(peer.Recebidas().back().Status, 400);
    EXPECT_EQ(primeira.Resultado.Desfecho, TNFSeDesfecho::Desconhecido) << primeira.Resultado.Mensagem;
    const TNFSeResultadoConsulta r = Documentos().ConsultarStatus(primeira.IdNFSeDocumento);
    ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
    EXPECT_EQ(Posts("/nfse"), 1);
    AutorizadaComoNoAmbiente(primeira.IdNFSeDocumento);
}

// The environment's own list refused the DPS, so a new one is signed under the same Id; yet the
// environment holds a note of the first (as a refusal written over an issue by something in front
// of it would leave). Its E0014 note is the order's: it holds a DPS this program sent.
TEST_F(EstradaNacional, AnE0014NoteHoldingAnEarlierDpsOfTheIdIsTheOrdersNote) {
    // Arms an answer that looks like the environment's own refusal although the note was issued.
    // The program cannot tell at this point, so the first outcome below is Recusada, not unknown.
    peer.ProximaPaginaAposProcessar(
        400, "application/json",
        R"({"erros":[{"codigo":"E0002","descricao":"Tipo de ambiente divergente.","complemento":""}]})");
    const TNFSeEmissaoOSResultado primeira = Emitir();
    ASSERT_EQ(peer.Emitidas().size(), 1u);
    ASSERT_EQ(primeira.Resultado.Desfecho, TNFSeDesfecho::Recusada) << primeira.Resultado.Mensagem;
    const int id = primeira.IdNFSeDocumento;
    const std::string dpsPrimeira = Coluna("C_XML_ENVIO", id);
    ASSERT_NE(dpsPrimeira.find("<Signature"), std::string::npos);

    // The next DPS differs from the first (its dhEmi is a later second).
    const auto dh = dpsPrimeira.find("<dhEmi>");
    ASSERT_NE(dh, std::string::npos);
    // Of the text after the 7 characters of the tag, YYYY-MM-DDThh:mm:ss, the seconds start at
    // position 17 and take 2 characters.
    const std::string segundoDaPrimeira = dpsPrimeira.substr(dh + 7 + 17, 2);
    // Polls every 20 ms until the seconds of the clock differ from those in the first DPS, so the
    // second one is sure to have another dhEmi and other bytes. The limit of 30 seconds keeps a
    // stopped clock from hanging the test.
    for (const auto limite = Clock::now() + std::chrono::seconds(30);
         FormatDateTime("ss", Now()) == segundoDaPrimeira && Clock::now() < limite;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const TNFSeEmissaoOSResultado segunda = Emitir();
    ASSERT_TRUE(segunda.Resultado.Sucesso) << segunda.Resultado.CodigoErro << " " << segunda.Resultado.Mensagem;
    EXPECT_EQ(segunda.IdNFSeDocumento, id);
    std::vector<std::string> enviadas;
    for (const auto& r : peer.Recebidas())
        if (r.Metodo == "POST") enviadas.push_back(r.Documento);
    ASSERT_EQ(enviadas.size(), 2u);
    EXPECT_NE(enviadas[0], enviadas[1]) << "a new DPS, under the same Id";
    EXPECT_EQ(IdDoElemento(enviadas[0], "infDPS"), IdDoElemento(enviadas[1], "infDPS"));
    // Finds the request that carried the second DPS and checks the answer it got: the peer refused
    // it as a duplicate. The note must have come by that road and not because the second DPS was
    // issued.
    for (const auto& r : peer.Recebidas())
        if (r.Metodo == "POST" && r.Documento == enviadas[1]) {
            EXPECT_NE(r.Resposta.find("E0014"), std::string::npos) << r.Resposta;
        }
    // Both DPS stay with the row; the row names the one its note holds.
    EXPECT_EQ(TNFSeDocumentoRepository(&db).CarregarDpsEnviadas(id).size(), 2u);
    EXPECT_EQ(Coluna("C_XML_ENVIO", id), dpsPrimeira);
    AutorizadaComoNoAmbiente(id);
}

// ---- a status check answered with another note ------------------------------------------------

TEST_F(EstradaNacional, StatusAnsweredWithAnotherNoteIsRefusedAndChangesNothing) {
    // Two authorised notes of the same company are needed, so that the wrong answer below is a
    // genuine note and can be rejected for its key alone.
    const int idOutra = OutraOS();
    const TNFSeEmissaoOSResultado daOutra = TNFSeEmissaoOSService(&db, modulo).EmitirOS(idOutra);
    ASSERT_TRUE(daOutra.Resultado.Sucesso) << daOutra.Resultado.Mensagem;
    const TNFSeEmissaoOSResultado esta = Emitir();
    ASSERT_TRUE(esta.Resultado.Sucesso) << esta.Resultado.Mensagem;
    const TNFSeDocumentoDB antes = Documento(esta.IdNFSeDocumento);
    const TNFSeDocumentoDB outraAntes = Documento(daOutra.IdNFSeDocumento);
    ASSERT_NE(antes.ChaveNFSe, outraAntes.ChaveNFSe);

    // The next query by key is answered with the note of the other order. Without comparing the
    // key, the program would overwrite this document with another customer's note.
    peer.ProximaConsultaNFSeDeOutra();
    const TNFSeResultadoConsulta r = Documentos().ConsultarStatus(esta.IdNFSeDocumento);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_NE(r.Mensagem.find(outraAntes.ChaveNFSe), std::string::npos) << r.Mensagem;
    EXPECT_NE(r.Mensagem.find(antes.ChaveNFSe), std::string::npos) << r.Mensagem;
    // Both documents are compared with their copies, because a wrong answer could damage either:
    // the one asked about, or the one whose key came back.
    for (const auto& [id, esperado] : {std::pair{esta.IdNFSeDocumento, antes}, {daOutra.IdNFSeDocumento, outraAntes}}) {
        const TNFSeDocumentoDB depois = Documento(id);
        EXPECT_EQ(depois.Status, "AUTORIZADA");
        EXPECT_EQ(depois.NumeroNFSe, esperado.NumeroNFSe);
        EXPECT_EQ(depois.ChaveNFSe, esperado.ChaveNFSe);
    }
    EXPECT_EQ(Coluna("C_XML_RETORNO", esta.IdNFSeDocumento), peer.NFSe(antes.ChaveNFSe)->NFSeXml);

    // Asked again and answered with its own note: as before.
    const TNFSeResultadoConsulta deNovo = Documentos().ConsultarStatus(esta.IdNFSeDocumento);
    ASSERT_TRUE(deNovo.Sucesso) << deNovo.Mensagem;
    EXPECT_EQ(Documento(esta.IdNFSeDocumento).ChaveNFSe, antes.ChaveNFSe);
}

// ---- a database conflict after the DPS went out -----------------------------------------------

class ConflitoAposEnvio : public EstradaNacional, public ::testing::WithParamInterface<bool> {};

// Another station holds the document's row while the answer is written: the sentence says the DPS
// went out and what happens next, and the next emission settles the one note.
TEST_P(ConflitoAposEnvio, SaysTheDpsWentOutAndTheNextEmissionSettlesIt) {
    // True means the answer brings the good note and the conflict hits the writing of an
    // authorised result. False means the answer was altered, so the conflict hits the writing of
    // an unknown one. The sentence and the file on disk differ between the two.
    const bool notaNaResposta = GetParam();
    if (!notaNaResposta) peer.ProximaAposProcessar(Falha::NotaAlterada);
    // A second connection to the same database file plays the other station. It needs its own
    // transaction, since a lock taken inside the service's own would not conflict with it.
    DbConnection outra;
    outra.Params().Set("Database", DatabaseFile());
    outra.Params().Set("User_Name", "SYSDBA");
    outra.Params().Set("CharacterSet", "WIN1252");
    outra.Open();
    TNFSeEmissaoOSService s(&db, modulo);
    s.OnProgress = [&](const std::string& etapa) {
        // The stage texts must match those the service reports exactly. They come when the DPS is
        // already out and the result is about to be written; if one is reworded, the lock is not
        // taken and the checks on the sentence fail.
        if (etapa != "Gravando o resultado da tentativa" && etapa != "Gravando retorno da NFS-e") return;
        // The update is left uncommitted on purpose: while this transaction is open the row
        // belongs to it, and the service's own write to the same row meets a conflict.
        outra.Transaction().StartTransaction();
        DbQuery q(outra);
        q.SetSQL("UPDATE NFSE_DOCUMENTO SET C_DT_ALTERACAO = CURRENT_TIMESTAMP WHERE ID_OS_CABECALHO = " +
                 std::to_string(idOS));
        q.ExecSQL();
    };
    std::string frase;
    // The conflict reaches the caller as an exception, whose text is what the user reads. If none
    // is thrown, the sentence stays empty and the checks for its contents fail.
    try {
        s.EmitirOS(idOS);
    } catch (const std::exception& e) {
        frase = e.what();
    }
    // The lock must be gone before the next emission, or that one would meet the same conflict. A
    // rollback also drops the station's update, so the row is as the service left it.
    if (outra.Transaction().Active()) outra.Transaction().Rollback();
    outra.Close();
    ASSERT_EQ(peer.Emitidas().size(), 1u);
    EXPECT_EQ(frase.find("sem enviar nada novo"), std::string::npos) << frase;
    EXPECT_NE(frase.find(notaNaResposta ? "foi emitida" : "A DPS foi enviada ao ambiente nacional"), std::string::npos)
        << frase;
    EXPECT_NE(frase.find(notaNaResposta ? "sera registrada automaticamente" : "antes de qualquer novo envio"),
              std::string::npos)
        << frase;
    // A verified note that could not be stored is kept as one file under "pendentes", and the next
    // emission reads it from there. An unverified answer leaves none, and its DPS is asked about
    // instead.
    const auto pendentes = ListFiles(PathJoin(tmp.File("xml"), "pendentes"), "*.xml");
    EXPECT_EQ(pendentes.size(), notaNaResposta ? 1u : 0u) << "an authorised note waits on disk";

    const TNFSeEmissaoOSResultado depois = Emitir();
    ASSERT_TRUE(depois.Resultado.Sucesso) << depois.Resultado.CodigoErro << " " << depois.Resultado.Mensagem;
    EXPECT_EQ(Posts("/nfse"), 1);
    if (notaNaResposta) {
        // Stored from the file on disk.
        EXPECT_EQ(Documento(depois.IdNFSeDocumento).ChaveNFSe, peer.Emitidas()[0].Chave);
        EXPECT_EQ(Coluna("C_XML_RETORNO", depois.IdNFSeDocumento), peer.Emitidas()[0].NFSeXml);
    } else {
        AutorizadaComoNoAmbiente(depois.IdNFSeDocumento);
    }
}

INSTANTIATE_TEST_SUITE_P(Respostas, ConflitoAposEnvio, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "NotaNaResposta" : "SemNotaConferida"; });

// ---- cancellation ---------------------------------------------------------------------------------

class CancelamentoPerdido : public EstradaNacional, public ::testing::WithParamInterface<Falha> {
protected:
    // Used before a fault is armed, so the cancellation starts from a properly stored note. Its
    // EXPECT does not stop the test, and a failed emission would show up again in the
    // cancellation.
    int EmitirAutorizada() {
        const TNFSeEmissaoOSResultado r = Emitir();
        EXPECT_TRUE(r.Resultado.Sucesso) << r.Resultado.Mensagem;
        return r.IdNFSeDocumento;
    }
    // The row must agree with the one event the peer registered. One event, not two, also shows
    // that the cancellation was not repeated.
    void CanceladaComoNoAmbiente(int id) {
        const auto notas = peer.Emitidas();
        ASSERT_EQ(notas.size(), 1u);
        EXPECT_TRUE(notas[0].Cancelada);
        const auto eventos = peer.Eventos(notas[0].Chave);
        ASSERT_EQ(eventos.size(), 1u);
        EXPECT_EQ(Documento(id).Status, "CANCELADA");
        // Digits alone are compared, so letters or punctuation around the number in either text
        // make no difference.
        EXPECT_EQ(SomenteDigitos(Coluna("C_PROTOCOLO_CANCELAMENTO", id)), SomenteDigitos(eventos[0].Id));
        // After a cancellation the column holds the event's XML instead of the note's, so
        // AutorizadaComoNoAmbiente does not apply to this row any more.
        EXPECT_EQ(Coluna("C_XML_RETORNO", id), eventos[0].EventoXml);
    }
};

TEST_P(CancelamentoPerdido, TheLostAnswerIsSettledByTheCancellationEvent) {
    const int id = EmitirAutorizada();
    // Lowered after the note was emitted, so that a slow machine cannot spoil the emission; the
    // same reason puts the arming of the fault below it.
    if (GetParam() == Falha::Retida) DefinirConfig([](TNFSeConfigDB& c) { c.Config.Timeout = kTimeoutCurto; });
    peer.ProximaAposProcessar(GetParam());
    const auto inicio = Clock::now();
    TNFSeResultadoCancelamento r;
    // The variable is declared outside because the macro wraps the assignment in its own block.
    // Unlike an emission, this one call both loses the answer and settles it: it asks for the
    // event and returns success.
    ASSERT_NO_THROW(r = Documentos().Cancelar(id, "Servico cancelado pelo cliente", 2));
    if (GetParam() == Falha::Retida) {
        EXPECT_GE(Clock::now() - inicio, std::chrono::milliseconds(kTimeoutCurto));
        peer.LiberarRespostas();
    }
    EXPECT_TRUE(r.Sucesso) << r.Mensagem;
    EXPECT_EQ(r.Desfecho, TNFSeDesfechoCancelamento::Cancelada);
    EXPECT_EQ(Posts("/eventos"), 1);
    CanceladaComoNoAmbiente(id);
}

TEST_P(CancelamentoPerdido, ARetryAfterAnUnsettledLossAsksTheEventAndSendsNothingAgain) {
    const int id = EmitirAutorizada();
    if (GetParam() == Falha::Retida) DefinirConfig([](TNFSeConfigDB& c) { c.Config.Timeout = kTimeoutCurto; });
    peer.ProximaAposProcessar(GetParam());
    // With the query failing as well, the call has no way to know whether the note was cancelled.
    // That is the difference from the test above, where the query settles the loss at once.
    peer.ProximaErro500("GET");  // the event cannot be asked for either
    TNFSeResultadoCancelamento primeiro;
    ASSERT_NO_THROW(primeiro = Documentos().Cancelar(id, "Servico cancelado pelo cliente", 2));
    EXPECT_EQ(primeiro.Desfecho, TNFSeDesfechoCancelamento::Desconhecido) << primeiro.Mensagem;
    if (GetParam() == Falha::Retida) {
        peer.LiberarRespostas();
        DefinirConfig([](TNFSeConfigDB& c) { c.Config.Timeout = kTimeoutFolgado; });
    }
    // The note is already cancelled at the peer, but the row keeps its former status until an
    // event proves the change.
    EXPECT_EQ(Documento(id).Status, "AUTORIZADA");

    // The user tries again: the event is asked first and settles it; nothing goes out again.
    TNFSeResultadoCancelamento r;
    ASSERT_NO_THROW(r = Documentos().Cancelar(id, "Servico cancelado pelo cliente", 2));
    EXPECT_TRUE(r.Sucesso) << r.Mensagem;
    EXPECT_EQ(r.Desfecho, TNFSeDesfechoCancelamento::Cancelada);
    // Still the POST of the first call. The retry found the event by asking, so the peer was not
    // given a second request to cancel the same note.
    EXPECT_EQ(Posts("/eventos"), 1);
    CanceladaComoNoAmbiente(id);
}

// Refused by the environment (another author): the note stays authorised, nothing is retried.
TEST_F(EstradaNacional, ARefusedCancellationLeavesTheNoteAuthorised) {
    const TNFSeEmissaoOSResultado e = Emitir();
    ASSERT_TRUE(e.Resultado.Sucesso) << e.Resultado.Mensagem;
    // The peer gives this prepared answer instead of handling the request, which is why the note
    // is still not cancelled there at the end.
    peer.ProximaBruta(400, "application/json",
                      R"({"erros":[{"codigo":"E0841","descricao":"Somente o emitente pode cancelar a NFS-e.","complemento":""}]})");
    TNFSeResultadoCancelamento r;
    ASSERT_NO_THROW(r = Documentos().Cancelar(e.IdNFSeDocumento, "Servico cancelado pelo cliente", 2));
    EXPECT_EQ(r.Desfecho, TNFSeDesfechoCancelamento::Recusado) << r.Mensagem;
    EXPECT_NE(r.Mensagem.find("E0841"), std::string::npos) << r.Mensagem;
    EXPECT_EQ(Documento(e.IdNFSeDocumento).Status, "AUTORIZADA");
    EXPECT_FALSE(peer.Emitidas()[0].Cancelada);
    EXPECT_EQ(Posts("/eventos"), 1);
}

// Cancelled already (another station, the portal) and its event cannot be asked: the outcome is
// unknown, never "refused, still authorised", and the event settles it before any new request.
TEST_F(EstradaNacional, AlreadyCancelledWithAFailedEventQueryIsUnknownUntilTheEventSettlesIt) {
    const TNFSeEmissaoOSResultado e = Emitir();
    ASSERT_TRUE(e.Resultado.Sucesso) << e.Resultado.Mensagem;
    TNFSeConfigDB config;
    ASSERT_TRUE(TNFSeConfigRepository(&db).CarregarAtiva(config));
    // Cancels through the module directly, without the document service. The peer then has the
    // event while the database still says the note is authorised, just as if it had been done
    // elsewhere.
    TNFSeCancelamento fora = TNFSeCancelamento::Empty();
    fora.ChaveAcesso = e.Resultado.ChaveNFSe;
    fora.CodigoMotivo = 2;
    fora.Motivo = "Servico cancelado pelo cliente";
    ASSERT_TRUE(modulo->Cancelar(config.Config, fora).Sucesso);

    peer.ProximaErro500("GET");
    TNFSeResultadoCancelamento r;
    ASSERT_NO_THROW(r = Documentos().Cancelar(e.IdNFSeDocumento, "Servico cancelado pelo cliente", 2));
    // The last request is the failed query for the event, so the one before it is the POST
    // answered with E0840. That answer says the note is cancelled but brings no event to store,
    // and the outcome has to stay unknown.
    EXPECT_NE(peer.Recebidas()[peer.Recebidas().size() - 2].Resposta.find("E0840"), std::string::npos);
    EXPECT_EQ(r.Desfecho, TNFSeDesfechoCancelamento::Desconhecido) << r.Mensagem;
    EXPECT_EQ(r.CodigoErro, "CANCELAMENTO_RESULTADO_DESCONHECIDO");
    EXPECT_EQ(Documento(e.IdNFSeDocumento).Status, "AUTORIZADA");

    TNFSeResultadoCancelamento depois;
    ASSERT_NO_THROW(depois = Documentos().Cancelar(e.IdNFSeDocumento, "Servico cancelado pelo cliente", 2));
    EXPECT_EQ(depois.Desfecho, TNFSeDesfechoCancelamento::Cancelada) << depois.Mensagem;
    EXPECT_EQ(Documento(e.IdNFSeDocumento).Status, "CANCELADA");
    // One POST is the cancellation made directly through the module and the other is the first
    // attempt here. A third would mean that the second attempt sent before asking.
    EXPECT_EQ(Posts("/eventos"), 2) << "nothing sent after the unknown outcome";
}

// The suite has two tests, so these 5 faults give 10 runs.
INSTANTIATE_TEST_SUITE_P(Falhas, CancelamentoPerdido,
                         ::testing::Values(Falha::Retida, Falha::Queda, Falha::Erro500, Falha::NotaAlterada,
                                           Falha::AssinanteNaoConfiavel),
                         [](const auto& info) { return std::string(NomeFalha(info.param)); });

// ---- a signer outside the environment's store ----------------------------------------------------

// Every note and event comes signed by a certificate of a CA nobody trusts: nothing is stored as
// authorised or cancelled, nothing is sent twice, and the user reads why.
TEST_F(EstradaNacional, ANoteOrEventOfAnUntrustedSignerIsNeverTaken) {
    // Unlike the faults armed for the next answer, this stays in force: the later queries in the
    // test are answered with the untrusted signature too, and none of them can settle the note.
    peer.AssinarComAcNaoConfiavel();
    const TNFSeEmissaoOSResultado primeira = Emitir();
    ASSERT_EQ(peer.Emitidas().size(), 1u);
    EXPECT_FALSE(primeira.Resultado.Sucesso);
    EXPECT_EQ(primeira.Resultado.CodigoErro, "EMISSAO_RESULTADO_DESCONHECIDO") << primeira.Resultado.Mensagem;
    EXPECT_NE(primeira.Resultado.Mensagem.find("autoridade confiável"), std::string::npos)
        << primeira.Resultado.Mensagem;
    const int id = primeira.IdNFSeDocumento;
    EXPECT_EQ(ListFiles(tmp.File("xml"), "*-nfse-nao-conferido.xml").size(), 1u);

    // Asking again brings the same note with the same signer, so the attempt stays open in the
    // same row. The program must not treat a note it cannot accept as a reason to send a new DPS.
    const TNFSeEmissaoOSResultado segunda = Emitir();
    EXPECT_FALSE(segunda.Resultado.Sucesso) << segunda.Resultado.Mensagem;
    EXPECT_EQ(segunda.IdNFSeDocumento, id);
    const TNFSeResultadoConsulta status = Documentos().ConsultarStatus(id);
    EXPECT_FALSE(status.Sucesso) << status.Mensagem;
    EXPECT_NE(Documento(id).Status, "AUTORIZADA");
    EXPECT_EQ(Documento(id).NumeroNFSe, "");
    EXPECT_EQ(Posts("/nfse"), 1) << "the DPS is asked for, never sent again";
    EXPECT_TRUE(OrdemParaEmitir());
}

TEST_F(EstradaNacional, ACancellationEventOfAnUntrustedSignerLeavesTheNoteAuthorised) {
    const TNFSeEmissaoOSResultado e = Emitir();
    ASSERT_TRUE(e.Resultado.Sucesso) << e.Resultado.Mensagem;
    // Switched after the emission, so the note itself was accepted and stored, and the event alone
    // is in doubt.
    peer.AssinarComAcNaoConfiavel();
    TNFSeResultadoCancelamento r;
    ASSERT_NO_THROW(r = Documentos().Cancelar(e.IdNFSeDocumento, "Servico cancelado pelo cliente", 2));
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.Desfecho, TNFSeDesfechoCancelamento::Desconhecido) << r.Mensagem;
    EXPECT_NE(r.Mensagem.find("autoridade confiável"), std::string::npos) << r.Mensagem;
    EXPECT_EQ(Documento(e.IdNFSeDocumento).Status, "AUTORIZADA");
    EXPECT_FALSE(ListFiles(tmp.File("xml"), "*-evento-nao-conferido.xml").empty());
    EXPECT_EQ(Posts("/eventos"), 1);
}

// The note of a signer outside the store is kept apart, the user told where to put the ICP-Brasil
// certificates; once the store trusts the signer, the normal settling stores the one note.
enum class Acerto { Abertura, ConsultaStatus, NovaEmissao };

// Adds a program folder inside the temporary one, so that a test can place trusted certificates
// beside the program without touching a real installation.
class AssinanteConfiadoDepois : public EstradaNacional, public ::testing::WithParamInterface<Acerto> {
protected:
    void SetUp() override {
        EstradaNacional::SetUp();
        // Set after the base SetUp and before any emission. The ICP-Brasil folder below it is
        // named here but not created, so the test begins with no certificate of the other
        // authority in it.
        DefinirPastaExecutavel(tmp.File("exe"));
        icpBrasil = PathJoin(tmp.File("exe"), "ICP-Brasil");
    }
    // The program folder outlives the fixture object, so it is cleared here, before the base takes
    // the test down, or later tests would keep looking in this one's temporary folder.
    void TearDown() override {
        DefinirPastaExecutavel("");
        EstradaNacional::TearDown();
    }
    std::string icpBrasil;  // beside the program
};

// First shows that the emission, the status check and the start-up settlement refuse the note and
// say what to do. Then the certificate is placed, and the way named by the parameter alone must
// store the note.
TEST_P(AssinanteConfiadoDepois, TheNoteKeptApartIsStoredOnceTheStoreTrustsItsSigner) {
    peer.AssinarComAcNaoConfiavel();
    const TNFSeEmissaoOSResultado primeira = Emitir();
    ASSERT_EQ(peer.Emitidas().size(), 1u);
    EXPECT_EQ(primeira.Resultado.CodigoErro, "EMISSAO_RESULTADO_DESCONHECIDO") << primeira.Resultado.Mensagem;
    const std::string& frase = primeira.Resultado.Mensagem;
    // Each piece is looked for separately, so the wording between them may change and a failure
    // names the piece that was not found. The message must say why, where the file is, where the
    // certificate goes and that nothing is sent again.
    for (const std::string& trecho : {std::string("não confia em quem a assinou"), std::string("ITI"), icpBrasil,
                                      std::string("-nfse-nao-conferido.xml"), std::string("nada é reenviado")})
        EXPECT_NE(frase.find(trecho), std::string::npos) << trecho << " in: " << frase;
    const int id = primeira.IdNFSeDocumento;
    const auto apartados = ListFiles(tmp.File("xml"), "*-nfse-nao-conferido.xml");
    ASSERT_EQ(apartados.size(), 1u);
    EXPECT_EQ(ReadFileString(apartados[0].path), peer.Emitidas()[0].NFSeXml) << "the bytes as received";

    // Still untrusted: each road says why and stores nothing.
    const TNFSeResultadoConsulta antes = Documentos().ConsultarStatus(id);
    EXPECT_FALSE(antes.Sucesso);
    EXPECT_EQ(antes.CodigoErro, kConsultaAssinanteNaoConfiavel) << antes.Mensagem;
    EXPECT_EQ(antes.Achado, TNFSeAchadoConsulta::AssinanteNaoConfiavel);
    EXPECT_NE(antes.Mensagem.find(icpBrasil), std::string::npos) << antes.Mensagem;
    const TNFSeConferenciaPendentes abertura = TNFSeEmissaoOSService(&db, modulo).ConciliarPendentes();
    // Counted apart from a failure to connect. The check on the word "internet" below keeps the
    // summary from sending the user after a network problem.
    EXPECT_EQ(abertura.AssinanteNaoConfiavel, 1);
    EXPECT_NE(abertura.Resumo().find(icpBrasil), std::string::npos) << abertura.Resumo();
    EXPECT_EQ(abertura.Resumo().find("internet"), std::string::npos) << abertura.Resumo();
    EXPECT_NE(Documento(id).Status, "AUTORIZADA");

    // The user copies the authority's certificate into the folder.
    ForceDirectories(icpBrasil);
    std::filesystem::copy_file(testsupport::TestPki::Get().OtherCa().certPem,
                               std::filesystem::path(icpBrasil) / "ac-raiz.crt");
    switch (GetParam()) {
        case Acerto::Abertura: {
            const TNFSeConferenciaPendentes r = TNFSeEmissaoOSService(&db, modulo).ConciliarPendentes();
            EXPECT_EQ(r.Registradas, 1) << r.Resumo();
            break;
        }
        case Acerto::ConsultaStatus: {
            const TNFSeResultadoConsulta r = Documentos().ConsultarStatus(id);
            EXPECT_TRUE(r.Sucesso) << r.Mensagem;
            break;
        }
        case Acerto::NovaEmissao: {
            const TNFSeEmissaoOSResultado r = Emitir();
            EXPECT_TRUE(r.Resultado.Sucesso) << r.Resultado.Mensagem;
            EXPECT_EQ(r.IdNFSeDocumento, id);
            break;
        }
    }
    // The three ways meet here: whichever was taken, the row must hold the peer's note, issued
    // from the single DPS sent at the beginning.
    AutorizadaComoNoAmbiente(id);
    EXPECT_EQ(Posts("/nfse"), 1) << "the DPS went out once";
    EXPECT_FALSE(OrdemParaEmitir());
}

INSTANTIATE_TEST_SUITE_P(Caminhos, AssinanteConfiadoDepois,
                         ::testing::Values(Acerto::Abertura, Acerto::ConsultaStatus, Acerto::NovaEmissao),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Acerto::Abertura: return std::string("Abertura");
                                 case Acerto::ConsultaStatus: return std::string("ConsultaStatus");
                                 case Acerto::NovaEmissao: return std::string("NovaEmissao");
                             }
                             return std::string("?");
                         });

// ---- the status of a cancelled note ---------------------------------------------------------------

TEST_F(EstradaNacional, StatusOfACancelledNoteSaysItIsCancelled) {
    const TNFSeEmissaoOSResultado e = Emitir();
    ASSERT_TRUE(e.Resultado.Sucesso) << e.Resultado.Mensagem;
    const int id = e.IdNFSeDocumento;
    // The result is not looked at; the ASSERT on the status that follows stops the test if the
    // cancellation did not work.
    Documentos().Cancelar(id, "Servico cancelado pelo cliente", 2);
    ASSERT_EQ(Documento(id).Status, "CANCELADA");

    const TNFSeResultadoConsulta r = Documentos().ConsultarStatus(id);
    ASSERT_TRUE(r.Sucesso) << r.Mensagem;
    EXPECT_EQ(r.Situacao, "CANCELADA");
    EXPECT_TRUE(r.Cancelada);
    // The number of the note still has to be told, although the XML in the row is now that of the
    // event.
    EXPECT_EQ(r.Mensagem, "NFS-e cancelada. Numero: " + e.Resultado.NumeroNFSe);
    EXPECT_EQ(Documento(id).Status, "CANCELADA");
    EXPECT_TRUE(Pediu("GET", "/eventos/101101"));
}

// ---- legitimate notes typed by a user, from the order to the environment ------------------------

}  // namespace

// The client form's save (its repository's header can't share this file with the engine's).
int SalvarParticipanteComoOFormulario(DbConnection* conexao, const TNFSeParticipanteDB& participante);

namespace {

// One row of the table: a change to what the user typed and the result it must have. The function
// edits the records before they are saved. The last two members may be left out; a null then skips
// the check for absent text and the change to the catalogue.
struct NotaDaOS {
    const char* nome;
    // The order and its client as the screens save them, the settings, the review's decisions.
    std::function<void(TOSGravacaoDB&, TNFSeParticipanteDB&, TNFSeConfigDB&, TNFSeNotaDecisoes&)> mudar;
    bool emitida;
    const char* trecho;  // in the DPS sent, or in the refusal
    const char* ausente = nullptr;  // not in the DPS sent
    // The order's service as the catalogue form saves it.
    std::function<void(TNFSeServicoCatalogoDB&)> catalogo = nullptr;
};

class NotaDaOSAoAmbiente : public EstradaNacional, public ::testing::WithParamInterface<NotaDaOS> {};

TEST_P(NotaDaOSAoAmbiente, IsIssuedAsTypedOrRefusedBeforeSending) {
    const NotaDaOS& caso = GetParam();
    // The order made in SetUp is rewritten, not replaced; its service line is read to keep the
    // same catalogue entry.
    const auto linhas = TOSRepository(&db).CarregarServicos(idOS);
    ASSERT_EQ(linhas.size(), 1u);
    TOSGravacaoDB os;
    os.NumeroOS = 900001;
    os.TomadorNome = "CLIENTE DO EXTERIOR OU NAO LTDA";
    // Typed with punctuation, as a user would. The DPS carries digits alone, as the CPF case
    // shows: 123.456.789-09 arrives as 12345678909.
    os.TomadorCpfCnpj = "11.444.777/0001-61";
    os.TomadorEndereco = "RUA DAS AMOREIRAS";
    os.TomadorNumero = "120";
    os.TomadorBairro = "CENTRO";
    os.TomadorCidade = "SAO PAULO";
    os.TomadorCodigoMunicipio = "3550308";
    os.TomadorUF = "SP";
    os.TomadorCEP = "01001000";
    os.IdOSServicoCatalogo = linhas[0].IdServicoCadastro;
    os.ServicoDescricao = "SUPORTE TECNICO EM SISTEMAS";
    os.ValorServico = Currency::FromInteger(250);
    // The client starts with the same data as the order. Both are saved, so a case that changes or
    // clears one of these fields usually has to do it in the two.
    TNFSeParticipanteDB p;
    p.Nome = os.TomadorNome;
    p.CnpjCpf = os.TomadorCpfCnpj;
    p.Endereco = os.TomadorEndereco;
    p.Numero = os.TomadorNumero;
    p.Bairro = os.TomadorBairro;
    p.Cidade = os.TomadorCidade;
    p.CodigoMunicipio = os.TomadorCodigoMunicipio;
    p.UF = os.TomadorUF;
    p.CEP = os.TomadorCEP;
    TNFSeConfigDB c;
    ASSERT_TRUE(TNFSeConfigRepository(&db).CarregarAtiva(c));
    TNFSeNotaDecisoes d = TNFSeNotaDecisoes::Nova();
    // Runs before anything is saved. The client is saved first because the order needs its id,
    // then the order, the settings and last the catalogue entry, so the emission reads the changed
    // data from the database.
    caso.mudar(os, p, c, d);
    // An order for a consumer not identified has no client to register.
    os.IdParticipante = p.Nome.empty() && p.CnpjCpf.empty() ? 0 : SalvarParticipanteComoOFormulario(&db, p);
    ASSERT_TRUE(TOSRepository(&db).Atualizar(idOS, os));
    TNFSeConfigRepository(&db).Salvar(c);
    if (caso.catalogo) {
        TNFSeServicoRepository servicos(&db);
        TNFSeServicoCatalogoDB servico;
        ASSERT_TRUE(servicos.BuscarPorId(os.IdOSServicoCatalogo, servico));
        caso.catalogo(servico);
        servicos.SalvarMapeamentoFiscal(servico);
    }

    TNFSeEmissaoOSService s(&db, modulo);
    // A refusal can come back in the result or as an exception, depending on where it is found.
    // The text of either goes into this one variable, and the checks below need not know which it
    // was.
    std::string mensagem;
    TNFSeEmissaoOSResultado r;
    try {
        r = s.EmitirOS(idOS, d);
        mensagem = r.Resultado.Mensagem;
    } catch (const std::exception& e) {
        mensagem = e.what();
    }
    if (caso.emitida) {
        ASSERT_TRUE(r.Resultado.Sucesso) << mensagem;
        ASSERT_EQ(peer.Emitidas().size(), 1u);
        // Looks at the DPS the peer received, not at the one stored, so it covers what really went
        // out. The text includes neighbouring tags in some cases, which also fixes the order of
        // the elements.
        EXPECT_NE(peer.Emitidas()[0].DpsXml.find(caso.trecho), std::string::npos) << peer.Emitidas()[0].DpsXml;
        if (caso.ausente) {
            EXPECT_EQ(peer.Emitidas()[0].DpsXml.find(caso.ausente), std::string::npos) << peer.Emitidas()[0].DpsXml;
        }
    } else {
        EXPECT_FALSE(r.Resultado.Sucesso);
        EXPECT_NE(mensagem.find(caso.trecho), std::string::npos) << mensagem;
        EXPECT_EQ(Posts("/nfse"), 0) << "refused before sending";
        EXPECT_TRUE(peer.Emitidas().empty());
    }
}

// Leaves the service without its approximate tax percentages. The cases then depend on the
// company's regime: one sends a flag, one sends the Simples rate, and two are refused.
void SemTributosAproximados(TNFSeServicoCatalogoDB& s) { s.TributosAproximados = {}; }

// The settings shared by the cases of a small company under Simples Nacional. The MEI case uses 5
// in place of 6 and has a different result when the percentages are absent.
void MEEPP(TNFSeConfigDB& c) {
    c.OptanteSimplesNacional = true;
    c.RegimeEspecialTributacao = 6;
}

// Clears the address in both records through pointers to their fields. Clearing one side alone
// would leave an address that the emission might still find in the other.
void SemEnderecoDoCliente(TOSGravacaoDB& os, TNFSeParticipanteDB& p) {
    for (std::string* campo : {&os.TomadorEndereco, &os.TomadorNumero, &os.TomadorBairro, &os.TomadorCidade,
                               &os.TomadorCodigoMunicipio, &os.TomadorUF, &os.TomadorCEP, &p.Endereco, &p.Numero,
                               &p.Bairro, &p.Cidade, &p.CodigoMunicipio, &p.UF, &p.CEP})
        campo->clear();
}

// With name and document empty in the client record, the test does not save a client and leaves
// the order with client id 0, which is how an unidentified consumer is represented here.
void SemCliente(TOSGravacaoDB& os, TNFSeParticipanteDB& p) {
    SemEnderecoDoCliente(os, p);
    os.TomadorNome.clear();
    os.TomadorCpfCnpj.clear();
    p = TNFSeParticipanteDB::Empty();
}

// Prepares what the two export cases have in common. It sets neither a NIF nor a reason for not
// having one: each case adds one of the two, and the DPS must show that one.
void ClienteNoExterior(TOSGravacaoDB& os, TNFSeParticipanteDB& p, TNFSeConfigDB& c, TNFSeNotaDecisoes& d) {
    os.TomadorCpfCnpj.clear();
    os.TomadorCodigoMunicipio.clear();
    os.TomadorUF.clear();
    os.TomadorCEP.clear();
    p.CnpjCpf.clear();
    p.Exterior = true;
    p.CodigoPais = 2496;
    p.CidadeExterior = "Miami";
    p.EstadoExterior = "FL";
    p.CodigoPostalExterior = "33101";
    c.IBSCBSNBS = "1.1503.10.00";
    d.ComExtValorMoeda = Currency::FromInteger(50);
}

// Fields follow the order of NotaDaOS: name, change, whether it is issued, expected text, absent
// text, catalogue change. A case that needs the last one but no absent text passes nullptr in
// between. Each case is also part of a test name, so the names must be unique.
const NotaDaOS kNotasDaOS[] = {
    {"ExportacaoComNIF",
     [](TOSGravacaoDB& os, TNFSeParticipanteDB& p, TNFSeConfigDB& c, TNFSeNotaDecisoes& d) {
         ClienteNoExterior(os, p, c, d);
         p.NIF = "98-7654321";
     },
     true, "<NIF>98-7654321</NIF>"},
    {"ExportacaoDispensadaDeNIF",
     [](TOSGravacaoDB& os, TNFSeParticipanteDB& p, TNFSeConfigDB& c, TNFSeNotaDecisoes& d) {
         ClienteNoExterior(os, p, c, d);
         p.MotivoNaoNIF = 1;
     },
     true, "<cNaoNIF>1</cNaoNIF>"},
    {"PontuacaoTipograficaNoEndereco",
     [](TOSGravacaoDB& os, TNFSeParticipanteDB&, TNFSeConfigDB&, TNFSeNotaDecisoes&) {
         // Curly quotes and the en dash are replaced by plain ones, as the expected text shows,
         // and the note is issued. The next case has a symbol with no plain equivalent, and is
         // refused with the field and the character named.
         os.TomadorEndereco = "Rua \u201cDas Flores\u201d \u2013 Bloco B";
         os.TomadorBairro = "Vila D\u2019Oeste";
     },
     true, "<xLgr>Rua \"Das Flores\" - Bloco B</xLgr>"},
    {"SimboloForaDoPadraoNoBairro",
     [](TOSGravacaoDB& os, TNFSeParticipanteDB&, TNFSeConfigDB&, TNFSeNotaDecisoes&) {
         os.TomadorBairro = "Centro \u20ac";  // the ERP's code page holds it, the DPS field does not
     },
     false, "Campo \"Bairro do tomador\" (xBairro): o caractere \"\u20ac\" (U+20AC)"},
    {"ImunidadeSemTipo",
     [](TOSGravacaoDB&, TNFSeParticipanteDB&, TNFSeConfigDB&, TNFSeNotaDecisoes& d) {
         // An immunity without its type is stopped before sending, so the user gets a sentence
         // about the type and not an error from the environment.
         d.ExigibilidadeISS = 4;
         d.TipoImunidade = 0;
     },
     false, "tipo de imunidade"},
    {"ISSRetidoPeloIntermediario",
     [](TOSGravacaoDB&, TNFSeParticipanteDB&, TNFSeConfigDB&, TNFSeNotaDecisoes& d) {
         d.ISSRetido = 1;
         d.ResponsavelRetencao = 2;
     },
     false, "intermedi"},
    {"EmailDoClienteSemDominio",
     [](TOSGravacaoDB&, TNFSeParticipanteDB& p, TNFSeConfigDB&, TNFSeNotaDecisoes&) { p.Email = "contas@cliente"; },
     false, "Regra E0247 do Ambiente Nacional"},
    {"MEEPPComISSForaDoSimples",
     [](TOSGravacaoDB&, TNFSeParticipanteDB&, TNFSeConfigDB& c, TNFSeNotaDecisoes&) {
         // Like MEEPP, plus the apuration regime 3, which must reach the DPS unchanged. The
         // catalogue is left alone here, so the service's percentages are available.
         c.OptanteSimplesNacional = true;
         c.RegimeEspecialTributacao = 6;
         c.RegimeApuracaoSN = 3;
     },
     true, "<regApTribSN>3</regApTribSN>"},
    // Approximate taxes by regime.
    {"MEEPPComAliquotaEfetivaDoSimples",
     [](TOSGravacaoDB&, TNFSeParticipanteDB&, TNFSeConfigDB& c, TNFSeNotaDecisoes&) {
         // With the service's percentages removed, the rate of 6.54 from the settings takes their
         // place. The next case has neither and is refused, and the one after it has the
         // percentages alone and sends those.
         MEEPP(c);
         c.SNAliquotaEfetiva = Currency::FromDouble(6.54);
     },
     true, "<totTrib><pTotTribSN>6.54</pTotTribSN></totTrib>", nullptr, SemTributosAproximados},
    {"MEEPPSemAliquotaNemPercentuais",
     [](TOSGravacaoDB&, TNFSeParticipanteDB&, TNFSeConfigDB& c, TNFSeNotaDecisoes&) { MEEPP(c); }, false,
     "Regra E0712 do Ambiente Nacional: uma ME/EPP do Simples Nacional informa o total aproximado dos tributos",
     nullptr, SemTributosAproximados},
    {"MEEPPComPercentuaisDoServico",
     [](TOSGravacaoDB&, TNFSeParticipanteDB&, TNFSeConfigDB& c, TNFSeNotaDecisoes&) { MEEPP(c); }, true,
     "<totTrib><pTotTrib><pTotTribFed>13.45</pTotTribFed>"},
    {"NaoOptanteSemPercentuais", [](TOSGravacaoDB&, TNFSeParticipanteDB&, TNFSeConfigDB&, TNFSeNotaDecisoes&) {},
     false, "Regra E0713 do Ambiente Nacional: uma empresa fora do Simples Nacional informa o total aproximado",
     nullptr, SemTributosAproximados},
    {"NaoOptanteIgnoraAliquotaDoSimples",
     [](TOSGravacaoDB&, TNFSeParticipanteDB&, TNFSeConfigDB& c, TNFSeNotaDecisoes&) {
         // The same 6.54, but for a company outside Simples Nacional: the service's percentages
         // must go out and the element for the Simples rate must not appear.
         c.SNAliquotaEfetiva = Currency::FromDouble(6.54);
     },
     true, "<pTotTribMun>2.00</pTotTribMun>", "pTotTribSN"},
    {"MEISemPercentuais",
     [](TOSGravacaoDB&, TNFSeParticipanteDB&, TNFSeConfigDB& c, TNFSeNotaDecisoes&) {
         c.OptanteSimplesNacional = true;
         c.RegimeEspecialTributacao = 5;
     },
     true, "<totTrib><indTotTrib>0</indTotTrib></totTrib>", nullptr, SemTributosAproximados},
    // A client known by CPF and name only, one with an address but no IBGE code, and none at all.
    {"ClienteSoComCPFENome",
     [](TOSGravacaoDB& os, TNFSeParticipanteDB& p, TNFSeConfigDB&, TNFSeNotaDecisoes&) {
         // The address is cleared first and the name and CPF set afterwards. The expected text
         // runs from the opening to the closing of the client's element, so any leftover of an
         // address inside it would fail.
         SemEnderecoDoCliente(os, p);
         os.TomadorNome = p.Nome = "MARIA DA SILVA";
         os.TomadorCpfCnpj = p.CnpjCpf = "123.456.789-09";
     },
     true, "<toma><CPF>12345678909</CPF><xNome>MARIA DA SILVA</xNome></toma>"},
    {"ClienteComEnderecoSemCodigoIBGE",
     [](TOSGravacaoDB& os, TNFSeParticipanteDB& p, TNFSeConfigDB&, TNFSeNotaDecisoes&) {
         // Without the municipality code the address is left out as a whole instead of being sent
         // in part: the name is followed at once by the closing tag.
         os.TomadorCodigoMunicipio.clear();
         p.CodigoMunicipio.clear();
     },
     true, "<xNome>CLIENTE DO EXTERIOR OU NAO LTDA</xNome></toma>", "<end>"},
    {"SemCliente",
     [](TOSGravacaoDB& os, TNFSeParticipanteDB& p, TNFSeConfigDB&, TNFSeNotaDecisoes&) { SemCliente(os, p); },
     true, "</prest><serv>", "<toma>"},
    {"SemClienteComISSRetido",
     [](TOSGravacaoDB& os, TNFSeParticipanteDB& p, TNFSeConfigDB&, TNFSeNotaDecisoes& d) {
         // The same missing client is accepted in the case above. What makes it refused here is
         // the withholding, which needs someone identified to withhold.
         SemCliente(os, p);
         d.ISSRetido = 1;
         d.ResponsavelRetencao = 1;
     },
     false, "Regra E0204 do Ambiente Nacional"},
    // A branch of the company is the company.
    {"ClienteFilialDaEmpresa",
     [](TOSGravacaoDB& os, TNFSeParticipanteDB& p, TNFSeConfigDB&, TNFSeNotaDecisoes&) {
         // Both CNPJs start with 11.222.333 and differ in the branch, 0002 against 0001, and in
         // the check digits. Comparing the full number would let this pass, so the refusal shows
         // that the common root is what counts.
         os.TomadorCpfCnpj = p.CnpjCpf = "11.222.333/0002-62";  // the company's (11.222.333/0001-81) branch
     },
     false, "Regra E0202 do Ambiente Nacional"},
};

INSTANTIATE_TEST_SUITE_P(Notas, NotaDaOSAoAmbiente, ::testing::ValuesIn(kNotasDaOS),
                         [](const ::testing::TestParamInfo<NotaDaOS>& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace talvane::testes
