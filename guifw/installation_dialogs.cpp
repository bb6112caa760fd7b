/*
 * Runs the dialogs that list, add and remove installations and set the automatic login. The
 * configuration dialog fills its list from the installation manager, keeps the manager's index
 * with each line and reads the installation again by that index before showing or deleting it. A
 * new installation comes either from a job server's list, where the queue must open, or from a
 * typed location, where a table file must be found. A queue is used in a fixed order: connect a
 * login, initialise, open, use, destroy, disconnect. Errors travel as one chain that ends in
 * Report.
 */
#include "guifw/installation_dialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cctype>
#include <cstring>

#include "database/database.h"
#include "database/system_control.h"
#include "database/table_file.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "guifw/machine_chooser.h"
#include "guifw/timed_dialog.h"
#include "guifw/win_app.h"
#include "jobnet/installation_manager.h"
#include "jobnet/job_queue.h"
#include "jobnet/resource_login.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"
#include "platform/settings/machine_settings.h"
#include "services/error_manager.h"

namespace {

// Installation Configuration.
constexpr std::uint16_t kConfigList = 100, kConfigLocation = 101, kConfigInsert = 102,
                        kConfigDelete = 103, kConfigDefaultLogin = 104;
// New Installation.
constexpr std::uint16_t kNewBrowse = 100, kNewList = 101, kNewDescription = 103, kNewMachine = 104;
// Installation Delete.
constexpr std::uint16_t kDeleteName = 100, kDeleteLocation = 101, kDeleteQueue = 102;
// Default Login.
constexpr std::uint16_t kLoginUser = 200, kLoginPassword = 201, kLoginAgain = 202;
// Data Base Location.
constexpr std::uint16_t kLocationVolume = 100, kLocationPath = 101;

constexpr std::uint32_t kRetypePasswords = 17986;
constexpr std::uint32_t kSysPrefix = 17987;
constexpr std::uint32_t kErrorCaption = 17988;
constexpr std::uint32_t kNoDatabase = 17989;
constexpr std::size_t kDescriptionMax = 128;
// One less than kDescriptionMax, so a description of the full 128 characters loses its last one
// when it becomes an installation's name.
constexpr std::size_t kNameMax = 127;
constexpr std::uint32_t kUncKind = 4;

// Takes null, so callers hand over a chain without testing it first. They treat the chain as gone
// afterwards: none of them frees it or reads it again.
void Report(ERRREC* chain) {
  if (!chain) return;
  if (ZQWinApp* app = ZQWinApp::Current()) {
    app->ReportError(chain);
  } else {
    EHMGR_ReportAndFree(EHMGR_Get(), chain);
  }
}

// A string that is not in the resources comes back empty; the search for the preselected share
// relies on this and is skipped then.
std::string String(std::uint32_t id) {
  return qv::gui::LoadStringResource(static_cast<std::uint16_t>(id)).value_or("");
}

// Null and widgets other than a line edit give an empty text, so callers pass the result of Item
// straight in.
std::string EditText(QWidget* w) {
  if (auto* e = dynamic_cast<QLineEdit*>(w)) return e->text().toStdString();
  return {};
}

// Serves labels and line edits alike, because a template may use either for a text that is only
// shown. Null and other widgets are ignored.
void SetText(QWidget* w, const std::string& text) {
  if (auto* l = dynamic_cast<QLabel*>(w)) l->setText(QString::fromStdString(text));
  if (auto* e = dynamic_cast<QLineEdit*>(w)) e->setText(QString::fromStdString(text));
}

// The wait cursor for a scope.
class WaitCursor {
 public:
  // Begin and End are paired by scope, so the cursor also comes back when a block is left early.
  WaitCursor() {
    if (auto* app = qv::gui::Application::Current()) app->BeginWaitCursor();
  }
  ~WaitCursor() {
    if (auto* app = qv::gui::Application::Current()) app->EndWaitCursor();
  }
};

// The job queue of a location, through a login of the location's machine:
// its description (at most 128 characters) when `description` is given.
ERRREC* ReadQueue(ZQConnectionTable* table, const std::string& path_text,
                  std::string* description) {
  ZQPath location;
  location.SetText(path_text.c_str());
  // The login has to be connected before the queue is opened and must stay so until the queue is
  // destroyed, which sets the order of the steps below.
  ZQResourceLogin login(table);
  login.SetMachineName(qv::location_machine(location).c_str());
  ERRREC* chain = login.Connect();
  if (chain) return chain;
  JOBQ queue;
  // Initialised before the open, so that JOBQ_DestroyQueue can run on every path below, a failed
  // open included.
  JOBQ_InitQueue(&queue);
  chain = JOBQ_OpenQueue(&queue, location.GetPath());
  if (!chain && description) {
    // 129 zeroed bytes: 128 characters and the terminator.
    char text[kDescriptionMax + 1] = {};
    chain = JOBQ_GetQueueDescription(&queue, text);
    if (!chain) *description = text;
  }
  JOBQ_DestroyQueue(&queue);
  // Appended, so an error of the disconnect does not replace an earlier one. If it is the only
  // error, the description has already been filled although the caller gets a chain.
  EH_Append(&chain, login.Disconnect());
  return chain;
}

}  // namespace

