#include "platform/ini.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/files.h"

namespace talvane {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

TEST(IniTest, ReadsSectionsAndKeysIgnoringCase) {
    const IniFile ini = IniFile::FromText(
        "[Database]\r\n"
        "Database=/var/lib/talvane/db.fdb\r\n"
        "  UserName =  SYSDBA  \r\n"
        "Port=3050\r\n"
        "[Município]\n"
        "Nome=São Paulo\n"
        "UF=SP\n");
    EXPECT_EQ(ini.ReadSections(), (Names{"Database", "Município"}));
    EXPECT_EQ(ini.ReadString("DATABASE", "username"), "SYSDBA");
    EXPECT_EQ(ini.ReadString("database", "DATABASE"), "/var/lib/talvane/db.fdb");
    EXPECT_EQ(ini.ReadString("MUNICÍPIO", "nome"), "São Paulo");
    EXPECT_EQ(ini.ReadInteger("Database", "Port"), 3050);
    EXPECT_TRUE(ini.SectionExists("município"));
    EXPECT_FALSE(ini.SectionExists("Municipio"));
    EXPECT_TRUE(ini.ValueExists("database", "port"));
    EXPECT_FALSE(ini.ValueExists("database", "Server"));
    EXPECT_EQ(ini.ReadString("Database", "Server", "localhost"), "localhost");
    EXPECT_EQ(ini.ReadString("Nada", "Nada"), "");
    EXPECT_EQ(ini.ReadSection("database"), (Names{"Database", "UserName", "Port"}));
    EXPECT_EQ(ini.ReadSectionValues("Município"), (Pairs{{"Nome", "São Paulo"}, {"UF", "SP"}}));
    EXPECT_TRUE(ini.ReadSection("Nada").empty());
}

TEST(IniTest, OddLinesAreSkippedWithoutHarm) {
    const std::string text =
        "\xEF\xBB\xBF"           // BOM
        "orphan=before any section\n"
        "[A]\n"
        "no equals sign here\n"
        "=value without key\n"
        "; comment=not a key\n"
        "# also a comment\n"
        "\x01\x02garbage\x7F\n"
        "key=first\n"
        "KEY=second\n"            // duplicate: the first one is read
        "url=https://x/?a=1&b=2\n"  // split at the first '=' only
        "empty=\n"
        "[broken\n"
        "[also broken] x\n"
        "after=broken header\n"
        "\t[ B ]\t\n"
        "x = 1 \n"
        "[a]\n"                   // same section again, other case
        "more=yes\n"
        "[]\n"
        "inempty=1\n";
    const IniFile ini = IniFile::FromText(text);
    EXPECT_EQ(ini.ReadString("", "orphan"), "before any section");
    EXPECT_EQ(ini.ReadString("", "inempty"), "1");
    EXPECT_EQ(ini.ReadString("A", "key"), "first");
    EXPECT_EQ(ini.ReadString("A", "url"), "https://x/?a=1&b=2");
    EXPECT_TRUE(ini.ValueExists("A", "empty"));
    EXPECT_EQ(ini.ReadString("A", "empty", "def"), "");
    EXPECT_EQ(ini.ReadString("A", "after"), "broken header");
    EXPECT_EQ(ini.ReadString("A", "more"), "yes");
    EXPECT_FALSE(ini.ValueExists("A", "; comment"));
    EXPECT_FALSE(ini.ValueExists("A", "no equals sign here"));
    EXPECT_EQ(ini.ReadString("B", "x"), "1");
    EXPECT_EQ(ini.ReadSections(), (Names{"", "A", "B"}));
    EXPECT_EQ(ini.ReadSection("A"), (Names{"key", "url", "empty", "after", "more"}));
}

TEST(IniTest, NothingBreaksTheReader) {
    const std::string texts[] = {
        "", "\n\n\n", "[", "]", "=", "[]", "[[[]]]", "a", "\xEF\xBB\xBF", std::string("[A]\nk=v\0x=y\nz=w", 15),
        "[A]\nk=Servi\xE7o\n",  // CP1252
        std::string(10000, '['),
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.substr(0, 20));
        const IniFile ini = IniFile::FromText(t);
        (void)ini.ReadSections();
        (void)ini.ToText();
    }
    // Random texts over the characters the reader reacts to.
    std::mt19937 rng(12345);
    const std::string alphabet("[]=;# \t\r\na\xC3\xA7\xE7\0", 15);
    for (int i = 0; i < 3000; ++i) {
        std::string t(rng() % 48, ' ');
        for (auto& c : t) c = alphabet[rng() % alphabet.size()];
        IniFile ini = IniFile::FromText(t);
        for (const auto& s : ini.ReadSections()) (void)ini.ReadSectionValues(s);
        const IniFile again = IniFile::FromText(ini.ToText());
        EXPECT_EQ(again.ReadSections(), ini.ReadSections()) << i;
    }
    const IniFile nul = IniFile::FromText(std::string("[A]\nk=v\0x=y\nz=w", 15));
    EXPECT_EQ(nul.ReadString("A", "z"), "w");  // lines after a NUL are still read
    EXPECT_EQ(IniFile::FromText("[A]\nk=Servi\xE7o\n").ReadString("a", "k"), "Serviço");
}

