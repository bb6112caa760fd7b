/*
 * Runs the modal dialogs through which the protected-resource list is edited. A caller sets a
 * dialog's members, and OnInitDialog then fills the controls, for the agent, target and volume
 * choosers by asking the network and showing the names found. OnOK leaves the choice in members to
 * be read after DoModal returns. A chooser that has nothing to offer reports why if it can and
 * queues its own cancellation. The attributes and migration dialogs instead change a database
 * record through its buffer and write it themselves. Passwords are held in strings that are
 * overwritten before they are dropped.
 */
#include "resmgr/list_dialogs.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <cstring>

#include "database/device_records.h"
#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/resource_name.h"
#include "guifw/machine_chooser.h"
#include "guifw/win_app.h"
#include "jobnet/resource_login.h"
#include "jobnet/sms_session.h"
#include "jobnet/target_resource.h"
#include "platform/byte_codec.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"
#include "resmgr/dialog_support.h"
#include "resmgr/job_dialogs.h"
#include "resmgr/list_commands.h"
#include "resmgr/res_doc.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

using namespace zqres_list;

using qv::resdlg::Report;
using qv::resdlg::String;
using qv::resdlg::WaitCursor;

// The busy state of the program while an agent is asked.
struct Busy {
  // Tied to scope, so the busy state is left on every way out of the block, early returns
  // included. A program without a current host just skips it.
  Busy() {
    if (ZQResDocHost* host = ZQResDocHost::Current()) host->EnterBusy();
  }
  ~Busy() {
    if (ZQResDocHost* host = ZQResDocHost::Current()) host->LeaveBusy();
  }
};

void wipe(std::string* secret) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead
  // store just before the clear.
  volatile char* p = secret->data();
  for (std::size_t i = 0; i < secret->size(); ++i) p[i] = 0;
  secret->clear();
}

// The texts of a listing (fixed-size, zero-padded elements); the listing
// is freed.
std::vector<std::string> take_names(CL* list) {
  // The collection takes over the listing, so callers must not use or free the pointer after this
  // call.
  const ZQCollection owned(list, 1);
  return ZQ_CollectionTexts(owned);
}

// Returns null when the dialog has no such list box, which callers treat as a failure. It also
// takes the focus, which is why the OnInitDialog methods that use it return false instead of the
// base class's answer.
QListWidget* FillList(qv::gui::Dialog& d, std::uint16_t id, const std::vector<std::string>& names,
                      bool sorted) {
  auto* list = d.ItemAs<QListWidget>(id);
  if (!list) return nullptr;
  // Sorting is switched on before the names go in, so row 0 below is the first name in sorted
  // order, not the first one received.
  list->setSortingEnabled(sorted);
  for (const std::string& n : names) list->addItem(QString::fromStdString(n));
  if (list->count() > 0) list->setCurrentRow(0);
  list->setFocus();
  return list;
}

void OnDoubleClick(qv::gui::Dialog& d, std::uint16_t id, const std::function<void()>& ok) {
  if (auto* list = d.ItemAs<QListWidget>(id)) {
    // The dialog is the context object of the connection, so Qt drops it when the dialog is
    // destroyed and the captured handler cannot run later.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &d, [ok] { ok(); });
    // Enter in the list, which keeps it from the default button, is OK too.
    QObject::connect(list, &QListWidget::itemActivated, &d, [ok] { ok(); });
  }
}

// An empty string stands both for a missing list box and for no current line; callers need not
// tell them apart.
std::string Current(const qv::gui::Dialog& d, std::uint16_t id) {
  auto* list = d.ItemAs<QListWidget>(id);
  if (!list || !list->currentItem()) return {};
  return list->currentItem()->text().toStdString();
}

void SetLabel(const qv::gui::Dialog& d, std::uint16_t id, const std::string& text) {
  if (auto* label = d.ItemAs<QLabel>(id)) label->setText(QString::fromStdString(text));
}

bool IsChecked(const qv::gui::Dialog& d, std::uint16_t id) {
  auto* b = d.ItemAs<QAbstractButton>(id);
  return b && b->isChecked();
}

void SetCheck(const qv::gui::Dialog& d, std::uint16_t id, bool on) {
  if (auto* b = d.ItemAs<QAbstractButton>(id)) b->setChecked(on);
}

void EnableItem(const qv::gui::Dialog& d, std::uint16_t id, bool on) {
  if (QWidget* w = d.Item(id)) w->setEnabled(on);
}

// Ends the dialog as cancelled, with the message or the error first.
void Decline(qv::gui::Dialog* d, ERRREC* err, const std::string& message = {}) {
  // The error comes before the message, and the cancellation is queued last, after both have been
  // shown.
  Report(err);
  if (!message.empty()) qv::gui::MessageBox(d, message, "", 0x30);
  RESMGR_CancelLater(d);
}

