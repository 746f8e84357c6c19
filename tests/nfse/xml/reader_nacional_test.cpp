/*
 * Runs the national-standard reader over whole XML documents and compares the resulting TNFSe, its
 * document type and any error message. Ler builds a new reader for a reading and hands it the
 * municipality list, the service table and the text; ErroAoLer turns a raised exception into its
 * message. The helpers Dps, NFSe and Valores nest fragments into complete documents. Reading adds
 * to the model without clearing it, so tests that loop over cases mostly use a fresh TNFSe per
 * case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "infra/exceptions.h"
#include "nfse/xml/nfse_reader_nacional.h"
#include "platform/datetime.h"
#include "tests/nfse/xml/reader_provider.h"
#include "tests/support/project_files.h"

namespace talvane {
namespace {

// INI text with one section per municipality, keyed by its seven-digit code. A code without a
// section, such as 9999999 in a test below, exercises the failed look-up.
const char* const kMunicipios =
    "[1400159]\nNome=Bonfim\nUF=RR\n"
    "[3550308]\nNome=São Paulo\nUF=SP\n"
    "[4106902]\nNome=Curitiba\nUF=PR\n";

// Shares the provider, the municipality list and one note among the readings of a test, while the
// reader itself lives for a single call of Ler. A test may replace municipios between readings,
// because Ler passes its address again each time.
class LeitorNacional : public ::testing::Test {
protected:
    LeitorNacional() : municipios(IniFile::FromText(kMunicipios)) {}

    // One reader per reading, as the provider does.
    void Ler(const std::string& xml) { Ler(xml, nota); }
    void Ler(const std::string& xml, TNFSe& alvo) {
        TNFSeR_PadraoNacional leitor(provedor);
        leitor.NFSe = &alvo;
        leitor.IniParams = &municipios;
        // Lines of the service table in INI form, a section per service code. Section 1401 is what
        // the structured item text in a later test resolves to; 140101 has no section, so its
        // description must come from elsewhere.
        leitor.ParamsTab({"[010101]", "Descricao=Análise e desenvolvimento de sistemas.", "[1401]",
                          "Descricao=Lubrificacao"});
        leitor.Arquivo = xml;
        // A false return is recorded as a failure but the method goes on; an exception leaves at
        // once, so tipo and lido then keep what the previous reading gave them.
        EXPECT_TRUE(leitor.LerXml());
        tipo = leitor.tpXML;
        // Taken after the reading, so this is the reader's own copy of the text rather than the
        // argument.
        lido = leitor.Arquivo;
    }

    std::string ErroAoLer(const std::string& xml) {
        // Reads into the fixture's nota and catches std::exception, which covers parser errors as
        // well as the project's own, so a partly read note can remain after a failure.
        try {
            Ler(xml);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(sem erro)";
    }

    teste::TProvedorLeitura provedor;
    IniFile municipios;
    TNFSe nota;
    // Starts at a value that no test expects, so a reading that failed to set the type could not
    // pass unnoticed.
    TtpXML tipo = TtpXML::txmlEspelho;
    std::string lido;
};

// Builds a standalone DPS around the given children. The Id is fixed and ends in number 42, so it
// does not follow an nDPS passed in corpo; a test about the Id has to write its own document.
std::string Dps(const std::string& corpo, const std::string& antes = "") {
    return "<DPS versao=\"1.01\" xmlns=\"http://www.sped.fazenda.gov.br/nfse\">" + antes +
           "<infDPS Id=\"DPS355030821122233300018100001000000000000042\">" + corpo + "</infDPS></DPS>";
}

// The DPS goes inside infNFSe, after the note's own fields, which is where the reader finds it in
// an issued note. Both elements declare the same namespace.
std::string NFSe(const std::string& infNFSe, const std::string& dps) {
    return "<NFSe versao=\"1.01\" xmlns=\"http://www.sped.fazenda.gov.br/nfse\">"
           "<infNFSe Id=\"NFS35503082211222333000181000000000004225010000000001\">" +
           infNFSe + dps + "</infNFSe></NFSe>";
}

// The service value is always 1000.00, the starting point of the net values expected by tests that
// use this helper.
std::string Valores(const std::string& trib, const std::string& antes = "") {
    return "<valores><vServPrest><vServ>1000.00</vServ></vServPrest>" + antes + "<trib>" + trib + "</trib></valores>";
}

TEST_F(LeitorNacional, TheRestrictedEnvironmentSampleReads) {
    TALVANE_SHARED_SAMPLE(amostra, "nfse-v1.00-restricted-2022.xml");
    // Binary mode keeps the bytes as they are on disk. A text-mode read could translate line
    // breaks on some platforms, and the last check of this test looks for them.
    std::ifstream f(amostra, std::ios::binary);
    ASSERT_TRUE(f);
    std::stringstream s;
    s << f.rdbuf();
    Ler(s.str());

    EXPECT_EQ(tipo, TtpXML::txmlNFSe);
    EXPECT_EQ(nota.tpXML, TtpXML::txmlNFSe);
    EXPECT_EQ(nota.Numero, "2");
    EXPECT_EQ(nota.infNFSe.ID, "14001591201761135000132000000000000022097781063609");
    EXPECT_EQ(nota.CodigoVerificacao, nota.infNFSe.ID);
    EXPECT_EQ(nota.infNFSe.xLocEmi, "Bonfim");
    EXPECT_EQ(nota.infNFSe.cLocIncid, 1400159);
    EXPECT_EQ(nota.infNFSe.ambGer, TambGer::agSistemaNacional);
    EXPECT_EQ(nota.infNFSe.cStat, 100);
    EXPECT_EQ(nota.infNFSe.nDFSe, "540");
    EXPECT_EQ(nota.infNFSe.verAplic, "Testes_0.1.0");
    EXPECT_DOUBLE_EQ(nota.DataEmissao, EncodeDateTime(2022, 9, 28, 17, 7, 52, 0));
    EXPECT_EQ(nota.infNFSe.UFLocEmi, "RR");

    // issuer, from emit over the DPS's provider data
    EXPECT_EQ(nota.Prestador.IdentificacaoPrestador.CpfCnpj, "01761135000132");
    EXPECT_EQ(nota.Prestador.IdentificacaoPrestador.InscricaoMunicipal, "01761135000132");
    EXPECT_EQ(nota.Prestador.RazaoSocial, "LW SOFTWARES LTDA");
    EXPECT_EQ(nota.Prestador.Endereco.Endereco, "RUA A");
    EXPECT_EQ(nota.Prestador.Endereco.CodigoMunicipio, "1400159");
    EXPECT_EQ(nota.Prestador.Endereco.xMunicipio, "Bonfim");
    EXPECT_EQ(nota.Prestador.Endereco.UF, "RR");
    EXPECT_EQ(nota.Prestador.Endereco.CEP, "69380000");
    EXPECT_EQ(nota.OptanteSN, TOptanteSN::osnOptanteMEEPP);
    EXPECT_EQ(nota.RegimeApuracaoSN, TRegimeApuracaoSN::raFederaisMunicipalpeloSN);
    EXPECT_EQ(nota.RegimeEspecialTributacao, TnfseRegimeEspecialTributacao::retNenhum);

    // the taker: the sample names none
    EXPECT_EQ(nota.Tomador.IdentificacaoTomador.CpfCnpj, "");
    EXPECT_EQ(nota.Tomador.RazaoSocial, "");

    // embedded DPS
    EXPECT_EQ(nota.InfID.ID, "140015920176113500013200900000000000000003");
    EXPECT_EQ(nota.IdentificacaoRps.Serie, "900");
    EXPECT_EQ(nota.IdentificacaoRps.Numero, "3");
    EXPECT_EQ(nota.Producao, TnfseSimNao::snNao);
    EXPECT_DOUBLE_EQ(nota.Competencia, EncodeDate(2022, 9, 28));
    EXPECT_EQ(nota.verAplic, "EmissorWeb_1.0.0.0");
    EXPECT_EQ(nota.cLocEmi, "1400159");
    EXPECT_EQ(nota.Servico.ItemListaServico, "010101");
    EXPECT_EQ(nota.Servico.xItemListaServico, "Análise e desenvolvimento de sistemas.");
    // Joins the municipality's name and its state with a slash; both come from the list here,
    // which names 1400159 as Bonfim, RR.
    EXPECT_EQ(nota.Servico.MunicipioPrestacaoServico, "Bonfim/RR");
    EXPECT_EQ(nota.Servico.Discriminacao.substr(0, 11), "teste teste");
    EXPECT_EQ(nota.Servico.ItemServico.Count(), 0);

    // values, the older federal group "tribNac" included
    const TValores& v = nota.Servico.Valores;
    EXPECT_DOUBLE_EQ(v.ValorServicos, 999999999.99);
    EXPECT_DOUBLE_EQ(v.DescontoIncondicionado, 9999999.99);
    EXPECT_DOUBLE_EQ(v.DescontoCondicionado, 9.99);
    EXPECT_EQ(v.tribMun.tribISSQN, TtribISSQN::tiOperacaoTributavel);
    EXPECT_EQ(v.IssRetido, TnfseSituacaoTributaria::stNormal);
    EXPECT_DOUBLE_EQ(v.ValorInss, 8.99);
    EXPECT_DOUBLE_EQ(v.ValorIr, 9.99);
    EXPECT_DOUBLE_EQ(v.ValorCsll, 9.99);
    // The sum of the three values above: 8.99 + 9.99 + 9.99 = 28.97.
    EXPECT_DOUBLE_EQ(v.RetencoesFederais, 28.97);
    EXPECT_DOUBLE_EQ(v.ValorLiquidoNfse, 989999961.04);
    // The total takes both discounts off the services, 989999990.01, and leaves the retentions in.
    // The net value above is that amount less 28.97, which gives 989999961.04.
    EXPECT_DOUBLE_EQ(v.ValorTotalNotaFiscal, 999999999.99 - 9.99 - 9999999.99);
    EXPECT_DOUBLE_EQ(v.totTrib.pTotTribSN, 0.01);
    EXPECT_EQ(v.totTrib.indTotTrib, TindTotTrib::indSim);
    EXPECT_EQ(nota.infNFSe.IBSCBS.cLocalidadeIncid, 1400159);
    EXPECT_EQ(nota.infNFSe.IBSCBS.xLocalidadeIncid, "Bonfim");
    // the text as parsed keeps the document's own line breaks
    EXPECT_NE(lido.find('\n'), std::string::npos);
}

// A municipality the list does not name takes the name the NFS-e gives that place.
TEST_F(LeitorNacional, PlaceNamesFallBackOnTheNFSeOwnNames) {
    TALVANE_SHARED_SAMPLE(amostra, "nfse-v1.00-restricted-2022.xml");
    std::ifstream f(amostra, std::ios::binary);
    ASSERT_TRUE(f);
    std::stringstream s;
    s << f.rdbuf();
    // Each row gives a municipality list and the names expected with it. Without an entry for
    // 1400159 the place name survives, but the place of service loses its state and ends in a bare
    // slash.
    const struct {
        const char* nome;
        const char* lista;
        const char* municipio;
        const char* uf;
        const char* servico;
    } casos[] = {
        {"listed", kMunicipios, "Bonfim", "RR", "Bonfim/RR"},
        {"empty list", "", "Bonfim", "RR", "Bonfim/"},  // the state from the address group itself
        {"other names only", "[3550308]\nNome=São Paulo\nUF=SP\n", "Bonfim", "RR", "Bonfim/"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        municipios = IniFile::FromText(c.lista);
        // A fresh note per case: names left by the first row would otherwise make the later rows
        // pass or fail for the wrong reason.
        TNFSe n;
        Ler(s.str(), n);
        EXPECT_EQ(n.Prestador.Endereco.xMunicipio, c.municipio);
        EXPECT_EQ(n.Prestador.Endereco.UF, c.uf);
        EXPECT_EQ(n.infNFSe.emit.Endereco.xMunicipio, c.municipio);
        EXPECT_EQ(n.Servico.MunicipioPrestacaoServico, c.servico);
        // Expected to be RR for all three lists, so the issuer's state must not depend on the list
        // naming the place.
        EXPECT_EQ(n.infNFSe.UFLocEmi, "RR");
    }
}

// Feeds the reader truncated and corrupted copies of a real document. A std::exception is an
// accepted outcome; another exception type, a crash or a false return from LerXml fails the test.
TEST_F(LeitorNacional, DamagedCopiesOfTheSampleEitherReadOrRaise) {
    TALVANE_SHARED_SAMPLE(arquivoAmostra, "nfse-v1.00-restricted-2022.xml");
    std::ifstream f(arquivoAmostra, std::ios::binary);
    ASSERT_TRUE(f);
    std::stringstream s;
    s << f.rdbuf();
    const std::string amostra = s.str();
    auto tentar = [&](const std::string& texto) {
        TNFSe n;
        try {
            Ler(texto, n);
        } catch (const std::exception&) {
            // any clear exception will do; the sanitizers watch for anything worse
        }
    };
    // Cuts the text at 0, 13, 26 and so on, so the empty document is covered as well as cuts
    // inside tags, attributes and texts.
    for (std::size_t corte = 0; corte < amostra.size(); corte += 13) tentar(amostra.substr(0, corte));
    // A fixed seed makes the sequence of damage the same in every run, so a failing copy can be
    // reproduced.
    std::uint32_t semente = 12345;
    for (int i = 0; i < 300; ++i) {
        std::string t = amostra;
        for (int j = 0; j < 3; ++j) {
            // Unsigned 32-bit arithmetic wraps around by definition, and that wrap is the modulus
            // of this generator. A signed type here would overflow with undefined behaviour.
            semente = semente * 1664525u + 1013904223u;
            // The remainder keeps the position inside the text, which must not be empty, since a
            // size of zero would divide by zero.
            const std::size_t pos = semente % t.size();
            const char trocas[] = {'<', '>', '&', '/', '"', '\0', 'x', ';'};
            // sizeof gives the number of choices because the elements are single bytes. The shift
            // takes the choice from higher bits than the low ones, whose pattern repeats quickly
            // in such a generator. A zero byte is stored like any other and leaves the length
            // unchanged.
            t[pos] = trocas[(semente >> 16) % sizeof trocas];
        }
        tentar(t);
    }
}

// An issued note with its DPS embedded, used by the test that follows. It is a raw string, so \n
// inside a text is a backslash and a letter, not a line break. emit and prest carry different
// CNPJs, names and phones, which lets the checks tell the two sources apart. IBSCBS occurs twice,
// once directly under infNFSe and once under infDPS, and the two are read into different parts of
// the model.
const char* const kNFSe101 = R"(<?xml version="1.0" encoding="UTF-8"?>
<NFSe versao="1.01" xmlns="http://www.sped.fazenda.gov.br/nfse">
 <infNFSe Id="NFS35503082211222333000181000000000004225010000000001">
  <xLocEmi>São Paulo</xLocEmi><xLocPrestacao>Curitiba</xLocPrestacao><nNFSe>42</nNFSe>
  <cLocIncid>4106902</cLocIncid><xLocIncid>Curitiba</xLocIncid>
  <xTribNac>Lubrificação, limpeza, lustração</xTribNac><xTribMun>Municipal</xTribMun><xNBS>NBS x</xNBS>
  <verAplic>SefinNac_1.5</verAplic><ambGer>2</ambGer><tpEmis>1</tpEmis><procEmi>2</procEmi><cStat>100</cStat>
  <dhProc>2026-01-10T09:30:00-03:00</dhProc><nDFSe>123456</nDFSe>
  <emit><CNPJ>11222333000181</CNPJ><IM>5566</IM><xNome>Empresa &amp; Filhos &lt;Ltda&gt;</xNome>
   <xFant>Empresa</xFant><enderNac><xLgr>Rua B</xLgr><nro>200</nro><xCpl>Sala 3</xCpl><xBairro>Centro</xBairro>
   <cMun>3550308</cMun><UF>SP</UF><CEP>01001000</CEP></enderNac><fone>1133334444</fone><email>a@b.com</email></emit>
  <valores><vCalcDR>10.00</vCalcDR><tpBM>2</tpBM><vCalcBM>5.00</vCalcBM><vBC>900.00</vBC><pAliqAplic>2.00</pAliqAplic>
   <vISSQN>18.00</vISSQN><vTotalRet>48.00</vTotalRet><vLiq>942.00</vLiq><xOutInf>Linha 1\nLinha 2</xOutInf></valores>
  <IBSCBS><cLocalidadeIncid>4106902</cLocalidadeIncid><xLocalidadeIncid>Curitiba</xLocalidadeIncid>
   <pRedutor>10.00</pRedutor>
   <valores><vBC>900.00</vBC><vCalcReeRepRes>5.00</vCalcReeRepRes>
    <uf><pIBSUF>0.10</pIBSUF><pRedAliqUF>1.00</pRedAliqUF><pAliqEfetUF>0.09</pAliqEfetUF></uf>
    <mun><pIBSMun>0.50</pIBSMun><pRedAliqMun>2.00</pRedAliqMun><pAliqEfetMun>0.49</pAliqEfetMun></mun>
    <fed><pCBS>0.90</pCBS><pRedAliqCBS>3.00</pRedAliqCBS><pAliqEfetCBS>0.87</pAliqEfetCBS></fed></valores>
   <totCIBS><vTotNF>960.00</vTotNF>
    <gIBS><vIBSTot>5.31</vIBSTot><gIBSCredPres><pCredPresIBS>1.00</pCredPresIBS><vCredPresIBS>0.05</vCredPresIBS></gIBSCredPres>
     <gIBSUFTot><vDifUF>0.01</vDifUF><vIBSUF>0.81</vIBSUF></gIBSUFTot><gIBSMunTot><vDifMun>0.02</vDifMun><vIBSMun>4.50</vIBSMun></gIBSMunTot></gIBS>
    <gCBS><gCBSCredPres><pCredPresCBS>2.00</pCredPresCBS><vCredPresCBS>0.16</vCredPresCBS></gCBSCredPres>
     <vDifCBS>0.03</vDifCBS><vCBS>7.83</vCBS></gCBS>
    <gTribRegular><pAliqEfeRegIBSUF>0.11</pAliqEfeRegIBSUF><vTribRegIBSUF>0.99</vTribRegIBSUF>
     <pAliqEfeRegIBSMun>0.51</pAliqEfeRegIBSMun><vTribRegIBSMun>4.59</vTribRegIBSMun>
     <pAliqEfeRegCBS>0.91</pAliqEfeRegCBS><vTribRegCBS>8.19</vTribRegCBS></gTribRegular>
    <gTribCompraGov><pIBSUF>0.12</pIBSUF><vIBSUF>1.08</vIBSUF><pIBSMun>0.52</pIBSMun><vIBSMun>4.68</vIBSMun>
     <pCBS>0.92</pCBS><vCBS>8.28</vCBS></gTribCompraGov></totCIBS></IBSCBS>
  <DPS versao="1.01" xmlns="http://www.sped.fazenda.gov.br/nfse">
   <infDPS Id="DPS355030821122233300018100001000000000000042">
    <tpAmb>1</tpAmb><dhEmi>2026-01-10T09:00:00-03:00</dhEmi><verAplic>Talvane 1.0</verAplic><serie>1</serie>
    <nDPS>42</nDPS><dCompet>2026-01-10</dCompet><tpEmit>1</tpEmit><cLocEmi>3550308</cLocEmi>
    <subst><chSubstda>35503082211222333000181000000000004125010000000009</chSubstda><cMotivo>99</cMotivo>
     <xMotivo>Troca de valores</xMotivo></subst>
    <prest><CNPJ>99888777000166</CNPJ><IM>9999</IM><xNome>Nome da DPS</xNome><fone>11999999999</fone>
     <regTrib><opSimpNac>1</opSimpNac><regEspTrib>6</regEspTrib></regTrib></prest>
    <toma><CPF>12345678909</CPF><xNome>João da Silva</xNome>
     <end><endNac><cMun>4106902</cMun><CEP>80000000</CEP></endNac><xLgr>Av. C</xLgr><nro>1</nro><xBairro>Batel</xBairro></end>
     <fone>41988887777</fone><email>joao@x.com</email></toma>
    <interm><NIF>X123</NIF><xNome>Foreign Agent</xNome>
     <end><endExt><cPais>US</cPais><cEndPost>10001</cEndPost><xCidade>New York</xCidade><xEstProvReg>NY</xEstProvReg></endExt>
     <xLgr>5th Ave</xLgr><nro>10</nro></end></interm>
    <serv><locPrest><cLocPrestacao>4106902</cLocPrestacao></locPrest>
     <cServ><cTribNac>140101</cTribNac><cTribMun>001</cTribMun><xDescServ>Troca de óleo\nFiltro &lt;novo&gt;</xDescServ>
      <cNBS>123456789</cNBS><cIntContrib>ABC</cIntContrib></cServ>
     <comExt><mdPrestacao>1</mdPrestacao><vincPrest>0</vincPrest><tpMoeda>220</tpMoeda><vServMoeda>190.50</vServMoeda>
      <mecAFComexP>01</mecAFComexP><mecAFComexT>02</mecAFComexT><movTempBens>1</movTempBens><nDI>DI1</nDI><nRE>RE1</nRE><mdic>1</mdic></comExt>
     <obra><cObra>OBRA1</cObra><inscImobFisc>IMOB</inscImobFisc><end><CEP>80000001</CEP><xLgr>Rua Obra</xLgr><nro>5</nro></end></obra>
     <atvEvento><xNome>Feira</xNome><dtIni>2026-01-01</dtIni><dtFim>2026-01-05</dtFim><idAtvEvt>EV1</idAtvEvt></atvEvento>
     <explRod><categVeic>02</categVeic><nEixos>3</nEixos><rodagem>2</rodagem><sentido>N</sentido><placa>ABC1D23</placa>
      <codAcessoPed>P1</codAcessoPed><codContrato>C1</codContrato></explRod>
     <infoCompl><idDocTec>DT</idDocTec><docRef>REF</docRef><xPed>PED1</xPed><gItemPed><xItemPed>1</xItemPed><xItemPed>2</xItemPed></gItemPed>
      <xInfComp>Obs\nfinal</xInfComp></infoCompl></serv>
    <valores><vServPrest><vReceb>1000.00</vReceb><vServ>1000.00</vServ></vServPrest>
     <vDescCondIncond><vDescIncond>10.00</vDescIncond><vDescCond>0.00</vDescCond></vDescCondIncond>
     <vDedRed><documentos><docDedRed><chNFSe>35503082211222333000181000000000004125010000000009</chNFSe><tpDedRed>2</tpDedRed>
      <dtEmiDoc>2026-01-02</dtEmiDoc><vDedutivelRedutivel>100.00</vDedutivelRedutivel><vDeducaoReducao>10.00</vDeducaoReducao>
      <fornec><CNPJ>44555666000177</CNPJ><xNome>Fornecedor</xNome><end><endNac><cMun>3550308</cMun><CEP>01001001</CEP></endNac>
       <xLgr>Rua F</xLgr><nro>9</nro></end></fornec></docDedRed>
      <docDedRed><NFNFS><nNFS>77</nNFS><modNFS>1</modNFS><serieNFS>A</serieNFS></NFNFS><tpDedRed>99</tpDedRed>
       <xDescOutDed>Outra</xDescOutDed><dtEmiDoc>2026-01-03</dtEmiDoc><vDedutivelRedutivel>5.00</vDedutivelRedutivel>
       <vDeducaoReducao>5.00</vDeducaoReducao></docDedRed></documentos></vDedRed>
     <trib><tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>2</tpRetISSQN><pAliq>2.00</pAliq></tribMun>
      <tribFed><piscofins><CST>01</CST><vBCPisCofins>900.00</vBCPisCofins><pAliqPis>0.65</pAliqPis><pAliqCofins>3.00</pAliqCofins>
       <vPis>5.85</vPis><vCofins>27.00</vCofins><tpRetPisCofins>2</tpRetPisCofins></piscofins>
       <vRetCP>1.00</vRetCP><vRetIRRF>2.00</vRetIRRF><vRetCSLL>3.00</vRetCSLL></tribFed>
      <totTrib><vTotTrib><vTotTribFed>10.00</vTotTribFed><vTotTribEst>0.00</vTotTribEst><vTotTribMun>18.00</vTotTribMun></vTotTrib></totTrib></trib></valores>
    <IBSCBS><finNFSe>0</finNFSe><indFinal>1</indFinal><cIndOp>100301</cIndOp><tpOper>1</tpOper>
     <gRefNFSe><refNFSe> 35503082211222333000181000000000004125010000000009 </refNFSe><refNFSe>K2</refNFSe></gRefNFSe>
     <tpEnteGov>4</tpEnteGov><indDest>1</indDest>
     <dest><CNPJ>55666777000188</CNPJ><xNome>Destinatário</xNome><end><endNac><cMun>4106902</cMun><CEP>80000002</CEP></endNac>
      <xLgr>Rua D</xLgr><nro>4</nro></end><fone>4130303030</fone><email>d@x.com</email></dest>
     <imovel><inscImobFisc>IM1</inscImobFisc><cCIB>CIB1</cCIB><end><CEP>80000003</CEP><xLgr>Rua I</xLgr><nro>8</nro></end></imovel>
     <valores><gReeRepRes><documentos><dFeNacional><tipoChaveDFe>1</tipoChaveDFe><chaveDFe>CH1</chaveDFe></dFeNacional>
       <fornec><CPF>12345678909</CPF><xNome>Forn</xNome></fornec><dtEmiDoc>2026-01-04</dtEmiDoc><dtCompDoc>2026-01-05</dtCompDoc>
       <tpReeRepRes>02</tpReeRepRes><vlrReeRepRes>12.34</vlrReeRepRes></documentos></gReeRepRes>
      <trib><gIBSCBS><CST>200</CST><cClassTrib>200001</cClassTrib><cCredPres>01</cCredPres>
       <gTribRegular><CSTReg>000</CSTReg><cClassTribReg>000001</cClassTribReg></gTribRegular>
       <gDif><pDifUF>1.00</pDifUF><pDifMun>2.00</pDifMun><pDifCBS>3.00</pDifCBS></gDif></gIBSCBS></trib></valores></IBSCBS>
   </infDPS>
  </DPS>
 </infNFSe>
</NFSe>)";

// Checks the long document above group by group. Many expected values differ between similar
// elements, so changing a number in the XML means tracing which fields are derived from it, above
// all vISSQN, vTotalRet, vCalcDR and the substitution key.
TEST_F(LeitorNacional, AnIssuedNoteWithItsIbsCbsGroupsReads) {
    provedor.ConfigWebServices();  // no link pattern: the link comes from the model's own rule
    Ler(kNFSe101);
    EXPECT_EQ(tipo, TtpXML::txmlNFSe);

    // A: the issued note
    EXPECT_EQ(nota.Numero, "42");
    EXPECT_EQ(nota.infNFSe.xLocPrestacao, "Curitiba");
    EXPECT_EQ(nota.infNFSe.xTribMun, "Municipal");
    EXPECT_EQ(nota.infNFSe.procEmi, TprocEmi::peWebFisco);
    // Comes from cLocIncid, the place where the tax is due, not from cLocEmi, which is 3550308 in
    // this document.
    EXPECT_EQ(nota.Servico.MunicipioIncidencia, 4106902);
    EXPECT_EQ(nota.Servico.xMunicipioIncidencia, "Curitiba");
    EXPECT_EQ(nota.infNFSe.UFLocEmi, "SP");

    // B: emit wins over the DPS's provider, regTrib still from the DPS
    EXPECT_EQ(nota.infNFSe.emit.RazaoSocial, "Empresa & Filhos <Ltda>");
    EXPECT_EQ(nota.Prestador.RazaoSocial, "Empresa & Filhos <Ltda>");
    EXPECT_EQ(nota.Prestador.IdentificacaoPrestador.CpfCnpj, "11222333000181");
    EXPECT_EQ(nota.Prestador.Endereco.xMunicipio, "São Paulo");
    EXPECT_EQ(nota.Prestador.Contato.Telefone, "1133334444");
    EXPECT_EQ(nota.Prestador.NomeFantasia, "Empresa");
    EXPECT_EQ(nota.OptanteSN, TOptanteSN::osnNaoOptante);
    // regEspTrib 6 appears only in prest, because emit has no regTrib group: the provider's data
    // is therefore a mix of both elements.
    EXPECT_EQ(nota.RegimeEspecialTributacao, TnfseRegimeEspecialTributacao::retSociedadeProfissionais);

    // C and the derived values: ISS retained by the taker
    const TValores& v = nota.Servico.Valores;
    EXPECT_EQ(nota.infNFSe.valores.tpBM, "2");
    EXPECT_DOUBLE_EQ(nota.infNFSe.valores.vCalcBM, 5);
    EXPECT_DOUBLE_EQ(v.BaseCalculo, 900);
    EXPECT_DOUBLE_EQ(v.Aliquota, 2);
    EXPECT_DOUBLE_EQ(v.ValorIss, 18);
    EXPECT_EQ(v.IssRetido, TnfseSituacaoTributaria::stRetencao);
    // tpRetISSQN 2 means the tax is retained, so the whole vISSQN of 18.00 counts as retained.
    EXPECT_DOUBLE_EQ(v.ValorIssRetido, 18);
    // With vTotalRet present, the federal part is what remains of it after the retained ISS: 48.00
    // - 18.00 = 30. The separate vRet fields are not added up in this case.
    EXPECT_DOUBLE_EQ(v.RetencoesFederais, 30);
    EXPECT_DOUBLE_EQ(v.ValorLiquidoNfse, 942);
    // Services less discounts: 1000.00 - 10.00 - 0.00 = 990. Taking off vTotalRet, 48.00, gives
    // the 942.00 that the document states as vLiq.
    EXPECT_DOUBLE_EQ(v.ValorTotalNotaFiscal, 990);
    // The two deduction documents carry vDeducaoReducao 10.00 and 5.00, so a sum of them would
    // give 15 instead.
    EXPECT_DOUBLE_EQ(v.ValorDeducoes, 10);  // from vCalcDR
    // Three sources are joined with CRLF in this order: xOutInf, a line with the replaced note's
    // key, and xInfComp. The doubled backslashes stand for the two characters that the document
    // holds.
    EXPECT_EQ(nota.OutrasInformacoes,
              "Linha 1\\nLinha 2\r\nChave da NFSe Substituida: 35503082211222333000181000000000004125010000000009"
              "\r\nObs\\nfinal");

    // D, E
    EXPECT_EQ(nota.Producao, TnfseSimNao::snSim);
    EXPECT_EQ(nota.IdentificacaoRps.Numero, "42");
    // The clock time as written in dhEmi, 09:00; the offset -03:00 does not shift the expected
    // value.
    EXPECT_DOUBLE_EQ(nota.DataEmissaoRps, EncodeDateTime(2026, 1, 10, 9, 0, 0, 0));
    EXPECT_EQ(nota.subst.cMotivo, TcMotivo::cmOutros);
    EXPECT_EQ(nota.subst.xMotivo, "Troca de valores");
    // Characters 24 to 36 of the 50-character key. The 23 before them are 35503082211222333000181,
    // and the next 13 are 0000000000041.
    EXPECT_EQ(nota.NfseSubstituida, "0000000000041");

    // G, H
    EXPECT_EQ(nota.Tomador.IdentificacaoTomador.CpfCnpj, "12345678909");
    EXPECT_EQ(nota.Tomador.RazaoSocial, "João da Silva");
    EXPECT_EQ(nota.Tomador.Endereco.CodigoMunicipio, "4106902");
    // The taker's address holds just cMun 4106902 and a CEP, so the name and the state are looked
    // up in the municipality list.
    EXPECT_EQ(nota.Tomador.Endereco.xMunicipio, "Curitiba");
    EXPECT_EQ(nota.Tomador.Endereco.UF, "PR");
    EXPECT_EQ(nota.Tomador.Endereco.Bairro, "Batel");
    EXPECT_EQ(nota.Tomador.Contato.Email, "joao@x.com");
    EXPECT_EQ(nota.Intermediario.Identificacao.Nif, "X123");
    // The foreign address is mapped onto the domestic fields: cPais US becomes the number 2496,
    // cEndPost goes to CEP, xCidade to xMunicipio and xEstProvReg to UF.
    EXPECT_EQ(nota.Intermediario.Endereco.CodigoPais, 2496);
    EXPECT_EQ(nota.Intermediario.Endereco.CEP, "10001");
    EXPECT_EQ(nota.Intermediario.Endereco.xMunicipio, "New York");
    EXPECT_EQ(nota.Intermediario.Endereco.UF, "NY");

    // J
    const TDadosServico& s = nota.Servico;
    EXPECT_EQ(s.CodigoMunicipio, "4106902");
    EXPECT_EQ(s.MunicipioPrestacaoServico, "Curitiba/PR");
    EXPECT_EQ(s.ItemListaServico, "140101");
    // Equals the note's xTribNac. The service table has no section 140101, and its 1401 entry is
    // spelled without accents, so the two sources cannot be confused.
    EXPECT_EQ(s.xItemListaServico, "Lubrificação, limpeza, lustração");
    EXPECT_EQ(s.Discriminacao, "Troca de óleo\\nFiltro <novo>");  // as the document holds it
    EXPECT_EQ(s.CodigoTributacaoMunicipio, "001");
    EXPECT_EQ(s.CodigoNBS, "123456789");
    EXPECT_EQ(s.CodigoInterContr, "ABC");
    EXPECT_EQ(s.comExt.mdPrestacao, TmdPrestacao::mpTransfronteirico);
    EXPECT_EQ(s.comExt.tpMoeda, 220);
    EXPECT_DOUBLE_EQ(s.comExt.vServMoeda, 190.5);
    EXPECT_EQ(s.comExt.mecAFComexT, TmecAFComexT::matsAdmPublica);
    EXPECT_EQ(s.comExt.movTempBens, TMovTempBens::mtNao);
    EXPECT_EQ(s.comExt.mdic, 1);
    EXPECT_EQ(nota.ConstrucaoCivil.CodigoObra, "OBRA1");
    // The address of the works has its CEP directly under end, without the endNac level that the
    // taker's address uses, and must be read all the same.
    EXPECT_EQ(nota.ConstrucaoCivil.Endereco.CEP, "80000001");
    EXPECT_EQ(nota.ConstrucaoCivil.Endereco.Endereco, "Rua Obra");
    EXPECT_DOUBLE_EQ(s.Evento.dtFim, EncodeDate(2026, 1, 5));
    EXPECT_EQ(s.ExplRod.categVeic, TcategVeic::cvCaminhao);
    EXPECT_EQ(s.ExplRod.rodagem, Trodagem::trDupla);
    EXPECT_EQ(s.ExplRod.placa, "ABC1D23");
    // Stops the test if the list is short, because the next line indexes its second element. The
    // same guard stands before the other indexed lists.
    ASSERT_EQ(s.infoCompl.gItemPed.Count(), 2);
    EXPECT_EQ(s.infoCompl.gItemPed[1].xItemPed, "2");
    EXPECT_EQ(s.infoCompl.xPed, "PED1");

    // K
    ASSERT_EQ(v.DocDeducao.Count(), 2);
    // Codes do not follow the position of the documents: the first carries tpDedRed 2 and a
    // supplier, the second tpDedRed 99, a paper note in NFNFS and a free description.
    EXPECT_EQ(v.DocDeducao[0].tpDedRed, TtpDedRed::drMateriais);
    EXPECT_EQ(v.DocDeducao[0].fornec.Identificacao.CpfCnpj, "44555666000177");
    EXPECT_EQ(v.DocDeducao[0].fornec.Endereco.CodigoMunicipio, "3550308");
    EXPECT_EQ(v.DocDeducao[0].fornec.Endereco.xMunicipio, "");  // no look-up for a supplier
    EXPECT_EQ(v.DocDeducao[1].tpDedRed, TtpDedRed::drOutrasDeducoes);
    EXPECT_EQ(v.DocDeducao[1].NFNFS.serieNFS, "A");
    EXPECT_DOUBLE_EQ(v.DocDeducao[1].vDeducaoReducao, 5);
    EXPECT_EQ(v.tribFed.CST, TCST::cst01);
    EXPECT_EQ(v.tribFed.tpRetPisCofins, TtpRetPisCofins::trpcNaoRetido);
    // PIS and COFINS keep their amounts although code 2 reads as not retained: the code decides
    // what counts as a retention, not what is stored.
    EXPECT_DOUBLE_EQ(v.ValorPis, 5.85);
    EXPECT_DOUBLE_EQ(v.ValorCofins, 27);
    EXPECT_DOUBLE_EQ(v.totTrib.vTotTribMun, 18);
    EXPECT_EQ(v.totTrib.indTotTrib, TindTotTrib::indSim);

    // L: the DPS's IBS/CBS
    const TIBSCBSDPS& d = nota.IBSCBS;
    EXPECT_EQ(d.finNFSe, TfinNFSe::fnfsRegular);
    EXPECT_EQ(d.indFinal, TindFinal::ifSim);
    EXPECT_EQ(d.cIndOp, "100301");
    EXPECT_EQ(d.tpOper, TtpOperGovNFSe::togFornecimento);
    ASSERT_EQ(d.gRefNFSe.Count(), 2);
    // The spaces around this key are kept, so code that compares the references has to allow for
    // them.
    EXPECT_EQ(d.gRefNFSe[0].refNFSe, " 35503082211222333000181000000000004125010000000009 ");
    EXPECT_EQ(d.gRefNFSe[1].refNFSe, "K2");
    EXPECT_EQ(d.tpEnteGov, TtpEnteGov::tcgMunicipios);
    EXPECT_EQ(d.indDest, TindDest::idTomadorAdquirenteIguais);
    // CNPJCPF takes whichever of the two documents is present: a CNPJ for dest here, a CPF for the
    // supplier checked below.
    EXPECT_EQ(d.dest.CNPJCPF, "55666777000188");
    EXPECT_EQ(d.dest.ender.endNac.cMun, 4106902);
    EXPECT_EQ(d.dest.ender.xLgr, "Rua D");
    EXPECT_EQ(d.dest.email, "d@x.com");
    EXPECT_EQ(d.imovel.cCIB, "CIB1");
    EXPECT_EQ(d.imovel.ender.CEP, "80000003");
    ASSERT_EQ(d.valores.gReeRepRes.documentos.Count(), 1);
    const auto& doc = d.valores.gReeRepRes.documentos[0];
    EXPECT_EQ(doc.dFeNacional.tipoChaveDFe, TtipoChaveDFe::tcNFSe);
    EXPECT_EQ(doc.dFeNacional.ChaveDFe, "CH1");
    EXPECT_EQ(doc.fornec.CNPJCPF, "12345678909");
    EXPECT_EQ(doc.tpReeRepRes, TtpReeRepRes::trrr02);
    EXPECT_DOUBLE_EQ(doc.vlrReeRepRes, 12.34);
    EXPECT_DOUBLE_EQ(doc.dtCompDoc, EncodeDate(2026, 1, 5));
    EXPECT_EQ(d.valores.trib.gIBSCBS.CST, TCSTIBSCBS::cst200);
    EXPECT_EQ(d.valores.trib.gIBSCBS.cCredPres, TcCredPres::cp01);
    // The regular-taxation group has a CST of its own, 000, which must not overwrite the 200 of
    // the enclosing group.
    EXPECT_EQ(d.valores.trib.gIBSCBS.gTribRegular.CSTReg, TCSTIBSCBS::cst000);
    EXPECT_DOUBLE_EQ(d.valores.trib.gIBSCBS.gDif.pDifCBS, 3);

    // the NFS-e's IBS/CBS
    const TIBSCBSNfse& n = nota.infNFSe.IBSCBS;
    EXPECT_EQ(n.cLocalidadeIncid, 4106902);
    // The document gives the code and the name of this place but no state, so PR can come only
    // from the municipality list.
    EXPECT_EQ(n.UFLocalidadeIncid, "PR");
    EXPECT_DOUBLE_EQ(n.pRedutor, 10);
    EXPECT_DOUBLE_EQ(n.valores.vBC, 900);
    EXPECT_DOUBLE_EQ(n.valores.vCalcReeRepRes, 5);
    EXPECT_DOUBLE_EQ(n.valores.uf.pAliqEfetUF, 0.09);
    EXPECT_DOUBLE_EQ(n.valores.mun.pRedAliqMun, 2);
    EXPECT_DOUBLE_EQ(n.valores.fed.pCBS, 0.9);
    EXPECT_DOUBLE_EQ(n.totCIBS.vTotNF, 960);
    EXPECT_DOUBLE_EQ(n.totCIBS.gIBS.vIBSTot, 5.31);
    EXPECT_DOUBLE_EQ(n.totCIBS.gIBS.gIBSCredPres.vCredPresIBS, 0.05);
    EXPECT_DOUBLE_EQ(n.totCIBS.gIBS.gIBSUFTot.vIBSUF, 0.81);
    EXPECT_DOUBLE_EQ(n.totCIBS.gIBS.gIBSMunTot.vDifMun, 0.02);
    EXPECT_DOUBLE_EQ(n.totCIBS.gCBS.gCBSCredPres.pCredPresCBS, 2);
    EXPECT_DOUBLE_EQ(n.totCIBS.gCBS.vCBS, 7.83);
    EXPECT_DOUBLE_EQ(n.totCIBS.gTribRegular.vTribRegCBS, 8.19);
    // gTribCompraGov repeats the tag names pIBSMun and vIBSMun used in other groups. Here the
    // value is 4.68 while gIBSMunTot has 4.50, so reading from the wrong parent would show.
    EXPECT_DOUBLE_EQ(n.totCIBS.gTribCompraGov.vIBSMun, 4.68);
}

// Shows how tpRetISSQN and the presence of vTotalRet decide the split between retained ISS and
// federal retentions.
TEST_F(LeitorNacional, RetentionsFollowWhoRetainsTheIss) {
    struct Caso {
        const char* nome;
        std::string infValores;
        std::string trib;
        double issRetido, federais;
        TnfseSituacaoTributaria situacao;
    };
    // In the first case 150 - 50 leaves 100. In the second no ISS is retained, so the 150 stays
    // whole. In the third there is no total, and code 5 counts PIS but neither COFINS nor CSLL:
    // 11.00 + 1.50 + 0.65 = 13.15.
    const Caso casos[] = {
        {"retido", "<vISSQN>50.00</vISSQN><vTotalRet>150.00</vTotalRet><vLiq>850.00</vLiq>",
         "<tribMun><tpRetISSQN>2</tpRetISSQN></tribMun>", 50, 100, TnfseSituacaoTributaria::stRetencao},
        {"nao retido", "<vISSQN>50.00</vISSQN><vTotalRet>150.00</vTotalRet><vLiq>850.00</vLiq>",
         "<tribMun><tpRetISSQN>1</tpRetISSQN></tribMun>", 0, 150, TnfseSituacaoTributaria::stNormal},
        {"sem vTotalRet", "<vLiq>1.00</vLiq>",
         "<tribMun><tpRetISSQN>1</tpRetISSQN></tribMun><tribFed><piscofins><vPis>0.65</vPis><vCofins>3.00</vCofins>"
         "<tpRetPisCofins>5</tpRetPisCofins></piscofins><vRetCP>11.00</vRetCP><vRetIRRF>1.50</vRetIRRF>"
         "<vRetCSLL>1.00</vRetCSLL></tribFed>",
         0, 13.15, TnfseSituacaoTributaria::stNormal},
    };
    for (const Caso& c : casos) {
        TNFSe n;
        Ler(NFSe("<nNFSe>1</nNFSe><valores>" + c.infValores + "</valores>", Dps(Valores(c.trib))), n);
        const TValores& v = n.Servico.Valores;
        EXPECT_EQ(v.IssRetido, c.situacao) << c.nome;
        EXPECT_DOUBLE_EQ(v.ValorIssRetido, c.issRetido) << c.nome;
        EXPECT_NEAR(v.RetencoesFederais, c.federais, 1e-9) << c.nome;
    }
}

// When the document states no net value it is computed: 1000 - 10 - 5 = 985. Nothing is retained
// here, so it equals the note's total.
TEST_F(LeitorNacional, NetValueWithoutVLiq) {
    Ler(NFSe("<nNFSe>1</nNFSe>",
             Dps("<valores><vServPrest><vServ>1000</vServ></vServPrest><vDescCondIncond><vDescIncond>10</vDescIncond>"
                 "<vDescCond>5</vDescCond></vDescCondIncond></valores>")));
    EXPECT_DOUBLE_EQ(nota.Servico.Valores.ValorLiquidoNfse, 985);
    EXPECT_DOUBLE_EQ(nota.Servico.Valores.ValorTotalNotaFiscal, 985);
}

TEST_F(LeitorNacional, WrappedNotesRead) {
    const std::string inf = "<infNFSe Id=\"NFS1\"><nNFSe>7</nNFSe></infNFSe>";
    // Four shapes of the same note: without a namespace, inside a response element and spelled
    // Nfse, nested in a second NFSe, and with a namespace prefix on every element.
    const std::string textos[] = {
        "<NFSe>" + inf + "</NFSe>",
        "<Resposta><Nfse>" + inf + "</Nfse></Resposta>",
        "<NFSe><NFSe>" + inf + "</NFSe></NFSe>",
        "<ns2:NFSe xmlns:ns2=\"http://www.sped.fazenda.gov.br/nfse\"><ns2:infNFSe Id=\"NFS1\"><ns2:nNFSe>7</ns2:nNFSe>"
        "</ns2:infNFSe></ns2:NFSe>",
    };
    for (const std::string& t : textos) {
        // nota is reused by the four readings, so a number left from the previous one would hide a
        // failure.
        nota.Numero.clear();
        Ler(t);
        EXPECT_EQ(tipo, TtpXML::txmlNFSe) << t;
        EXPECT_EQ(nota.Numero, "7") << t;
        // The prefix NFS of the Id is dropped, which leaves "1".
        EXPECT_EQ(nota.infNFSe.ID, "1") << t;
    }
}

// The letters of an issuer's alphanumeric CNPJ stay in the key and the DPS id read, as in the parties.
TEST_F(LeitorNacional, AnAlphanumericCnpjKeepsItsLettersInTheKeyTheDpsIdAndTheParties) {
    // The key is 7 + 1 + 1 + 14 + 13 + 4 + 9 + 1 = 50 characters and the DPS id 7 + 1 + 14 + 5 +
    // 15 = 42. Adjacent literals are joined by the compiler, so the split just shows the parts.
    // Code that kept digits alone would shorten both.
    const std::string chave = "3550308" "2" "2" "12ABC34501DE35" "0000000000042" "2601" "000000001" "1";
    const std::string idDps = "3550308" "2" "12ABC34501DE35" "00001" "000000000000042";
    Ler("<NFSe versao=\"1.01\" xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe Id=\"NFS" + chave +
        "\"><nNFSe>42</nNFSe><emit><CNPJ>12ABC34501DE35</CNPJ></emit>"
        "<DPS versao=\"1.01\"><infDPS Id=\"DPS" + idDps + "\"><nDPS>42</nDPS>"
        "<prest><CNPJ>12ABC34501DE35</CNPJ></prest><toma><CNPJ>AB222333000136</CNPJ><xNome>T</xNome></toma>"
        "</infDPS></DPS></infNFSe></NFSe>");
    EXPECT_EQ(tipo, TtpXML::txmlNFSe);
    EXPECT_EQ(nota.infNFSe.ID, chave);
    EXPECT_EQ(nota.InfID.ID, idDps);
    EXPECT_EQ(nota.Prestador.IdentificacaoPrestador.CpfCnpj, "12ABC34501DE35");
    EXPECT_EQ(nota.Tomador.IdentificacaoTomador.CpfCnpj, "AB222333000136");
}

// The type has to come from the document's elements: a search for the word NFSe in the text would
// take this DPS for an issued note.
TEST_F(LeitorNacional, ADpsThatMentionsAnNFSeIsStillADps) {
    Ler(Dps("<nDPS>9</nDPS><serv><cServ><xDescServ>Ref. NFSe 123 e nfse 4</xDescServ></cServ></serv>"));
    EXPECT_EQ(tipo, TtpXML::txmlRPS);
    EXPECT_EQ(nota.tpXML, TtpXML::txmlRPS);
    EXPECT_EQ(nota.IdentificacaoRps.Numero, "9");
    EXPECT_EQ(nota.Servico.Discriminacao, "Ref. NFSe 123 e nfse 4");
    EXPECT_EQ(nota.Link, "");  // a DPS has no link
}

TEST_F(LeitorNacional, AnEscapedLessThanInADescriptionStaysText) {
    // The description contains an escaped closing tag. Decoding the entities before parsing would
    // end the element there, so they must be decoded once, by the parser.
    Ler(NFSe("<nNFSe>5</nNFSe>",
             Dps("<serv><cServ><xDescServ>valor &lt; 10 &amp;&amp; x &gt; 2 &lt;/xDescServ&gt;</xDescServ></cServ>"
                 "</serv>")));
    EXPECT_EQ(nota.Numero, "5");
    EXPECT_EQ(nota.Servico.Discriminacao, "valor < 10 && x > 2 </xDescServ>");
}

TEST_F(LeitorNacional, AHtmlEntityTextIsRepairedBeforeParsing) {
    // XML predefines only five entities, and eacute is not among them; a lone ampersand is not
    // well formed either. Both are mended before parsing, while the correct &amp; must not be
    // escaped a second time.
    Ler(Dps("<nDPS>3</nDPS><prest><xNome>Jos&eacute; &amp; Cia & Filhos</xNome></prest>"));
    EXPECT_EQ(nota.Prestador.RazaoSocial, "José & Cia & Filhos");
}

TEST_F(LeitorNacional, ProviderFromTheDpsFillsOnlyEmptyFields) {
    // The name and the state set here survive although the DPS says Outro and the list gives SP
    // for 3550308. The fields left empty are filled from the DPS and the list.
    nota.Prestador.RazaoSocial = "Já informado";
    nota.Prestador.Endereco.UF = "SC";
    nota.RegimeEspecialTributacao = TnfseRegimeEspecialTributacao::retOutros;
    Ler(Dps("<prest><CNPJ>11222333000181</CNPJ><CAEPF>123</CAEPF><xNome>Outro</xNome>"
            "<end><endNac><cMun>3550308</cMun><CEP>01001000</CEP></endNac><xLgr>Rua</xLgr></end>"
            "<regTrib><opSimpNac>2</opSimpNac><regApTribSN>2</regApTribSN><regEspTrib>0</regEspTrib></regTrib></prest>"));
    const TDadosPrestador& p = nota.Prestador;
    EXPECT_EQ(p.RazaoSocial, "Já informado");
    EXPECT_EQ(p.IdentificacaoPrestador.CpfCnpj, "11222333000181");
    EXPECT_EQ(p.IdentificacaoPrestador.CAEPF, "123");
    EXPECT_EQ(p.Endereco.UF, "SC");
    EXPECT_EQ(p.Endereco.xMunicipio, "São Paulo");
    EXPECT_EQ(p.Endereco.Endereco, "Rua");
    EXPECT_EQ(nota.OptanteSN, TOptanteSN::osnOptanteMEI);
    EXPECT_EQ(nota.RegimeApuracaoSN, TRegimeApuracaoSN::raFederaisSN);
    // The rule of filling empty fields does not extend to the tax regime: regEspTrib 0 replaces
    // the retOutros set above.
    EXPECT_EQ(nota.RegimeEspecialTributacao, TnfseRegimeEspecialTributacao::retNenhum);
}

TEST_F(LeitorNacional, AnUnknownMunicipalityEmptiesItsName) {
    // 9999999 is not in the list and a standalone DPS has no place names of its own to fall back
    // on, so the old name is replaced by an empty one while the code is kept.
    nota.Tomador.Endereco.xMunicipio = "Antigo";
    Ler(Dps("<toma><CPF>1</CPF><end><endNac><cMun>9999999</cMun><CEP>1</CEP></endNac></end></toma>"
            "<serv><cServ><xDescServ>linha 1\\nlinha 2\nsem quebra</xDescServ></cServ></serv>"));
    EXPECT_EQ(nota.Tomador.Endereco.xMunicipio, "");
    EXPECT_EQ(nota.Tomador.Endereco.CodigoMunicipio, "9999999");
    // Read as the document holds it: a backslash and "n" are two characters, a line break stays.
    EXPECT_EQ(nota.Servico.Discriminacao, "linha 1\\nlinha 2\nsem quebra");
}

TEST_F(LeitorNacional, SubstitutionKeyAndDefaults) {
    // The letters occupy characters 24 to 36 of the key, after 23 digits and before 14 more, which
    // makes the extracted range visible.
    Ler(Dps("<subst><chSubstda>12345678901234567890123ABCDEFGHIJKLM01234567890123</chSubstda><cMotivo>01</cMotivo>"
            "</subst><valores><trib><totTrib><pTotTribSN>1</pTotTribSN></totTrib></trib></valores>"));
    EXPECT_EQ(nota.NfseSubstituida, "ABCDEFGHIJKLM");
    // With no earlier text the line still begins with CRLF, since the break is put in front of the
    // key line rather than between two texts.
    EXPECT_EQ(nota.OutrasInformacoes,
              "\r\nChave da NFSe Substituida: 12345678901234567890123ABCDEFGHIJKLM01234567890123");
    EXPECT_EQ(nota.Servico.Valores.totTrib.indTotTrib, TindTotTrib::indSim);
    // An absent cMotivoEmisTI gives this default, whereas the next test shows that a present but
    // unknown code raises.
    EXPECT_EQ(nota.cMotivoEmisTI, TcMotivoEmisTI::meNenhum);
}

TEST_F(LeitorNacional, AnUnknownIssuingReasonRaises) {
    EXPECT_EQ(ErroAoLer(Dps("<cMotivoEmisTI>5</cMotivoEmisTI>")), "Valor string inválido para TcMotivoEmisTI: 5");
}

TEST_F(LeitorNacional, TwoReadingsAppendToTheLists) {
    // A description written as {[[name=value]...]} is taken apart into service items. Its
    // ItemServico code 1401 is the section of the service table that supplies the item's
    // description.
    const std::string dps =
        Dps("<serv><cServ><xDescServ>{[[Descricao=A][ItemServico=1401][Quantidade=1][ValorUnitario=2]]}</xDescServ>"
            "</cServ></serv><valores><vDedRed><documentos><docDedRed><nDoc>1</nDoc></docDedRed></documentos></vDedRed>"
            "</valores>");
    // Both readings go into the same note and append, so a caller that reuses a note for another
    // document gets the old items and deductions as well.
    Ler(dps);
    Ler(dps);
    EXPECT_EQ(nota.Servico.ItemServico.Count(), 2);
    EXPECT_EQ(nota.Servico.ItemServico[0].xItemListaServico, "Lubrificacao");
    EXPECT_EQ(nota.Servico.Valores.DocDeducao.Count(), 2);
    // Read from the provider, which outlives the readers: configuration belongs to it and not to a
    // single reading.
    EXPECT_TRUE(provedor.ConfigGeral().DetalharServico);
}

TEST_F(LeitorNacional, ReadingDoesNotClearTheModel) {
    // These values have no element in the document below and must still be there afterwards.
    // Starting from a clean note is therefore up to the caller.
    nota.Tomador.RazaoSocial = "Mantido";
    nota.Servico.Valores.ValorServicos = 77;
    Ler(Dps("<nDPS>1</nDPS>"));
    EXPECT_EQ(nota.Tomador.RazaoSocial, "Mantido");
    EXPECT_DOUBLE_EQ(nota.Servico.Valores.ValorServicos, 77);
}

// Elements are matched by local name, so a document in an unrelated namespace yields the same
// fields.
TEST_F(LeitorNacional, AnotherNamespaceReadsByLocalName) {
    Ler("<DPS xmlns=\"urn:outro\"><infDPS><nDPS>8</nDPS></infDPS></DPS>");
    EXPECT_EQ(nota.IdentificacaoRps.Numero, "8");
}

TEST_F(LeitorNacional, MalformedInputRaises) {
    // Empty text and text of blanks alone give the same message. The third document is well
    // formed, and the error names the root element found instead.
    EXPECT_EQ(ErroAoLer(""), "Arquivo xml não carregado.");
    EXPECT_EQ(ErroAoLer(" \r\n\t "), "Arquivo xml não carregado.");
    EXPECT_EQ(ErroAoLer("<Evento><infEvento/></Evento>"),
              "Arquivo xml não contém uma DPS nem uma NFS-e: elemento raiz <Evento>.");
    const std::string completo = NFSe("<nNFSe>1</nNFSe>", Dps("<nDPS>2</nDPS>"));
    // The cuts leave a lone "<", a root start tag broken off after its first attribute, half a
    // document, and one whose final closing tag is incomplete. Just the fact that something is
    // raised is checked, since the wording may vary with the cut.
    for (std::size_t corte : {std::size_t{1}, std::size_t{20}, completo.size() / 2, completo.size() - 3}) {
        const std::string m = ErroAoLer(completo.substr(0, corte));
        EXPECT_NE(m, "(sem erro)") << corte;
    }
    // A declaration without a root element, and then text that is not XML at all, must raise as
    // well.
    EXPECT_NE(ErroAoLer("<?xml version=\"1.0\"?>"), "(sem erro)");
    EXPECT_NE(ErroAoLer("não é xml"), "(sem erro)");
}

// What the issuer wrote inside a text reaches the model with its line breaks, tabs and entities, and
// a line break where XML allows one (inside a start tag) does not make the document unreadable.
TEST_F(LeitorNacional, LineBreaksTabsAndEntitiesInsideTextsAreKept) {
    struct Caso {
        const char* nome;
        std::string xDescServ;
        std::string esperado;
    };
    // A parser turns a literal CRLF into a line feed, so a carriage return can reach the model
    // only as a character reference, as in the third and fourth rows. In the fifth row one
    // decoding step turns &amp;lt; into &lt;, and a second one would wrongly give "<".
    const Caso casos[] = {
        {"line feeds", "plano\n\nCONFORME LEI", "plano\n\nCONFORME LEI"},
        {"tab", "Item\tQtd\t2", "Item\tQtd\t2"},
        {"carriage return by reference", "linha&#13;\nseguinte", "linha\r\nseguinte"},
        {"carriage return in hex", "a&#xD;b", "a\rb"},
        {"an escaped entity is text", "valor &amp;lt; 10 &amp;gt; 2", "valor &lt; 10 &gt; 2"},
        {"a backslash and n", "C:\\notas\\nova", "C:\\notas\\nova"},
        {"a vertical bar", "Plano A | Plano B", "Plano A | Plano B"},
    };
    for (const Caso& c : casos) {
        TNFSe n;
        Ler(Dps("<nDPS>1</nDPS><serv><cServ><xDescServ>" + c.xDescServ + "</xDescServ></cServ></serv>"), n);
        EXPECT_EQ(n.Servico.Discriminacao, c.esperado) << c.nome;
    }

    TNFSe n;
    // Line breaks and a tab separate the attributes inside the start tags of NFSe, infNFSe and
    // infDPS. Code that looks for a tag name followed by a space would miss them.
    Ler("<NFSe\n  versao=\"1.01\"\n  xmlns=\"http://www.sped.fazenda.gov.br/nfse\">\n <infNFSe\r\n\tId=\"NFS1\">\n"
        "  <nNFSe>12</nNFSe>\n  <DPS versao=\"1.01\"><infDPS\n Id=\"DPS9\"><nDPS>3</nDPS><serv><cServ>"
        "<xDescServ>a\nb</xDescServ></cServ></serv></infDPS></DPS>\n </infNFSe>\n</NFSe>\n",
        n);
    EXPECT_EQ(tipo, TtpXML::txmlNFSe);
    EXPECT_EQ(n.Numero, "12");
    EXPECT_EQ(n.IdentificacaoRps.Numero, "3");
    EXPECT_EQ(n.Servico.Discriminacao, "a\nb");
}

// Returns n copies of the bytes of t, so for the euro sign in UTF-8 each copy adds three bytes; n
// of zero gives an empty text.
std::string Repetido(const std::string& t, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += t;
    return r;
}

// A document is decoded by its own declaration; in UTF-8 only a byte that is not UTF-8 is read on its
// own (as Windows-1252), and bytes not valid in a declared encoding are refused with their offset.
TEST_F(LeitorNacional, EncodingsFollowTheDocument) {
    const std::string corpo = "<nDPS>1</nDPS><prest><xNome>NOME</xNome></prest><serv><cServ><xDescServ>DESC"
                              "</xDescServ></cServ></serv>";
    // Puts the two texts into the template and prefixes the declaration, so the result starts with
    // its first byte. NOME is replaced before DESC is searched for, hence nome must not contain
    // "DESC". The element names do not match, because find is case-sensitive.
    auto com = [&](const std::string& decl, const std::string& nome, const std::string& desc) {
        std::string t = corpo;
        t.replace(t.find("NOME"), 4, nome);
        t.replace(t.find("DESC"), 4, desc);
        return decl + Dps(t);
    };
    struct Caso {
        const char* nome;
        std::string xml;
        std::string razao, discriminacao;
    };
    // A hex escape in a C++ literal swallows the hex digits that follow, so \xE3 works before an
    // "o" but would need a split literal before a letter from a to f. In the fourth row the first
    // name has a stray byte and the second is valid UTF-8, and both must come out right. The last
    // row grows in decoding: 3000 bytes become 9000.
    const Caso casos[] = {
        {"ISO-8859-1 declared", com("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Jo\xE3o", "An\xE1lise"), "João",
         "Análise"},
        {"windows-1252 declared", com("<?xml version='1.0' encoding='windows-1252'?>", "Caf\xE9", "\x80 10 \x96 1\xBA"),
         "Café", "€ 10 – 1º"},
        {"UTF-8 with one stray byte", com("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "Jos\xE9", "Ação de março"),
         "José", "Ação de março"},
        {"no declaration, one stray byte", com("", "S\xE3o Jo\xC3\xA3o", "Certo"), "São João", "Certo"},
        {"UTF-8 with a BOM", "\xEF\xBB\xBF" + com("", "Ação", "ok"), "Ação", "ok"},
        // three UTF-8 bytes for most bytes of the document
        {"windows-1252, mostly multi-byte", com("<?xml version='1.0' encoding='windows-1252'?>", Repetido("\x80", 3000),
                                                Repetido("\x80\x96", 2000)),
         Repetido("€", 3000), Repetido("€–", 2000)},
    };
    for (const Caso& c : casos) {
        TNFSe n;
        Ler(c.xml, n);
        EXPECT_EQ(n.Prestador.RazaoSocial, c.razao) << c.nome;
        EXPECT_EQ(n.Servico.Discriminacao, c.discriminacao) << c.nome;
    }

    // UTF-16 with its byte-order mark.
    std::string utf16 = "\xFF\xFE";
    for (char ch : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + Dps("<nDPS>77</nDPS>")) {
        utf16.push_back(ch);
        utf16.push_back('\0');
    }
    TNFSe n;
    Ler(utf16, n);
    EXPECT_EQ(n.IdentificacaoRps.Numero, "77");

    // 0x81 has no character in windows-1252.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>";
    const std::string ruim = com(decl, "AB\x81", "x");
    const std::string m = ErroAoLer(ruim);
    EXPECT_NE(m.find("windows-1252"), std::string::npos) << m;
    // The expected position is counted in bytes from the start of the input, beginning at zero and
    // including the declaration.
    EXPECT_NE(m.find("posição " + std::to_string(ruim.find('\x81'))), std::string::npos) << m;
    // ... and its offset is right far into a document of multi-byte characters.
    const std::string longo = com(decl, Repetido("\x80", 5000) + "\x81", "x");
    // The 5000 bytes before the bad one each decode to three, so an offset counted in the decoded
    // text would be far too large. The final full stop keeps a longer number from matching by its
    // first digits.
    EXPECT_NE(ErroAoLer(longo).find("posição " + std::to_string(longo.find('\x81')) + "."), std::string::npos)
        << ErroAoLer(longo);
}

// Without vTotalRet the federal retentions are derived from what each tpRetPisCofins code says was
// retained (TSTipoRetPISCofins), in cents; IRRF and INSS always count.
TEST_F(LeitorNacional, DerivedFederalRetentionsFollowTheSchemaCodes) {
    struct Caso {
        std::string codigo;
        double federais;
    };
    // PIS 0.65, COFINS 3.00, CSLL 1.00, IRRF 0.24
    const Caso casos[] = {{"0", 0.24}, {"1", 3.89}, {"2", 0.24}, {"3", 4.89}, {"4", 3.89}, {"5", 0.89},
                          {"6", 3.24}, {"7", 4.24}, {"8", 1.24}, {"9", 1.89}};
    for (const Caso& c : casos) {
        TNFSe n;
        Ler(NFSe("<nNFSe>1</nNFSe><valores><vLiq>1.00</vLiq></valores>",
                 Dps(Valores("<tribMun><tpRetISSQN>1</tpRetISSQN></tribMun><tribFed><piscofins><vPis>0.65</vPis>"
                             "<vCofins>3.00</vCofins><tpRetPisCofins>" + c.codigo +
                             "</tpRetPisCofins></piscofins><vRetIRRF>0.24</vRetIRRF><vRetCSLL>1.00</vRetCSLL>"
                             "</tribFed>"))),
            n);
        // An exact comparison of doubles: it holds when the sum is rounded to cents, whereas a
        // plain floating-point sum could differ in the last bit.
        EXPECT_EQ(n.Servico.Valores.RetencoesFederais, c.federais) << "tpRetPisCofins " << c.codigo;
    }

    // A derived sum holds no ISS: a retained ISS is not taken from it.
    TNFSe n;
    Ler(NFSe("<nNFSe>1</nNFSe><valores><vISSQN>18.00</vISSQN></valores>",
             Dps(Valores("<tribMun><tpRetISSQN>2</tpRetISSQN></tribMun><tribFed><vRetIRRF>15.00</vRetIRRF></tribFed>"))),
        n);
    EXPECT_EQ(n.Servico.Valores.ValorIssRetido, 18);
    EXPECT_EQ(n.Servico.Valores.RetencoesFederais, 15);
    // The net value is computed because vLiq is absent. It takes off the federal retention and the
    // retained ISS once each, which gives 967.
    EXPECT_EQ(n.Servico.Valores.ValorLiquidoNfse, 1000 - 15 - 18);
}

// In layout 1.00 the kind of municipal benefit travels inside BM.
TEST_F(LeitorNacional, ADps100KeepsTheKindOfMunicipalBenefit) {
    const std::string bm = "<tribMun><tribISSQN>1</tribISSQN><BM><tpBM>2</tpBM><nBM>3550308000001</nBM>"
                           "<pRedBCBM>10.00</pRedBCBM></BM><tpRetISSQN>1</tpRetISSQN></tribMun>";
    std::string dps = Dps("<nDPS>1</nDPS>" + Valores(bm));
    // Both texts are 13 characters long, and find returns the first match, the attribute of DPS.
    // Should Dps ever write another version, find would return npos and replace would throw
    // out_of_range.
    dps.replace(dps.find("versao=\"1.01\""), 13, "versao=\"1.00\"");
    Ler(dps);
    const TtribMun& m = nota.Servico.Valores.tribMun;
    // tpBM 2 maps to the reduction of the tax base by a percentage, and pRedBCBM below carries
    // that percentage.
    EXPECT_EQ(m.tpBM, TtpBM::tbReducaoBCperc);
    EXPECT_EQ(m.nBM, "3550308000001");
    EXPECT_DOUBLE_EQ(m.pRedBCBM, 10);
}

}  // namespace
}  // namespace talvane
