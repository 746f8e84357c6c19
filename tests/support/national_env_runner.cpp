// Starts the national-environment peer on a loopback port, so that the engine or the program can be
// tried against it by hand. Prints the municipality-list file that points the national services at it
// and the certificate files a client needs; stops on Ctrl+C, SIGTERM or after the given time.
//
//   talvane_national_env_runner [--porta N] [--pasta DIR] [--segundos S] [--producao]
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "tests/support/national_env_peer.h"
#include "tests/support/test_pki.h"

namespace {

// The handler does nothing but set this flag, since locking, allocating or printing is not allowed
// inside a signal handler; the wait loop in main polls it, and the shutdown itself runs in normal
// code.
volatile std::sig_atomic_t gParar = 0;
void AoSinal(int) { gParar = 1; }

// Returns 2 so that a bad command line can be told from a failure while running, which exits with
// 1.
int Uso() {
    std::cerr << "uso: talvane_national_env_runner [--porta N] [--pasta DIR] [--segundos S] [--producao]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace talvane::testsupport;
    namespace fs = std::filesystem;

    int porta = 0;
    long segundos = 3600;
    bool producao = false;
    fs::path pasta = fs::temp_directory_path() / "talvane-ambiente-nacional";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last fails this test in each branch and falls
        // through to the usage message.
        const bool temValor = i + 1 < argc;
        if (a == "--porta" && temValor) {
            porta = std::atoi(argv[++i]);
            // Zero passes because it asks for a port assigned by the system.
            if (porta < 0 || porta > 65535) return Uso();
        } else if (a == "--pasta" && temValor) {
            pasta = argv[++i];
        } else if (a == "--segundos" && temValor) {
            segundos = std::atol(argv[++i]);
            // atol gives 0 for text without a number, so such text is refused here together with
            // zero and negative values.
            if (segundos <= 0) return Uso();
        } else if (a == "--producao") {
            producao = true;
        } else {
            return Uso();
        }
    }

    try {
        const auto& pki = TestPki::Get();
        NationalEnvPeer::Opcoes opcoes = NationalEnvPeer::OpcoesPadrao();
        opcoes.Porta = porta;
        opcoes.TipoAmbiente = producao ? 1 : 2;
        NationalEnvPeer peer(opcoes);
        peer.Iniciar();

        fs::create_directories(pasta);
        // Written after Iniciar, when a port left at 0 has already been assigned. Truncating
        // replaces the list of an earlier run, which may name another port.
        const fs::path ini = fs::absolute(pasta) / "NorqNFSeXServicos.ini";
        {
            std::ofstream out(ini, std::ios::binary | std::ios::trunc);
            out << peer.ListaMunicipiosIni();
            // A stream that failed to open stays in a failed state, so this one test covers both
            // the open and the write.
            if (!out) throw std::runtime_error("não foi possível gravar " + ini.string());
        }

        std::cout << "Ambiente nacional de teste (" << (producao ? "produção" : "produção restrita") << ") em "
                  << peer.Url() << "\n"
                  << "Lista de municípios (Arquivos.IniServicos): " << ini.string() << "\n"
                  << "Esquemas lidos de: " << opcoes.PastaSchemas.string() << "\n"
                  << "AC de teste (confiar no servidor): " << pki.Ca().certPem.string() << "\n"
                  << "Certificado da empresa " << TestPki::kCnpjEmpresa << " (PKCS#12): " << pki.Company().pfx.string()
                  << "\n"
                  << "  senha do PKCS#12 de teste: " << TestPki::kSenha << "\n"
                  << "  PEM: " << pki.Company().certPem.string() << " / " << pki.Company().keyPem.string() << "\n"
                  << "Outra empresa " << TestPki::kCnpjOutraEmpresa << " (PKCS#12): " << pki.OtherCompany().pfx.string()
                  << "\n"
                  << "Encerra com Ctrl+C ou em " << segundos << " s." << std::endl;

        std::signal(SIGINT, AoSinal);
        std::signal(SIGTERM, AoSinal);
        // Five steps of 200 ms per second: the default 3600 s gives 18000 steps. A signal is
        // noticed at the next step, within about 200 ms, not at the end of the time.
        for (long i = 0; i < segundos * 5 && !gParar; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Stopped before the totals are read, so that they are taken once the server no longer
        // serves.
        peer.Parar();
        std::cout << "Encerrado: " << peer.Recebidas().size() << " requisições atendidas, " << peer.Emitidas().size()
                  << " NFS-e emitidas." << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "erro: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
