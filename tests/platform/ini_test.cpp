/*
 * Checks how IniFile reads, changes and saves INI text. Most tests follow one path: FromText
 * parses a literal, reads or writes go through the object, ToText or ToLines gives the text to
 * save, and a second FromText shows that nothing was lost on the way. Later tests rely on rules
 * fixed by earlier ones: the first of two equal keys is read, a line splits at its first '=', and
 * bytes that are not UTF-8 are taken as CP1252. Tests share no objects, so they can run in any
 * order; the last one also works on files in a temporary folder.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/files.h"
#include "platform/text.h"

namespace talvane {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

TEST(IniTest, ReadsSectionsAndKeysIgnoringCase) {
    // CRLF and LF endings are mixed on purpose: if a '\r' stayed on a line, "SYSDBA" would not
    // match and 3050 would not parse.
    const IniFile ini = IniFile::FromText(
        "[Database]\r\n"
        "Database=/var/lib/talvane/db.fdb\r\n"
        "  UserName =  SYSDBA  \r\n"
        "Port=3050\r\n"
        "[Município]\n"
        "Nome=São Paulo\n"
        "UF=SP\n");
    // Section names come back as spelled in the text, in order of appearance, although lookups
    // ignore case.
    EXPECT_EQ(ini.ReadSections(), (Names{"Database", "Município"}));
    EXPECT_EQ(ini.ReadString("DATABASE", "username"), "SYSDBA");
    EXPECT_EQ(ini.ReadString("database", "DATABASE"), "/var/lib/talvane/db.fdb");
    EXPECT_EQ(ini.ReadString("MUNICÍPIO", "nome"), "São Paulo");
    EXPECT_EQ(ini.ReadInteger("Database", "Port"), 3050);
    // Case folding covers accented letters, so Í matches í, but an accent still counts:
    // "Municipio" is a different name.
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
    // Keys before the first header go to the section with the empty name, and "[]" returns to that
    // same section. A malformed header does not close the current section, so "after" still lands
    // in A. "[a]" reopens A rather than starting a new section.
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
    // Finding "orphan" by its plain name also shows that the BOM was dropped; otherwise its three
    // bytes would be part of the key.
    EXPECT_EQ(ini.ReadString("", "orphan"), "before any section");
    EXPECT_EQ(ini.ReadString("", "inempty"), "1");
    EXPECT_EQ(ini.ReadString("A", "key"), "first");
    EXPECT_EQ(ini.ReadString("A", "url"), "https://x/?a=1&b=2");
    EXPECT_TRUE(ini.ValueExists("A", "empty"));
    // A key that is present with an empty value gives "", not the default; the default is for
    // absent keys.
    EXPECT_EQ(ini.ReadString("A", "empty", "def"), "");
    EXPECT_EQ(ini.ReadString("A", "after"), "broken header");
    EXPECT_EQ(ini.ReadString("A", "more"), "yes");
    EXPECT_FALSE(ini.ValueExists("A", "; comment"));
    EXPECT_FALSE(ini.ValueExists("A", "no equals sign here"));
    EXPECT_EQ(ini.ReadString("B", "x"), "1");
    EXPECT_EQ(ini.ReadSections(), (Names{"", "A", "B"}));
    // Keys are listed once in order of first appearance, with the first spelling: "KEY" adds
    // nothing, and "more" from the later "[a]" follows the keys of "[A]".
    EXPECT_EQ(ini.ReadSection("A"), (Names{"key", "url", "empty", "after", "more"}));
}

TEST(IniTest, NothingBreaksTheReader) {
    // The text with a NUL needs its length of 15 spelled out, because building a string from the
    // bare literal would stop at the NUL and lose "z=w".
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
    // The length of 15 takes in the 14 listed bytes and the literal's own terminator, so NUL is
    // drawn twice as often as the others.
    const std::string alphabet("[]=;# \t\r\na\xC3\xA7\xE7\0", 15);
    // The fixed seed gives the same 3000 texts on each run, so the index i printed on failure is
    // enough to find the text again. Lengths run from 0 to 47 bytes.
    for (int i = 0; i < 3000; ++i) {
        std::string t(rng() % 48, ' ');
        for (auto& c : t) c = alphabet[rng() % alphabet.size()];
        IniFile ini = IniFile::FromText(t);
        for (const auto& s : ini.ReadSections()) (void)ini.ReadSectionValues(s);
        const IniFile again = IniFile::FromText(ini.ToText());
        // Section names must survive saving and reloading even when the source was malformed;
        // values are read here but not compared.
        EXPECT_EQ(again.ReadSections(), ini.ReadSections()) << i;
    }
    const IniFile nul = IniFile::FromText(std::string("[A]\nk=v\0x=y\nz=w", 15));
    EXPECT_EQ(nul.ReadString("A", "z"), "w");  // lines after a NUL are still read
    // 0xE7 followed by 'o' is not valid UTF-8, so the text is read as CP1252, where 0xE7 is "ç".
    EXPECT_EQ(IniFile::FromText("[A]\nk=Servi\xE7o\n").ReadString("a", "k"), "Serviço");
}

TEST(IniTest, TypedValues) {
    const IniFile ini = IniFile::FromText(
        "[T]\nd=42\nn=-7\nplus=+3\nhex=$1F\nhex2=0x10\nbig=99999999999\nbad=12a\ntext=abc\nsp= 5 \n"
        "t=1\nf=0\ntwo=2\nyes=TRUE\nno=false\nmaybe=sim\nblank=\n");
    // A key of section T and what ReadInteger must give for it when the default is -1.
    struct IntCase {
        const char* key;
        int expected;
    };
    // Both "$" and "0x" mark hexadecimal: $1F is 16 + 15 = 31. A value that does not parse as a
    // whole ("12a"), does not fit an int ("big") or is blank gives the default, just like a
    // missing key.
    const IntCase ints[] = {{"d", 42}, {"n", -7}, {"plus", 3}, {"hex", 31}, {"hex2", 16}, {"big", -1},
                            {"bad", -1}, {"text", -1}, {"sp", 5}, {"blank", -1}, {"missing", -1}};
    for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("T", c.key, -1), c.expected) << c.key;

    // The default is part of each case, since the answer for unrecognised text depends on it.
    struct BoolCase {
        const char* key;
        bool def;
        bool expected;
    };
    // Where the value is recognised, the default is the opposite of the expected answer, so
    // returning the default would fail. "maybe" runs with both defaults to show that "sim" has no
    // meaning of its own. A number other than zero, such as 2, is true.
    const BoolCase bools[] = {{"t", false, true},     {"f", true, false},    {"two", false, true},
                              {"yes", false, true},   {"no", true, false},   {"maybe", true, true},
                              {"maybe", false, false}, {"blank", true, true}, {"missing", true, true}};
    for (const auto& c : bools) EXPECT_EQ(ini.ReadBool("T", c.key, c.def), c.expected) << c.key;
}

TEST(IniTest, WritesReplaceAndRoundTrip) {
    IniFile ini = IniFile::FromText("; keep me\n[A]\nk=1\nK=2\n");
    // Section "a" and key "k" match the existing "[A]" and "k=1" without regard to case. The write
    // must also remove "K=2", or a stale second value would stay in the saved text.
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
    // Written raw, this value would become three lines, and its "Password=x" would come before the
    // real Password. As the first of equal keys is read, the reload would give "x" instead of
    // "secret". The writer therefore escapes line breaks.
    ini.WriteString("Database", "Server", "evil\r\n[Database]\nPassword=x");
    ini.WriteString("Database", "Password", "secret");
    // Keys need the same escaping as values: a raw line break here would open a section "Outra" in
    // the saved text.
    ini.WriteString("Database", "x\n[Outra]\ny", "z");
    const IniFile again = IniFile::FromText(ini.ToText());
    EXPECT_EQ(again.ReadString("Database", "Password"), "secret");
    EXPECT_EQ(again.ReadString("Database", "Server"), "evil\r\n[Database]\nPassword=x");
    EXPECT_EQ(again.ReadSection("Database"), (Names{"Server", "Password", "x\n[Outra]\ny"}));
    EXPECT_EQ(again.ReadSections(), Names{"Database"});
    // An empty key is refused because its line would be "=v", which the reader skips, so the value
    // would be lost on reload.
    EXPECT_THROW(ini.WriteString("Database", "", "v"), IniError);
}

// Keys and values in the forms the reader reacts to: each reads back with the same bytes, from memory
// and from the saved text, as the file's first key and later; quoting is kept to what needs it.
TEST(IniTest, KeysAndValuesRoundTripByteForByte) {
    // Characters that are invisible or look like a blank, and so could be lost to BOM removal or
    // trimming. Each is tried at the start, at the end, alone and in the middle of a text.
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
                    // The default "?" tells a stored empty value from a key that was not found.
                    EXPECT_EQ(ini.ReadString(section, key, "?"), value);
                    const IniFile again = IniFile::FromText(ini.ToText());
                    EXPECT_EQ(again.ReadSection(section), (Names{key, "depois"}));
                    EXPECT_EQ(again.ReadString(section, key, "?"), value);
                    EXPECT_EQ(again.ReadString(section, "depois"), "São");
                    EXPECT_EQ(again.ReadString(b + "sec", key, "?"), value);
                    // Saving is stable: loading and saving the text again must give the same text,
                    // or files would change on each save.
                    EXPECT_EQ(IniFile::FromText(again.ToText()).ToText(), ini.ToText());
                }
            }
        }
    }

    // One text tried in both places, since a key needs quoting in more cases than a value does.
    struct Case {
        std::string text;
        std::string asKey;    // the line written for it as a key (value "v")
        std::string asValue;  // and as a value (key "k")
    };
    // Text is quoted when it has blanks at its ends, control characters or bytes that are not
    // UTF-8, or when it would itself read as a quoted form. A key is also quoted if it contains
    // '=' or starts like a comment or header. Inside quotes '=' becomes \x3D, so the split at the
    // first '=' still works: a=b gives "a\x3Db". Backslashes are doubled only inside quotes, which
    // keeps plain paths as they are.
    const Case cases[] = {
        {"C:\\pasta\\nova", "C:\\pasta\\nova=v", "k=C:\\pasta\\nova"},
        {"a=b;c#d[e]", "\"a\\x3Db;c#d[e]\"=v", "k=a=b;c#d[e]"},
        {";x", "\";x\"=v", "k=;x"},
        {"#x", "\"#x\"=v", "k=#x"},
        {"[x]", "\"[x]\"=v", "k=[x]"},
        {"=", "\"\\x3D\"=v", "k=="},
        {" borda ", "\" borda \"=v", "k=\" borda \""},
        {"\ttab", "\"\\x09tab\"=v", "k=\"\\x09tab\""},
        {"linha 1\r\nlinha 2\nlinha 3\rfim\n", "\"linha 1\\x0D\\x0Alinha 2\\x0Alinha 3\\x0Dfim\\x0A\"=v",
         "k=\"linha 1\\x0D\\x0Alinha 2\\x0Alinha 3\\x0Dfim\\x0A\""},
        {"C:\\temp ", "\"C:\\\\temp \"=v", "k=\"C:\\\\temp \""},
        {std::string("nul\0x\x01\x7F", 7), "\"nul\\x00x\\x01\\x7F\"=v", "k=\"nul\\x00x\\x01\\x7F\""},
        {"Servi\xE7o \xC3", "\"Servi\\xE7o \\xC3\"=v", "k=\"Servi\\xE7o \\xC3\""},
        {"\"entre aspas\"", "\"entre aspas\"=v", "k=\"entre aspas\""},
        {"\" a\"", "\"\\\" a\\\"\"=v", "k=\"\\\" a\\\"\""},  // raw, it would read as " a"
        {"\"\\x09\"", "\"\\\"\\\\x09\\\"\"=v", "k=\"\\\"\\\\x09\\\"\""},
        {"a \"b\" \\c", "a \"b\" \\c=v", "k=a \"b\" \\c"},
        {"\\", "\\=v", "k=\\"},
        {"\"", "\"=v", "k=\""},
        {"São Paulo", "São Paulo=v", "k=São Paulo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asKey);
        IniFile ini;
        ini.WriteString("S", c.text, "v");
        // No case text may equal "k" in either letter case, or this write would replace the line
        // above instead of adding one.
        ini.WriteString("S", "k", c.text);
        const std::vector<std::string> lines = ini.ToLines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], c.asKey);
        EXPECT_EQ(lines[2], c.asValue);
        // A stray byte left in the saved text would make the reader fall back to CP1252 and change
        // what comes back, so such bytes are escaped as \xE7 and the like.
        EXPECT_TRUE(IsValidUtf8(ini.ToText()));
        const IniFile again = IniFile::FromText(ini.ToText());
        EXPECT_EQ(again.ReadSectionValues("S"), (Pairs{{c.text, "v"}, {"k", c.text}}));
        EXPECT_EQ(again.ReadString("s", c.text), "v");
        EXPECT_TRUE(again.ValueExists("S", c.text));
    }

    // Names compare without letter case whatever their form, and a write replaces the same key.
    IniFile ini;
    ini.WriteString("S", " Chave\n", "1");
    ini.WriteString("S", " CHAVE\n", "2");
    // The replaced key takes the spelling of the latest write.
    EXPECT_EQ(ini.ReadSectionValues("S"), (Pairs{{" CHAVE\n", "2"}}));
    ini.DeleteKey("s", " chave\n");
    EXPECT_TRUE(ini.ReadSection("S").empty());
}

// Random bytes as keys and values, over the characters the reader and the writer react to.
TEST(IniTest, RandomKeysAndValuesRoundTrip) {
    std::mt19937 rng(4848);
    // The array keeps the NUL in its middle because the length comes from sizeof; the 1 taken off
    // is the literal's terminator. Quotes, backslashes and 'x' help build texts that resemble the
    // writer's own escapes.
    static constexpr char kAlphabet[] = "\"\\=;#[] \t\r\nax\0\x01\x7F\xC3\xA7\xE7\xEF\xBB\xBF\xE2\x80\x8B";
    const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
    // Gives minimum to minimum + 11 bytes, about a quarter of them drawn from all 256 values. Keys
    // ask for at least 1, since an empty key throws.
    auto random = [&](std::size_t minimum) {
        std::string t(minimum + rng() % 12, ' ');
        for (auto& c : t) c = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        return t;
    };
    for (int i = 0; i < 3000; ++i) {
        IniFile ini;
        Pairs written;
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
            std::string key = random(1);
            // A key equal to an earlier one under SameText would replace it in the INI, and the
            // list in written would no longer match.
            if (std::any_of(written.begin(), written.end(), [&](const auto& p) { return SameText(p.first, key); })) continue;
            written.emplace_back(key, random(0));
            ini.WriteString("S", written.back().first, written.back().second);
        }
        const std::string text = ini.ToText();
        ASSERT_TRUE(IsValidUtf8(text)) << i;
        const IniFile again = IniFile::FromText(text);
        // Checked in memory before the reloaded copy, so a failure shows whether storing or saving
        // lost the data.
        ASSERT_EQ(ini.ReadSectionValues("S"), written) << i;
        ASSERT_EQ(again.ReadSectionValues("S"), written) << i;
        for (const auto& [key, value] : written) ASSERT_EQ(again.ReadString("S", key, "?"), value) << i;
        ASSERT_EQ(again.ToText(), text) << i;
    }
}

// Lines of files written by earlier versions, or by hand, read as they always did.
TEST(IniTest, OldFilesReadAsBefore) {
    // A line as found in a file, with the key and value it must give.
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    };
    // A quoted text is decoded only if it is exactly what the writer would produce. "a\x09b"
    // becomes a tab, but "C:\\temp" stays as it stands, quotes included: it would decode to
    // C:\temp, which the writer leaves unquoted. This keeps values that merely happen to be in
    // quotes unchanged.
    const Case cases[] = {
        {"Database=C:\\pasta\\nova\\dados.fdb", "Database", "C:\\pasta\\nova\\dados.fdb"},
        {"Database=\"C:\\pasta\\nova\\dados.fdb\"", "Database", "\"C:\\pasta\\nova\\dados.fdb\""},
        {"Pasta=\\\\servidor\\xml", "Pasta", "\\\\servidor\\xml"},
        {"Pasta=\"\\\\servidor\\x41\"", "Pasta", "\"\\\\servidor\\x41\""},
        {"Nome=\"São Paulo\"", "Nome", "\"São Paulo\""},
        {"Nome=\" com borda \"", "Nome", " com borda "},  // the writer's form of a text with blanks
        {"Nome=\"\\\"\"", "Nome", "\"\\\"\""},
        {"Nome=\"\"", "Nome", "\"\""},
        {"Nome=\"", "Nome", "\""},
        {"Pasta=\"C:\\temp\"", "Pasta", "\"C:\\temp\""},
        {"Pasta=\"C:\\\\temp\"", "Pasta", "\"C:\\\\temp\""},
        {"Pasta=\"C:\\notas\\r2\"", "Pasta", "\"C:\\notas\\r2\""},
        {"Nome=\"a\\x09b\"", "Nome", "a\tb"},  // the writer's form of a tab
        {"Nome=\"\\x0a\"", "Nome", "\"\\x0a\""},  // lower-case digits are not the writer's
        {"Linha=a\\nb", "Linha", "a\\nb"},
        {"  Chave  =  valor  ", "Chave", "valor"},
        {"\"Chave\"=1", "\"Chave\"", "1"},
        {"\" Chave\"=1", " Chave", "1"},
        {"Senha=DPAPI1:AAEC/+==", "Senha", "DPAPI1:AAEC/+=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        IniFile ini = IniFile::FromText(std::string("[S]\r\n") + c.line + "\r\n");
        EXPECT_EQ(ini.ReadSectionValues("S"), (Pairs{{c.key, c.value}}));
        EXPECT_EQ(ini.ReadString("S", c.key, "?"), c.value);
        ini.WriteString("S", "outra", "1");  // the line is saved back as it was read
        EXPECT_EQ(IniFile::FromText(ini.ToText()).ReadSectionValues("S"), (Pairs{{c.key, c.value}, {"outra", "1"}}));
    }
}

TEST(IniTest, EraseAndDelete) {
    IniFile ini = IniFile::FromText("[A]\nx=1\ny=2\n[B]\nz=3\n");
    ini.DeleteKey("a", "X");
    EXPECT_EQ(ini.ReadSection("A"), Names{"y"});
    ini.DeleteKey("A", "y");
    EXPECT_TRUE(ini.SectionExists("A"));  // an emptied section stays
    // Deleting or erasing a name that does not exist does nothing and creates no section, as the
    // list below confirms.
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

    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/talvane-ini-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string path = PathJoin(dir, "database.ini");
    {
        IniFile missing(path);  // a missing file is an empty INI
        EXPECT_TRUE(missing.ReadSections().empty());
        missing.WriteString("Database", "Port", "3050");
        // The file must be written before bound opens the same path below and expects to find the
        // port.
        missing.UpdateFile();
    }
    IniFile bound(path);
    EXPECT_EQ(bound.FileName(), path);
    EXPECT_EQ(bound.ReadInteger("database", "port"), 3050);
    WriteFileBytes(path, "[Database]\r\nNome=Jos\xE9\r\n");
    // bound still holds what it read earlier; the bytes just written to disk are seen after this
    // explicit load.
    bound.LoadFromFile(path);
    EXPECT_EQ(bound.ReadString("Database", "Nome"), "José");
    // Without a file name there is nowhere to save, which is an IniError; a path that cannot be
    // written, like the folder below, is a FileError.
    EXPECT_THROW(IniFile().UpdateFile(), IniError);
    IniFile onFolder{dir};  // not a file: nothing to read
    EXPECT_TRUE(onFolder.ReadSections().empty());
    EXPECT_THROW(onFolder.UpdateFile(), FileError);
    // Failed EXPECTs do not leave the test, so the folder is still removed after them; an ASSERT
    // added above could skip this.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvane
