// A stand-in for the public web services of the lookups on a loopback port: plain HTTP, canned
// answers by path (404 for any other path), and every path asked for recorded.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace talvane::testing_ui {

class ServicoPublicoFalso {
public:
    ServicoPublicoFalso() {
        servidor_.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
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
        porta_ = servidor_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { servidor_.listen_after_bind(); });
        for (int i = 0; i < 500 && !servidor_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ServicoPublicoFalso() {
        servidor_.stop();
        thread_.join();
    }
    ServicoPublicoFalso(const ServicoPublicoFalso&) = delete;
    ServicoPublicoFalso& operator=(const ServicoPublicoFalso&) = delete;

    std::string Origem() const { return "http://127.0.0.1:" + std::to_string(porta_); }
    void Responder(const std::string& caminho, int status, std::string corpo) {
        std::lock_guard lock(m_);
        respostas_[caminho] = {status, std::move(corpo)};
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
    httplib::Server servidor_;
    std::thread thread_;
    int porta_ = 0;
    std::mutex m_;
    std::map<std::string, std::pair<int, std::string>> respostas_;
    std::vector<std::string> caminhos_;
};

}  // namespace talvane::testing_ui
