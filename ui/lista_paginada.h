// A grid whose rows are read a page at a time: the first page as the list is opened or searched,
// the next one as the end of the list comes into view, by the scroll bar or the keyboard. What a
// list costs to open then doesn't follow the number of rows it could show.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class QObject;
class QTableWidget;

namespace talvane {

// What a list tells of what it read: "30 OS listadas; as seguintes aparecem ao rolar a lista." while
// there may be more, else "12 OS encontrada(s).", with `oQue` the rows' name.
std::string TextoDaListagem(std::size_t linhas, bool mais, const char* oQue);

// Follows the grid's scroll bar and asks for the next page when its end is in view.
class TPaginasDaGrade {
public:
    // `carregar` reads and shows the next page; an error of it goes to `falha`, and the list then
    // stops loading pages until it is listed again.
    TPaginasDaGrade(QTableWidget* grade, std::function<void()> carregar,
                    std::function<void(const std::string&)> falha);
    ~TPaginasDaGrade();
    TPaginasDaGrade(const TPaginasDaGrade&) = delete;
    TPaginasDaGrade& operator=(const TPaginasDaGrade&) = delete;

    // The next page, out of the signal that asked for it, when there may be one and the end of the
    // list is in view; nothing while the grid is not shown.
    void Pedir();

protected:
    QTableWidget* FGrade;
    bool FMais = false;  // the last page read was full: there may be more

private:
    std::function<void()> FCarregar;
    std::function<void(const std::string&)> FFalha;
    bool FPedida = false;
    // What the scroll bar's signals and the page asked for are bound to: they go with the list.
    std::unique_ptr<QObject> FContexto;
};

// The rows themselves: `T` is the list's item, told apart by its `chave` (its id).
template <class T>
class TListaPaginada : public TPaginasDaGrade {
public:
    // Up to `limite` rows of what `filtro` finds, after the first `inicio`.
    using TLeitor = std::function<std::vector<T>(const std::string& filtro, int limite, int inicio)>;

    // `acrescentar(de)` writes the grid's rows of the items from `de` on, the new page's.
    TListaPaginada(QTableWidget* grade, int pagina, TLeitor ler, std::function<int(const T&)> chave,
                   std::function<void(std::size_t de)> acrescentar, std::function<void(const std::string&)> falha)
        : TPaginasDaGrade(grade, [this] { CarregarMais(); }, std::move(falha)),
          FPagina(pagina),
          FLer(std::move(ler)),
          FChave(std::move(chave)),
          FAcrescentar(std::move(acrescentar)) {}

    const std::vector<T>& Itens() const { return FItens; }
    bool TemMais() const { return FMais; }

    // The first page of what `filtro` finds. On an error the list keeps what it had.
    void Listar(const std::string& filtro) { Ler(filtro, FPagina); }
    // The list again with its filter, as far as it had been read (a page at least), so that a
    // refresh after an action leaves the user where they were.
    void Reler() {
        const int lidas = static_cast<int>(FLidas);
        Ler(FFiltro, std::max(FPagina, (lidas + FPagina - 1) / FPagina * FPagina));
    }
    // The row of the item whose key is `chave`, or -1.
    int Linha(int chave) const {
        for (std::size_t i = 0; i < FItens.size(); ++i)
            if (FChave(FItens[i]) == chave) return static_cast<int>(i);
        return -1;
    }

private:
    void Ler(const std::string& filtro, int limite) {
        ++FLeitura;
        std::vector<T> itens = FLer(filtro, limite, 0);
        FItens = std::move(itens);
        FFiltro = filtro;
        FLidas = FItens.size();
        FMais = FLidas == static_cast<std::size_t>(limite);
        FChaves.clear();
        for (const T& i : FItens) FChaves.insert(FChave(i));
    }

    void CarregarMais() {
        if (!FMais) return;
        const unsigned leitura = FLeitura;
        std::vector<T> pagina = FLer(FFiltro, FPagina, static_cast<int>(FLidas));
        // Listed again while the page was read (the window runs meanwhile): it belongs to no list.
        if (leitura != FLeitura) return;
        FMais = pagina.size() == static_cast<std::size_t>(FPagina);
        FLidas += pagina.size();
        // A row that another station added since the first page moves the rest down by one: it is
        // not shown twice.
        const std::size_t de = FItens.size();
        for (T& i : pagina)
            if (FChaves.insert(FChave(i)).second) FItens.push_back(std::move(i));
        FAcrescentar(de);
    }

    const int FPagina;
    TLeitor FLer;
    std::function<int(const T&)> FChave;
    std::function<void(std::size_t)> FAcrescentar;
    std::vector<T> FItens;
    std::unordered_set<int> FChaves;
    std::string FFiltro;
    std::size_t FLidas = 0;  // rows read so far, the next page's start
    unsigned FLeitura = 0;   // how many times the list was read from its start
};

}  // namespace talvane
