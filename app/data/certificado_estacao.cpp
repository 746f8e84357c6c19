/*
 * Keeps certificate and folder values in one ini file, with a section for each database.
 * SecaoDoBanco finds the section by its "Banco" value, a text of the form IdentidadeBanco builds.
 * The two readers load the file without a lock and answer false when nothing is kept; both writers
 * go through GravarNaSecao, which locks, reloads, changes one section and renames a complete new
 * file into place.
 */
#include "app/data/certificado_estacao.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "app/data/db_connection.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr const char* kChaveBanco = "Banco";

// The prefix keeps certificates apart within a section: "Emissao" gives "EmissaoCaminho" and
// "EmissaoSenha".
std::string ChaveCaminho(const char* certificado) { return std::string(certificado) + "Caminho"; }
std::string ChaveSenha(const char* certificado) { return std::string(certificado) + "Senha"; }

[[noreturn]] void FalhaGravar(const std::string& arquivo) {
    throw std::runtime_error(fmt::format(
        "Nao foi possivel guardar o certificado e as pastas desta estacao em \"{}\": confira se a pasta de configuracao do "
        "usuario existe e pode ser gravada.",
        arquivo));
}

// The section of that database, or an empty text.
std::string SecaoDoBanco(const IniFile& ini, const std::string& banco) {
    for (const std::string& secao : ini.ReadSections())
        if (ini.ReadString(secao, kChaveBanco) == banco) return secao;
    return {};
}

IniFile LerArquivo(const std::string& arquivo) {
    try {
        return FileExists(arquivo) ? IniFile::FromText(ReadFileString(arquivo)) : IniFile();
    } catch (const std::exception&) {
        return IniFile();
    }
}

