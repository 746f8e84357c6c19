// The emission's road with the database failing at each of its statements, commits and rollbacks in
// turn, against the loopback national environment: whatever fails, the order ends with the
// environment's one note, its numbers are neither skipped nor given twice, and what the user reads
// is true about whether the DPS went out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "app/data/documento_repository.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/os_repository.h"
#include "app/services/emissao_os_service.h"
#include "app/services/test_seed.h"
#include "nfse/engine/nacional_conferencia.h"
#include "platform/files.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/app/services/nfse_module_norq_fixture.h"

namespace talvane::testes {
namespace {

const char* NomeOperacao(TOperacaoBanco op) {
    switch (op) {
        case TOperacaoBanco::Comando: return "comando";
        case TOperacaoBanco::Commit: return "commit";
        case TOperacaoBanco::Rollback: return "rollback";
    }
    return "?";
}

bool Contem(const std::string& texto, const char* trecho) { return texto.find(trecho) != std::string::npos; }

// What one press of "Emitir" left for the user: the outcome, or the sentence of what was raised.
struct TPressao {
    bool Lancou = false;
    std::string Frase;
    TNFSeEmissaoOSResultado R;
};

// An empty database; the company, the settings and the first order as the screens would leave them.
// Every case issues an order of its own on the same database and peer, so that the numbers run on.
class EmissaoComBancoFalhando : public talvane::testing::RepoTest {
protected:
    void SetUp() override {
        RepoTest::SetUp();
        fuso_ = GetTimeZoneSettings();
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
        peer.Iniciar();
        lista = tmp.File("NorqNFSeXServicos.ini");
        WriteFileText(lista, peer.ListaMunicipiosIni());
        modulo = std::make_shared<TModuloNorqTeste>(lista, testsupport::TestPki::Get().Ca().certPem.string());

        TEmpresaDB empresa;
        empresa.RazaoSocial = testsupport::TestPki::kRazaoEmpresa;
        empresa.CNPJ = testsupport::TestPki::kCnpjEmpresa;
        empresa.InscricaoMunicipal = "1234567";
        empresa.CodigoMunicipio = "4106902";
        empresa.UF = "PR";
        empresa.Cidade = "CURITIBA";
        TEmpresaRepository(&db).Salvar(empresa);

        primeiraOS = CriarOSTeste(&db);
        ASSERT_TRUE(TNFSeConfigRepository(&db).CarregarAtiva(config));
        config.Config.CNPJ = testsupport::TestPki::kCnpjEmpresa;
        config.Config.RazaoSocial = testsupport::TestPki::kRazaoEmpresa;
        config.Config.IM = "1234567";
        config.Config.CodigoMunicipio = "4106902";
        config.Config.UF = "PR";
        config.Config.CertificadoCaminho = testsupport::TestPki::Get().Company().pfx.string();
        config.Config.CertificadoSenha = testsupport::TestPki::kSenha;
        config.Config.DiretorioXml = tmp.File("xml");
        config.Config.DiretorioPdf = tmp.File("pdf");
        config.Config.DiretorioSchemas = std::string(TALVANE_SCHEMAS_DIR);
        config.Config.Timeout = 60000;
        TNFSeConfigRepository(&db).Salvar(config);
    }
    void TearDown() override {
        db.SetFalhaProgramada(nullptr);
        peer.Parar();
        SetTimeZoneSettings(fuso_);
        RepoTest::TearDown();
    }

    // Another order of the first one's service, as the order screen saves it.
    int NovaOS() {
        TOSRepository ordens(&db);
        TOSCabecalhoNFSe os;
        EXPECT_TRUE(ordens.CarregarCabecalho(primeiraOS, os));
        const auto servicos = ordens.CarregarServicos(primeiraOS);
        EXPECT_EQ(servicos.size(), 1u);
        TOSGravacaoDB nova;
        nova.NumeroOS = os.NumeroOS + (++ordensCriadas);
        nova.IdParticipante = os.IdParticipante;
        nova.TomadorNome = "TOMADOR DA TABELA LTDA";
        nova.TomadorCpfCnpj = "11444777000161";
        nova.TomadorEndereco = "RUA DAS PALMEIRAS";
        nova.TomadorNumero = "20";
        nova.TomadorBairro = "CENTRO";
        nova.TomadorCidade = "CURITIBA";
        nova.TomadorCEP = "80010000";
        nova.TomadorCodigoMunicipio = "4106902";
        nova.TomadorUF = "PR";
        nova.IdOSServicoCatalogo = servicos.at(0).IdServicoCadastro;
        nova.ServicoDescricao = servicos.at(0).Descricao;
        nova.ValorServico = servicos.at(0).Valor;
        return ordens.Inserir(nova);
    }

