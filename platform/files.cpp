/*
 * Loads and stores whole files through POSIX descriptors, and tests, lists and names paths through
 * std::filesystem and plain string work. The writers that replace a file all end in ReplaceFile,
 * which fills a temporary file and renames it into place; appending writes into the existing file
 * instead. Failed system calls in reading and writing pass errno to Fail, which throws FileError,
 * while the tests and the listing swallow their error codes. ListFiles filters by MatchesMask,
 * which upper-cases name and masks before matching them.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/text.h"

namespace fs = std::filesystem;

namespace talvane {

namespace {

std::string Reason(int err) { return std::error_code(err, std::generic_category()).message(); }

// The error number comes in as an argument, so the caller reads errno before the message strings
// are built here, as allocating may change it.
[[noreturn]] void Fail(std::string_view what, const std::string& path, int err) {
    throw FileError(std::string(what) + " \"" + path + "\": " + Reason(err));
}

// Closes the descriptor on every path out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    // A copy would close the same descriptor twice, and by then the number may belong to another
    // file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller and forgets it, so the destructor does nothing. Used
    // where the result of close() has to be checked.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Loops because write() may take fewer bytes than asked. On false, errno still holds the reason,
// so callers must read it before any other call.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // A signal came before anything was written; the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void PrepareFolder(const std::string& path, bool createFolder) {
    if (!createFolder) return;
    // A bare file name has no folder part, so there is nothing to create and the current folder is
    // used.
    const std::string folder = ExtractFilePath(path);
    if (!folder.empty() && !ForceDirectories(folder)) Fail("Erro ao criar a pasta", folder, errno ? errno : EIO);
}

// Writes the pieces to a fresh file beside `path` and renames it over `path`.
void ReplaceFile(const std::string& path, std::initializer_list<std::string_view> pieces, bool createFolder) {
    PrepareFolder(path, createFolder);
    struct stat old {};
    // Only a regular file hands its permissions on to the replacement.
    const bool hadFile = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    std::random_device rd;
    std::string tmp;
    int fd = -1;
    // O_EXCL makes open() fail with EEXIST when the name is taken, and only then is another random
    // name tried. Any other error ends the loop at once, since a new name would not help.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp" + std::to_string(rd() % 1000000);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) Fail("Erro ao gravar o arquivo", path, errno);
    }
    if (fd < 0) Fail("Erro ao gravar o arquivo", path, EEXIST);
    Fd guard(fd);
    bool ok = true;
    int err = 0;
    // The temporary file is a new one with default permissions, so the old file's mode is copied
    // before the rename; without this each save would reset it.
    if (hadFile && ::fchmod(fd, old.st_mode & 07777) != 0) ok = false, err = errno;
    for (std::string_view piece : pieces) {
        // Once a step fails the later ones are skipped, so err keeps the first reason.
        if (ok && !WriteAll(fd, piece.data(), piece.size())) ok = false, err = errno;
    }
    // close() can report a write error that came late, so it has to succeed before the rename; the
    // old file is still in place if it doesn't.
    if (ok && ::close(guard.release()) != 0) ok = false, err = errno;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false, err = errno;
    if (!ok) {
        ::unlink(tmp.c_str());
        // Uses the saved err, because unlink() may have changed errno.
        Fail("Erro ao gravar o arquivo", path, err);
    }
}

// Works on code points rather than bytes, so that an accented letter counts as one character for
// '?' and has one upper-case form.
std::u32string Folded(std::string_view text) {
    std::u32string out = Utf8ToU32(text);
    for (auto& c : out) c = UpperCaseCodePoint(c);
    return out;
}

// Wildcard match with backtracking to the last '*': linear in practice for file names.
bool MatchOne(const std::u32string& name, const std::u32string& mask) {
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t starMask = std::u32string::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++n, ++m;
        } else if (m < mask.size() && mask[m] == U'*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::u32string::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == U'*') ++m;
    // The name is used up; the mask matches only if nothing but stars was left in it.
    return m == mask.size();
}

}  // namespace

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(ExcludeTrailingPathDelimiter(path), ec);
    // Leaves the reason in errno for PrepareFolder, which puts it in the exception.
    if (ec) errno = ec.value();
    // Judged by the final state, as create_directories also reports false for a folder that was
    // already there.
    return DirectoryExists(path);
}

std::string ReadFileString(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) Fail("Erro ao abrir o arquivo", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) Fail("Erro ao ler o arquivo", path, errno);
    // Opening a folder read-only succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) Fail("Erro ao ler o arquivo", path, EISDIR);
    std::string out;
    // The size is only a hint for the allocation. The loop reads until read() returns 0, so a file
    // that reports size 0 or grows meanwhile is still read to its end.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Erro ao ler o arquivo", path, errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    const std::string s = ReadFileString(path);
    return {s.begin(), s.end()};
}

std::string ReadFileText(const std::string& path) { return EnsureUtf8(ReadFileString(path)); }

void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes, bool createFolder) {
    ReplaceFile(path, {std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())}, createFolder);
}

void WriteFileBytes(const std::string& path, std::string_view bytes, bool createFolder) {
    ReplaceFile(path, {bytes}, createFolder);
}

void WriteFileText(const std::string& path, std::string_view text, bool createFolder) {
    ReplaceFile(path, {text}, createFolder);
}

void WriteFileUtf8Bom(const std::string& path, std::string_view text, bool createFolder) {
    // Drops the text's own BOM, since one is always written as the first piece.
    if (HasUtf8Bom(text)) text.remove_prefix(kUtf8Bom.size());
    ReplaceFile(path, {kUtf8Bom, text}, createFolder);
}

bool WriteFileTextOrLink(const std::string& path, std::string_view text, const std::string& twin, bool createFolder) {
    struct stat st {};
    // Comparing sizes first avoids reading a twin that cannot be equal.
    if (!twin.empty() && ::stat(twin.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uintmax_t>(st.st_size) == text.size()) {
        bool igual = false;
        try {
            igual = ReadFileString(twin) == text;
        } catch (const FileError&) {
            // An unreadable twin is no twin.
        }
        // A link fails across file systems, on those without links and where `path` exists: the
        // text is written then.
        if (igual) {
            PrepareFolder(path, createFolder);
            // From here both names share one file. A later ReplaceFile on either name separates
            // them, because it renames a new file over that name; AppendFileUtf8 writes in place
            // and shows under both.
            if (::link(twin.c_str(), path.c_str()) == 0) return true;
        }
    }
    WriteFileText(path, text, createFolder);
    return false;
}

void AppendFileUtf8(const std::string& path, std::string_view text) {
    // O_APPEND puts each write at the current end of the file, with no temporary file involved.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (fd.get() < 0) Fail("Erro ao abrir o arquivo", path, errno);
    if (!WriteAll(fd.get(), text.data(), text.size())) Fail("Erro ao gravar o arquivo", path, errno);
    if (::close(fd.release()) != 0) Fail("Erro ao gravar o arquivo", path, errno);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    const std::u32string n = Folded(name);
    std::size_t start = 0;
    // The <= lets an empty last piece through, which is then skipped. "*.xml;*.txt" has 11
    // characters: the pieces are 0-5 and 6-11, then start becomes 12 and the loop ends.
    while (start <= mask.size()) {
        std::size_t end = mask.find(';', start);
        if (end == std::string_view::npos) end = mask.size();
        const std::string_view one = TrimView(mask.substr(start, end - start));
        if (!one.empty() && MatchOne(n, Folded(one))) return true;
        start = end + 1;
    }
    return false;
}

std::vector<FileEntry> ListFiles(const std::string& folder, std::string_view mask) {
    std::vector<FileEntry> out;
    std::error_code ec;
    // An empty folder means the current one; PathJoin then leaves the entry's path as the bare
    // name.
    fs::directory_iterator it(folder.empty() ? std::string(".") : folder, ec);
    if (ec) return out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        std::error_code fileEc;
        if (!e.is_regular_file(fileEc)) continue;
        FileEntry f;
        f.name = e.path().filename().string();
        if (!MatchesMask(f.name, mask)) continue;
        f.path = PathJoin(folder, f.name);
        const auto t = e.last_write_time(fileEc);
        if (fileEc) continue;  // vanished while listing
        f.lastWrite = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(t));
        f.lastWriteLocal = SysTimeToLocal(f.lastWrite);
        f.size = e.file_size(fileEc);
        out.push_back(std::move(f));
    }
    // Directory order is unspecified. The comparison is by bytes, so "Z" comes before "a".
    std::sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    return out;
}

std::vector<std::string> ListFileNames(const std::string& folder, std::string_view mask) {
    std::vector<std::string> out;
    for (auto& f : ListFiles(folder, mask)) out.push_back(std::move(f.name));
    return out;
}

std::string ExecutableFolder() {
    std::error_code ec;
    // On Linux this link points to the running program. If it cannot be read, the current folder
    // stands in, and "./" if even that fails.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        const fs::path cwd = fs::current_path(ec);
        return ec ? std::string("./") : IncludeTrailingPathDelimiter(cwd.string());
    }
    return IncludeTrailingPathDelimiter(exe.parent_path().string());
}

std::string TempFolder() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env && DirectoryExists(env)) return IncludeTrailingPathDelimiter(env);
    return "/tmp/";
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string out(path);
    // Empty input becomes "/", the root, which is why PathJoin handles an empty side before
    // calling this.
    if (out.empty() || out.back() != kPathDelim) out.push_back(kPathDelim);
    return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    while (path.size() > 1 && path.back() == kPathDelim) path.remove_suffix(1);
    return std::string(path);
}

// Leading separators of b are dropped, so an absolute b still lands below a: "/a" and "/b" give
// "/a/b".
std::string PathJoin(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    while (!b.empty() && b.front() == kPathDelim) b.remove_prefix(1);
    std::string out = IncludeTrailingPathDelimiter(a);
    out.append(b);
    return out;
}

std::string ExtractFilePath(std::string_view path) {
    const std::size_t p = path.rfind(kPathDelim);
    return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string ExtractFileName(std::string_view path) {
    const std::size_t p = path.rfind(kPathDelim);
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFileExt(std::string_view path) {
    // Searches the name only, so a dot in a folder is not taken: "/a.b/c" has no extension, and
    // "a.tar.gz" gives ".gz".
    const std::string name = ExtractFileName(path);
    const std::size_t p = name.rfind('.');
    return p == std::string::npos ? std::string() : name.substr(p);
}

}  // namespace talvane