// Closes its descriptor at the end of the scope, also when FalhaGravar throws. Copying is deleted
// because two owners would close the same number twice.
struct Descritor {
    int fd = -1;
    explicit Descritor(int f) : fd(f) {}
    ~Descritor() {
        if (fd >= 0) ::close(fd);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
};

// The folder and its missing parents, each new one private to the user, as the key's.
void CriarPasta(const std::string& pasta) {
    // Stops at each slash and at the end: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the
    // leading slash, which would give an empty path.
    for (std::size_t pos = 1; pos <= pasta.size(); ++pos)
        if (pos == pasta.size() || pasta[pos] == '/')
            if (::mkdir(pasta.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) FalhaGravar(pasta);
}

// A fresh file readable by the user only, renamed over the old one: a reader never sees half of it.
void SubstituirArquivo(const std::string& arquivo, const std::string& texto) {
    std::string temporario = arquivo + ".XXXXXX";
    // mkstemp fills in the X's in place, so temporario then holds the real name. The file sits
    // beside the store because rename cannot cross file systems.
    Descritor fd(::mkstemp(temporario.data()));
    if (fd.fd < 0) FalhaGravar(arquivo);
    bool ok = ::fchmod(fd.fd, 0600) == 0;
    // A write may take only part: if 4096 of 5000 bytes go first, the next call starts at 4096
    // with 904 left.
    for (std::size_t feito = 0; ok && feito < texto.size();) {
        const ssize_t n = ::write(fd.fd, texto.data() + feito, texto.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else feito += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the store's name on
    // an incomplete file.
    ok = ok && ::fsync(fd.fd) == 0 && ::rename(temporario.c_str(), arquivo.c_str()) == 0;
    if (!ok) {
        ::unlink(temporario.c_str());
        FalhaGravar(arquivo);
    }
}

}  // namespace

std::string IdentidadeBanco(const DbConnection& conexao) {
    const DbConnectionParams& p = conexao.Params();
    // Spellings of one server give one key: " SRV1 " with no port and database "x.fdb" becomes
    // "srv1:3050:x.fdb". The database text is kept exactly as given.
    const std::string servidor = LowerCase(Trim(p.Get("Server")));
    std::string porta = Trim(p.Get("Port"));
    if (servidor.empty()) porta = "0";
    else if (porta.empty() || porta == "0") porta = "3050";
    return fmt::format("{}:{}:{}", servidor.empty() ? "local" : servidor, porta, p.Get("Database"));
}

std::string ArquivoCertificadosEstacao() { return PathJoin(DataProtectionFolder(), "estacao.ini"); }

bool LerCertificadoEstacao(const std::string& banco, const char* certificado, TCertificadoEstacao& valor) {
    valor = {};
    std::string arquivo;
    try {
        arquivo = ArquivoCertificadosEstacao();
    } catch (const std::exception&) {
        return false;  // no config folder: nothing kept
    }
    const IniFile ini = LerArquivo(arquivo);
    const std::string secao = SecaoDoBanco(ini, banco);
    if (secao.empty()) return false;
    valor.Caminho = ini.ReadString(secao, ChaveCaminho(certificado));
    valor.SenhaProtegida = ini.ReadString(secao, ChaveSenha(certificado));
    // One of the two values is enough, so a caller must still check each for empty.
    return !valor.Caminho.empty() || !valor.SenhaProtegida.empty();
}

namespace {

constexpr const char* kChavePastas = "PastasGuardadas";
constexpr const char* kChaveXml = "DiretorioXml";
constexpr const char* kChavePdf = "DiretorioPdf";
constexpr const char* kChaveSchemas = "DiretorioSchemas";
constexpr const char* kChaveCA = "ArquivoCA";

// Rewrites the store with `mudar` applied to the section of that database (created when missing).
template <typename F>
void GravarNaSecao(const std::string& banco, F&& mudar) {
    const std::string pasta = DataProtectionFolder();
    const std::string arquivo = PathJoin(pasta, "estacao.ini");
    CriarPasta(pasta);
    // One writer at a time (two programs of the same user): each rewrites the whole file.
    Descritor trava(::open(PathJoin(pasta, ".estacao.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (trava.fd < 0) FalhaGravar(arquivo);
    // The lock is on a file of its own because the rename replaces the store itself, and a lock on
    // the replaced file would not stop a later writer. It lasts until trava is destroyed, after
    // the replacement.
    while (::flock(trava.fd, LOCK_EX) != 0)
        if (errno != EINTR) FalhaGravar(arquivo);
    // Read only once the lock is held: an earlier copy could lack what another writer just saved,
    // and writing it back would erase that.
    IniFile ini = LerArquivo(arquivo);
    std::string secao = SecaoDoBanco(ini, banco);
    // Runs only when the database has no section: with "Banco1" and "Banco2" taken, n reaches 3
    // and "Banco3" is created.
    for (int n = 1; secao.empty(); ++n) {
        const std::string nome = fmt::format("Banco{}", n);
        if (!ini.SectionExists(nome)) {
            secao = nome;
            ini.WriteString(secao, kChaveBanco, banco);
        }
    }
    mudar(ini, secao);
    SubstituirArquivo(arquivo, ini.ToText());
}

}  // namespace

void GravarCertificadoEstacao(const std::string& banco, const char* certificado, const TCertificadoEstacao& valor) {
    GravarNaSecao(banco, [&](IniFile& ini, const std::string& secao) {
        ini.WriteString(secao, ChaveCaminho(certificado), valor.Caminho);
        ini.WriteString(secao, ChaveSenha(certificado), valor.SenhaProtegida);
    });
}

bool LerPastasEstacao(const std::string& banco, TPastasEstacao& valor) {
    valor = {};
    std::string arquivo;
    try {
        arquivo = ArquivoCertificadosEstacao();
    } catch (const std::exception&) {
        return false;
    }
    const IniFile ini = LerArquivo(arquivo);
    const std::string secao = SecaoDoBanco(ini, banco);
    // A section may exist for a certificate alone, so the "S" marker tells saved folders, even
    // empty ones, from folders never saved.
    if (secao.empty() || ini.ReadString(secao, kChavePastas) != "S") return false;
    valor.DiretorioXml = ini.ReadString(secao, kChaveXml);
    valor.DiretorioPdf = ini.ReadString(secao, kChavePdf);
    valor.DiretorioSchemas = ini.ReadString(secao, kChaveSchemas);
    valor.ArquivoCA = ini.ReadString(secao, kChaveCA);
    return true;
}

void GravarPastasEstacao(const std::string& banco, const TPastasEstacao& valor) {
    GravarNaSecao(banco, [&](IniFile& ini, const std::string& secao) {
        ini.WriteString(secao, kChavePastas, "S");
        ini.WriteString(secao, kChaveXml, valor.DiretorioXml);
        ini.WriteString(secao, kChavePdf, valor.DiretorioPdf);
        ini.WriteString(secao, kChaveSchemas, valor.DiretorioSchemas);
        ini.WriteString(secao, kChaveCA, valor.ArquivoCA);
    });
}

}  // namespace talvane
