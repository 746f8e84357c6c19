/*
 * Finds, downloads and reads two annex spreadsheets and replaces the stored correlation tables
 * with their rows. AtualizarTabelaCorrelacaoOficial takes the links from the portal page and
 * fetches both files into a private temporary folder; ImportarPlanilhasCorrelacao starts from two
 * local files and works out which annex each one is. Both end in GravarTabelasCorrelacao, which
 * parses and checks everything before it writes, so unreadable input leaves the tables alone. The
 * portal origin, the size caps and the loopback switch sit in one process-wide object behind a
 * mutex.
 */
#include "sheets/correlation_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <streambuf>

#include <fmt/format.h>

#include "app/data/connection_settings.h"
#include "app/data/db_connection.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/ini.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "sheets/cell_reference.h"
#include "sheets/xlsx_io.h"

namespace talvane {

namespace {

// Every access goes through m. An empty origem and a zero limit stand for the default, which is
// filled in when the value is read, not when it is set.
struct PortalConfig {
    std::mutex m;
    std::string origem;
    bool httpLocal = false;
    std::uint64_t limitePagina = 0;
    std::uint64_t limiteArquivo = 0;
};

PortalConfig& Config() {
    static PortalConfig c;
    return c;
}

constexpr long kTempoPaginaMs = 15000;
constexpr long kTempoDownloadMs = 30000;

struct UrlParts {
    std::string scheme;     // lower case
    std::string authority;  // host[:port], as written
    std::string host;       // without port and brackets, lower case
};

bool SplitUrl(std::string_view url, UrlParts& out) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    out.scheme = LowerCase(url.substr(0, sep));
    const auto rest = url.substr(sep + 3);
    // A backslash ends the authority too, since some URL parsers treat it as a slash; otherwise
    // the host checked here could differ from the host contacted.
    out.authority = std::string(rest.substr(0, rest.find_first_of("/?#\\")));
    if (out.authority.empty()) return false;
    std::string_view host = out.authority;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(1, close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    out.host = LowerCase(host);
    return true;
}

bool HostLocal(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

std::string MensagemSistema(int err) { return std::strerror(err); }

// A write-only stream over a file descriptor, so that the file can be opened with O_NOFOLLOW.
class FdStreamBuf : public std::streambuf {
public:
    // No put area is ever set, so characters go straight to write() and nothing waits for a flush.
    // The descriptor is borrowed: FdCloser closes it.
    explicit FdStreamBuf(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        // write() may take fewer bytes than asked, so the loop goes on from done, and EINTR
        // repeats the call. Another error returns the short count, which an ostream turns into
        // badbit.
        while (done < n) {
            const ssize_t w = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return done;
            }
            done += w;
        }
        return done;
    }

private:
    int fd_;
};

class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

// Rows from 2 on, in ascending order.
template <class F>
void ForEachDataRow(const TExcelSheet& sheet, F&& f) {
    for (auto it = sheet.Rows.upper_bound(1); it != sheet.Rows.end(); ++it) f(it->second);
}

const TExcelCell* CellOf(const TExcelRow& row, int col) {
    const auto it = row.Cells.find(col);
    return it == row.Cells.end() ? nullptr : &it->second;
}

// A carried value is replaced only by a cell that exists and gives a non-empty text.
void Carry(std::string& carried, const std::string& value) {
    if (!value.empty()) carried = value;
}

bool TemValor(const TExcelCell* c) { return c != nullptr && !CelulaTexto(*c).empty(); }

// The cells of the first columns of a sheet as a person sees them: an empty cell inside a merged
// range shows the value of the range's top-left cell; any other cell shows its own value.
// Each column read keeps its ranges sorted by first row, so that a look-up is a binary search and
// the cost follows the number of ranges and of cells read, never the area a range spans.
class TLeituraMesclada {
public:
    // Spreads each merged range over the columns it covers: B2:D5 puts {2, 5, 2} in the lists of
    // columns 2, 3 and 4. Index 0 stays unused. The sheet is kept by reference and must outlive
    // this object.
    TLeituraMesclada(const TExcelSheet& sheet, int ultimaColuna)
        : FSheet(sheet), FColunas(static_cast<std::size_t>(ultimaColuna) + 1) {
        const int ultimaLinha = sheet.Rows.empty() ? 0 : sheet.Rows.rbegin()->first;
        for (const std::string& ref : sheet.Merges) {
            const auto sep = ref.find(':');
            if (sep == std::string::npos) continue;
            int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
            ParseCellRef(std::string_view(ref).substr(0, sep), c1, r1);
            ParseCellRef(std::string_view(ref).substr(sep + 1), c2, r2);
            // ParseCellRef leaves 0 for a part it can't read, so this drops malformed references
            // as well as reversed ranges.
            if (c1 < 1 || r1 < 1 || c2 < c1 || r2 < r1) continue;
            if (r1 > ultimaLinha || c1 > ultimaColuna) continue;  // covers no cell the import reads
            for (int c = c1; c <= std::min(c2, ultimaColuna); ++c)
                FColunas[static_cast<std::size_t>(c)].push_back({r1, std::min(r2, ultimaLinha), c1});
        }
        // Ranges may not overlap; when a file has them overlap anyway, the one starting first wins.
        for (auto& faixas : FColunas) {
            std::stable_sort(faixas.begin(), faixas.end(),
                             [](const TFaixa& a, const TFaixa& b) { return a.Linha1 < b.Linha1; });
            std::vector<TFaixa> disjuntas;
            // Keeps a range only if it starts below the last one kept: rows 2-5, 4-8 and 6-9 leave
            // 2-5 and 6-9. FaixaDe tests a single candidate and relies on this. Among equal first
            // rows, the stable sort favours the one listed earlier.
            for (const TFaixa& f : faixas)
                if (disjuntas.empty() || f.Linha1 > disjuntas.back().Linha2) disjuntas.push_back(f);
            faixas = std::move(disjuntas);
        }
    }

    // Counts merges anywhere in the sheet, even those the constructor skipped; one is enough to
    // stop the readers from carrying values down.
    bool TemMesclas() const { return !FSheet.Merges.empty(); }

    // A code column takes a merged value only from a range that starts in that column: a range
    // merged across the table (a footnote, a title) holds no code.
    const TExcelCell* Celula(int linha, const TExcelRow& row, int col, bool soDaColuna = false) const {
        // The cell's own value comes first, even inside a range. Failing that, with B2:B4 merged,
        // row 3 of column 2 returns the cell at row 2. With soDaColuna, A9:H9 lends nothing to
        // column 7, as it starts in column 1. The result may be null or an empty cell, so callers
        // have to check.
        const TExcelCell* propria = CellOf(row, col);
        if (TemValor(propria)) return propria;
        const TFaixa* f = FaixaDe(linha, col);
        if (f == nullptr || (f->Linha1 == linha && f->Coluna1 == col)) return propria;
        if (soDaColuna && f->Coluna1 != col) return propria;
        const auto r = FSheet.Rows.find(f->Linha1);
        return r == FSheet.Rows.end() ? nullptr : CellOf(r->second, f->Coluna1);
    }

    // Whether the row shows anything of its own in the columns read: a row wholly inside merged
    // ranges is part of the row above, not a line of its own.
    bool TemValorProprio(const TExcelRow& row, int ultimaColuna) const {
        // Looks at the stored cells directly, because Celula would lend the row a value from the
        // range above.
        for (int c = 1; c <= ultimaColuna; ++c)
            if (TemValor(CellOf(row, c))) return true;
        return false;
    }

private:
    struct TFaixa {
        int Linha1, Linha2;  // rows covered in this column
        int Coluna1;         // the range's first column: the top-left cell is (Linha1, Coluna1)
    };

    const TFaixa* FaixaDe(int linha, int col) const {
        if (col < 1 || static_cast<std::size_t>(col) >= FColunas.size()) return nullptr;
        const auto& faixas = FColunas[static_cast<std::size_t>(col)];
        // Finds the first range starting after linha, so the one before it is the sole candidate.
        // With ranges 2-5 and 8-9, row 6 lands on 2-5, fails the Linha2 test and gives null.
        auto it = std::upper_bound(faixas.begin(), faixas.end(), linha,
                                   [](int l, const TFaixa& f) { return l < f.Linha1; });
        if (it == faixas.begin()) return nullptr;
        --it;
        return linha <= it->Linha2 ? &*it : nullptr;
    }

