#include "app/services/nfse_logger.h"

#include <mutex>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {
namespace {

struct LogState {
    std::mutex lock;
    std::string pasta;
    bool habilitado = false;
};

LogState& State() {
    static LogState state;
    return state;
}

std::string NomeArquivoLogSemLock(const std::string& pasta) {
    const std::string nome = "NFSe_" + FormatDateTime("yyyymmdd", Now()) + ".log";
    const std::string base = pasta.empty() ? ExecutableFolder() : pasta;
    return PathJoin(base, nome);
}

}  // namespace

void ConfigurarLog(const std::string& pasta, bool habilitado) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.pasta = pasta;
    s.habilitado = habilitado;
}

std::string NomeArquivoLog() {
    LogState& s = State();
    std::string pasta;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        pasta = s.pasta;
    }
    return NomeArquivoLogSemLock(pasta);
}

std::string FormatarLinhaLog(const std::string& nivel, const std::string& mensagem) {
    return "[" + FormatDateTime("hh:nn:ss", Now()) + "][" + UpperCase(nivel) + "] " + mensagem;
}

void GravarLog(const std::string& nivel, const std::string& mensagem) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.habilitado) return;
    try {
        AppendFileUtf8(NomeArquivoLogSemLock(s.pasta), FormatarLinhaLog(nivel, mensagem) + "\r\n");
    } catch (...) {
        // Missing folder, unusable path, full disk: the line is lost on purpose.
    }
}

}  // namespace talvane