// Offers the names of a listing in the list box (sorted, the first one
// current); a listing that failed or found nothing, or a list box that is
// missing, ends the dialog as cancelled.
void Offer(qv::gui::Dialog* d, std::uint16_t id, const std::vector<std::string>& names,
           ERRREC* err) {
  QListWidget* box = FillList(*d, id, names, true);
  // Three cases end here: an error is reported, a missing list box gives its own message, and an
  // empty listing without an error closes the dialog with no message at all.
  if (err || !box || names.empty()) Decline(d, err, box ? std::string() : String(kListBoxFailed));
}

// The list's current name into *chosen; false when there is none (the
// dialog stays).
bool TakeChoice(const qv::gui::Dialog& d, std::uint16_t id, std::string* chosen) {
  *chosen = Current(d, id);
  return !chosen->empty();
}

}  // namespace

void RESMGR_CancelLater(qv::gui::Dialog* dialog) {
  // Offer and Decline run inside OnInitDialog, before the dialog's event loop has started. The
  // queued call waits for that loop, so EndDialog takes effect after initialisation has returned.
  QMetaObject::invokeMethod(
      dialog, [dialog] { dialog->EndDialog(qv::gui::kIdCancel); }, Qt::QueuedConnection);
}

// ---- Choose an Agent ----

ZQChooseAgentDialog::ZQChooseAgentDialog(QWidget* parent) : qv::gui::Dialog(kChooseAgent, parent) {}

bool ZQChooseAgentDialog::OnInitDialog() {
  qv::gui::Dialog::OnInitDialog();
  OnDoubleClick(*this, 20070, [this] { OnOK(); });
  SetLabel(*this, 20090, machine);
  CL* list = nullptr;
  ERRREC* err = nullptr;
  {
    // The inner block ends the busy state before Offer, which may open a message box and wait for
    // the operator.
    Busy busy;
    // The agents of the machine are named after it.
    const std::string pattern = machine + ".*";
    // For a machine called SRV1 the pattern is "SRV1.*", so agents of other machines are left out
    // of the listing.
    err = XJSM_ListTsas(session, pattern.c_str(), &list);
  }
  Offer(this, 20070, take_names(list), err);
  return false;
}

// With no current line OK does nothing and the dialog stays open; chosen is then empty.
void ZQChooseAgentDialog::OnOK() {
  if (TakeChoice(*this, 20070, &chosen)) EndDialog(qv::gui::kIdOk);
}

// ---- Choose a Target ----

ZQChooseTargetDialog::ZQChooseTargetDialog(QWidget* parent)
    : qv::gui::Dialog(kChooseTarget, parent) {}

bool ZQChooseTargetDialog::OnInitDialog() {
  qv::gui::Dialog::OnInitDialog();
  OnDoubleClick(*this, 20068, [this] { OnOK(); });
  SetLabel(*this, 20091, agent);
  CL* list = nullptr;
  ERRREC* err = nullptr;
  {
    Busy busy;
    SMTSACONN* conn = nullptr;
    err = XJSM_OpenTsa(session, agent.c_str(), &conn);
    if (!err) err = XJSM_ListTargetServices(conn, "*", &list);
    // Closed whenever a connection was handed out, even if the listing failed. The error of
    // closing is dropped so that it does not hide or replace the one from the listing.
    if (conn) EH_Delete(XJSM_CloseTsa(session, conn));
  }
  Offer(this, 20068, take_names(list), err);
  return false;
}

void ZQChooseTargetDialog::OnOK() {
  if (TakeChoice(*this, 20068, &chosen)) EndDialog(qv::gui::kIdOk);
}

// ---- Configure Login for Target Service ----

ZQTargetLoginDialog::ZQTargetLoginDialog(QWidget* parent) : qv::gui::Dialog(kTargetLogin, parent) {
  OnCommand(20192, [this] { OnUseDefault(); });
}

ZQTargetLoginDialog::~ZQTargetLoginDialog() { wipe(&password_); }

bool ZQTargetLoginDialog::OnInitDialog() {
  const bool focus = qv::gui::Dialog::OnInitDialog();
  if (auto* edit = ItemAs<QLineEdit>(20064)) {
    edit->setMaxLength(128);
    edit->setEchoMode(QLineEdit::Password);
  }
  if (auto* edit = ItemAs<QLineEdit>(20068)) edit->setMaxLength(256);
  // Runs the check box's own handler once, so the two edits start out enabled or disabled to match
  // the initial tick.
  OnUseDefault();
  return focus;
}

void ZQTargetLoginDialog::DoDataExchange(qv::gui::DataExchange& dx) {
  dx.Check(20192, useDefault);
  dx.Text(20068, user);
  // The password only ever goes from the edit to this dialog, never back.
  if (dx.saving()) {
    if (auto* edit = ItemAs<QLineEdit>(20064)) {
      // The old characters are overwritten first, because a plain assignment could release their
      // storage with the password still in it.
      wipe(&password_);
      password_ = edit->text().toStdString();
    }
  }
}

void ZQTargetLoginDialog::OnUseDefault() {
  // The tick must be read into useDefault before the edits are switched. This also copies the
  // password edit into password_, so password_ can be filled before OK is pressed.
  UpdateData(true);
  EnableItem(*this, 20068, !useDefault);
  EnableItem(*this, 20064, !useDefault);
}

