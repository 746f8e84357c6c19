#include "app/services/nfse_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {
namespace {

// The day's file stays open between lines (an emission writes some forty): it is opened again
// when the name changes (another day, another folder) or when the file was removed.
// The lines of each call go to the kernel whole before it returns, with no buffer of ours, so a crash
// of the program loses none.
struct LogState {
    std::mutex lock;
    std::string pasta;
    bool habilitado = false;
    int fd = -1;
    std::string aberto;  // the file `fd` was opened as

    void Fechar() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        aberto.clear();
    }
    ~LogState() { Fechar(); }
};

LogState& State() {
    static LogState state;
    return state;
}

// The day of the file's name and the time of a line.
std::string DiaDe(TDateTime momento) { return FormatDateTime("yyyymmdd", momento); }
std::string HoraDe(TDateTime momento) { return FormatDateTime("hh:nn:ss", momento); }

std::string NomeArquivoLogSemLock(const std::string& pasta, const std::string& dia) {
    const std::string base = pasta.empty() ? ExecutableFolder() : pasta;
    return PathJoin(base, "NFSe_" + dia + ".log");
}

void AcrescentarLinha(std::string& out, const std::string& hora, const std::string& nivel, const std::string& mensagem) {
    out += '[';
    out += hora;
    out += "][";
    out += nivel;
    out += "] ";
    out += mensagem;
}

// A file removed while open would take the lines with it. One renamed away keeps them.
bool Removido(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

bool Anexar(LogState& s, const std::string& caminho, const std::string& linha) {
    // The system would take the path as it stands before a NUL: another file.
    if (caminho.find('\0') != std::string::npos) return false;
    if (s.fd >= 0 && (s.aberto != caminho || Removido(s.fd))) s.Fechar();
    if (s.fd < 0) {
        s.fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (s.fd < 0) return false;
        s.aberto = caminho;
    }
    const char* p = linha.data();
    std::size_t falta = linha.size();
    while (falta > 0) {
        const ssize_t n = ::write(s.fd, p, falta);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            s.Fechar();
            return false;
        }
        p += n;
        falta -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void ConfigurarLog(const std::string& pasta, bool habilitado) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.pasta = pasta;
    s.habilitado = habilitado;
    if (!habilitado) s.Fechar();
}

std::string NomeArquivoLog() {
    LogState& s = State();
    std::string pasta;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        pasta = s.pasta;
    }
    return NomeArquivoLogSemLock(pasta, DiaDe(Now()));
}

std::string FormatarLinhaLog(const std::string& nivel, const std::string& mensagem) {
    std::string linha;
    AcrescentarLinha(linha, HoraDe(Now()), UpperCase(nivel), mensagem);
    return linha;
}

void GravarLog(const std::string& nivel, const std::string& mensagem) {
    GravarLinhasLog(nivel, {&mensagem, 1});
}

void GravarLinhasLog(const std::string& nivel, std::span<const std::string> mensagens) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.habilitado || mensagens.empty()) return;
    try {
        // Missing folder, unusable path, full disk: the lines are lost on purpose.
        // One moment gives the file's day and every line's time.
        const TDateTime agora = Now();
        const std::string hora = HoraDe(agora), n = UpperCase(nivel);
        std::string texto;
        for (const std::string& m : mensagens) {
            AcrescentarLinha(texto, hora, n, m);
            texto += "\r\n";
        }
        Anexar(s, NomeArquivoLogSemLock(s.pasta, DiaDe(agora)), texto);
    } catch (...) {
    }
}

}  // namespace talvane
