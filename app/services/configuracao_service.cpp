#include "app/services/configuracao_service.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "app/data/database.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/nfse_helpers.h"
#include "app/services/conferencia_inicial.h"
#include "app/services/param_municipal_service.h"
#include "platform/text.h"

namespace talvane {

bool LerConexaoSalva(TNFSeDBConnectionConfig& AConfig) { return LerConfigBanco(AConfig); }

std::string ValidarConexao(const TNFSeDBConnectionConfig& AConfig) { return ValidarConfigBanco(AConfig); }

void GravarConexao(const TNFSeDBConnectionConfig& AConfig) { GravarConfigBanco(AConfig); }

namespace {

// Never destroyed: the exit closes the connection, and a thread let go then may still reach it.
struct TConexaoDaPartida {
    std::mutex Lock;
    std::unique_ptr<TNFSeDatabase> Banco;
};

TConexaoDaPartida& Partida() {
    static auto* p = new TConexaoDaPartida;
    return *p;
}

}  // namespace

int AbrirBancoNaPartida(TNFSeDBConnectionConfig& AConfig, bool AManterAberta) {
    std::unique_ptr<TNFSeDatabase> aberto;
    const int situacao = InicializarBancoDeDados(AConfig, AManterAberta ? &aberto : nullptr);
    if (aberto) {
        std::lock_guard<std::mutex> g(Partida().Lock);
        std::swap(Partida().Banco, aberto);
    }
    return situacao;  // an earlier start's connection closes here, with the new one open
}

std::unique_ptr<TNFSeDatabase> TomarConexaoDaPartida() {
    std::lock_guard<std::mutex> g(Partida().Lock);
    return std::move(Partida().Banco);
}

void LiberarConexaoDaPartida() {
    // Closed outside the lock: the last detach of an embedded file takes a while.
    std::unique_ptr<TNFSeDatabase> fechar = TomarConexaoDaPartida();
}

std::string PastaSchemasDoPrograma(DbConnection& AConexao) {
    std::string pasta;
    try {
        TNFSeConfig pastas = TNFSeConfig::Empty();
        if (TNFSeConfigRepository(&AConexao).CarregarPastasAtiva(pastas)) pasta = NormalizarDiretorio(pastas.DiretorioSchemas);
    } catch (...) {
        pasta.clear();  // the default folder then
    }
    return pasta.empty() ? PastaExecutavel() + "Schemas/" : pasta;
}

bool TNFSeConfiguracaoService::CarregarAtiva(TNFSeConfigDB& AConfig) { return LerConfigFiscalAtiva(&FConexao, AConfig); }

bool TNFSeConfiguracaoService::NovaDaEmpresa(TNFSeConfigDB& AConfig) {
    return NovaConfigFiscalDaEmpresa(&FConexao, AConfig);
}

int TNFSeConfiguracaoService::Salvar(const TNFSeConfigDB& AConfig) { return GravarConfigFiscal(&FConexao, AConfig); }

bool TNFSeConfiguracaoService::CertificadoDaEmpresa(std::vector<std::uint8_t>& ABytes, std::string& ASenha) {
    return LerCertificadoEmpresa(&FConexao, ABytes, ASenha);
}

std::string FaltasDoPrestador(const TNFSeConfig& c) {
    std::vector<std::string> faltas;
    if (!TemTexto(c.CNPJ))
        faltas.emplace_back("CNPJ");
    else if (!CNPJValido(c.CNPJ))
        faltas.emplace_back("CNPJ (invalido)");
    if (!TemTexto(c.RazaoSocial)) faltas.emplace_back("Razao social");
    if (!TemTexto(c.CodigoMunicipio) || SomenteDigitos(c.CodigoMunicipio).size() != 7)
        faltas.emplace_back("Codigo IBGE do municipio");
    if (Utf8Length(Trim(c.UF)) != 2) faltas.emplace_back("UF");
    if (!TemTexto(c.IM) && !c.OmitirIMNaDPS) faltas.emplace_back("Inscricao municipal");
    return JuntarTextos(faltas, ", ");
}

bool LerConfiguracaoAtiva(DbConnection* AConnection, TNFSeConfigDB& AConfig) {
    return LerConfigFiscalAtiva(AConnection, AConfig);
}

std::string ValidarConfiguracaoFiscal(const TNFSeConfigDB& AConfig) { return ValidarConfigFiscal(AConfig); }

std::string CoerenciaDoRegime(const TNFSeConfigDB& AConfig) { return ValidarCoerenciaRegime(AConfig); }

Currency CalcularFatorRSimples(Currency ARbt12, Currency AFolha12) { return CalcularFatorR(ARbt12, AFolha12); }

int AnexoSimplesPorFatorR(Currency AFatorR) { return AnexoPorFatorR(AFatorR); }

bool FinalizarServicos(std::chrono::milliseconds prazo) {
    using namespace std::chrono;
    const auto fim = steady_clock::now() + prazo;
    const auto resta = [fim] {
        return static_cast<unsigned>(
            std::max<milliseconds::rep>(0, duration_cast<milliseconds>(fim - steady_clock::now()).count()));
    };
    // The settling first: once it is asked to stop it attaches no more, so the start's connection
    // is closed after it, whether it took it or not.
    const bool conferencia = TNFSeConferenciaInicial::Finalizar(resta());
    LiberarConexaoDaPartida();
    const bool varreduras = TNFSeParametroMunicipalService::FinalizarModulo(resta());
    // The connections of the forms closed last are detached in the background.
    return DbConnection::AguardarDesligamentos(milliseconds(resta())) && varreduras && conferencia;
}

}  // namespace talvane
