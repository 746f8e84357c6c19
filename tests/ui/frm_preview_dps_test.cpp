/*
 * Checks the preview of a note before it is issued: its text, line by line, and the dialog that
 * shows it. A sample note from Nota() goes either through the dialog's Preencher, and is read back
 * from the text box, or straight into LinhasPreviewNota, which returns the lines without a window.
 * The number format is global state shared by the process, so the fixture saves it before each
 * test and puts it back afterwards.
 */
#include "ui/frm_preview_dps.h"

#include <QPlainTextEdit>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPushButton>

#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/format_settings.h"
#include "tests/ui/ui_fixture.h"

namespace talvane {
namespace {

// The application object is set up first, since widgets and fonts need one. Each test may then
// change the format settings freely, as TearDown restores the saved copy.
class FrmPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_ui::App();
        antes_ = FormatSettings();
    }
    void TearDown() override { SetFormatSettings(antes_); }
    // Starts from the settings that go with the separator, so the other format fields differ as
    // well, and then sets the decimal separator explicitly.
    static void Separador(char decimal) {
        TFormatSettings fs = decimal == ',' ? TFormatSettings::Brazilian() : TFormatSettings::Invariant();
        fs.DecimalSeparator = decimal;
        SetFormatSettings(fs);
    }
    // Fills each field that the preview prints with a value that is easy to recognise. The
    // description has a CR LF in it to test line breaks, and 1,500.50 less the discount of 100
    // gives the net base of 1.400,50.
    static TNFSeNota Nota() {
        TNFSeNota n = TNFSeNota::Empty();
        n.SerieRPS = "1";
        n.NumeroRPS = "42";
        n.DataEmissao = EncodeDate(2026, 3, 5);
        n.Competencia = EncodeDate(2026, 2, 28);
        n.Tomador.RazaoSocial = "CLIENTE LTDA";
        n.Tomador.CPFCNPJ = "11222333000181";
        n.Tomador.InscricaoMunicipal = "998877";
        n.Tomador.Endereco.Logradouro = "RUA A";
        n.Tomador.Endereco.Numero = "10";
        n.Tomador.Endereco.Bairro = "CENTRO";
        n.Tomador.Endereco.CodigoMunicipio = "3550308";
        n.Tomador.Endereco.UF = "SP";
        n.Tomador.Endereco.CEP = "01001000";
        n.Servico.CodigoServico = "010701";
        n.Servico.ItemListaServico = "01.07";
        n.Servico.CodigoCNAE = "6201501";
        n.Servico.CodigoTributacaoMunicipio = "0107";
        n.Servico.Aliquota = Currency::FromInteger(2);
        n.Servico.ISSRetido = true;
        n.Servico.ValorServicos = Currency::FromDouble(1500.5);
        n.Servico.DescontoIncondicionado = Currency::FromInteger(100);
        n.Servico.Discriminacao = "Ordem de Servico: 1234\r\nConsultoria";
        return n;
    }

    TFormatSettings antes_;
};

