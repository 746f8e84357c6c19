/*
 * Checks the helpers the forms share for reading and showing values: typed amounts and integers,
 * rates, dates and validity periods, the service combo, log lines, grid columns, the database
 * connection and the municipality lookup. Most tests walk a table of cases, and SCOPED_TRACE names
 * the row when one fails. Tests that build widgets call App() first, because Qt needs its
 * application object before any widget. Format settings and the directory's host are shared by the
 * whole process, so a test that changes them puts them back before the next one runs.
 */
#include "ui/tela_utils.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "platform/format_settings.h"
#include "platform/regex.h"
#include "tests/ui/servico_publico_fixture.h"
#include "tests/ui/ui_fixture.h"

namespace talvane {
namespace {

using testing_ui::App;

// Expected amounts are written with a dot for decimals and no thousands mark, so they read the
// same while a test has swapped the format settings.
Currency C(const char* invariante) { return StrToCurrInvariant(invariante); }

// One typed text with the amount expected from each setting of the thousands flag. The two columns
// part only where dots are the sole marks and could be grouping: "1.500" is 1500 or 1.5, and
// "12.345.678" is 12345678 or refused.
struct CasoValor {
    const char* texto;
    std::optional<const char*> comMilhar;  // nullopt: refused
    std::optional<const char*> semMilhar;
};

TEST(TelaUtils, TentarConverterValorTable) {
    // Even with the flag on, a dot groups thousands only before three digits, so "1.50" stays 1.5.
    // The rounding rows sit exactly half way: 0,00005 lies between 0.0000 and 0.0001 and goes to
    // the even 0.0000, while 0,00015 goes up to the even 0.0002. Twenty nines are refused rather
    // than wrapped into some other amount.
    const CasoValor casos[] = {
        {"R$ 1.500,00", "1500", "1500"},
        {"r$10", "10", "10"},
        {"2,5 %", "2.5", "2.5"},
        {"", "0", "0"},
        {"   ", "0", "0"},
        {"1.500", "1500", "1.5"},
        {"1.50", "1.5", "1.5"},
        {"1,500.00", std::nullopt, std::nullopt},
        {"1.2.3", std::nullopt, std::nullopt},
        {"12.345.678", "12345678", std::nullopt},
        {"-1,5", "-1.5", "-1.5"},
        {"1 234,56", "1234.56", "1234.56"},
        {"R$ R$ 5", std::nullopt, std::nullopt},  // only the first "R$" goes
        {"\t7,25\r\n", "7.25", "7.25"},
        {"0,00005", "0.0000", "0.0000"},  // beyond four places: ties to even
        {"0,00015", "0.0002", "0.0002"},
        {"abc", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
    };
    for (const auto& c : casos) {
        for (bool milhar : {true, false}) {
            const auto& esperado = milhar ? c.comMilhar : c.semMilhar;
            // Starts at a value no row expects, which proves that a refused text sets the output
            // to zero instead of leaving the old amount in it.
            Currency valor = C("123");
            const bool ok = TentarConverterValor(c.texto, valor, milhar);
            SCOPED_TRACE(std::string("\"") + c.texto + "\" milhar=" + (milhar ? "sim" : "nao"));
            EXPECT_EQ(ok, esperado.has_value());
            EXPECT_EQ(valor, esperado ? C(*esperado) : Currency());
        }
    }
}

TEST(TelaUtils, LerValorAndLerInteiroRaiseWithTheTextAsTyped) {
    App();
    QLineEdit edit;
    edit.setText(QStringLiteral("1,500.00"));
    // FAIL() is reached only when nothing was thrown. It ends the test there, and an exception of
    // another type is not caught here and fails the test too.
    try {
        LerValor(&edit, "Valor", true);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Valor invalido em \"Valor\": 1,500.00 (use virgula como separador decimal, ex.: 1.500,00 ou "
                     "2,50).");
    }
    // The same text gives two amounts: LerValor with the flag on takes the dot as grouping,
    // LerValorSimples takes it as the decimal mark.
    edit.setText(QStringLiteral("1.500"));
    EXPECT_EQ(LerValor(&edit, "Valor", true), C("1500"));
    EXPECT_EQ(LerValorSimples(&edit, "Aliquota"), C("1.5"));

    edit.setText(QStringLiteral("  42 "));
    // Surrounding spaces are ignored. A blank field is no error: it gives the third argument, here
    // 7.
    EXPECT_EQ(LerInteiro(&edit, "Prazo", 7), 42);
    edit.setText(QStringLiteral("   "));
    EXPECT_EQ(LerInteiro(&edit, "Prazo", 7), 7);
    // Only digits pass, so even "+5" is refused. The last text is one above the largest 32-bit
    // int, whose own value is accepted further down. Its leading space must come back in the
    // message, which quotes the field untrimmed. ADD_FAILURE lets the loop go on to the other
    // texts.
    for (const char* ruim : {"4a2", "-5", "+5", " 2147483648"}) {
        edit.setText(QString::fromLatin1(ruim));
        try {
            LerInteiro(&edit, "Prazo", 0);
            ADD_FAILURE() << ruim;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Numero invalido em \"Prazo\": ") + ruim + " (use so' digitos).");
        }
    }
    edit.setText(QStringLiteral("2147483647"));
    EXPECT_EQ(LerInteiro(&edit, "Prazo", 0), 2147483647);
}

// Money reads as Brazilians write it, and reads back as it was shown.
TEST(TelaUtils, FormatarValorUsesDecimalCommaAndThousandsDots) {
    EXPECT_EQ(FormatarValor(Currency()), "0,00");
    EXPECT_EQ(FormatarValor(C("999.99")), "999,99");
    EXPECT_EQ(FormatarValor(C("1500")), "1.500,00");
    EXPECT_EQ(FormatarValor(C("-1500")), "-1.500,00");
    EXPECT_EQ(FormatarValor(C("-0.5")), "-0,50");
    EXPECT_EQ(FormatarValor(C("1234567.891")), "1.234.567,89");
    // What is shown must read back as the same amount under both rule sets: the comma in
    // "1.500,00" settles that the dot is grouping, even for the rate rules. The values have at
    // most two decimals because the shown text keeps two; 1234567.891 would come back as
    // 1234567.89.
    for (const char* v : {"1500", "1234567.89", "-1500", "0.01"}) {
        Currency lido;
        EXPECT_TRUE(LerValorDigitado(FormatarValor(C(v)), kRegraDinheiro, lido)) << v;
        EXPECT_EQ(lido, C(v)) << v;
        EXPECT_TRUE(LerValorDigitado(FormatarValor(C(v)), kRegraTaxa, lido)) << v;
        EXPECT_EQ(lido, C(v)) << v;
    }
    // Zero becomes an empty text here, where FormatarValor gives "0,00".
    EXPECT_EQ(FormatarValorOuVazio(Currency()), "");
    EXPECT_EQ(FormatarValorOuVazio(C("2.5")), "2,50");
}

