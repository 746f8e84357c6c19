/*
 * Drives the municipality lookups against an HTTP server on a loopback port, so that no test
 * depends on the real directory. The fixture points the module's host and time limit at that
 * server before a test and resets them afterwards, because both are settings of the module that
 * outlast the fixture. The code or state in the requested path selects a canned answer: good, odd,
 * failed or stalled. Tests then compare the values returned, the error texts and the flag telling
 * that the program's own table answered, and several also compare the exact list of paths the
 * server received.
 */
#include "app/services/ibge_municipios.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talvane {
namespace {

using namespace std::chrono_literals;

// The stalled lookup holds its answer this long, or until the server stops: past every time-out here.
constexpr auto kStall = 120s;

// A plain HTTP stand-in for the directory on a loopback port, recording the paths it was asked for.
class DirectoryServer {
public:
    // Routes are registered first, then the port is bound, and only then does the thread start
    // listening, so Port() is already known when the constructor returns.
    DirectoryServer() {
        const auto json = [](httplib::Response& res, const std::string& body) {
            res.set_content(body, "application/json; charset=utf-8");
        };
        // The code captured from the path picks the answer's shape; a code not listed below gets
        // 404, which is how 9999999 becomes a municipality that does not exist.
        server_.Get(R"(/api/v1/localidades/municipios/(.*))", [this, json](const httplib::Request& req,
                                                                          httplib::Response& res) {
            Record(req.path);
            const std::string code = req.matches[1];
            if (code == "3550308")
                json(res, R"({"id":3550308,"nome":"São Paulo","microrregiao":{"id":35061,"mesorregiao":)"
                          R"({"id":3515,"UF":{"id":35,"sigla":"SP","nome":"São Paulo"}}}})");
            else if (code == "5300108")
                json(res, R"({"id":5300108,"nome":"Brasília","microrregiao":null,"regiao-imediata":)"
                          R"({"regiao-intermediaria":{"UF":{"sigla":"DF"}}}})");
            else if (code == "1200013")
                json(res, R"({"id":"1200013","nome":null})");
            else if (code == "5000000")
                res.status = 500;
            else if (code == "4000000")
                json(res, "<html>not json</html>");
            else if (code == "3000000")
                json(res, "[]");
            else if (code == "1111111") {
                // Looks at stopping_ every 10 ms, so the destructor does not have to sit out the
                // full stall.
                const auto until = std::chrono::steady_clock::now() + kStall;
                while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
                json(res, "{}");
            } else
                res.status = 404;
        });
        server_.Get(R"(/api/v1/localidades/estados/(.*)/municipios)", [this, json](const httplib::Request& req,
                                                                                  httplib::Response& res) {
            Record(req.path);
            const std::string uf = req.matches[1];
            // A state not listed here gets 503: RJ and ZZ both rely on that to stand for a failing
            // directory.
            if (uf == "SE")
                json(res, R"([{"id":2800308,"nome":"Aracaju"},7,{"id":2800605,"nome":"Barra dos Coqueiros"}])");
            else if (uf == "XX")
                json(res, "[]");
            else if (uf == "YY")
                json(res, R"({"erro":"x"})");
            else
                res.status = 503;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Gives up after 60 s rather than hang the test program when the server cannot start.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    }
    // The flag goes first to release a stalled handler, then stop() ends the listening loop, then
    // the thread is joined. Joining before stop() would wait forever.
    ~DirectoryServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    int Port() const { return port_; }
    // Returns a copy made under the lock, as the handlers append from the server's threads.
    std::vector<std::string> Paths() {
        std::lock_guard lock(m_);
        return paths_;
    }

private:
    // Called before the answer is chosen, so failed and stalled requests are recorded too.
    void Record(const std::string& p) {
        std::lock_guard lock(m_);
        paths_.push_back(p);
    }
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Atomic because the test's thread sets it while a handler's thread polls it.
    std::atomic<bool> stopping_{false};
    std::mutex m_;
    std::vector<std::string> paths_;
};

class IBGETest : public ::testing::Test {
protected:
    // The host is given with a trailing slash on purpose: the recorded paths start with a single
    // slash, so the module has to drop it.
    void SetUp() override {
        ASSERT_GT(server.Port(), 0);
        DefinirHostIBGE("http://127.0.0.1:" + std::to_string(server.Port()) + "/");
        DefinirTempoLimiteIBGE(60000);  // generous: the machine may be busy
    }
    // An empty host brings the default address back; without this, later tests would keep calling
    // a port that is closed.
    void TearDown() override {
        DefinirHostIBGE("");
        DefinirTempoLimiteIBGE(0);
    }
    // Returns the text of the std::runtime_error that f raises. When nothing is raised the fixed
    // text makes the comparison fail, and an exception of another type passes through to the test
    // framework.
    static std::string Error(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "<no error>";
    }
    DirectoryServer server;
};

TEST_F(IBGETest, OneMunicipalityByCode) {
    TIBGEMunicipio m;
    // Starts as true to prove that the lookup itself writes false when the directory answers.
    bool daLista = true;
    ASSERT_TRUE(ConsultarMunicipioIBGE(" 3550308 ", m, &daLista));
    EXPECT_FALSE(daLista);
    EXPECT_EQ(m.Codigo, "3550308");
    EXPECT_EQ(m.Nome, "São Paulo");
    EXPECT_EQ(m.UF, "SP");
    ASSERT_TRUE(ConsultarMunicipioIBGE("5300108", m));  // no micro-region: the immediate region's state
    EXPECT_EQ(m.UF, "DF");
    // The id comes as a string and the name as null: still a found municipality, with empty name
    // and state.
    ASSERT_TRUE(ConsultarMunicipioIBGE("1200013", m));
    EXPECT_EQ(m.Nome, "");
    EXPECT_EQ(m.UF, "");
    // Not found is a false result, not an error, and it clears what the previous lookup left in m.
    EXPECT_FALSE(ConsultarMunicipioIBGE("9999999", m));  // 404
    EXPECT_EQ(m.Codigo, "");
    EXPECT_FALSE(ConsultarMunicipioIBGE("3000000", m));  // not an object
    // A server failure or an unreadable body raises instead, so callers can tell it from a
    // municipality that does not exist.
    EXPECT_EQ(Error([&] { ConsultarMunicipioIBGE("5000000", m); }), "API do IBGE retornou status 500.");
    EXPECT_EQ(Error([&] { ConsultarMunicipioIBGE("4000000", m); }), "Resposta invalida da API do IBGE.");
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{
                                  "/api/v1/localidades/municipios/3550308", "/api/v1/localidades/municipios/5300108",
                                  "/api/v1/localidades/municipios/1200013", "/api/v1/localidades/municipios/9999999",
                                  "/api/v1/localidades/municipios/3000000", "/api/v1/localidades/municipios/5000000",
                                  "/api/v1/localidades/municipios/4000000"}));
}

TEST_F(IBGETest, InputThatIsNoCodeOrStateNeverReachesTheServer) {
    TIBGEMunicipio m;
    // Covers blanks, six and eight digits, a letter O in place of a zero, and path or query
    // characters that would alter the request.
    for (const char* code : {"", "   ", "355030", "35503080", "../../x", "3550308/../1", "35503O8", "3550308?a=1"})
        EXPECT_FALSE(ConsultarMunicipioIBGE(code, m)) << code;
    std::vector<TIBGEMunicipio> l;
    // Unlike a bad code, which just returns false, a bad state raises.
    for (const char* uf : {"x", "", "..", "S/", "1A", "ámazonas", "S P"})
        EXPECT_EQ(Error([&] { ConsultarMunicipiosUF(uf, l); }), "Informe a UF (2 letras) para buscar os municipios.")
            << uf;
    EXPECT_TRUE(server.Paths().empty());
}

TEST_F(IBGETest, MunicipalitiesOfAState) {
    std::vector<TIBGEMunicipio> l;
    ASSERT_TRUE(ConsultarMunicipiosUF("  se ", l));
    // Three elements came, the middle one being the number 7, so the list keeps three places.
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].Codigo, "2800308");
    EXPECT_EQ(l[0].Nome, "Aracaju");
    EXPECT_EQ(l[0].UF, "SE");
    EXPECT_EQ(l[1].Codigo, "");  // a non-object element keeps its place, empty
    EXPECT_EQ(l[1].UF, "");
    EXPECT_EQ(l[2].Nome, "Barra dos Coqueiros");
    ASSERT_TRUE(ConsultarMunicipiosUF("Sergipe", l));  // cut to its first two letters
    // An empty array gives false and empties the list that still held the previous state's rows.
    EXPECT_FALSE(ConsultarMunicipiosUF("xx", l));
    EXPECT_TRUE(l.empty());
    EXPECT_FALSE(ConsultarMunicipiosUF("YY", l));
    // A failure of the directory's own: the state's municipalities of the program's table, said so.
    bool daLista = false;
    ASSERT_TRUE(ConsultarMunicipiosUF("RJ", l, &daLista));
    EXPECT_TRUE(daLista);
    EXPECT_EQ(l.size(), 92u);
    EXPECT_EQ(std::count_if(l.begin(), l.end(),
                            [](const TIBGEMunicipio& x) { return x.Codigo == "3304557" && x.Nome == "Rio de Janeiro"; }),
              1);
    // ZZ gets the same 503 as RJ, but the program's table has no such state, so the failure
    // reaches the caller.
    EXPECT_EQ(Error([&] { ConsultarMunicipiosUF("ZZ", l); }), "API do IBGE retornou status 503.");
    // SE appears twice: once for "  se " and once for "Sergipe", which shows the trimming, the
    // upper case and the cut.
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{
                                  "/api/v1/localidades/estados/SE/municipios", "/api/v1/localidades/estados/SE/municipios",
                                  "/api/v1/localidades/estados/XX/municipios", "/api/v1/localidades/estados/YY/municipios",
                                  "/api/v1/localidades/estados/RJ/municipios", "/api/v1/localidades/estados/ZZ/municipios"}));
}

TEST_F(IBGETest, TransportFailuresAndTimeOut) {
    // Replaces the fixture's 60 s limit, so the stalled lookup ends after about 300 ms.
    DefinirTempoLimiteIBGE(300);
    TIBGEMunicipio m;
    const auto start = std::chrono::steady_clock::now();
    const std::string timeout = Error([&] { ConsultarMunicipioIBGE("1111111", m); });
    // Ended by the time-out: not before it, and long before the stalled answer.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 30 ms below the limit for timer tolerance; the upper one shows that
    // the call did not wait for the stalled answer.
    EXPECT_GE(elapsed, 270ms);
    EXPECT_LT(elapsed, kStall);
    EXPECT_EQ(timeout.rfind("Falha ao consultar o municipio no IBGE (sem conexao?): ", 0), 0u) << timeout;

    // Out of reach, the program's own table answers for what it holds, and says so.
    DefinirHostIBGE("http://127.0.0.1:1");
    bool daLista = false;
    ASSERT_TRUE(ConsultarMunicipioIBGE("3550308", m, &daLista));
    EXPECT_TRUE(daLista);
    EXPECT_EQ(m.Codigo, "3550308");
    EXPECT_EQ(m.Nome, "São Paulo");
    EXPECT_EQ(m.UF, "SP");
    // The table does not hold 3550399, so the connection failure is raised instead of being
    // answered locally.
    EXPECT_EQ(Error([&] { ConsultarMunicipioIBGE("3550399", m); }).rfind(
                  "Falha ao consultar o municipio no IBGE (sem conexao?): ", 0),
              0u);
    std::vector<TIBGEMunicipio> l;
    // Reset so that the true left by the previous lookup cannot satisfy the check below.
    daLista = false;
    ASSERT_TRUE(ConsultarMunicipiosUF("df", l, &daLista));
    EXPECT_TRUE(daLista);
    // The Federal District has a single municipality, hence one row.
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].Nome, "Brasília");
    EXPECT_EQ(Error([&] { ConsultarMunicipiosUF("XX", l); }).rfind(
                  "Falha ao consultar municipios no IBGE (sem conexao?): ", 0),
              0u);
}

TEST_F(IBGETest, HostSettingAndRepositoryAdapter) {
    DefinirHostIBGE("");
    EXPECT_EQ(HostIBGE(), "https://servicodados.ibge.gov.br");
    // A host without a scheme gets https and loses its final slash; the http written out on the
    // next setting is kept, which the loopback server needs.
    DefinirHostIBGE("localhost:8443/");
    EXPECT_EQ(HostIBGE(), "https://localhost:8443");
    DefinirHostIBGE("http://127.0.0.1:" + std::to_string(server.Port()));
    std::string nome, uf;
    // The adapter is a callable that hands back name and state through its arguments and returns
    // false for an unknown code, as the direct lookup does.
    const auto consulta = ConsultaMunicipioIBGE();
    ASSERT_TRUE(consulta("3550308", nome, uf));
    EXPECT_EQ(nome, "São Paulo");
    EXPECT_EQ(uf, "SP");
    EXPECT_FALSE(consulta("9999999", nome, uf));
}

}  // namespace
}  // namespace talvane
