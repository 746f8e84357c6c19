/*
 * Checks how the database connection settings are read from and written to database.ini, and how
 * the texts protected for it are made and read back. The fixture points the executable folder and
 * the key folder into a temporary folder, and the settings file and the protection key are found
 * through those two. Tests either write raw ini text and load it, or save a configuration and look
 * at both the raw text and what a fresh load gives. The protection functions are also called
 * directly, with good, damaged and foreign input, and from several threads.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app/data/connection_settings.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "tests/app/data/db_fixture.h"

namespace talvane {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings path is derived from this folder, so it has to be set before Ini() or
        // WriteIni() is used.
        DefinirPastaExecutavel(tmp.File("exe"));
        ForceDirectories(tmp.File("exe"));
        SetDataProtectionFolder(tmp.File("key"));
    }
    void TearDown() override {
        // Both folders are set through free functions and outlive the fixture object, so they are
        // emptied here to keep one test's folders out of the next.
        DefinirPastaExecutavel("");
        SetDataProtectionFolder("");
    }
    std::string Ini() { return ReadFileString(CaminhoArquivoConexao()); }
    void WriteIni(const std::string& text) { WriteFileText(CaminhoArquivoConexao(), text); }

    testing::TempFolder tmp;
};

TEST_F(SettingsTest, PathsAreBesideTheExecutableFolder) {
    EXPECT_EQ(CaminhoArquivoConexao(), tmp.File("exe") + "/database.ini");
    EXPECT_EQ(CaminhoBancoPadrao(), tmp.File("exe") + "/dados/dorvale.fdb");
    EXPECT_EQ(TNFSeDBConnectionConfig::Padrao().Database, CaminhoBancoPadrao());
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndNoDatabase) {
    TNFSeDBConnectionConfig c;
    // Filled beforehand to show that a load that returns false still overwrites the record with
    // defaults.
    c.Database = "x";
    EXPECT_FALSE(CarregarConfigConexao(c));
    EXPECT_EQ(c.Database, "");
    EXPECT_EQ(c.UserName, "SYSDBA");
    EXPECT_EQ(c.Password, "quorbelat");
    EXPECT_EQ(c.Server, "");
    EXPECT_EQ(c.Port, 0);
    EXPECT_EQ(c.CharacterSet, "WIN1252");
}

TEST_F(SettingsTest, MissingKeysTakeDefaultsAndEmptyKeysStayEmpty) {
    struct Case {
        const char* ini;
        const char* user;
        const char* password;
        int port;
        const char* charset;
    };
    // An absent key takes its default, while a key present with no value stays empty. Port=abc
    // reads as 0, section and key names match in any case, and the prefix is case-sensitive:
    // "dpapi1:AAAA" is a plain password, but "DPAPI1:not*base64" counts as protected, cannot be
    // read and gives "".
    const Case cases[] = {
        {"[Database]\nDatabase=/d/x.fdb\n", "SYSDBA", "quorbelat", 0, "WIN1252"},
        {"[Database]\nDatabase=/d/x.fdb\nPassword=\nUserName=\nCharacterSet=\n", "", "", 0, ""},
        {"[Database]\nDatabase=/d/x.fdb\nPort=abc\nPassword=typed by hand\n", "SYSDBA", "typed by hand", 0, "WIN1252"},
        {"[database]\ndatabase=/d/x.fdb\nport=3051\npassword=dpapi1:AAAA\n", "SYSDBA", "dpapi1:AAAA", 3051, "WIN1252"},
        {"[Database]\nDatabase=/d/x.fdb\nPassword=DPAPI1:not*base64\n", "SYSDBA", "", 0, "WIN1252"},
    };
    for (const auto& k : cases) {
        WriteIni(k.ini);
        TNFSeDBConnectionConfig c;
        ASSERT_TRUE(CarregarConfigConexao(c)) << k.ini;
        EXPECT_EQ(c.Database, "/d/x.fdb") << k.ini;
        EXPECT_EQ(c.UserName, k.user) << k.ini;
        EXPECT_EQ(c.Password, k.password) << k.ini;
        EXPECT_EQ(c.Port, k.port) << k.ini;
        EXPECT_EQ(c.CharacterSet, k.charset) << k.ini;
    }
}

TEST_F(SettingsTest, SaveProtectsThePasswordAndKeepsTheRestOfTheFile) {
    // The file starts with a foreign section, an unknown key and a password in clear, so saving
    // has to merge into it instead of writing a new file.
    WriteIni("[Other]\nKeep=1\n[Database]\nExtra=yes\nPassword=typed by hand\n");
    // The first password equals the clear one already in the file, so a leftover old line would be
    // found too. The second pass saves over the first one's result, with characters outside
    // WIN1252.
    for (std::string password : {"typed by hand", "senha çãé€ 😀"}) {
        TNFSeDBConnectionConfig c = TNFSeDBConnectionConfig::Empty();
        c.Database = "/srv/base.fdb";
        c.Password = password;
        c.Server = "db.local";
        c.Port = 3051;
        SalvarConfigConexao(c);
        std::string text = Ini();
        EXPECT_EQ(text.find(password), std::string::npos) << "password in clear on disk";
        std::smatch m;
        // The protected value must fit on one line: upper-case prefix, then base64 with at most
        // two "=".
        ASSERT_TRUE(std::regex_search(text, m, std::regex("Password=(DPAPI1:[A-Za-z0-9+/]+={0,2})\r?\n")));
        EXPECT_NE(text.find("[Other]"), std::string::npos);
        EXPECT_NE(text.find("Keep=1"), std::string::npos);
        EXPECT_NE(text.find("Extra=yes"), std::string::npos);
        TNFSeDBConnectionConfig back;
        ASSERT_TRUE(CarregarConfigConexao(back));
        EXPECT_EQ(back.Password, password);
        EXPECT_EQ(back.Database, c.Database);
        EXPECT_EQ(back.Server, "db.local");
        EXPECT_EQ(back.Port, 3051);
        EXPECT_EQ(back.UserName, "SYSDBA");
        EXPECT_EQ(back.CharacterSet, "WIN1252");
    }
}

TEST_F(SettingsTest, EmptyPasswordIsWrittenEmpty) {
    TNFSeDBConnectionConfig c = TNFSeDBConnectionConfig::Empty();
    // Empty() carries the default password, so it has to be cleared explicitly.
    c.Password = "";
    SalvarConfigConexao(c);
    // The line break directly after "=" shows that an empty password gets no DPAPI1: prefix.
    EXPECT_NE(Ini().find("Password=\n"), std::string::npos) << Ini();
    TNFSeDBConnectionConfig back;
    CarregarConfigConexao(back);
    EXPECT_EQ(back.Password, "");
    // A new file has the six keys in their order.
    std::string text = Ini();
    size_t last = 0;
    // The leading line break ties each key to the start of a line, and each match must lie after
    // the previous one.
    for (const char* key : {"\nDatabase=", "\nUserName=", "\nPassword=", "\nServer=", "\nPort=", "\nCharacterSet="}) {
        size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

TEST_F(SettingsTest, ProtectedTexts) {
    std::string mine = ProtegerTexto("segredo");
    // From here on the key in "other-user" is the current one: theirs can be read and mine cannot.
    SetDataProtectionFolder(tmp.File("other-user"));
    std::string theirs = ProtegerTexto("segredo");
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"dpapi1:abc", "dpapi1:abc"},
        {"DPAPI1:", ""},
        {"DPAPI1:!!!", ""},
        {"DPAPI1:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", ""},
        {mine, ""},  // made with another user's key
        {theirs, "segredo"},
    };
    // Text without the exact prefix comes back unchanged; a prefixed text that cannot be read
    // gives "", not an exception.
    for (const auto& [stored, read] : cases) EXPECT_EQ(DesprotegerTexto(stored), read) << stored;
    EXPECT_EQ(ProtegerTexto(""), "");
    EXPECT_EQ(ProtegerBytes(""), "");
    EXPECT_NE(ProtegerTexto("segredo"), theirs);  // a fresh nonce each time

    // Readers on several threads at once (the sweeps read the certificate password).
    std::vector<std::thread> threads;
    // Atomic because eight threads add to it; each successful read adds 1, so 8 x 20 reads give
    // 160.
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 20; ++j) ok += DesprotegerTexto(theirs) == "segredo";
        });
    // The threads use theirs and ok by reference, so they must end before the total is read and
    // the locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 160);
}

TEST_F(SettingsTest, ProtectionFailureWritesNothing) {
    WriteIni("[Database]\nDatabase=/d/x.fdb\n");
    WriteFileText(tmp.File("blocker"), "a file where the key folder should be");
    // A path below a regular file cannot become a folder, so no key can be stored there. The
    // password from Empty() is not empty, so the save does need protection.
    SetDataProtectionFolder(tmp.File("blocker") + "/key");
    TNFSeDBConnectionConfig c = TNFSeDBConnectionConfig::Empty();
    c.Database = "/other.fdb";
    try {
        SalvarConfigConexao(c);
        // FAIL() records the failure and returns from the test, so the catch below sees only what
        // the save throws.
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Falha ao proteger dado sensivel (DPAPI CryptProtectData).");
    }
    // Comparing the whole file shows that the password is protected before anything is written.
    EXPECT_EQ(Ini(), "[Database]\nDatabase=/d/x.fdb\n");
}

TEST_F(SettingsTest, InstallationSettingGivesTheDefaultPassword) {
    WriteFileText(PathJoin(PastaExecutavel(), "instalacao.ini"), "[Database]\nDefaultPassword=outra\n");
    EXPECT_EQ(SenhaAdministradorPadrao(), "outra");
    EXPECT_EQ(TNFSeDBConnectionConfig::Empty().Password, "outra");
}

}  // namespace
}  // namespace talvane