// One reader for every amount field: its rule sets read the Brazilian, the plain and the dotted
// forms of the same amount alike and differ only where they are meant to.
TEST(TelaUtils, OneMoneyReaderWithNamedRuleSets) {
    struct Regra {
        const char* nome;
        TRegraValor regra;
    };
    const Regra regras[] = {{"dinheiro", kRegraDinheiro}, {"taxa", kRegraTaxa}, {"positivo", kRegraDinheiroPositivo}};
    for (const Regra& r : regras) {
        // None of these texts has a lone dot before exactly three digits, the form on which the
        // rule sets disagree, so all three must read 1500.
        for (const char* texto : {"1.500,00", "1500,00", "1500.00", "R$ 1.500,00", " 1500 ", "1500,0000"}) {
            SCOPED_TRACE(std::string(r.nome) + " \"" + texto + "\"");
            Currency v;
            EXPECT_TRUE(LerValorDigitado(texto, r.regra, v));
            EXPECT_EQ(v, C("1500"));
        }
    }
    struct Diferenca {
        const char* texto;
        std::optional<const char*> dinheiro, taxa, positivo;
    };
    // With "1.500" the rate rules read 1.5 and the money rules 1500. The positive rules refuse
    // anything below zero but still take an empty text as zero.
    const Diferenca diferencas[] = {
        {"1.500", "1500", "1.5", "1500"},
        {"-1.500", "-1500", "-1.5", std::nullopt},
        {"-2,5", "-2.5", "-2.5", std::nullopt},
        {"1,500.00", std::nullopt, std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt, std::nullopt},
        {"", "0", "0", "0"},
    };
    for (const Diferenca& d : diferencas) {
        // Same order as regras, since the index picks both the rule set and its expected amount. A
        // new rule set has to be added at the same position in both.
        const std::optional<const char*>* esperados[] = {&d.dinheiro, &d.taxa, &d.positivo};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(regras[i].nome) + " \"" + d.texto + "\"");
            // Starts at 9 so that a refusal is seen to reset the amount to zero.
            Currency v = C("9");
            EXPECT_EQ(LerValorDigitado(d.texto, regras[i].regra, v), esperados[i]->has_value());
            EXPECT_EQ(v, *esperados[i] ? C(**esperados[i]) : Currency());
        }
    }
}

// The settings forms read what they show and what a user types in any of the three forms.
TEST(TelaUtils, SettingsFieldsReadTheBrazilianForm) {
    App();
    QLineEdit edit;
    for (const char* texto : {"1.500,00", "1500,00", "1500.00"}) {
        edit.setText(QString::fromLatin1(texto));
        EXPECT_EQ(LerValorConfig(&edit, "Aliquota"), C("1500")) << texto;
        EXPECT_EQ(LerValorDoEdit(&edit, "RBT12 (R$)", kRegraDinheiro), C("1500")) << texto;
    }
    // The rate is shown as "2,9" and has to be read back as 2.9, so opening a settings form and
    // saving it unchanged keeps the rate.
    edit.setText(QString::fromStdString(FormatarTaxa(C("2.9"))));
    EXPECT_EQ(LerValorConfig(&edit, "Aliquota"), C("2.9"));
    edit.setText(QStringLiteral("dois"));
    try {
        LerValorDoEdit(&edit, "Valor", kRegraDinheiroPositivo);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Valor invalido em \"Valor\": dois (use virgula como separador decimal, ex.: 1.500,00 ou "
                               "2,50).");
    }
}

// Shown with a decimal comma whatever the user's own separators are.
TEST(TelaUtils, AmountsAndRatesShowWithADecimalComma) {
    // Swaps the two separators for the length of the test: a formatter that followed the settings
    // would show 1500 as "1,500.00". The checks are EXPECT, which carry on after a failure; an
    // ASSERT would return before the settings are put back.
    const TFormatSettings antes = FormatSettings();
    TFormatSettings ponto = antes;
    ponto.DecimalSeparator = '.';
    ponto.ThousandSeparator = ',';
    SetFormatSettings(ponto);
    EXPECT_EQ(FormatarValor(C("1500")), "1.500,00");
    EXPECT_EQ(FormatarTaxa(C("2.9")), "2,9");
    EXPECT_EQ(FormatarTaxa(C("0.65")), "0,65");
    // A rate shows only the decimals it needs: 0.0925 keeps all four, 5 has none and no comma.
    EXPECT_EQ(FormatarTaxa(C("0.0925")), "0,0925");
    EXPECT_EQ(FormatarTaxa(C("5")), "5");
    SetFormatSettings(antes);
}

