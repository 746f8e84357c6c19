/*
 * Tests the NFS-e configuration tree through a small component that owns it and plays the provider
 * behind its hooks. Setting a municipality code looks the code up in a list, fills in name, state,
 * provider and version, and then calls the hook that makes the provider, whose settings are copied
 * back into the tree. The list file, the hooks and the layout therefore have to be set before the
 * code. Further tests cover the folders of the documents and the limits on where files are
 * written, the copying of one tree to another, and the parsed list that components share.
 */
#include "nfse/engine/configuracoes_nfse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "infra/dfe_component.h"
#include "nfse/engine/engine_owner.h"
#include "platform/files.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

class Pasta {
public:
    Pasta() {
        // The counter separates the folders of one process and the process id those of different
        // ones, so several can be alive at the same time.
        static int n = 0;
        p_ = fs::temp_directory_path() / ("talvane_cfgnfse_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        fs::create_directories(p_);
    }
    ~Pasta() {
        std::error_code ec;
        fs::remove_all(p_, ec);
    }
    // Ends with a slash, so callers append file and folder names directly and the expected paths
    // in the tables can start without one.
    std::string Str() const { return p_.string() + "/"; }

private:
    fs::path p_;
};

// A component with the NFS-e tree and a stand-in provider behind the hooks, as the engine component
// wires them.
class ComponenteNFSe : public TNorqDFe {
public:
    // While a base class is being constructed, virtual calls don't reach the overrides of the
    // derived class. Running Inicializar from this body, after the base and the members are built,
    // lets it use CriarConfiguracoes and GetNomeModeloDFe as defined here.
    ComponenteNFSe() : TNorqDFe(SemInicio{}) { Inicializar(); }
    // The cast holds because CriarConfiguracoes below makes a TConfiguracoesNFSe and nothing else.
    TConfiguracoesNFSe& Cfg() const { return static_cast<TConfiguracoesNFSe&>(Configuracoes()); }

    // Installs the hooks the tree calls back on. They capture this component by pointer, so it has
    // to stay where it is for as long as the tree may call them.
    void LigarProvedor() {
        TConfiguracoesNFSeGanchos g;
        g.TrocarProvedor = [this] {
            // Throws before the counter and the provider are touched, so a failed change leaves
            // both as they were.
            if (falharTroca) throw ENorqNFSeException("fábrica falhou");
            ++trocas;
            provedor = std::make_unique<TConfigGeral>();
            provedor->Provedor = Cfg().Geral().Provedor();
            provedor->Layout = provedor->Provedor == TnfseProvedor::proPadraoNacional ? TLayout::loPadraoNacional
                                                                                      : TLayout::loABRASF;
            provedor->Autenticacao.RequerCertificado = true;
            provedor->ServicosDisponibilizados.TestarEnvio = true;
            provedor->Particularidades.AtendeReformaTributaria = true;
            // Copies the settings of the new provider into the tree. The tests read them back
            // through Geral(), which is how they can tell that this step took place.
            Cfg().Geral().PreencherEspelhos(*provedor);
        };
        // Gives null until the first change of provider has succeeded, the state in which a
        // component has hooks but no provider yet.
        g.ConfigGeralDoProvedor = [this] { return provedor.get(); };
        g.SuportaVersao = [](TVersaoNFSe v) { return v == TVersaoNFSe::ve100 || v == TVersaoNFSe::ve101; };
        g.AlteraVersao = [this](TVersaoNFSe v) { versaoAvisada = v; };
        Cfg().SetGanchos(std::move(g));
    }

    std::unique_ptr<TConfigGeral> provedor;
    int trocas = 0;
    bool falharTroca = false;
    // Starts at a version that SuportaVersao refuses, so a notice that was really given can't be
    // mistaken for the initial value.
    TVersaoNFSe versaoAvisada = TVersaoNFSe::ve302;