    TPressao Emitir(int idOS) {
        TPressao p;
        TNFSeEmissaoOSService s(&db, modulo);
        try {
            p.R = s.EmitirOS(idOS);
            p.Frase = p.R.Resultado.Mensagem;
        } catch (const std::exception& e) {
            p.Lancou = true;
            p.Frase = e.what();
        }
        return p;
    }

    int ProximoRPS() { return TNFSeConfigRepository(&db).PreverProximoRPS(config.IdNFSeConfig); }
    std::vector<TNFSeDocumentoListItem> DocumentosDa(int idOS) {
        std::vector<TNFSeDocumentoListItem> r;
        for (const auto& d : TNFSeDocumentoRepository(&db).Listar("", 100000))
            if (d.IdOSCabecalho == idOS) r.push_back(d);
        return r;
    }
    bool ParaEmitir(int idOS) {
        for (const auto& o : TOSRepository(&db).ListarElegiveis("", 100000))
            if (o.IdOSCabecalho == idOS) return true;
        return false;
    }
    bool ParaConciliar(int idOS) {
        for (int id : TNFSeDocumentoRepository(&db).ListarOrdensASeConciliar())
            if (id == idOS) return true;
        return false;
    }
    std::vector<testsupport::NationalEnvRecebida> PostsDesde(std::size_t desde) const {
        std::vector<testsupport::NationalEnvRecebida> r;
        const auto todas = peer.Recebidas();
        for (std::size_t i = desde; i < todas.size(); ++i)
            if (todas[i].Metodo == "POST") r.push_back(todas[i]);
        return r;
    }