TEST(TelaUtils, CatalogueComboCarriesTheServiceIds) {
    App();
    // An id of zero or below stands for any service, and the description passed with it is
    // ignored.
    EXPECT_EQ(TextoServicoCatalogo(0, "x"), "0 - Qualquer servico");
    EXPECT_EQ(TextoServicoCatalogo(-3, "x"), "0 - Qualquer servico");
    // The description is trimmed. When nothing is left of it, a fixed text takes its place but the
    // id still shows.
    EXPECT_EQ(TextoServicoCatalogo(5, "  Limpeza "), "5 - Limpeza");
    EXPECT_EQ(TextoServicoCatalogo(5, "  "), "5 - (servico nao encontrado no catalogo)");

    std::vector<TNFSeServicoCatalogoDB> servicos(2);
    servicos[0].IdOSServicos = 3;
    servicos[0].Descricao = "Consultoria";
    servicos[0].ItemListaServico = " 17.01 ";
    servicos[0].Ativo = true;
    servicos[1].IdOSServicos = 9;
    servicos[1].Descricao = "Suporte";
    servicos[1].Ativo = false;
    QComboBox combo;
    // An entry left from an earlier fill. The count of 3 below, the general entry plus two
    // services, proves that filling clears the combo first.
    combo.addItem(QStringLiteral("antigo"), 77);
    PreencherServicosCatalogo(&combo, servicos);
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemText(0).toStdString(), "0 - Qualquer servico");
    EXPECT_EQ(combo.itemText(1).toStdString(), "3 - Consultoria (item 17.01)");
    EXPECT_EQ(combo.itemText(2).toStdString(), "9 - Suporte [inativo]");
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(ServicoCatalogoSelecionado(&combo), 0);

    // Id 9 is already listed, so it is selected as it stands: the description passed is ignored
    // and no entry is added.
    SelecionarServicoCatalogo(&combo, 9, "ignorado");
    EXPECT_EQ(ServicoCatalogoSelecionado(&combo), 9);
    EXPECT_EQ(combo.count(), 3);
    // An id missing from the list gets an entry of its own, so the form can still show it and read
    // 12 back instead of falling to 0.
    SelecionarServicoCatalogo(&combo, 12, "Removido");
    EXPECT_EQ(combo.count(), 4);
    EXPECT_EQ(combo.currentText().toStdString(), "12 - Removido");
    EXPECT_EQ(ServicoCatalogoSelecionado(&combo), 12);
    SelecionarServicoCatalogo(&combo, 0, "");
    EXPECT_EQ(combo.currentIndex(), 0);
    // With no entry there is no selection, and that reads as 0, the same as any service.
    combo.clear();
    EXPECT_EQ(ServicoCatalogoSelecionado(&combo), 0);
}

TEST(TelaUtils, ValidityPeriodTextsAndSituations) {
    // dd/mm/aaaa whatever the process's date separator.
    TFormatSettings fs = FormatSettings();
    TFormatSettings programa = fs;
    programa.DateSeparator = '-';
    SetFormatSettings(programa);
    // A date of zero or below counts as not given: a missing start shows as "-" and a missing end
    // as "(sem fim)".
    EXPECT_EQ(TextoVigencia(0, 0), "- (sem fim)");
    EXPECT_EQ(TextoVigencia(EncodeDate(2024, 1, 5), 0), "05/01/2024 (sem fim)");
    EXPECT_EQ(TextoVigencia(EncodeDate(2024, 1, 5), EncodeDate(2024, 12, 31)), "05/01/2024 a 31/12/2024");
    EXPECT_EQ(TextoVigencia(-1, EncodeDate(2024, 12, 31)), "- a 31/12/2024");
    EXPECT_EQ(TextoData(0), "");
    EXPECT_EQ(TextoDataHora(EncodeDateTime(2026, 12, 16, 9, 5, 7), false), "16/12/2026 09:05");
    EXPECT_EQ(TextoDataHora(EncodeDateTime(2026, 12, 16, 9, 5, 7), true), "16/12/2026 09:05:07");
    SetFormatSettings(fs);

    // Periods are compared by day, not by the hour. Now is 15:30 on the 10th, yet a start at 23:00
    // that day is already in force, and an end dated the 10th, which is midnight, still covers the
    // whole day. The start is looked at first, so a period that starts tomorrow and ended
    // yesterday is "Futura".
    const TDateTime hoje = EncodeDateTime(2024, 6, 10, 15, 30, 0);
    const TDateTime ontem = EncodeDate(2024, 6, 9), amanha = EncodeDate(2024, 6, 11);
    EXPECT_EQ(SituacaoVigencia(0, 0, hoje), "Vigente");
    EXPECT_EQ(SituacaoVigencia(amanha, 0, hoje), "Futura");
    EXPECT_EQ(SituacaoVigencia(EncodeDateTime(2024, 6, 10, 23, 0, 0), 0, hoje), "Vigente");
    EXPECT_EQ(SituacaoVigencia(0, ontem, hoje), "Encerrada");
    EXPECT_EQ(SituacaoVigencia(0, EncodeDate(2024, 6, 10), hoje), "Vigente");
    EXPECT_EQ(SituacaoVigencia(amanha, ontem, hoje), "Futura");
}