void ZQTargetLoginDialog::ClearPasswordEdit() {
  if (auto* edit = ItemAs<QLineEdit>(20064)) {
    edit->clear();
    // Unlike clear, setText also discards the edit's undo history, so the typed password cannot be
    // brought back with undo.
    edit->setText(QString());
  }
}

void ZQTargetLoginDialog::OnOK() {
  if (!UpdateData(true)) return;
  // Must follow UpdateData, which copies the password out of the edit; in the other order an empty
  // password would be stored. If the exchange fails, the text stays for the operator to correct.
  ClearPasswordEdit();
  // Anything typed before the default was ticked is discarded, so a caller never gets a default
  // login together with a name or password.
  if (useDefault) {
    user.clear();
    wipe(&password_);
  }
  EndDialog(qv::gui::kIdOk);
}

void ZQTargetLoginDialog::OnCancel() {
  ClearPasswordEdit();
  wipe(&password_);
  qv::gui::Dialog::OnCancel();
}

// Hands the password over once: a second call returns an empty string. From here on the caller
// holds it and has to wipe it.
std::string ZQTargetLoginDialog::TakePassword() {
  std::string out = std::move(password_);
  password_.clear();
  return out;
}

// ---- Choose a Resource(s) ----

ZQChooseResourcesDialog::ZQChooseResourcesDialog(QWidget* parent)
    : qv::gui::Dialog(kChooseResources, parent) {
  OnCommand(20190, [this] {
    if (auto* list = ItemAs<QListWidget>(20065)) list->selectAll();
  });
}

ZQChooseResourcesDialog::~ZQChooseResourcesDialog() { wipe(&password); }

bool ZQChooseResourcesDialog::OnInitDialog() {
  qv::gui::Dialog::OnInitDialog();
  OnDoubleClick(*this, 20065, [this] { OnOK(); });
  SetLabel(*this, 20091, agent);
  SetLabel(*this, 20092, target);
  // Selecting everything makes sense only where several lines may be chosen, so a single-choice
  // dialog hides the button.
  if (QWidget* all = Item(20190)) all->setVisible(multiSelect != 0);
  auto* box = ItemAs<QListWidget>(20065);
  if (box)
    box->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection
                                      : QAbstractItemView::SingleSelection);
  WaitCursor(true);
  SMTSACONN* conn = nullptr;
  ERRREC* err = nullptr;
  {
    Busy busy;
    err = XJSM_OpenTsa(session, agent.c_str(), &conn);
    if (!err) {
      // The name and password are passed together or not at all: with the default login, or with
      // an empty name, both arguments are null, even if a password is present.
      const bool own = !useDefaultLogin && !login.empty();
      err = XJSM_ConnectTargetService(conn, target.c_str(), own ? login.c_str() : nullptr,
                                      own ? password.c_str() : nullptr);
    }
  }
  // A target that refuses: the operator may give a login, as often as he
  // answers OK.
  while (err && EH_Contains(err, XJSM_ERR_LOGIN)) {
    // The wait cursor is taken off while the operator reads the error and types, and put back for
    // the next attempt. The same connection to the agent is used again; only the login to the
    // target is repeated.
    WaitCursor(false);
    Report(err);
    // The chain has been given to Report, so the pointer is cleared and cannot be handed on a
    // second time.
    err = nullptr;
    ZQTargetLoginDialog dialog(this);
    dialog.user = login;
    dialog.useDefault = 0;
    if (dialog.DoModal() != qv::gui::kIdOk) {
      err = nullptr;
      // This return skips the close further down, so the connection has to be closed here.
      if (conn) EH_Delete(XJSM_CloseTsa(session, conn));
      RESMGR_CancelLater(this);
      return false;
    }
    // The new login replaces the one the dialog was opened with. It fills in the name on the next
    // round, and after a success it remains in these members beside the chosen resources.
    login = dialog.user;
    wipe(&password);
    password = dialog.TakePassword();
    useDefaultLogin = dialog.useDefault;
    WaitCursor(true);
    Busy busy;
    const bool own = !useDefaultLogin && !login.empty();
    err = XJSM_ConnectTargetService(conn, target.c_str(), own ? login.c_str() : nullptr,
                                    own ? password.c_str() : nullptr);
  }
  std::vector<std::string> offered;
  if (!err) {
    CL* list = nullptr;
    err = XJSM_ListResources(conn, &list);
    // The error is dropped so that a failure here does not stop the remaining names from being
    // offered. The connection goes in by address, and the close below tests it again.
    if (!err) EH_Delete(qv::xjsm_drop_pseudo_resource(session, &conn, list));
    const std::vector<std::string> names = take_names(list);
    RESNAME name;
    RESNAME_Init(&name);
    // The callback answers whether a name is already on the list. The sequence is the first two
    // bytes of the record, low byte first: 03 00 is sequence 3 and counts as listed, 00 00 is
    // sequence 0 and does not. Each lookup uses a fresh record, so nothing carries over from the
    // name before.
    offered = qv::reslist::offered_resources(names, listAll != 0, [&](const std::string& r) {
      RESNAME_Set(&name, agent.c_str(), target.c_str(), r.c_str(), 6);
      qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(database, CDB_KEY_VOLUME_ID));
      ERRREC* found = DBVOLUME_FindByResource(v.get(), &name);
      // A resource out of the list (sequence 0) can be added again.
      const bool listed = !found && static_cast<std::int16_t>(qv::get_le16(v->current->data)) != 0;
      EH_Delete(found);
      return listed;
    });
    // Length in bytes of the longest name offered; names filtered out do not count.
    for (const std::string& r : offered) longest_ = std::max(longest_, r.size());
  }
  if (conn) EH_Delete(XJSM_CloseTsa(session, conn));
  WaitCursor(false);
  FillList(*this, 20065, offered, true);
  // An error is tested first because it also leaves offered empty, and would otherwise be
  // announced as everything being protected already.
  if (err) {
    Decline(this, err);
  } else if (!box) {
    Decline(this, nullptr, String(kListBoxFailed));
  } else if (offered.empty()) {
    std::string text = String(kAllProtected);
    for (auto [mark, value] :
         {std::pair<const char*, const std::string*>{"%1", &agent}, {"%2", &target}}) {
      // Replaces the first occurrence of each two-character mark: %1 becomes the agent and %2 the
      // target. A text without a mark is left as it is.
      const std::size_t at = text.find(mark);
      if (at != std::string::npos) text.replace(at, 2, *value);
    }
    Decline(this, nullptr, text);
  }
  return false;
}