    // The model's name, as the engine component gives it.
    std::string GetNomeModeloDFe() override { return "NFSe"; }

protected:
    std::unique_ptr<TConfiguracoes> CriarConfiguracoes() override { return std::make_unique<TConfiguracoesNFSe>(this); }
};

// Each section is a case of the lookup. São Paulo has its own version, Rio an empty provider, Belo
// Horizonte nothing but the provider and so depends on the [ISSNet] section, Curitiba "*" as
// parameters and Porto Alegre "***" as version. APIPropria occurs in [ISSNet] alone, so a true
// value in a test has to come from there.
constexpr const char* kLista =
    "; lista de teste\r\n"
    "[3550308]\r\nNome=São Paulo\r\nUF=SP\r\nProvedor=ISSNet\r\nVersao=2.00\r\n"
    "[3304557]\r\nNome=Rio de Janeiro\r\nUF=RJ\r\nProvedor=\r\n"
    "[3106200]\r\nNome=Belo Horizonte\r\nUF=MG\r\nProvedor=ISSNet\r\n"
    "[4106902]\r\nNome=Curitiba\r\nUF=PR\r\nProvedor=ISSNet\r\nParams=*\r\n"
    "[5300108]\r\nNome=Brasília\r\nUF=DF\r\nProvedor=PadraoNacional\r\n"
    "[4314902]\r\nNome=Porto Alegre\r\nUF=RS\r\nProvedor=ISSNet\r\nVersao=***\r\n"
    "[ISSNet]\r\nVersao=1.01\r\nParams=APIPropria:|ServicosPadraoNacional:ConsultarNFSeRps\r\n"
    "[PadraoNacional]\r\nVersao=1.01\r\n";

// The order of the members matters: g refers into the tree owned by c, so c has to be built first,
// and tmp comes before both so that the folder is removed last.
struct ConfiguracaoNFSe : ::testing::Test {
    Pasta tmp;
    ComponenteNFSe c;
    TGeralConfNFSe& g = c.Cfg().Geral();
    void SetUp() override {
        WriteFileBytes(tmp.Str() + "lista.ini", std::string(kLista));
        c.Cfg().Arquivos().SetIniServicos(tmp.Str() + "lista.ini");
        c.LigarProvedor();
    }
    // Gives the message of the refusal, or an empty string when the code was accepted, so both
    // outcomes can be compared in one line.
    std::string Erro(int codigo) {
        try {
            g.SetCodigoMunicipio(codigo);
        } catch (const ENorqNFSeException& e) {
            return e.what();
        }
        return {};
    }
};

TEST_F(ConfiguracaoNFSe, TreeDefaults) {
    EXPECT_EQ(c.Cfg().SessaoIni(), "NFSe");
    EXPECT_EQ(c.Cfg().WebServices().ResourceName(), "NorqNFSeXServicos");
    EXPECT_EQ(g.LayoutNFSe(), TLayoutNFSe::lnfsProvedor);
    EXPECT_EQ(g.Versao(), TVersaoNFSe::ve100);
    EXPECT_EQ(g.Layout(), TLayout::loABRASF);
    EXPECT_TRUE(g.ConsultaLoteAposEnvio());
    EXPECT_TRUE(g.MontarPathSchema());
    EXPECT_EQ(c.Cfg().Arquivos().IniTabServicos(), ExecutableFolder() + "TabServicos.ini");
}

// Under a national layout every code selects the national provider and never raises.
TEST_F(ConfiguracaoNFSe, NationalLayoutTable) {
    // The version comes from the layout, whatever the list says: São Paulo is listed with 2.00 and
    // ends at 1.00. The parameters still follow the listed provider: Belo Horizonte has none and
    // takes APIPropria from [ISSNet], while the "*" of Curitiba keeps that section's out.
    struct Caso {
        TLayoutNFSe layout;
        int codigo;
        const char* municipio;
        const char* uf;
        TVersaoNFSe versao;
        bool apiPropria;
    };
    const Caso casos[] = {
        {TLayoutNFSe::lnfsPadraoNacionalv101, 9999999, "", "", TVersaoNFSe::ve101, false},
        {TLayoutNFSe::lnfsPadraoNacionalv1, 9999999, "", "", TVersaoNFSe::ve100, false},
        {TLayoutNFSe::lnfsPadraoNacionalv1, 3550308, "São Paulo", "SP", TVersaoNFSe::ve100, false},  // list 2.00
        {TLayoutNFSe::lnfsPadraoNacionalv101, 3106200, "Belo Horizonte", "MG", TVersaoNFSe::ve101, true},
        {TLayoutNFSe::lnfsPadraoNacionalv101, 4106902, "Curitiba", "PR", TVersaoNFSe::ve101, false},  // "*"
        {TLayoutNFSe::lnfsPadraoNacionalv1, 3304557, "Rio de Janeiro", "RJ", TVersaoNFSe::ve100, false},
        {TLayoutNFSe::lnfsPadraoNacionalv101, 5300108, "Brasília", "DF", TVersaoNFSe::ve101, false},
    };
    for (const auto& k : casos) {
        g.SetLayoutNFSe(k.layout);
        EXPECT_NO_THROW(g.SetCodigoMunicipio(k.codigo)) << k.codigo;
        EXPECT_EQ(g.xMunicipio(), k.municipio) << k.codigo;
        EXPECT_EQ(g.xUF(), k.uf) << k.codigo;
        EXPECT_EQ(g.xProvedor(), "PadraoNacional") << k.codigo;
        EXPECT_EQ(g.Provedor(), TnfseProvedor::proPadraoNacional) << k.codigo;
        EXPECT_EQ(g.Versao(), k.versao) << k.codigo;
        EXPECT_EQ(g.APIPropria(), k.apiPropria) << k.codigo;
        ASSERT_TRUE(c.provedor) << k.codigo;
        EXPECT_EQ(c.provedor->Provedor, TnfseProvedor::proPadraoNacional);
        EXPECT_EQ(g.Layout(), TLayout::loPadraoNacional) << k.codigo;
    }
    // One change for each of the seven rows, so the provider is made anew even when the one before
    // was national as well.
    EXPECT_EQ(c.trocas, 7);
    EXPECT_TRUE(g.Autenticacao().RequerCertificado);
    EXPECT_TRUE(g.ServicosDisponibilizados().TestarEnvio);
    EXPECT_TRUE(g.Particularidades().AtendeReformaTributaria);
}

TEST_F(ConfiguracaoNFSe, OwnProviderLayoutLookupAndMessages) {
    EXPECT_EQ(Erro(1234567), "Código do Município [1234567] não Encontrado.");
    // Rio is in the list but its Provedor is empty. This is a different refusal from an unknown
    // code, and the message can already give the name that was found.
    EXPECT_EQ(Erro(3304557), "CodIBGE/Município: [3304557/Rio de Janeiro] não está associado a nenhum Provedor.");
    // The fields written before the refusal keep their values; no provider was made.
    EXPECT_EQ(g.xMunicipio(), "Rio de Janeiro");
    EXPECT_EQ(c.trocas, 0);

    EXPECT_EQ(Erro(3550308), "");
    EXPECT_EQ(g.Provedor(), TnfseProvedor::proISSNet);
    // The city's own 2.00 wins over the 1.01 of the [ISSNet] section, which is used for the next
    // city because that one has no version.
    EXPECT_EQ(g.Versao(), TVersaoNFSe::ve200);
    EXPECT_FALSE(g.APIPropria());  // 2.00 and later never
    EXPECT_EQ(Erro(3106200), "");
    EXPECT_EQ(g.Versao(), TVersaoNFSe::ve101);  // from the provider section
    EXPECT_TRUE(g.APIPropria());
    EXPECT_EQ(Erro(4314902), "");
    EXPECT_EQ(g.Versao(), TVersaoNFSe::ve101);  // "***" keeps the version in force
    EXPECT_EQ(g.Layout(), TLayout::loABRASF);

    // 0 changes nothing but the code.
    g.SetCodigoMunicipio(0);
    EXPECT_EQ(g.CodigoMunicipio(), 0);
    EXPECT_EQ(g.xMunicipio(), "Porto Alegre");
    EXPECT_EQ(g.Provedor(), TnfseProvedor::proISSNet);
    // Counts the three accepted codes, 3550308, 3106200 and 4314902. The two refusals and the code
    // 0 made no provider.
    EXPECT_EQ(c.trocas, 3);
}

TEST_F(ConfiguracaoNFSe, ProviderFailureAndVersionSetter) {
    c.falharTroca = true;
    g.SetLayoutNFSe(TLayoutNFSe::lnfsPadraoNacionalv101);
    // The exception of the hook reaches the caller of the setter. Setting the same code again
    // below has to run the whole lookup once more, not stop because the code is unchanged.
    EXPECT_THROW(g.SetCodigoMunicipio(3550308), ENorqNFSeException);
    EXPECT_FALSE(c.provedor);
    c.falharTroca = false;
    g.SetCodigoMunicipio(3550308);

    g.SetVersao(TVersaoNFSe::ve200);  // not supported by the provider
    // The version in force was 1.01, from the layout, so 1.00 here is a fallback and not the old
    // value kept. The notice carries the version that was applied, not the one asked for.
    EXPECT_EQ(g.Versao(), TVersaoNFSe::ve100);
    EXPECT_EQ(c.versaoAvisada, TVersaoNFSe::ve100);
    g.SetVersao(TVersaoNFSe::ve101);
    EXPECT_EQ(g.Versao(), TVersaoNFSe::ve101);
    EXPECT_EQ(c.versaoAvisada, TVersaoNFSe::ve101);

    c.Cfg().Arquivos().SetTabServicosExt(true);
    // The switch is set on the file settings of the tree but has to reach the provider that
    // already exists, not just one made later.
    EXPECT_TRUE(c.provedor->TabServicosExt);

    // Without a provider the version is taken as given.
    TConfiguracoesNFSe solta;
    solta.Geral().SetVersao(TVersaoNFSe::ve204);
    EXPECT_EQ(solta.Geral().Versao(), TVersaoNFSe::ve204);
    solta.Geral().SetCodigoMunicipio(3550308);  // no component: no lookup
    EXPECT_EQ(solta.Geral().xMunicipio(), "");
}

// The embedded list names every IBGE municipality with no provider of its own: the national layout
// serves each of them (and a code the list lacks) nationally, never as "no provider".
TEST(ConfiguracaoNFSeEmbutida, AnyCodeUnderTheNationalLayout) {
    ComponenteNFSe c;
    // A path that doesn't exist, so the names checked below come from the list built into the
    // program.
    c.Cfg().Arquivos().SetIniServicos("/nao/existe.ini");
    auto& g = c.Cfg().Geral();
    g.SetLayoutNFSe(TLayoutNFSe::lnfsPadraoNacionalv101);
    const struct {
        int codigo;
        const char* nome;
        const char* uf;
    } casos[] = {{3550308, "São Paulo", "SP"},       {2111300, "São Luís", "MA"}, {5300108, "Brasília", "DF"},
                 {1100015, "Alta Floresta D'Oeste", "RO"}, {5222302, "Vila Propício", "GO"},
                 {2605459, "Fernando de Noronha", "PE"},   {9999999, "", ""}};
    for (const auto& k : casos) {
        SCOPED_TRACE(k.codigo);
        EXPECT_NO_THROW(g.SetCodigoMunicipio(k.codigo));
        // The same tree serves all rows, so the last one, a code the list lacks, also checks that
        // name and state are cleared and not left over from Fernando de Noronha.
        EXPECT_EQ(g.xMunicipio(), k.nome);
        EXPECT_EQ(g.xUF(), k.uf);
        EXPECT_EQ(g.Provedor(), TnfseProvedor::proPadraoNacional);
        EXPECT_EQ(g.xProvedor(), "PadraoNacional");
        EXPECT_EQ(g.Versao(), TVersaoNFSe::ve101);
    }
    EXPECT_TRUE(g.PIniParams().SectionExists("PadraoNacional"));
    g.SetLayoutNFSe(TLayoutNFSe::lnfsProvedor);
    // The code accepted a moment ago is refused once the layout asks for the city's own provider,
    // because the built-in list names none for it.
    EXPECT_THROW(g.SetCodigoMunicipio(3550308), ENorqNFSeException);
}

// The folder of every document kind, without and with the separation switches. The model part is
// the owning component's model name; a literal the folder already ends with is not repeated.
TEST(ArquivosConfNFSe, DocumentFolderTable) {
    const TDateTime data = EncodeDate(2025, 3, 7);
    // Given with punctuation, while the expected folder is 11222333000181: just the digits go into
    // the path.
    const char* cnpj = "11.222.333/0001-81";
    struct Caso {
        const char* nome;
        bool propria;  // PathRPS, PathNFSe and PathCan set
        bool cnpj, modelo, ano, mes, literal;
        const char *ger, *rps, *nfse, *can, *evento;  // below the temporary folder
    };
    // The parts are joined in the order CNPJ, model, date, literal. Year and month together give
    // 2025/03, the month alone 202503. In "modelo e literal" the literal NFSe is dropped because
    // the folder already ends with it, but in "tudo" the date stands between them and it appears
    // twice. Events go under the NFSe folder when that one is set.
    const Caso casos[] = {
        {"sem pastas proprias", false, false, false, false, false, false, "ger/", "ger/Recibos", "ger/Notas",
         "ger/Can", "ger/Eventos"},
        {"pastas proprias", true, false, false, false, false, false, "ger/", "rps/", "nfse/", "can/", "nfse/"},
        {"literal", false, false, false, false, false, true, "ger/NFSe", "ger/NFSe/Recibos", "ger/NFSe/Notas",
         "ger/NFSe/Can", "ger/NFSe/Eventos"},
        {"literal proprias", true, false, false, false, false, true, "ger/NFSe", "rps/Recibos", "nfse/Notas",
         "can/Can", "nfse/Eventos"},
        {"cnpj", true, true, false, false, false, false, "ger/11222333000181", "rps/11222333000181",
         "nfse/11222333000181", "can/11222333000181", "nfse/11222333000181"},
        {"modelo", false, false, true, false, false, false, "ger/NFSe", "ger/NFSe/Recibos", "ger/NFSe/Notas",
         "ger/NFSe/Can", "ger/NFSe/Eventos"},
        {"modelo proprias", true, false, true, false, false, false, "ger/NFSe", "rps/NFSe", "nfse/NFSe", "can/NFSe",
         "nfse/NFSe"},
        {"modelo e literal", true, false, true, false, false, true, "ger/NFSe", "rps/NFSe/Recibos",
         "nfse/NFSe/Notas", "can/NFSe/Can", "nfse/NFSe/Eventos"},
        {"data", false, false, false, true, true, false, "ger/2025/03", "ger/2025/03/Recibos", "ger/2025/03/Notas",
         "ger/2025/03/Can", "ger/2025/03/Eventos"},
        {"tudo", true, true, true, false, true, true, "ger/11222333000181/NFSe/202503/NFSe",
         "rps/11222333000181/NFSe/202503/Recibos", "nfse/11222333000181/NFSe/202503/Notas",
         "can/11222333000181/NFSe/202503/Can", "nfse/11222333000181/NFSe/202503/Eventos"},
    };
    for (const auto& k : casos) {
        // A new folder and component for each row, so that no switch or folder from the row before
        // has an effect on the next.
        Pasta tmp;
        ComponenteNFSe c;
        auto& a = c.Cfg().Arquivos();
        a.SetPathSalvar(tmp.Str() + "docs");
        a.SetPathGer(tmp.Str() + "ger/");
        if (k.propria) {
            a.SetPathRPS(tmp.Str() + "rps/");
            a.SetPathNFSe(tmp.Str() + "nfse/");
            a.SetPathCan(tmp.Str() + "can/");
        }
        a.SetSepararPorCNPJ(k.cnpj);
        a.SetSepararPorModelo(k.modelo);
        a.SetSepararPorAno(k.ano);
        a.SetSepararPorMes(k.mes);
        a.SetAdicionarLiteral(k.literal);
        const std::pair<std::string, const char*> r[] = {
            {a.GetPathGer(data, cnpj), k.ger},    {a.GetPathRPS(data, cnpj), k.rps},
            {a.GetPathNFSe(data, cnpj), k.nfse},  {a.GetPathCan(data, cnpj), k.can},
            {a.GetPathEvento(data, cnpj), k.evento}};
        for (const auto& [obtido, esperado] : r) {
            EXPECT_EQ(obtido, tmp.Str() + esperado) << k.nome;
            // Asking for a path also creates the folder, so whoever writes a document can use the
            // result right away.
            EXPECT_TRUE(DirectoryExists(obtido)) << k.nome << " " << obtido;
        }
    }
}

// The document folders join the folders a file may be written to; nothing else does.
TEST(ArquivosConfNFSe, WritesStayInsideTheConfiguredFolders) {
    Pasta tmp;
    ComponenteNFSe c;
    auto& a = c.Cfg().Arquivos();
    a.SetPathSalvar(tmp.Str() + "docs");
    a.SetPathNFSe(tmp.Str() + "notas");
    EXPECT_TRUE(c.Gravar(a.GetPathNFSe() + "/123-nfse.xml", "<NFSe/>"));
    EXPECT_TRUE(c.Gravar("123-nfse.xml", "<NFSe/>", a.GetPathCan()));
    EXPECT_THROW(c.Gravar("x.xml", "<a/>", tmp.Str() + "outra"), ENorqDFeException);
    // The folder given is allowed, but the name climbs out of it, so the check has to be made on
    // the joined path and not on the folder alone.
    EXPECT_THROW(c.Gravar("../../x.xml", "<a/>", a.GetPathNFSe()), ENorqDFeException);
    a.SetPathCan(tmp.Str() + "notas/../fora");
    EXPECT_NO_THROW(a.GetPathCan());  // a configured folder is the user's choice
    a.SetPathRPS("");
    EXPECT_THROW(a.GetPath(tmp.Str() + "fora2", "Recibos"), ENorqDFeException);
    // The refusal has to come before the folder is made: a path that is not allowed leaves nothing
    // behind on disk.
    EXPECT_FALSE(fs::exists(tmp.Str() + "fora2"));
}

TEST(ConfiguracoesNFSe, AssignCopiesEveryPartAndRerunsTheLookup) {
    Pasta tmp;
    WriteFileBytes(tmp.Str() + "lista.ini", std::string(kLista));
    ComponenteNFSe origem;
    origem.Cfg().Arquivos().SetIniServicos(tmp.Str() + "lista.ini");
    origem.Cfg().Arquivos().SetPathGer("/tmp/ger");
    origem.Cfg().Geral().Emitente().CNPJ = "11222333000181";
    origem.Cfg().Geral().Emitente().DadosEmitente.Email = "a@b.c";
    origem.Cfg().Geral().SetLayoutNFSe(TLayoutNFSe::lnfsPadraoNacionalv101);
    origem.Cfg().Geral().SetCodigoMunicipio(3550308);

    ComponenteNFSe destino;
    // Only the target gets hooks, and it gets them before the copy, so the provider that exists
    // afterwards was made by the lookup that Assign ran on it.
    destino.LigarProvedor();
    destino.Cfg().Assign(origem.Cfg());
    EXPECT_EQ(destino.Cfg().Arquivos().PathGer(), "/tmp/ger");
    EXPECT_EQ(destino.Cfg().Geral().Emitente().DadosEmitente.Email, "a@b.c");
    EXPECT_EQ(destino.Cfg().Geral().xMunicipio(), "São Paulo");
    EXPECT_EQ(destino.Cfg().Geral().Provedor(), TnfseProvedor::proPadraoNacional);
    // Exactly one change: copying the parts must not trigger the lookup for each setting that
    // takes part in it.
    EXPECT_EQ(destino.trocas, 1);
}

// Every component reads the municipality list once per process: they share the parsed list, the
// configuration snapshot holds that same list, and a file that changes is read again.
TEST(ListaMunicipiosCompartilhada, ReadOncePerProcessSharedBySnapshotsAndReadAgainWhenTheFileChanges) {
    Pasta tmp;
    const std::string arquivo = tmp.Str() + "lista.ini";
    WriteFileBytes(arquivo, std::string(kLista));
    auto configurar = [&](ComponenteNFSe& c, int codigo) {
        c.Cfg().Arquivos().SetIniServicos(arquivo);
        c.LigarProvedor();
        c.Cfg().Geral().SetLayoutNFSe(TLayoutNFSe::lnfsPadraoNacionalv101);
        c.Cfg().Geral().SetCodigoMunicipio(codigo);
    };
    // The counter belongs to the whole process and other tests may have raised it, so just the
    // difference from here on is compared.
    const std::size_t antes = LeiturasListaParams();
    ComponenteNFSe a, b;
    configurar(a, 3550308);
    configurar(b, 3304557);
    EXPECT_EQ(LeiturasListaParams() - antes, 1u);
    const TListaParamsPtr lista = a.Cfg().WebServices().ListaParams();
    ASSERT_TRUE(lista);
    // Compares the pointers, not the content: both components hold the very same parsed list,
    // although they asked for different cities.
    EXPECT_EQ(b.Cfg().WebServices().ListaParams(), lista);
    EXPECT_EQ(a.Cfg().Geral().ListaParams(), lista);
    const TNFSeXConfiguracao retrato = LerConfiguracaoNFSe(a.Cfg());
    EXPECT_EQ(retrato.Lista, lista);  // the snapshot copies nothing
    // Points inside the list held by retrato.Lista, so it stays valid as long as the snapshot or
    // another holder keeps that list alive.
    EXPECT_EQ(retrato.PIniParams, &lista->Ini);
    EXPECT_EQ(b.Cfg().Geral().xMunicipio(), "Rio de Janeiro");

    // The file changes: the next component reads it again; the earlier ones keep what they read.
    WriteFileBytes(arquivo, std::string(kLista) + "[1100015]\r\nNome=Alta Floresta\r\nUF=RO\r\nProvedor=ISSNet\r\n");
    ComponenteNFSe c;
    configurar(c, 1100015);
    EXPECT_EQ(LeiturasListaParams() - antes, 2u);
    EXPECT_EQ(c.Cfg().Geral().xMunicipio(), "Alta Floresta");
    EXPECT_NE(c.Cfg().WebServices().ListaParams(), lista);
    // The list read earlier does not gain the new section. A changed file leads to a new list
    // instead of altering the shared one, so those still holding the old list see no change under
    // their hands.
    EXPECT_FALSE(lista->Ini.SectionExists("1100015"));
}

}  // namespace
}  // namespace talvane
