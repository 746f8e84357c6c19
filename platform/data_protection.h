// Protection of small secrets (stored passwords) for the current user: AES-256-GCM under a random key
// that only this user can read, kept in the user's configuration folder. What Windows offered as its
// per-user data protection; blobs are only readable with the key of the user who made them.
//
// Blob layout: version byte 0x01, 12-byte nonce, ciphertext, 16-byte tag (the version byte is
// authenticated too).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvane {

class EDataProtectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Folder of the key file: the one set below, else $XDG_CONFIG_HOME/talvane, else
// $HOME/.config/talvane (the password database's home folder when HOME is unset).
std::string DataProtectionFolder();
// For tests and special installs; an empty text goes back to the default.
void SetDataProtectionFolder(const std::string& folder);
// The key file inside that folder ("data-protection.key", mode 0600, folder created with 0700).
std::string DataProtectionKeyPath();

// Encrypts the bytes; creates the key on first use (atomically, so concurrent first uses by several
// threads or processes end up with one key). Raises EDataProtectionError when the key cannot be made
// or read.
std::string ProtectData(std::string_view plain);
// Decrypts a blob made by ProtectData with the same key. Raises EDataProtectionError when the blob is
// malformed, was made under another key or was altered, or when there is no key.
std::string UnprotectData(std::string_view blob);
// As UnprotectData, nullopt instead of raising.
std::optional<std::string> TryUnprotectData(std::string_view blob);

}  // namespace talvane
