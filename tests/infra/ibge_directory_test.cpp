/*
 * Checks the lookup of Brazilian municipalities by code, which is answered from memory or a
 * tab-separated cache file and, on a miss, from an HTTP service. A small server inside the test
 * process plays that service: the requested code selects a good, malformed, missing or stalled
 * answer, and the recorded paths show whether it was asked at all. The lookups go through one
 * shared directory object, so the fixture gives each test its own folder and resets the settings
 * and the memory before it starts. The tests then compare the returned values, the exceptions and
 * the exact contents of the cache file.
 */
#include "infra/ibge_directory.h"

#include <httplib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infra/exceptions.h"
#include "platform/files.h"
#include "platform/json.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stalled lookup holds its answer this long, or until the service stops: past every time-out here.
constexpr auto kParada = 120s;

// The localities service on a loopback port, plain HTTP, recording the paths it was asked for.
class Servico {
public:
    // The handler runs on the server's own threads, while the tests read the recorded paths from
    // theirs. The constructor returns once the server is listening, or after 60 seconds, so the
    // first lookup does not race the start.
    Servico() {
        server_.Get(R"(/api/v1/localidades/municipios/(.*))", [this](const httplib::Request& req,
                                                                    httplib::Response& res) {
            {
                // The lock covers only the recording. A stalled answer must not hold it, or
                // Paths() would block for as long as the stall.
                std::lock_guard lock(m_);
                paths_.push_back(req.path);
            }
            const std::string c = req.matches[1];
            const auto json = [&](const std::string& body) { res.set_content(body, "application/json; charset=utf-8"); };
            // The replies differ in shape on purpose: here an object with the state under the
            // mesoregion, next a list with a null microregion and the state under the newer
            // regions.
            if (c == "3550308")
                json(R"({"id":3550308,"nome":"São Paulo","microrregiao":{"id":35061,"mesorregiao":)"
                     R"({"id":3515,"UF":{"id":35,"sigla":"SP","nome":"São Paulo"}}}})");
            else if (c == "5300108")
                json(R"([{"id":5300108,"nome":"Brasília","microrregiao":null,"regiao-imediata":)"
                     R"({"regiao-intermediaria":{"UF":{"sigla":"DF"}}}}])");
            else if (c == "4106902")  // a hostile name: line breaks and tabs must not break the cache
                json(R"({"id":4106902,"nome":"Curi\ttiba\r\n9999999\tXX\tFalso","microrregiao":)"
                     R"({"mesorregiao":{"UF":{"sigla":"PR"}}}})");
            else if (c == "3304557")
                json("[]");
            else if (c == "2927408")
                json("<html>erro</html>");
            else if (c == "2304400")
                json(R"({"id":3550308,"nome":"São Paulo","microrregiao":{"mesorregiao":{"UF":{"sigla":"SP"}}}})");
            else if (c == "1302603")
                res.status = 500;
            else if (c == "1501402") {
                // The wait is cut into 10 ms steps that look at parando_, so the destructor does
                // not have to sit out the full two minutes.
                const auto ate = std::chrono::steady_clock::now() + kParada;
                while (!parando_ && std::chrono::steady_clock::now() < ate) std::this_thread::sleep_for(10ms);
                json("{}");
            } else if (c.size() == 7 && c[0] == '4' && c[1] == '3') {  // any RS code, for the threads
                // The code is repeated in the name, so 4300203 becomes "Cidade 4300203" and a
                // thread can tell that it received its own answer.
                json(R"({"id":)" + c + R"(,"nome":"Cidade )" + c +
                     R"(","microrregiao":{"mesorregiao":{"UF":{"sigla":"RS"}}}})");
            } else
                res.status = 404;
        });
        // The port is bound before the thread starts, so porta_ is already known when Host() is
        // called.
        porta_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto limite = std::chrono::steady_clock::now() + 60s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(5ms);
    }
    ~Servico() {
        // The flag is raised before the server is stopped, because the join below waits for a
        // handler that may still be stalling.
        parando_ = true;
        server_.stop();
        thread_.join();
    }
    std::string Host() const { return "http://127.0.0.1:" + std::to_string(porta_); }
    std::vector<std::string> Paths() {
        std::lock_guard lock(m_);
        return paths_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    // Written by the destructor and read by a stalled handler on another thread, hence atomic.
    std::atomic<bool> parando_{false};
    // Guards paths_, which handlers append to and Paths() copies.
    std::mutex m_;
    std::vector<std::string> paths_;
    int porta_ = 0;
};

class IBGEDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        // The process number and a running counter give each test a new, empty folder, even when
        // several test processes run at once.
        pasta_ = fs::temp_directory_path() / ("talvane_ibge_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        fs::create_directories(pasta_);
        // The same object is returned for every folder and outlives the test, so each setting that
        // a test may change is put back here.
        TNorqIBGE& ibge = ObterInstanciaIBGE(Pasta());
        ibge.SetHost(servico_.Host());
        ibge.SetTempoLimite(60000);  // generous: the machine may be busy
        ibge.SetConsultarServico(true);
        // With no waiting period a failed lookup does not stop the next one from reaching the
        // service. The one test about that period sets its own.
        ibge.SetEsperaAposFalha(0);
        // Forgets what earlier tests left in memory, which would otherwise answer before the new
        // cache file or the service is consulted.
        ibge.Limpar();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(pasta_, ec);
    }
    std::string Pasta() const { return pasta_.string(); }
    // Uses the default file name, so it matches the directory only while no other name has been
    // set.
    std::string Cache() const { return (pasta_ / "NorqIBGE.txt").string(); }

    // Built with the fixture and therefore listening before SetUp asks for its address; each test
    // gets a new one with no recorded paths.
    Servico servico_;
    fs::path pasta_;
};

TEST_F(IBGEDirectoryTest, CachedMunicipalityIsAnsweredWithoutTheService) {
    // BOM, CRLF, a blank line and lines that break the format are tolerated; only good lines count.
    WriteFileText(Cache(),
                  "\xEF\xBB\xBF"
                  "3550308\tSP\tSão Paulo\r\n\r\nlixo\n3304557\tRJ\n1234567\tSP\tCódigo de estado inválido\n"
                  "4314902\trs\tMinúscula\n4314902x\tRS\tPorto Alegre\n5300108\tDF\tBrasília");
    std::string uf, nome;
    EXPECT_TRUE(ConsultarMunicipioPorCodigo(3550308, uf, Pasta(), nome, true));
    EXPECT_EQ(uf, "SP");
    EXPECT_EQ(nome, "São Paulo");
    EXPECT_TRUE(ConsultarMunicipioPorCodigo(5300108, uf, Pasta(), nome, true));
    EXPECT_EQ(nome, "Brasília");
    EXPECT_TRUE(servico_.Paths().empty());

    // With the service switched off a code outside the cache is simply unknown.
    ObterInstanciaIBGE(Pasta()).SetConsultarServico(false);
    // The file does mention both codes, but 3304557 has no name on its line and 4314902 has a
    // lower-case state on one and a letter in the code on the other. Neither counts as cached.
    EXPECT_FALSE(ConsultarMunicipioPorCodigo(3304557, uf, Pasta(), nome, true));
    EXPECT_FALSE(ConsultarMunicipioPorCodigo(4314902, uf, Pasta(), nome, true));
    EXPECT_TRUE(servico_.Paths().empty());
}

TEST_F(IBGEDirectoryTest, MissIsFilledFromTheServiceAndKeptInTheCache) {
    WriteFileText(Cache(), "5300108\tDF\tBrasília\n");
    // The dummy values show that the lookup really writes both outputs.
    std::string uf = "x", nome = "y";
    ASSERT_TRUE(ConsultarMunicipioPorCodigo(3550308, uf, Pasta(), nome, true));
    EXPECT_EQ(uf, "SP");
    EXPECT_EQ(nome, "São Paulo");
    EXPECT_EQ(servico_.Paths(), std::vector<std::string>{"/api/v1/localidades/municipios/3550308"});
    // The file is rewritten in ascending order of code, so the new line lands before the one that
    // was already there.
    EXPECT_EQ(ReadFileText(Cache()), "3550308\tSP\tSão Paulo\n5300108\tDF\tBrasília\n");

    // Read back from the file alone, by a directory that forgot everything.
    ObterInstanciaIBGE(Pasta()).Limpar();
    ASSERT_TRUE(ConsultarMunicipioPorCodigo(3550308, uf, Pasta(), nome, true));
    EXPECT_EQ(servico_.Paths().size(), 1u);

    // The list form of the reply and the newer regions give the state as well.
    std::vector<TMunicipioIBGE> achados;
    ASSERT_EQ(ObterInstanciaIBGE(Pasta()).BuscarPorCodigo(5300108, achados), 1u);
    EXPECT_EQ(achados[0].UF, "DF");
}

