/*
 * Builds small workbooks, reads them with the two annex readers and checks the rows, then runs
 * whole imports and checks the database tables. Cell lists become files through BuildXlsx, or
 * through PacoteExcel and TabelaGeralXml where merged ranges are wanted, and rows are compared as
 * joined text. The portal tests publish a page and files on a loopback server, run the update
 * against it and query the result through the repository fixture. Portal origin, the http switch,
 * the size limits and TMPDIR are settings that outlast a single call, so the fixture sets them
 * before each test and puts them back afterwards.
 */
#include "sheets/correlation_import.h"

#include <httplib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/data/connection_settings.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sheets/cell_reference.h"
#include "sheets/xlsx_io.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/sheets/anexos_mesclados.h"
#include "tests/support/growth.h"
#include "tests/support/project_files.h"
#include "tests/sheets/sheets_fixture.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A plain HTTP stand-in for the portal on a loopback port: the documentation page and whatever
// files the test puts under /f/.
class PortalServer {
public:
    // The order matters: both handlers are registered and the port is bound before the thread
    // starts listening. The handlers run on the server's own threads while the test changes the
    // page and files, so each takes m_ first.
    PortalServer() {
        server_.Get(kCaminhoDocumentacaoRTC, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_);
            res.status = pageStatus_;
            res.set_content(page_, "text/html; charset=utf-8");
        });
        server_.Get(R"(/f/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_);
            // The path is recorded before the lookup, so a request that ends in 404 is listed as
            // well. The capture after /f/ is the key into files_.
            requested_.push_back(req.path);
            const auto it = files_.find(req.matches[1]);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // Binding on the constructing thread settles port_ before any other thread exists, which
        // is why Origin() can read it without the lock.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Returning only once the server reports that it runs keeps the first request of a test
        // from arriving too early. The limit of 60 s ends the loop if listening never begins.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    }
    ~PortalServer() {
        // listen_after_bind returns only after stop(), so joining first would block for good. The
        // join also has to finish before the members used by the handlers are destroyed.
        server_.stop();
        thread_.join();
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void SetPage(std::string html, int status = 200) {
        // Page and status change under one lock, so a request sees a matching pair and never the
        // new text with the old status.
        std::lock_guard lock(m_);
        page_ = std::move(html);
        pageStatus_ = status;
    }
    void SetFile(const std::string& name, std::string bytes) {
        std::lock_guard lock(m_);
        files_[name] = std::move(bytes);
    }
    std::vector<std::string> Requested() {
        // Returns a copy made under the lock; a test can compare the list before and after a call
        // without holding m_ itself.
        std::lock_guard lock(m_);
        return requested_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards page_, pageStatus_, files_ and requested_, which the test and the server threads
    // share.
    std::mutex m_;
    std::string page_;
    int pageStatus_ = 200;
    std::map<std::string, std::string> files_;
    std::vector<std::string> requested_;
};

// Runs f and turns its outcome into text, so that one EXPECT_EQ checks both that an exception came
// and what it said. Only std::exception and its descendants are caught; anything else goes on to
// the test framework.
std::string Error(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

using Cells = std::vector<std::pair<int, TExcelCell>>;  // column, cell
using Rows = std::vector<std::pair<int, Cells>>;         // row number, cells

// An xlsx file written by our writer, returned as its bytes.
std::string BuildXlsx(const std::vector<std::pair<std::string, Rows>>& sheets) {
    // The document goes through a file because SaveToFile takes a path. The bytes are read back
    // while dir is still in scope, and the caller gets them as a string to publish or to write
    // elsewhere.
    TExcelDocument doc;
    for (const auto& [name, rows] : sheets) {
        TExcelSheet* s = doc.AddSheet(name);
        for (const auto& [row, cells] : rows)
            for (const auto& [col, cell] : cells) s->SetCell(col, row, cell);
    }
    sheets_test::TempDir dir;
    const std::string file = dir.File("w.xlsx");
    TXlsxIO::SaveToFile(&doc, file);
    return ReadFileString(file);
}

// S makes a text cell and N a number cell. The difference counts for codes: the readers pad a
// number to six digits, but leave a text as long as it is.
TExcelCell S(const char* s) { return TExcelCell::Str(s); }
TExcelCell N(double n) { return TExcelCell::Num(n); }

// Five rows, header included, of which three carry a code in column 7. The suffix goes only into
// the type text of row 2, which row 3 then inherits; the codes are the same for every suffix.
Rows IndOpRows(const char* suffix = "") {
    const std::string t = std::string("Fornecimento") + suffix;
    return {
        {1, {{2, S("Tipo")}, {3, S("Local")}, {4, S("Caracteristica")}, {7, S("cIndOp")}, {8, S("Fornecimento")}}},
        {2, {{2, S(t.c_str())}, {3, S("Sim")}, {4, S("Bens")}, {7, N(10101)}, {8, S("Local A")}}},
        {3, {{4, S("Servicos")}, {7, S(" 10102 ")}}},  // carries type and place
        {4, {{2, S("Sem codigo")}}},                   // dropped, but its type is carried
        {5, {{3, S("Nao")}, {7, N(20101)}, {8, S("Local B")}}},
    };
}

// Five rows, header included, of which three have a classification in column 9. The argument fills
// column 5 of row 2 and is carried down from there; a longer text than the default is used to make
// the database refuse the rows.
Rows ClassTribRows(const char* ps = "S") {
    return {
        {1, {{1, S("Item")}, {9, S("cClassTrib")}, {10, S("Nome")}}},
        {2,
         {{1, S("01.01")},
          {2, S("Analise")},
          {3, S("1.0101.00.00")},
          {4, S("Desenvolvimento")},
          {5, S(ps)},
          {6, S("N")},
          {7, N(100301)},
          {8, S("Prestador")},
          {9, N(1)},
          {10, S("Integral")}}},
        {3, {{3, S("1.0101.10.00")}, {9, S("200028")}}},  // carries 1, 2, 4-8; no name
        {4, {{1, S("01.07")}, {2, S("Suporte")}}},        // no classification: dropped, still carried
        {5, {{3, S("1.0107.00.00")}, {9, N(410999)}, {10, S("Outros")}}},
    };
}

TEST(CorrelationHelpersTest, AbsoluteLinksVersionsAndPermittedHosts) {
    // An origin given without a scheme gets https, and its trailing slash is cut, so that paths
    // can be appended with exactly one slash between them.
    DefinirOrigemPortalNFSe("portal.example/");
    EXPECT_EQ(OrigemPortalNFSe(), "https://portal.example");
    EXPECT_EQ(EnderecoDocumentacaoRTC(), "https://portal.example/nfse/pt-br/biblioteca/documentacao-tecnica/rtc");
    EXPECT_EQ(UrlAbsoluta("/a/x.xlsx"), "https://portal.example/a/x.xlsx");
    EXPECT_EQ(UrlAbsoluta("a/x.xlsx"), "https://portal.example/a/x.xlsx");
    // The scheme is recognised whatever its case, and an address that is already absolute comes
    // back unchanged, capitals included.
    EXPECT_EQ(UrlAbsoluta("HTTPS://other/x.xlsx"), "HTTPS://other/x.xlsx");

    // The version is three numbers after a v or V, separated by dashes; with dots there is none. A
    // number too large for int counts as 0 while its neighbours are kept, so v99999999999-1-0
    // reads as 0, 1, 0.
    EXPECT_EQ(ExtrairVersao("/AnexoVII-IndOp_v1-10-0.xlsx"), (std::vector<int>{1, 10, 0}));
    EXPECT_EQ(ExtrairVersao("/AnexoVII-IndOp-V2-0-3.xlsx"), (std::vector<int>{2, 0, 3}));
    EXPECT_EQ(ExtrairVersao("/AnexoVII-IndOp_v99999999999-1-0.xlsx"), (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(ExtrairVersao("/AnexoVII-IndOp_v1.0.0.xlsx").empty());
    EXPECT_TRUE(ExtrairVersao("/AnexoVII-IndOp.xlsx").empty());
    // Having no version ranks below every version, even 0-0-0. Parts compare as numbers, so 1-10-0
    // beats 1-2-0, where a text comparison would say the opposite. Equal versions are not greater,
    // which lets the first link on a page keep its place.
    EXPECT_FALSE(VersaoMaior({}, {}));
    EXPECT_FALSE(VersaoMaior({}, {1, 0, 0}));
    EXPECT_TRUE(VersaoMaior({0, 0, 0}, {}));
    EXPECT_TRUE(VersaoMaior({1, 10, 0}, {1, 2, 0}));
    EXPECT_FALSE(VersaoMaior({1, 2, 0}, {1, 2, 0}));
    EXPECT_FALSE(VersaoMaior({1, 2, 0}, {2, 0, 0}));

    // Scheme, host and port must all match the configured origin, ignoring case. The host counts
    // as a whole: a longer name that merely begins with it, the same name before an @, or the name
    // inside the path is refused. Port 8443 is refused because the origin names no port.
    const std::pair<const char*, bool> https[] = {
        {"https://portal.example/a.xlsx", true},
        {"HTTPS://PORTAL.EXAMPLE/a.xlsx", true},
        {"http://portal.example/a.xlsx", false},
        {"https://portal.example:8443/a.xlsx", false},
        {"https://portal.example.evil.test/a.xlsx", false},
        {"https://portal.example@evil.test/a.xlsx", false},
        {"https://evil.test/portal.example/a.xlsx", false},
        {"ftp://portal.example/a.xlsx", false},
        {"portal.example/a.xlsx", false},
    };
    for (const auto& [url, ok] : https) EXPECT_EQ(LinkPermitido(url), ok) << url;

    // Plain http only with the switch, and only towards a loopback portal.
    DefinirPermitirHttpLocalPortalNFSe(true);
    // The switch is on here, but the configured origin is still a remote https one, so plain http
    // stays refused.
    EXPECT_FALSE(LinkPermitido("http://portal.example/a.xlsx"));
    DefinirOrigemPortalNFSe("http://127.0.0.1:8080");
    EXPECT_TRUE(LinkPermitido("http://127.0.0.1:8080/a.xlsx"));
    // The port is part of the comparison on loopback too: 8081 does not match an origin on 8080.
    EXPECT_FALSE(LinkPermitido("http://127.0.0.1:8081/a.xlsx"));
    DefinirPermitirHttpLocalPortalNFSe(false);
    EXPECT_FALSE(LinkPermitido("http://127.0.0.1:8080/a.xlsx"));
    DefinirOrigemPortalNFSe("");
    EXPECT_EQ(OrigemPortalNFSe(), kOrigemPortalNFSePadrao);

    // Without a setting in the program, the installation file beside the executable decides.
    sheets_test::TempDir exe;
    DefinirPastaExecutavel(exe.Path().string());
    // The value from the file is normalised like one set in the program: spaces around the equals
    // sign are dropped, https is added and the final slash is cut, while port 8443 stays.
    WriteFileText(exe.File("instalacao.ini"), "[PortalNFSe]\nOrigem = portal.local:8443/\n");
    EXPECT_EQ(OrigemPortalNFSe(), "https://portal.local:8443");
    DefinirPastaExecutavel("");
}

TEST(CorrelationHelpersTest, CellTextsAndCodes) {
    struct Case {
        TExcelCell cell;
        std::string text;
        std::string code;
    };
    // Expected text and expected code, the latter asked for with six digits. The number 10101
    // becomes 010101, while 1234567 is already longer and is not cut. Text is trimmed but not
    // padded. Boolean, date, formula and error cells give no code, and a formula's cached result
    // is not used as text either.
    const Case cases[] = {
        {N(10101), "10101", "010101"},
        {N(1234567), "1234567", "1234567"},
        {S(" 10101 "), "10101", "10101"},
        {S("  "), "", ""},
        {TExcelCell::Bool(true), Trim(TExcelCell::Bool(true).AsString()), ""},
        {TExcelCell::Blank(), "", ""},
        {TExcelCell::DateTime(45000), "", ""},
        {TExcelCell::FormulaCell("A1", std::string("10101")), "", ""},
        {TExcelCell::Err("#N/A"), "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CelulaTexto(c.cell), c.text) << c.text;
        EXPECT_EQ(CelulaCodigo(c.cell, 6), c.code) << c.text;
    }
}

TEST(CorrelationSheetsTest, OperationIndicators) {
    sheets_test::TempDir dir;
    const std::string file = dir.File("vii.xlsx");
    // The second sheet holds a complete looking code, 999999, in the right column. It must not
    // show up in the result, since this annex is read from the first sheet alone.
    WriteFileBytes(file, BuildXlsx({{"IndOp", IndOpRows()}, {"Outra", {{2, {{7, N(999999)}}}}}}));
    const auto rows = LerPlanilhaIndOp(file);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].CIndOp, "010101");
    EXPECT_EQ(rows[0].TipoOperacao, "Fornecimento");
    EXPECT_EQ(rows[0].ConsideraLocalOperacao, "Sim");
    EXPECT_EQ(rows[0].Caracteristica, "Bens");
    EXPECT_EQ(rows[0].LocalFornecimento, "Local A");
    // This code was typed as text, so it loses its spaces but keeps five digits, unlike the
    // numeric codes around it.
    EXPECT_EQ(rows[1].CIndOp, "10102");
    EXPECT_EQ(rows[1].TipoOperacao, "Fornecimento");
    EXPECT_EQ(rows[1].ConsideraLocalOperacao, "Sim");
    EXPECT_EQ(rows[1].Caracteristica, "Servicos");
    // The place of supply belongs to its own row: row 2 had one, row 3 has none, and nothing is
    // carried down. Type and place consideration, checked just above, are carried.
    EXPECT_EQ(rows[1].LocalFornecimento, "");
    EXPECT_EQ(rows[2].CIndOp, "020101");
    // Row 4 has no code and gives no result row, yet its type replaces the one carried from row 2.
    // The characteristic, in contrast, is not carried, although row 3 had one.
    EXPECT_EQ(rows[2].TipoOperacao, "Sem codigo");
    EXPECT_EQ(rows[2].ConsideraLocalOperacao, "Nao");
    EXPECT_EQ(rows[2].Caracteristica, "");

    // A package without any sheet.
    const std::string empty = dir.File("empty.xlsx");
    // The package is a valid zip whose workbook lists no sheets. The reader must raise its own
    // message here instead of returning an empty list.
    sheets_test::WriteZip(empty, {{"xl/workbook.xml", sheets_test::WorkbookXml("")},
                                  {"xl/_rels/workbook.xml.rels", sheets_test::RelsXml("")}});
    EXPECT_EQ(Error([&] { LerPlanilhaIndOp(empty); }), "Anexo VII (IndOp): planilha nao encontrada no arquivo.");
}

TEST(CorrelationSheetsTest, ClassificationsCarryTheirContext) {
    sheets_test::TempDir dir;
    const std::string file = dir.File("viii.xlsx");
    // The sheet is found by name, ignoring case and outer spaces, and not by position: the cover
    // sheet comes first and even has a number in column 9, but adds no row.
    WriteFileBytes(file, BuildXlsx({{"Capa", {{2, {{9, N(5)}}}}}, {" Tabela Geral ", ClassTribRows()}}));
    const auto rows = LerPlanilhaClassTrib(file);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].ItemLC116, "01.01");
    EXPECT_EQ(rows[0].CIndOp, "100301");
    // The cell holds the number 1, which is padded to the six digits of a classification code.
    EXPECT_EQ(rows[0].CClassTrib, "000001");
    EXPECT_EQ(rows[0].NomeCClassTrib, "Integral");
    // Columns 1 to 8 repeat the rows above; 9 and 10 do not.
    EXPECT_EQ(rows[1].ItemLC116, "01.01");
    EXPECT_EQ(rows[1].DescItem, "Analise");
    EXPECT_EQ(rows[1].NBS, "1.0101.10.00");
    EXPECT_EQ(rows[1].DescNBS, "Desenvolvimento");
    EXPECT_EQ(rows[1].PSOnerosa, "S");
    EXPECT_EQ(rows[1].AdqExterior, "N");
    EXPECT_EQ(rows[1].CIndOp, "100301");
    EXPECT_EQ(rows[1].LocalIncidencia, "Prestador");
    EXPECT_EQ(rows[1].CClassTrib, "200028");
    EXPECT_EQ(rows[1].NomeCClassTrib, "");
    // The dropped row 4 still set the item and its description.
    EXPECT_EQ(rows[2].ItemLC116, "01.07");
    EXPECT_EQ(rows[2].DescItem, "Suporte");
    EXPECT_EQ(rows[2].NBS, "1.0107.00.00");
    EXPECT_EQ(rows[2].CClassTrib, "410999");

    const std::string other = dir.File("other.xlsx");
    // The same rows under the name Tabela are not accepted: the sheet's name has to match in full,
    // whatever the sheet contains.
    WriteFileBytes(other, BuildXlsx({{"Tabela", ClassTribRows()}}));
    EXPECT_EQ(Error([&] { LerPlanilhaClassTrib(other); }),
              "Anexo VIII (Correlacao): planilha \"tabela geral\" nao encontrada no arquivo.");
}

// Joins all fields in column order, so a failed comparison prints the whole row. The two overloads
// let Textos pick the right one from its element type; a field added to a row type needs adding
// here to be compared.
std::string Texto(const TNFSeIndOpRow& r) {
    return r.CIndOp + "|" + r.TipoOperacao + "|" + r.ConsideraLocalOperacao + "|" + r.Caracteristica + "|" +
           r.LocalFornecimento;
}
std::string Texto(const TNFSeClassTribRow& r) {
    return r.ItemLC116 + "|" + r.DescItem + "|" + r.NBS + "|" + r.DescNBS + "|" + r.PSOnerosa + "|" + r.AdqExterior +
           "|" + r.CIndOp + "|" + r.LocalIncidencia + "|" + r.CClassTrib + "|" + r.NomeCClassTrib;
}
template <class T>
std::vector<std::string> Textos(const std::vector<T>& rows) {
    std::vector<std::string> r;
    for (const auto& x : rows) r.push_back(Texto(x));
    return r;
}

// Every row of the annexes with exactly what a person sees: values under merged ranges are the
// range's, a blank cell outside them stays blank, a row without NBS is no correlation.
TEST(CorrelationSheetsTest, MergedRangesReadAsAPersonSeesThem) {
    sheets_test::TempDir dir;
    const std::string vii = dir.File("vii.xlsx"), viii = dir.File("viii.xlsx");
    WriteFileBytes(vii, anexos_teste::AnexoVII(dir.File("w1.xlsx")));
    WriteFileBytes(viii, anexos_teste::AnexoVIII(dir.File("w2.xlsx")));
    // Workbooks and expected rows come from the same helper header, so a change to one there has
    // to be matched in the other.
    EXPECT_EQ(Textos(LerPlanilhaIndOp(vii)), Textos(anexos_teste::AnexoVIIVisto()));
    EXPECT_EQ(Textos(LerPlanilhaClassTrib(viii)), Textos(anexos_teste::AnexoVIIIVisto()));
}

// A workbook shaped as a spreadsheet program saves it: shared strings, styled empty cells and
// empty texts left inside merged ranges. A value starting with "#" is a number; nullptr is a styled
// cell without a value.
struct CelulaXml {
    const char* ref;
    const char* valor;
};
void PacoteExcel(const std::string& arquivo, const std::string& planilha, const std::vector<CelulaXml>& celulas,
                 const std::vector<const char*>& mesclas) {
    // Texts are collected in order of appearance without looking for duplicates; a cell refers to
    // its text by position in this list. They enter the XML unescaped, so callers must keep
    // characters such as & and < out of them.
    std::vector<std::string> textos;
    std::map<int, std::string> linhas;  // row number -> its cells' XML
    for (const auto& [ref, valor] : celulas) {
        int col = 0, row = 0;
        // Only the row number is used, to find the line this cell belongs to. Within a row the
        // cells stay in the order of the list, so the caller has to give them from left to right.
        ParseCellRef(ref, col, row);
        std::string& xml = linhas[row];
        // The null check has to come first, because the next branch reads the first character.
        if (valor == nullptr) {
            xml += std::string("<c r=\"") + ref + "\" s=\"1\"/>";
        } else if (valor[0] == '#') {
            xml += std::string("<c r=\"") + ref + "\"><v>" + (valor + 1) + "</v></c>";
        } else {
            textos.emplace_back(valor);
            // The text was just appended, so its index is the size minus one: the first text gets
            // 0.
            xml += std::string("<c r=\"") + ref + "\" s=\"1\" t=\"s\"><v>" + std::to_string(textos.size() - 1) +
                   "</v></c>";
        }
    }
    std::string dados;
    // The map is ordered by row number, so rows are written in ascending order even when the list
    // of cells jumps between them, as the lists below do.
    for (const auto& [row, xml] : linhas) dados += "<row r=\"" + std::to_string(row) + "\">" + xml + "</row>";
    std::string merges;
    for (const char* m : mesclas) merges += std::string("<mergeCell ref=\"") + m + "\"/>";
    std::string sst;
    for (const auto& t : textos) sst += "<si><t xml:space=\"preserve\">" + t + "</t></si>";
    using namespace sheets_test;
    // The sheet's r:id and the relationship ids must agree: rId1 ties the sheet name to
    // sheet1.xml, and rId2 brings in the shared strings.
    WriteZip(arquivo,
             {{"xl/workbook.xml", WorkbookXml("<sheet name=\"" + planilha + "\" sheetId=\"1\" r:id=\"rId1\"/>")},
              {"xl/_rels/workbook.xml.rels", RelsXml(Rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                                     Rel("rId2", "sharedStrings", "sharedStrings.xml"))},
              {"xl/worksheets/sheet1.xml",
               WorksheetXml("<sheetData>" + dados + "</sheetData><mergeCells count=\"" +
                            std::to_string(mesclas.size()) + "\">" + merges + "</mergeCells>")},
              {"xl/sharedStrings.xml", SharedStringsXml(sst)}});
}

// Horizontal and block merges, empty cells inside merges, footnotes merged across the table and
// one left unmerged: each row reads as a person sees it, and rows that are no table rows are read
// but left out.
TEST(CorrelationSheetsTest, HorizontalAndBlockMergesBlanksInsideThemAndFootnotes) {
    sheets_test::TempDir dir;
    const std::string vii = dir.File("vii.xlsx");
    PacoteExcel(vii, "IndOp",
                {{"B1", "Tipo"}, {"C1", "Local"}, {"D1", "Caracteristica"}, {"G1", "cIndOp"}, {"H1", "Fornecimento"},
                 {"B2", "Bem imóvel"}, {"C2", "Local do imóvel"}, {"D2", "Obra"}, {"G2", "#20101"},
                 {"H2", "Localidade do imóvel (1)"},
                 // B3:C5 a block; D3:D5 vertical; empty cells inside both
                 {"B3", "Presencial"}, {"C3", nullptr}, {"C4", ""}, {"B5", "  "}, {"D3", "Diversos"}, {"D4", " "},
                 {"G3", "#30101"}, {"H3", "Fornecedor"}, {"G4", "030102"}, {"H4", "Adquirente"}, {"G5", "#30103"},
                 {"H5", "Destinatário"},
                 // B6:C6 horizontal
                 {"B6", "Cessão de espaço"}, {"D6", "Eventos"}, {"G6", "#100101"}, {"H6", "Domicílio"},
                 // footnotes: merged over A:H (even a short one), and one unmerged
                 {"A8", "(1) caso o bem imóvel esteja situado em mais de um Município"}, {"A9", "(2)"},
                 {"A10", "(3) não mesclada"}},
                {"B3:C5", "D3:D5", "B6:C6", "A8:H8", "A9:H9"});
    // Starts at -1 so that a reader that leaves the counter alone is noticed.
    int lidas = -1;
    // Rows 3 to 5 get type and place from the block B3:C5, whose only real value is in B3; the
    // blank texts in C4 and B5 do not replace it. Row 6 takes its place from B6 through the
    // horizontal range. Code 030102 was text with its zero already there, while the others are
    // padded numbers.
    EXPECT_EQ(Textos(LerPlanilhaIndOp(vii, &lidas)),
              (std::vector<std::string>{
                  "020101|Bem imóvel|Local do imóvel|Obra|Localidade do imóvel (1)",
                  "030101|Presencial|Presencial|Diversos|Fornecedor",
                  "030102|Presencial|Presencial|Diversos|Adquirente",
                  "030103|Presencial|Presencial|Diversos|Destinatário",
                  "100101|Cessão de espaço|Cessão de espaço|Eventos|Domicílio",
              }));
    // Five table rows, 2 to 6, plus the three footnotes in rows 8 to 10. The header is not counted
    // as read.
    EXPECT_EQ(lidas, 8);

    const std::string viii = dir.File("viii.xlsx");
    PacoteExcel(viii, "tabela geral",
                {{"A1", "Item"}, {"C1", "NBS"}, {"I1", "cClassTrib"},
                 // item 01.01 over rows 2-4
                 {"A2", "01.01"}, {"B2", "Análise"}, {"A3", nullptr}, {"B4", ""},
                 {"C2", "1.1502.10.00"}, {"D2", "Aplicativos"}, {"C3", "1.1502.20.00"}, {"D3", "Customizados"},
                 {"C4", "1.1502.40.00"}, {"D4", "Bancos de dados"},
                 // E2:F2 horizontal, E3:F4 a block with empty cells inside
                 {"E2", "N"}, {"E3", "S"}, {"F3", nullptr}, {"E4", " "}, {"F4", ""},
                 // G2:G4 and H2:H4 vertical, a blank text inside
                 {"G2", "#100301"}, {"G3", " "}, {"H2", "Adquirente"},
                 {"I2", "000001"}, {"J2", "Integral"}, {"I3", "#200028"}, {"J3", "Redução"}, {"I4", ""}, {"J4", nullptr},
                 // an item without NBS, and a footnote merged over the whole table
                 {"A5", "01.02"}, {"B5", "Programação"}, {"I5", "000001"},
                 {"A6", "(1) Nota: ver tabela"}},
                {"A2:A4", "B2:B4", "E2:F2", "E3:F4", "G2:G4", "H2:H4", "I3:I4", "J3:J4", "A6:J6"});
    // Row 2 has N in columns 5 and 6 through E2:F2, while rows 3 and 4 take S from the block
    // E3:F4. Row 4 also gets classification and name from row 3, since I3:I4 and J3:J4 are merged.
    EXPECT_EQ(Textos(LerPlanilhaClassTrib(viii, &lidas)),
              (std::vector<std::string>{
                  "01.01|Análise|1.1502.10.00|Aplicativos|N|N|100301|Adquirente|000001|Integral",
                  "01.01|Análise|1.1502.20.00|Customizados|S|S|100301|Adquirente|200028|Redução",
                  "01.01|Análise|1.1502.40.00|Bancos de dados|S|S|100301|Adquirente|200028|Redução",
              }));
    // Rows 2 to 6 are read. Row 5 is left out for want of an NBS, and row 6 because its one value,
    // spread over A6:J6, is a note and not a correlation.
    EXPECT_EQ(lidas, 5);
}

// A "tabela geral" of raw XML: number cells and the given merged ranges.
void TabelaGeralXml(const std::string& arquivo, const std::string& linhas, const std::string& mesclas) {
    using namespace sheets_test;
    // There is no shared strings part, so the rows passed in may only contain number cells. The
    // caller also supplies them in ascending order, since they are pasted in as they come.
    WriteZip(arquivo, {{"xl/workbook.xml", WorkbookXml("<sheet name=\"tabela geral\" sheetId=\"1\" r:id=\"rId1\"/>")},
                       {"xl/_rels/workbook.xml.rels", RelsXml(Rel("rId1", "worksheet", "worksheets/sheet1.xml"))},
                       {"xl/worksheets/sheet1.xml", WorksheetXml("<sheetData>" + linhas + "</sheetData><mergeCells>" +
                                                                 mesclas + "</mergeCells>")}});
}

// Row numbers are long long here and in NumeroXml, so that a caller can work near 2147483647
// without overflowing int.
std::string LinhaXml(long long r, const std::string& celulas) {
    return "<row r=\"" + std::to_string(r) + "\">" + celulas + "</row>";
}

std::string NumeroXml(const std::string& col, long long r, int v) {
    return "<c r=\"" + col + std::to_string(r) + "\"><v>" + std::to_string(v) + "</v></c>";
}

// Merged ranges cost what the sheet's cells cost, not the area they span: a range down to the last
// row a reference can name, or to the format's last row, with one cell at its bottom, reads at once.
TEST(CorrelationSheetsTest, MergedRangesCostTheCellsNotTheirArea) {
    // The larger value is the greatest 32-bit int. A2:J2147483647 spans about 21 billion cells, so
    // a reader that visited or stored each of them would not finish; the sheet itself has just two
    // rows and five cells.
    for (const long long ultima : {2147483647LL, 1048576LL}) {
        SCOPED_TRACE(ultima);
        sheets_test::TempDir dir;
        const std::string file = dir.File("m.xlsx");
        const std::string u = std::to_string(ultima);
        TabelaGeralXml(file,
                       LinhaXml(2, NumeroXml("A", 2, 101) + NumeroXml("C", 2, 7) + NumeroXml("I", 2, 1)) +
                           LinhaXml(ultima, NumeroXml("C", ultima, 8) + NumeroXml("I", ultima, 2)),
                       "<mergeCell ref=\"A2:J" + u + "\"/>");
        int lidas = -1;
        const auto rows = LerPlanilhaClassTrib(file, &lidas);
        EXPECT_EQ(lidas, 2);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].ItemLC116, "101");  // read through the range from row 2
        EXPECT_EQ(rows[1].NBS, "8");
        EXPECT_EQ(rows[1].CClassTrib, "000002");
    }
}

// n distinct merged ranges: reading them (each added once) and looking values up through them costs
// grow with n. Two shapes: ranges over the rows of items, and ranges over a sheet of three rows.
TEST(CorrelationSheetsTest, ManyMergedRangesReadInLinearTime) {
    sheets_test::TempDir dir;
    for (const bool comLinhas : {true, false}) {
        // The callback builds the file for a given n and hands back the read as a function, which
        // keeps the building apart from the reading. The bare ranges start at a larger n, 4000,
        // because their sheet has only two data rows to read.
        testsupport::ExpectLinear(comLinhas ? "merged item rows" : "merged ranges", comLinhas ? 500 : 4000,
                                  [&dir, comLinhas](int n) {
            const std::string file = dir.File(std::to_string(comLinhas) + "_" + std::to_string(n) + ".xlsx");
            std::string linhas, mesclas;
            for (int i = 0; i < n; ++i) {
                // Each item takes two rows, starting at row 2: i = 3 gives rows 8 and 9 and the
                // range A8:B9. No two ranges overlap.
                const long long r = 2 + 2LL * i;
                // In the second shape only item 0 gets rows. The other ranges lie over rows that
                // do not exist, so growth in time can come only from handling the ranges
                // themselves.
                if (comLinhas || i == 0) {
                    linhas += LinhaXml(r, NumeroXml("A", r, 101) + NumeroXml("C", r, i) + NumeroXml("I", r, 1));
                    linhas += LinhaXml(r + 1, NumeroXml("C", r + 1, i) + NumeroXml("I", r + 1, 2));
                }
                mesclas += "<mergeCell ref=\"A" + std::to_string(r) + ":B" + std::to_string(r + 1) + "\"/>";
            }
            TabelaGeralXml(file, linhas, mesclas);
            // Both rows of an item have an NBS and a classification, so each yields a result: 1000
            // for n = 500, but always 2 when the ranges stand alone. A check on the count keeps a
            // reader from being quick by skipping rows.
            const std::size_t esperadas = comLinhas ? 2u * n : 2u;
            // File name and count are captured by value, because the locals are gone by the time
            // the returned function runs.
            return std::function<void()>([file, esperadas] { EXPECT_EQ(LerPlanilhaClassTrib(file).size(), esperadas); });
        });
    }
}