void ZQChooseResourcesDialog::OnOK() {
  // Cleared on every attempt, so an earlier selection is not added to this one.
  chosen_.clear();
  if (auto* box = ItemAs<QListWidget>(20065)) {
    std::vector<int> rows;
    for (QListWidgetItem* item : box->selectedItems()) rows.push_back(box->row(item));
    // Qt promises no particular order for selectedItems, so the rows are sorted before being
    // walked backwards: a selection of rows 2, 5 and 1 yields the names of 5, 2 and 1.
    std::sort(rows.begin(), rows.end());
    // From the last selected to the first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      chosen_.push_back(box->item(*it)->text().toStdString());
    // In single choice the current line stands in when nothing is selected. In multiple choice an
    // empty selection is accepted and the dialog ends as OK with no names.
    if (!multiSelect && chosen_.empty() && box->currentItem())
      chosen_.push_back(box->currentItem()->text().toStdString());
  }
  if (!multiSelect && chosen_.size() > 1) chosen_.resize(1);
  EndDialog(qv::gui::kIdOk);
}

// Moves the names out, so it is meant to be called once after the dialog has ended.
std::vector<std::string> ZQChooseResourcesDialog::TakeResources() { return std::move(chosen_); }

// ---- Choose a VOLUME ----

ZQChooseVolumeDialog::ZQChooseVolumeDialog(QWidget* parent)
    : qv::gui::Dialog(kChooseVolume, parent) {}

ZQChooseVolumeDialog::~ZQChooseVolumeDialog() { wipe(&password); }

bool ZQChooseVolumeDialog::OnInitDialog() {
  qv::gui::Dialog::OnInitDialog();
  OnDoubleClick(*this, 20043, [this] { OnOK(); });
  SetLabel(*this, 20095, machine);
  ZQResourceLogin resource_login(connections);
  resource_login.SetMachineName(machine.c_str());
  resource_login.SetCredentials(login.c_str(), password.c_str());
  ERRREC* err = resource_login.BeginSession();
  ZQCollection shares;
  // Shares are asked for only once the session has begun. Without a connection table the
  // collection stays empty and Offer closes the dialog.
  if (!err && connections) err = connections->ListShares(&resource_login, &shares);
  Offer(this, 20043, err ? std::vector<std::string>{} : ZQ_CollectionTexts(shares), err);
  return false;
}

void ZQChooseVolumeDialog::OnOK() {
  if (TakeChoice(*this, 20043, &chosen)) EndDialog(qv::gui::kIdOk);
}

// ---- History Database Location ----

ZQHistoryLocationDialog::ZQHistoryLocationDialog(QWidget* parent)
    : qv::gui::Dialog(kHistoryLocation, parent) {
  OnCommand(20092, [this] { OnConfigure(); });
}

ZQHistoryLocationDialog::~ZQHistoryLocationDialog() { wipe(&password_); }

void ZQHistoryLocationDialog::SetLogin(const std::string& user, const std::string& password) {
  user_ = user;
  wipe(&password_);
  password_ = password;
}

bool ZQHistoryLocationDialog::OnInitDialog() {
  const bool focus = qv::gui::Dialog::OnInitDialog();
  // Placement 1 ticks the first button and any other value the second. OnOK stores only 1 or 0, so
  // another starting value comes back as 0.
  SetCheck(*this, 20088, placement_ == 1);
  SetCheck(*this, 20094, placement_ != 1);
  return focus;
}

