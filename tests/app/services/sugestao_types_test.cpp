/*
 * Checks the suggestion records on their own, without a database: how alerts decide whether a note
 * may be sent, how they are turned into text, and how the suggestions become a flat, ordered field
 * list. Each test fills a result by hand and reads it back. The list is compared by position, so
 * adding or moving a field requires updating the indexes here.
 */
#include <gtest/gtest.h>

#include "app/services/sugestao_types.h"
#include "platform/format_settings.h"

namespace talvane {
namespace {

// Field values are formatted with the process-wide settings, so the Brazilian format is set for
// each test and the previous one restored.
class SuggestionRecords : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Brazilian());
    }
    void TearDown() override { SetFormatSettings(saved_); }
    TFormatSettings saved_;
};

TEST_F(SuggestionRecords, NoAlerts) {
    const TNFSeSugestaoResultado r;
    EXPECT_TRUE(r.PodeTransmitir);
    EXPECT_EQ(r.MensagemErros(), "");
    EXPECT_EQ(r.TextoAlertas(), "");
    EXPECT_TRUE(r.Erros().empty());
    const auto e = TNFSeSugestaoEntrada::Empty();
    EXPECT_FALSE(e.Decisoes.Informada);
    // -1 means not decided, because 0 is itself a valid choice for this field.
    EXPECT_EQ(e.Decisoes.ExigibilidadeISS, -1);
}

TEST_F(SuggestionRecords, AlertQueriesAndTexts) {
    TNFSeSugestaoResultado r;
    r.AdicionarAlerta(TNFSeAlertaNivel::anInfo, "aliq_iss", "Info da aliquota.");
    r.AdicionarAlerta(TNFSeAlertaNivel::anAviso, "valor_pis", "Confira.");
    // Information and warnings leave the flag alone; the first error clears it.
    EXPECT_TRUE(r.PodeTransmitir);
    r.AdicionarAlerta(TNFSeAlertaNivel::anErro, "aliq_iss", "Informe a aliquota do ISS.");
    r.AdicionarAlerta(TNFSeAlertaNivel::anErro, "", "Certificado digital nao configurado na configuracao fiscal.");
    EXPECT_FALSE(r.PodeTransmitir);
    EXPECT_EQ(r.Erros().size(), 2u);
    // Errors keep their insertion order and are joined by CRLF, with none after the last.
    EXPECT_EQ(r.MensagemErros(),
              "Informe a aliquota do ISS.\r\nCertificado digital nao configurado na configuracao fiscal.");
    // An empty field matches alerts of any field, and the next check shows that names are compared
    // without regard to case.
    EXPECT_TRUE(r.TemAlerta("", TNFSeAlertaNivel::anAviso));
    EXPECT_TRUE(r.TemAlerta("ALIQ_ISS", TNFSeAlertaNivel::anErro));
    EXPECT_FALSE(r.TemAlerta("valor_pis", TNFSeAlertaNivel::anErro));
    // An alert without a field is printed with its level alone, leaving out the name and colon.
    EXPECT_EQ(r.TextoAlertas(),
              "[info] aliq_iss: Info da aliquota.\r\n[aviso] valor_pis: Confira.\r\n"
              "[erro] aliq_iss: Informe a aliquota do ISS.\r\n"
              "[erro] Certificado digital nao configurado na configuracao fiscal.");
}

TEST_F(SuggestionRecords, FieldsInOrderWithAndWithoutForeignTrade) {
    TNFSeSugestaoResultado r;
    r.AliquotaISS.Definir(Currency::FromDouble(2.5), "regra_iss", true, "");
    r.Retencao(TNFSeRetencaoFederal::rfINSS).Definir(Currency::FromDouble(2.125), "config", true, "INSS retido");
    r.ExigibilidadeISS.Definir(3, "cliente", true, "Exportacao");
    auto campos = r.Campos();
    ASSERT_EQ(campos.size(), 27u);
    EXPECT_EQ(campos.front().Nome, "tomador_tipo");
    EXPECT_EQ(campos[7].Nome, "exigibilidade_iss");
    EXPECT_EQ(campos[7].Valor, "3");
    EXPECT_EQ(campos[9].Nome, "tipo_imunidade");
    EXPECT_EQ(campos[12].Nome, "aliq_iss");
    // Two decimals are the minimum, not a limit: 2.5 is shown as 2,50, but 2.125 keeps its third
    // digit.
    EXPECT_EQ(campos[12].Valor, "2,50");
    EXPECT_EQ(campos[12].Origem, "regra_iss");
    EXPECT_TRUE(campos[12].Editavel);
    EXPECT_EQ(campos[20].Nome, "valor_inss");
    EXPECT_EQ(campos[20].Valor, "2,125");
    // A suggestion never defined is still listed, with blank value and origin, so positions do not
    // shift.
    EXPECT_EQ(campos[2].Valor, "");
    EXPECT_EQ(campos[2].Origem, "");
    // This reference points into campos and dies when the list is rebuilt below, so its checks
    // must stay above that assignment.
    const auto& ultimo = campos.back();
    EXPECT_EQ(ultimo.Nome, "exige_evento");
    EXPECT_EQ(ultimo.Valor, "N");
    EXPECT_EQ(ultimo.Origem, "servico");
    EXPECT_FALSE(ultimo.Editavel);
    EXPECT_EQ(ultimo.Descricao, "Servico do item 12: a DPS exige o grupo Atividade/Evento");

    r.ComExtInformar = true;
    r.ExigeEvento = true;
    campos = r.Campos();
    ASSERT_EQ(campos.size(), 34u);
    // The seven foreign trade fields enter at positions 9 to 15 and push tipo_imunidade from 9 to
    // 16; without them the list has 27 entries.
    EXPECT_EQ(campos[9].Nome, "comext_modo");
    EXPECT_EQ(campos[15].Nome, "comext_mdic");
    EXPECT_EQ(campos[16].Nome, "tipo_imunidade");
    EXPECT_EQ(campos.back().Valor, "S");
}

}  // namespace
}  // namespace talvane
