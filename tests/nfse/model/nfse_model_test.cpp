// The document model: what a fresh TNFSe holds, what Clear resets and what it keeps, the collections
// and the public link.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "nfse/model/nfse.h"
#include "platform/datetime.h"
#include "platform/format_settings.h"

namespace talvane {
namespace {

// The Texto overloads turn a field of whatever type into text, so that one table can hold strings,
// doubles, ints and enums side by side and compare them in the same way.
std::string Texto(const std::string& s) { return s; }
std::string Texto(double d) { return FloatToStrInvariant(d); }
std::string Texto(int i) { return std::to_string(i); }
// Enums with a name table read as the name of the value, which is why the expected defaults below
// are written as words such as "snNao" or "trRPS".
template <typename E>
    requires EnumeracaoNomeada<E>
std::string Texto(E e) {
    return std::string(NomeDoValor(e));
}
// As a plain function this wins over the template when both match. Whatever is not tiSim reads as
// "tiNao".
std::string Texto(TIndicador e) { return e == TIndicador::tiSim ? "tiSim" : "tiNao"; }
// This enum and the next read as a prefix and their ordinal. The default in the table is therefore
// "cst#0" or "ente#0", and the value set there must have an ordinal other than zero.
std::string Texto(TCSTIBSCBS e) { return "cst#" + std::to_string(static_cast<int>(e)); }
std::string Texto(TtpEnteGov e) { return "ente#" + std::to_string(static_cast<int>(e)); }

// One row of the table that both default tests walk. It pairs a reader and a writer for the same
// field with the text expected before the write, so a new field needs one new row and no new test.
struct Campo {
    // Points at a string literal made by the macros, so rows can be copied freely without owning
    // the text. It is used only in failure messages.
    const char* Caminho;
    std::function<std::string(TNFSe&)> Ler;
    std::function<void(TNFSe&)> Mudar;  // sets a value other than the default
    std::string Padrao;                 // in a fresh document
    // False is a claim too: the changed value must survive Clear, and the test fails if it does
    // not.
    bool ClearRepoe;                    // Clear brings the default back
};

// #caminho makes the text for messages from the same token that both lambdas use as the member
// path, so the label cannot drift from the field. The lambdas capture nothing and take the
// document as an argument, so one row works on whichever TNFSe is passed. A new value containing a
// comma outside parentheses would be split into two macro arguments.
#define CAMPO(caminho, novo, padrao, repoe)                                               \
    Campo {                                                                             \
        #caminho, [](TNFSe& n) { return Texto(n.caminho); }, [](TNFSe& n) { n.caminho = novo; }, \
            padrao, repoe                                                               \
    }
// A collection is read by its item count. Changing it means adding one item, so the text goes from
// "0" to "1", and a reset must bring it back to "0".
#define LISTA(caminho, repoe)                                                                        \
    Campo {                                                                                          \
        #caminho, [](TNFSe& n) { return std::to_string(n.caminho.Count()); }, [](TNFSe& n) { n.caminho.New(); }, \
            "0", repoe                                                                               \
    }

// Builds the whole table on each call. Two things must hold for a row: the text of its new value
// differs from its default text, and its last argument tells what Clear does with that field. No
// row writes a member that another row reads, so the order of the rows does not affect the
// outcome.
std::vector<Campo> Campos() {
    using N = TnfseSimNao;
    return {
        // reset by Clear
        CAMPO(NomeArq, "x.xml", "", true),
        CAMPO(IdentificacaoRps.Tipo, TTipoRPS::trCupom, "trRPS", true),
        CAMPO(DataEmissao, 45000.5, "0", true),
        CAMPO(NaturezaOperacao, TnfseNaturezaOperacao::no2, "no1", true),
        CAMPO(RegimeEspecialTributacao, TnfseRegimeEspecialTributacao::retEstimativa, "retNenhum", true),
        CAMPO(OptanteSimplesNacional, N::snSim, "snNao", true),
        CAMPO(OptanteMEISimei, N::snSim, "snNao", true),
        CAMPO(IncentivadorCultural, N::snSim, "snNao", true),
        CAMPO(StatusRps, TStatusRPS::srCancelado, "srNormal", true),
        CAMPO(RpsSubstituido.Numero, "12", "", true),
        CAMPO(RpsSubstituido.Serie, "1", "", true),
        CAMPO(RpsSubstituido.Tipo, TTipoRPS::trNone, "trRPS", true),
        CAMPO(SituacaoNfse, TStatusNFSe::snCancelado, "snNormal", true),
        CAMPO(NfseCancelamento.DataHora, 45000.0, "0", true),
        CAMPO(NfseSubstituidora, "9", "", true),
        CAMPO(Numero, "10", "", true),
        CAMPO(CodigoVerificacao, "ABC", "", true),
        CAMPO(Competencia, 45000.0, "0", true),
        CAMPO(NfseSubstituida, "8", "", true),
        CAMPO(OutrasInformacoes, "obs", "", true),
        CAMPO(InformacoesComplementares, "inf", "", true),
        CAMPO(ValorCredito, 1.5, "0", true),
        CAMPO(TipoEmissao, TTipoEmissao::teContigenciaNFSe, "teNormalNFSe", true),
        CAMPO(EmpreitadaGlobal, TEmpreitadaGlobal::EgConstrucaoCivil, "EgOutros", true),
        CAMPO(ModeloNFSe, "56", "", true),
        CAMPO(Canhoto, TnfseCanhoto::tcRodape, "tcNenhum", true),
        CAMPO(LogradouLocalPrestacaoServico, TLogradouroLocalPrestacaoServico::llpPrestador, "llpTomador", true),
        LISTA(Servico.ItemServico, true),
        LISTA(Servico.Deducao, true),
        LISTA(CondicaoPagamento.Parcelas, true),
        LISTA(Quartos, true),
        LISTA(email, true),
        LISTA(Despesa, true),
        LISTA(Genericos, true),
        CAMPO(verAplic, "1.0", "", true),
        CAMPO(OptanteSN, TOptanteSN::osnOptanteMEI, "osnNaoOptante", true),
        CAMPO(RegimeApuracaoSN, TRegimeApuracaoSN::raFederaisSN, "raFederaisMunicipalpeloSN", true),

        // kept by Clear; constructor defaults other than the first value come first
        CAMPO(Tomador.TomadorExterior, N::snSim, "snNao", false),
        CAMPO(Servico.Valores.IssRetido, TnfseSituacaoTributaria::stRetencao, "stNormal", false),
        CAMPO(Servico.LocalPrestacao, TLocalPrestacao::lpForaMunicipio, "lpMunicipio", false),
        CAMPO(Servico.Valores.tribMun.tpBM, TtpBM::tbIsencao, "tbNenhum", false),
        CAMPO(Servico.Valores.tribMun.tpSusp, TtpSusp::tsProcessoAdm, "tsNenhum", false),
        CAMPO(Servico.Valores.tribMun.tpImunidade, TtpImunidade::timLivros, "timNenhum", false),
        CAMPO(Servico.Valores.totTrib.indTotTrib, TindTotTrib::indNao, "indSim", false),
        CAMPO(Servico.Valores.CSTPis, TCSTPis::cstPis01, "cstPisVazio", false),
        CAMPO(Servico.Valores.tpRetPisCofins, TtpRetPisCofins::trpcRetido, "trpcNaoRetido", false),
        CAMPO(Servico.Valores.ValorServicos, 100.0, "0", false),
        CAMPO(Servico.Valores.tribFed.CST, TCST::cst01, "cstVazio", false),
        CAMPO(Servico.Discriminacao, "servico", "", false),
        CAMPO(Servico.comExt.mdPrestacao, TmdPrestacao::mpNenhum, "mpDesconhecido", false),
        LISTA(Servico.Imposto, false),
        LISTA(Servico.Valores.DocDeducao, false),
        LISTA(Servico.infoCompl.gItemPed, false),
        CAMPO(tpEmit, TtpEmit::teTomador, "tePrestador", false),
        CAMPO(cMotivoEmisTI, TcMotivoEmisTI::meImportacao, "meNenhum", false),
        CAMPO(cLocEmi, "3550308", "", false),
        CAMPO(Producao, N::snNao, "snSim", false),
        CAMPO(tpXML, TtpXML::txmlNFSe, "txmlRPS", false),
        CAMPO(DataEmissaoRps, 45000.0, "0", false),
        CAMPO(ChaveAcesso, "3550308", "", false),
        CAMPO(Link, "https://x", "", false),
        CAMPO(subst.cMotivo, TcMotivo::cmOutros, "cmDesenquadramento", false),
        CAMPO(Prestador.IdentificacaoPrestador.CpfCnpj, "12345678000199", "", false),
        CAMPO(Tomador.IdentificacaoTomador.cNaoNIF, TNaoNIF::tnnDispensado, "tnnNaoInformado", false),
        CAMPO(Tomador.Endereco.CodigoPais, 1058, "0", false),
        CAMPO(Intermediario.IssRetido, TnfseSituacaoTributaria::stNormal, "stRetencao", false),
        CAMPO(NfseCancelamento.Pedido.CodigoCancelamento, "1", "", false),
        CAMPO(IBSCBS.valores.trib.gIBSCBS.CST, TCSTIBSCBS::cst000, "cst#0", false),
        CAMPO(IBSCBS.tpEnteGov, TtpEnteGov::tcgUniao, "ente#0", false),
        CAMPO(IBSCBS.dest.xNome, "Destinatario", "", false),
        CAMPO(IBSCBS.finNFSe, TfinNFSe::fnfsDebito, "fnfsRegular", false),
        CAMPO(IBSCBS.indFinal, TindFinal::ifNao, "ifSim", false),
        CAMPO(IBSCBS.tpOper, TtpOperGovNFSe::togFornecimento, "togNenhum", false),
        CAMPO(IBSCBS.IdLocalIncidencia, TIdLocalIncidencia::liLocalEvento, "liMunicipio", false),
        CAMPO(IBSCBS.OperExterior, TIndicador::tiNao, "tiSim", false),
        LISTA(IBSCBS.gRefNFSe, false),
        LISTA(IBSCBS.valores.gReeRepRes.documentos, false),
        CAMPO(infNFSe.ID, "NFS1", "", false),
        CAMPO(infNFSe.cStat, 100, "0", false),
        CAMPO(infNFSe.ambGer, TambGer::agSistemaNacional, "agPrefeitura", false),
        CAMPO(infNFSe.IBSCBS.totCIBS.gIBS.vIBSTot, 2.5, "0", false),
        CAMPO(infNFSe.valores.ValorLiquidoNfse, 99.0, "0", false),
        CAMPO(ValoresNfse.BaseCalculo, 10.0, "0", false),
    };
}

// Reads through the table without writing. EXPECT rather than ASSERT lets one run report each
// field with a wrong default, by its path.
TEST(ModeloNFSe, DocumentoNovoTemOsPadroes) {
    TNFSe n;
    for (const auto& c : Campos()) EXPECT_EQ(c.Ler(n), c.Padrao) << c.Caminho;
}

// Works in three passes over one document: change each field, prove that each change shows, then
// call Clear and compare. For example NomeArq goes "", "x.xml", "", while Producao goes "snSim",
// "snNao" and stays "snNao".
TEST(ModeloNFSe, ClearRepoeSoOQueDeve) {
    TNFSe n;
    const auto campos = Campos();
    for (const auto& c : campos) c.Mudar(n);
    // This check has to come before Clear. A row whose new value reads like its default would pass
    // as reset even if Clear ignored the field, so the test stops here. Running it after all
    // changes also catches a write that undoes an earlier one.
    for (const auto& c : campos) ASSERT_NE(c.Ler(n), c.Padrao) << "the table does not change " << c.Caminho;
    n.Clear();
    for (const auto& c : campos) {
        // For kept fields the check is only that the default has not come back, not that the exact
        // value set earlier is still there.
        if (c.ClearRepoe)
            EXPECT_EQ(c.Ler(n), c.Padrao) << c.Caminho << " not reset";
        else
            EXPECT_NE(c.Ler(n), c.Padrao) << c.Caminho << " reset, but Clear keeps it";
    }
}

// True when a call of Add without arguments compiles. A missing member makes the concept false
// instead of breaking the build, so the absence of Add can be asserted as well.
template <typename C>
concept TemAdd = requires(C c) { c.Add(); };

TEST(ModeloNFSe, ColecoesDonasDosItens) {
    TNFSe n;
    // This reference is held while the list grows by a hundred items. It would dangle if the items
    // were stored by value in a buffer that moves as it grows.
    auto& primeiro = n.Servico.ItemServico.New();
    EXPECT_EQ(primeiro.Unidade, "UN");
    primeiro.Endereco.CodigoMunicipio = "3550308";
    primeiro.DadosDeducao.CpfCnpj = "1";
    primeiro.DadosProfissionalParceiro.IdentificacaoParceiro.CpfCnpj = "2";
    // Item 0 is already there, so text i lands at index i + 1: the count becomes 101 and index 100
    // holds "99".
    for (int i = 0; i < 100; ++i) n.Servico.ItemServico.Add().Descricao = std::to_string(i);
    EXPECT_EQ(primeiro.Endereco.CodigoMunicipio, "3550308");  // earlier items keep their address
    EXPECT_EQ(&n.Servico.ItemServico[0], &primeiro);
    EXPECT_EQ(n.Servico.ItemServico.Count(), 101);
    EXPECT_EQ(n.Servico.ItemServico.Items(100).Descricao, "99");
    // With 101 items the valid indexes are 0 to 100. Both the first index past the end and a
    // negative one must raise.
    EXPECT_THROW(n.Servico.ItemServico.Items(101), EListError);
    EXPECT_THROW(n.Servico.ItemServico.Items(-1), EListError);

    // The item is built outside the list and its ownership is moved in. Slot 1 is replaced, not
    // slot 0, so primeiro is not affected.
    auto novo = std::make_unique<TItemServicoCollectionItem>();
    novo->Descricao = "trocado";
    n.Servico.ItemServico.SetItems(1, std::move(novo));
    EXPECT_EQ(n.Servico.ItemServico[1].Descricao, "trocado");

    // Each match adds one. The count includes the item put in with SetItems, which never went
    // through New, so "UN" has to come from the item's own construction.
    int contados = 0;
    for (const auto& item : n.Servico.ItemServico) contados += item.Unidade == "UN";
    EXPECT_EQ(contados, 101);

    // The nested records can be written straight after New, with no step to create them first. The
    // same goes for the deduction document below.
    auto& doc = n.IBSCBS.valores.gReeRepRes.documentos.New();
    doc.dFeNacional.ChaveDFe = "k";
    doc.docFiscalOutro.nDocFiscal = "1";
    doc.docOutro.nDoc = "2";
    doc.fornec.xNome = "f";
    EXPECT_EQ(doc.tpReeRepRes, TtpReeRepRes::trrr01);

    auto& ded = n.Servico.Valores.DocDeducao.New();
    ded.fornec.Endereco.CodigoPais = 1058;
    ded.NFSeMun.nNFSeMun = "1";

    // These are checked while compiling: rooms offer New but no Add without arguments, the other
    // three collections offer it, and a document cannot be copied, so helpers such as the table's
    // lambdas take it by reference.
    static_assert(!TemAdd<TQuartoCollection>);
    static_assert(TemAdd<TGenericosCollection> && TemAdd<TItemServicoCollection> && TemAdd<TgRefNFSeCollection>);
    static_assert(!std::is_copy_constructible_v<TNFSe>);
    n.Quartos.New().QtdDiarias = 2;
    // primeiro must not be used from here on, because its item has left the list.
    n.Servico.ItemServico.Clear();
    EXPECT_EQ(n.Servico.ItemServico.Count(), 0);
}

// Cnpj is a pair of accessor functions over the CpfCnpj field, so a write through either shows in
// the other. The second value has 11 digits, which shows that the accessor also returns a number
// of CPF length unchanged.
TEST(ModeloNFSe, CnpjEhOutroNomeDeCpfCnpj) {
    TIdentificacao id;
    id.Cnpj("12345678000199");
    EXPECT_EQ(id.CpfCnpj, "12345678000199");
    id.CpfCnpj = "12345678901";
    EXPECT_EQ(id.Cnpj(), "12345678901");
}

// Gives each link test a filled document and known format settings. The settings are reached
// through free functions and so outlive the test, which is why they are saved first and put back
// in TearDown.
class LinkNFSe : public testing::Test {
protected:
    void SetUp() override {
        anterior_ = FormatSettings();
        TFormatSettings fs = TFormatSettings::Brazilian();
        fs.DateSeparator = '-';  // the link's dates still use "/"
        SetFormatSettings(fs);
        n_.CodigoVerificacao = "AB-12.c";
        n_.Numero = "321";
        n_.ChaveAcesso = "35503082200000000000000000000000000000000000000001";
        // Comes out as "1234,5": decimal comma, no thousands separator and no padding to two
        // decimals.
        n_.Servico.Valores.ValorLiquidoNfse = 1234.5;
        n_.Prestador.IdentificacaoPrestador.CpfCnpj = "12345678000199";
        n_.Prestador.IdentificacaoPrestador.InscricaoMunicipal = "999";
        n_.infNFSe.ID = "NFS355";
        // One minute before midnight, so rounding the date instead of cutting the time off would
        // show up as the first of February.
        n_.DataEmissao = EncodeDateTime(2025, 1, 31, 23, 59, 0);
    }
    // Runs after a failed assertion too, so the changed separator does not leak into later tests.
    void TearDown() override { SetFormatSettings(anterior_); }
    TFormatSettings anterior_;
    TNFSe n_;
};

TEST_F(LinkNFSe, SubstituiCadaMarcador) {
    TLinkNFSeParam p;
    // The date marker stands twice on purpose, since replacing just the first would leave the
    // second in the link. %CodVerif% and %CodVerifSoAlfanum% begin alike and must still be told
    // apart.
    p.ProLinkURL =
        "v=%CodVerif%&a=%CodVerifSoAlfanum%&n=%NumeroNFSe%&k=%ChaveAcesso%&s=%ValorServico%&c=%Cnpj%"
        "&m=%CnpjComMascara%&i=%InscMunic%&x=%xMunicipio%&id=%ID%&d=%DataEmissao:YYYYMMDD%"
        "&f=%DataEmissao:YYYYMMDD%";
    p.HomLinkURL = "hom";
    p.xMunicipio = "São José dos Campos";
    // The town name is put in lower case and loses its spaces and accented letters, which are
    // dropped and not turned into plain ones: "São José" gives "sojos".
    EXPECT_EQ(n_.LinkNFSe(&p),
              "v=AB-12.c&a=AB12c&n=321&k=35503082200000000000000000000000000000000000000001&s=1234,5"
              "&c=12345678000199&m=12.345.678/0001-99&i=999&x=sojosdoscampos&id=NFS355&d=20250131"
              "&f=20250131");
    EXPECT_EQ(p.ValorServico, "1234,5");  // the parameter object is filled
    EXPECT_EQ(p.NumNFSe, "321");
    // Until here Ambiente had its default, which selects ProLinkURL; 2 selects HomLinkURL.
    p.Ambiente = 2;
    EXPECT_EQ(n_.LinkNFSe(&p), "hom");
    p.HomLinkURL = "data=%DataEmissao:%";  // the default layout, with "/" whatever the settings say
    EXPECT_EQ(n_.LinkNFSe(&p), "data=31/01/2025");
}

// A value already in the parameter object wins over the document's, so "OUTRO" is used and not
// "AB-12.c". ValorServico was left empty and is still taken from the document.
TEST_F(LinkNFSe, ParametrosJaPreenchidosFicam) {
    TLinkNFSeParam p;
    p.ProLinkURL = "%CodVerif%|%CnpjComMascara%|%ValorServico%";
    p.CodVerificacao = "OUTRO";
    // The mask follows the length: 11 digits get the CPF form, 14 the CNPJ form, and other lengths
    // such as "123" pass unmasked.
    p.CNPJ = "12345678901";
    EXPECT_EQ(n_.LinkNFSe(&p), "OUTRO|123.456.789-01|1234,5");
    p.CNPJ = "123";
    EXPECT_EQ(n_.LinkNFSe(&p), "OUTRO|123|1234,5");
}

TEST_F(LinkNFSe, SemMarcadoresOuSemParametro) {
    TLinkNFSeParam p;
    p.ProLinkURL = "https://www.exemplo.gov.br/consulta";
    EXPECT_EQ(n_.LinkNFSe(&p), "https://www.exemplo.gov.br/consulta");
    EXPECT_EQ(n_.LinkNFSe(nullptr), "");
    // In binary doubles this sum is 0.30000000000000004, so the link text must be rounded to give
    // "0,3".
    n_.Servico.Valores.ValorLiquidoNfse = 0.1 + 0.2;
    // A new object is needed because a call fills ValorServico, and a filled value would win over
    // the changed document.
    TLinkNFSeParam q;
    q.ProLinkURL = "%ValorServico%";
    EXPECT_EQ(n_.LinkNFSe(&q), "0,3");
}

}  // namespace
}  // namespace talvane