TEST(CorrelationSheetsTest, RowsReadAndIndicatorsMissingFromAnexoVII) {
    sheets_test::TempDir dir;
    const std::string vii = dir.File("vii.xlsx"), viii = dir.File("viii.xlsx");
    WriteFileBytes(vii, anexos_teste::AnexoVII(dir.File("w1.xlsx")));
    WriteFileBytes(viii, anexos_teste::AnexoVIII(dir.File("w2.xlsx")));
    int lidasVII = -1, lidasVIII = -1;
    const auto indOp = LerPlanilhaIndOp(vii, &lidasVII);
    const auto classTrib = LerPlanilhaClassTrib(viii, &lidasVIII);
    EXPECT_EQ(lidasVII, 3);
    EXPECT_EQ(lidasVIII, 8);
    // The expected list is not in ascending order, so sorting the result would break this check
    // and the messages that quote the same list.
    EXPECT_EQ(CIndOpAusentes(indOp, classTrib), (std::vector<std::string>{"070100", "050100"}));
    // A sheet without merged ranges keeps its older reading: carried values (see above).
    int lidas = -1;
    const std::string antiga = dir.File("antiga.xlsx");
    WriteFileBytes(antiga, BuildXlsx({{"tabela geral", ClassTribRows()}}));
    EXPECT_EQ(LerPlanilhaClassTrib(antiga, &lidas).size(), 3u);
    // Rows 2 to 5 count as read, including row 4, which has no classification and is missing from
    // the three results.
    EXPECT_EQ(lidas, 4);
}