namespace qv {

std::string location_machine(const ZQPathBase& location) {
  ZQResourceName resource;
  location.GetResource(resource);
  // Zeroed, so that a resource without a server leaves an empty string and the local machine is
  // chosen.
  char server[RESNAME_SERVER_SIZE] = {};
  resource.GetServer(server, sizeof server);
  return server[0] ? std::string(server) : qv::settings::local_machine_name();
}

}  // namespace qv

void WAPP_OpenInstallationConfig(void*) {
  ZQMgrApp* app = ZQMgrApp::Current();
  if (!app || !app->GetInstallationManager() || !app->GetConnectionTable()) return;
  ZQInstallationConfigDialog dialog(app->GetInstallationManager(), app->GetConnectionTable(),
                                    app->main_frame());
  // The result is not needed: the dialog stores insertions, deletions and the login as they are
  // made, so there is nothing left to save on closing.
  dialog.DoModal();
}

// ---- Installation Configuration ----

ZQInstallationConfigDialog::ZQInstallationConfigDialog(ZQInstallationManager* manager,
                                                       ZQConnectionTable* table, QWidget* parent)
    : qv::gui::Dialog(ZQ_INSTALLATION_CONFIG_TEMPLATE, parent), manager_(manager), table_(table) {
  OnCommand(kConfigInsert, [this] { OnInsert(); });
  OnCommand(kConfigDelete, [this] { OnDelete(); });
  OnCommand(kConfigDefaultLogin, [this] { OnDefaultLogin(); });
}

bool ZQInstallationConfigDialog::OnInitDialog() {
  if (!manager_ || !table_) return false;
  const bool focus = qv::gui::Dialog::OnInitDialog();
  // Connected before the first Refill, which blocks the list's signals and calls OnSelChange
  // itself once the list is complete.
  if (auto* list = ItemAs<QListWidget>(kConfigList))
    QObject::connect(list, &QListWidget::currentRowChanged, this, [this] { OnSelChange(); });
  Refill();
  return focus;
}

// Rebuilds the list and keeps the selection by the manager's index, not by row, because rows shift
// when an installation is added or removed.
void ZQInstallationConfigDialog::Refill() {
  auto* list = ItemAs<QListWidget>(kConfigList);
  if (!list) return;
  QListWidgetItem* current = list->currentItem();
  const bool had = current != nullptr;
  const std::uint32_t remembered = had ? current->data(Qt::UserRole).toUInt() : 0;
  // Without this, clearing the list and setting the row would each run OnSelChange, with a read of
  // the installation every time.
  const QSignalBlocker block(list);
  list->clear();
  ZQCollection items;
  ERRREC* chain = manager_->ListInstallations(&items, 0);
  for (std::uint32_t i = 0; !chain && i < items.GetCount(); ++i) {
    ZQ_INSTALLATION_ITEM item{};
    if ((chain = items.Get(i, &item))) break;
    // The name is terminated by force before it is converted, in case it fills the whole field.
    item.name[sizeof item.name - 1] = '\0';
    auto* line = new QListWidgetItem(QString::fromLocal8Bit(item.name));
    // This index is what GetInstallation and DeleteInstallation are called with later; the row
    // number would not do.
    line->setData(Qt::UserRole, item.index);
    list->addItem(line);
  }
  Report(chain);
  // With indexes 4, 7 and 9 and 7 selected, the line of 7 is selected again wherever it now
  // stands. If 7 was deleted, no line matches and the first one is taken below.
  for (int row = 0; had && row < list->count(); ++row)
    if (list->item(row)->data(Qt::UserRole).toUInt() == remembered) list->setCurrentRow(row);
  if (!list->currentItem() && list->count() > 0) list->setCurrentRow(0);
  // Called by hand since the signals are blocked; it also covers the empty list, where it disables
  // Delete and clears the location.
  OnSelChange();
}