void ZQHistoryLocationDialog::DoDataExchange(qv::gui::DataExchange& dx) {
  // The volume is shown in a label, so there is nothing to read back when saving.
  if (!dx.saving()) SetLabel(*this, 20093, volumeText);
}

namespace {

// A volume of a machine for a history database: the machine from the
// server chooser, the volume from its shares (logged in as given); false
// when either chooser was cancelled.
bool ChooseHistoryVolume(qv::gui::Dialog* parent, ZQConnectionTable* connections,
                         const std::string& user, const std::string& password,
                         ZQResourceName* name) {
  char machine[ZQ_SERVER_NAME_SIZE] = {};
  // Only a result of 1 means that a machine was chosen; otherwise the volume dialog is not opened.
  if (WAPP_ChooseMachine(machine) != 1) return false;
  ZQChooseVolumeDialog volumes(parent);
  volumes.connections = connections;
  volumes.machine = machine;
  volumes.login = user;
  volumes.password = password;
  if (volumes.DoModal() != qv::gui::kIdOk) return false;
  // Set only after both choosers were accepted, so a cancelled choice leaves the caller's name
  // untouched.
  name->Set(machine, volumes.chosen.c_str(), "", 4);
  return true;
}

}  // namespace

void ZQHistoryLocationDialog::OnConfigure() {
  ZQResourceName name;
  if (!ChooseHistoryVolume(this, connections_, user_, password_, &name)) return;
  volumeText = name.GetText();
  // Runs DoDataExchange in the showing direction, which puts the new volumeText into the label.
  UpdateData(false);
}

void ZQHistoryLocationDialog::OnOK() {
  if (!UpdateData(true)) return;
  placement_ = IsChecked(*this, 20088) ? 1 : 0;
  EndDialog(qv::gui::kIdOk);
}

// ---- Edit Migration Parameters ----

ZQEditMigrationParamsDialog::ZQEditMigrationParamsDialog(QWidget* parent)
    : qv::gui::Dialog(kMigration, parent) {
  // Both check boxes follow the same three steps: Take reads the controls into state_, the rule
  // adjusts state_, and Show writes it back. Without Take first, Show would undo edits made since
  // the last exchange.
  OnCommand(20155, [this] {
    Take();
    qv::reslist::migration_monitor_changed(&state_);
    Show();
  });
  OnCommand(20164, [this] {
    Take();
    qv::reslist::migration_use_system_changed(&state_);
    Show();
  });
}

bool ZQEditMigrationParamsDialog::OnInitDialog() {
  const bool focus = qv::gui::Dialog::OnInitDialog();
  // Without a volume record there is nothing to edit; the controls stay as the template made them.
  if (!volume_) return focus;
  state_ =
      qv::reslist::migration_initial(volume_->current->data, hsm_ ? hsm_->current->data : nullptr);
  // The marks' edits become spin boxes placed over the edit and its
  // hidden arrow button.
  for (auto [edit, arrow] :
       {std::pair<std::uint16_t, std::uint16_t>{20184, 20186}, {20185, 20187}}) {
    QWidget* old = Item(edit);
    QWidget* button = Item(arrow);
    if (!old) continue;
    auto* spin = new QSpinBox(old->parentWidget());
    QRect r = old->geometry();
    // The spin box has arrows of its own, so it covers the rectangle of the edit and the old
    // button together.
    if (button) r = r.united(button->geometry());
    spin->setGeometry(r);
    spin->setRange(0, 100);
    // From here the edit's identifier leads to the spin box, which Take and Show depend on when
    // they look it up by number.
    SubclassItem(edit, spin);
    // The rule runs when the field is finished, not on every keystroke; otherwise the 8 of a typed
    // 85 would already be checked against the other mark.
    QObject::connect(spin, &QSpinBox::editingFinished, this, [this, edit] {
      Take();
      if (edit == 20184)
        qv::reslist::migration_high_left(&state_);
      else
        qv::reslist::migration_low_left(&state_);
      Show();
    });
  }
  Show();
  return focus;
}

// Reads only what the operator can set. The limits and enabled flags in state_ come from the rules
// and are left alone.
void ZQEditMigrationParamsDialog::Take() {
  state_.use_system = IsChecked(*this, 20164);
  state_.monitor = IsChecked(*this, 20155);
  state_.migrate = IsChecked(*this, 20156);
  state_.recall = IsChecked(*this, 20218);
  if (auto* high = ItemAs<QSpinBox>(20184)) state_.high = high->value();
  if (auto* low = ItemAs<QSpinBox>(20185)) state_.low = low->value();
}