    testsupport::NationalEnvPeer peer;
    std::string lista;
    std::shared_ptr<TModuloNorqTeste> modulo;
    TNFSeConfigDB config;
    int primeiraOS = 0;
    int ordensCriadas = 0;
    TTimeZoneSettings fuso_;
};

TEST_F(EmissaoComBancoFalhando, EachStatementCommitAndRollbackFailingEndsWithOneNoteAndTrueWords) {
    const auto inicio = std::chrono::steady_clock::now();
    // What one emission takes, counted twice: the table is only sound when the road is the same.
    int contagem[3] = {0, 0, 0};
    for (int vez = 0; vez < 2; ++vez) {
        const int idOS = NovaOS();
        auto conta = std::make_shared<TFalhaProgramada>();
        db.SetFalhaProgramada(conta);
        const TPressao p = Emitir(idOS);
        db.SetFalhaProgramada(nullptr);
        ASSERT_FALSE(p.Lancou) << p.Frase;
        ASSERT_TRUE(p.R.Resultado.Sucesso) << p.Frase;
        for (auto op : {TOperacaoBanco::Comando, TOperacaoBanco::Commit, TOperacaoBanco::Rollback}) {
            if (vez == 0) contagem[static_cast<int>(op)] = conta->Contagem(op);
            ASSERT_EQ(conta->Contagem(op), contagem[static_cast<int>(op)]) << NomeOperacao(op);
        }
    }
    ASSERT_GT(contagem[0], 10);
    ASSERT_GE(contagem[1], 2);

    // Each statement and commit failing once, as a dropped connection and (statements) as another
    // station's update; each commit taking effect with its answer lost; and the connection going down
    // at each statement and commit for good, so that every rollback after it fails too (the
    // successful road has no rollback of its own to fail).
    using Modo = TFalhaProgramada::TModo;
    struct TCaso {
        TOperacaoBanco Operacao;
        int N;
        Modo Falha;
        bool Conflito;
    };
    std::vector<TCaso> casos;
    for (const Modo modo : {Modo::Uma, Modo::CommitSemAviso, Modo::Permanente})
        for (auto op : {TOperacaoBanco::Comando, TOperacaoBanco::Commit, TOperacaoBanco::Rollback}) {
            if (modo == Modo::CommitSemAviso && op != TOperacaoBanco::Commit) continue;
            for (int n = 1; n <= contagem[static_cast<int>(op)]; ++n) {
                casos.push_back({op, n, modo, false});
                if (modo == Modo::Uma && op == TOperacaoBanco::Comando) casos.push_back({op, n, modo, true});
            }
        }

    std::map<std::string, int> ordemDaDps;  // DPS id -> the order it was signed for
    int indice = 0, rollbacksFalhados = 0;
    for (const TCaso& caso : casos) {
        const char* modo = caso.Conflito                    ? " (conflict)"
                           : caso.Falha == Modo::Permanente  ? " (down)"
                           : caso.Falha == Modo::CommitSemAviso ? " (unanswered)"
                                                              : "";
        const std::string nome = std::string(NomeOperacao(caso.Operacao)) + " " + std::to_string(caso.N) + modo;
        SCOPED_TRACE(nome);
        const int idOS = NovaOS();
        const int rps = ProximoRPS();
        const std::size_t pedidos = peer.Recebidas().size();
        const std::size_t notas = peer.Emitidas().size();

        auto falha = std::make_shared<TFalhaProgramada>(
            caso.Operacao, caso.N, caso.Falha,
            caso.Conflito ? TFalhaProgramada::ConflitoDeAtualizacao() : TFalhaProgramada::ConexaoPerdida());
        db.SetFalhaProgramada(falha);
        const TPressao p = Emitir(idOS);
        db.SetFalhaProgramada(nullptr);
        ASSERT_TRUE(falha->Disparou()) << "the road is the counted one";
        if (caso.Falha == Modo::Permanente) rollbacksFalhados += falha->Contagem(TOperacaoBanco::Rollback);
        const std::string contexto = nome + " (" + falha->Falhou() + "): " + p.Frase;

        // The environment's view: at most one DPS, at most one note.
        const auto posts = PostsDesde(pedidos);
        ASSERT_LE(posts.size(), 1u) << contexto;
        const bool saiu = posts.size() == 1;
        ASSERT_LE(peer.Emitidas().size(), notas + 1) << contexto;
        const auto docs = DocumentosDa(idOS);
        if (!saiu) {
            // Nothing went out, and the user is told so. Nothing of the attempt is kept, not even a
            // number, unless its commit took effect unseen: then the attempt waits to be settled under
            // the next number.
            EXPECT_FALSE(p.R.Resultado.Sucesso) << contexto;
            if (!p.Lancou) {
                // Another station's update of the claim reads as that station's emission under way.
                EXPECT_TRUE(p.R.Resultado.Desfecho == TNFSeDesfecho::NaoEnviada ||
                            (caso.Conflito && p.R.Resultado.Desfecho == TNFSeDesfecho::EmAndamento))
                    << contexto;
            }
            EXPECT_TRUE(Contem(p.Frase, "nada foi enviado") || Contem(p.Frase, "sem enviar nada")) << contexto;
            if (caso.Falha == Modo::CommitSemAviso) {
                ASSERT_EQ(docs.size(), 1u) << contexto;
                EXPECT_EQ(docs[0].Status, "EMITINDO") << contexto;
                EXPECT_EQ(docs[0].NumeroRPS, rps) << contexto;
                EXPECT_EQ(ProximoRPS(), rps + 1) << contexto;
                EXPECT_TRUE(ParaConciliar(idOS)) << contexto;
            } else {
                EXPECT_TRUE(docs.empty()) << contexto;
                EXPECT_EQ(ProximoRPS(), rps) << contexto;
                EXPECT_TRUE(ParaEmitir(idOS)) << contexto;
                EXPECT_FALSE(ParaConciliar(idOS)) << contexto;
            }
        } else {
            // It went out: one attempt under the next number holds the DPS sent, byte for byte.
            ASSERT_EQ(docs.size(), 1u) << contexto;
            EXPECT_EQ(docs[0].NumeroRPS, rps) << contexto;
            EXPECT_EQ(ProximoRPS(), rps + 1) << contexto;
            const auto enviadas = TNFSeDocumentoRepository(&db).CarregarDpsEnviadas(docs[0].IdNFSeDocumento);
            EXPECT_NE(std::find(enviadas.begin(), enviadas.end(), posts[0].Documento), enviadas.end()) << contexto;
            const std::string idDps = IdDoElemento(posts[0].Documento, "infDPS");
            EXPECT_EQ(ordemDaDps.count(idDps), 0u) << "a number given to another DPS: " << idDps;
            ordemDaDps[idDps] = idOS;
            if (docs[0].Status == "AUTORIZADA") {
                // Stored: told so, or (its commit's answer lost) told that it is registered later.
                EXPECT_TRUE(p.R.Resultado.Sucesso || caso.Falha == Modo::CommitSemAviso) << contexto;
                EXPECT_EQ(docs[0].ChaveNFSe, peer.Emitidas().back().Chave) << contexto;
            } else {
                // Not known here: no note, no number invented; the order waits to be settled.
                EXPECT_EQ(docs[0].ChaveNFSe, "") << contexto;
                EXPECT_TRUE(ParaConciliar(idOS)) << contexto;
            }
            if (!p.R.Resultado.Sucesso) {
                // The user is told the DPS went out and that it is checked before anything goes again.
                EXPECT_FALSE(Contem(p.Frase, "nada foi enviado")) << contexto;
                if (!p.Lancou) {
                    EXPECT_EQ(p.R.Resultado.Desfecho, TNFSeDesfecho::Desconhecido) << contexto;
                } else {
                    EXPECT_TRUE(Contem(p.Frase, "foi enviada") || Contem(p.Frase, "foi emitida")) << contexto;
                    EXPECT_TRUE(Contem(p.Frase, "confere") || Contem(p.Frase, "registrada automaticamente"))
                        << contexto;
                }
            }
        }

        // Then the user presses again, or the program starts again and settles first.
        if (indice++ % 2 == 1) {
            const bool aConferir = ParaConciliar(idOS);
            const TNFSeConferenciaPendentes c = TNFSeEmissaoOSService(&db, modulo).ConciliarPendentes();
            const std::string resumo = c.Resumo();
            EXPECT_TRUE(c.Falha.empty()) << contexto << "\n" << resumo;
            EXPECT_EQ(c.SemConfirmacao, 0) << contexto << "\n" << resumo;
            if (aConferir) {
                // What the start tells is what it found: the note issued, or nothing issued.
                EXPECT_EQ(c.Registradas, saiu ? 1 : 0) << contexto << "\n" << resumo;
                EXPECT_EQ(c.NaoEmitidas, saiu ? 0 : 1) << contexto << "\n" << resumo;
                EXPECT_TRUE(Contem(resumo, saiu ? "foi registrada" : "pode ser emitida de novo")) << contexto << resumo;
                if (saiu) {
                    EXPECT_EQ(DocumentosDa(idOS).at(0).Status, "AUTORIZADA") << contexto;
                }
            }
        }
        if (DocumentosDa(idOS).empty() || DocumentosDa(idOS)[0].Status != "AUTORIZADA") {
            const TPressao segunda = Emitir(idOS);
            ASSERT_TRUE(segunda.R.Resultado.Sucesso) << contexto << "\nsecond: " << segunda.Frase;
        }
        const auto depois = DocumentosDa(idOS);
        ASSERT_EQ(depois.size(), 1u) << contexto;
        EXPECT_EQ(depois[0].Status, "AUTORIZADA") << contexto;
        EXPECT_EQ(depois[0].NumeroRPS, rps) << contexto;
        EXPECT_EQ(ProximoRPS(), rps + 1) << contexto;
        ASSERT_EQ(peer.Emitidas().size(), notas + 1) << contexto;
        EXPECT_EQ(depois[0].ChaveNFSe, peer.Emitidas().back().Chave) << contexto;
        EXPECT_EQ(PostsDesde(pedidos).size(), 1u) << "sent once: " << contexto;
        EXPECT_FALSE(ParaEmitir(idOS)) << contexto;
        EXPECT_FALSE(ParaConciliar(idOS)) << contexto;
        if (!saiu) {
            const std::string idDps = IdDoElemento(PostsDesde(pedidos).at(0).Documento, "infDPS");
            EXPECT_EQ(ordemDaDps.count(idDps), 0u) << "a number given to another DPS: " << idDps;
            ordemDaDps[idDps] = idOS;
        }
    }
    // The next start leaves nothing on disk to settle.
    const TNFSeConferenciaPendentes fim = TNFSeEmissaoOSService(&db, modulo).ConciliarPendentes();
    EXPECT_TRUE(fim.Vazia()) << fim.Resumo();
    EXPECT_TRUE(ListFiles(PathJoin(config.Config.DiretorioXml, "pendentes"), "*.xml").empty());
    const auto segundos =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio).count();
    EXPECT_GT(rollbacksFalhados, 0);
    std::printf("%zu cases (a road of %d statements, %d commits, %d rollbacks; %d rollbacks failed while down) "
                "in %lld s\n",
                casos.size(), contagem[0], contagem[1], contagem[2], rollbacksFalhados,
                static_cast<long long>(segundos));
}

}  // namespace
}  // namespace talvane::testes
