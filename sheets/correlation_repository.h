// The official IBS/CBS correlation tables kept in the database: the operation indicators (cIndOp),
// the correlation of service-list items and NBS codes with their tax classification (cClassTrib),
// and the record of the last import.
#pragma once

#include <string>
#include <vector>

#include "app/data/repository_base.h"
#include "platform/datetime.h"

namespace talvane {

struct TNFSeIndOpRow {
    std::string CIndOp;
    std::string TipoOperacao;
    std::string ConsideraLocalOperacao;
    std::string Caracteristica;
    std::string LocalFornecimento;
};

struct TNFSeClassTribRow {
    std::string ItemLC116;
    std::string DescItem;
    std::string NBS;
    std::string DescNBS;
    std::string PSOnerosa;
    std::string AdqExterior;
    std::string CIndOp;
    std::string LocalIncidencia;
    std::string CClassTrib;
    std::string NomeCClassTrib;
};

inline constexpr std::size_t kTamanhoCIndOpAusentes = 2000;
// Widths of the code columns (C_CINDOP, C_CCLASSTRIB).
inline constexpr std::size_t kTamanhoCIndOp = 10;
inline constexpr std::size_t kTamanhoCClassTrib = 20;
// Width of the origin columns (C_URL_INDOP, C_URL_CLASSTRIB): the link, or the path of a file the
// user chose.
inline constexpr std::size_t kTamanhoOrigem = 500;

struct TNFSeCorrelacaoMeta {
    TDateTime DataImportacao = 0;
    std::string UrlIndOp;  // where each annex came from: its link, or the file the user chose
    std::string UrlClassTrib;
    int QtdIndOp = 0;
    int QtdClassTrib = 0;
    int LidasIndOp = 0;          // rows of data read from each annex
    int LidasClassTrib = 0;
    std::string CIndOpAusentes;  // cIndOp codes of Anexo VIII missing from Anexo VII, ", " between

    static TNFSeCorrelacaoMeta Empty() { return {}; }
};

class TNFSeTabelaCorrelacaoRepository : public TNFSeRepositoryBase {
public:
    using TNFSeRepositoryBase::TNFSeRepositoryBase;

    bool CarregarMeta(TNFSeCorrelacaoMeta& meta);
    // The table keeps one row, key 1.
    void SalvarMeta(const TNFSeCorrelacaoMeta& meta);
    // Replace the whole table with the rows, in their order.
    void SubstituirIndOp(const std::vector<TNFSeIndOpRow>& rows);
    void SubstituirClassTrib(const std::vector<TNFSeClassTribRow>& rows);
    // At most `limite` rows by item and NBS whose NBS, item, classification or descriptions contain
    // the filter (letter case ignored; an empty filter matches all), restricted to the service-list
    // item when it normalises to one ("01.07" also finds "1.07").
    std::vector<TNFSeClassTribRow> Buscar(const std::string& filtro, int limite, const std::string& itemLC116);

    // "dd.dd" from the item's digits (three digits get a leading zero, six are cut to four); any
    // other count of digits gives an empty text.
    static std::string NormalizarItemLC116(const std::string& item);
};

}  // namespace talvane
