/*
 * Asks for a login name and password in a modal dialog, and puts this dialog and the installation
 * picker behind the interface that jobnet calls. A request runs from ZQGuiDialogs through Ask,
 * which builds the dialog, lets OnOK read the edits into the member buffers, and then copies those
 * out. The shared parent is read when a dialog is constructed, so setting it later does not affect
 * that dialog.
 */
#include "guifw/login_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <cctype>
#include <cstring>
#include <string>

#include "guifw/list_picker.h"
#include "jobnet/resource_login.h"

namespace {

constexpr int kLoginMax = 256;
constexpr int kPasswordMax = 128;

// QPointer turns null when the widget is destroyed, so later dialogs get no parent instead of a
// dangling one.
QPointer<QWidget>& DefaultParent() {
  static QPointer<QWidget> parent;
  return parent;
}

void Upper(char* text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char* p = text; *p; ++p)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

// size must be at least 1, as one byte goes to the terminator: with size 4, "abcdef" becomes
// "abc".
void CopyCut(char* out, std::size_t size, const char* text) {
  std::size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The text of a line edit into a buffer; the transient copies are wiped.
void ReadEdit(QLineEdit* edit, char* out, std::size_t size) {
  QByteArray bytes = edit ? edit->text().toLocal8Bit() : QByteArray();
  CopyCut(out, size, bytes.constData());
  qv::wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

void WAPP_SetDefaultParent(QWidget* window) { DefaultParent() = window; }
QWidget* WAPP_GetDefaultParent() { return DefaultParent().data(); }

// The machine pointer is kept as given, so its text must stay valid until OnInitDialog has shown
// it.
ZQLoginDialog::ZQLoginDialog(const char* machine, const char* login_name, int upper_case)
    : qv::gui::Dialog(ZQ_LOGIN_TEMPLATE, WAPP_GetDefaultParent()),
      machine_(machine),
      upper_case_(upper_case) {
  CopyCut(login_, sizeof login_, login_name ? login_name : "");
  if (upper_case_) Upper(login_);
}

// Runs after Cancel too, when neither OnOK nor TakePassword has cleared anything.
ZQLoginDialog::~ZQLoginDialog() {
  qv::wipe(password_, sizeof password_);
  if (auto* e = ItemAs<QLineEdit>(ZQ_LOGIN_PASSWORD)) e->clear();
}

bool ZQLoginDialog::OnInitDialog() {
  auto* machine = ItemAs<QLabel>(ZQ_LOGIN_MACHINE);
  auto* name = ItemAs<QLineEdit>(ZQ_LOGIN_NAME);
  auto* password = ItemAs<QLineEdit>(ZQ_LOGIN_PASSWORD);
  // Tested before anything is filled in, so initialised_ stays false when a control is missing.
  if (!machine || !name || !password) return false;
  qv::gui::Dialog::OnInitDialog();
  machine->setText(QString::fromLocal8Bit(machine_ ? machine_ : ""));
  name->setText(QString::fromLocal8Bit(login_));
  name->setMaxLength(kLoginMax);
  password->setMaxLength(kPasswordMax);
  name->setFocus();
  initialised_ = true;
  return false;  // the focus is set
}

void ZQLoginDialog::OnOK() {
  ReadEdit(ItemAs<QLineEdit>(ZQ_LOGIN_NAME), login_, kLoginMax + 1);
  auto* password = ItemAs<QLineEdit>(ZQ_LOGIN_PASSWORD);
  ReadEdit(password, password_, kPasswordMax + 1);
  if (password) password->clear();
  if (upper_case_) {
    Upper(login_);
    Upper(password_);
  }
  EndDialog(qv::gui::kIdOk);
}

void ZQLoginDialog::TakePassword(char* out, std::size_t size) {
  CopyCut(out, size, password_);
  qv::wipe(password_, sizeof password_);
}

int ZQLoginDialog::Ask(const char* machine, char* login_name, char* password, int upper_case) {
  ZQLoginDialog dialog(machine, login_name, upper_case);
  if (dialog.DoModal() != qv::gui::kIdOk) return 0;
  CopyCut(login_name, WAPP_USER_SIZE, dialog.LoginName());
  dialog.TakePassword(password, WAPP_PASSWORD_SIZE);
  return 1;
}

int ZQGuiDialogs::AskLogin(const char* machine, char* user, char* password, int upper_case) {
  return ZQLoginDialog::Ask(machine, user, password, upper_case);
}

int ZQGuiDialogs::ChooseInstallation(ZQInstallationManager* manager) {
  return ZQChooseInstallation(manager);
}

void WAPP_InstallGuiDialogs() {
  // Static, because the pointer handed over must stay valid after this function returns.
  static ZQGuiDialogs dialogs;
  WAPP_SetDialogs(&dialogs);
}