TEST(IniTest, TypedValues) {
    const IniFile ini = IniFile::FromText(
        "[T]\nd=42\nn=-7\nplus=+3\nhex=$1F\nhex2=0x10\nbig=99999999999\nbad=12a\ntext=abc\nsp= 5 \n"
        "t=1\nf=0\ntwo=2\nyes=TRUE\nno=false\nmaybe=sim\nblank=\n");
    struct IntCase {
        const char* key;
        int expected;
    };
    const IntCase ints[] = {{"d", 42}, {"n", -7}, {"plus", 3}, {"hex", 31}, {"hex2", 16}, {"big", -1},
                            {"bad", -1}, {"text", -1}, {"sp", 5}, {"blank", -1}, {"missing", -1}};
    for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("T", c.key, -1), c.expected) << c.key;

    struct BoolCase {
        const char* key;
        bool def;
        bool expected;
    };
    const BoolCase bools[] = {{"t", false, true},     {"f", true, false},    {"two", false, true},
                              {"yes", false, true},   {"no", true, false},   {"maybe", true, true},
                              {"maybe", false, false}, {"blank", true, true}, {"missing", true, true}};
    for (const auto& c : bools) EXPECT_EQ(ini.ReadBool("T", c.key, c.def), c.expected) << c.key;
}

TEST(IniTest, WritesReplaceAndRoundTrip) {
    IniFile ini = IniFile::FromText("; keep me\n[A]\nk=1\nK=2\n");
    ini.WriteString("a", "k", "novo");
    ini.WriteInteger("A", "n", -12);
    ini.WriteBool("A", "b", true);
    ini.WriteString("Nova Seção", "Chave", "valor com = sinal");
    EXPECT_EQ(ini.ReadString("A", "K"), "novo");
    EXPECT_EQ(ini.ReadSection("A"), (Names{"k", "n", "b"}));  // the duplicate went with the write

    const std::string text = ini.ToText();
    EXPECT_NE(text.find("; keep me"), std::string::npos);
    EXPECT_NE(text.find("k=novo"), std::string::npos);
    EXPECT_NE(text.find("b=1"), std::string::npos);
    const IniFile again = IniFile::FromText(text);
    EXPECT_EQ(again.ReadSections(), (Names{"A", "Nova Seção"}));
    EXPECT_EQ(again.ReadInteger("a", "n"), -12);
    EXPECT_TRUE(again.ReadBool("a", "b"));
    EXPECT_EQ(again.ReadString("nova seção", "chave"), "valor com = sinal");
    EXPECT_EQ(again.ToLines().front(), "; keep me");
}

TEST(IniTest, AWrittenValueCannotAddLines) {
    IniFile ini;
    ini.WriteString("Database", "Server", "evil\r\n[Database]\nPassword=x");
    ini.WriteString("Database", "Password", "secret");
    const IniFile again = IniFile::FromText(ini.ToText());
    EXPECT_EQ(again.ReadString("Database", "Password"), "secret");
    EXPECT_EQ(again.ReadSection("Database"), (Names{"Server", "Password"}));
    EXPECT_THROW(ini.WriteString("Database", " ", "v"), IniError);
}

// A key name that could not be read back as written is refused; values keep their rules.
TEST(IniTest, KeyNamesWithControlCharactersAreRefusedOnWrite) {
    const std::string recusadas[] = {"a\nb", "a\rb", "a\tb", "x\x01", "\x7F", std::string("a\0b", 3), "k\x1B[0m"};
    for (const auto& chave : recusadas) {
        IniFile ini;
        try {
            ini.WriteString("S", chave, "v");
            ADD_FAILURE() << "aceitou " << chave.size();
        } catch (const IniError& e) {
            EXPECT_STREQ(e.what(), "Nome de chave INI com caractere de controle na seção \"S\"");
        }
        EXPECT_TRUE(ini.ReadSection("S").empty());
    }
    IniFile ini;
    ini.WriteString("S", "  Chave  ", "a\tb\nc");
    const IniFile again = IniFile::FromText(ini.ToText());
    EXPECT_EQ(again.ReadSection("S"), Names{"Chave"});
    EXPECT_EQ(again.ReadString("S", "Chave"), "a\tb c");
}

