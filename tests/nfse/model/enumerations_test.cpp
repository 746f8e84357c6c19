// Every enumeration of the document model against its transcription from the published tables: value
// names in order, their codes, and the behaviour of both conversion kinds, so that a slip in any table
// fails here.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "infra/exceptions.h"
#include "nfse/model/conversions.h"

namespace talvane {
namespace {

// One row of the parameterised test. Quantidade and Esperado are typed by hand and the rest comes
// from the implementation, so a change on either side shows as a mismatch. The two functions are
// only stored when the row is built.
struct CasoEnum {
    std::string Nome;
    // A value added to or dropped from the enumeration fails the test until this number in the row
    // is changed too.
    std::size_t Quantidade;       // values of the enumeration
    std::size_t QuantidadeLista;  // values the implementation declares
    // Kept in enumeration order, for example "tsNenhum: tsDecisaoJudicial:1 tsProcessoAdm:2".
    // There tsNenhum has the empty code, while teNenhum of TtpEvento stands without a colon
    // because no table row holds it.
    std::string Esperado;         // "value:code" (":" alone: the empty code; no ":": no code)
    // Builds the same kind of text from the implementation; one exact comparison then covers
    // names, order and codes.
    std::function<std::string()> Listar;
    // Runs the checks from code to value, with its own expectations inside; it does nothing for
    // the types listed by name only and for TParamMunic.
    std::function<void()> Verificar;
};

// The test framework finds this function by argument lookup when it prints a parameter. Without it
// a failing row would be shown as raw bytes instead of the enumeration name.
void PrintTo(const CasoEnum& c, std::ostream* os) { *os << c.Nome; }

// Returns a copy with capitals and small letters exchanged, so "e101101" becomes "E101101" and
// "XML" becomes "xml". Only the letters a to z are touched; digits, blanks and the bytes of
// accented letters stay as they are.
std::string TrocarCaixa(std::string s) {
    for (char& c : s) {
        // The second test has to be an else branch: a letter just made a capital would otherwise
        // match it and be turned back.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Tells whether TrocarCaixa would change the text. A code made of digits comes back as the same
// code, so the strict check, which expects a raise for the swapped text, would fail wrongly
// without asking this first.
bool TemLetra(std::string_view s) {
    for (char c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}

// The unknown code of both checks. No table may hold this text, or those checks would hit a real
// row.
constexpr std::string_view kDesconhecido = "#nenhum#";

// Writes the values of E as the implementation sees them, in the format of Esperado. It walks the
// positions from 0 to QuantidadeDeValores<E> - 1, so the result shows the order of the enumeration
// and not that of the table.
template <typename E, typename Tabela, typename ParaCodigo>
std::string Listar(const Tabela& tabela, ParaCodigo paraCodigo) {
    std::ostringstream out;
    for (std::size_t i = 0; i < QuantidadeDeValores<E>; ++i) {
        // Relies on values numbered from 0 without gaps: an enumerator with a number outside this
        // run would not be listed.
        const E v = static_cast<E>(i);
        if (i > 0) out << ' ';
        out << NomeDoValor(v);
        bool temCodigo = false;
        // Whether the value has a row is looked up in the table, because the code alone cannot
        // tell: it is empty both for cstVazio, which has the empty code, and for teNenhum, which
        // has no row.
        for (const auto& e : tabela) temCodigo = temCodigo || e.Valor == v;
        if (temCodigo) out << ':' << paraCodigo(v);
    }
    return out.str();
}

// Codes that only one value carries.
template <typename Tabela>
std::map<std::string, decltype(std::begin(std::declval<const Tabela&>())->Valor)> CodigosUnicos(const Tabela& t) {
    // The first pass counts the rows of each code. It has to finish before the second, since a
    // code seen once so far may be repeated further down.
    std::map<std::string, int> vezes;
    for (const auto& e : t) ++vezes[std::string(e.Codigo)];
    // A code shared by several rows does not say which value it should give, so it is left out of
    // the checks from code to value; Listar still shows the code of each value.
    std::map<std::string, decltype(std::begin(t)->Valor)> r;
    for (const auto& e : t)
        if (vezes[std::string(e.Codigo)] == 1) r.emplace(std::string(e.Codigo), e.Valor);
    return r;
}

// Checks a conversion that reports through a flag. A unique code must give its value with ok true,
// also with the letter case swapped; a blank in front must give the first value with ok false. An
// unknown text follows and, for types without an empty code, the empty text.
template <typename E, typename Tabela, typename DeCodigo>
void VerificarLeniente(const Tabela& tabela, DeCodigo deCodigo) {
    bool temVazio = false;
    for (const auto& [codigo, valor] : CodigosUnicos(tabela)) {
        // Starts at the opposite of the expected result, here and before the later calls, so a
        // conversion that leaves ok alone fails.
        bool ok = false;
        EXPECT_EQ(deCodigo(ok, codigo), valor) << "code " << codigo;
        EXPECT_TRUE(ok) << "code " << codigo;
        if (codigo.empty()) temVazio = true;
        if (TemLetra(codigo)) {
            ok = false;
            EXPECT_EQ(deCodigo(ok, TrocarCaixa(codigo)), valor) << "letter case of " << codigo;
            EXPECT_TRUE(ok);
        }
        // With the empty code this would try a lone blank, which is not a padded code.
        if (!codigo.empty()) {
            ok = true;
            // E{} is the value numbered 0 and serves as the fallback. For TtpEmit " 1" must give
            // tePrestador, the same value as "1", so only ok tells the two apart.
            EXPECT_EQ(deCodigo(ok, " " + codigo), E{}) << "blank before " << codigo;
            EXPECT_FALSE(ok) << "blank before " << codigo;
        }
    }
    bool ok = true;
    EXPECT_EQ(deCodigo(ok, kDesconhecido), E{});
    EXPECT_FALSE(ok);
    // Without an empty code the empty text must be refused like an unknown one; with one, as for
    // mpNenhum in TmdPrestacao, the loop has already checked that it gives its value.
    if (!temVazio) {
        ok = true;
        EXPECT_EQ(deCodigo(ok, ""), E{});
        EXPECT_FALSE(ok);
    }
}

// Checks a conversion that raises. Unlike in the lenient check, swapped letter case is an error,
// the blank is tried behind the code instead of in front, and the message for an unknown code is
// compared word for word.
template <typename E, typename Tabela, typename DeCodigo>
void VerificarEstrito(const Tabela& tabela, DeCodigo deCodigo) {
    // Fails at compile time when the conversion passed in returns a type other than E, so a row
    // cannot pair an enumeration with the conversion of another.
    static_assert(std::is_same_v<decltype(deCodigo(std::string_view{})), E>);
    const std::string nome(NomeDaEnumeracao(E{}));
    for (const auto& [codigo, valor] : CodigosUnicos(tabela)) {
        EXPECT_EQ(deCodigo(codigo), valor) << "code " << codigo;
        // Needs a code with letters: "ConsultarDFe" becomes "cONSULTARdfE", which must raise,
        // whereas "1" would come back unchanged and be accepted.
        if (TemLetra(codigo)) {
            EXPECT_THROW(deCodigo(TrocarCaixa(codigo)), ENorqException) << "letter case of " << codigo;
        }
        if (!codigo.empty()) {
            EXPECT_THROW(deCodigo(codigo + " "), ENorqException) << "blank after " << codigo;
        }
    }
    try {
        deCodigo(kDesconhecido);
        // Reached only when nothing was raised; without this line such a conversion would pass
        // unnoticed.
        ADD_FAILURE() << "unknown code accepted";
    } catch (const ENorqException& e) {
        EXPECT_EQ(std::string(e.what()), "Valor string inválido para " + nome + ": " + std::string(kDesconhecido));
    }
}

// Puts a row together from E and the arguments of a macro. Both counts travel in it, n from the
// row and QuantidadeDeValores<E> from the implementation, for the test to compare. Texts and
// functions come in by value and are moved on, so the row owns them.
template <typename E>
CasoEnum Caso(std::string nome, std::size_t n, std::string esperado, std::function<std::string()> listar,
              std::function<void()> verificar) {
    return {std::move(nome), n, QuantidadeDeValores<E>, std::move(esperado), std::move(listar), std::move(verificar)};
}

// For enumerations with a lenient pair of conversions. E serves as text and as part of names:
// TtpEmit yields the row name "TtpEmit", TabelaTtpEmit, TtpEmitParaCodigo and CodigoParaTtpEmit,
// so those must exist and E must be written without a namespace. The lambdas capture nothing and
// do their work when the test calls them.
#define LENIENTE(E, N, ESPERADO)                                                                   \
    Caso<E>(#E, N, ESPERADO, [] { return Listar<E>(Tabela##E, &E##ParaCodigo); },                 \
            [] { VerificarLeniente<E>(Tabela##E, &CodigoPara##E); })
// For TtpPeriodo and TtpRetorno, whose codes are read through the general EnumeradoParaTexto and
// their table; the way back still uses the conversion named after the type.
#define LENIENTE_DE_CODIGO(E, N, ESPERADO)                                                           \
    Caso<E>(#E, N, ESPERADO,                                                                          \
            [] { return Listar<E>(Tabela##E, [](E v) { return EnumeradoParaTexto(v, Tabela##E); }); }, \
            [] { VerificarLeniente<E>(Tabela##E, &CodigoPara##E); })
// Fits TParamMunic alone, because NomeParamMunic is fixed in it. Names, order and codes are
// compared, but nothing is checked from text to value.
#define LENIENTE_PARA_CODIGO(E, N, ESPERADO) \
    Caso<E>(#E, N, ESPERADO, [] { return Listar<E>(Tabela##E, &NomeParamMunic); }, [] {})
// Forms the same names as LENIENTE but hands them to VerificarEstrito, which calls the conversion
// with the text alone, without the ok flag.
#define ESTRITO(E, N, ESPERADO)                                                    \
    Caso<E>(#E, N, ESPERADO, [] { return Listar<E>(Tabela##E, &E##ParaCodigo); }, \
            [] { VerificarEstrito<E>(Tabela##E, &CodigoPara##E); })
// The code is read through EnumeradoParaCodigoEstrito, and the way back goes through
// DeCodigoEstrito, which picks the function by type. That template stands below this line, which
// is enough: the macro is expanded in Casos, further down still.
#define ESTRITO_DE_CODIGO(E, N, ESPERADO)                                                                  \
    Caso<E>(#E, N, ESPERADO,                                                                                \
            [] { return Listar<E>(Tabela##E, [](E v) { return EnumeradoParaCodigoEstrito(v, Tabela##E); }); }, \
            [] { VerificarEstrito<E>(Tabela##E, [](std::string_view c) { return DeCodigoEstrito<E>(c); }); })
// For enumerations checked without codes: the value names are joined with single blanks and
// compared. The blank goes before each name but the first, so the text has none at its end and can
// match the literal exactly.
#define SO_NOMES(E, N, ESPERADO)                                         \
    Caso<E>(#E, N, ESPERADO,                                             \
            [] {                                                         \
                std::string r;                                           \
                for (auto n : NomesDosValores<E>) r += (r.empty() ? "" : " ") + std::string(n); \
                return r;                                                \
            },                                                           \
            [] {})

// The two strict operations that have no pair of the usual names.
template <typename E>
E DeCodigoEstrito(std::string_view c) {
    // Decided at compile time, so the branch not taken is dropped and its other return type does
    // no harm. A further type would fall into the second branch and fail to compile, since one
    // enumeration does not convert to another.
    if constexpr (std::is_same_v<E, TLogradouroLocalPrestacaoServico>)
        return CodigoParaTLogradouroLocalPrestacaoServico(c);
    else
        return ServicoAPIPadraoNacionalDoNome(c);
}

// Builds the rows in one place. A new value changes up to three things in its row: the count, the
// name at its position and the code after the colon. A new type needs a row with the macro that
// fits its conversions; without one it is not tested here.
std::vector<CasoEnum> Casos() {
    // Long texts are split into literals that the compiler joins without a separator, so each
    // piece but the last ends in a blank: "cmRejeicao:05 " followed by "cmOutros:99". Without it
    // two entries would run together and the comparison would fail. Order counts as well: tsNenhum
    // opens its list while tbNenhum closes its own, so an unknown code falls back to tsNenhum in
    // one type and to tbIsencao in the other.
    return {
    LENIENTE(TtpEmit, 3,
         "tePrestador:1 teTomador:2 teIntermediario:3"),
    LENIENTE(TOptanteSN, 3,
         "osnNaoOptante:1 osnOptanteMEI:2 osnOptanteMEEPP:3"),
    LENIENTE(TRegimeApuracaoSN, 3,
         "raFederaisMunicipalpeloSN:1 raFederaisSN:2 raFederaisMunicipalforaSN:3"),
    LENIENTE(TcMotivo, 6,
         "cmDesenquadramento:01 cmEnquadramento:02 cmInclusao:03 cmExclusao:04 cmRejeicao:05 "
         "cmOutros:99"),
    LENIENTE(TmdPrestacao, 6,
         "mpDesconhecido:0 mpTransfronteirico:1 mpConsumoBrasil:2 mpMovimentoTempPessoasFisicas:3 "
         "mpConsumoExterior:4 mpNenhum:"),
    LENIENTE(TvincPrest, 8,
         "vpSemVinculo:0 vpControlada:1 vpControladora:2 vpColigada:3 vpMatriz:4 vpFilial:5 "
         "vpOutro:6 vpDesconhecido:9"),
    LENIENTE(TmecAFComexP, 9,
         "mapsDesconhecido:00 mapsNenhum:01 mapsACC:02 mapsACE:03 mapsBNDESPos:04 mapsBNDESPre:05 "
         "mapsFGE:06 mapsPROEXEqual:07 mapsPROEXFinanc:08"),
    LENIENTE(TmecAFComexT, 27,
         "matsDesconhecido:00 matsNenhum:01 matsAdmPublica:02 matsAlugueis:03 "
         "matsArredondamento:04 matsComissao:05 matsDespesas:06 matsEventosFIFASubsidiaria:07 "
         "matsEventosFIFA:08 matsFretes:09 matsMaterialAeronautico:10 matsPromocaoBens:11 "
         "matsPromocaoTuristicos:12 matsPromocaoBrasilExt:13 matsPromocaoServicoExt:14 "
         "matsRECINE:15 matsRECOPA:16 matsPatentes:17 matsREICOMP:18 matsREIDI:19 matsREPENEC:20 "
         "matsREPES:21 matsRETAERO:22 matsRETID:23 matsRoyalties:24 matsServicosAvaliacao:25 "
         "matsZPE:26"),
    LENIENTE(TMovTempBens, 4,
         "mtDesconhecido:0 mtNao:1 mtVincDeclImport:2 mtVincDeclExport:3"),
    LENIENTE(Tcateg, 5,
         "cLocacao:1 cSubLocacao:2 cArrendamento:3 cDireitoPassagem:4 cPermissao:5"),
    LENIENTE(Tobjeto, 6,
         "oFerrovia:1 oRodovia:2 oPostes:3 oCabos:4 oDutos:5 oCondutos:6"),
    LENIENTE(TcategVeic, 11,
         "cvDesconhecido:00 cvAutomovel:01 cvCaminhao:02 cvAutomovelComSemiReboque:03 "
         "cvCaminhaoComSemiReboque:04 cvAutomovelComReboque:05 cvCaminhaoComReboque:06 "
         "cvCaminhaoTratorComSemiReboque:07 cvMotocicleta:08 cvVeiculoEspecial:09 "
         "cvVeiculoIsento:10"),
    LENIENTE(Trodagem, 2,
         "trSimples:1 trDupla:2"),
    LENIENTE(TtribISSQN, 4,
         "tiOperacaoTributavel:1 tiImunidade:2 tiExportacao:3 tiNaoIncidencia:4"),
    LENIENTE(TtpImunidade, 7,
         "timNenhum: timImunidade:0 timPatrimonio:1 timTemplos:2 timPatrimonioPartidos:3 "
         "timLivros:4 timFonogramas:5"),
    LENIENTE(TtpRetISSQN, 3,
         "trNaoRetido:1 trRetidoPeloTomador:2 trRetidoPeloIntermediario:3"),
    LENIENTE(TtpSusp, 3,
         "tsNenhum: tsDecisaoJudicial:1 tsProcessoAdm:2"),
    LENIENTE(TtpBM, 5,
         "tbIsencao:1 tbReducaoBCperc:2 tbReducaoBCvalor:3 tbAliquota:4 tbNenhum:"),
    LENIENTE(TCST, 35,
         "cstVazio: cst00:00 cst01:01 cst02:02 cst03:03 cst04:04 cst05:05 cst06:06 cst07:07 "
         "cst08:08 cst09:09 cst49:49 cst50:50 cst51:51 cst52:52 cst53:53 cst54:54 cst55:55 "
         "cst56:56 cst60:60 cst61:61 cst62:62 cst63:63 cst64:64 cst65:65 cst66:66 cst67:67 "
         "cst70:70 cst71:71 cst72:72 cst73:73 cst74:74 cst75:75 cst98:98 cst99:99"),
    LENIENTE(TtpRetPisCofins, 11,
         "trpiscofinscsllNaoRetido:0 trpcRetido:1 trpcNaoRetido:2 trpiscofinscsllRetido:3 "
         "trpiscofinsRetidocsllNaoRetido:4 trPisRetidoCofinsCsllNaoRetido:5 "
         "trCofinsRetidoPisCsllNaoRetido:6 trCofinsCsllRetidoPisNaoRetido:7 "
         "trCsllRetidoPisCofinsNaoRetido:8 trPisCsllRetidoCofinsNaoRetido:9 trVazio:"),
    LENIENTE(TindTotTrib, 2,
         "indNao:0 indSim:1"),
    LENIENTE(TNaoNIF, 3,
         "tnnNaoInformado:0 tnnDispensado:1 tnnNaoExigencia:2"),
    LENIENTE(TambGer, 2,
         "agPrefeitura:1 agSistemaNacional:2"),
    LENIENTE(TtpEmis, 2,
         "tePadraoNacional:1 teProprio:2"),
    LENIENTE(TprocEmi, 3,
         "peWebService:1 peWebFisco:2 peAppFisco:3"),
    LENIENTE(TVersaoNFSe, 10,
         "ve100:1.00 ve101:1.01 ve102:1.02 ve103:1.03 ve200:2.00 ve201:2.01 ve202:2.02 ve203:2.03 "
         "ve204:2.04 ve302:3.02"),
    ESTRITO(TcMotivoEmisTI, 5,
         "meNenhum: meImportacao:1 meObrigadoEmitir:2 meEmitidoPorRecusa:3 meEmitidoPorRejeitar:4"),
    SO_NOMES(TnfseProvedor, 146,
         "proNenhum proPadraoNacional proAbaco proABase proActcon proAdm proADPM proAEG proAgape "
         "proAgili proAspec proAssessorPublico proAsten proBauhaus proBetha proBHISS proBWSistemas "
         "proCenti proCIGA proCitta proConam proContass proCoplan proCTA proCTAConsult "
         "proDataSmart proDBSeller proDeISS proDesenvolve proDigifred proDSF proeGoverneISS "
         "proeISS proEL proElmar proEloTech proEquiplano proeReceita proEtherium proFacundo "
         "proFGMaiss profintelISS proFiorilli proFisco proFISSLex proFuturize proGeisWeb progeNFe "
         "proGestaoISS proGiap proGinfes proGiss proGovBR proGovDigital proGoverna proHM2 proHorus "
         "proiiBrasil proInfisc proIntertec proIPM proIsaneto proISSBarueri proISSCamacari "
         "proISSCambe proISSCampinas proISSCuritiba proISSDigital proISSDSF proISSe "
         "proISSFortaleza proISSGoiania proISSIntel proISSJoinville proISSLegal proISSLencois "
         "proISSMap proISSNatal proISSNet proISSPortoVelho proISSRecife proISSRio proISSSalvador "
         "proISSSaoPaulo proISSSJP proISSVitoria proKalana proLexsom proLibre proLink3 proMegaSoft "
         "proMetropolisWeb proMitra proModernizacaoPublica proNEAInformatica proNFEletronica "
         "proNFOnline proNFSeBrasil proNotaInteligente proPrescon proPriMax proProdata proPRODAUB "
         "proPronim proPublica proPublicSoft proRLZ proSam proSaatri proSafeWeb proSH3 proSiam "
         "proSiapNet proSiappa proSiapSistemas proSiat proSigCorp proSigep proSigISS proSigISSWeb "
         "proSilTecnologia proSimple proSimplISS proSintese proSisPMJP proSistemas4R proSmarAPD "
         "proSmart4 proSoftPlan proSpeedGov proSSInformatica proSudoeste proSysISS proSystemPro "
         "proTaxTecnologia proTcheInfo proTecnos proThema proTinus proTiplan proTributus "
         "proVersaTecnologia proVirtual proWebFisco proWebISS proXTRTecnologia"),
    LENIENTE(TStatusNFSe, 3,
         "snNormal:1 snCancelado:2 snSubstituido:3"),
    LENIENTE(TTipoEmissao, 2,
         "teNormalNFSe:N teContigenciaNFSe:C"),
    LENIENTE(TEmpreitadaGlobal, 2,
         "EgConstrucaoCivil:1 EgOutros:2"),
    LENIENTE(TnfseCanhoto, 3,
         "tcNenhum:0 tcCabecalho:1 tcRodape:2"),
    LENIENTE(TRegRec, 10,
         "regNenhum: regMovimento:00 regCancelado:02 regIsento:03 regImune:04 regNaoIncidencia:07 "
         "regEstimativa:08 regSocLiberal:09 regSimplesNacional:11 regMEI:12"),
    LENIENTE(TFrmRec, 8,
         "frmNenhum: frmNormal:00 frmRetidoNaFonte:01 frmSimplesNacional:03 frmFixoAnual:04 "
         "frmSemRecolhimento:05 frmDevidoOutroMunicipio:06 frmFixoMensal:07"),
    LENIENTE(TnfseFrete, 2,
         "tfPrestador:0 tfTomador:1"),
    LENIENTE(TOperacao, 5,
         "toSemDeducao:A toComDeducaoMateriais:B toImuneIsenta:C toDevolucaoSimplesRemessa:D "
         "toIntermediacao:J"),
    LENIENTE(TTipoLancamento, 5,
         "tlDevidoNoMunicPrestador:N tlDevidoNoMunicTomador:T tlSimplesNacional:P tlIsentoImune:R "
         "tlCancelado:C"),
    LENIENTE(TLocalPrestacao, 2,
         "lpMunicipio:1 lpForaMunicipio:2"),
    LENIENTE(TUnidade, 7,
         "tuHora:1 tuQtde:2 tuMetroQuadrado:3 tuMetro:4 tuUnidadeMigrada5:5 tuMetroCubico:6 "
         "tuQuilo:7"),
    LENIENTE(TCSTPis, 35,
         "cstPisVazio: cstPis00:00 cstPis01:01 cstPis02:02 cstPis03:03 cstPis04:04 cstPis05:05 "
         "cstPis06:06 cstPis07:07 cstPis08:08 cstPis09:09 cstPis49:49 cstPis50:50 cstPis51:51 "
         "cstPis52:52 cstPis53:53 cstPis54:54 cstPis55:55 cstPis56:56 cstPis60:60 cstPis61:61 "
         "cstPis62:62 cstPis63:63 cstPis64:64 cstPis65:65 cstPis66:66 cstPis67:67 cstPis70:70 "
         "cstPis71:71 cstPis72:72 cstPis73:73 cstPis74:74 cstPis75:75 cstPis98:98 cstPis99:99"),
    LENIENTE(TtpConsulta, 7,
         "tcPorNumero:1 tcPorFaixa:2 tcPorPeriodo:3 tcServicoPrestado:4 tcServicoTomado:5 "
         "tcPorCodigoVerificacao:6 tcPorChave:7"),
    LENIENTE_DE_CODIGO(TtpPeriodo, 2,
         "tpEmissao:1 tpCompetencia:2"),
    LENIENTE_DE_CODIGO(TtpRetorno, 2,
         "trXml:XML trPDF:PDF"),
    ESTRITO(TnfseNaturezaOperacao, 114,
         "no0:0 no1:1 no2:2 no3:3 no4:4 no5:5 no6:6 no7:7 no8:8 no9:9 no10:10 no11:11 no12:12 "
         "no13:13 no14:14 no15:15 no17:17 no18:18 no50:50 no51:51 no52:52 no53:53 no54:54 no55:55 "
         "no56:56 no57:57 no58:58 no59:59 no60:60 no61:61 no62:62 no63:63 no64:64 no65:65 no66:66 "
         "no67:67 no68:68 no69:69 no70:70 no71:71 no72:72 no78:78 no79:79 no81:81 no91:91 "
         "no101:101 no102:102 no103:103 no104:104 no105:105 no106:106 no107:107 no108:108 "
         "no109:109 no110:110 no111:111 no112:112 no113:113 no114:114 no115:115 no116:116 "
         "no117:117 no118:118 no119:119 no121:121 no200:200 no201:201 no202:202 no203:203 "
         "no300:300 no301:301 no302:302 no304:304 no305:305 no400:400 no401:401 no501:501 "
         "no511:511 no512:512 no515:515 no521:521 no522:522 no539:539 no541:541 no549:549 "
         "no551:551 no601:601 no602:602 no603:603 no611:611 no612:612 no613:613 no615:615 "
         "no616:616 no621:621 no622:622 no701:701 no702:702 no704:704 no705:705 no711:711 "
         "no712:712 no901:901 no902:902 no911:911 no912:912 no921:921 no931:931 no951:951 "
         "no952:952 no971:971 no981:981 no991:991 noNenhum:"),
    ESTRITO_DE_CODIGO(TLogradouroLocalPrestacaoServico, 2,
         "llpTomador:1 llpPrestador:2"),
    ESTRITO(TIdLocalIncidencia, 8,
         "liMunicipio:0 liMunicipioAdquirente:1 liLocalEntrega:2 liLocalPrestacao:3 "
         "liLocalEvento:4 liLocalImovel:5 liLocalIncidenciaIBS:6 liViaExplorada:7"),
    SO_NOMES(TTipoDANFSE, 2,
         "tpGeral tpPadraoNacional"),
    LENIENTE(TtpEvento, 17,
         "teCancelamento:e101101 teCancelamentoSubstituicao:e105102 "
         "teAnaliseParaCancelamento:e101103 teCancelamentoDeferido:e105104 "
         "teCancelamentoIndeferido:e105105 teConfirmacaoPrestador:e202201 "
         "teConfirmacaoTomador:e203202 teConfirmacaoIntermediario:e204203 "
         "teConfirmacaoTacita:e205204 teRejeicaoPrestador:e202205 teRejeicaoTomador:e203206 "
         "teRejeicaoIntermediario:e204207 teAnulacaoRejeicao:e205208 "
         "teCancelamentoPorOficio:e305101 teBloqueioPorOficio:e305102 "
         "teDesbloqueioPorOficio:e305103 teNenhum"),
    LENIENTE_PARA_CODIGO(TParamMunic, 6,
         "pmAliquota:Aliquota pmHistoricoAliquota:HistoricoAliquota pmConvenio:Convenio "
         "pmRegimesEspeciais:RegimesEspeciais pmRetencoes:Retencoes pmBeneficios:Beneficios"),
    ESTRITO_DE_CODIGO(TServicoAPIPadraoNacional, 7,
         "apiConsultarNFSeRPS:ConsultarNFSeRPS apiConsultarNFSePorChave:ConsultarNFSePorChave "
         "apiEnviarEvento:EnviarEvento apiConsultarEvento:ConsultarEvento "
         "apiConsultarDFe:ConsultarDFe apiConsultarParam:ConsultarParam apiObterDANFSE:ObterDANFSE"),
    ESTRITO(TfinNFSe, 3,
         "fnfsRegular:0 fnfsCredito:1 fnfsDebito:2"),
    ESTRITO(TindFinal, 2,
         "ifSim:1 ifNao:0"),
    ESTRITO(TindDest, 2,
         "idTomadorAdquirenteDestinatarioIguais:0 idTomadorAdquirenteIguais:1"),
    ESTRITO(TtipoChaveDFe, 4,
         "tcNFSe:1 tcNFe:2 tcCTe:3 tcOutro:9"),
    ESTRITO(TtpReeRepRes, 5,
         "trrr01:01 trrr02:02 trrr03:03 trrr04:04 trrr99:99"),
    ESTRITO(TtpOperGovNFSe, 6,
         "togNenhum: togFornecimento:1 togRecebimentoPag:2 togFornecimentoRealizado:3 "
         "togRecebimentoPagPosterior:4 togFornecimentoRecebimento:5"),
    SO_NOMES(TSituacaoLoteRps, 8,
         "sLoteNaoRecibo sLoteNaoProcessado sLoteProcessadoErro sLoteProcessadoSucesso "
         "sLoteProcessadoAviso sLoteEmProcessamento sLoteValidado sLoteImportado"),
    SO_NOMES(TnfseSimNao, 2,
         "snSim snNao"),
    SO_NOMES(TnfseSimNaoOpc, 3,
         "snoSim snoNao snoNenhum"),
    SO_NOMES(TnfseRegimeEspecialTributacao, 24,
         "retNenhum retMicroempresaMunicipal retEstimativa retSociedadeProfissionais "
         "retCooperativa retMicroempresarioIndividual retMicroempresarioEmpresaPP retLucroReal "
         "retLucroPresumido retSimplesNacional retImune retEmpresaIndividualRELI retEmpresaPP "
         "retMicroEmpresario retOutros retMovimentoMensal retISSQNAutonomos retISSQNSociedade "
         "retNotarioRegistrador retTribFaturamentoVariavel retFixo retIsencao "
         "retExigibSuspensaJudicial retExigibSuspensaAdm"),
    SO_NOMES(TnfseSituacaoTributaria, 6,
         "stRetencao stNormal stSubstituicao stNenhum stRetidoForaMunicipio "
         "stDevidoForaMunicipioNaoRetido"),
    SO_NOMES(TnfseResponsavelRetencao, 4,
         "rtTomador rtPrestador rtIntermediario rtNenhum"),
    SO_NOMES(TTipoPessoa, 5,
         "tpPFNaoIdentificada tpPF tpPJdoMunicipio tpPJforaMunicipio tpPJforaPais"),
    SO_NOMES(TnfseExigibilidadeISS, 8,
         "exiExigivel exiNaoIncidencia exiIsencao exiExportacao exiImunidade "
         "exiSuspensaDecisaoJudicial exiSuspensaProcessoAdministrativo exiISSFixo"),
    SO_NOMES(TTipoRPS, 4,
         "trRPS trNFConjugada trCupom trNone"),
    SO_NOMES(TSituacaoTrib, 7,
         "tsTributadaNoPrestador tsTibutadaNoTomador tsIsenta tsImune tsNaoTributada tsFixo "
         "tsOutroMunicipio"),
    SO_NOMES(TTributacao, 9,
         "ttIsentaISS ttNaoIncidencianoMunic ttImune ttExigibilidadeSusp ttNaoTributavel "
         "ttTributavel ttTributavelFixo ttTributavelSN ttMEI"),
    SO_NOMES(TTipoDeducao, 15,
         "tdNenhum tdMateriais tdSubEmpreitada tdValor tdVeiculacao tdPercentual tdPercMateriais "
         "tdIntermediacao tdEquipamento tdServicos tdConstrucaoCivil tdMercadorias tdDeducaoVal "
         "tdDecisJudicial tdDeducaoIncentivoFiscal"),
    SO_NOMES(TDeducaoPor, 3,
         "dpNenhum dpPercentual dpValor"),
    SO_NOMES(TTipoTributacaoRPS, 11,
         "ttTribnoMun ttTribforaMun ttTribnoMunIsento ttTribforaMunIsento ttTribnoMunImune "
         "ttTribforaMunImune ttTribnoMunSuspensa ttTribforaMunSuspensa ttExpServicos "
         "ttSimplesNacional ttRetidonoMun"),
    SO_NOMES(TnfseCondicaoPagamento, 8,
         "cpAVista cpNaApresentacao cpAPrazo cpCartaoCredito cpCartaoDebito cpDeposito cpCheque "
         "cpPIX"),
    SO_NOMES(TStatusRPS, 2,
         "srNormal srCancelado"),
    SO_NOMES(TtpDedRed, 16,
         "drAlimentacao drMateriais drProducaoExt drReembolso drRepasseConsorciado "
         "drRepassePlanoSaude drServicos drSubEmpreitada drProfissionalParceiro drOutrasDeducoes "
         "drRepasseCorretores drRepasseTurismo drProducaoExtPublicidade drMidiaPublicidade "
         "drGlosaSaude drOutrosReembolsos"),
    SO_NOMES(TLeiauteNacional, 2,
         "lnac20260209 lnac20261020"),
    SO_NOMES(TtpXML, 3,
         "txmlRPS txmlNFSe txmlEspelho"),
    };
}

class Enumeracao : public testing::TestWithParam<CasoEnum> {};

TEST_P(Enumeracao, NomesCodigosEConversoes) {
    const CasoEnum& c = GetParam();
    // EXPECT instead of ASSERT lets the list and the conversions still be checked when the count
    // is wrong.
    EXPECT_EQ(c.QuantidadeLista, c.Quantidade);
    EXPECT_EQ(c.Listar(), c.Esperado);
    c.Verificar();
}

// Makes one test per row and names it after the enumeration, so a failure shows the type and a
// single type can be run by filter. The names must therefore differ from row to row and be plain
// identifiers.
INSTANTIATE_TEST_SUITE_P(Todas, Enumeracao, testing::ValuesIn(Casos()),
                         [](const testing::TestParamInfo<CasoEnum>& i) { return i.param.Nome; });

TEST(Enumeracao, ValorDoNomeIgnoraCaixa) {
    bool ok = false;
    // Here the name of a value is looked up, not its code: "NO17" finds no17. "no16" does not
    // exist and gives the first value, no0, with ok false.
    EXPECT_EQ(ValorDoNome<TnfseNaturezaOperacao>(ok, "NO17"), TnfseNaturezaOperacao::no17);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ValorDoNome<TnfseNaturezaOperacao>(ok, "no16"), TnfseNaturezaOperacao::no0);
    EXPECT_FALSE(ok);
    // TtpEmit has three values, so 7 lies outside the list and has an empty name.
    EXPECT_EQ(NomeDoValor(static_cast<TtpEmit>(7)), "");
}

}  // namespace
}  // namespace talvane