// The portal stand-in, the temporary folder pointed at a test folder, and the settings restored.
class CorrelationPortalTest : public testing::RepoTest {
protected:
    // The base fixture comes first, since it provides the database and the test folder used below.
    // TMPDIR then points to an empty folder of this test, so download paths never touch the user's
    // real temporary folder.
    void SetUp() override {
        testing::RepoTest::SetUp();
        // Scheme and loopback address with its colon take 17 characters, so more than 20 means a
        // port of at least four digits. A failed bind, which httplib reports as -1, gives 19 and
        // stops the test here.
        ASSERT_GT(server.Origin().size(), 20u);
        const char* old = std::getenv("TMPDIR");
        // The value is copied because setenv may invalidate the pointer that getenv returned.
        // hadTmp_ tells an unset variable from one that was set, so that TearDown can restore
        // either state.
        if (old != nullptr) oldTmp_ = old, hadTmp_ = true;
        tmpRoot = tmp.File("usertmp");
        fs::create_directories(tmpRoot);
        ::setenv("TMPDIR", tmpRoot.c_str(), 1);
        DefinirOrigemPortalNFSe(server.Origin());
        DefinirPermitirHttpLocalPortalNFSe(true);
    }
    void TearDown() override {
        DefinirOrigemPortalNFSe("");
        DefinirPermitirHttpLocalPortalNFSe(false);
        // Zero for either limit brings back the built-in one, so a small limit set by a test does
        // not reach the next.
        DefinirLimitesCorrelacao(0, 0);
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        testing::RepoTest::TearDown();
    }
    std::string Href(const std::string& target) { return "<a href=\"" + target + "\">x</a>\n"; }
    // The path the import is expected to use: its fixed folder name below TMPDIR. It has no
    // trailing slash, unlike the result of PastaDownloadCorrelacao.
    std::string Folder() const { return tmpRoot + "/" + kPastaCorrelacao; }
    void PublishBoth(const std::string& vii, const std::string& viii) {
        server.SetFile("AnexoVII-IndOp_v1-0-0.xlsx", vii);
        server.SetFile("AnexoVIII-Correlacao_v1-0-0.xlsx", viii);
        // One link starts with a slash and the other does not. Both resolve against the origin, so
        // every test that publishes this way covers the two forms.
        server.SetPage(Href("/f/AnexoVII-IndOp_v1-0-0.xlsx") + Href("f/AnexoVIII-Correlacao_v1-0-0.xlsx"));
    }