TEST_F(IBGEDirectoryTest, LinesAddedByAnotherProcessAreKeptWhenTheCacheIsRewritten) {
    std::string uf, nome;
    ASSERT_TRUE(ConsultarMunicipioPorCodigo(3550308, uf, Pasta(), nome, true));
    // Written behind the directory's back, as another process would do. The next miss rewrites the
    // file and has to merge this line with what is held in memory.
    AppendFileUtf8(Cache(), "2611606\tPE\tRecife\n");
    ASSERT_TRUE(ConsultarMunicipioPorCodigo(4314902, uf, Pasta(), nome, true));
    EXPECT_EQ(ReadFileText(Cache()), "2611606\tPE\tRecife\n3550308\tSP\tSão Paulo\n4314902\tRS\tCidade 4314902\n");
}

TEST_F(IBGEDirectoryTest, NameFromTheServiceCannotForgeCacheLines) {
    std::string uf, nome;
    ASSERT_TRUE(ConsultarMunicipioPorCodigo(4106902, uf, Pasta(), nome, true));
    // Each tab, carriage return and line feed becomes one space, which is why two spaces follow
    // "tiba".
    EXPECT_EQ(nome, "Curi tiba  9999999 XX Falso");
    ObterInstanciaIBGE(Pasta()).Limpar();
    ObterInstanciaIBGE(Pasta()).SetConsultarServico(false);
    ASSERT_TRUE(ConsultarMunicipioPorCodigo(4106902, uf, Pasta(), nome, true));
    EXPECT_EQ(uf, "PR");
    EXPECT_EQ(nome, "Curi tiba  9999999 XX Falso");
    // With the service off, this code could be found only if the name had managed to start a line
    // of its own in the file.
    EXPECT_FALSE(ConsultarMunicipioPorCodigo(9999999, uf, Pasta(), nome, true));
}

TEST_F(IBGEDirectoryTest, UnknownCodeIsNoError) {
    for (int codigo : {3304557 /* [] */, 2611606 /* 404 */}) {
        std::string uf = "x", nome = "y";
        // The last argument asks for exceptions, yet an unknown code gives a plain false: an empty
        // list and a 404 are valid answers, not failures.
        EXPECT_FALSE(ConsultarMunicipioPorCodigo(codigo, uf, Pasta(), nome, true)) << codigo;
        EXPECT_EQ(uf, "");
        EXPECT_EQ(nome, "");
    }
    // Nothing was found, so no cache file is created.
    EXPECT_FALSE(FileExists(Cache()));
}

TEST_F(IBGEDirectoryTest, FailuresRaiseOnlyWhenAsked) {
    const struct {
        int codigo;
        const char* mensagem;
    } casos[] = {
        {2927408, "Resposta inválida do serviço do IBGE para o município 2927408."},
        {2304400, "Resposta inválida do serviço do IBGE para o município 2304400."},  // another municipality
        {1302603, "Serviço do IBGE retornou status 500 para o município 1302603."},
        {1501402, "Falha ao consultar o município 1501402 no IBGE: "},  // stalls past the time-out
    };
    for (const auto& c : casos) {
        // Only the stall runs under a short time-out: it must end the wait, well before the answer.
        const bool parado = c.codigo == 1501402;
        ObterInstanciaIBGE(Pasta()).SetTempoLimite(parado ? 300 : 60000);
        std::string uf = "x", nome = "y";
        const auto inicio = std::chrono::steady_clock::now();
        try {
            ConsultarMunicipioPorCodigo(c.codigo, uf, Pasta(), nome, true);
            ADD_FAILURE() << c.codigo << " did not raise";
        } catch (const ENorqDFeException& e) {
            // Only the beginning is compared, because the message for a stall goes on with the
            // text of the network error.
            EXPECT_EQ(std::string(e.what()).rfind(c.mensagem, 0), 0u) << e.what();
        }
        const auto decorrido = std::chrono::steady_clock::now() - inicio;
        EXPECT_LT(decorrido, kParada) << c.codigo;
        if (parado) {
            // 270 ms is 90 percent of the 300 ms time-out and shows that the lookup did wait and
            // was not refused at once.
            EXPECT_GE(decorrido, 270ms);
        }
        EXPECT_EQ(uf, "");
        EXPECT_EQ(nome, "");
        uf = "x";
        nome = "y";
        // The same failure with the last argument false comes back as a plain false, and both
        // outputs are still cleared.
        EXPECT_FALSE(ConsultarMunicipioPorCodigo(c.codigo, uf, Pasta(), nome, false)) << c.codigo;
        EXPECT_EQ(uf, "");
        EXPECT_EQ(nome, "");
    }
    EXPECT_FALSE(FileExists(Cache()));

    // No service at all: a closed port.
    httplib::Server fechado;
    // Binding and stopping at once yields a port number on which nothing is listening.
    const int porta = fechado.bind_to_any_port("127.0.0.1");
    fechado.stop();
    ObterInstanciaIBGE(Pasta()).SetHost("http://127.0.0.1:" + std::to_string(porta));
    std::string uf, nome;
    EXPECT_THROW(ConsultarMunicipioPorCodigo(3550308, uf, Pasta(), nome, true), ENorqDFeException);
    EXPECT_FALSE(ConsultarMunicipioPorCodigo(3550308, uf, Pasta(), nome, false));
}