void ZQInstallationConfigDialog::OnSelChange() {
  auto* list = ItemAs<QListWidget>(kConfigList);
  QListWidgetItem* item = list ? list->currentItem() : nullptr;
  QWidget* remove = Item(kConfigDelete);
  if (!item) {
    if (remove) remove->setEnabled(false);
    SetText(Item(kConfigLocation), "");
    return;
  }
  ZQInstallation installation;
  if (ERRREC* err = manager_->GetInstallation(static_cast<int>(item->data(Qt::UserRole).toUInt()),
                                              &installation, 1)) {
    Report(err);
    SetText(Item(kConfigLocation), "");
  } else {
    ZQPath location = installation.Location();
    SetText(Item(kConfigLocation), location.GetText());
  }
  if (remove) remove->setEnabled(true);
}

void ZQInstallationConfigDialog::OnInsert() {
  ZQNewInstallationDialog dialog(manager_, table_, this);
  // The new dialog returns OK only after the manager has accepted the installation, so after any
  // other result the list is still right.
  if (dialog.DoModal() == qv::gui::kIdOk) Refill();
}

void ZQInstallationConfigDialog::OnDelete() {
  auto* list = ItemAs<QListWidget>(kConfigList);
  QListWidgetItem* item = list ? list->currentItem() : nullptr;
  if (!item) return;
  const std::uint32_t index = item->data(Qt::UserRole).toUInt();
  ZQInstallation installation;
  if (ERRREC* err = manager_->GetInstallation(static_cast<int>(index), &installation, 1)) {
    Report(err);
    return;
  }
  ZQPath location = installation.Location();
  ZQInstallationDeleteDialog confirm(ZQ_INSTALLATION_DELETE_TEMPLATE, item->text().toStdString(),
                                     location.GetText(), this);
  // Nothing has been changed up to here, so leaving the question without OK has no effect.
  if (confirm.DoModal() != qv::gui::kIdOk) return;
  ERRREC* chain = nullptr;
  if (confirm.GetDeletePhysicalQueue()) {
    // The queue's database goes first; a running job server refuses it.
    ZQResourceLogin login(table_);
    login.SetMachineName(qv::location_machine(location).c_str());
    chain = login.Connect();
    if (!chain) {
      JOBQ queue;
      JOBQ_InitQueue(&queue);
      chain = JOBQ_OpenQueue(&queue, location.GetPath());
      if (!chain) chain = JOBQ_DeleteQueue(&queue);
      JOBQ_DestroyQueue(&queue);
      EH_Append(&chain, login.Disconnect());
    }
  }
  // The entry goes last and only when the chain is empty. An error with the queue, or in the
  // disconnect after it, keeps the installation in the list.
  if (!chain) chain = manager_->DeleteInstallation(index);
  if (chain) {
    Report(chain);
    return;
  }
  Refill();
}

void ZQInstallationConfigDialog::OnDefaultLogin() {
  ZQDefaultLoginDialog dialog(manager_, table_, this);
  dialog.DoModal();
}

// ---- New Installation ----

ZQNewInstallationDialog::ZQNewInstallationDialog(ZQInstallationManager* manager,
                                                 ZQConnectionTable* table, QWidget* parent)
    : qv::gui::Dialog(ZQ_NEW_INSTALLATION_TEMPLATE, parent), manager_(manager), table_(table) {
  OnCommand(kNewBrowse, [this] { OnBrowse(); });
}

bool ZQNewInstallationDialog::OnInitDialog() {
  qv::gui::Dialog::OnInitDialog();
  if (auto* list = ItemAs<QComboBox>(kNewList))
    QObject::connect(list, &QComboBox::currentIndexChanged, this, [this] { OnSelChange(); });
  // Browse comes first because the list is empty, and no description is read, until a machine has
  // been chosen.
  if (QWidget* browse = Item(kNewBrowse)) browse->setFocus();
  return false;
}

