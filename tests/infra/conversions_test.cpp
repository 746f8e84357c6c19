/*
 * Checks the conversions between fiscal enums and their text codes, which come in two kinds. The
 * strict ones compare exactly and throw ENorqException for an unknown code; the lenient ones
 * ignore case, report a miss through a bool and return a fallback value. The strict functions are
 * run over their own tables, while the templates are tried on a small colour table. The remaining
 * tests fix the texts of event types and the class names reported for exceptions.
 */
#include "infra/conversions.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace talvane {
namespace {

// Takes each row from value to code and back. This holds only for tables without repeats: if two
// rows shared a value, both would convert to one code and one of the rows would fail.
template <typename Tabela, typename ParaCodigo, typename ParaValor>
void idaEVolta(const Tabela& tabela, ParaCodigo paraCodigo, ParaValor paraValor) {
    for (const auto& e : tabela) {
        const std::string codigo = paraCodigo(e.Valor);
        EXPECT_EQ(codigo, e.Codigo);
        EXPECT_EQ(paraValor(codigo), e.Valor) << codigo;
    }
}

TEST(ConversoesFiscais, IdaEVoltaDeCadaValorDasTabelasEstritas) {
    idaEVolta(TabelaTIndicador, TIndicadorParaCodigo, CodigoParaTIndicador);
    idaEVolta(TabelaTtpEnteGov, TtpEnteGovParaCodigo, CodigoParaTtpEnteGov);
    idaEVolta(TabelaTCSTIBSCBS, TCSTIBSCBSParaCodigo, CodigoParaTCSTIBSCBS);
    idaEVolta(TabelaTcCredPres, TcCredPresParaCodigo, CodigoParaTcCredPres);
    // The sizes are fixed on purpose of the check, so a row added to or removed from either table
    // needs its number changed here.
    EXPECT_EQ(TabelaTCSTIBSCBS.size(), 19u);
    EXPECT_EQ(TabelaTcCredPres.size(), 14u);
    EXPECT_EQ(TCSTIBSCBSParaCodigo(TCSTIBSCBS::cst515), "515");
    EXPECT_EQ(TcCredPresParaCodigo(TcCredPres::cp13), "13");
    EXPECT_EQ(TNorqTipoAmbienteParaCodigo(TNorqTipoAmbiente::taHomologacao), "2");
    EXPECT_EQ(TipoAmbienteParaCodigo(TNorqTipoAmbiente::taProducao), "1");
    EXPECT_EQ(TipoEmissaoParaCodigo(TNorqTipoEmissao::teOffLine), "9");
    EXPECT_EQ(TipoEmissaoParaCodigo(TNorqTipoEmissao::teNormal), "1");
}

TEST(ConversoesFiscais, CodigoForaDaTabelaLevantaComOTextoNaMensagem) {
    struct Caso {
        std::string codigo;
        // Picks the conversion to call in the switch below; 3 falls into the default branch.
        int qual;
        const char* mensagem;
    };
    // Strict lookups do not trim, and the message quotes the text as given: " 1" therefore shows
    // two blanks after the colon.
    const Caso casos[] = {
        {" 1", 0, "Valor string inválido para TIndicador:  1"},
        {"", 0, "Valor string inválido para TIndicador: "},
        {"7", 1, "Valor string inválido para TtpEnteGov: 7"},
        {"900", 2, "Valor string inválido para TCSTIBSCBS: 900"},
        {"00", 2, "Valor string inválido para TCSTIBSCBS: 00"},
        {"1", 3, "Valor string inválido para TcCredPres: 1"},
    };
    for (const auto& c : casos) {
        try {
            switch (c.qual) {
                case 0: CodigoParaTIndicador(c.codigo); break;
                case 1: CodigoParaTtpEnteGov(c.codigo); break;
                case 2: CodigoParaTCSTIBSCBS(c.codigo); break;
                default: CodigoParaTcCredPres(c.codigo); break;
            }
            // Reached only when nothing was thrown; without it a code accepted by mistake would
            // pass unnoticed.
            ADD_FAILURE() << "sem exceção para '" << c.codigo << "'";
        } catch (const ENorqException& e) {
            EXPECT_STREQ(e.what(), c.mensagem);
            EXPECT_EQ(NomeClasseExcecao(e), "ENorqException");
        }
    }
    // These three tables accept the empty text as their "none" value, unlike TIndicador, where it
    // is an error.
    EXPECT_EQ(CodigoParaTCSTIBSCBS(""), TCSTIBSCBS::cstNenhum);
    EXPECT_EQ(CodigoParaTtpEnteGov(""), TtpEnteGov::tcgNenhum);
    EXPECT_EQ(CodigoParaTcCredPres(""), TcCredPres::cpNenhum);
}

enum class TCor { cNenhuma, cAzul, cVerde, cAcao };
// The first row doubles as the result of a failed lookup. Codes in lower, upper and mixed case,
// one of them accented, give the case folding something to work on.
constexpr std::array<TNorqCodigo<TCor>, 4> tabelaCor{{
    {TCor::cNenhuma, "", "sem cor"},
    {TCor::cAzul, "AZ", "Azul"},
    {TCor::cVerde, "vd", "Verde"},
    {TCor::cAcao, "Ação", "Ação"},
}};

TEST(ConversoesFiscais, TemplateLenienteIgnoraCaixaENuncaLevanta) {
    bool ok = true;
    EXPECT_EQ(TextoParaEnumerado(ok, "az", tabelaCor), TCor::cAzul);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TextoParaEnumerado(ok, "VD", tabelaCor), TCor::cVerde);
    EXPECT_TRUE(ok);
    // Folding reaches beyond ASCII when the text is valid UTF-8.
    EXPECT_EQ(TextoParaEnumerado(ok, "AÇÃO", tabelaCor), TCor::cAcao);
    EXPECT_TRUE(ok);
    // The empty text matches the first row's empty code. The value equals that of a miss, so only
    // the flag tells the two apart.
    EXPECT_EQ(TextoParaEnumerado(ok, "", tabelaCor), TCor::cNenhuma);
    EXPECT_TRUE(ok);
    // No trimming, and a miss gives the first value with the flag false.
    EXPECT_EQ(TextoParaEnumerado(ok, " az", tabelaCor), TCor::cNenhuma);
    EXPECT_FALSE(ok);
    EXPECT_EQ(TextoParaEnumerado(ok, "xx", tabelaCor), TCor::cNenhuma);
    EXPECT_FALSE(ok);
    // Bytes that are not UTF-8 still compare (ASCII folding), never crash.
    EXPECT_EQ(TextoParaEnumerado(ok, std::string("A\xE7\xE3o"), tabelaCor), TCor::cNenhuma);
    EXPECT_FALSE(ok);

    EXPECT_EQ(EnumeradoParaTexto(TCor::cVerde, tabelaCor), "vd");
    EXPECT_EQ(EnumeradoParaDescricao(TCor::cAcao, tabelaCor), "Ação");
    // A value that stands in no row gives an empty text, not an error.
    EXPECT_EQ(EnumeradoParaTexto(static_cast<TCor>(9), tabelaCor), "");
}

TEST(ConversoesFiscais, TemplateLenienteDaUltimaOcorrenciaEArraysParalelos) {
    constexpr std::array<TNorqCodigo<TCor>, 3> dup{{
        {TCor::cAzul, "A1"},
        {TCor::cVerde, "V"},
        {TCor::cAzul, "A2"},
    }};
    // For a repeated value the last row wins, so cAzul is written as A2. Reading still accepts
    // both codes, and "a1" gives cAzul too.
    EXPECT_EQ(EnumeradoParaTexto(TCor::cAzul, dup), "A2");
    bool ok = false;
    EXPECT_EQ(TextoParaEnumerado(ok, "a1", dup), TCor::cAzul);
    EXPECT_TRUE(ok);

    // The arrays are paired by index: "Y" goes with cAzul. A miss returns the first element of
    // valores, here cVerde, and not the enum's own first value.
    constexpr std::array<std::string_view, 2> textos{"X", "Y"};
    constexpr std::array<TCor, 2> valores{TCor::cVerde, TCor::cAzul};
    EXPECT_EQ(TextoParaEnumerado(ok, "y", textos, valores), TCor::cAzul);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TextoParaEnumerado(ok, "z", textos, valores), TCor::cVerde);
    EXPECT_FALSE(ok);
    EXPECT_EQ(EnumeradoParaTexto(TCor::cAzul, textos, valores), "Y");
}

TEST(ConversoesFiscais, TemplateEstritoComparaExatamente) {
    // Checked at compile time: rows 0 to 3 hold the enumerators 0 to 3 in order.
    static_assert(TabelaPorOrdinal(tabelaCor));
    EXPECT_EQ(CodigoParaEnumeradoEstrito("AZ", tabelaCor, "TCor"), TCor::cAzul);
    EXPECT_EQ(EnumeradoParaCodigoEstrito(TCor::cVerde, tabelaCor), "vd");
    // "az" does not match "AZ" here, and the type name passed as the third argument ends up in the
    // message.
    try {
        CodigoParaEnumeradoEstrito("az", tabelaCor, "TCor");
        FAIL();
    } catch (const ENorqException& e) {
        EXPECT_STREQ(e.what(), "Valor string inválido para TCor: az");
    }
}

TEST(ConversoesFiscais, TextoDosTiposDeEvento) {
    EXPECT_EQ(TipoEventoParaTexto(TNorqTipoEvento::teCancelamento), "Cancelamento");
    EXPECT_EQ(TipoEventoParaTexto(TNorqTipoEvento::teNaoMapeado), "NaoMapeado");
    EXPECT_EQ(TipoEventoParaTexto(TNorqTipoEvento::teCancVinculoPgto), "CancVinculoPgto");
    EXPECT_EQ(TipoEventoParaTexto(TNorqTipoEvento::teautorizadoRedespIntermed), "AutorizadoRedespIntermed");
    EXPECT_EQ(TipoEventoParaTexto(TNorqTipoEvento::teautorizadoServMultimodal), "AutorizadoServMultimodal");
    // The text is not always the enumerator's name, so it cannot be derived from it; this event
    // and the next have texts of their own.
    EXPECT_EQ(TipoEventoParaTexto(TNorqTipoEvento::teCancSubst), "CancelamentoPorSubstituicao");
    EXPECT_EQ(TipoEventoParaTexto(TNorqTipoEvento::teVinculoPgto), "VinculoPagamento");
    int vazios = 0;
    // Walks the ordinals from 0 up to teCancVinculoPgto. An event inserted in that range without a
    // text raises the count of 11, while one placed after it is not visited.
    for (int i = 0; i <= static_cast<int>(TNorqTipoEvento::teCancVinculoPgto); ++i)
        if (TipoEventoParaTexto(static_cast<TNorqTipoEvento>(i)).empty()) ++vazios;
    EXPECT_EQ(vazios, 11);
    EXPECT_EQ(TipoEventoParaTexto(TNorqTipoEvento::teInclusaoDFe), "");
    EXPECT_EQ(TipoEventoParaTexto(TNorqTipoEvento::teCancInsucessoEntregaNFe), "");
}

TEST(ExcecoesDoMotor, NomesDeClasseEHierarquia) {
    const ENorqNFSeException nfse("Nenhum provedor selecionado");
    const ENorqDFeException dfe("x", 0);
    const ENorqXmlException xml("y");
    const std::runtime_error outro("z");
    EXPECT_EQ(NomeClasseExcecao(nfse), "ENorqNFSeException");
    EXPECT_EQ(NomeClasseExcecao(dfe), "ENorqDFeException");
    EXPECT_EQ(NomeClasseExcecao(xml), "ENorqXmlException");
    EXPECT_EQ(NomeClasseExcecao(outro), "Exception");
    // Going through std::exception makes dynamic_cast look at the runtime type. ENorqNFSeException
    // belongs to ENorqException, but ENorqXmlException does not, so a handler for ENorqException
    // will not catch XML errors.
    EXPECT_NE(dynamic_cast<const ENorqException*>(static_cast<const std::exception*>(&nfse)), nullptr);
    EXPECT_EQ(dynamic_cast<const ENorqException*>(static_cast<const std::exception*>(&xml)), nullptr);
}

}  // namespace
}  // namespace talvane