    const TExcelSheet& FSheet;
    std::vector<std::vector<TFaixa>> FColunas;  // by column number
};

// A code is one word that fits its column: a footnote or a title read through a range merged
// across the table is neither.
bool EhCodigo(const std::string& s, std::size_t largura) {
    // largura counts characters, not bytes. The loop reads unsigned char because the bytes of
    // accented letters would be negative in a signed char and be refused like blanks.
    if (s.empty() || Utf8Length(s) > largura) return false;
    for (unsigned char ch : s)
        if (ch <= ' ') return false;
    return true;
}

// Rows from 2 on, in ascending order, with their numbers.
template <class F>
void ForEachDataRowNumbered(const TExcelSheet& sheet, F&& f) {
    for (auto it = sheet.Rows.upper_bound(1); it != sheet.Rows.end(); ++it) f(it->first, it->second);
}

}  // namespace

void DefinirOrigemPortalNFSe(const std::string& origem) {
    std::lock_guard lock(Config().m);
    Config().origem = Trim(origem);
}

std::string OrigemPortalNFSe() {
    std::string origem;
    {
        // The lock covers just the copy, so the disk access below never holds up other threads. A
        // blank key in the ini file falls through to the built-in default.
        std::lock_guard lock(Config().m);
        origem = Config().origem;
    }
    if (origem.empty()) {
        const std::string instalacao = PathJoin(PastaExecutavel(), "instalacao.ini");
        if (FileExists(instalacao)) origem = Trim(IniFile(instalacao).ReadString("PortalNFSe", "Origem"));
    }
    if (origem.empty()) origem = kOrigemPortalNFSePadrao;
    if (origem.find("://") == std::string::npos) origem = "https://" + origem;
    while (!origem.empty() && origem.back() == '/') origem.pop_back();
    return origem;
}

std::string EnderecoDocumentacaoRTC() { return OrigemPortalNFSe() + kCaminhoDocumentacaoRTC; }

void DefinirPermitirHttpLocalPortalNFSe(bool permitir) {
    std::lock_guard lock(Config().m);
    Config().httpLocal = permitir;
}

bool PermitirHttpLocalPortalNFSe() {
    std::lock_guard lock(Config().m);
    return Config().httpLocal;
}

void DefinirLimitesCorrelacao(std::uint64_t pagina, std::uint64_t arquivo) {
    std::lock_guard lock(Config().m);
    Config().limitePagina = pagina;
    Config().limiteArquivo = arquivo;
}

std::uint64_t LimitePaginaCorrelacao() {
    std::lock_guard lock(Config().m);
    return Config().limitePagina ? Config().limitePagina : kLimitePaginaPadrao;
}

std::uint64_t LimiteArquivoCorrelacao() {
    std::lock_guard lock(Config().m);
    return Config().limiteArquivo ? Config().limiteArquivo : kLimiteArquivoPadrao;
}

// The authority is compared as text, port included: a link to host:443 does not match a portal
// written as host, though https means the same port. The loopback test can use portal.host because
// the link's authority has already matched the portal's.
bool LinkPermitido(const std::string& url) {
    UrlParts link, portal;
    if (!SplitUrl(url, link) || !SplitUrl(OrigemPortalNFSe(), portal)) return false;
    if (link.authority.find('@') != std::string::npos) return false;
    if (!SameText(link.authority, portal.authority)) return false;
    if (link.scheme == "https") return true;
    return link.scheme == "http" && PermitirHttpLocalPortalNFSe() && HostLocal(portal.host);
}

std::string UrlAbsoluta(const std::string& link) {
    // Anything beginning with http passes unchanged and is left for LinkPermitido to judge. A link
    // starting with two slashes gets the origin in front, so it stays on the portal's host.
    if (StartsWithNoCase(link, "http")) return link;
    if (!link.empty() && link.front() == '/') return OrigemPortalNFSe() + link;
    return OrigemPortalNFSe() + "/" + link;
}

std::vector<int> ExtrairVersao(const std::string& link) {
    static const Regex re(R"([_-]v(\d+)-(\d+)-(\d+))", true);
    const RegexMatch m = re.Match(link);
    if (!m.success) return {};
    std::vector<int> v(3, 0);
    // Group 0 is the whole match, so the numbers are groups 1 to 3. _v1-2-10 gives {1, 2, 10}; a
    // number too large for an int counts as 0.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& g = m.Group(i + 1);
        int n = 0;
        const auto r = std::from_chars(g.data(), g.data() + g.size(), n);
        v[i] = (r.ec == std::errc() && r.ptr == g.data() + g.size()) ? n : 0;
    }
    return v;
}

bool VersaoMaior(const std::vector<int>& candidato, const std::vector<int>& atual) {
    if (candidato.empty()) return false;
    if (atual.empty()) return true;
    // Compares as numbers from left to right: {1, 2, 10} beats {1, 2, 9}, which a text comparison
    // would reverse. Equal versions give false, so the link found first stays.
    for (std::size_t i = 0; i < candidato.size() && i < atual.size(); ++i)
        if (candidato[i] != atual[i]) return candidato[i] > atual[i];
    return false;
}

bool LocalizarLinksAnexos(std::string& linkIndOp, std::string& linkClassTrib) {
    linkIndOp.clear();
    linkClassTrib.clear();

    HttpClient http;
    http.SetConnectTimeoutMs(kTempoPaginaMs);
    http.SetResponseTimeoutMs(kTempoPaginaMs);
    http.SetMaxBodySize(LimitePaginaCorrelacao());
    HttpResponse resp;
    try {
        resp = http.Get(EnderecoDocumentacaoRTC());
    } catch (const HttpError& e) {
        throw std::runtime_error(
            fmt::format("Falha ao acessar a pagina oficial de documentacao tecnica (sem conexao?): {}", e.what()));
    }
    if (resp.status != 200)
        throw std::runtime_error(
            fmt::format("Portal Nacional da NFS-e retornou status {} ao listar a documentacao.", resp.status));
    const std::string page = resp.Text();

    // Takes the first permitted link with a version, then only greater ones. A link without a
    // version mark gives an empty version, which VersaoMaior never accepts, so it is passed over
    // even when it is the only one.
    const auto best = [&page](const Regex& re, std::string& out) {
        std::vector<int> bestVersion;
        for (const RegexMatch& m : re.Matches(page)) {
            // The href is HTML: "&amp;" stands for "&".
            const std::string link = UrlAbsoluta(Regex::Replace(m.Group(1), "&amp;", "&", true));
            if (!LinkPermitido(link)) continue;
            const std::vector<int> version = ExtrairVersao(link);
            if (VersaoMaior(version, bestVersion)) {
                bestVersion = version;
                out = link;
            }
        }
    };
    // The hyphen after VII keeps Anexo VIII links out. The match can't leave the quoted attribute,
    // and the quote required right after .xlsx excludes a link with a query string.
    static const Regex reIndOp(R"re(href="([^"]*AnexoVII-IndOp[^"]*\.xlsx)")re", true);
    static const Regex reClassTrib(R"re(href="([^"]*AnexoVIII-Correlacao[^"]*\.xlsx)")re", true);
    best(reIndOp, linkIndOp);
    best(reClassTrib, linkClassTrib);
    return !linkIndOp.empty() && !linkClassTrib.empty();
}

void BaixarArquivo(const std::string& AUrl, const std::string& AFileName) {
    // O_TRUNC empties what an earlier download left, so old rows can't pass for new ones after a
    // failure. O_NOFOLLOW looks only at the last part of the path, and mode 0600 applies only when
    // the file is created.
    const int fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        throw std::runtime_error(fmt::format("Falha ao baixar \"{}\": nao foi possivel criar \"{}\": {}", AUrl,
                                             AFileName, MensagemSistema(err)));
    }
    // Declared before the stream so that it is destroyed after it: the descriptor stays open while
    // buf and sink exist, and each throw below still closes it.
    FdCloser closer(fd);
    if (!LinkPermitido(AUrl))
        throw std::runtime_error(
            fmt::format("Falha ao baixar \"{}\": endereco fora do portal oficial ({}).", AUrl, OrigemPortalNFSe()));

    FdStreamBuf buf(fd);
    std::ostream sink(&buf);
    HttpClient http;
    http.SetConnectTimeoutMs(kTempoDownloadMs);
    http.SetResponseTimeoutMs(kTempoDownloadMs);
    http.SetMaxBodySize(LimiteArquivoCorrelacao());
    HttpResponse resp;
    try {
        resp = http.Get(AUrl, sink);
    } catch (const HttpError& e) {
        throw std::runtime_error(fmt::format("Falha ao baixar \"{}\": {}", AUrl, e.what()));
    }
    if (resp.status != 200)
        throw std::runtime_error(fmt::format("Download de \"{}\" retornou status {}.", AUrl, resp.status));
}

std::string CelulaTexto(const TExcelCell& cell) {
    switch (cell.CellType) {
        case TExcelCellType::ctNumber:
        case TExcelCellType::ctString:
        case TExcelCellType::ctBoolean:
            return Trim(cell.AsString());
        default:
            return {};
    }
}

std::string CelulaCodigo(const TExcelCell& cell, int width) {
    // A numeric cell has lost its leading zeros: 30101 at width 6 becomes 030101. A number longer
    // than width stays whole and is left for EhCodigo to refuse. Text gets no zeros, so the text
    // 30101 keeps five characters.
    if (cell.CellType == TExcelCellType::ctNumber) {
        std::string s = Trim(cell.AsString());
        const auto len = static_cast<int>(Utf8Length(s));
        if (len < width) s.insert(0, static_cast<std::size_t>(width - len), '0');
        return s;
    }
    if (cell.CellType == TExcelCellType::ctString) return Trim(cell.AsString());
    return {};
}

// The published annexes lay their groups out as merged ranges: a cell reads through them. An
// older sheet without any merged range leaves the group's values on its first row only; there the
// values are carried down, as that layout was read before.
std::vector<TNFSeIndOpRow> LerPlanilhaIndOp(const std::string& AFileName, int* ALinhasLidas) {
    const auto doc = TXlsxIO::LoadFromFile(AFileName, [](int i, const std::string&) { return i == 0; });
    if (doc->SheetCount() == 0) throw std::runtime_error("Anexo VII (IndOp): planilha nao encontrada no arquivo.");
    const TExcelSheet& sheet = *doc->SheetByIndex(0);
    constexpr int kColunas = 8;
    const TLeituraMesclada leitura(sheet, kColunas);
    const bool carregar = !leitura.TemMesclas();

    std::vector<TNFSeIndOpRow> out;
    int lidas = 0;
    std::string tipo, local;
    ForEachDataRowNumbered(sheet, [&](int n, const TExcelRow& row) {
        // Rows that only continue a merged range from above are left out and not counted. A row
        // counted here may still be dropped below for lack of a valid code.
        if (!leitura.TemValorProprio(row, kColunas)) return;
        ++lidas;
        auto texto = [&](int col) {
            const TExcelCell* c = leitura.Celula(n, row, col);
            return c ? CelulaTexto(*c) : std::string();
        };
        TNFSeIndOpRow r;
        // tipo and local live outside the lambda and keep their last non-empty text: with A in row
        // 2 and blanks in rows 3 and 4, all three rows get A. This precedes the code check, so a
        // dropped row still passes its values on.
        if (carregar) {
            Carry(tipo, texto(2));
            Carry(local, texto(3));
            r.TipoOperacao = tipo;
            r.ConsideraLocalOperacao = local;
        } else {
            r.TipoOperacao = texto(2);
            r.ConsideraLocalOperacao = texto(3);
        }
        r.Caracteristica = texto(4);
        // The last argument keeps a footnote merged across the table from being read as a code,
        // while a code merged down column 7 still reaches each of its rows.
        if (const TExcelCell* c = leitura.Celula(n, row, 7, true)) r.CIndOp = CelulaCodigo(*c, 6);
        r.LocalFornecimento = texto(8);
        if (EhCodigo(r.CIndOp, kTamanhoCIndOp)) out.push_back(std::move(r));
    });
    if (ALinhasLidas) *ALinhasLidas = lidas;
    return out;
}

std::vector<TNFSeClassTribRow> LerPlanilhaClassTrib(const std::string& AFileName, int* ALinhasLidas) {
    // Only the first sheet of that name is read, as SheetByName takes it.
    bool found = false;
    const auto doc = TXlsxIO::LoadFromFile(AFileName, [&found](int, const std::string& name) {
        if (found) return false;
        found = TExcelDocument::SheetNameMatches(name, "tabela geral");
        return found;
    });
    const TExcelSheet* sheet = doc->SheetByName("tabela geral");
    if (sheet == nullptr)
        throw std::runtime_error("Anexo VIII (Correlacao): planilha \"tabela geral\" nao encontrada no arquivo.");
    constexpr int kColunas = 10;
    const TLeituraMesclada leitura(*sheet, kColunas);
    const bool carregar = !leitura.TemMesclas();

    std::vector<TNFSeClassTribRow> out;
    int lidas = 0;
    TNFSeClassTribRow carried;
    ForEachDataRowNumbered(*sheet, [&](int n, const TExcelRow& row) {
        if (!leitura.TemValorProprio(row, kColunas)) return;
        ++lidas;
        auto texto = [&](int col) {
            const TExcelCell* c = leitura.Celula(n, row, col);
            return c ? CelulaTexto(*c) : std::string();
        };
        auto codigo = [&](int col) {
            const TExcelCell* c = leitura.Celula(n, row, col, true);
            return c ? CelulaCodigo(*c, 6) : std::string();
        };
        TNFSeClassTribRow lida;
        // The pointers follow columns 1 to 8 of the sheet, and levados below repeats the same
        // order. Changing one list alone would put carried values in the wrong field.
        std::string* const campos[] = {&lida.ItemLC116, &lida.DescItem,    &lida.NBS,    &lida.DescNBS,
                                       &lida.PSOnerosa, &lida.AdqExterior, &lida.CIndOp, &lida.LocalIncidencia};
        for (int col = 1; col <= 8; ++col) *campos[col - 1] = col == 7 ? codigo(col) : texto(col);
        TNFSeClassTribRow r;
        if (carregar) {
            std::string* const levados[] = {&carried.ItemLC116, &carried.DescItem,    &carried.NBS,
                                            &carried.DescNBS,   &carried.PSOnerosa,   &carried.AdqExterior,
                                            &carried.CIndOp,    &carried.LocalIncidencia};
            // Each column carries on its own, and on every row read, stored or not; otherwise
            // later rows would inherit stale values.
            for (int col = 1; col <= 8; ++col) Carry(*levados[col - 1], *campos[col - 1]);
            r = carried;
        } else {
            r = lida;
        }
        // Columns 9 and 10 are never carried, so in a sheet without merges a row with an empty
        // column 9 is dropped instead of repeating the classification above it.
        r.CClassTrib = codigo(9);
        r.NomeCClassTrib = texto(10);
        // A correlation names a service item, an NBS code and a classification.
        if (!r.ItemLC116.empty() && !r.NBS.empty() && EhCodigo(r.CClassTrib, kTamanhoCClassTrib))
            out.push_back(std::move(r));
    });
    if (ALinhasLidas) *ALinhasLidas = lidas;
    return out;
}

std::vector<std::string> CIndOpAusentes(const std::vector<TNFSeIndOpRow>& indOp,
                                        const std::vector<TNFSeClassTribRow>& classTrib) {
    // Codes are compared as text. With 010101 known, the correlations 020202, 010101, 020202,
    // 030303 give 020202 and 030303: vistos lets each missing code through once.
    std::set<std::string> conhecidos;
    for (const auto& r : indOp) conhecidos.insert(r.CIndOp);
    std::vector<std::string> ausentes;
    std::set<std::string> vistos;
    for (const auto& r : classTrib)
        if (!r.CIndOp.empty() && !conhecidos.count(r.CIndOp) && vistos.insert(r.CIndOp).second)
            ausentes.push_back(r.CIndOp);
    return ausentes;
}

std::string PastaDownloadCorrelacao() {
    const std::string pasta = PathJoin(TempFolder(), kPastaCorrelacao);
    // Creating first and asking afterwards leaves no gap between a test and the creation. EEXIST
    // is only provisionally accepted: the checks below decide whether what is there will do.
    if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        throw std::runtime_error(
            fmt::format("Nao foi possivel criar a pasta de download \"{}\": {}", pasta, MensagemSistema(err)));
    }
    // The temporary folder is shared with other users: fixed names there must not be theirs.
    struct stat st {};
    // lstat describes the entry itself, where stat would follow a symbolic link and describe its
    // target.
    if (::lstat(pasta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw std::runtime_error(fmt::format(
            "A pasta de download \"{}\" nao e uma pasta do usuario atual. Remova-a e tente novamente.", pasta));
    // 077 picks the bits of group and others: 0755 gives 055, so the folder is narrowed to 0700,
    // while 0700 gives 0 and needs no call. chmod follows symbolic links, so it has to come after
    // the check above.
    if ((st.st_mode & 077) != 0 && ::chmod(pasta.c_str(), 0700) != 0) {
        const int err = errno;
        throw std::runtime_error(
            fmt::format("Nao foi possivel proteger a pasta de download \"{}\": {}", pasta, MensagemSistema(err)));
    }
    return IncludeTrailingPathDelimiter(pasta);
}

namespace {

// Reads both annexes, checks them and replaces the tables and the import record with them; the
// origins are what the record keeps of where each file came from (its link or its path).
std::string GravarTabelasCorrelacao(DbConnection* conexao, TNFSeTabelaCorrelacaoRepository& repo,
                                    const std::string& arqIndOp, const std::string& arqClassTrib,
                                    const std::string& origemIndOp, const std::string& origemClassTrib,
                                    const std::function<void(const char*)>& passo) {
    // Reading comes first so that a transaction started below covers just the writes, not the
    // parsing of two workbooks.
    passo("Lendo as planilhas...");

    int lidasIndOp = 0, lidasClassTrib = 0;
    const std::vector<TNFSeIndOpRow> indOp = LerPlanilhaIndOp(arqIndOp, &lidasIndOp);
    const std::vector<TNFSeClassTribRow> classTrib = LerPlanilhaClassTrib(arqClassTrib, &lidasClassTrib);
    // An empty result means the layout changed, not that the tables are gone: keep the old ones.
    if (indOp.empty())
        throw std::runtime_error(
            "Anexo VII (IndOp): nenhum codigo indOp encontrado na planilha (o layout pode ter mudado).");
    if (classTrib.empty())
        throw std::runtime_error(
            "Anexo VIII (Correlacao): nenhuma combinacao cClassTrib encontrada na planilha (o layout pode ter "
            "mudado).");
    const std::vector<std::string> ausentes = CIndOpAusentes(indOp, classTrib);

    TNFSeCorrelacaoMeta meta = TNFSeCorrelacaoMeta::Empty();
    meta.DataImportacao = Now();
    meta.UrlIndOp = Utf8Left(origemIndOp, kTamanhoOrigem);
    meta.UrlClassTrib = Utf8Left(origemClassTrib, kTamanhoOrigem);
    meta.QtdIndOp = static_cast<int>(indOp.size());
    meta.QtdClassTrib = static_cast<int>(classTrib.size());
    meta.LidasIndOp = lidasIndOp;
    meta.LidasClassTrib = lidasClassTrib;
    for (const std::string& c : ausentes) meta.CIndOpAusentes += (meta.CIndOpAusentes.empty() ? "" : ", ") + c;
    // The final message quotes this shortened list, so it may name fewer codes than were found.
    meta.CIndOpAusentes = Utf8Left(meta.CIndOpAusentes, kTamanhoCIndOpAusentes);

    passo("Gravando as tabelas no banco de dados...");
    DbTransaction& tr = conexao->Transaction();
    // When a transaction is already active, the three writes join it, and commit or rollback is
    // left to whoever started it. The new rows are then not yet final when this function returns.
    const bool propria = !tr.Active();
    if (propria) tr.StartTransaction();
    try {
        repo.SubstituirIndOp(indOp);
        repo.SubstituirClassTrib(classTrib);
        repo.SalvarMeta(meta);
        if (propria) tr.Commit();
    } catch (...) {
        // Active is asked again because the failed step, a commit for example, may already have
        // ended the transaction.
        if (propria && tr.Active()) {
            try {
                tr.Rollback();
            } catch (...) {
                // The replacement's own error is the one to report.
            }
        }
        throw;
    }
    // Rows read but not stored (footnotes, titles, rows lacking a code) are said, never silently lost.
    const auto contagem = [](int lidas, int gravadas) {
        std::string t = fmt::format("{} linhas lidas, {} gravadas", lidas, gravadas);
        // For 120 rows read and 117 stored, this adds that 3 were left out. lidas can't be below
        // gravadas, since the readers count a row before they store it.
        if (lidas > gravadas)
            t += fmt::format(", {} deixadas de fora (notas de rodape, titulos ou linhas incompletas)", lidas - gravadas);
        return t;
    };
    std::string mensagem =
        fmt::format("Tabela oficial atualizada: {} codigos indOp e {} combinacoes cClassTrib importadas.\n"
                    "Anexo VII: {}. Anexo VIII: {}.",
                    meta.QtdIndOp, meta.QtdClassTrib, contagem(meta.LidasIndOp, meta.QtdIndOp),
                    contagem(meta.LidasClassTrib, meta.QtdClassTrib));
    if (!ausentes.empty())
        mensagem += "\nAviso: cIndOp do Anexo VIII ausentes do Anexo VII (gravados assim mesmo): " +
                    meta.CIndOpAusentes + ".";
    return mensagem;
}

// Whether the workbook holds a sheet named "tabela geral" (Anexo VIII); reads no sheet.
bool TemAbaTabelaGeral(const std::string& arquivo) {
    bool tem = false;
    try {
        // The filter serves just to see the names: it refuses each sheet, and the workbook that
        // comes back is dropped. An earlier match is kept when later names differ.
        TXlsxIO::LoadFromFile(arquivo, [&tem](int, const std::string& nome) {
            tem = tem || TExcelDocument::SheetNameMatches(nome, "tabela geral");
            return false;
        });
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("Nao foi possivel ler a planilha \"{}\": {}", arquivo, e.what()));
    }
    return tem;
}

}  // namespace

std::string AtualizarTabelaCorrelacaoOficial(DbConnection* conexao,
                                             const std::function<void(const std::string&)>& etapa) {
    TNFSeTabelaCorrelacaoRepository repo(conexao);  // refuses a missing connection before any download
    const auto passo = [&etapa](const char* texto) {
        if (etapa) etapa(texto);
    };
    passo("Localizando as planilhas na pagina oficial...");

    std::string urlIndOp, urlClassTrib;
    // Rethrows a failure of a portal step as EPortalCorrelacao with the same text, so a caller can
    // tell it from spreadsheet or database errors. A handler for it must come before one for
    // std::runtime_error, its base. A download file that can't be created counts as a portal
    // failure too.
    const auto doPortal = [](const std::function<void()>& etapaPortal) {
        try {
            etapaPortal();
        } catch (const std::runtime_error& e) {
            throw EPortalCorrelacao(e.what());
        }
    };
    doPortal([&] {
        if (!LocalizarLinksAnexos(urlIndOp, urlClassTrib))
            throw std::runtime_error(
                "Nao foi possivel localizar os links dos Anexos VII/VIII na pagina oficial (o portal pode ter mudado "
                "de layout). Consulte manualmente: " +
                EnderecoDocumentacaoRTC());
    });

    // The files keep fixed names: nothing of the links reaches a path.
    const std::string pasta = PastaDownloadCorrelacao();
    const std::string arqIndOp = pasta + kArquivoIndOp;
    const std::string arqClassTrib = pasta + kArquivoClassTrib;
    passo("Baixando o Anexo VII (indOp)...");
    doPortal([&] { BaixarArquivo(urlIndOp, arqIndOp); });
    passo("Baixando o Anexo VIII (cClassTrib)...");
    doPortal([&] { BaixarArquivo(urlClassTrib, arqClassTrib); });
    // The links are recorded as the origins, while the local copies are what is read.
    return GravarTabelasCorrelacao(conexao, repo, arqIndOp, arqClassTrib, urlIndOp, urlClassTrib, passo);
}

std::string ImportarPlanilhasCorrelacao(DbConnection* conexao, const std::string& arquivo1,
                                        const std::string& arquivo2,
                                        const std::function<void(const std::string&)>& etapa) {
    TNFSeTabelaCorrelacaoRepository repo(conexao);
    const auto passo = [&etapa](const char* texto) {
        if (etapa) etapa(texto);
    };
    passo("Conferindo as planilhas escolhidas...");
    std::error_code ec;
    // Compares the files, not the paths, so two names for one file are caught. An error gives
    // false and ec is not consulted: the scans below open each file and report one that can't be
    // read.
    const bool mesma = std::filesystem::equivalent(arquivo1, arquivo2, ec);
    const bool viii1 = TemAbaTabelaGeral(arquivo1);
    const bool viii2 = mesma ? viii1 : TemAbaTabelaGeral(arquivo2);
    // Exactly one file must have the sheet. mesma is tested first in the message, because one file
    // chosen twice would otherwise be described as two of a kind.
    if (mesma || viii1 == viii2)
        throw std::runtime_error(
            std::string(mesma ? "A mesma planilha foi escolhida duas vezes."
                        : viii1 ? "As duas planilhas escolhidas sao do Anexo VIII."
                                : "Nenhuma das planilhas escolhidas tem a aba \"tabela geral\" do Anexo VIII.") +
            " Escolha as duas publicadas no portal: o Anexo VII (indOp) e o Anexo VIII (correlacao). Nada foi "
            "alterado.");
    // viii1 and viii2 differ from here on, so viii1 alone settles both roles, whichever order the
    // user chose.
    const std::string& arqIndOp = viii1 ? arquivo2 : arquivo1;
    const std::string& arqClassTrib = viii1 ? arquivo1 : arquivo2;
    return GravarTabelasCorrelacao(conexao, repo, arqIndOp, arqClassTrib, arqIndOp, arqClassTrib, passo);
}

}  // namespace talvane