void ZQEditMigrationParamsDialog::Show() {
  SetCheck(*this, 20164, state_.use_system);
  SetCheck(*this, 20155, state_.monitor);
  SetCheck(*this, 20156, state_.migrate);
  SetCheck(*this, 20218, state_.recall);
  EnableItem(*this, 20155, state_.flags_enabled);
  EnableItem(*this, 20218, state_.flags_enabled);
  EnableItem(*this, 20156, state_.migrate_enabled);
  if (auto* high = ItemAs<QSpinBox>(20184)) {
    // Signals are held back while the program sets the range and value, so that showing the state
    // does not look like an edit.
    const QSignalBlocker block(high);
    // The range must come before the value, because a spin box clamps to its present range: with 0
    // to 50 still in force, a value of 70 would be stored as 50.
    high->setRange(state_.high_min, state_.high_max);
    high->setValue(state_.high);
    high->setEnabled(state_.flags_enabled);
  }
  if (auto* low = ItemAs<QSpinBox>(20185)) {
    const QSignalBlocker block(low);
    low->setRange(state_.low_min, state_.low_max);
    low->setValue(state_.low);
    low->setEnabled(state_.flags_enabled);
  }
}

void ZQEditMigrationParamsDialog::OnOK() {
  // The record is changed and written only once the lock is held. If locking fails, that error is
  // reported and nothing is stored, though the dialog still ends as OK.
  ERRREC* chain = database_ ? DB_Lock(database_) : nullptr;
  if (!chain && volume_) {
    Take();
    qv::reslist::migration_apply(state_, volume_->current->data);
    chain = DBREC_Write(volume_);
    // Unlocks even when the write failed and adds its own error to the chain. The monitor is told
    // after this, so the lock is not held while it is being asked.
    if (database_) EH_Append(&chain, DB_Unlock(database_));
    // The change is stored: the monitor is told (its error is reported,
    // the change stays).
    if (!chain && notify_) chain = notify_();
  }
  Report(chain);
  EndDialog(qv::gui::kIdOk);
}

// ---- Choose a Tracking Name Space ----

ZQResNameSpaceDialog::ZQResNameSpaceDialog(QWidget* parent) : qv::gui::Dialog(kNameSpace, parent) {}

bool ZQResNameSpaceDialog::OnInitDialog() {
  qv::gui::Dialog::OnInitDialog();
  auto* list = ItemAs<QListWidget>(20215);
  if (!list) return true;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto* item = new QListWidgetItem(
        QString::fromStdString(entries_[i].name + (entries_[i].caseSensitive ? " (*)" : "")));
    // The line carries its index into entries_, since its text may have " (*)" added and cannot be
    // used to look the entry up again.
    item->setData(Qt::UserRole, static_cast<int>(i));
    list->addItem(item);
  }
  if (list->count() > 0) list->setCurrentRow(0);
  // A double-click takes the line clicked.
  QObject::connect(list, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
  list->setFocus();
  return false;
}

void ZQResNameSpaceDialog::OnOK() {
  auto* list = ItemAs<QListWidget>(20215);
  std::size_t at = 0;
  if (list && list->currentItem())
    at = static_cast<std::size_t>(list->currentItem()->data(Qt::UserRole).toInt());
  // With no current line the first entry is taken; with no entries choice_ keeps its earlier
  // value, so the caller checks for an empty list itself.
  if (at < entries_.size()) choice_ = entries_[at];
  EndDialog(qv::gui::kIdOk);
}

// ---- Edit Protected Resource Attributes ----

ZQResAttributesDialog::ZQResAttributesDialog(DBVOLUME* record, ZQResDoc* doc,
                                             ZQConnectionTable* connections,
                                             const std::string& user, const std::string& password,
                                             QWidget* parent)
    : qv::gui::Dialog(kAttributes, parent),
      record_(record),
      doc_(doc),
      connections_(connections),
      user_(user),
      password_(password) {
  OnCommand(20207, [this] { OnIncludedChanged(); });
  OnCommand(20169, [this] { OnConfigureName(); });
  OnCommand(20170, [this] { OnConfigureHistoryLocation(); });
  OnCommand(20171, [this] { OnConfigureNameSpace(); });
}

ZQResAttributesDialog::~ZQResAttributesDialog() { wipe(&password_); }

void ZQResAttributesDialog::SetText(std::uint16_t id, const std::string& text) {
  SetLabel(*this, id, text);
}

bool ZQResAttributesDialog::OnInitDialog() {
  const bool focus = qv::gui::Dialog::OnInitDialog();
  if (!record_) return focus;
  const std::uint8_t* v = record_->current->data;
  // Has to run before the test of label 20176 below, which reads the agent's text back from the
  // control.
  RefreshNames();
  SetText(20174, qv::record_text(v, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize));
  SetCheck(*this, 20207, v[dbvolume::kIsActive] != 0);
  const auto id = static_cast<std::int32_t>(qv::get_le32(v + dbvolume::kNameSpace));
  if (auto* agent = ItemAs<QLabel>(20176);
      agent && agent->text().toStdString().find("Windows NT") != std::string::npos && id == 4)
    EnableItem(*this, 20171, false);
  ShowNameSpace(id);
  return focus;
}

