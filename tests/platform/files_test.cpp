/*
 * Checks the file, mask and path functions against a real folder on disk. The fixture gives each
 * test that uses it a new folder, and those tests build their paths from it, so they share no
 * files and can run in any order. Many checks write through one function and read back through
 * another, so a failure may lie on either side. The mask and path tests need no such folder; the
 * last one changes TMPDIR for the whole process and puts it back.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace talvane {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed afterwards.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvane-files-XXXXXX";
        // mkdtemp replaces the X characters in place, so tmpl has to be a writable array, and dir_
        // is copied from it only after the call has succeeded.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string At(std::string_view name) const { return PathJoin(dir_, name); }
    std::string dir_;
};

TEST_F(FilesTest, ExistenceAndFolders) {
    EXPECT_TRUE(DirectoryExists(dir_));
    EXPECT_FALSE(FileExists(dir_));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(DirectoryExists(""));
    EXPECT_FALSE(FileExists(At("missing.xml")));

    // Several levels are missing, one name is not ASCII and the path ends in a slash; a single
    // call must still create the whole chain.
    const std::string deep = At("a/b/ção/d/");
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_TRUE(ForceDirectories(deep));  // already there
    EXPECT_FALSE(ForceDirectories(""));

    WriteFileText(At("plain"), "x");
    EXPECT_TRUE(FileExists(At("plain")));
    EXPECT_FALSE(DirectoryExists(At("plain")));
    EXPECT_FALSE(ForceDirectories(At("plain/sub")));  // a file stands in the way
}

TEST_F(FilesTest, WholeFileBytesAndText) {
    std::string all;
    // Each byte value occurs once, zero, line ends and invalid UTF-8 included, so a text
    // conversion or a stop at the first zero would show.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    WriteFileBytes(At("bytes.bin"), all);
    EXPECT_EQ(ReadFileString(At("bytes.bin")), all);
    const std::vector<std::uint8_t> bytes(all.begin(), all.end());
    EXPECT_EQ(ReadFileBytes(At("bytes.bin")), bytes);
    WriteFileBytes(At("bytes2.bin"), std::span<const std::uint8_t>(bytes));
    EXPECT_EQ(ReadFileBytes(At("bytes2.bin")), bytes);

    WriteFileBytes(At("empty"), std::string_view());
    EXPECT_TRUE(FileExists(At("empty")));
    EXPECT_EQ(ReadFileString(At("empty")), "");

    // A lone E7 followed by "o" is not valid UTF-8 but is "ç" in Windows-1252, so ReadFileText
    // must convert it, while the BOM written below must not appear in the text.
    WriteFileBytes(At("cp1252.txt"), "Servi\xE7o");
    EXPECT_EQ(ReadFileText(At("cp1252.txt")), "Serviço");
    WriteFileUtf8Bom(At("bom.txt"), "Serviço");
    EXPECT_EQ(ReadFileText(At("bom.txt")), "Serviço");
}

TEST_F(FilesTest, WriteReplacesAndCreatesTheFolderWhenAsked) {
    const std::string f = At("x/y/nota.xml");
    // Without the third argument a missing folder is an error, and the failed write must not leave
    // "x" behind.
    EXPECT_THROW(WriteFileText(f, "<a/>"), FileError);
    EXPECT_FALSE(DirectoryExists(At("x")));
    WriteFileText(f, "<a>longer content</a>", true);
    // The new text has 4 bytes and the old one 21, so remains of the old content would show up in
    // the next check.
    WriteFileText(f, "<b/>");
    EXPECT_EQ(ReadFileString(f), "<b/>");
    // Only the file is left behind, no temporary.
    EXPECT_EQ(ListFileNames(At("x/y"), "*"), std::vector<std::string>{"nota.xml"});
}

TEST_F(FilesTest, ReplacingKeepsTheFileMode) {
    const std::string f = At("secret");
    WriteFileText(f, "1");
    // The mode is narrowed after the first write, so the second one has to carry 0600 over to the
    // replaced file.
    ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
    WriteFileText(f, "2");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // st_mode also holds the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A second name is given only to a file of exactly the text; any other case writes a file of its
// own, with the text, as WriteFileText does, and the twin is left as it was.
TEST_F(FilesTest, TextOrLinkNamesTheTwinOnlyWhenItHoldsTheText) {
    // The text has 17 bytes. The upper-case twin has 17 as well and differs only in content; the
    // one with a BOM has 20.
    const std::string texto = "<NFSe>nota</NFSe>";
    struct Caso {
        const char* nome;
        const char* gemeo;  // content of the twin; nullptr: no twin file
        bool destinoExiste;
        // Expected result of the call, and also whether both names must then share one inode.
        bool liga;
    } casos[] = {
        {"same text", "<NFSe>nota</NFSe>", false, true},
        {"same size, other text", "<NFSe>NOTA</NFSe>", false, false},
        {"other size", "\xEF\xBB\xBF<NFSe>nota</NFSe>", false, false},
        {"no twin", nullptr, false, false},
        {"path already there", "<NFSe>nota</NFSe>", true, false},
    };
    int i = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string gemeo = At("gemeo" + std::to_string(i));
        // The counter advances only here, so twin and destination of a case carry the same number.
        // Unless destinoExiste is set, the sub folder is still missing and the call under test has
        // to create it.
        const std::string destino = At("sub" + std::to_string(i++) + "/pendente.xml");
        if (c.gemeo) WriteFileBytes(gemeo, std::string_view(c.gemeo));
        if (c.destinoExiste) WriteFileText(destino, "old", true);
        EXPECT_EQ(WriteFileTextOrLink(destino, texto, gemeo, true), c.liga);
        EXPECT_EQ(ReadFileString(destino), texto);
        struct stat a {}, b {};
        ASSERT_EQ(::stat(destino.c_str(), &a), 0);
        // Both names lie under dir_, so equal inode numbers mean one file. Without a twin the
        // second stat fails and the result is false.
        const bool mesmoArquivo = ::stat(gemeo.c_str(), &b) == 0 && a.st_ino == b.st_ino;
        EXPECT_EQ(mesmoArquivo, c.liga);
        if (c.gemeo) EXPECT_EQ(ReadFileString(gemeo), c.gemeo);
    }
    // Removing the second name leaves the twin.
    fs::remove(At("sub0/pendente.xml"));
    EXPECT_EQ(ReadFileString(At("gemeo0")), texto);
}

TEST_F(FilesTest, ErrorsNameThePath) {
    const std::string missing = At("missing.txt");
    try {
        ReadFileString(missing);
        FAIL() << "no exception";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
    }
    EXPECT_THROW(ReadFileString(dir_), FileError);          // a folder is not a file
    EXPECT_THROW(WriteFileText(dir_, "x"), FileError);      // nor can one be replaced by a file
    EXPECT_THROW(AppendFileUtf8(At("no/such/f"), "x"), FileError);
}

TEST_F(FilesTest, AppendAndBom) {
    const std::string log = At("NFSe_1.log");
    AppendFileUtf8(log, "ação\n");
    AppendFileUtf8(log, "b\n");
    EXPECT_EQ(ReadFileString(log), "ação\nb\n");  // no BOM, ever

    const std::string bom = At("b.txt");
    WriteFileUtf8Bom(bom, "é");
    EXPECT_EQ(ReadFileString(bom), "\xEF\xBB\xBF\xC3\xA9");
    WriteFileUtf8Bom(bom, "\xEF\xBB\xBFé");  // not doubled
    EXPECT_EQ(ReadFileString(bom), "\xEF\xBB\xBF\xC3\xA9");
    // Even an empty text gets its three BOM bytes.
    WriteFileUtf8Bom(bom, "");
    EXPECT_EQ(ReadFileString(bom), "\xEF\xBB\xBF");
}

TEST(MaskTest, WildcardsAndCase) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    // A mask must cover the whole name, ignores case beyond ASCII too, and lets * stand for
    // nothing; a semicolon separates alternatives. The last two rows make * give back characters
    // it has already taken before the final "b" can be decided.
    const Case cases[] = {
        {"nota.xml", "*.xml", true},
        {"NOTA.XML", "*.xml", true},
        {"nota.xml.bak", "*.xml", false},
        {"nota.xm", "*.xml", false},
        {".xml", "*.xml", true},
        {"NFSe_20260101.log", "NFSe_*.log", true},
        {"nfse_.LOG", "NFSe_*.log", true},
        {"NFSe.log", "NFSe_*.log", false},
        {"Ação.txt", "AÇÃO.*", true},
        {"ab", "a?", true},
        {"aç", "a?", true},  // one code point, two bytes
        {"a", "a?", false},
        {"abc", "*", true},
        {"", "*", true},
        {"abc", "", false},
        {"a.pdf", "*.xml;*.pdf", true},
        {"a.txt", "*.xml; *.pdf", false},
        {"aaaaaaaaaaab", "*a*a*a*b", true},
        {"aaaaaaaaaaaa", "*a*a*a*b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match);
    }
}

TEST_F(FilesTest, ListingMatchesTheMaskAndCarriesTimes) {
    // Five seconds of slack on each side allow for file times that are coarser than the system
    // clock.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    WriteFileText(At("b.XML"), "12345");
    WriteFileText(At("a.xml"), "1");
    WriteFileText(At("c.txt"), "1");
    ForceDirectories(At("d.xml"));  // a folder that matches is not listed
    const auto files = ListFiles(dir_, "*.xml");
    ASSERT_EQ(files.size(), 2u);
    // The files were created in the opposite order, so the listing must sort them.
    EXPECT_EQ(files[0].name, "a.xml");
    EXPECT_EQ(files[1].name, "b.XML");
    EXPECT_EQ(files[1].path, At("b.XML"));
    EXPECT_EQ(files[1].size, 5u);
    const auto after = std::chrono::system_clock::now() + std::chrono::seconds(5);
    for (const auto& f : files) {
        EXPECT_GT(f.lastWrite, before);
        EXPECT_LT(f.lastWrite, after);
        // Both values count days, so 10.0 / 86400 is a tolerance of ten seconds.
        EXPECT_NEAR(f.lastWriteLocal, Now(), 10.0 / 86400);
    }
    EXPECT_TRUE(ListFiles(At("missing"), "*").empty());
    EXPECT_TRUE(ListFiles(At("a.xml"), "*").empty());  // not a folder
}

TEST(PathTest, JoiningAndSeparators) {
    struct Join {
        const char* a;
        const char* b;
        const char* joined;
    };
    const Join joins[] = {
        {"/x", "y", "/x/y"}, {"/x/", "y", "/x/y"}, {"/x/", "/y", "/x/y"},
        {"", "y", "y"},      {"/x", "", "/x"},     {"/", "y", "/y"},
    };
    for (const auto& j : joins) EXPECT_EQ(PathJoin(j.a, j.b), j.joined) << j.a << " + " << j.b;

    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
    // All trailing slashes go, but the root keeps its own, as the next line shows.
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a//"), "/a");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter(""), "");
    EXPECT_EQ(ExtractFilePath("/a/b/c.xml"), "/a/b/");
    EXPECT_EQ(ExtractFilePath("c.xml"), "");
    EXPECT_EQ(ExtractFileName("/a/b/c.xml"), "c.xml");
    EXPECT_EQ(ExtractFileName("/a/b/"), "");
    // Only the last dot of the file name counts; the dot in the folder "a.b" must not yield an
    // extension.
    EXPECT_EQ(ExtractFileExt("/a.b/c.tar.gz"), ".gz");
    EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
}

TEST(PathTest, ExecutableAndTemporaryFolders) {
    const std::string exe = ExecutableFolder();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.back(), '/');
    EXPECT_TRUE(DirectoryExists(exe));
    EXPECT_TRUE(FileExists(exe + "talvane_platform_tests"));

    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards old is
    // only tested for null.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", exe.c_str(), 1);
    EXPECT_EQ(TempFolder(), exe);
    ::setenv("TMPDIR", "/no/such/folder", 1);
    // A TMPDIR that names no existing folder is ignored in favour of /tmp/, just like one that is
    // not set.
    EXPECT_EQ(TempFolder(), "/tmp/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(TempFolder(), "/tmp/");
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace talvane
