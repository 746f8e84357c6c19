#include "ui/schemas_publicados.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "platform/files.h"

namespace talvane {

namespace fs = std::filesystem;

namespace {

const QString kRaiz = QStringLiteral(":/schemas");

// The carried packages' folders, relative to the schema folder: the production package at
// "PadraoNacional/<version>", each other package in a folder of its own holding the same layout
// (both packages of 2026 say versao="1.01" and use the same file names).
const char* const kPacotes[] = {"PadraoNacional", "ProducaoRestrita-20261020/PadraoNacional"};

bool TemSchema(const fs::path& pasta) {
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        if (it->path().extension() == ".xsd") return true;
    return false;
}

// Copies the carried files of `relativa` into `destino` (an existing folder), each written aside and
// renamed into place.
void Copiar(const std::string& relativa, const fs::path& destino) {
    QDirIterator it(kRaiz + "/" + QString::fromStdString(relativa), QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("Schema embutido ilegivel: " + f.fileName().toStdString());
        const QByteArray bytes = f.readAll();
        const fs::path alvo = destino / it.fileName().toStdString();
        const fs::path temp = destino / ("." + it.fileName().toStdString() + ".tmp");
        WriteFileBytes(temp.string(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        std::error_code ec;
        fs::rename(temp, alvo, ec);
        if (ec) {
            fs::remove(temp, ec);
            throw std::runtime_error("Nao foi possivel gravar o schema " + alvo.string());
        }
    }
}

}  // namespace

std::vector<std::string> VersoesSchemasPublicados() {
    std::vector<std::string> r;
    for (const char* pacote : kPacotes) {
        const QString raiz = kRaiz + "/" + pacote;
        for (const QString& v : QDir(raiz).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            r.push_back(std::string(pacote) + "/" + v.toStdString());
    }
    return r;
}

std::vector<std::string> InstalarSchemasPublicados(const std::string& pastaSchemas) {
    std::vector<std::string> instaladas;
    if (pastaSchemas.empty()) return instaladas;
    for (const std::string& relativa : VersoesSchemasPublicados()) {
        const fs::path pasta = fs::path(pastaSchemas) / relativa;
        const fs::path base = pasta.parent_path();
        const std::string versao = pasta.filename().string();
        std::error_code ec;
        if (fs::is_directory(pasta, ec)) {
            if (TemSchema(pasta)) continue;  // the user's package (or ours, already there)
            Copiar(relativa, pasta);
        } else if (fs::exists(fs::symlink_status(pasta, ec))) {
            continue;  // something else of the user's under that name
        } else {
            if (!ForceDirectories(base.string())) throw std::runtime_error("Nao foi possivel criar a pasta " + base.string());
            const fs::path temp = base / ("." + versao + ".tmp-" + std::to_string(::getpid()));
            fs::remove_all(temp, ec);
            if (!fs::create_directory(temp, ec) || ec) throw std::runtime_error("Nao foi possivel criar a pasta " + temp.string());
            try {
                Copiar(relativa, temp);
            } catch (...) {
                fs::remove_all(temp, ec);
                throw;
            }
            fs::rename(temp, pasta, ec);
            if (ec) {
                fs::remove_all(temp, ec);
                if (TemSchema(pasta)) continue;  // another instance was quicker
                throw std::runtime_error("Nao foi possivel gravar os schemas em " + pasta.string());
            }
        }
        instaladas.push_back(relativa);
    }
    return instaladas;
}

}  // namespace talvane
