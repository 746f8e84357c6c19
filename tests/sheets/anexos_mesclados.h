// Small copies of the two official annexes laid out as the portal publishes them: groups of rows
// under merged ranges. What a person sees in each row is listed beside the workbooks.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"
#include "sheets/correlation_repository.h"
#include "sheets/xlsx_io.h"
#include "sheets/xlsx_workbook.h"

namespace talvane::anexos_teste {

inline TExcelCell S(const char* s) { return TExcelCell::Str(s); }
inline TExcelCell N(double n) { return TExcelCell::Num(n); }

// The bytes of the workbook, written by our writer through the given scratch file.
inline std::string Bytes(TExcelDocument& doc, const std::string& arquivo) {
    TXlsxIO::SaveToFile(&doc, arquivo);
    return ReadFileString(arquivo);
}

// Anexo VII: type and place rule merged over the whole group, the characteristic over two rows.
inline std::string AnexoVII(const std::string& arquivo) {
    TExcelDocument doc;
    TExcelSheet* s = doc.AddSheet("IndOp");
    const char* cab[] = {"", "Tipo de operacao", "Considera local", "Caracteristica", "", "", "cIndOp", "Local"};
    for (int c = 2; c <= 8; ++c)
        if (*cab[c - 1]) s->SetCell(c, 1, S(cab[c - 1]));
    s->SetCell(2, 2, S("Fornecimento"));
    s->SetCell(3, 2, S("Sim"));
    s->SetCell(4, 2, S("Serviço prestado presencialmente"));
    s->SetCell(7, 2, N(100301));
    s->SetCell(8, 2, S("Local do prestador"));
    s->SetCell(2, 3, TExcelCell::Blank());  // a blank cell under the merge, as spreadsheet programs leave it
    s->SetCell(7, 3, S("100302"));
    s->SetCell(8, 3, S("Local do tomador"));
    s->SetCell(4, 4, S("Bens imóveis"));
    s->SetCell(7, 4, N(20101));
    s->SetCell(8, 4, S("Local do imóvel"));
    s->MergeCells(2, 2, 2, 4);
    s->MergeCells(3, 2, 3, 4);
    s->MergeCells(4, 2, 4, 3);
    return Bytes(doc, arquivo);
}

inline std::vector<TNFSeIndOpRow> AnexoVIIVisto() {
    return {
        {"100301", "Fornecimento", "Sim", "Serviço prestado presencialmente", "Local do prestador"},
        {"100302", "Fornecimento", "Sim", "Serviço prestado presencialmente", "Local do tomador"},
        {"020101", "Fornecimento", "Sim", "Bens imóveis", "Local do imóvel"},
    };
}

// Anexo VIII ("tabela geral"): the item and its description merged over their NBS rows, a
// cClassTrib merged over three NBS rows and another over the last row of one item and the rows of
// the next (so that item 17.01 has no cClassTrib of its own), a blank "PS onerosa" right after an
// "S", and a row without NBS.
inline std::string AnexoVIII(const std::string& arquivo) {
    TExcelDocument doc;
    doc.AddSheet("Capa")->SetCell(1, 1, S("Anexo VIII"));
    TExcelSheet* s = doc.AddSheet("tabela geral");
    const char* cab[] = {"Item LC 116", "Descricao", "NBS", "Descricao NBS", "PS onerosa",
                         "Adquirente no exterior", "cIndOp", "Local de incidencia", "cClassTrib", "Nome"};
    for (int c = 1; c <= 10; ++c) s->SetCell(c, 1, S(cab[c - 1]));
    // item 01.01: rows 2 to 6
    s->SetCell(1, 2, S("01.01"));
    s->SetCell(2, 2, S("Análise e desenvolvimento de sistemas"));
    s->MergeCells(1, 2, 1, 6);
    s->MergeCells(2, 2, 2, 6);
    s->SetCell(3, 2, S("1.0101.11.00"));
    s->SetCell(4, 2, S("Desenvolvimento sob encomenda"));
    s->SetCell(5, 2, S("S"));
    s->SetCell(6, 2, S("N"));
    s->SetCell(7, 2, N(100301));
    s->MergeCells(7, 2, 7, 4);
    s->SetCell(8, 2, S("Prestador"));
    s->MergeCells(8, 2, 8, 4);
    s->SetCell(9, 2, S("000001"));
    s->SetCell(10, 2, S("Tributação integral"));
    s->MergeCells(9, 2, 9, 4);
    s->MergeCells(10, 2, 10, 4);
    s->SetCell(3, 3, S("1.0101.12.00"));
    s->SetCell(4, 3, S("Desenvolvimento customizável"));  // columns 5 and 6 blank
    s->SetCell(3, 4, S("1.0101.13.00"));
    s->SetCell(4, 4, S("Licenciamento"));
    s->SetCell(5, 4, S("N"));
    s->SetCell(6, 4, S("N"));
    s->SetCell(3, 5, S("1.0101.14.00"));
    s->SetCell(4, 5, S("Manutenção"));
    s->SetCell(7, 5, S("070100"));
    s->SetCell(8, 5, S("Tomador"));
    s->SetCell(9, 5, N(200028));
    s->SetCell(10, 5, S("Redução de alíquota"));
    s->SetCell(4, 6, S("Sem NBS nesta linha"));  // no NBS: not a correlation
    s->SetCell(9, 6, S("410999"));
    // item 01.02: row 7; item 17.01: rows 8 and 9
    s->SetCell(1, 7, S("01.02"));
    s->SetCell(2, 7, S("Programação"));
    s->SetCell(3, 7, S("1.0102.00.00"));
    s->SetCell(4, 7, S("Programação de computadores"));
    s->SetCell(5, 7, S("S"));
    s->SetCell(6, 7, S("S"));
    s->SetCell(7, 7, N(100301));
    s->SetCell(8, 7, S("Prestador"));
    s->SetCell(9, 7, S("000001"));
    s->SetCell(10, 7, S("Tributação integral"));
    s->MergeCells(9, 7, 9, 9);
    s->MergeCells(10, 7, 10, 9);
    s->SetCell(1, 8, S("17.01"));
    s->SetCell(2, 8, S("Assessoria ou consultoria"));
    s->MergeCells(1, 8, 1, 9);
    s->MergeCells(2, 8, 2, 9);
    s->SetCell(3, 8, S("1.1701.10.00"));
    s->SetCell(4, 8, S("Consultoria empresarial"));
    s->SetCell(3, 9, S("1.1701.20.00"));
    s->SetCell(4, 9, S("Assessoria técnica"));
    s->SetCell(7, 8, S("050100"));
    s->MergeCells(7, 8, 7, 9);
    s->SetCell(8, 8, S("Tomador"));
    s->MergeCells(8, 8, 8, 9);
    return Bytes(doc, arquivo);
}

inline std::vector<TNFSeClassTribRow> AnexoVIIIVisto() {
    const char* d = "Análise e desenvolvimento de sistemas";
    return {
        {"01.01", d, "1.0101.11.00", "Desenvolvimento sob encomenda", "S", "N", "100301", "Prestador", "000001",
         "Tributação integral"},
        {"01.01", d, "1.0101.12.00", "Desenvolvimento customizável", "", "", "100301", "Prestador", "000001",
         "Tributação integral"},
        {"01.01", d, "1.0101.13.00", "Licenciamento", "N", "N", "100301", "Prestador", "000001",
         "Tributação integral"},
        {"01.01", d, "1.0101.14.00", "Manutenção", "", "", "070100", "Tomador", "200028", "Redução de alíquota"},
        {"01.02", "Programação", "1.0102.00.00", "Programação de computadores", "S", "S", "100301", "Prestador",
         "000001", "Tributação integral"},
        {"17.01", "Assessoria ou consultoria", "1.1701.10.00", "Consultoria empresarial", "", "", "050100", "Tomador",
         "000001", "Tributação integral"},
        {"17.01", "Assessoria ou consultoria", "1.1701.20.00", "Assessoria técnica", "", "", "050100", "Tomador",
         "000001", "Tributação integral"},
    };
}

}  // namespace talvane::anexos_teste
