// The embedded national service list against the official tables it is generated from, and the
// lookups the readers and writers make in it.
#include "nfse/xml/tabela_servicos.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "nfse/xml/nfse_reader.h"
#include "nfse/xml/nfse_writer.h"
#include "platform/files.h"
#include "platform/text.h"
#include "resources/embedded.h"
#include "tests/nfse/xml/provider_double.h"
#include "tests/nfse/xml/reader_provider.h"

namespace talvane {
namespace {

// CODE<TAB>TEXT lines of one of the project's tables.
std::map<std::string, std::string> Tabela(const std::string& nome) {
    // The first line of a code wins: emplace ignores a repeat, so a code listed twice leaves the
    // map one entry short of the sizes asserted below.
    std::map<std::string, std::string> r;
    for (const auto& linha : SplitLines(ReadFileString(std::string(TALVANE_SOURCE_DIR) + "/resources/servicos/" + nome))) {
        if (linha.empty()) continue;
        // The split is at the first tab, so later tabs stay in the text. A line without a tab
        // fails the test and is left out. EXPECT is used because ASSERT needs a function returning
        // void.
        const std::size_t tab = linha.find('\t');
        EXPECT_NE(tab, std::string::npos) << linha;
        if (tab != std::string::npos) r.emplace(linha.substr(0, tab), linha.substr(tab + 1));
    }
    return r;
}

// The official wording without diacritics, as the four-digit sections carry it.
std::string SemDiacriticos(const std::string& texto) {
    // Each accented character is a UTF-8 sequence of several bytes, hence strings and not single
    // chars.
    static const std::pair<const char*, const char*> trocas[] = {
        {"á", "a"}, {"à", "a"}, {"â", "a"}, {"ã", "a"}, {"é", "e"}, {"ê", "e"}, {"í", "i"}, {"ó", "o"},
        {"ô", "o"}, {"õ", "o"}, {"ú", "u"}, {"ü", "u"}, {"ç", "c"}, {"Á", "A"}, {"É", "E"}, {"Í", "I"},
        {"Ó", "O"}, {"Ú", "U"}, {"Ç", "C"}, {"º", "o"}, {"ª", "a"}, {"–", "-"}};
    std::string r = texto;
    // The search restarts at the beginning after each replacement. It ends because no replacement
    // contains the sequence it replaces. The length removed is in bytes, 2 for "á" and 3 for "–".
    for (const auto& [de, para] : trocas)
        for (std::size_t p; (p = r.find(de)) != std::string::npos;) r.replace(p, std::string_view(de).size(), para);
    return r;
}

// The loop variable is unsigned because char may be signed, and bytes from 0x80 up would then
// compare as negative and pass.
bool Ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

struct Tabelas {
    std::map<std::string, std::string> lc116 = Tabela("lc116.tsv");
    // The merge moves over the codes still absent, so on a code present in both lists the text of
    // nacional.tsv stays.
    std::map<std::string, std::string> nacional = [] {
        auto n = Tabela("nacional.tsv");
        n.merge(Tabela("nacional-2026-02-09.tsv"));
        return n;
    }();
};

TEST(TabelaServicosEmbutida, HoldsEveryCodeOfTheOfficialTablesAndNothingElse) {
    const Tabelas t;
    ASSERT_EQ(t.lc116.size(), 200u);
    ASSERT_EQ(t.nacional.size(), 337u);  // 335 and the two codes of the 2026-02-09 list
    const IniFile ini = IniFile::FromText(RecursoEmbutido("TabServicos"));

    std::set<std::string> esperadas;
    for (const auto& [codigo, texto] : t.lc116) {
        esperadas.insert(codigo);
        const std::string semAcento = SemDiacriticos(texto);
        // An accented character missing from the replacement list stops the test here, instead of
        // showing up as a difference in the text.
        ASSERT_TRUE(Ascii(semAcento)) << codigo;
        EXPECT_EQ(ini.ReadString(codigo, "Descricao"), semAcento) << codigo;
    }
    for (const auto& [codigo, texto] : t.nacional) {
        esperadas.insert(codigo);
        EXPECT_EQ(ini.ReadString(codigo, "Descricao"), texto) << codigo;
    }
    const auto secoes = ini.ReadSections();
    // The count and the membership test complement each other: a section outside the tables fails
    // the membership, and a code without a section leaves the count short.
    EXPECT_EQ(secoes.size(), esperadas.size());
    for (const auto& s : secoes) {
        EXPECT_TRUE(esperadas.count(s)) << s;
        EXPECT_EQ(ini.ReadSection(s), std::vector<std::string>{"Descricao"}) << s;
    }
    // The comment introducing the national codes comes after the last four-digit section.
    const std::string_view texto = RecursoEmbutido("TabServicos");
    // The leading line break ties the match to the start of a line.
    const auto comentario = texto.find("\n; Padrao Nacional");
    ASSERT_NE(comentario, std::string_view::npos);
    EXPECT_GT(comentario, texto.find("[4001]"));
    EXPECT_LT(comentario, texto.find("[010101]"));
}

TEST(TabelaServicosEmbutida, ReadersAndWritersLookUpTheOfficialTexts) {
    const Tabelas t;
    // Dotted and bare forms of a code must give the same text: "01.01.01" and "010101" both read
    // section 010101. A code that names no section gives an empty text, not an error. The expected
    // text is a std::string because SemDiacriticos returns a temporary.
    const struct {
        const char* codigo;
        std::string esperado;
    } casos[] = {
        {"01.01.01", t.nacional.at("010101")},
        {"010101", t.nacional.at("010101")},
        {"01.01", SemDiacriticos(t.lc116.at("0101"))},
        {"1.01", ""},  // the digits 101 name no section
        {"14.14.04", t.nacional.at("141404")},
        {"99.01.01", t.nacional.at("990101")},
        {"17.07", ""},  // a vetoed position is no service code
        {"", ""},
    };
    teste::TProvedorLeitura provedorLeitura;
    TNFSeRClass leitor(provedorLeitura);
    leitor.CarregarTabelaServicos(true);
    testes::TProvedorDuplo provedorEscrita;
    TNFSeWClass escritor(provedorEscrita);
    escritor.CarregarTabelaServicos(true);
    for (const auto& c : casos) {
        EXPECT_EQ(leitor.DescricaoItemServico(c.codigo), c.esperado) << c.codigo;
        EXPECT_EQ(escritor.DescricaoItemServico(c.codigo), c.esperado) << c.codigo;
    }
    // An empty official text would let a failed lookup pass as a match in the cases above.
    EXPECT_FALSE(t.nacional.at("010101").empty());
}

// Every reading shares the list parsed once; lines given to a reader are its own.
TEST(TabelaServicosEmbutida, ReadersShareTheListParsedOnce) {
    teste::TProvedorLeitura provedor;
    TNFSeRClass a(provedor), b(provedor);
    a.CarregarTabelaServicos(true);
    b.CarregarTabelaServicos(true);
    // The addresses are compared, not the contents: a reader holding an equal copy would fail.
    EXPECT_EQ(&a.ParamsTab(), &TabelaServicosEmbutida().Linhas);
    EXPECT_EQ(&b.ParamsTab(), &TabelaServicosEmbutida().Linhas);

    // The given lines replace the whole list for b, so 01.01.01 is no longer found there, while a
    // still reads the shared one.
    b.ParamsTab({"[0101]", "Descricao=Propria"});
    EXPECT_EQ(b.DescricaoItemServico("01.01"), "Propria");
    EXPECT_EQ(b.DescricaoItemServico("01.01.01"), "");
    EXPECT_EQ(a.DescricaoItemServico("01.01"), "Analise e desenvolvimento de sistemas.");
}

}  // namespace
}  // namespace talvane
