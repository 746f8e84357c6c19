// Where the user says how to reach the Firebird database, tests the settings by connecting and
// saves them in "database.ini".
#pragma once

#include <QDialog>

#include <memory>

#include "app/services/banco_tela.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace talvane {

class TNFSeDatabase;

class TFrmNFSeConfigConexao : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSeConfigConexao(QWidget* owner = nullptr);
    ~TFrmNFSeConfigConexao() override;

    // The settings as typed on the screen.
    TNFSeDBConnectionConfig LerTela() const;

    // The form's own connection, used only by the test.
    TNFSeDatabase& Database() { return *database_; }

public slots:
    void btnConectarClick();
    void btnSalvarClick();
    void btn_OpenFileDBClick();

private:
    void FormCreate();

    TBancoTela database_;
    QLineEdit* edtDatabase = nullptr;
    QPushButton* btn_OpenFileDB = nullptr;
    QLineEdit* edtUserName = nullptr;
    QLineEdit* edtPassword = nullptr;
    QLineEdit* edtServer = nullptr;
    QLineEdit* edtPort = nullptr;
    QPushButton* btnConectar = nullptr;
    QPushButton* btnSalvar = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
};

// Shows the connection form modally, without an owner, and frees it when it closes.
void AbrirConfiguracaoConexao();

}  // namespace talvane