TEST_F(IBGEDirectoryTest, FailingServiceIsNotAskedAgainForAWhile) {
    TNorqIBGE& ibge = ObterInstanciaIBGE(Pasta());
    ibge.SetTempoLimite(300);
    // A long waiting period: after the first failure every lookup in this test that needs the
    // service falls inside it until the period is switched off.
    ibge.SetEsperaAposFalha(60000);
    WriteFileText(Cache(), "5300108\tDF\tBrasília\n");
    std::string uf, nome;
    EXPECT_FALSE(ConsultarMunicipioPorCodigo(1501402, uf, Pasta(), nome, false));  // stalls
    ASSERT_EQ(servico_.Paths().size(), 1u);
    // Were the service asked again, this lookup would wait out the (now long) time-out.
    ibge.SetTempoLimite(60000);
    const auto inicio = std::chrono::steady_clock::now();
    try {
        // The code asked for is a good one, but the exception names 1501402, because the earlier
        // failure is raised again without a new request.
        ConsultarMunicipioPorCodigo(3550308, uf, Pasta(), nome, true);
        ADD_FAILURE() << "did not raise";
    } catch (const ENorqDFeException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Falha ao consultar o município 1501402 no IBGE: ", 0), 0u) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 60000ms);
    EXPECT_EQ(servico_.Paths().size(), 1u);
    // The cache still answers.
    EXPECT_TRUE(ConsultarMunicipioPorCodigo(5300108, uf, Pasta(), nome, true));
    // Once the wait is over (here: switched off) the service is asked again.
    ibge.SetEsperaAposFalha(0);
    EXPECT_TRUE(ConsultarMunicipioPorCodigo(3550308, uf, Pasta(), nome, true));
    EXPECT_EQ(servico_.Paths().size(), 2u);
}

TEST_F(IBGEDirectoryTest, CodesThatAreNoMunicipalityNeverReachTheService) {
    // Besides zero and a negative number there are codes of six digits (355030 and 3550308 -
    // 3000000 = 550308) and of eight (35503080 and 9999999 + 1). 1000000 has the right length, but
    // 10 is not a state.
    for (int codigo : {0, -3550308, 355030, 35503080, 1000000, 9999999 + 1, 3550308 - 3000000 /* 05... */}) {
        std::string uf = "x", nome = "y";
        EXPECT_FALSE(ConsultarMunicipioPorCodigo(codigo, uf, Pasta(), nome, true)) << codigo;
        EXPECT_EQ(uf, "");
        EXPECT_EQ(nome, "");
        // Starts with one element to show that the search empties the list even when it refuses
        // the code.
        std::vector<TMunicipioIBGE> achados(1);
        EXPECT_EQ(ObterInstanciaIBGE(Pasta()).BuscarPorCodigo(codigo, achados), 0u);
        EXPECT_TRUE(achados.empty());
    }
    EXPECT_TRUE(servico_.Paths().empty());
}

TEST_F(IBGEDirectoryTest, CacheFilePathFollowsTheFolderAndKeepsItsName) {
    // An empty folder stands for the folder of the executable.
    EXPECT_EQ(ObterInstanciaIBGE("").CacheArquivo(), ExecutableFolder() + "NorqIBGE.txt");
    EXPECT_EQ(ObterInstanciaIBGE("/a/b").CacheArquivo(), "/a/b/NorqIBGE.txt");
    ObterInstanciaIBGE("").SetCacheArquivo("/x/y/municipios.txt");
    // Only the file name of the path set above is kept; its folder gives way to the one asked for,
    // and the final slash is not doubled.
    EXPECT_EQ(ObterInstanciaIBGE("/a/b/").CacheArquivo(), "/a/b/municipios.txt");
    // Returns to the default name. The object is shared, so a later test would otherwise look for
    // its cache under the other name.
    ObterInstanciaIBGE("").SetCacheArquivo("");
    EXPECT_EQ(ObterInstanciaIBGE(Pasta()).CacheArquivo(), Cache());

    // A folder that does not exist is never created: the answer stands, kept in memory.
    const std::string ausente = (pasta_ / "nao-existe").string();
    std::string uf, nome;
    ASSERT_TRUE(ConsultarMunicipioPorCodigo(3550308, uf, ausente, nome, true));
    EXPECT_FALSE(DirectoryExists(ausente));
    EXPECT_EQ(nome, "São Paulo");
}

TEST_F(IBGEDirectoryTest, HostSetting) {
    // A separate object and not the shared one, so the defaults can be seen untouched by SetUp.
    TNorqIBGE ibge;
    EXPECT_EQ(ibge.Host(), "https://servicodados.ibge.gov.br");
    // A host without a scheme gets https, and the trailing slash is dropped so that paths can be
    // appended.
    ibge.SetHost("exemplo.test/");
    EXPECT_EQ(ibge.Host(), "https://exemplo.test");
    // A blank host brings the public service back.
    ibge.SetHost("  ");
    EXPECT_EQ(ibge.Host(), "https://servicodados.ibge.gov.br");
    EXPECT_EQ(ibge.TempoLimite(), TNorqIBGE::kTempoLimitePadrao);
    EXPECT_EQ(ibge.EsperaAposFalha(), TNorqIBGE::kEsperaAposFalhaPadrao);
}

TEST_F(IBGEDirectoryTest, ConcurrentLookupsFillOneCache) {
    constexpr int kThreads = 6;
    constexpr int kPorThread = 5;
    std::vector<std::thread> threads;
    std::atomic<int> acertos{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPorThread; ++i) {
                // Every thread has its own range: t = 2 and i = 3 give 4300203. All 30 codes
                // differ and begin with 43, which the test service answers as RS.
                const int codigo = 4300000 + t * 100 + i;
                std::string uf, nome;
                // Exceptions are switched off here, because one leaving a thread function would
                // end the whole process; a failure just goes uncounted.
                if (ConsultarMunicipioPorCodigo(codigo, uf, Pasta(), nome, false) && uf == "RS" &&
                    nome == "Cidade " + std::to_string(codigo))
                    ++acertos;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(acertos, kThreads * kPorThread);
    // With the memory forgotten and the service off, only the file can answer, so this shows that
    // no thread's rewrite lost the lines of another.
    ObterInstanciaIBGE(Pasta()).Limpar();
    ObterInstanciaIBGE(Pasta()).SetConsultarServico(false);
    for (int t = 0; t < kThreads; ++t) {
        std::string uf, nome;
        // Checks the last code of each thread, from 4300004 to 4300504.
        EXPECT_TRUE(ConsultarMunicipioPorCodigo(4300000 + t * 100 + kPorThread - 1, uf, Pasta(), nome, true));
    }
}

TEST(LerMunicipioIBGETest, RepliesThatNameNoMunicipality) {
    TMunicipioIBGE m;
    // All calls write to the same m, so each one also shows what happens to the values left by the
    // call before.
    const auto ler = [&](const char* json) { return LerMunicipioIBGE(JsonValue::Parse(json), 3550308, m); };
    // The id may come as text as well as a number, and blanks around the name are removed.
    EXPECT_TRUE(ler(R"({"id":"3550308","nome":"  São Paulo ","microrregiao":{"mesorregiao":{"UF":{"sigla":"SP"}}}})"));
    EXPECT_EQ(m.Nome, "São Paulo");
    EXPECT_FALSE(ler(R"({"id":3550308,"nome":"","microrregiao":{"mesorregiao":{"UF":{"sigla":"SP"}}}})"));
    // The state must be two letters, so a slash in it spoils the whole record.
    EXPECT_FALSE(ler(R"({"id":3550308,"nome":"São Paulo","microrregiao":{"mesorregiao":{"UF":{"sigla":"S/"}}}})"));
    EXPECT_FALSE(ler(R"({"id":3550309,"nome":"São Paulo","microrregiao":{"mesorregiao":{"UF":{"sigla":"SP"}}}})"));
    EXPECT_FALSE(ler("[1]"));
    // A rejected reply leaves the record reset and not holding the municipality read by an earlier
    // call.
    EXPECT_EQ(m.Codigo, 0);
    // A name of 300 letters is accepted but cut to the maximum length, not refused.
    EXPECT_TRUE(ler((R"({"id":3550308,"nome":")" + std::string(300, 'a') +
                     R"(","microrregiao":{"mesorregiao":{"UF":{"sigla":"SP"}}}})").c_str()));
    EXPECT_EQ(m.Nome.size(), TNorqIBGE::kTamanhoMaximoNome);
}

}  // namespace
}  // namespace talvane