    PortalServer server;
    std::string tmpRoot;

private:
    std::string oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(CorrelationPortalTest, FindsTheNewestPermittedLinkOfEachAnnex) {
    const std::string o = server.Origin();
    // Version 1-10-0 has to win over 1-0-0 and 1-2-0 wherever it stands, and over 9-0-0 on the
    // other host, which is dropped before versions are compared. The Anexo VIII link has its
    // scheme and file name in unusual case, and its address ends in .xlsx only after the query.
    server.SetPage("<html><body>\n" + Href("/f/AnexoVII-IndOp_v1-0-0.xlsx") + Href("f/AnexoVII-IndOp_v1-10-0.xlsx") +
                   Href(o + "/f/AnexoVII-IndOp_v1-2-0.xlsx") +
                   Href("https://evil.test/f/AnexoVII-IndOp_v9-0-0.xlsx") +  // foreign host: ignored
                   Href("/f/AnexoVII-IndOp.xlsx") +                          // no version: never taken
                   Href("HTTP://127.0.0.1:" + o.substr(o.rfind(':') + 1) + "/f/anexoviii-correlacao_V2-0-0.xlsx?a=1&amp;b=2.xlsx") +
                   Href("/f/AnexoVIII-Correlacao_v2-0-0-segunda.xlsx") + "</body></html>");
    std::string vii = "x", viii = "y";
    ASSERT_TRUE(LocalizarLinksAnexos(vii, viii));
    EXPECT_EQ(vii, o + "/f/AnexoVII-IndOp_v1-10-0.xlsx");
    // Equal versions: the first of the page; the HTML entity decoded; capitals kept.
    EXPECT_EQ(viii, "HTTP://127.0.0.1:" + o.substr(o.rfind(':') + 1) + "/f/anexoviii-correlacao_V2-0-0.xlsx?a=1&b=2.xlsx");

    // Without the switch a plain-http portal yields no link at all.
    DefinirPermitirHttpLocalPortalNFSe(false);
    EXPECT_FALSE(LocalizarLinksAnexos(vii, viii));
    // Both outputs still held the links of the first call; a call that finds nothing has to clear
    // them.
    EXPECT_EQ(vii, "");
    EXPECT_EQ(viii, "");
}

TEST_F(CorrelationPortalTest, PageFailures) {
    std::string vii, viii;
    server.SetPage("<html>nothing here</html>");
    EXPECT_FALSE(LocalizarLinksAnexos(vii, viii));
    // Only one of the links has a version. The search as a whole fails, but the link it did find
    // is still handed back, which the next checks rely on.
    server.SetPage(Href("/f/AnexoVII-IndOp_v1-0-0.xlsx") + Href("/f/AnexoVIII-Correlacao.xlsx"));
    EXPECT_FALSE(LocalizarLinksAnexos(vii, viii));
    EXPECT_EQ(vii, server.Origin() + "/f/AnexoVII-IndOp_v1-0-0.xlsx");
    EXPECT_EQ(viii, "");
    // The update needs both links. With one missing it stops before any download and names the
    // page for the user to consult.
    EXPECT_EQ(Error([&] { AtualizarTabelaCorrelacaoOficial(&db); }),
              "Nao foi possivel localizar os links dos Anexos VII/VIII na pagina oficial (o portal pode ter mudado "
              "de layout). Consulte manualmente: " +
                  server.Origin() + "/nfse/pt-br/biblioteca/documentacao-tecnica/rtc");

    // A status other than success is reported apart from a failed connection, with the number in
    // the message.
    server.SetPage("oops", 500);
    EXPECT_EQ(Error([&] { LocalizarLinksAnexos(vii, viii); }),
              "Portal Nacional da NFS-e retornou status 500 ao listar a documentacao.");

    server.SetPage(std::string(5000, 'a'));
    // The first limit applies to the page. A page of 5000 bytes against a limit of 1000 ends as an
    // access failure, the same message as for a lost connection.
    DefinirLimitesCorrelacao(1000, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test. What follows
    // the colon is the detail of the failure and is left open.
    EXPECT_EQ(Error([&] { LocalizarLinksAnexos(vii, viii); })
                  .rfind("Falha ao acessar a pagina oficial de documentacao tecnica (sem conexao?): ", 0),
              0u);

    // Nothing is expected to listen on port 1, so the connection itself fails.
    DefinirOrigemPortalNFSe("http://127.0.0.1:1");
    EXPECT_EQ(Error([&] { LocalizarLinksAnexos(vii, viii); })
                  .rfind("Falha ao acessar a pagina oficial de documentacao tecnica (sem conexao?): ", 0),
              0u);
    // The one update tried above failed before storing anything, so there is no import record.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_TAB_CORRELACAO_META"), 0);
}

TEST_F(CorrelationPortalTest, DownloadLeavesTheFileAndRefusesLinksAndOversizedBodies) {
    // The call creates the folder as well as naming it; the permission check that follows shows it
    // is open to its owner only.
    const std::string folder = PastaDownloadCorrelacao();
    EXPECT_EQ(folder, Folder() + "/");
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string file = folder + "a.xlsx";
    WriteFileText(file, "old content");
    const std::string url404 = server.Origin() + "/f/missing.xlsx";
    // The target is opened and emptied before the answer is known. After a 404 the file therefore
    // still exists, but its old content is gone, so the presence of a file does not mean that a
    // download succeeded.
    EXPECT_EQ(Error([&] { BaixarArquivo(url404, file); }), "Download de \"" + url404 + "\" retornou status 404.");
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(ReadFileString(file), "");

    server.SetFile("big.xlsx", std::string(300000, 'z'));
    // The second limit applies to downloaded files. The body of 300000 bytes is broken off, and
    // what was written by then stays on disk but never exceeds the 100000 allowed.
    DefinirLimitesCorrelacao(0, 100000);
    const std::string big = server.Origin() + "/f/big.xlsx";
    EXPECT_EQ(Error([&] { BaixarArquivo(big, file); }).rfind("Falha ao baixar \"" + big + "\": ", 0), 0u);
    EXPECT_LE(fs::file_size(file), 100000u);
    DefinirLimitesCorrelacao(0, 0);
    // With the built-in limit restored, the same address downloads in full over the leftover
    // partial file.
    BaixarArquivo(big, file);
    EXPECT_EQ(fs::file_size(file), 300000u);

    // A foreign address is not fetched.
    const auto before = server.Requested().size();
    EXPECT_EQ(Error([&] { BaixarArquivo("https://evil.test/f/big.xlsx", file); }),
              "Falha ao baixar \"https://evil.test/f/big.xlsx\": endereco fora do portal oficial (" + server.Origin() +
                  ").");
    EXPECT_EQ(server.Requested().size(), before);

    // A symbolic link planted in place of the file is not followed.
    const std::string victim = tmp.File("victim.txt");
    WriteFileText(victim, "keep");
    const std::string planted = folder + "planted.xlsx";
    fs::create_symlink(victim, planted);
    EXPECT_NE(Error([&] { BaixarArquivo(big, planted); }), "<no error>");
    EXPECT_EQ(ReadFileString(victim), "keep");
}

TEST_F(CorrelationPortalTest, AFolderThatIsNotTheUsersOwnIsRefused) {
    const std::string elsewhere = tmp.File("elsewhere");
    fs::create_directories(elsewhere);
    // The link leads to a folder that this same user created, and it is refused all the same: the
    // download folder must be a real directory.
    fs::create_symlink(elsewhere, Folder());
    EXPECT_EQ(Error([&] { PastaDownloadCorrelacao(); }),
              "A pasta de download \"" + Folder() +
                  "\" nao e uma pasta do usuario atual. Remova-a e tente novamente.");
    // Removes the link itself and not the folder it points to, which frees the name for a real
    // directory.
    fs::remove(Folder());
    fs::create_directories(Folder());
    fs::permissions(Folder(), fs::perms::all);  // left open by someone: closed again
    PastaDownloadCorrelacao();
    EXPECT_EQ(fs::status(Folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(CorrelationPortalTest, UpdateImportsAndReplaces) {
    // Link names with path tricks: the files keep their fixed names inside the folder.
    const std::string tricky = BuildXlsx({{"IndOp", IndOpRows()}});
    server.SetFile("..%2F..%2Fevil_v1-0-0-AnexoVII-IndOp.xlsx", tricky);  // whether or not the server decodes
    server.SetFile("../../evil_v1-0-0-AnexoVII-IndOp.xlsx", tricky);
    server.SetFile("AnexoVIII-Correlacao_v1-0-0.xlsx", BuildXlsx({{"tabela geral", ClassTribRows()}}));
    server.SetPage(Href("/f/..%2F..%2Fevil_v1-0-0-AnexoVII-IndOp.xlsx") +
                   Href("/f/AnexoVIII-Correlacao_v1-0-0.xlsx"));
    // Taken before the update so that the stored import time can be bounded from both sides.
    const TDateTime before = Now();
    // Each sheet has four rows below its header and one of them without a code, hence 4 read, 3
    // stored, 1 left out. The carried indicator 100301 is not among 010101, 10102 and 020101, so
    // it is reported, once, although all three rows have it.
    EXPECT_EQ(AtualizarTabelaCorrelacaoOficial(&db),
              "Tabela oficial atualizada: 3 codigos indOp e 3 combinacoes cClassTrib importadas.\n"
              "Anexo VII: 4 linhas lidas, 3 gravadas, 1 deixadas de fora (notas de rodape, titulos ou linhas "
              "incompletas). Anexo VIII: 4 linhas lidas, 3 gravadas, 1 deixadas de fora (notas de rodape, titulos "
              "ou linhas incompletas).\n"
              "Aviso: cIndOp do Anexo VIII ausentes do Anexo VII (gravados assim mesmo): 100301.");
    // The names on disk are fixed per annex and take nothing from the link, neither its version
    // nor its path.
    EXPECT_EQ(ListFileNames(Folder(), "*"),
              (std::vector<std::string>{"AnexoVII-IndOp.xlsx", "AnexoVIII-Correlacao.xlsx"}));
    // Only files are listed, so the download folder, which does lie in tmpRoot, does not appear.
    EXPECT_EQ(ListFileNames(tmpRoot, "*"), std::vector<std::string>{});
    // The codes are texts and sort as such, which puts 10102 after 020101.
    EXPECT_EQ(Text("SELECT LIST(C_CINDOP, ',') FROM (SELECT C_CINDOP FROM NFSE_TAB_INDOP ORDER BY C_CINDOP)"),
              "010101,020101,10102");
    EXPECT_EQ(Text("SELECT C_TIPO_OPERACAO FROM NFSE_TAB_INDOP WHERE C_CINDOP = '10102'"), "Fornecimento");
    EXPECT_EQ(Text("SELECT LIST(C_CCLASSTRIB, ',') FROM (SELECT C_CCLASSTRIB FROM NFSE_TAB_CLASSTRIB ORDER BY 1)"),
              "000001,200028,410999");

    TNFSeTabelaCorrelacaoRepository repo(&db);
    TNFSeCorrelacaoMeta meta;
    ASSERT_TRUE(repo.CarregarMeta(meta));
    EXPECT_EQ(meta.UrlIndOp, server.Origin() + "/f/..%2F..%2Fevil_v1-0-0-AnexoVII-IndOp.xlsx");
    EXPECT_EQ(meta.UrlClassTrib, server.Origin() + "/f/AnexoVIII-Correlacao_v1-0-0.xlsx");
    EXPECT_EQ(meta.QtdIndOp, 3);
    EXPECT_EQ(meta.QtdClassTrib, 3);
    // TDateTime counts in days, so 1.0 / 86400 is one second. It allows for rounding when the time
    // is stored.
    EXPECT_GE(meta.DataImportacao, before - 1.0 / 86400);
    EXPECT_LE(meta.DataImportacao, Now() + 1.0 / 86400);
    // The update opened its own transaction and must have ended it.
    EXPECT_FALSE(db.Transaction().Active());

    // A second update replaces every row.
    Rows two = {{2, {{7, N(999)}}}, {3, {{7, N(998)}}}};
    // None of the new codes occurs in the first import, so a row left over from it would show in
    // the lists below. The correlation names no indicator, hence no warning in the message.
    PublishBoth(BuildXlsx({{"IndOp", two}}),
                BuildXlsx({{"tabela geral", {{2, {{1, S("17.01")}, {3, S("1.1701.00.00")}, {9, S("X1")}}}}}}));
    EXPECT_EQ(AtualizarTabelaCorrelacaoOficial(&db),
              "Tabela oficial atualizada: 2 codigos indOp e 1 combinacoes cClassTrib importadas.\n"
              "Anexo VII: 2 linhas lidas, 2 gravadas. Anexo VIII: 1 linhas lidas, 1 gravadas.");
    EXPECT_EQ(Text("SELECT LIST(C_CINDOP, ',') FROM (SELECT C_CINDOP FROM NFSE_TAB_INDOP ORDER BY C_CINDOP)"),
              "000998,000999");
    EXPECT_EQ(Text("SELECT LIST(C_ITEM_LC116 || '/' || C_CCLASSTRIB) FROM NFSE_TAB_CLASSTRIB"), "17.01/X1");
    // The import record is replaced along with the rows and does not pile up with each update.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_TAB_CORRELACAO_META"), 1);
}

TEST_F(CorrelationPortalTest, UpdateReportsRowsReadStoredAndIndicatorsMissingFromAnexoVII) {
    PublishBoth(anexos_teste::AnexoVII(tmp.File("w1.xlsx")), anexos_teste::AnexoVIII(tmp.File("w2.xlsx")));
    // Of the eight rows read from Anexo VIII seven are complete. The indicators it uses but Anexo
    // VII lacks only produce a warning; the import still goes through.
    EXPECT_EQ(AtualizarTabelaCorrelacaoOficial(&db),
              "Tabela oficial atualizada: 3 codigos indOp e 7 combinacoes cClassTrib importadas.\n"
              "Anexo VII: 3 linhas lidas, 3 gravadas. Anexo VIII: 8 linhas lidas, 7 gravadas, 1 deixadas de fora "
              "(notas de rodape, titulos ou linhas incompletas).\n"
              "Aviso: cIndOp do Anexo VIII ausentes do Anexo VII (gravados assim mesmo): 070100, 050100.");
    TNFSeCorrelacaoMeta meta;
    ASSERT_TRUE(TNFSeTabelaCorrelacaoRepository(&db).CarregarMeta(meta));
    EXPECT_EQ(meta.LidasIndOp, 3);
    EXPECT_EQ(meta.QtdIndOp, 3);
    EXPECT_EQ(meta.LidasClassTrib, 8);
    EXPECT_EQ(meta.QtdClassTrib, 7);
    // The record keeps the missing indicators as one text, joined by a comma and a space as in the
    // message.
    EXPECT_EQ(meta.CIndOpAusentes, "070100, 050100");
    // Stored anyway.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_TAB_CLASSTRIB WHERE C_CINDOP IN ('070100', '050100')"), 3);
    EXPECT_EQ(Text("SELECT LIST(C_NBS, ',') FROM (SELECT C_NBS FROM NFSE_TAB_CLASSTRIB WHERE C_ITEM_LC116 = '17.01' "
                   "ORDER BY C_NBS)"),
              "1.1701.10.00,1.1701.20.00");

    // Without a missing indicator the warning is left out; the record says so too.
    PublishBoth(BuildXlsx({{"IndOp", IndOpRows()}}),
                BuildXlsx({{"tabela geral", {{2, {{1, S("17.01")}, {3, S("1.1701.00.00")}, {7, N(10101)}, {9, S("X1")}}}}}}));
    // The number 10101 is padded to 010101, which Anexo VII does contain, so the comparison works
    // on padded codes and finds nothing missing.
    EXPECT_EQ(AtualizarTabelaCorrelacaoOficial(&db),
              "Tabela oficial atualizada: 3 codigos indOp e 1 combinacoes cClassTrib importadas.\n"
              "Anexo VII: 4 linhas lidas, 3 gravadas, 1 deixadas de fora (notas de rodape, titulos ou linhas "
              "incompletas). Anexo VIII: 1 linhas lidas, 1 gravadas.");
    ASSERT_TRUE(TNFSeTabelaCorrelacaoRepository(&db).CarregarMeta(meta));
    EXPECT_EQ(meta.CIndOpAusentes, "");
}

// The annexes as the portal publishes them, through the whole road: 26 indicators and every
// complete correlation; the footnotes below Anexo VII and the incomplete rows of Anexo VIII are read,
// left out and counted.
TEST_F(CorrelationPortalTest, ThePublishedAnnexesImport) {
    const std::string pasta = std::string(TALVANE_SOURCE_DIR) + "/tests/samples/correlacao/";
    PublishBoth(ReadFileString(pasta + "AnexoVII-IndOp_IBSCBS_V1.00.00.xlsx"),
                ReadFileString(pasta + "AnexoVIII-CorrelacaoItemNBSIndOpCClassTrib_IBSCBS_V1.00.00.xlsx"));
    const std::string mensagem = AtualizarTabelaCorrelacaoOficial(&db);
    // Only the first line is compared in full. The counts of the second line are looked for as
    // fragments, and the whole message is printed when one is absent.
    EXPECT_EQ(mensagem.substr(0, mensagem.find('\n')),
              "Tabela oficial atualizada: 26 codigos indOp e 1718 combinacoes cClassTrib importadas.");
    EXPECT_NE(mensagem.find("Anexo VII: 32 linhas lidas, 26 gravadas, 6 deixadas de fora"), std::string::npos)
        << mensagem;
    EXPECT_NE(mensagem.find("Anexo VIII: 1739 linhas lidas, 1718 gravadas, 21 deixadas de fora"),
              std::string::npos)
        << mensagem;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_TAB_INDOP"), 26);
    // Published codes have six digits. Leading zeros lost on the way, as happens when a number
    // cell is not padded, would show up as shorter codes here.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_TAB_INDOP WHERE CHAR_LENGTH(C_CINDOP) <> 6"), 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_TAB_CLASSTRIB"), 1718);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_TAB_CLASSTRIB WHERE CHAR_LENGTH(C_CCLASSTRIB) <> 6"), 0);
    // Values under the published vertical merges.
    EXPECT_EQ(Text("SELECT C_TIPO_OPERACAO || '|' || C_CONSIDERA_LOCAL FROM NFSE_TAB_INDOP WHERE C_CINDOP = '030104'"),
              "Serviço prestado fisicamente sobre a pessoa ou fruído presencialmente por pessoa física|o local da "
              "prestação do serviço");
    EXPECT_EQ(Text("SELECT C_ITEM_LC116 || '|' || C_PS_ONEROSA || '|' || C_CINDOP || '|' || C_CCLASSTRIB FROM "
                   "NFSE_TAB_CLASSTRIB WHERE C_NBS = '1.1502.40.00' AND C_ITEM_LC116 = '01.01'"),
              "01.01|S|100301|000001");
}

TEST_F(CorrelationPortalTest, FailedUpdatesKeepThePreviousTables) {
    PublishBoth(BuildXlsx({{"IndOp", IndOpRows()}}), BuildXlsx({{"tabela geral", ClassTribRows()}}));
    AtualizarTabelaCorrelacaoOficial(&db);
    // Covers the codes of both tables and the counts of the import record, which have to stay in
    // step: a failed update may change none of the three.
    const auto snapshot = [this] {
        return Text("SELECT LIST(C_CINDOP, ',') FROM (SELECT C_CINDOP FROM NFSE_TAB_INDOP ORDER BY 1)") + "|" +
               Text("SELECT LIST(C_CCLASSTRIB, ',') FROM (SELECT C_CCLASSTRIB FROM NFSE_TAB_CLASSTRIB ORDER BY 1)") +
               "|" + Text("SELECT C_QTD_INDOP || '/' || C_QTD_CLASSTRIB FROM NFSE_TAB_CORRELACAO_META");
    };
    const std::string kept = snapshot();
    ASSERT_EQ(kept, "010101,020101,10102|000001,200028,410999|3/3");

    const std::string vii = BuildXlsx({{"IndOp", IndOpRows(" nova")}});
    struct Case {
        const char* what;
        std::string viiBytes;
        std::string viiiBytes;
        std::string error;  // prefix of the expected message
    };
    const Case cases[] = {
        {"an HTML page instead of a spreadsheet", vii, "<html>login</html>", "Arquivo xlsx inválido"},
        {"Anexo VIII without its sheet", vii, BuildXlsx({{"Plan1", ClassTribRows()}}),
         "Anexo VIII (Correlacao): planilha \"tabela geral\" nao encontrada no arquivo."},
        // Columns moved one to the right: no classification in column 9 any more.
        {"unexpected columns", vii,
         BuildXlsx({{"tabela geral",
                     {{1, {{2, S("Item")}, {10, S("cClassTrib")}}}, {2, {{2, S("01.01")}, {10, S("000001")}}}}}}),
         "Anexo VIII (Correlacao): nenhuma combinacao cClassTrib encontrada na planilha (o layout pode ter mudado)."},
        {"an Anexo VII with headers only", BuildXlsx({{"IndOp", Rows{IndOpRows()[0]}}}),
         BuildXlsx({{"tabela geral", ClassTribRows()}}),
         "Anexo VII (IndOp): nenhum codigo indOp encontrado na planilha (o layout pode ter mudado)."},
        // Too long for its column: the database refuses the second replacement, the first is undone.
        {"a value the database refuses", vii, BuildXlsx({{"tabela geral", ClassTribRows("Sim")}}), ""},
    };
    // Every case publishes two files and expects an error with the given beginning, the old
    // content, and no transaction left open. The stages differ: reading the package, finding the
    // sheet, finding rows, and finally writing.
    for (const auto& c : cases) {
        PublishBoth(c.viiBytes, c.viiiBytes);
        const std::string e = Error([&] { AtualizarTabelaCorrelacaoOficial(&db); });
        EXPECT_NE(e, "<no error>") << c.what;
        EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.what << ": " << e;
        EXPECT_EQ(snapshot(), kept) << c.what;
        EXPECT_FALSE(db.Transaction().Active()) << c.what;
    }

    // Inside the caller's transaction the caller decides.
    PublishBoth(vii, BuildXlsx({{"tabela geral", ClassTribRows()}}));
    // With a transaction already active, the update works inside it and neither commits nor rolls
    // back. The caller's rollback then undoes the whole import.
    db.Transaction().StartTransaction();
    AtualizarTabelaCorrelacaoOficial(&db);
    EXPECT_TRUE(db.Transaction().Active());
    db.Transaction().Rollback();
    EXPECT_EQ(snapshot(), kept);

    // A null connection is refused with a message of its own instead of being used.
    EXPECT_EQ(Error([] { AtualizarTabelaCorrelacaoOficial(nullptr); }), "Conexao FireDAC nao informada.");
}

using CorrelationFilesTest = testing::RepoTest;

// The annexes as files the user chose (the portal out of reach): either order imports them, and
// what is not one of each annex is refused before the tables change.
TEST_F(CorrelationFilesTest, TheUsersOwnAnnexFilesImportInEitherOrderAndAnythingElseChangesNothing) {
    const std::string pasta = std::string(TALVANE_SOURCE_DIR) + "/tests/samples/correlacao/";
    const std::string vii = pasta + "AnexoVII-IndOp_IBSCBS_V1.00.00.xlsx";
    const std::string viii = pasta + "AnexoVIII-CorrelacaoItemNBSIndOpCClassTrib_IBSCBS_V1.00.00.xlsx";
    const auto contagem = [this] {
        return std::to_string(Scalar("SELECT COUNT(*) FROM NFSE_TAB_INDOP")) + "/" +
               std::to_string(Scalar("SELECT COUNT(*) FROM NFSE_TAB_CLASSTRIB"));
    };
    // Both orders must end alike. Which file is which annex is decided by its content, so the
    // record names the same file under each annex however the arguments were passed.
    for (const auto& [primeiro, segundo] : {std::pair{viii, vii}, std::pair{vii, viii}}) {
        // Collects the progress texts in the order they are reported. The comparison is exact, so
        // the list also shows that no step of searching or downloading takes place.
        std::vector<std::string> etapas;
        const std::string mensagem =
            ImportarPlanilhasCorrelacao(&db, primeiro, segundo, [&](const std::string& e) { etapas.push_back(e); });
        EXPECT_EQ(mensagem.substr(0, mensagem.find('\n')),
                  "Tabela oficial atualizada: 26 codigos indOp e 1718 combinacoes cClassTrib importadas.");
        EXPECT_EQ(etapas, (std::vector<std::string>{"Conferindo as planilhas escolhidas...", "Lendo as planilhas...",
                                                    "Gravando as tabelas no banco de dados..."}));
        EXPECT_EQ(contagem(), "26/1718");
        TNFSeCorrelacaoMeta meta;
        ASSERT_TRUE(TNFSeTabelaCorrelacaoRepository(&db).CarregarMeta(meta));
        // For chosen files, the two address fields of the record hold the local paths.
        EXPECT_EQ(meta.UrlIndOp, vii);
        EXPECT_EQ(meta.UrlClassTrib, viii);
    }

    const std::string outraVii = tmp.File("outro-vii.xlsx");
    // A second, different workbook of the Anexo VII kind, for the case of two files of the same
    // annex. It has only three codes, so storing it would change the count of 26.
    WriteFileBytes(outraVii, BuildXlsx({{"IndOp", IndOpRows()}}));
    const std::string pagina = tmp.File("pagina.xlsx");
    WriteFileBytes(pagina, "<html>login</html>");
    const std::string kEscolha =
        " Escolha as duas publicadas no portal: o Anexo VII (indOp) e o Anexo VIII (correlacao). Nada foi alterado.";
    const struct {
        std::string a, b, erro;
    } casos[] = {
        {viii, viii, "A mesma planilha foi escolhida duas vezes." + kEscolha},
        {viii, tmp.File("viii-copia.xlsx"), "As duas planilhas escolhidas sao do Anexo VIII." + kEscolha},
        {vii, outraVii, "Nenhuma das planilhas escolhidas tem a aba \"tabela geral\" do Anexo VIII." + kEscolha},
        {pagina, viii, "Nao foi possivel ler a planilha \"" + pagina + "\": "},
    };
    // The table above only names this path; the copy has to exist before the loop uses it. Its
    // bytes equal the original's, but its path differs, so it is reported as a second Anexo VIII
    // and not as the same file chosen twice.
    fs::copy_file(viii, tmp.File("viii-copia.xlsx"));
    for (const auto& c : casos) {
        const std::string e = Error([&] { ImportarPlanilhasCorrelacao(&db, c.a, c.b); });
        EXPECT_EQ(e.rfind(c.erro, 0), 0u) << e;
        // The tables still hold the import from the loop above, which makes any partial
        // replacement visible.
        EXPECT_EQ(contagem(), "26/1718") << c.erro;
    }
}

}  // namespace
}  // namespace talvane
