// Notes that service companies legitimately type, each through the engine contract against the
// loopback national environment: what the environment accepts is issued as typed; what its reception
// rules refuse is refused before anything is sent, with the rule's code and a plain sentence.
#include <gtest/gtest.h>

#include <functional>

#include "tests/app/services/nfse_module_norq_fixture.h"

namespace talvane::testes {
namespace {

using Mudar = std::function<void(TNFSeConfig&, TNFSeNota&)>;

// Turns the fixture's domestic note into an export to a taker abroad: the CNPJ/CPF and the
// Brazilian address codes are cleared and the foreign address and trade fields filled. It sets
// neither NIF nor MotivoNaoNIF on purpose, since a row of kCasos passes this function alone to
// show that the missing reason is refused. Rows that should go further add one of the two
// afterwards.
void Exportacao(TNFSeConfig&, TNFSeNota& n) {
    auto& t = n.Tomador;
    t.Exterior = true;
    t.TipoPessoa.clear();
    t.CPFCNPJ.clear();
    t.CodigoPais = 2496;
    t.CidadeExterior = "Miami";
    t.EstadoExterior = "FL";
    t.CodigoPostalExterior = "33101";
    t.Endereco.CodigoMunicipio.clear();
    t.Endereco.UF.clear();
    t.Endereco.CEP.clear();
    auto& s = n.Servico;
    s.ExigibilidadeISS = 3;
    s.PaisResultado = 2496;
    s.IBSCBSNBS = "1.1503.10.00";
    s.ComExtInformar = true;
    s.ComExtModo = 1;
    s.ComExtMoeda = 220;
    s.ComExtValorMoeda = Currency::FromInteger(300);
    s.ComExtMecPrestador = 1;
    s.ComExtMecTomador = 1;
    s.ComExtMovBens = 1;
}

// Both fields are needed to make the issuer a MEI. With a deduction of 10, this pair is refused by
// rule E0436, whereas OptanteSimplesNacional alone, in SimplesComDeducaoForaDaConstrucao, is
// refused by E0441. Dropping the regime here would make the MEI rows meet other rules.
void MEI(TNFSeConfig&, TNFSeNota& n) {
    n.RegimeEspecialTributacao = 5;
    n.OptanteSimplesNacional = true;
}

// One row of the table. The rows are aggregates filled by position, so the order of the fields
// matters, and a new field belongs at the end with a default, as fusoDoEstado has, so that the
// rows that omit it still mean the same.
struct Caso {
    const char* nome;
    Mudar mudar;
    bool emitida;
    const char* trecho;  // in the DPS sent, or in the refusal
    bool fusoDoEstado = false;
};

class NotaLegitima : public AdaptadorNorq, public ::testing::WithParamInterface<Caso> {};

// Counts just the POST requests, each comparison adding 0 or 1 to the sum. A query made with
// another method before the refusal therefore does not count as a note sent.
int Posts(const testsupport::NationalEnvPeer& peer) {
    int n = 0;
    for (const auto& r : peer.Recebidas()) n += r.Metodo == "POST";
    return n;
}

// Runs once for each row of kCasos, on a new fixture object, so a row's changes to the
// configuration or the module do not reach the next. The row edits a valid note, Emitir runs, and
// the outcome is read from the peer for an issued note or from the result for a refused one.
TEST_P(NotaLegitima, IsIssuedAsTypedOrRefusedBeforeSending) {
    const Caso& caso = GetParam();
    // The time zone rows need a module with SemFusoFixo set, so that the offset follows the
    // issuer's state. The note is emitted through contrato, so it must be pointed at the new
    // module too; changing modulo alone would leave the fixture's first one in use.
    if (caso.fusoDoEstado) {
        modulo = std::make_shared<TModuloNorqTeste>(lista, testsupport::TestPki::Get().Ca().certPem.string());
        modulo->SemFusoFixo = true;
        contrato = modulo;
    }
    TNFSeNota n = Nota("77");
    // The row may change the issuer's configuration as well as the note. This has to come before
    // Emitir, which receives the same two objects.
    caso.mudar(config, n);
    const TNFSeResultadoEmissao r = contrato->Emitir(config, n);
    if (caso.emitida) {
        // A fatal assertion, because the key read just below means something only when the
        // emission succeeded. The code and message are printed so that an unexpected refusal names
        // its rule.
        ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
        const auto emitida = peer.NFSe(r.ChaveNFSe);
        // Stops here when the peer holds no note under that key, since the next line dereferences
        // the result. The fragment is then looked for in the DPS the peer received, not in what
        // the engine reports about itself.
        ASSERT_TRUE(emitida);
        EXPECT_NE(emitida->DpsXml.find(caso.trecho), std::string::npos) << emitida->DpsXml;
    } else {
        EXPECT_FALSE(r.Sucesso);
        EXPECT_NE(r.Mensagem.find(caso.trecho), std::string::npos) << r.Mensagem;
        // libxml2 starts its schema errors with "Element '". Finding that text in the message
        // would mean that the validator's raw English reached the user instead of the Portuguese
        // sentence.
        EXPECT_EQ(r.Mensagem.find("Element '"), std::string::npos) << "libxml2's English: " << r.Mensagem;
        EXPECT_EQ(Posts(peer), 0) << "refused before sending";
    }
}

// Each row gives a test name, the change to a valid note, whether it is issued and the text to
// find. The fragments are compared byte for byte, accents included. Some accepted rows show a
// value recoded on the way: the special regime typed as 8 goes out as regEspTrib 5, and 7 as 4,
// while 9 stays 9.
const Caso kCasos[] = {
    // A taker abroad is named by its NIF, or by the reason it has none.
    {"ExportacaoComNIF",
     [](TNFSeConfig& c, TNFSeNota& n) {
         Exportacao(c, n);
         n.Tomador.NIF = "98-7654321";
     },
     true, "<NIF>98-7654321</NIF>"},
    {"ExportacaoSemExigenciaDeNIF",
     [](TNFSeConfig& c, TNFSeNota& n) {
         Exportacao(c, n);
         n.Tomador.MotivoNaoNIF = 2;
     },
     true, "<cNaoNIF>2</cNaoNIF>"},
    {"ExteriorSemNIFNemMotivo", Exportacao, false, "Tomador no exterior: informe o NIF"},
    {"ExportacaoSemNBS",
     [](TNFSeConfig& c, TNFSeNota& n) {
         Exportacao(c, n);
         n.Tomador.NIF = "98-7654321";
         // Cleared after Exportacao has filled it. The NIF is given above so that the missing
         // taker identification does not refuse the note before the NBS rule is reached.
         n.Servico.IBSCBSNBS.clear();
     },
     false, "Regra E0318 do Ambiente Nacional"},
    // The emission time at the clock of the issuer's state, labelled with that state's offset.
    {"EmissorNoAmazonas",
     [](TNFSeConfig& c, TNFSeNota&) {
         // The two state rows expect the same clock reading, 10:30, and differ only in the offset.
         // With -04:00 it is 14:30 UTC, and with -05:00, in the next row, it is 15:30 UTC.
         c.CodigoMunicipio = "1302603";
         c.UF = "AM";
     },
     true, "<dhEmi>2026-01-15T10:30:00-04:00</dhEmi>", true},
    {"EmissorNoAcre",
     [](TNFSeConfig& c, TNFSeNota&) {
         c.CodigoMunicipio = "1200401";
         c.UF = "AC";
     },
     true, "<dhEmi>2026-01-15T10:30:00-05:00</dhEmi>", true},
    {"ImunidadeSemTipo",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.Servico.ExigibilidadeISS = 4;
         // Zero stands for no type chosen, which immunity (exigibility 4) does not admit. The next
         // row differs only in giving type 2 and is issued.
         n.Servico.TipoImunidade = 0;
     },
     false, "Regra E0593 do Ambiente Nacional"},
    {"ImunidadeDeTemplo",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.Servico.ExigibilidadeISS = 4;
         n.Servico.TipoImunidade = 2;
     },
     true, "<tpImunidade>2</tpImunidade>"},
    {"RetidoPorIntermediarioSemIntermediario",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.Servico.ISSRetido = true;
         n.Servico.ResponsavelRetencao = 2;
     },
     false, "Regra E0293 do Ambiente Nacional: o ISS está marcado como retido pelo intermediário"},
    {"RetidoPeloIntermediarioDaNota",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.Servico.ISSRetido = true;
         n.Servico.ResponsavelRetencao = 2;
         // The same withholding as in the row above, which is refused for want of an intermediary.
         // Identifying one here is what lets the note go out.
         n.Intermediario.CPFCNPJ = "22.333.444/0001-81";
         n.Intermediario.RazaoSocial = "Agencia Intermediaria Ltda";
     },
     true, "<xNome>Agencia Intermediaria Ltda</xNome>"},
    {"RegimeEspecialProfissionalAutonomo", [](TNFSeConfig&, TNFSeNota& n) { n.RegimeEspecialTributacao = 8; }, true,
     "<regEspTrib>5</regEspTrib>"},
    {"RegimeEspecialNotario", [](TNFSeConfig&, TNFSeNota& n) { n.RegimeEspecialTributacao = 7; }, true,
     "<regEspTrib>4</regEspTrib>"},
    {"RegimeEspecialOutros", [](TNFSeConfig&, TNFSeNota& n) { n.RegimeEspecialTributacao = 9; }, true,
     "<regEspTrib>9</regEspTrib>"},
    {"MEEPPComISSForaDoSimples",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.OptanteSimplesNacional = true;
         n.RegimeApuracaoSN = 2;
     },
     true, "<regApTribSN>2</regApTribSN>"},
    // Plain-string fields: typographic punctuation in plain form, other characters refused by name.
    {"PontuacaoTipograficaNoEndereco",
     [](TNFSeConfig&, TNFSeNota& n) {
         // Curly quotes become straight ones, the en dash a hyphen and the ellipsis three full
         // stops. In the district below, the curly apostrophe is made plain but the accented
         // letter is kept, so this is no general removal of non-ASCII characters.
         n.Tomador.Endereco.Logradouro = "Rua \u201cNova\u201d \u2013 Quadra 2\u2026";
         n.Tomador.Endereco.Bairro = "Vila D\u2019\u00c1vila";
     },
     true, "<xLgr>Rua \"Nova\" - Quadra 2...</xLgr><nro>1578</nro><xBairro>Vila D'\u00c1vila</xBairro>"},
    {"SimboloForaDoPadraoNoComplemento",
     [](TNFSeConfig&, TNFSeNota& n) { n.Tomador.Endereco.Complemento = "Sala \u20ac5"; }, false,
     "Campo \"Complemento do endereço do tomador\" (xCpl): o caractere \"\u20ac\" (U+20AC)"},
    {"DescricaoMantemOQueFoiDigitado",
     [](TNFSeConfig&, TNFSeNota& n) { n.Servico.Discriminacao = "Servi\u00e7o \u201cespecial\u201d \u2013 fase 1"; },
     true, "<xDescServ>Servi\u00e7o \u201cespecial\u201d \u2013 fase 1</xDescServ>"},
    // Construction work names its site.
    {"ConstrucaoSemObra", [](TNFSeConfig&, TNFSeNota& n) { n.Servico.ItemListaServico = "07.02"; }, false,
     "Regra E0370 do Ambiente Nacional: o serviço do item 07.02 (construção civil) exige os dados da obra"},
    {"ConstrucaoComCodigoDaObra",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.Servico.ItemListaServico = "07.02";
         n.Servico.CodigoServico = "07.02.01";
         // The code of the work is what rule E0370 asks for. ConstrucaoSemObra has the same
         // service item without it and is refused.
         n.Servico.ObraCodigo = "900123456789";
     },
     true, "<obra><cObra>900123456789</cObra></obra>"},
    // The reception rules the note alone decides.
    {"SerieForaDaFaixaDoEmitente", [](TNFSeConfig&, TNFSeNota& n) { n.SerieRPS = "50000"; }, false,
     "Regra E0010 do Ambiente Nacional"},
    {"TomadorEhOProprioPrestador", [](TNFSeConfig& c, TNFSeNota& n) { n.Tomador.CPFCNPJ = c.CNPJ; }, false,
     "Regra E0202 do Ambiente Nacional"},
    {"CEPDeOutroEstado", [](TNFSeConfig&, TNFSeNota& n) { n.Tomador.Endereco.CEP = "80010-000"; }, false,
     "Regra E0240 do Ambiente Nacional: o CEP do tomador (80010-000) é de PR, mas o município do tomador é de SP"},
    {"EmailSemDominio", [](TNFSeConfig&, TNFSeNota& n) { n.Tomador.Email = "contas@cliente"; }, false,
     "Regra E0247 do Ambiente Nacional"},
    {"DescontoIncondicionadoIntegral",
     [](TNFSeConfig&, TNFSeNota& n) { n.Servico.DescontoIncondicionado = n.Servico.ValorServicos; }, false,
     "Regra E0431 do Ambiente Nacional"},
    {"MEIComDeducao",
     [](TNFSeConfig& c, TNFSeNota& n) {
         MEI(c, n);
         n.Servico.ValorDeducoes = Currency::FromInteger(10);
     },
     false, "Regra E0436 do Ambiente Nacional"},
    {"CooperativaComDeducao",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.RegimeEspecialTributacao = 4;
         n.Servico.ValorDeducoes = Currency::FromInteger(10);
     },
     false, "Regra E0438 do Ambiente Nacional"},
    {"SimplesComDeducaoForaDaConstrucao",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.OptanteSimplesNacional = true;
         n.Servico.ValorDeducoes = Currency::FromInteger(10);
     },
     false, "Regra E0441 do Ambiente Nacional"},
    {"MEIComBeneficioMunicipal",
     [](TNFSeConfig& c, TNFSeNota& n) {
         MEI(c, n);
         n.Servico.NumBeneficioMunicipal = "41069020100001";
     },
     false, "Regra E0536 do Ambiente Nacional"},
    {"MEIComISSRetido",
     [](TNFSeConfig& c, TNFSeNota& n) {
         MEI(c, n);
         n.Servico.ISSRetido = true;
     },
     false, "Regra E0583 do Ambiente Nacional"},
    {"SociedadeDeProfissionaisComISSRetido",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.RegimeEspecialTributacao = 3;
         n.Servico.ISSRetido = true;
     },
     false, "Regra E0588 do Ambiente Nacional"},
    {"SuspensaComISSRetido",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.Servico.ExigibilidadeISS = 5;
         // The suspension carries its process number, so that the withheld ISS set on the next
         // line is what the rule objects to.
         n.Servico.NumProcessoSuspensao = "123456789012345678901234567890";
         n.Servico.ISSRetido = true;
     },
     false, "Regra E0589 do Ambiente Nacional"},
    // A withheld PIS follows no rate of the company's: it goes, with the COFINS and the CSLL, in vRetCSLL.
    {"PisRetidoSemAliquotaDeDuasCasas",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.Servico.CSTPisCofins = "01";
         n.Servico.ValorPis = Currency::FromInteger(1);  // 0,0667 % of 1.500,00
     },
     true, "<vRetCSLL>1.00</vRetCSLL>"},
    // The company's own debit is its base times its rate, within a cent.
    {"DebitoProprioDoPisForaDaAliquota",
     [](TNFSeConfig&, TNFSeNota& n) {
         n.Servico.CSTPisCofins = "01";
         // Currency::FromRaw counts ten-thousandths: 6500 is 0.65 and the 98000 below is 9.80. The
         // base of 1,500.00 at 0.65 % gives 9.75, so the amount typed is five cents off, beyond
         // the one cent allowed.
         n.Servico.PisCofinsProprio.AliquotaPis = Currency::FromRaw(6500);
         n.Servico.PisCofinsProprio.ValorPis = Currency::FromRaw(98000);  // 0,65 % of 1.500,00 is 9,75
         n.Servico.PisCofinsProprio.AliquotaCofins = Currency::FromInteger(3);
     },
     false, "Regra E0694 do Ambiente Nacional: o débito próprio do PIS (R$ 9,80)"},
    // What only the schema refuses is told as the field and its reason in Portuguese.
    {"NumeroDoEnderecoLongoDemais",
     [](TNFSeConfig&, TNFSeNota& n) { n.Tomador.Endereco.Numero = std::string(61, '9'); }, false,
     "A DPS não passou na validação do leiaute nacional, campo \"nro\": o valor"},
    {"LiquidoNegativo", [](TNFSeConfig&, TNFSeNota& n) { n.Servico.OutrasRetencoes = Currency::FromInteger(2000); },
     false, "Regra E1508 do Ambiente Nacional"},
};

// GoogleTest accepts only letters, digits and underscores in a generated name and needs each to be
// unique, so a nome with a space, an accent or a duplicate breaks the suite.
INSTANTIATE_TEST_SUITE_P(Notas, NotaLegitima, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace talvane::testes