void ZQResAttributesDialog::RefreshNames() {
  // Builds both labels from the record, so the same method serves at the start and after the name
  // was changed.
  RESNAME name;
  RESNAME_Init(&name);
  DBVOLUME_GetResourceName(record_, &name);
  char tree[RESNAME_TREE_SIZE] = {};
  char text[RESNAME_TEXT_SIZE] = {};
  SetText(20176, RESNAME_GetTree(&name, tree));
  SetText(20173, RESNAME_GetDisplayText(&name, text));
}

void ZQResAttributesDialog::ShowNameSpace(std::int32_t id) {
  ZQNameSpaceTable table(RSC_GetCurrent());
  ZQNameSpaceInfo info;
  SetText(20175, table.Lookup(id, &info) ? std::string(info.name) : "????");
}

void ZQResAttributesDialog::OnIncludedChanged() {
  record_->current->data[dbvolume::kIsActive] = IsChecked(*this, 20207) ? 1 : 0;
  // Written at once, like the other changes in this dialog, so closing it with Cancel does not
  // take them back.
  Report(DBREC_Write(record_));
}

void ZQResAttributesDialog::OnConfigureName() {
  ZQTargetResource target(connections_, doc_ ? doc_->GetControlDatabase() : nullptr);
  const int ok = RESMGR_RunTargetDialog(&target, 0);
  activateWindow();
  if (ok != 1 || !target.IsComplete()) return;
  WaitCursor(true);
  ZQResourceName chosen;
  target.BuildResourceName(&chosen);
  DATABASE* db = doc_->GetControlDatabase();
  qv::RecordPtr<DBTS> current(DBTS_New(db, CDB_KEY_TS_ID));
  // The key field has to be filled in before the search, which looks for the record by it. The
  // record found is not used further; the search only makes sure that the present target service
  // can be read before anything is changed.
  qv::put_le32(current->current->data + dbts::kId,
               qv::get_le32(record_->current->data + dbvolume::kTsId));
  ERRREC* err = DBREC_Search(current.get(), DBKEY_Find, DBKEY_Next);
  if (!err) {
    char agent[RESNAME_TREE_SIZE] = {}, server[RESNAME_SERVER_SIZE] = {},
         volume[RESNAME_VOLUME_SIZE] = {};
    RESNAME_GetTree(&chosen, agent);
    RESNAME_GetServer(&chosen, server);
    RESNAME_GetVolume(&chosen, volume);
    qv::RecordPtr<DBTS> scan(DBTS_New(db, CDB_KEY_TS_ID));
    ERRREC* step = nullptr;
    // Starts at the first record and goes on to the next until a match or an error. A match leaves
    // step null; running out of records leaves DB_ERR_NOT_FOUND.
    for (step = DBREC_Search(scan.get(), DBKEY_First, DBKEY_Next); !step;
         step = DBREC_Search(scan.get(), DBKEY_Next, DBKEY_Next)) {
      const std::uint8_t* t = scan->current->data;
      // Agent and server must both match in full, without regard to case.
      if (strcasecmp(qv::record_text(t, dbts::kTsaName, dbts::kTsaNameSize).c_str(), agent) == 0 &&
          strcasecmp(qv::record_text(t, dbts::kTsName, dbts::kTsNameSize).c_str(), server) == 0) {
        std::uint8_t* v = record_->current->data;
        // The service's identifier and the volume name together say which resource this is, so
        // both are set before the single write.
        qv::put_le32(v + dbvolume::kTsId, qv::get_le32(t + dbts::kId));
        qv::put_record_text(v, dbvolume::kResourceName, dbvolume::kResourceNameSize, volume);
        err = DBREC_Write(record_);
        break;
      }
    }
    // The end of the scan is expected and its error is dropped; anything else is a real read
    // failure and joins the chain.
    if (step && !EH_Contains(step, DB_ERR_NOT_FOUND))
      EH_Append(&err, step);
    else
      EH_Delete(step);
  }
  WaitCursor(false);
  if (err)
    Report(err);
  else
    RefreshNames();
}

void ZQResAttributesDialog::OnConfigureHistoryLocation() {
  ZQResourceName name;
  if (!ChooseHistoryVolume(this, connections_, user_, password_, &name)) return;
  WaitCursor(true);
  ZQPath location;
  location.SetResource(name);
  // The record is written only after the database has been created, so a failed creation does not
  // store a new location.
  ERRREC* err = doc_->CreateHistoryDatabase(record_, 0, location);
  if (!err) err = DBREC_Write(record_);
  WaitCursor(false);
  if (err) {
    Report(err);
    return;
  }
  SetText(20174, qv::record_text(record_->current->data, dbvolume::kHdbLocation,
                                 dbvolume::kHdbLocationSize));
}

