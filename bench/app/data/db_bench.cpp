// Inserting and reading back 10,000 rows of a typical table, through the access layer and through
// the bare Firebird OO API doing the same work (same types, one transaction, a prepared statement).
#include <benchmark/benchmark.h>
#include <firebird/Interface.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "app/data/db_query.h"

namespace talvane {
namespace {

// Times the same round of work twice over one scratch embedded database: insert kRows rows, read
// them back, roll back. The first benchmark goes through DbConnection and DbQuery, the second
// drives the Firebird interfaces and fills message buffers itself. Db() creates the file and table
// on first use and hands out only the path, so each benchmark opens its own connection. Connecting
// and preparing stay outside the timed loop. Both rely on the rollback, since every round inserts
// the same primary keys again.
constexpr int kRows = 10000;

const char* const kCreate =
    "CREATE TABLE BENCH_DOC (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), VALOR NUMERIC(15,2), "
    "COMPETENCIA DATE, ENVIO TIMESTAMP, SITUACAO SMALLINT)";

std::string Name(int i) { return "Tomador de serviços nº " + std::to_string(i); }

// One embedded database for the whole run, in a folder of its own.
class BenchDatabase {
public:
    BenchDatabase() {
        std::random_device rd;
        // The random suffix keeps runs that overlap from sharing a folder and a database file.
        folder_ = std::filesystem::temp_directory_path() / ("talvane-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "bench.fdb").string();
        DbConnection c;
        c.Params().Set("Database", path_);
        c.Params().Set("User_Name", "SYSDBA");
        c.Params().Set("CharacterSet", "WIN1252");
        c.Params().Set("CreateDatabase", "Yes");
        c.Params().Set("PageSize", "16384");
        c.Open();
        c.ExecuteImmediate(kCreate);
    }
    ~BenchDatabase() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, so a file that can't be
        // deleted doesn't end the program from a destructor.
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::string path_;
};

BenchDatabase& Db() {
    // Built on the first call, which both benchmarks make while setting up, and destroyed at
    // program exit, after their local connections are gone.
    static BenchDatabase db;
    return db;
}

void BM_LayerInsertAndRead(benchmark::State& state) {
    DbConnection c;
    c.Params().Set("Database", Db().Path());
    c.Params().Set("User_Name", "SYSDBA");
    c.Open();
    DbQuery ins(c);
    ins.SetSQL("INSERT INTO BENCH_DOC (ID, NOME, VALOR, COMPETENCIA, ENVIO, SITUACAO) "
               "VALUES (:ID, :NOME, :VALOR, :COMPETENCIA, :ENVIO, :SITUACAO)");
    DbQuery sel(c);
    sel.SetSQL("SELECT ID, NOME, VALOR, COMPETENCIA, ENVIO, SITUACAO FROM BENCH_DOC");
    for (auto _ : state) {
        c.Transaction().StartTransaction();
        for (int i = 0; i < kRows; ++i) {
            ins.Param("ID").SetInteger(i);
            ins.Param("NOME").SetString(Name(i));
            // Raw units are ten-thousandths: row 0 holds 1234500, which is 123.45, and each row
            // adds 0.01, so the two-decimal column loses nothing.
            ins.Param("VALOR").SetCurrency(Currency::FromRaw(1234500 + i * 100));
            ins.Param("COMPETENCIA").SetDate(45658.0 + i % 30);
            // Day numbers with the time as a fraction: 45658.0 is 2025-01-01, and i % 30 keeps the
            // dates within that January.
            ins.Param("ENVIO").SetDateTime(45658.5 + (i % 1000) / 100000.0);
            ins.Param("SITUACAO").SetInteger(i % 4);
            ins.ExecSQL();
        }
        std::int64_t sum = 0;
        size_t chars = 0;
        // The rows are still uncommitted here; the query sees them because it runs in the
        // transaction that inserted them.
        for (sel.Open(); !sel.Eof(); sel.Next()) {
            sum += sel.Field(0).AsInteger() + sel.Field(2).AsCurrency().Raw() + sel.Field(5).AsInteger();
            chars += sel.Field(1).AsString().size();
            // The cast drops the time of day: row 0 gives 45658.0 + 45658.5 = 91316.5, counted as
            // 91316. The fraction stays below 0.51, so it never carries into another day.
            sum += static_cast<std::int64_t>(sel.Field(3).AsDateTime() + sel.Field(4).AsDateTime());
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(chars);
        c.Transaction().Rollback();  // leaves the table empty for the next round
    }
    // A row counts once, although each round both inserts it and reads it.
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LayerInsertAndRead)->Unit(benchmark::kMillisecond);

// The same through the OO API by hand.
void BM_RawApiInsertAndRead(benchmark::State& state) {
    using namespace Firebird;
    IMaster* master = fb_get_master_interface();
    // This wrapper turns a failed call into a C++ exception, which is why no status is checked
    // below.
    ThrowStatusWrapper st(master->getStatus());
    IUtil* util = master->getUtilInterface();
    IProvider* prov = master->getDispatcher();
    IXpbBuilder* dpb = util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    IAttachment* att = prov->attachDatabase(&st, Db().Path().c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    dpb->dispose();

    // This transaction serves only to prepare; the statements belong to the attachment and stay
    // usable after its commit.
    ITransaction* prep = att->startTransaction(&st, 0, nullptr);
    IStatement* ins = att->prepare(&st, prep,
                                   0, "INSERT INTO BENCH_DOC (ID, NOME, VALOR, COMPETENCIA, ENVIO, SITUACAO) "
                                   "VALUES (?, ?, ?, ?, ?, ?)", 3, 0);
    IStatement* sel = att->prepare(&st, prep, 0, "SELECT ID, NOME, VALOR, COMPETENCIA, ENVIO, SITUACAO FROM BENCH_DOC",
                                   3, IStatement::PREPARE_PREFETCH_METADATA);
    prep->commit(&st);

    // Describes the input message by hand. Where a type differs from its column, such as the
    // 64-bit ID and SITUACAO, the engine converts on insert.
    IMetadataBuilder* b = master->getMetadataBuilder(&st, 6);
    b->setType(&st, 0, SQL_INT64); b->setLength(&st, 0, 8);
    b->setType(&st, 1, SQL_VARYING); b->setLength(&st, 1, 64); b->setCharSet(&st, 1, 4);
    // Scale -4 makes the integer a count of ten-thousandths, matching the raw currency values of
    // the other benchmark.
    b->setType(&st, 2, SQL_INT64); b->setLength(&st, 2, 8); b->setScale(&st, 2, -4);
    b->setType(&st, 3, SQL_TYPE_DATE); b->setLength(&st, 3, 4);
    b->setType(&st, 4, SQL_TIMESTAMP); b->setLength(&st, 4, 8);
    b->setType(&st, 5, SQL_INT64); b->setLength(&st, 5, 8);
    IMessageMetadata* in = b->getMetadata(&st);
    b->release();
    std::vector<unsigned char> inBuf(in->getMessageLength(&st));
    unsigned off[6], nul[6];
    for (unsigned i = 0; i < 6; ++i) {
        off[i] = in->getOffset(&st, i);
        nul[i] = in->getNullOffset(&st, i);
    }
    // The output keeps the columns' own types, so its offsets and sizes differ from the input's:
    // ID comes back in 4 bytes and SITUACAO in 2.
    IMessageMetadata* out = sel->getOutputMetadata(&st);
    std::vector<unsigned char> outBuf(out->getMessageLength(&st));
    unsigned ooff[6];
    for (unsigned i = 0; i < 6; ++i) ooff[i] = out->getOffset(&st, i);

    for (auto _ : state) {
        ITransaction* tra = att->startTransaction(&st, 0, nullptr);
        for (int i = 0; i < kRows; ++i) {
            std::memset(inBuf.data(), 0, inBuf.size());
            // A zero indicator marks the field as not null.
            for (unsigned k = 0; k < 6; ++k) *reinterpret_cast<short*>(&inBuf[nul[k]]) = 0;
            std::int64_t id = i, valor = 1234500 + i * 100, sit = i % 4;
            std::memcpy(&inBuf[off[0]], &id, 8);
            std::string name = Name(i);
            std::uint16_t len = static_cast<std::uint16_t>(name.size());
            // A VARYING field is a two-byte length followed by the text, hence the + 2 on the next
            // copy.
            std::memcpy(&inBuf[off[1]], &len, 2);
            std::memcpy(&inBuf[off[1] + 2], name.data(), len);
            std::memcpy(&inBuf[off[2]], &valor, 8);
            // Firebird counts days from 1858-11-17, which is 15018 days before day zero of the
            // 45658 scale.
            ISC_DATE d = 45658 + 15018 + i % 30;
            std::memcpy(&inBuf[off[3]], &d, 4);
            // Time is in ten-thousandths of a second: 432000000 is noon, and 8640 is 0.864 s, the
            // same step as 1/100000 of a day.
            ISC_TIMESTAMP ts{45658 + 15018, static_cast<ISC_TIME>(432000000 + (i % 1000) * 8640)};
            std::memcpy(&inBuf[off[4]], &ts, 8);
            std::memcpy(&inBuf[off[5]], &sit, 8);
            ins->execute(&st, tra, in, inBuf.data(), nullptr, nullptr);
        }
        std::int64_t sum = 0;
        size_t chars = 0;
        IResultSet* rs = sel->openCursor(&st, tra, nullptr, nullptr, out, 0);
        while (rs->fetchNext(&st, outBuf.data()) == IStatus::RESULT_OK) {
            std::int32_t id;
            std::memcpy(&id, &outBuf[ooff[0]], 4);
            std::uint16_t len;
            std::memcpy(&len, &outBuf[ooff[1]], 2);
            std::string name(reinterpret_cast<const char*>(&outBuf[ooff[1] + 2]), len);
            std::int64_t valor;
            std::memcpy(&valor, &outBuf[ooff[2]], 8);
            ISC_DATE d;
            std::memcpy(&d, &outBuf[ooff[3]], 4);
            ISC_TIMESTAMP ts;
            std::memcpy(&ts, &outBuf[ooff[4]], 8);
            std::int16_t sit;
            std::memcpy(&sit, &outBuf[ooff[5]], 2);
            // Brings each value to the scale the other benchmark sums: row 1 has VALOR 123.46,
            // read as 12346 hundredths, and times 100 gives 1234600. Taking 15018 off both dates
            // restores their day numbers.
            sum += id + valor * 100 + sit + (d - 15018) + (ts.timestamp_date - 15018);
            chars += name.size();
        }
        rs->close(&st);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(chars);
        // A commit would keep IDs 0 to 9999, and the next round's first insert would break the
        // primary key.
        tra->rollback(&st);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    in->release();
    out->release();
    ins->free(&st);
    sel->free(&st);
    att->detach(&st);
    prov->release();
    st.dispose();
}
BENCHMARK(BM_RawApiInsertAndRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvane
