/*
 * Checks the sealing of strings under a key kept in a file: ProtectData makes the key on first use
 * and returns a blob, and UnprotectData gives the text back or raises. The folder passed to
 * SetDataProtectionFolder decides which key applies, so tests can act as different users by
 * switching folders. That setting is process-wide, which is why the fixture gives each of its
 * tests a temporary tree and resets the setting afterwards. Two tests race threads and processes
 * for the first key.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace talvane {
namespace {

namespace fs = std::filesystem;

class DataProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "talvane-dp-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so it needs a writable buffer, and templ holds the
        // real path only after the call.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        folder_ = root_ + "/cfg/talvane";
        SetDataProtectionFolder(folder_);
    }
    void TearDown() override {
        SetDataProtectionFolder("");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static unsigned Mode(const std::string& path) {
        struct stat st{};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }

    std::string root_;
    std::string folder_;
};

TEST_F(DataProtectionTest, RoundTripsAnyBytes) {
    // The explicit length keeps the bytes after the embedded zero; without it the string would end
    // at the first letter.
    std::string binary("a\0b\xff\x01", 5);
    const std::string cases[] = {"", "senha", "sẽnhã com acentos ç", binary, std::string(10000, 'x')};
    for (const std::string& plain : cases) {
        std::string blob = ProtectData(plain);
        EXPECT_EQ(blob.size(), plain.size() + 29);
        // Searching for an empty string matches at position 0, so the empty case looks for three
        // arbitrary bytes instead.
        EXPECT_EQ(blob.find(plain.empty() ? std::string("\x01\x02\x03") : plain), std::string::npos);
        EXPECT_EQ(UnprotectData(blob), plain);
    }
    // A fresh nonce every time.
    EXPECT_NE(ProtectData("senha"), ProtectData("senha"));
}

TEST_F(DataProtectionTest, KeyFileIsPrivateAndMadeOnFirstUse) {
    EXPECT_FALSE(fs::exists(DataProtectionKeyPath()));
    EXPECT_EQ(DataProtectionKeyPath(), folder_ + "/data-protection.key");
    ProtectData("x");
    ASSERT_TRUE(fs::exists(DataProtectionKeyPath()));
    EXPECT_EQ(fs::file_size(DataProtectionKeyPath()), 32u);
    EXPECT_EQ(Mode(DataProtectionKeyPath()), 0600u);
    EXPECT_EQ(Mode(folder_), 0700u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(DataProtectionTest, AlteredOrForeignBlobsRaise) {
    std::string blob = ProtectData("segredo");
    std::vector<std::string> bad;
    // The blob is 7 + 29 = 36 bytes long. One bit is flipped at its start, inside it or in its
    // last byte, and each change must be noticed.
    for (std::size_t pos : {std::size_t{0}, std::size_t{1}, std::size_t{13}, blob.size() - 1}) {
        std::string b = blob;
        b[pos] = static_cast<char>(b[pos] ^ 0x01);
        bad.push_back(b);
    }
    bad.push_back(blob.substr(0, blob.size() - 1));
    bad.push_back(blob.substr(0, 28));
    bad.push_back("");
    bad.push_back("plain text");
    bad.push_back(blob + "x");
    for (const std::string& b : bad) {
        EXPECT_THROW(UnprotectData(b), EDataProtectionError);
        EXPECT_FALSE(TryUnprotectData(b).has_value());
    }
    // Another key (another user's folder) cannot read it.
    SetDataProtectionFolder(root_ + "/other");
    // Creates the second folder's key. Without it the next line would raise for a missing key and
    // prove nothing about a wrong one.
    ProtectData("y");
    EXPECT_THROW(UnprotectData(blob), EDataProtectionError);
    SetDataProtectionFolder(folder_);
    EXPECT_EQ(UnprotectData(blob), "segredo");
}

TEST_F(DataProtectionTest, UnprotectWithoutKeyRaisesAndCreatesNothing) {
    std::string blob = ProtectData("z");
    SetDataProtectionFolder(root_ + "/empty");
    EXPECT_THROW(UnprotectData(blob), EDataProtectionError);
    EXPECT_FALSE(fs::exists(root_ + "/empty"));
}

TEST_F(DataProtectionTest, DamagedKeyIsReportedAndKept) {
    fs::create_directories(folder_);
    {
        std::ofstream(folder_ + "/data-protection.key") << "short";
    }
    EXPECT_THROW(ProtectData("x"), EDataProtectionError);
    // The five bytes are still there: writing a new key over a damaged one would destroy what is
    // left of the key that older blobs need.
    EXPECT_EQ(fs::file_size(folder_ + "/data-protection.key"), 5u);
}

TEST_F(DataProtectionTest, LooseKeyModeIsTightened) {
    SetDataProtectionFolder(root_ + "/loose");
    std::string blob = ProtectData("x");
    std::string key = root_ + "/loose/data-protection.key";
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    // Only a reading that goes to the file sees it: use a path the cache has not met.
    fs::create_directories(root_ + "/loose2");
    fs::copy_file(key, root_ + "/loose2/data-protection.key");
    ASSERT_EQ(::chmod((root_ + "/loose2/data-protection.key").c_str(), 0644), 0);
    SetDataProtectionFolder(root_ + "/loose2");
    // The copy holds the same key, so the blob opens; this read of the file is also what tightens
    // the mode checked next.
    EXPECT_EQ(UnprotectData(blob), "x");
    EXPECT_EQ(Mode(root_ + "/loose2/data-protection.key"), 0600u);
}

TEST_F(DataProtectionTest, ConcurrentFirstUseEndsWithOneKey) {
    constexpr int kThreads = 8;
    std::vector<std::string> blobs(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes its own, already allocated element, so the vector needs no lock. If
        // two threads had sealed with different keys, some blob would fail to open below.
        threads.emplace_back([&blobs, i] { blobs[static_cast<std::size_t>(i)] = ProtectData("t" + std::to_string(i)); });
    }
    for (auto& t : threads) {
        t.join();
    }
    threads.clear();
    // int rather than bool: vector<bool> packs its elements into shared words, and threads writing
    // neighbours would race.
    std::vector<int> ok(kThreads, 0);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&blobs, &ok, i] {
            ok[static_cast<std::size_t>(i)] =
                UnprotectData(blobs[static_cast<std::size_t>(i)]) == "t" + std::to_string(i) ? 1 : 0;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(ok[static_cast<std::size_t>(i)], 1) << i;
    }
}

TEST_F(DataProtectionTest, ConcurrentFirstUseByProcessesEndsWithOneKey) {
    constexpr int kChildren = 4;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it runs neither the remaining tests nor TearDown,
        // which would delete the folder under its siblings. The temporary stream is closed, and
        // thus written, at the end of its statement.
        if (pid == 0) {
            std::string blob = ProtectData("p" + std::to_string(i));
            std::ofstream(root_ + "/blob" + std::to_string(i), std::ios::binary) << blob;
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < kChildren; ++i) {
        std::ifstream in(root_ + "/blob" + std::to_string(i), std::ios::binary);
        std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The parent has not used a key in this folder before, so it depends on the one the
        // children left on disk.
        EXPECT_EQ(UnprotectData(blob), "p" + std::to_string(i));
    }
}

TEST(DataProtectionFolder, FollowsTheUsersConfigFolder) {
    SetDataProtectionFolder("");
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned. Later code only
    // compares old_xdg with null, to tell an unset variable from an empty one.
    std::string saved = old_xdg != nullptr ? old_xdg : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(DataProtectionFolder(), "/tmp/xdg-test/talvane");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        EXPECT_EQ(DataProtectionFolder(), std::string(home) + "/.config/talvane");
    }
    SetDataProtectionFolder("/tmp/set/");
    EXPECT_EQ(DataProtectionFolder(), "/tmp/set");
    SetDataProtectionFolder("");
    if (old_xdg != nullptr) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace talvane
