/*
 * Tests the zip archive class on real files in a scratch directory made for each test, and on the
 * same bytes held in memory. Most tests write an archive with the class, sometimes damage or alter
 * its bytes, and then open it again and check what reading gives back. The order matters: an
 * archive being written reaches the disk only through Close, so each writer is closed before its
 * file is read. One test also opens the file with libzip directly, to see storage details that the
 * reading calls do not report.
 */
#include "platform/zip_archive.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace talvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The default-made second iterator marks the end of the stream. A file that cannot be opened gives
// an empty vector, not an error.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream flushes and closes when it goes out of scope, so the file is complete when the caller
// opens it.
void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes running at the same time out of
        // each other's files.
        dir_ = fs::temp_directory_path() /
               ("talvane_zip_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left under the same name, since TearDown would
        // not have run.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // A small workbook-like archive: text parts, a binary entry and an empty one.
    fs::path MakeSample() {
        const fs::path path = Path("sample.xlsx");
        ZipArchive zip = ZipArchive::Create(path.string());
        zip.Add("[Content_Types].xml", std::string_view("<Types/>"));
        // A long run of one letter is sure to shrink, which the check on the compressed size
        // relies on.
        zip.Add("xl/workbook.xml", std::string(4000, 'w'));
        zip.Add("xl/media/image1.bin", Bytes{0x00, 0xFF, 0x10, 0x80});
        zip.Add("xl/empty.txt", std::string_view());
        zip.Add("xl/Ação.xml", std::string_view("acentos"));
        zip.Close();
        return path;
    }

    fs::path dir_;
};

