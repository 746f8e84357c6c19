// Stand-ins for the public web services of the lookups on loopback ports. ServicoPublicoFalso: plain
// HTTP, canned answers by path (404 for any other path), and every path asked for recorded; an
// answer may be held back until the test lets it go.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/services/ibge_municipios.h"

namespace talvane::testing_ui {

// An HTTP server on a loopback port: the subclass registers its handlers on servidor_, then calls
// Iniciar; it stops with the object (or at Parar, for handlers that use the subclass's members).
class ServidorLocal {
public:
    ServidorLocal() = default;
    ~ServidorLocal() { Parar(); }
    ServidorLocal(const ServidorLocal&) = delete;
    ServidorLocal& operator=(const ServidorLocal&) = delete;

    std::string Origem() const { return "http://127.0.0.1:" + std::to_string(porta_); }

protected:
    void Iniciar() {
        porta_ = servidor_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { servidor_.listen_after_bind(); });
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!servidor_.is_running() && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void Parar() {
        if (!thread_.joinable()) return;
        servidor_.stop();
        thread_.join();
    }

    httplib::Server servidor_;

private:
    std::thread thread_;
    int porta_ = 0;
};

// The statistics institute's directory: the lookups use it from Iniciar until the object goes.
class DiretorioIBGEFalso : public ServidorLocal {
public:
    ~DiretorioIBGEFalso() { DefinirHostIBGE(""); }

protected:
    void Iniciar() {
        ServidorLocal::Iniciar();
        DefinirHostIBGE(Origem());
    }
};

// The directory's municipalities of Minas Gerais, as the forms' search by name sees them: "XX" has
// none, "ZZ" fails with 500, and two names differ only in letter case.
class DiretorioMunicipiosMG : public DiretorioIBGEFalso {
public:
    DiretorioMunicipiosMG() {
        servidor_.Get(R"(/api/v1/localidades/estados/(\w+)/municipios)",
                      [](const httplib::Request& req, httplib::Response& res) {
                          if (req.matches[1] == "XX") return res.set_content("[]", "application/json");
                          if (req.matches[1] == "ZZ") {
                              res.status = 500;
                              return;
                          }
                          res.set_content(R"([{"id":3106200,"nome":"Belo Horizonte"},{"id":3106408,)"
                                          R"("nome":"Belo Oriente"},{"id":3165537,"nome":"São José da Lapa"},)"
                                          R"({"id":3100001,"nome":"Repetida"},{"id":3100002,"nome":"repetida"}])",
                                          "application/json");
                      });
        Iniciar();
    }
};

class ServicoPublicoFalso : public ServidorLocal {
public:
    ServicoPublicoFalso() {
        servidor_.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::function<void(const std::string&)> antes;
            {
                std::lock_guard lock(m_);
                antes = antesDeResponder_;
            }
            if (antes) antes(req.path);  // unlocked: it may wait for the test
            std::lock_guard lock(m_);
            caminhos_.push_back(req.path);
            const auto it = respostas_.find(req.path);
            if (it == respostas_.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.first;
            res.set_content(it->second.second, "application/json; charset=utf-8");
        });
        Iniciar();
    }
    ~ServicoPublicoFalso() { Parar(); }  // before the answers its handler reads go
    void Responder(const std::string& caminho, int status, std::string corpo) {
        std::lock_guard lock(m_);
        respostas_[caminho] = {status, std::move(corpo)};
    }
    // Called with the path of each request before it is answered, on the server's thread (to delay an answer).
    void AntesDeResponder(std::function<void(const std::string&)> f) {
        std::lock_guard lock(m_);
        antesDeResponder_ = std::move(f);
    }
    std::vector<std::string> Caminhos() {
        std::lock_guard lock(m_);
        return caminhos_;
    }
    void EsquecerCaminhos() {
        std::lock_guard lock(m_);
        caminhos_.clear();
    }

private:
    std::mutex m_;
    std::map<std::string, std::pair<int, std::string>> respostas_;
    std::vector<std::string> caminhos_;
    std::function<void(const std::string&)> antesDeResponder_;
};

}  // namespace talvane::testing_ui