// Amounts with a decimal comma whatever the user's own separator is.
TEST_F(FrmPreviewTest, WritesTheNoteLineByLineWithADecimalComma) {
    // The same expected text serves both separators, so the second round fails if the preview
    // formats its amounts with the user's settings.
    for (char decimal : {',', '.'}) {
        SCOPED_TRACE(decimal);
        Separador(decimal);
        const auto v = [](std::string s) { return s; };
        const std::vector<std::string> esperado = {
            "OS: 1234",
            "RPS previsto: 1/42 (numero pode mudar se outra emissao ocorrer antes)",
            "Data emissao: 05/03/2026   Competencia: 28/02/2026",
            "",
            "TOMADOR",
            "Nome: CLIENTE LTDA",
            "CPF/CNPJ: 11222333000181   Insc. Municipal/RG: 998877",
            "Endereco: RUA A, 10 - CENTRO",
            "Municipio (cod. IBGE): 3550308   UF: SP   CEP: 01001000",
            "",
            "SERVICO",
            "Codigo servico: 010701   Item lista: 01.07",
            "CNAE: 6201501   Cod. trib. municipio: 0107",
            v("Aliquota ISS: 2,00%   ISS retido: Sim"),
            v("Valor dos servicos: 1.500,50"),
            v("Desconto incondicionado: 100,00   Base (liquido): 1.400,50"),
            "",
            "Discriminacao:",
            "Ordem de Servico: 1234",
            "Consultoria",
            "",
            "Confira os dados acima. Se algo estiver errado, cancele e corrija a OS antes de emitir."};
        TFrmNFSePreview f;
        f.Preencher(1234, Nota());
        const QString texto = f.findChild<QPlainTextEdit*>(QStringLiteral("mmoPreview"))->toPlainText();
        std::vector<std::string> linhas;
        // Line ends are plain '\n' in the text box's content, so the CR LF in the description must
        // come out as two lines with no stray CR.
        for (const QString& l : texto.split(QLatin1Char('\n'))) linhas.push_back(l.toStdString());
        EXPECT_EQ(linhas, esperado);
    }
}

TEST_F(FrmPreviewTest, WithoutDiscountOrTakerDataTheirPlacesStayEmpty) {
    Separador(',');
    TNFSeNota n = Nota();
    n.Servico.DescontoIncondicionado = Currency();
    n.Servico.ISSRetido = false;
    n.Tomador = TNFSeTomador::Empty();
    const auto l = LinhasPreviewNota(7, n);
    // Without a discount its line is dropped, not left blank: index 15 now holds the empty
    // separator and "Discriminacao:" moves up from 17 to 16. Taker lines stay in place with only
    // their labels, so the earlier indexes do not change.
    ASSERT_EQ(l.size(), 20u);
    EXPECT_EQ(l[5], "Nome: ");
    EXPECT_EQ(l[6], "CPF/CNPJ:    Insc. Municipal/RG: ");
    EXPECT_EQ(l[7], "Endereco: ,  - ");
    EXPECT_EQ(l[13], "Aliquota ISS: 2,00%   ISS retido: Nao");
    EXPECT_EQ(l[14], "Valor dos servicos: 1.500,50");
    EXPECT_EQ(l[15], "");  // no discount line
    EXPECT_EQ(l[16], "Discriminacao:");
}

TEST_F(FrmPreviewTest, IsAReadOnlyFixedPitchViewerWithItsTwoButtons) {
    TFrmNFSePreview f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Previa da NFS-e antes de emitir");
    auto* memo = f.findChild<QPlainTextEdit*>(QStringLiteral("mmoPreview"));
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->isReadOnly());
    // Every character as wide as any other, so the lines' columns align (fontconfig does not call every
    // monospaced face "mono": Noto Sans Mono has wide and zero-width glyphs outside Latin).
    const QFontMetrics medidas(memo->font());
    // Both strings have 12 characters, one set narrow and the other wide in a proportional font.
    // Equal widths therefore mean a fixed pitch.
    EXPECT_EQ(medidas.horizontalAdvance(QStringLiteral("iiii1111....")),
              medidas.horizontalAdvance(QStringLiteral("MMMMWWWW@@@@")))
        << QFontInfo(memo->font()).family().toStdString();
    auto* emitir = f.findChild<QPushButton*>(QStringLiteral("btnEmitir"));
    auto* cancelar = f.findChild<QPushButton*>(QStringLiteral("btnCancelar"));
    ASSERT_TRUE(emitir && cancelar);
    EXPECT_EQ(emitir->text().toStdString(), "Confirmar e emitir");
    EXPECT_EQ(cancelar->text().toStdString(), "Cancelar");
    f.show();
    emitir->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    // The first click closed the dialog, so it is shown again before the second button is tried.
    f.show();
    cancelar->click();
    EXPECT_EQ(f.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace talvane