TEST(TelaUtils, LogLinesStartWithTheTime) {
    App();
    QPlainTextEdit memo;
    AdicionarLog(&memo, "primeira");
    AdicionarLog(&memo, "segunda linha");
    // Exactly two lines: neither an empty first line nor one after the last entry. The clock can't
    // be foretold, so only the shape of the time is matched.
    const QStringList linhas = memo.toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(linhas.size(), 2);
    EXPECT_TRUE(Regex::IsMatch(linhas[0].toStdString(), R"(^\d\d:\d\d:\d\d primeira$)")) << linhas[0].toStdString();
    EXPECT_TRUE(Regex::IsMatch(linhas[1].toStdString(), R"(^\d\d:\d\d:\d\d segunda linha$)"));
}


// A list refilled while its window shows (after a save, a search, a cancellation) keeps its last
// column reaching the grid's right edge, as it did when the window opened.
TEST(TelaUtils, AGridRefilledWhileShowingStillFillsItsWidth) {
    App();
    QTableWidget grade(0, 3);
    grade.setHorizontalHeaderLabels({QStringLiteral("Numero"), QStringLiteral("Tomador"), QStringLiteral("Valor")});
    grade.horizontalHeader()->setStretchLastSection(true);
    grade.resize(900, 300);
    // Sets the cells first and fits the columns afterwards, since the widths come from the
    // contents. The table owns the items and deletes those that are replaced or whose row goes.
    const auto preencher = [&grade](const std::vector<QString>& nomes) {
        grade.setRowCount(static_cast<int>(nomes.size()));
        for (int l = 0; l < static_cast<int>(nomes.size()); ++l) {
            grade.setItem(l, 0, new QTableWidgetItem(QString::number(1001 + l)));
            grade.setItem(l, 1, new QTableWidgetItem(nomes[static_cast<std::size_t>(l)]));
            grade.setItem(l, 2, new QTableWidgetItem(QStringLiteral("1.234,56")));
        }
        AjustarColunasAoConteudo(&grade);
    };
    // Right edge of the last column in viewport coordinates. Equal to the viewport's width, it
    // means neither an empty strip nor a column running past the edge.
    const auto direita = [&grade] {
        const QHeaderView* h = grade.horizontalHeader();
        return h->sectionViewportPosition(2) + h->sectionSize(2);
    };
    preencher({QStringLiteral("CLIENTE TESTE")});
    grade.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grade));
    EXPECT_EQ(direita(), grade.viewport()->width());
    // First a longer name and one more row, then a single short name, so the columns have to grow
    // and then shrink while the window shows.
    for (const auto& nomes : {std::vector<QString>{QStringLiteral("EMPRESA MODELO DE SERVICOS LTDA"), QStringLiteral("B")},
                              std::vector<QString>{QStringLiteral("C")}}) {
        preencher(nomes);
        // Lets pending layout and resize events run before the edge is measured.
        QCoreApplication::processEvents();
        EXPECT_EQ(direita(), grade.viewport()->width()) << nomes.size() << " linha(s)";
    }
}
class GarantirConexaoTest : public testing_ui::PastaExecutavelTemporaria {};

