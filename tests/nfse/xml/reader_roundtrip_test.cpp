// Round trip: the realistic notes of the DPS writer's table, written by the national writer and read
// back by the national reader, give the same model values. What the writing changes on the way is
// applied to the written side before comparing: accents removed by the text filter, digits only for
// documents, postal codes and phones, two decimals, the line-break option turned into the provider's
// marker and back into CR LF, the identifier without "DPS", no name or address of a provider that is
// the issuer, no country in a national address. Choices a single note makes are listed with it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "infra/xml_helpers.h"
#include "nfse/xml/dps_writer_nacional.h"
#include "nfse/xml/nfse_reader_nacional.h"
#include "platform/datetime.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/nfse/xml/provider_double.h"
#include "tests/nfse/xml/reader_provider.h"
#include "platform/text.h"

namespace talvane {
namespace {

// Writes each sample note to XML, reads that XML into an empty note and compares the two models
// field by field. The comparison first puts the written side through the changes that writing
// makes, then gathers each mismatch as a line of text. A test passes when those lines equal the
// ones listed for its note, which for most notes is none. The fixture supplies the writer, the
// reader, the town table and a fixed time zone to the tests, and one test places the same DPS
// inside an issued note.
double duasCasas(double v) { return std::round(v * 100) / 100; }

// Collects the fields where the read model differs from what was written.
class Diferencas {
public:
    // For two strings this overload wins over the template below, so text fields get the accent
    // filter without the caller asking. Only the written side is filtered: "São Paulo" must be
    // read as "Sao Paulo", and an accent in the read value counts as a difference.
    void Comparar(const char* campo, const std::string& escrito, const std::string& lido) {
        // The writer's text filter removes accents.
        CompararValor(campo, RemoverAcentos(escrito), lido);
    }
    template <typename T>
    void Comparar(const char* campo, const T& escrito, const T& lido) {
        // Both arguments must have exactly the same type, since T is deduced from each of them.
        CompararValor(campo, escrito, lido);
    }
    template <typename T>
    void CompararValor(const char* campo, const T& escrito, const T& lido) {
        // Needs only operator== from the type. Strings and numbers are reported with both values;
        // other types, such as enums, are reported by field name alone, because they may have no
        // stream output.
        if (!(escrito == lido)) {
            std::ostringstream s;
            s << campo;
            // The expected differences in Casos repeat this format character by character. Numbers
            // use the stream's default of six significant digits, so 201.3 prints as "201.3" and
            // 10.0 as "10".
            if constexpr (std::is_same_v<T, std::string>) s << ": \"" << escrito << "\" -> \"" << lido << "\"";
            else if constexpr (std::is_arithmetic_v<T>) s << ": " << escrito << " -> " << lido;
            lista.push_back(s.str());
        }
    }
    void Decimal(const char* campo, double escrito, double lido) {
        // Only the written value is rounded, so 10.006 must come back as 10.01. Exact equality
        // works because 1001 / 100 gives the same double as parsing "10.01".
        Comparar(campo, duasCasas(escrito), lido);
    }
    std::string Texto() const {
        std::string r;
        // One line for each difference, with a line feed after the last one too. The tests build
        // their expected text the same way, and no differences gives an empty string.
        for (const auto& l : lista) r += l + "\n";
        return r;
    }
    std::vector<std::string> lista;
};

// These macros rely on locals named d, a and b where they are used. The argument becomes the label
// as it is spelled, so a field inside a loop is reported with a literal "[i]" and not with the
// index.
#define CMP(campo) d.Comparar(#campo, a.campo, b.campo)
// Strips the written side only, so punctuation left in the value read shows up as a difference.
#define CMP_DIG(campo) d.Comparar(#campo, DigitsOnly(a.campo), b.campo)
#define CMP_DEC(campo) d.Decimal(#campo, a.campo, b.campo)

void CompararEndereco(Diferencas& d, const char* nome, const TEndereco& a, const TEndereco& b, bool nacional) {
    const std::string p = nome;
    d.Comparar((p + ".Endereco").c_str(), a.Endereco, b.Endereco);
    d.Comparar((p + ".Numero").c_str(), a.Numero, b.Numero);
    d.Comparar((p + ".Complemento").c_str(), a.Complemento, b.Complemento);
    d.Comparar((p + ".Bairro").c_str(), a.Bairro, b.Bairro);
    // Here both sides are reduced to digits, unlike CMP_DIG, so a hyphen in the postal code read
    // back is accepted.
    d.Comparar((p + ".CEP").c_str(), DigitsOnly(a.CEP), DigitsOnly(b.CEP));
    // The construction and event addresses are compared with nacional false, which leaves their
    // municipality code out.
    if (nacional) d.Comparar((p + ".CodigoMunicipio").c_str(), a.CodigoMunicipio, b.CodigoMunicipio);
}

// The fields of the DPS: `a` as written, `b` as read.
Diferencas CompararDps(const TNFSe& a, const TNFSe& b) {
    // The order of the comparisons below is the order of the lines in the result. Moving one can
    // break a note whose expected differences in Casos list several fields.
    Diferencas d;
    CMP(IdentificacaoRps.Numero);
    CMP(IdentificacaoRps.Serie);
    CMP_DIG(InfID.ID);
    CMP(DataEmissaoRps);
    CMP(Competencia);
    CMP(verAplic);
    CMP(tpEmit);
    CMP(cMotivoEmisTI);
    if (!a.cLocEmi.empty()) CMP(cLocEmi);  // an empty one is written as the issuing municipality
    CMP(OptanteSN);
    CMP(RegimeApuracaoSN);
    CMP(RegimeEspecialTributacao);
    CMP(subst.chSubstda);
    CMP(subst.cMotivo);
    CMP(subst.xMotivo);

    CMP_DIG(Prestador.IdentificacaoPrestador.CpfCnpj);
    CMP(Prestador.IdentificacaoPrestador.InscricaoMunicipal);
    if (a.tpEmit != TtpEmit::tePrestador) {  // the issuer's own name and address are not in its DPS
        CMP(Prestador.RazaoSocial);
        CompararEndereco(d, "Prestador.Endereco", a.Prestador.Endereco, b.Prestador.Endereco, true);
    }
    CMP_DIG(Prestador.Contato.Telefone);
    CMP(Prestador.Contato.Email);

    CMP_DIG(Tomador.IdentificacaoTomador.CpfCnpj);
    CMP(Tomador.IdentificacaoTomador.Nif);
    CMP(Tomador.IdentificacaoTomador.cNaoNIF);
    CMP(Tomador.IdentificacaoTomador.InscricaoMunicipal);
    CMP(Tomador.RazaoSocial);
    CompararEndereco(d, "Tomador.Endereco", a.Tomador.Endereco, b.Tomador.Endereco, true);
    // With a municipality code present the address is national and the country read must be 0.
    // Without one, the country code written must come back unchanged.
    d.Comparar("Tomador.Endereco.CodigoPais", a.Tomador.Endereco.CodigoMunicipio.empty() ? a.Tomador.Endereco.CodigoPais : 0,
               b.Tomador.Endereco.CodigoPais);
    CMP_DIG(Tomador.Contato.Telefone);
    CMP(Tomador.Contato.Email);

    CMP_DIG(Intermediario.Identificacao.CpfCnpj);
    CMP(Intermediario.RazaoSocial);
    CompararEndereco(d, "Intermediario.Endereco", a.Intermediario.Endereco, b.Intermediario.Endereco, true);

    const TDadosServico& sa = a.Servico;
    const TDadosServico& sb = b.Servico;
    d.Comparar("Servico.CodigoMunicipio", sa.CodigoMunicipio, sb.CodigoMunicipio);
    d.Comparar("Servico.ItemListaServico", sa.ItemListaServico, sb.ItemListaServico);
    d.Comparar("Servico.CodigoTributacaoMunicipio", sa.CodigoTributacaoMunicipio, sb.CodigoTributacaoMunicipio);
    // Written with its line breaks as line feeds, read as written.
    std::string discriminacao = sa.Discriminacao;
    // The pair has to be replaced before the lone CR. In the other order "a\r\nb" would become
    // "a\n\nb", a line break too many.
    ReplaceAll(discriminacao, "\r\n", "\n");
    ReplaceAll(discriminacao, "\r", "\n");
    d.Comparar("Servico.Discriminacao", discriminacao, sb.Discriminacao);
    d.Comparar("Servico.CodigoNBS", sa.CodigoNBS, sb.CodigoNBS);
    d.Comparar("Servico.CodigoInterContr", sa.CodigoInterContr, sb.CodigoInterContr);
    CMP(Servico.comExt.mdPrestacao);
    CMP(Servico.comExt.vincPrest);
    CMP(Servico.comExt.tpMoeda);
    CMP_DEC(Servico.comExt.vServMoeda);
    CMP(Servico.comExt.mecAFComexP);
    CMP(Servico.comExt.mecAFComexT);
    CMP(Servico.comExt.movTempBens);
    CMP(Servico.comExt.mdic);
    CMP(ConstrucaoCivil.CodigoObra);
    CMP(ConstrucaoCivil.inscImobFisc);
    CompararEndereco(d, "ConstrucaoCivil.Endereco", a.ConstrucaoCivil.Endereco, b.ConstrucaoCivil.Endereco, false);
    CMP(Servico.Evento.xNome);
    CMP(Servico.Evento.dtIni);
    CMP(Servico.Evento.dtFim);
    CMP(Servico.Evento.idAtvEvt);
    CompararEndereco(d, "Servico.Evento.Endereco", a.Servico.Evento.Endereco, b.Servico.Evento.Endereco, false);
    CMP(Servico.infoCompl.xPed);
    CMP(Servico.infoCompl.xInfComp);
    CMP(Servico.infoCompl.gItemPed.Count());
    // The count was compared just above, so a lost or extra item is already reported. Stopping at
    // the smaller count keeps the index valid in both lists.
    for (int i = 0; i < std::min(a.Servico.infoCompl.gItemPed.Count(), b.Servico.infoCompl.gItemPed.Count()); ++i)
        CMP(Servico.infoCompl.gItemPed[i].xItemPed);

    const TValores& va = a.Servico.Valores;
    const TValores& vb = b.Servico.Valores;
    d.Decimal("Valores.ValorServicos", va.ValorServicos, vb.ValorServicos);
    d.Decimal("Valores.ValorRecebido", va.ValorRecebido, vb.ValorRecebido);
    d.Decimal("Valores.DescontoIncondicionado", va.DescontoIncondicionado, vb.DescontoIncondicionado);
    d.Decimal("Valores.DescontoCondicionado", va.DescontoCondicionado, vb.DescontoCondicionado);
    d.Decimal("Valores.AliquotaDeducoes", va.AliquotaDeducoes, vb.AliquotaDeducoes);
    d.Decimal("Valores.ValorDeducoes", va.ValorDeducoes, vb.ValorDeducoes);
    CMP(Servico.Valores.DocDeducao.Count());
    // Same pattern as the order items: the count check reports a missing document, and the loop
    // compares only the positions that both lists have.
    for (int i = 0; i < std::min(va.DocDeducao.Count(), vb.DocDeducao.Count()); ++i) {
        CMP(Servico.Valores.DocDeducao[i].chNFSe);
        CMP(Servico.Valores.DocDeducao[i].chNFe);
        CMP(Servico.Valores.DocDeducao[i].nDocFisc);
        CMP(Servico.Valores.DocDeducao[i].nDoc);
        CMP(Servico.Valores.DocDeducao[i].tpDedRed);
        CMP(Servico.Valores.DocDeducao[i].xDescOutDed);
        CMP(Servico.Valores.DocDeducao[i].dtEmiDoc);
        CMP_DEC(Servico.Valores.DocDeducao[i].vDedutivelRedutivel);
        CMP_DEC(Servico.Valores.DocDeducao[i].vDeducaoReducao);
        CMP_DIG(Servico.Valores.DocDeducao[i].fornec.Identificacao.CpfCnpj);
        CMP(Servico.Valores.DocDeducao[i].fornec.RazaoSocial);
        CompararEndereco(d, "fornec.Endereco", va.DocDeducao[i].fornec.Endereco, vb.DocDeducao[i].fornec.Endereco,
                         true);
    }
    CMP(Servico.Valores.tribMun.tribISSQN);
    CMP(Servico.Valores.tribMun.cPaisResult);
    CMP(Servico.Valores.tribMun.nBM);
    CMP_DEC(Servico.Valores.tribMun.vRedBCBM);
    CMP_DEC(Servico.Valores.tribMun.pRedBCBM);
    CMP(Servico.Valores.tribMun.tpSusp);
    CMP(Servico.Valores.tribMun.nProcesso);
    CMP(Servico.Valores.tribMun.tpImunidade);
    CMP(Servico.Valores.tribMun.tpRetISSQN);
    CMP_DEC(Servico.Valores.tribMun.pAliq);
    CMP(Servico.Valores.tribFed.CST);
    CMP_DEC(Servico.Valores.tribFed.vBCPisCofins);
    CMP_DEC(Servico.Valores.tribFed.pAliqPis);
    CMP_DEC(Servico.Valores.tribFed.pAliqCofins);
    CMP_DEC(Servico.Valores.tribFed.vPis);
    CMP_DEC(Servico.Valores.tribFed.vCofins);
    CMP(Servico.Valores.tribFed.tpRetPisCofins);
    CMP_DEC(Servico.Valores.tribFed.vRetCP);
    CMP_DEC(Servico.Valores.tribFed.vRetIRRF);
    CMP_DEC(Servico.Valores.tribFed.vRetCSLL);
    CMP_DEC(Servico.Valores.totTrib.vTotTribFed);
    CMP_DEC(Servico.Valores.totTrib.vTotTribEst);
    CMP_DEC(Servico.Valores.totTrib.vTotTribMun);
    CMP_DEC(Servico.Valores.totTrib.pTotTribFed);
    CMP_DEC(Servico.Valores.totTrib.pTotTribEst);
    CMP_DEC(Servico.Valores.totTrib.pTotTribMun);
    CMP(Servico.Valores.totTrib.indTotTrib);
    CMP_DEC(Servico.Valores.totTrib.pTotTribSN);

    const TIBSCBSDPS& ia = a.IBSCBS;
    const TIBSCBSDPS& ib = b.IBSCBS;
    CMP(IBSCBS.finNFSe);
    CMP(IBSCBS.indFinal);
    CMP(IBSCBS.cIndOp);
    CMP(IBSCBS.tpOper);
    CMP(IBSCBS.gRefNFSe.Count());
    for (int i = 0; i < std::min(ia.gRefNFSe.Count(), ib.gRefNFSe.Count()); ++i) CMP(IBSCBS.gRefNFSe[i].refNFSe);
    CMP(IBSCBS.tpEnteGov);
    CMP(IBSCBS.indDest);
    // Documents and postal codes in this group are compared without DigitsOnly, so a sample note
    // has to hold them in the form in which they are read back.
    CMP(IBSCBS.dest.CNPJCPF);
    CMP(IBSCBS.dest.NIF);
    CMP(IBSCBS.dest.xNome);
    CMP(IBSCBS.dest.ender.endNac.cMun);
    CMP(IBSCBS.dest.ender.endNac.CEP);
    CMP(IBSCBS.dest.ender.xLgr);
    CMP(IBSCBS.dest.ender.nro);
    CMP(IBSCBS.dest.ender.xBairro);
    CMP(IBSCBS.dest.email);
    CMP(IBSCBS.imovel.inscImobFisc);
    CMP(IBSCBS.imovel.cCIB);
    CMP(IBSCBS.imovel.ender.CEP);
    CMP(IBSCBS.imovel.ender.xLgr);
    CMP(IBSCBS.imovel.ender.nro);
    CMP(IBSCBS.imovel.ender.xBairro);
    CMP(IBSCBS.valores.gReeRepRes.documentos.Count());
    // With three documents written and two read, the count line reports 3 -> 2 and the loop
    // compares the first two.
    for (int i = 0; i < std::min(ia.valores.gReeRepRes.documentos.Count(), ib.valores.gReeRepRes.documentos.Count());
         ++i) {
        CMP(IBSCBS.valores.gReeRepRes.documentos[i].dFeNacional.tipoChaveDFe);
        CMP(IBSCBS.valores.gReeRepRes.documentos[i].dFeNacional.ChaveDFe);
        CMP(IBSCBS.valores.gReeRepRes.documentos[i].fornec.CNPJCPF);
        CMP(IBSCBS.valores.gReeRepRes.documentos[i].fornec.xNome);
        CMP(IBSCBS.valores.gReeRepRes.documentos[i].dtEmiDoc);
        CMP(IBSCBS.valores.gReeRepRes.documentos[i].dtCompDoc);
        CMP(IBSCBS.valores.gReeRepRes.documentos[i].tpReeRepRes);
        CMP_DEC(IBSCBS.valores.gReeRepRes.documentos[i].vlrReeRepRes);
    }
    CMP(IBSCBS.valores.trib.gIBSCBS.CST);
    CMP(IBSCBS.valores.trib.gIBSCBS.cClassTrib);
    CMP(IBSCBS.valores.trib.gIBSCBS.cCredPres);
    CMP(IBSCBS.valores.trib.gIBSCBS.gTribRegular.CSTReg);
    CMP(IBSCBS.valores.trib.gIBSCBS.gTribRegular.cClassTribReg);
    CMP_DEC(IBSCBS.valores.trib.gIBSCBS.gDif.pDifUF);
    CMP_DEC(IBSCBS.valores.trib.gIBSCBS.gDif.pDifMun);
    CMP_DEC(IBSCBS.valores.trib.gIBSCBS.gDif.pDifCBS);
    return d;
}

#undef CMP
#undef CMP_DIG
#undef CMP_DEC

// One note to send round: preparar changes a base note that the caller has already filled, and
// versao is the version it is written in. Leaving out diferencas means that the note must come
// back with no difference at all.
struct CasoIda {
    // Serves as the key into the expected differences and as the trace label of a failure. Only
    // the pointer is kept, so the text must outlive the case.
    const char* nome;
    TVersaoNFSe versao;
    std::function<void(TNFSe&)> preparar;
    // The fields that the layout changes one way, as the comparison prints them.
    std::vector<std::string> diferencas = {};
};

// The notes of the DPS writer's table, with what each changes one way, and the notes of this test alone.
const std::vector<CasoIda>& Casos() {
    // Built once, on the first call, and shared by the tests. If the lambda throws, the static
    // stays uninitialised and the next call tries again.
    static const std::vector<CasoIda> casos = [] {
        // Keyed by note name. Each list must follow the order in which CompararDps visits the
        // fields, so vRetIRRF comes before vTotTribFed, and that before vTotTribMun.
        std::map<std::string, std::vector<std::string>> diferencas = {
            {"MEI",
             {"Servico.Valores.tribFed.vRetIRRF: 10 -> 0", "Servico.Valores.totTrib.vTotTribFed: 201.3 -> 0",
              "Servico.Valores.totTrib.vTotTribMun: 75 -> 0"}},
            {"SimplesNacionalMEEPP",
             {"Servico.Valores.totTrib.vTotTribFed: 201.3 -> 0", "Servico.Valores.totTrib.vTotTribMun: 75 -> 0"}},
        };
        std::vector<CasoIda> r;
        for (const auto& c : testes::CasosRepresentativos()) {
            CasoIda caso{c.nome, c.versao, c.preparar};
            // An entry is removed once its note has taken it, so whatever remains after the loop
            // belongs to no note in the table.
            if (auto d = diferencas.find(c.nome); d != diferencas.end()) {
                caso.diferencas = d->second;
                diferencas.erase(d);
            }
            r.push_back(caso);
        }
        // A renamed or dropped note must not leave its expected differences silently unchecked.
        if (!diferencas.empty())
            throw std::logic_error("differences for a note not in the table: " + diferencas.begin()->first);
        // Added after the leftover check because this note is not in the shared table and brings
        // its own expected line. The series loses its leading zeros on the way, so "00001" is read
        // as "1".
        r.push_back({"SerieComZeros", TVersaoNFSe::ve101, [](TNFSe& n) { n.IdentificacaoRps.Serie = "00001"; },
                     {"IdentificacaoRps.Serie: \"00001\" -> \"1\""}});
        return r;
    }();
    return casos;
}

// Keeps the two providers and the town table alive for the writers and readers, which are created
// anew for each note and refer to them.
class IdaEVolta : public ::testing::Test {
protected:
    // Each section is named by a municipality code and gives the town's name and state. The reader
    // receives this table through IniParams.
    IdaEVolta() : municipios(IniFile::FromText("[4106902]\nNome=Curitiba\nUF=PR\n[3550308]\nNome=São Paulo\nUF=SP\n")) {}
    void SetUp() override {
        // The time zone setting is global, so the current one is saved before it is replaced. With
        // a fixed -03:00 the dates written and read do not depend on the machine running the test.
        fuso_ = GetTimeZoneSettings();
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
    }
    // Also runs after a failed assertion in the test body, so the fixed zone does not leak into
    // later tests.
    void TearDown() override { SetTimeZoneSettings(fuso_); }

    std::string Escrever(TNFSe& nota, TVersaoNFSe versao, TLeiauteNacional leiaute = TLeiauteNacional::lnac20260209) {
        TNFSeW_PadraoNacional w(escrita);
        // The writer works on the caller's note through a pointer, so the note must stay alive
        // until GerarXml has returned.
        w.NFSe = &nota;
        w.VersaoNFSe = versao;
        w.Leiaute = leiaute;
        w.Ambiente = TNorqTipoAmbiente::taHomologacao;
        // This code is what a note with an empty cLocEmi gets as its place of issue, which is why
        // CompararDps skips that field for such a note.
        w.CodMunEmit = 4106902;
        w.CNPJEmitente = nota.Prestador.IdentificacaoPrestador.CpfCnpj;
        // A "|" in a note's text therefore stands for a line break when the XML is written.
        w.Opcoes().QuebraLinha = "|";
        // A fatal ASSERT cannot be used in a function that returns a value. After a failure the
        // XML is still returned, so the comparison that follows shows how far the writing got.
        EXPECT_TRUE(w.GerarXml());
        return w.Document().Xml();
    }

    // Expects a DPS standing alone: the type check at the end fails for an issued note. Pass a
    // fresh note, since a value left from an earlier reading could hide a field that was not read.
    void Ler(const std::string& xml, TNFSe& nota) {
        TNFSeR_PadraoNacional r(leitura);
        r.NFSe = &nota;
        r.IniParams = &municipios;
        r.ParamsTab({"[010101]", "Descricao=Análise e desenvolvimento de sistemas."});
        r.Arquivo = xml;
        EXPECT_TRUE(r.LerXml());
        EXPECT_EQ(r.tpXML, TtpXML::txmlRPS);
    }

    // The writer and the reader get separate providers, so configuration changed on one side
    // cannot reach the other.
    testes::TProvedorDuplo escrita;
    teste::TProvedorLeitura leitura;
    IniFile municipios;
    TTimeZoneSettings fuso_;
};

TEST_F(IdaEVolta, EveryNoteOfTheWritersTableReadsBackToTheSameValues) {
    for (const CasoIda& caso : Casos()) {
        SCOPED_TRACE(caso.nome);
        // This local note hides the fixture's provider of the same name inside the test. Escrever
        // is a member of the fixture and still uses the provider.
        TNFSe escrita;
        // The base note must be filled first, because preparar only adjusts what is already there.
        testes::NotaBase(escrita);
        caso.preparar(escrita);
        const std::string xml = Escrever(escrita, caso.versao);
        TNFSe lida;
        Ler(xml, lida);
        std::string esperado;
        for (const auto& l : caso.diferencas) esperado += l + "\n";
        // The whole text is compared, so an expected difference that no longer occurs fails the
        // test just as a new one does. The XML is printed on failure.
        EXPECT_EQ(CompararDps(escrita, lida).Texto(), esperado) << xml;
    }
}

// The same notes in the layout of 20/10/2026 read back to the same values too.
TEST_F(IdaEVolta, EveryNoteReadsBackInTheLayoutOf20261020) {
    for (const CasoIda& caso : Casos()) {
        // Only the ve101 notes are written in this layout; the others are covered by the test
        // above.
        if (caso.versao != TVersaoNFSe::ve101) continue;
        SCOPED_TRACE(caso.nome);
        TNFSe escrita;
        testes::NotaBase(escrita);
        caso.preparar(escrita);
        // The layout is given to the writer alone. Ler takes no such argument, so the reader has
        // to cope with the XML as it finds it.
        const std::string xml = Escrever(escrita, caso.versao, TLeiauteNacional::lnac20261020);
        TNFSe lida;
        Ler(xml, lida);
        std::string esperado;
        for (const auto& l : caso.diferencas) esperado += l + "\n";
        EXPECT_EQ(CompararDps(escrita, lida).Texto(), esperado) << xml;
    }
}

// Wraps a written DPS in a hand-made issued note. The DPS fields must read as they do when it
// stands alone, and the fields of the envelope must reach the model as well.
TEST_F(IdaEVolta, TheDpsInsideTheIssuedNoteReadsTheSame) {
    TNFSe escrita;
    testes::NotaBase(escrita);
    testes::GrupoIBSCBSCompleto(escrita);
    std::string dps = Escrever(escrita, TVersaoNFSe::ve101);
    // An XML declaration is allowed only at the very start of a document, so it is cut before the
    // DPS is embedded. The rfind from position 0 tests for a prefix, and the + 2 also removes the
    // closing "?>".
    if (dps.rfind("<?xml", 0) == 0) dps.erase(0, dps.find("?>") + 2);
    // The envelope's figures agree with each other: 5.00 percent of a base of 1500.00 is 75.00.
    const std::string xml =
        "<NFSe versao=\"1.01\" xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe Id=\"NFS4106902211222333000181"
        "000000000004226010000000001\"><xLocEmi>Curitiba</xLocEmi><nNFSe>42</nNFSe><cLocIncid>4106902</cLocIncid>"
        "<xLocIncid>Curitiba</xLocIncid><emit><CNPJ>11222333000181</CNPJ><IM>1234567</IM>"
        "<xNome>EMPRESA TESTE TALVANE LTDA</xNome><enderNac><xLgr>Rua XV de Novembro</xLgr><nro>1000</nro>"
        "<xBairro>Centro</xBairro><cMun>4106902</cMun><UF>PR</UF><CEP>80020310</CEP></enderNac></emit>"
        "<valores><vBC>1500.00</vBC><pAliqAplic>5.00</pAliqAplic><vISSQN>75.00</vISSQN><vLiq>1500.00</vLiq></valores>" +
        dps + "</infNFSe></NFSe>";

    // Ler is not used here because it expects the document type of a lone DPS, and this one must
    // be recognised as an issued note.
    TNFSeR_PadraoNacional r(leitura);
    TNFSe lida;
    r.NFSe = &lida;
    r.IniParams = &municipios;
    r.Arquivo = xml;
    // Fatal, because the checks below would mean nothing on a note that was not read.
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.tpXML, TtpXML::txmlNFSe);
    EXPECT_EQ(CompararDps(escrita, lida).Texto(), "");
    EXPECT_EQ(lida.Numero, "42");
    // CompararDps skips the name and address when the provider is the issuer, so they are checked
    // here against the emit group.
    EXPECT_EQ(lida.Prestador.RazaoSocial, "EMPRESA TESTE TALVANE LTDA");
    // The emit group holds the code 4106902 but no town name, so the name has to come from outside
    // that group.
    EXPECT_EQ(lida.Prestador.Endereco.xMunicipio, "Curitiba");
    EXPECT_DOUBLE_EQ(lida.Servico.Valores.ValorLiquidoNfse, 1500);
    EXPECT_EQ(lida.infNFSe.UFLocEmi, "PR");
}

}  // namespace
}  // namespace talvane