void ZQNewInstallationDialog::OnBrowse() {
  char machine[ZQ_MACHINE_SIZE] = {};
  // Any result but 1 leaves the machine, the list and the description as they were.
  if (WAPP_ChooseMachine(machine) != 1) return;
  SetText(Item(kNewMachine), machine);
  auto* list = ItemAs<QComboBox>(kNewList);
  if (!list) return;
  ERRREC* chain = nullptr;
  {
    WaitCursor wait;
    // A combo box makes its first added item current and signals it. Unblocked, that would log in
    // and open a queue while the list is still being filled.
    const QSignalBlocker block(list);
    list->clear();
    ZQCollection paths;
    chain = manager_->ListServerInstallations(machine, &paths);
    for (std::uint32_t i = 0; !chain && i < paths.GetCount(); ++i) {
      char path[1024] = {};
      if ((chain = paths.Get(i, path))) break;
      path[sizeof path - 1] = '\0';
      list->addItem(QString::fromLocal8Bit(path));
    }
    list->setCurrentIndex(list->count() > 0 ? 0 : -1);
  }
  if (list->count() > 0) {
    list->setFocus();
  } else if (QWidget* browse = Item(kNewBrowse)) {
    browse->setFocus();
  }
  // Stands in for the blocked signal and reads the description of the first line, or clears the
  // description when the list is empty.
  OnSelChange();
  // Reported last, after the list has been filled with the lines read before the error and the
  // focus has been set.
  Report(chain);
}

void ZQNewInstallationDialog::OnSelChange() {
  // Cleared first, so that a queue that cannot be read does not keep the description of the line
  // selected before.
  SetText(Item(kNewDescription), "");
  auto* list = ItemAs<QComboBox>(kNewList);
  if (EditText(Item(kNewMachine)).empty() || !list || list->currentIndex() < 0) return;
  std::string description;
  if (ERRREC* err = ReadQueue(table_, list->currentText().toStdString(), &description)) {
    Report(err);
    return;
  }
  SetText(Item(kNewDescription), description);
}

// Adds the selected line, or asks for a location when a machine is chosen but no line is. The
// result starts as Cancel and becomes OK only after AddInstallation succeeds, so the dialog closes
// with Cancel after an error or when neither a line nor a machine is there.
void ZQNewInstallationDialog::OnOK() {
  int result = qv::gui::kIdCancel;
  auto* list = ItemAs<QComboBox>(kNewList);
  const std::string machine = EditText(Item(kNewMachine));
  ERRREC* chain = nullptr;
  if (list && list->currentIndex() >= 0) {
    const std::string path = list->currentText().toStdString();
    std::string description;
    // The queue is read again and not taken from the description on show: this read is the proof
    // that the queue opens, and its error stops the insertion.
    chain = ReadQueue(table_, path, &description);
    if (!chain) {
      if (description.size() > kNameMax) description.resize(kNameMax);
      ZQPath location;
      location.SetText(path.c_str());
      chain = manager_->AddInstallation(location, description.c_str(), nullptr);
      if (!chain) result = qv::gui::kIdOk;
    }
  } else if (!machine.empty()) {
    ZQDataBaseLocationDialog where(machine, table_, this);
    if (where.DoModal() == qv::gui::kIdOk) {
      ZQPath location;
      where.GetLocation(location);
      // No queue was read on this way, so there is no description, and the location's own text,
      // cut to 127 bytes, serves as the name.
      std::string name = location.GetText();
      if (name.size() > kNameMax) name.resize(kNameMax);
      chain = manager_->AddInstallation(location, name.c_str(), nullptr);
      if (!chain) result = qv::gui::kIdOk;
    }
  }
  Report(chain);
  EndDialog(result);
}

// ---- Installation Delete ----

ZQInstallationDeleteDialog::ZQInstallationDeleteDialog(std::uint16_t template_id,
                                                       const std::string& name,
                                                       const std::string& location, QWidget* parent)
    : qv::gui::Dialog(template_id, parent), name_(name), location_(location) {}

bool ZQInstallationDeleteDialog::OnInitDialog() {
  if (!Item(kDeleteName) || !Item(kDeleteLocation)) return false;
  const bool focus = qv::gui::Dialog::OnInitDialog();
  SetText(Item(kDeleteName), name_);
  SetText(Item(kDeleteLocation), location_);
  return focus;
}

void ZQInstallationDeleteDialog::OnOK() {
  // The choice stays 0 when the template has no such button, so the caller then removes the entry
  // alone.
  if (auto* box = dynamic_cast<QAbstractButton*>(Item(kDeleteQueue)))
    delete_queue_ = box->isChecked() ? 1 : 0;
  EndDialog(qv::gui::kIdOk);
}

// ---- Default Login ----

ZQDefaultLoginDialog::ZQDefaultLoginDialog(ZQInstallationManager* manager, ZQConnectionTable* table,
                                           QWidget* parent)
    : qv::gui::Dialog(ZQ_DEFAULT_LOGIN_TEMPLATE, parent), manager_(manager), table_(table) {}