void ZQResAttributesDialog::OnConfigureNameSpace() {
  ZQNameSpaceTable table(RSC_GetCurrent());
  ZQTargetResource target(connections_, doc_->GetControlDatabase());
  ZQResourceName name;
  DBVOLUME_GetResourceName(record_, &name);
  target.SetFromResourceName(name);
  ERRREC* err = nullptr;
  {
    Busy busy;
    WaitCursor(true);
    err = target.Connect();
    WaitCursor(false);
  }
  std::vector<ZQResNameSpaceDialog::Entry> entries;
  if (!err) {
    ZQCollection ids;
    err = target.ListNameSpaces(&ids);
    // A record already marked 1 narrows the choice: the flag is passed to the filter below.
    const bool only_case = record_->current->data[dbvolume::kCaseSensitive] == 1;
    ZQCollection infos;
    if (!err) err = table.FilterNameSpaces(ids.GetCL(), &infos, only_case ? 1 : 0);
    // Stops at the first error, which then keeps the dialog from opening with a partial list, and
    // at 1024 entries.
    for (std::uint32_t i = 0; !err && i < infos.GetCount() && entries.size() < 1024; ++i) {
      ZQNameSpaceInfo info;
      if ((err = infos.Get(i, &info))) break;
      entries.push_back({info.name, info.nameSpaceId, info.IsSelectable() != 0});
    }
  }
  if (!err) {
    ZQResNameSpaceDialog dialog(this);
    dialog.SetList(entries);
    // An OK on an empty list is ignored, as GetChoice would then hold no entry from the list.
    if (dialog.DoModal() == qv::gui::kIdOk && !entries.empty()) {
      std::uint8_t* v = record_->current->data;
      qv::put_le32(v + dbvolume::kNameSpace, static_cast<std::uint32_t>(dialog.GetChoice().id));
      v[dbvolume::kCaseSensitive] = dialog.GetChoice().caseSensitive ? 1 : 0;
      err = DBREC_Write(record_);
      if (!err) ShowNameSpace(dialog.GetChoice().id);
    }
  }
  // Reached on every path, including a failed Connect or a cancelled dialog. The connection stays
  // open while the operator chooses.
  EH_Append(&err, target.Disconnect());
  Report(err);
}

// ---- Resource Sequence ----

ZQResSequenceDialog::ZQResSequenceDialog(QWidget* parent) : qv::gui::Dialog(kSequence, parent) {
  OnCommand(20802, [this] { Move(qv::reslist::sequence_up); });
  OnCommand(20803, [this] { Move(qv::reslist::sequence_down); });
  OnCommand(20800, [this] { Move(qv::reslist::sequence_top); });
  OnCommand(20201, [this] { Move(qv::reslist::sequence_bottom); });
  OnCommand(20204, [this] { SetIncluded(true); });
  OnCommand(20203, [this] { SetIncluded(false); });
}

// Returns -1 for no list or no current line, which Move and SetIncluded take as nothing to do.
int ZQResSequenceDialog::Selected() const {
  auto* list = ItemAs<QListWidget>(20202);
  return list ? list->currentRow() : -1;
}

void ZQResSequenceDialog::Fill(int selected) {
  auto* list = ItemAs<QListWidget>(20202);
  if (!list || !items_) return;
  const std::string include = String(kInclude), exclude = String(kExclude);
  {
    // Clearing the list and setting the row both change the current row, and that signal is
    // connected to Fill; without the blocker Fill would call itself while rebuilding.
    const QSignalBlocker block(list);
    list->clear();
    for (const qv::reslist::SequenceItem& item : *items_)
      list->addItem(QString::fromStdString(qv::reslist::sequence_line(item, include, exclude)));
    list->setCurrentRow(selected);
  }
  // The buttons depend on the row as well as the items, so they are worked out again on each fill;
  // at row -1 the same call decides them for no selection.
  const qv::reslist::SequenceButtons b = qv::reslist::sequence_buttons(*items_, selected);
  EnableItem(*this, 20800, b.top);
  EnableItem(*this, 20802, b.up);
  EnableItem(*this, 20803, b.down);
  EnableItem(*this, 20201, b.bottom);
  EnableItem(*this, 20204, b.include);
  EnableItem(*this, 20203, b.exclude);
}

bool ZQResSequenceDialog::OnInitDialog() {
  const bool focus = qv::gui::Dialog::OnInitDialog();
  if (auto* list = ItemAs<QListWidget>(20202)) {
    // The lines stand in sequence order already.
    list->setSortingEnabled(false);
    QObject::connect(list, &QListWidget::currentRowChanged, this, [this](int row) { Fill(row); });
  }
  // Opens on the first line, or with no selection when the list is empty or was not supplied.
  Fill(items_ && !items_->empty() ? 0 : -1);
  return focus;
}

void ZQResSequenceDialog::Move(int (*move)(std::vector<qv::reslist::SequenceItem>*, int)) {
  const int s = Selected();
  if (s < 0 || !items_) return;
  // The rule changes the caller's vector in place and returns the row to select, so the highlight
  // follows the moved resource and the same button can be pressed again.
  Fill(move(items_, s));
}

void ZQResSequenceDialog::SetIncluded(bool included) {
  const int s = Selected();
  if (s < 0 || !items_) return;
  // Works like Move: the flag changes in the caller's vector, and the refill updates both the
  // line's text and the include and exclude buttons.
  Fill(qv::reslist::sequence_set_included(items_, s, included));
}