// Follows one database object through three states: no settings saved, settings with a blank path,
// and a database that exists. The two refusals must leave the object fit to connect later.
TEST_F(GarantirConexaoTest, AsksForTheSettingsThenConnectsOnce) {
    TNFSeDatabase db;
    try {
        GarantirConexao(db);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes "
                     "de continuar.");
    }
    TNFSeDBConnectionConfig config = TNFSeDBConnectionConfig::Empty();
    // Spaces alone count as no path, so the message changes from asking for the settings to asking
    // for the path.
    config.Database = "  ";
    SalvarConfigConexao(config);
    try {
        GarantirConexao(db);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Informe o caminho do banco de dados.");
    }
    // The blank settings have to go, so that the start-up below begins with none and creates the
    // database. The ASSERT stops the test if it doesn't, as the connection checks depend on it.
    std::filesystem::remove(CaminhoArquivoConexao());
    TNFSeDBConnectionConfig criado;
    ASSERT_EQ(InicializarBancoDeDados(criado), 2);
    GarantirConexao(db);
    EXPECT_TRUE(db.Connection().Connected());
    GarantirConexao(db);  // already open: nothing more
    EXPECT_TRUE(db.Connection().Connected());
}

}  // namespace
}  // namespace talvane

#include <httplib.h>

#include <thread>

#include "app/services/ibge_municipios.h"

namespace talvane {
namespace {

// The statistics institute's directory on a loopback port.
class DiretorioIBGE : public testing_ui::DiretorioIBGEFalso {
public:
    // Answers a lookup by code, where only 3106200 exists and its state sits nested under the
    // region, and the list of a state's municipalities, empty for "XX". Both handlers are
    // registered before Iniciar, which starts the server and points the lookups at it. They
    // capture nothing, so the base class can stop the server when it is destroyed.
    DiretorioIBGE() {
        servidor_.Get(R"(/api/v1/localidades/municipios/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            if (req.matches[1] == "3106200")
                res.set_content(R"({"id":3106200,"nome":"Belo Horizonte","microrregiao":{"mesorregiao":)"
                                R"({"UF":{"sigla":"MG"}}}})",
                                "application/json");
            else
                res.status = 404;
        });
        servidor_.Get(R"(/api/v1/localidades/estados/(\w+)/municipios)",
                      [](const httplib::Request& req, httplib::Response& res) {
                          if (req.matches[1] == "XX") return res.set_content("[]", "application/json");
                          res.set_content(R"([{"id":3106200,"nome":"Belo Horizonte"},{"id":3106408,)"
                                          R"("nome":"Belo Oriente"},{"id":3157807,"nome":"Santa Luzia"},)"
                                          R"({"id":3165537,"nome":"São José da Lapa"},{"id":3100104,)"
                                          R"("nome":"Abadia dos Dourados"}])",
                                          "application/json");
                      });
        Iniciar();
    }
};

TEST(TelaUtils, BuscarMunicipioIBGEByCodeOrByNameInTheState) {
    DiretorioIBGE diretorio;
    struct Caso {
        const char *codigo, *nome, *uf;
        bool achou;
        const char *codigoDepois, *nomeDepois, *ufDepois, *mensagem;
    };
    // A name wins over a code: "3106200" with "santa luzia" gives 3157807. With no name, a
    // seven-digit code is looked up without its hyphen, though the field keeps "3106-200" as
    // typed. Part of a name is enough if it fits one municipality, as "lapa" does; "Belo" fits two
    // and is refused. A short code such as "123" isn't looked up.
    const Caso casos[] = {
        {"3106-200", "", "", true, "3106-200", "Belo Horizonte", "MG", "Municipio Belo Horizonte/MG (codigo IBGE 3106200)."},
        {"9999999", " ", "SP", false, "9999999", " ", "SP", "Codigo IBGE 9999999 nao encontrado."},
        {"3106200", "santa luzia", "mg", true, "3157807", "Santa Luzia", "MG",
         "Municipio Santa Luzia/MG (codigo IBGE 3157807)."},
        {"", "lapa", " mg ", true, "3165537", "São José da Lapa", "MG",
         "Municipio São José da Lapa/MG (codigo IBGE 3165537)."},
        // As people type it: without the accents.
        {"", "sao jose da lapa", "mg", true, "3165537", "São José da Lapa", "MG",
         "Municipio São José da Lapa/MG (codigo IBGE 3165537)."},
        {"", "JOSÉ", "mg", true, "3165537", "São José da Lapa", "MG",
         "Municipio São José da Lapa/MG (codigo IBGE 3165537)."},
        {"", "Belo", "mg", false, "", "Belo", "mg",
         "2 municipios encontrados com esse nome em MG. Informe o nome completo."},
        {"1", " Nada ", "mg", false, "1", " Nada ", "mg", "Municipio \"Nada\" nao encontrado em MG."},
        {"", "Belo", " ", false, "", "Belo", " ",
         "Informe a UF e o nome do municipio (ou so' o codigo IBGE) para buscar."},
        {"123", "", "MG", false, "123", "", "MG", "Informe o nome do municipio para buscar."},
        {"", "Belo", "XX", false, "", "Belo", "XX", "Nenhum municipio retornado pelo IBGE para essa UF."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.codigo) + "|" + c.nome + "|" + c.uf);
        // The lookup reads and rewrites these strings. Success puts in the official name and the
        // state in capitals; failure must leave all three as typed, spaces included. The message
        // starts with a text no case expects, so one left unset would show.
        std::string codigo = c.codigo, nome = c.nome, uf = c.uf, mensagem = "antes";
        EXPECT_EQ(BuscarMunicipioIBGE(codigo, nome, uf, mensagem), c.achou);
        EXPECT_EQ(codigo, c.codigoDepois);
        EXPECT_EQ(nome, c.nomeDepois);
        EXPECT_EQ(uf, c.ufDepois);
        EXPECT_EQ(mensagem, c.mensagem);
    }
}