ZQDefaultLoginDialog::~ZQDefaultLoginDialog() {
  // The controls still exist here: a derived destructor runs before the base class deletes its
  // child widgets.
  for (std::uint16_t id : {kLoginPassword, kLoginAgain})
    if (auto* e = ItemAs<QLineEdit>(id)) e->clear();
}

bool ZQDefaultLoginDialog::OnInitDialog() {
  auto* user = ItemAs<QLineEdit>(kLoginUser);
  auto* password = ItemAs<QLineEdit>(kLoginPassword);
  auto* again = ItemAs<QLineEdit>(kLoginAgain);
  if (!manager_ || !table_ || !user || !password || !again) return false;
  const bool focus = qv::gui::Dialog::OnInitDialog();
  // The limits leave room for the terminator. They count characters while the buffers hold bytes,
  // so OnOK cuts the converted text once more.
  user->setMaxLength(static_cast<int>(ZQ_USER_SIZE) - 1);
  password->setMaxLength(static_cast<int>(ZQ_PASSWORD_SIZE) - 1);
  again->setMaxLength(static_cast<int>(ZQ_PASSWORD_SIZE) - 1);
  char name[ZQ_USER_SIZE] = {};
  char secret[ZQ_PASSWORD_SIZE] = {};
  if (ERRREC* err = manager_->GetAutoLogin(name, secret)) {
    Report(err);
  } else {
    user->setText(QString::fromLocal8Bit(name));
    password->setText(QString::fromLocal8Bit(secret));
    // Both password fields get the stored value, so pressing OK without a change passes the
    // comparison.
    again->setText(QString::fromLocal8Bit(secret));
  }
  qv::wipe(secret, sizeof secret);
  return focus;
}

void ZQDefaultLoginDialog::OnOK() {
  char user[ZQ_USER_SIZE] = {};
  char password[ZQ_PASSWORD_SIZE] = {};
  char again[ZQ_PASSWORD_SIZE] = {};
  auto read = [this](std::uint16_t id, char* out, std::size_t size) {
    auto* e = ItemAs<QLineEdit>(id);
    QByteArray bytes = e ? e->text().toUpper().toLocal8Bit() : QByteArray();
    // At most size - 1 bytes are copied into a zeroed buffer, so the text stays terminated: a
    // buffer of 9 takes 8 bytes and keeps its last zero.
    const std::size_t n = std::min(static_cast<std::size_t>(bytes.size()), size - 1);
    std::memcpy(out, bytes.constData(), n);
    qv::wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
  };
  read(kLoginUser, user, sizeof user);
  read(kLoginPassword, password, sizeof password);
  read(kLoginAgain, again, sizeof again);
  const bool same = std::strcmp(password, again) == 0;
  if (same) {
    // The connection table follows only after the manager has stored the login, so a failed store
    // leaves the table's default login unchanged.
    if (ERRREC* err = manager_->SetAutoLogin(user, password)) {
      Report(err);
    } else {
      table_->SetUserPassword(user, password);
    }
  }
  // Wiped before the message box, which waits for the user. The comparison's result was kept in a
  // variable because the buffers are empty from here on.
  qv::wipe(password, sizeof password);
  qv::wipe(again, sizeof again);
  if (!same) {
    qv::gui::MessageBox(this, String(kRetypePasswords), "", 0x30);
    return;
  }
  EndDialog(qv::gui::kIdOk);
}

// ---- Data Base Location ----

ZQDataBaseLocationDialog::ZQDataBaseLocationDialog(const std::string& machine,
                                                   ZQConnectionTable* table, QWidget* parent)
    : qv::gui::Dialog(ZQ_DATABASE_LOCATION_TEMPLATE, parent),
      machine_(machine),
      table_(table),
      login_(std::make_unique<ZQResourceLogin>(table)) {
  login_->SetMachineName(machine_.c_str());
}

ZQDataBaseLocationDialog::~ZQDataBaseLocationDialog() { Disconnect(); }

void ZQDataBaseLocationDialog::GetLocation(ZQPathBase& path) const {
  PATH_Copy(location_.GetPath(), path.GetPath());
}

void ZQDataBaseLocationDialog::EndSoon(int code) {
  // The dialog is the timer's context object, so the call is dropped if the dialog is destroyed
  // before the event loop reaches it.
  QTimer::singleShot(0, this, [this, code] { EndDialog(code); });
}

