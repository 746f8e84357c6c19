/*
 * Encrypts and decrypts small byte strings with AES-256-GCM under a per-user key file. ProtectData
 * and UnprotectData both obtain the key through GetKey, which looks in a cache by path, then reads
 * the file and, for encryption alone, creates it when missing. The chosen folder and the cache are
 * shared state under one mutex. Creation goes through a temporary file and a hard link, after
 * which the key is read back from its final path, so competing creators settle on the same bytes.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace talvane {

namespace {

// The key, nonce and tag sizes fix both the key file's length and the blob's offsets; changing one
// makes existing files or blobs unreadable.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr unsigned char kVersion = 0x01;
constexpr const char* kKeyFileName = "data-protection.key";

using Key = std::array<unsigned char, kKeySize>;

// Guards g_folder and g_keys. GetKey holds it while reading and creating the file too, so within
// the process one thread at a time does that work.
std::mutex g_mutex;
std::string g_folder;            // set by SetDataProtectionFolder
// Entries stay for the life of the process: a key file replaced or deleted on disk goes unnoticed
// until a restart. Keying by path keeps the keys apart when the folder is changed.
std::map<std::string, Key> g_keys;  // by key path

[[noreturn]] void Fail(const std::string& what, int err) {
    throw EDataProtectionError(what + ": " + std::system_category().message(err));
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string DefaultFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, so the key's place does not
    // depend on the working directory.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/talvane";
    }
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
        home = h;
    } else {
        passwd pw{};
        passwd* found = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            // Copied into home here because pw_dir points into buf, which dies with this block.
            home = found->pw_dir;
        }
    }
    if (home.empty()) {
        throw EDataProtectionError("Pasta de configuração do usuário desconhecida (HOME não definido)");
    }
    return home + "/.config/talvane";
}

// The caller must already hold g_mutex; it is not recursive, so locking here as well would
// deadlock.
std::string FolderLocked() { return g_folder.empty() ? DefaultFolder() : g_folder; }

// Creates the folder and its missing parents, each new one private to the user.
void EnsureFolder(const std::string& folder) {
    // Starting at 1 skips the leading slash; each later slash and the end close one prefix. "/a/b"
    // makes "/a", then "/a/b".
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            std::string part = folder.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                Fail("Não foi possível criar a pasta " + part, errno);
            }
        }
    }
    // EEXIST above is also what mkdir reports for a plain file of that name, so the final path is
    // checked to be a folder.
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw EDataProtectionError("A pasta da chave de proteção não é uma pasta: " + folder);
    }
}

void WriteAll(int fd, const unsigned char* data, std::size_t size, const std::string& path) {
    // write may accept fewer bytes than asked or be interrupted by a signal; the loop goes on from
    // where it stopped.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("Não foi possível gravar " + path, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Writes a fresh key under a temporary name and links it into place; link() fails when another
// thread or process got there first, and then its key is the one used.
void CreateKeyFile(const std::string& folder, const std::string& path) {
    EnsureFolder(folder);
    // The temporary name sits in the destination folder because a hard link cannot cross file
    // systems.
    std::string tmp = folder + "/.data-protection.key.XXXXXX";
    int raw = ::mkstemp(tmp.data());
    if (raw < 0) {
        Fail("Não foi possível criar a chave de proteção em " + folder, errno);
    }
    Fd fd(raw);
    // Removes the temporary name on success and on exceptions alike. After a successful link the
    // contents live on under the final name.
    struct Unlink {
        const std::string& name;
        ~Unlink() { ::unlink(name.c_str()); }
    } unlink_tmp{tmp};
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        throw EDataProtectionError("Gerador de números aleatórios indisponível");
    }
    ::fchmod(fd.fd, 0600);
    WriteAll(fd.fd, key.data(), key.size(), tmp);
    OPENSSL_cleanse(key.data(), key.size());
    // Flushed before the link, so the final name does not appear for a key whose bytes have yet to
    // reach the disk.
    if (::fsync(fd.fd) != 0) {
        Fail("Não foi possível gravar " + tmp, errno);
    }
    if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        Fail("Não foi possível criar a chave de proteção " + path, errno);
    }
}

// Reads the key; nullopt when the file does not exist.
std::optional<Key> ReadKeyFile(const std::string& path) {
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link; that ends in
    // Fail, not in a new key.
    int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) {
        // Only a missing file leads GetKey to create one. Other errors raise, since the key may
        // well exist and still be needed.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        Fail("Não foi possível abrir a chave de proteção " + path, errno);
    }
    Fd fd(raw);
    struct stat st{};
    // The checks use the open descriptor, so they speak of the same file that is read below even
    // if the path is changed meanwhile.
    if (::fstat(fd.fd, &st) != 0) {
        Fail("Não foi possível ler a chave de proteção " + path, errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        throw EDataProtectionError("A chave de proteção não pertence ao usuário: " + path);
    }
    if (st.st_size != static_cast<off_t>(kKeySize)) {
        // Never replaced: a new key would make every stored secret unreadable.
        throw EDataProtectionError("A chave de proteção está danificada: " + path);
    }
    if ((st.st_mode & 077) != 0) {
        ::fchmod(fd.fd, 0600);
    }
    Key key{};
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(fd.fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 means the file ended early although fstat saw 32 bytes; a partial key is
        // wiped and refused.
        if (n <= 0) {
            OPENSSL_cleanse(key.data(), key.size());
            throw EDataProtectionError("Não foi possível ler a chave de proteção " + path);
        }
        got += static_cast<std::size_t>(n);
    }
    return key;
}

Key GetKey(bool create) {
    std::lock_guard lock(g_mutex);
    std::string folder = FolderLocked();
    std::string path = folder + "/" + kKeyFileName;
    if (auto it = g_keys.find(path); it != g_keys.end()) {
        return it->second;
    }
    std::optional<Key> key = ReadKeyFile(path);
    if (!key) {
        if (!create) {
            throw EDataProtectionError("Não há chave de proteção de dados: " + path);
        }
        CreateKeyFile(folder, path);
        // Read back instead of kept from creation: when another process linked first, its key is
        // the one at this path.
        key = ReadKeyFile(path);
        if (!key) {
            throw EDataProtectionError("A chave de proteção não foi criada: " + path);
        }
    }
    g_keys[path] = *key;
    // Returns a copy. Callers wipe theirs with KeyWipe, while the cached one stays in memory.
    return *key;
}

struct CipherCtx {
    // May be null when allocation fails; the callers test that first in their chain, and
    // EVP_CIPHER_CTX_free accepts null.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
    CipherCtx() = default;
    CipherCtx(const CipherCtx&) = delete;
    CipherCtx& operator=(const CipherCtx&) = delete;
};

// Refers to the key instead of owning it, so it must be declared after it: destruction runs in
// reverse and the wipe needs the key alive.
struct KeyWipe {
    Key& key;
    ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

}  // namespace

std::string DataProtectionFolder() {
    std::lock_guard lock(g_mutex);
    return FolderLocked();
}

void SetDataProtectionFolder(const std::string& folder) {
    std::lock_guard lock(g_mutex);
    g_folder = folder;
    // Trailing slashes are cut so that one folder written two ways gives one cache path; a lone
    // "/" is kept.
    while (g_folder.size() > 1 && g_folder.back() == '/') {
        g_folder.pop_back();
    }
}

std::string DataProtectionKeyPath() { return DataProtectionFolder() + "/" + kKeyFileName; }

std::string ProtectData(std::string_view plain) {
    Key key = GetKey(true);
    KeyWipe wipe{key};
    // The whole blob is sized up front and filled in place: 10 plain bytes give 1 + 12 + 10 + 16 =
    // 39.
    std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    bytes[0] = kVersion;
    unsigned char* nonce = bytes + 1;
    unsigned char* cipher = nonce + kNonceSize;
    // A new nonce per call is essential: GCM loses its protection when a nonce repeats under one
    // key. It also makes equal secrets give different blobs.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
        throw EDataProtectionError("Gerador de números aleatórios indisponível");
    }
    CipherCtx c;
    int len = 0;
    // The order matters: cipher, nonce length, then key and nonce. The last call passes the
    // version byte with no output buffer, which makes it authenticated but not encrypted.
    bool ok = c.ctx != nullptr &&
              EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes, 1) == 1;
    if (ok && !plain.empty()) {
        ok = EVP_EncryptUpdate(c.ctx, cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size())) == 1;
    }
    int tail = 0;
    // GCM's final step adds no bytes, and the tag can be fetched only after it.
    ok = ok && EVP_EncryptFinal_ex(c.ctx, cipher + plain.size(), &tail) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                             cipher + plain.size()) == 1;
    if (!ok) {
        throw EDataProtectionError("Falha na cifragem dos dados protegidos");
    }
    return out;
}

std::string UnprotectData(std::string_view blob) {
    // The shortest valid blob has 29 bytes, an empty secret. Testing this first keeps the size
    // subtraction below from wrapping.
    if (blob.size() < 1 + kNonceSize + kTagSize ||
        static_cast<unsigned char>(blob[0]) != kVersion) {
        throw EDataProtectionError("Dados protegidos inválidos");
    }
    // No key is created here: a fresh one could not open a blob that already exists.
    Key key = GetKey(false);
    KeyWipe wipe{key};
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    const unsigned char* nonce = bytes + 1;
    const unsigned char* cipher = nonce + kNonceSize;
    std::size_t cipher_size = blob.size() - 1 - kNonceSize - kTagSize;
    unsigned char tag[kTagSize];
    // Copied because the control call that sets the tag takes a non-const pointer, and the blob is
    // read-only.
    std::copy(cipher + cipher_size, cipher + cipher_size + kTagSize, tag);
    std::string plain(cipher_size, '\0');
    CipherCtx c;
    int len = 0;
    bool ok = c.ctx != nullptr &&
              EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes, 1) == 1;
    if (ok && cipher_size > 0) {
        ok = EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                               static_cast<int>(cipher_size)) == 1;
    }
    // The tag must be in place before the final call, which does the comparison. Until that
    // succeeds the decrypted bytes are unverified, hence the wipe on failure.
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1;
    int tail = 0;
    if (!ok || EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + cipher_size, &tail) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        throw EDataProtectionError(
            "Não foi possível desproteger os dados: feitos com outra chave ou alterados");
    }
    return plain;
}

std::optional<std::string> TryUnprotectData(std::string_view blob) {
    try {
        return UnprotectData(blob);
    } catch (const EDataProtectionError&) {
        return std::nullopt;
    }
}

}  // namespace talvane
