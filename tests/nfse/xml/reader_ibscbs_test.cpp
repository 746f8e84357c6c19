/*
 * Calls the readers of the two IBS/CBS groups directly on small parsed fragments and compares the
 * filled model, without going through a whole document. LerDps wraps the given children in an
 * IBSCBS root and reads them into nota; Erro does the same and returns the message raised. The
 * reader writes into nota through a pointer, so values set by a test beforehand show whether a
 * field was kept, replaced or appended to.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "infra/exceptions.h"
#include "nfse/model/conversions.h"
#include "nfse/xml/nfse_reader.h"
#include "tests/nfse/xml/reader_provider.h"

namespace talvane {
namespace {

class LeitorIBSCBS : public ::testing::Test {
protected:
    LeitorIBSCBS() : leitor(provedor) { leitor.NFSe = &nota; }

    // The DPS group from the text of its children.
    void LerDps(const std::string& filhos) {
        TNorqXmlDocument d;
        d.LoadFromXml("<IBSCBS xmlns=\"http://www.sped.fazenda.gov.br/nfse\">" + filhos + "</IBSCBS>");
        leitor.LerGrupoIBSCBSDPS(d.Root(), nota.IBSCBS);
    }

    // Catches ENorqException alone, so another exception type escapes and fails the test. "(sem
    // erro)" stands for a reading that raised nothing.
    std::string Erro(const std::string& filhos) {
        try {
            LerDps(filhos);
        } catch (const ENorqException& e) {
            return e.what();
        }
        return "(sem erro)";
    }

    // Members are constructed in this order and destroyed in reverse: leitor takes provedor in its
    // constructor and points at nota, so it comes last.
    teste::TProvedorLeitura provedor;
    TNFSe nota;
    TNFSeRClass leitor;
};

TEST_F(LeitorIBSCBS, AMissingGroupChangesNothing) {
    nota.IBSCBS.cIndOp = "antes";
    nota.IBSCBS.indFinal = TindFinal::ifSim;
    leitor.LerGrupoIBSCBSDPS(nullptr, nota.IBSCBS);
    leitor.LerGrupoIBSCBSNFSe(nullptr, nota.infNFSe.IBSCBS);
    EXPECT_EQ(nota.IBSCBS.cIndOp, "antes");
    EXPECT_EQ(nota.IBSCBS.indFinal, TindFinal::ifSim);
}

TEST_F(LeitorIBSCBS, AbsentCodesGiveTheirDefaults) {
    nota.IBSCBS.finNFSe = TfinNFSe::fnfsDebito;
    nota.IBSCBS.indDest = TindDest::idTomadorAdquirenteIguais;
    nota.IBSCBS.indFinal = TindFinal::ifSim;
    LerDps("<cIndOp>1</cIndOp><indFinal> </indFinal>");
    // finNFSe and indDest have no element here and keep the values set above, while the blank
    // indFinal replaces ifSim with ifNao.
    EXPECT_EQ(nota.IBSCBS.finNFSe, TfinNFSe::fnfsDebito);
    EXPECT_EQ(nota.IBSCBS.indDest, TindDest::idTomadorAdquirenteIguais);
    EXPECT_EQ(nota.IBSCBS.indFinal, TindFinal::ifNao);
    EXPECT_EQ(nota.IBSCBS.tpOper, TtpOperGovNFSe::togNenhum);
    EXPECT_EQ(nota.IBSCBS.tpEnteGov, TtpEnteGov::tcgNenhum);

    LerDps("<valores><trib><gIBSCBS><cClassTrib>1</cClassTrib></gIBSCBS></trib>"
           "<gReeRepRes><documentos><docOutro><nDoc>5</nDoc></docOutro></documentos></gReeRepRes></valores>");
    EXPECT_EQ(nota.IBSCBS.valores.trib.gIBSCBS.CST, TCSTIBSCBS::cstNenhum);
    EXPECT_EQ(nota.IBSCBS.valores.trib.gIBSCBS.cCredPres, TcCredPres::cpNenhum);
    ASSERT_EQ(nota.IBSCBS.valores.gReeRepRes.documentos.Count(), 1);
    // An absent tpReeRepRes reads as trrr01, whereas the absent CST and cCredPres above give their
    // Nenhum members.
    EXPECT_EQ(nota.IBSCBS.valores.gReeRepRes.documentos[0].tpReeRepRes, TtpReeRepRes::trrr01);
    EXPECT_EQ(nota.IBSCBS.valores.gReeRepRes.documentos[0].docOutro.nDoc, "5");
}

TEST_F(LeitorIBSCBS, IndFinalIsTrimmedLikeEveryField) {
    LerDps("<indFinal> 1</indFinal>");
    EXPECT_EQ(nota.IBSCBS.indFinal, TindFinal::ifSim);
    // The strict conversion itself does not trim.
    EXPECT_THROW(CodigoParaTindFinal(" 1"), ENorqException);
}

TEST_F(LeitorIBSCBS, UnknownCodesRaiseWithTheirEnumeration) {
    // The case with chaveDFe alone has no tipoChaveDFe, and the message ends after the colon: that
    // missing code raises, unlike the missing codes of the previous test.
    const std::pair<std::string, std::string> casos[] = {
        {"<finNFSe>3</finNFSe>", "Valor string inválido para TfinNFSe: 3"},
        {"<indFinal>2</indFinal>", "Valor string inválido para TindFinal: 2"},
        {"<tpOper>6</tpOper>", "Valor string inválido para TtpOperGovNFSe: 6"},
        {"<tpEnteGov>9</tpEnteGov>", "Valor string inválido para TtpEnteGov: 9"},
        {"<indDest>2</indDest>", "Valor string inválido para TindDest: 2"},
        {"<valores><gReeRepRes><documentos><dFeNacional><chaveDFe>1</chaveDFe></dFeNacional></documentos>"
         "</gReeRepRes></valores>",
         "Valor string inválido para TtipoChaveDFe: "},
        {"<valores><gReeRepRes><documentos><tpReeRepRes>05</tpReeRepRes></documentos></gReeRepRes></valores>",
         "Valor string inválido para TtpReeRepRes: 05"},
        {"<valores><trib><gIBSCBS><CST>999</CST></gIBSCBS></trib></valores>", "Valor string inválido para TCSTIBSCBS: 999"},
        {"<valores><trib><gIBSCBS><cCredPres>99</cCredPres></gIBSCBS></trib></valores>",
         "Valor string inválido para TcCredPres: 99"},
    };
    for (const auto& [xml, mensagem] : casos) EXPECT_EQ(Erro(xml), mensagem) << xml;
}

// Nothing is rolled back: cIndOp is stored before tpOper 9 raises, so a caller that catches the
// error holds a partly filled model.
TEST_F(LeitorIBSCBS, FieldsReadBeforeAFailureStay) {
    EXPECT_NE(Erro("<cIndOp>020101</cIndOp><tpOper>9</tpOper>"), "(sem erro)");
    EXPECT_EQ(nota.IBSCBS.cIndOp, "020101");
}

TEST_F(LeitorIBSCBS, ReferencedNotesInDocumentOrderUntrimmed) {
    // This entry stays at index 0, so the two references read below land at 1 and 2. Their
    // surrounding spaces survive, unlike those of indFinal.
    nota.IBSCBS.gRefNFSe.New().refNFSe = "anterior";
    LerDps("<gRefNFSe><refNFSe> A </refNFSe><refNFSe>B</refNFSe></gRefNFSe>");
    ASSERT_EQ(nota.IBSCBS.gRefNFSe.Count(), 3);
    EXPECT_EQ(nota.IBSCBS.gRefNFSe[1].refNFSe, " A ");
    EXPECT_EQ(nota.IBSCBS.gRefNFSe[2].refNFSe, "B");
}

TEST_F(LeitorIBSCBS, ForeignRecipientAndUnknownCountry) {
    // Unknown values do not raise here: cNaoNIF 7 becomes tnnNaoInformado and country ZZ becomes
    // 0. xLgr is read from end itself, beside endExt.
    LerDps("<dest><NIF>N1</NIF><cNaoNIF>7</cNaoNIF><xNome>D</xNome><end><endExt><cPais>ZZ</cPais><xCidade>Porto</xCidade>"
           "</endExt><xLgr>Rua</xLgr></end></dest>");
    const TDadosdaPessoa& d = nota.IBSCBS.dest;
    EXPECT_EQ(d.NIF, "N1");
    EXPECT_EQ(d.cNaoNIF, TNaoNIF::tnnNaoInformado);
    EXPECT_EQ(d.ender.endExt.cPais, 0);
    EXPECT_EQ(d.ender.endExt.xCidade, "Porto");
    EXPECT_EQ(d.ender.endNac.cMun, 0);
    EXPECT_EQ(d.ender.xLgr, "Rua");
}

TEST_F(LeitorIBSCBS, IncidenceOutsideTheMunicipalityListHasNoState) {
    IniFile ini = IniFile::FromText("[3550308]\nNome=São Paulo\nUF=SP\n");
    leitor.IniParams = &ini;
    TNorqXmlDocument d;
    d.LoadFromXml("<IBSCBS><cLocalidadeIncid>1234567</cLocalidadeIncid><xLocalidadeIncid>X</xLocalidadeIncid></IBSCBS>");
    // The old value proves that a failed look-up empties the state instead of leaving it.
    nota.infNFSe.IBSCBS.UFLocalidadeIncid = "antes";
    leitor.LerGrupoIBSCBSNFSe(d.Root(), nota.infNFSe.IBSCBS);
    EXPECT_EQ(nota.infNFSe.IBSCBS.cLocalidadeIncid, 1234567);
    EXPECT_EQ(nota.infNFSe.IBSCBS.UFLocalidadeIncid, "");
}

}  // namespace
}  // namespace talvane