void ZQDataBaseLocationDialog::Disconnect() {
  // OnOK, OnCancel and the destructor all come here. The flag is cleared before the call, so one
  // successful connect gets one disconnect.
  if (!connected_) return;
  connected_ = false;
  Report(login_->Disconnect());
}

bool ZQDataBaseLocationDialog::OnInitDialog() {
  const bool focus = qv::gui::Dialog::OnInitDialog();
  ZQ_CentreOnParent(*this);
  if (ERRREC* err = login_->Connect()) {
    // Not known to this machine yet: the user logs in (in upper case).
    EH_Delete(err);
    if (login_->AskLogin(1) != 1) {
      EndSoon(qv::gui::kIdCancel);
      return focus;
    }
    if (ERRREC* again = login_->Connect()) {
      Report(again);
      EndSoon(qv::gui::kIdCancel);
      return focus;
    }
  }
  // Set only after a successful connect, so the early exits above lead to no disconnect. The exits
  // below leave it to the destructor.
  connected_ = true;
  auto* volumes = ItemAs<QComboBox>(kLocationVolume);
  ZQCollection shares;
  if (ERRREC* err = table_->ListShares(login_.get(), &shares)) {
    Report(err);
    EndSoon(qv::gui::kIdCancel);
    return focus;
  }
  if (!volumes) return focus;
  for (std::uint32_t i = 0; i < shares.GetCount(); ++i) {
    // Up to 30 characters and the terminator.
    char name[31] = {};
    if (ERRREC* err = shares.Get(i, name)) {
      Report(err);
      EndSoon(qv::gui::kIdCancel);
      return focus;
    }
    name[sizeof name - 1] = '\0';
    volumes->addItem(QString::fromLocal8Bit(name));
  }
  // The share whose name begins with "SYS", looked for from the second line
  // round to the first.
  const QString prefix = QString::fromStdString(String(kSysPrefix));
  const int n = volumes->count();
  // With 3 shares the rows tried are 1, 2, 0; with none the loop does not run, so there is no
  // division by zero. An empty prefix would match any name and is excluded.
  for (int k = 1; k <= n && !prefix.isEmpty(); ++k) {
    const int row = k % n;
    if (volumes->itemText(row).startsWith(prefix, Qt::CaseInsensitive)) {
      volumes->setCurrentIndex(row);
      break;
    }
  }
  return focus;
}

void ZQDataBaseLocationDialog::OnOK() {
  path_text_ = EditText(Item(kLocationPath));
  auto* volumes = ItemAs<QComboBox>(kLocationVolume);
  const std::string volume =
      volumes && volumes->currentIndex() >= 0 ? volumes->currentText().toStdString() : "";
  ZQResourceName resource;
  resource.Set(machine_.c_str(), volume.c_str(), nullptr, kUncKind);
  // After Retry the same dialog comes here again, so what the previous attempt left is cleared
  // before the resource and the path are set.
  location_.Clear();
  location_.SetResource(resource);
  // The path lies below the share's root whether or not it was typed with
  // its leading separator.
  const bool rooted = !path_text_.empty() && (path_text_[0] == '\\' || path_text_[0] == '/');
  // "DATA\\Q" becomes "\\DATA\\Q", "/data" stays as typed, and an empty path stays empty.
  location_.SetPath(((rooted || path_text_.empty() ? "" : "\\") + path_text_).c_str());
  int found = 0;
  ERRREC* chain = nullptr;
  {
    // The cursor's scope ends with this block, before a message or the question can open.
    WaitCursor wait;
    CDB* db = CDB_New(PATH_Clone(location_.GetPath()), "4.0a", -1, ".KVB");
    // Without a database object there is neither an error nor a find, which leads to the same
    // question as a path without table files.
    chain = db ? DB_ForAnyTable(db, DBFILE_Exists, &found) : nullptr;
    DB_Free(db);
  }
  if (chain) {
    Report(chain);
    Disconnect();
    EndDialog(qv::gui::kIdCancel);
    return;
  }
  if (found) {
    Disconnect();
    EndDialog(qv::gui::kIdOk);
    return;
  }
  // Retry (4) or Cancel (2), with the stop icon.
  if (qv::gui::MessageBox(this, String(kNoDatabase), String(kErrorCaption), 0x15) ==
      qv::gui::kIdCancel) {
    // Retry skips this: the dialog stays open and connected, so the user can correct the path and
    // press OK again.
    Disconnect();
    EndDialog(qv::gui::kIdCancel);
  }
}

void ZQDataBaseLocationDialog::OnCancel() {
  Disconnect();
  EndDialog(qv::gui::kIdCancel);
}