// Where the directory can't be reached, the IBGE table the program carries answers, and the message
// says where the answer came from.
TEST(TelaUtils, BuscarMunicipioIBGEWithoutTheDirectoryAnswersFromTheProgramsTable) {
    // Nothing is expected to listen on this loopback port, so the connection fails without leaving
    // the machine.
    DefinirHostIBGE("http://127.0.0.1:1");
    // Added only when a municipality is found; the last row's "nao encontrado" message comes
    // without it.
    const std::string origem = " O IBGE nao respondeu: dados da tabela do IBGE que acompanha o programa.";
    struct Caso {
        const char *codigo, *nome, *uf;
        bool achou;
        const char *codigoDepois, *nomeDepois, *ufDepois;
        std::string mensagem;
    };
    const Caso casos[] = {
        {"", "sao paulo", "sp", true, "3550308", "São Paulo", "SP", "Municipio São Paulo/SP (codigo IBGE 3550308)." + origem},
        {"3106200", "", "", true, "3106200", "Belo Horizonte", "MG",
         "Municipio Belo Horizonte/MG (codigo IBGE 3106200)." + origem},
        {"", "Santa Luzia", "mg", true, "3157807", "Santa Luzia", "MG",
         "Municipio Santa Luzia/MG (codigo IBGE 3157807)." + origem},
        {"", "Nao Existe", "mg", false, "", "Nao Existe", "mg", "Municipio \"Nao Existe\" nao encontrado em MG."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.codigo) + "|" + c.nome + "|" + c.uf);
        std::string codigo = c.codigo, nome = c.nome, uf = c.uf, mensagem;
        EXPECT_EQ(BuscarMunicipioIBGE(codigo, nome, uf, mensagem), c.achou);
        EXPECT_EQ(codigo, c.codigoDepois);
        EXPECT_EQ(nome, c.nomeDepois);
        EXPECT_EQ(uf, c.ufDepois);
        EXPECT_EQ(mensagem, c.mensagem);
    }
    DefinirHostIBGE("");
}

}  // namespace
}  // namespace talvane