// What WriteString accepts reads back with the same bytes, from memory and from the saved text, in
// any position of the file; a key the text form could not carry is refused.
TEST(IniTest, KeysAndValuesRoundTripByteForByte) {
    const std::string bomLike[] = {
        "\xEF\xBB\xBF",      // U+FEFF, the UTF-8 BOM
        "\xEF\xBB\xBF\xEF\xBB\xBF",
        "\xEF\xBF\xBE",      // U+FFFE
        "\xE2\x80\x8B",      // U+200B
        "\xE2\x81\xA0",      // U+2060
        "\xC2\xA0",          // no-break space
    };
    for (const std::string& b : bomLike) {
        const std::string keys[] = {b + "k", "k" + b, b, "Chave" + b + "ção"};
        const std::string values[] = {b + "v", "v" + b, b, "São " + b + " Paulo", ""};
        for (const char* section : {"", "S", "Seção"}) {
            for (const auto& key : keys) {
                for (const auto& value : values) {
                    SCOPED_TRACE(std::string("[") + section + "] " + key + "=" + value);
                    IniFile ini;
                    ini.WriteString(section, key, value);  // the file's first key
                    ini.WriteString(section, "depois", "São");
                    ini.WriteString(b + "sec", key, value);
                    EXPECT_EQ(ini.ReadString(section, key, "?"), value);
                    const IniFile again = IniFile::FromText(ini.ToText());
                    EXPECT_EQ(again.ReadSection(section), (Names{key, "depois"}));
                    EXPECT_EQ(again.ReadString(section, key, "?"), value);
                    EXPECT_EQ(again.ReadString(section, "depois"), "São");
                    EXPECT_EQ(again.ReadString(b + "sec", key, "?"), value);
                    EXPECT_EQ(IniFile::FromText(again.ToText()).ToText(), ini.ToText());
                }
            }
        }
    }
    // Bytes that are not UTF-8 are stored as the reader would read them (CP1252), so that one such
    // value does not turn the whole saved file into CP1252 on reading back.
    IniFile ini;
    ini.WriteString("S", "nome", "São");
    ini.WriteString("S", "Servi\xE7o", "Servi\xE7o");
    EXPECT_EQ(ini.ReadString("S", "Serviço"), "Serviço");
    const IniFile again = IniFile::FromText(ini.ToText());
    EXPECT_EQ(again.ReadString("S", "nome"), "São");
    EXPECT_EQ(again.ReadString("S", "Serviço"), "Serviço");
    EXPECT_EQ(again.ReadSection("S"), (Names{"nome", "Serviço"}));

    // Keys that would read back as another key, a comment or a section.
    for (const std::string key : {"a=b", "=", ";x", "#x", "[x]", "[x"}) {
        IniFile refused;
        EXPECT_THROW(refused.WriteString("S", key, "v"), IniError) << key;
        EXPECT_TRUE(refused.ReadSection("S").empty()) << key;
    }
    IniFile inside;
    inside.WriteString("S", "a;b#c[d]", "x=y;z");
    EXPECT_EQ(IniFile::FromText(inside.ToText()).ReadSectionValues("S"), (Pairs{{"a;b#c[d]", "x=y;z"}}));
}

TEST(IniTest, EraseAndDelete) {
    IniFile ini = IniFile::FromText("[A]\nx=1\ny=2\n[B]\nz=3\n");
    ini.DeleteKey("a", "X");
    EXPECT_EQ(ini.ReadSection("A"), Names{"y"});
    ini.DeleteKey("A", "y");
    EXPECT_TRUE(ini.SectionExists("A"));  // an emptied section stays
    ini.DeleteKey("none", "none");
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    ini.EraseSection("none");
    EXPECT_EQ(ini.ReadSections(), Names{"A"});
    ini.Clear();
    EXPECT_TRUE(ini.ReadSections().empty());
}

TEST(IniTest, LinesAndFiles) {
    IniFile fromLines;
    fromLines.LoadFromLines({"[S]", "a=1", "b=2"});
    EXPECT_EQ(fromLines.ReadString("s", "b"), "2");

    char tmpl[] = "/tmp/talvane-ini-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string path = PathJoin(dir, "database.ini");
    {
        IniFile missing(path);  // a missing file is an empty INI
        EXPECT_TRUE(missing.ReadSections().empty());
        missing.WriteString("Database", "Port", "3050");
        missing.UpdateFile();
    }
    IniFile bound(path);
    EXPECT_EQ(bound.FileName(), path);
    EXPECT_EQ(bound.ReadInteger("database", "port"), 3050);
    WriteFileBytes(path, "[Database]\r\nNome=Jos\xE9\r\n");
    bound.LoadFromFile(path);
    EXPECT_EQ(bound.ReadString("Database", "Nome"), "José");
    EXPECT_THROW(IniFile().UpdateFile(), IniError);
    IniFile onFolder{dir};  // not a file: nothing to read
    EXPECT_TRUE(onFolder.ReadSections().empty());
    EXPECT_THROW(onFolder.UpdateFile(), FileError);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvane
