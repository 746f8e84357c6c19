// Files and paths. Paths are UTF-8 texts with '/' as the separator.
//
// Tests (FileExists, DirectoryExists, listing) answer false or empty when the path cannot be
// examined; reading and writing raise FileError with the path and the system's reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace talvane {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr char kPathDelim = '/';

bool FileExists(const std::string& path);       // a regular file (following links)
bool DirectoryExists(const std::string& path);  // a folder (following links)

// Creates the folder and any missing parents; true when the folder exists afterwards.
bool ForceDirectories(const std::string& path);

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
// The file's bytes unchanged, in a string.
std::string ReadFileString(const std::string& path);
// The file as UTF-8 text: UTF-8 (BOM removed) when it is valid UTF-8, otherwise read as CP1252.
std::string ReadFileText(const std::string& path);

// Replace the file with the bytes. The new content goes to a temporary file beside it that is then
// renamed over the old one, so a failed write leaves the old file intact. With createFolder the
// missing folders of the path are created first.
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes, bool createFolder = false);
void WriteFileBytes(const std::string& path, std::string_view bytes, bool createFolder = false);
// Text is written as its UTF-8 bytes, without BOM.
void WriteFileText(const std::string& path, std::string_view text, bool createFolder = false);
// The UTF-8 BOM, then the text (a BOM the text already starts with is not doubled).
void WriteFileUtf8Bom(const std::string& path, std::string_view text, bool createFolder = false);
// Gives `path` the text's UTF-8 bytes as WriteFileText does, or, when the file `twin` holds exactly
// those bytes and `path` does not exist yet, as a second name of that file: nothing is written again
// and no new file is made. False when it wrote a file of its own.
bool WriteFileTextOrLink(const std::string& path, std::string_view text, const std::string& twin,
                         bool createFolder = false);
// Appends the text's UTF-8 bytes, creating the file when missing; never writes a BOM.
void AppendFileUtf8(const std::string& path, std::string_view text);

struct FileEntry {
    std::string name;  // file name only
    std::string path;  // folder + name
    std::chrono::system_clock::time_point lastWrite;
    TDateTime lastWriteLocal = 0;  // the same instant as the computer's local time
    std::uintmax_t size = 0;
};

// '*' any run of characters, '?' exactly one code point; letters compared with case ignored
// (Portuguese letters, as SameText). Several masks may be given separated by ';'. An empty mask
// matches nothing.
bool MatchesMask(std::string_view name, std::string_view mask);

// Regular files (not folders) directly inside `folder` whose names match `mask`, ordered by name.
// A missing or unreadable folder gives an empty list.
std::vector<FileEntry> ListFiles(const std::string& folder, std::string_view mask);
std::vector<std::string> ListFileNames(const std::string& folder, std::string_view mask);

// The folder of the running executable, with a trailing '/'.
std::string ExecutableFolder();
// $TMPDIR when it names an existing folder, otherwise /tmp; with a trailing '/'.
std::string TempFolder();

std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);  // "/" stays "/"
// a + '/' + b with exactly one separator between them; an empty side gives the other unchanged.
std::string PathJoin(std::string_view a, std::string_view b);
std::string ExtractFilePath(std::string_view path);  // folder part with its trailing '/', or empty
std::string ExtractFileName(std::string_view path);
std::string ExtractFileExt(std::string_view path);  // ".xml", or empty

}  // namespace talvane