TEST_F(ZipArchiveTest, WritesDeflatedEntriesAndReadsThemBack) {
    const fs::path path = MakeSample();

    ZipArchive zip = ZipArchive::OpenRead(path.string());
    // Names come back in the order they were added. Other tests use these positions, such as 4 for
    // the accented name.
    EXPECT_EQ(zip.Names(), (std::vector<std::string>{"[Content_Types].xml", "xl/workbook.xml",
                                                     "xl/media/image1.bin", "xl/empty.txt",
                                                     "xl/Ação.xml"}));
    EXPECT_EQ(zip.Read("[Content_Types].xml"), ToBytes("<Types/>"));
    EXPECT_EQ(zip.Read("xl/workbook.xml"), ToBytes(std::string(4000, 'w')));
    EXPECT_EQ(zip.Read("xl/media/image1.bin"), (Bytes{0x00, 0xFF, 0x10, 0x80}));
    EXPECT_TRUE(zip.Read("xl/empty.txt").empty());
    zip.Close();
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_THROW(zip.Count(), ZipError);

    // Every entry is stored with deflate, which other readers of the format expect.
    int code = 0;
    zip_t* raw = zip_open(path.string().c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(raw, nullptr);
    zip_stat_t st;
    // zip_stat returns 0 on success and fills in the stored method and both sizes.
    ASSERT_EQ(zip_stat(raw, "xl/workbook.xml", 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    EXPECT_LT(st.comp_size, st.size);
    // Closes the handle without writing anything back.
    zip_discard(raw);
}

TEST_F(ZipArchiveTest, FindsEntriesIgnoringAsciiLetterCase) {
    ZipArchive zip = ZipArchive::OpenRead(MakeSample().string());
    struct Case {
        const char* name;
        std::optional<std::size_t> index;
    };
    // The whole path must match, so a shorter name, a trailing space or a bare file name finds
    // nothing. The index is optional because 0 is a real hit, that of the first entry.
    const Case cases[] = {
        {"xl/workbook.xml", 1},
        {"XL/WORKBOOK.XML", 1},
        {"Xl/WorkBook.Xml", 1},
        {"[content_types].XML", 0},
        {"xl/workbook.xm", std::nullopt},
        {"xl/workbook.xml ", std::nullopt},
        {"workbook.xml", std::nullopt},
        {"", std::nullopt},
        {"XL/AÇÃO.XML", std::nullopt},  // only A-Z fold
        {"XL/Ação.XML", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zip.IndexOf(c.name), c.index) << c.name;
        EXPECT_EQ(zip.Has(c.name), c.index.has_value()) << c.name;
    }
    EXPECT_EQ(zip.Read("XL/WORKBOOK.XML").size(), 4000u);
}

TEST_F(ZipArchiveTest, ReadsFromBytesInMemory) {
    // Declared before the archive, so the bytes outlive it.
    const Bytes bytes = ReadFile(MakeSample());
    ZipArchive zip = ZipArchive::OpenBytes(std::span<const std::uint8_t>(bytes));
    EXPECT_EQ(zip.Count(), 5u);
    EXPECT_EQ(zip.Read("xl/media/IMAGE1.bin"), (Bytes{0x00, 0xFF, 0x10, 0x80}));
}

TEST_F(ZipArchiveTest, BadArchivesGiveClearErrors) {
    const Bytes good = ReadFile(MakeSample());
    std::mt19937 random(7);
    Bytes noise(2048);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    // The end record takes at least 22 bytes, so dropping 10 leaves it incomplete.
    Bytes noEnd(good.begin(), good.end() - 10);
    // The central directory sits at the end of a zip, so the first half has entry data but no
    // listing.
    Bytes half(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));

    struct Case {
        const char* what;
        Bytes bytes;
    };
    // A file of zero bytes is an error, unlike an archive closed without entries, which opens with
    // a count of 0.
    const Case cases[] = {
        {"empty", {}},
        {"text", ToBytes("not a zip archive at all")},
        {"noise", noise},
        {"end record cut", noEnd},
        {"half", half},
    };
    for (const Case& c : cases) {
        const fs::path path = Path(std::string("bad_") + c.what + ".zip");
        WriteFile(path, c.bytes);
        try {
            ZipArchive::OpenRead(path.string());
            ADD_FAILURE() << c.what << ": opened";
        } catch (const ZipError& e) {
            // The wording is part of the check: damaged archives say this, while a missing file
            // has its own message.
            EXPECT_NE(std::string(e.what()).find("zip inválido"), std::string::npos) << e.what();
        }
        EXPECT_THROW(ZipArchive::OpenBytes(std::span<const std::uint8_t>(c.bytes)), ZipError) << c.what;
    }
}

TEST_F(ZipArchiveTest, MissingFileAndMissingEntryAreErrors) {
    try {
        ZipArchive::OpenRead(Path("nowhere.zip").string());
        FAIL() << "opened a missing file";
    } catch (const ZipError& e) {
        EXPECT_NE(std::string(e.what()).find("não encontrado"), std::string::npos) << e.what();
    }
    ZipArchive zip = ZipArchive::OpenRead(MakeSample().string());
    EXPECT_THROW(zip.Read("xl/styles.xml"), ZipError);
    // The sample has entries 0 to 4, so this covers reading by an index out of range.
    EXPECT_THROW(zip.Read(99), ZipError);
}

TEST_F(ZipArchiveTest, CorruptEntryDataIsAnErrorNotACrash) {
    Bytes bytes = ReadFile(MakeSample());
    // The workbook entry's deflated data follows its local header: scramble a stretch of it.
    const std::string marker = "xl/workbook.xml";
    // The name appears twice, in the local header and in the central directory. The search stops
    // at the first, which is the one in front of the data.
    auto it = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(it, bytes.end());
    for (auto p = it + static_cast<std::ptrdiff_t>(marker.size()) + 2;
         p < it + static_cast<std::ptrdiff_t>(marker.size()) + 20; ++p) {
        *p = static_cast<std::uint8_t>(*p ^ 0x5A);
    }
    // Opening succeeds because the central directory is untouched. The damage shows only when that
    // entry is read, and the other entries stay readable.
    ZipArchive zip = ZipArchive::OpenBytes(std::span<const std::uint8_t>(bytes));
    EXPECT_THROW(zip.Read("xl/workbook.xml"), ZipError);
    EXPECT_EQ(zip.Read("[Content_Types].xml"), ToBytes("<Types/>"));
}

// 8 MiB of zeros deflate to a few kilobytes: the classic bomb against a 1 MiB cap.
Bytes MakeBomb(const fs::path& path) {
    ZipArchive zip = ZipArchive::Create(path.string());
    zip.Add("bomb.bin", Bytes(8u * 1024 * 1024, 0));
    zip.Add("small.txt", std::string_view("ok"));
    zip.Close();
    return ReadFile(path);
}

// Rewrites the uncompressed size of every entry, in the local headers and the central directory.
void LieAboutSizes(Bytes& bytes, std::uint32_t size) {
    // Zip numbers are little-endian: a size of 2 is written as 02 00 00 00.
    const auto put32 = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    };
    // A central directory header has 46 fixed bytes, so this bound keeps the signature tests and
    // the four bytes written at offset 24 inside the buffer.
    for (std::size_t i = 0; i + 46 <= bytes.size(); ++i) {
        if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
        // The uncompressed size lies at offset 22 of a local header (PK 03 04) and at offset 24 of
        // a central one (PK 01 02).
        if (bytes[i + 2] == 3 && bytes[i + 3] == 4) put32(i + 22);
        if (bytes[i + 2] == 1 && bytes[i + 3] == 2) put32(i + 24);
    }
}

TEST_F(ZipArchiveTest, EntriesOverTheSizeCapAreRefused) {
    const Bytes honest = MakeBomb(Path("bomb.zip"));
    // The file itself is far below the 1 MiB cap, so a refusal must come from the inflated size
    // and not from the compressed one.
    ASSERT_LT(honest.size(), 100u * 1024);
    Bytes lying = honest;
    // The altered copy declares 2 bytes per entry, which passes a check of the declared size. It
    // must still be refused with the same message.
    LieAboutSizes(lying, 2);

    const ZipLimits limits{1024 * 1024, 100};
    for (const Bytes* bytes : std::initializer_list<const Bytes*>{&honest, &lying}) {
        ZipArchive zip = ZipArchive::OpenBytes(std::span<const std::uint8_t>(*bytes), limits);
        try {
            zip.Read("bomb.bin");
            ADD_FAILURE() << "bomb inflated";
        } catch (const ZipError& e) {
            EXPECT_NE(std::string(e.what()).find("excede o limite de 1048576 bytes"), std::string::npos)
                << e.what();
        }
        if (bytes == &honest) {
            // A refused entry does not spoil the archive: the next one still reads.
            EXPECT_EQ(zip.Read("small.txt"), ToBytes("ok"));
        }
    }

    // Under a cap that fits, the same entry reads whole.
    ZipArchive roomy = ZipArchive::OpenBytes(std::span<const std::uint8_t>(honest), {9u * 1024 * 1024, 100});
    EXPECT_EQ(roomy.Read("bomb.bin").size(), 8u * 1024 * 1024);
}

TEST_F(ZipArchiveTest, ArchivesOverTheEntryCountCapAreRefused) {
    const fs::path path = Path("many.zip");
    ZipArchive zip = ZipArchive::Create(path.string());
    for (int i = 0; i < 5; ++i) zip.Add("e" + std::to_string(i), std::string_view("x"));
    zip.Close();

    // The cap is inclusive: five entries pass a limit of 5, and a limit of 4 fails on opening,
    // before any entry is read.
    EXPECT_EQ(ZipArchive::OpenRead(path.string(), {1024, 5}).Count(), 5u);
    EXPECT_THROW(ZipArchive::OpenRead(path.string(), {1024, 4}), ZipError);
}

TEST_F(ZipArchiveTest, WriterRules) {
    const fs::path path = Path("w.zip");
    {
        // The inner block ends the archive's life before the check that no file exists.
        ZipArchive zip = ZipArchive::Create(path.string());
        zip.Add("a.txt", std::string_view("1"));
        EXPECT_THROW(zip.Add("a.txt", std::string_view("2")), ZipError);
        EXPECT_THROW(zip.Add("", std::string_view("2")), ZipError);
        // Left without Close: nothing is written.
    }
    EXPECT_FALSE(fs::exists(path));

    ZipArchive zip = ZipArchive::Create(path.string());
    zip.Add("a.txt", std::string_view("1"));
    zip.Close();
    // Closing twice is allowed, and the second call does nothing.
    zip.Close();
    ZipArchive reader = ZipArchive::OpenRead(path.string());
    EXPECT_THROW(reader.Add("b.txt", std::string_view("2")), ZipError);
    // The whole sequence is wrapped because the test does not fix which step reports the missing
    // directory, only that one of them does.
    EXPECT_THROW(
        {
            ZipArchive bad = ZipArchive::Create((Path("no_such_dir") / "x.zip").string());
            bad.Add("a.txt", std::string_view("1"));
            bad.Close();
        },
        ZipError);

    // An archive closed without entries is still a valid, empty archive.
    const fs::path empty = Path("empty.zip");
    ZipArchive::Create(empty.string()).Close();
    EXPECT_EQ(ZipArchive::OpenRead(empty.string()).Count(), 0u);
}

}  // namespace
}  // namespace talvane
