/*
 * Shows the option dialogs of the job commands and brings the operator's choices back.
 * ProgramDialogs::Run builds the dialog of the requested command, runs it modally with the menu
 * bar greyed and copies the choices into the answer, while the backup, restore, media and device
 * dialogs also write into the job parameter set they were given. The media dialog remembers the
 * entries of a branch when the operator leaves it, so that they return with the branch. The target
 * dialog is a chain of machine, agent, target service and resource, in which a change at one level
 * empties and refills the levels below it. Inputs such as taggedExist or restoreKind must be set
 * before DoModal, because the initialisation reads them.
 */
#include "resmgr/job_dialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QSignalBlocker>
#include <cstring>
#include <vector>

#include "database/device_records.h"
#include "database/job_records.h"
#include "database/system_control.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/resource_name.h"
#include "guifw/login_dialog.h"
#include "guifw/machine_chooser.h"
#include "guifw/scheduling_dialog.h"
#include "guifw/win_app.h"
#include "jobnet/app_dialogs.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/resource_login.h"
#include "jobnet/sms_session.h"
#include "jobnet/target_resource.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"
#include "resmgr/dialog_support.h"
#include "resmgr/res_doc.h"
#include "services/error_manager.h"

namespace {

using namespace zqres_job;

using qv::resdlg::Report;
using qv::resdlg::String;
using qv::resdlg::WaitCursor;

// The names of a list the target resource made (fixed-size texts).
std::vector<std::string> Names(const ZQCollection& list) { return ZQ_CollectionTexts(list); }

QWidget* DefaultParent() { return WAPP_GetDefaultParent(); }

// A control that is missing from the template counts as not checked.
bool IsChecked(const qv::gui::Dialog& d, std::uint16_t id) {
  auto* b = d.ItemAs<QAbstractButton>(id);
  return b && b->isChecked();
}

void SetCheck(const qv::gui::Dialog& d, std::uint16_t id, bool on) {
  if (auto* b = d.ItemAs<QAbstractButton>(id)) {
    // Exclusive groups do not let a checked radio be cleared directly.
    const bool exclusive = b->group() && b->group()->exclusive();
    // Exclusivity is lifted just for this change and put back afterwards, so that later clicks
    // exclude each other again.
    if (!on && exclusive) b->group()->setExclusive(false);
    b->setChecked(on);
    if (!on && exclusive) b->group()->setExclusive(true);
  }
}

void EnableItem(const qv::gui::Dialog& d, std::uint16_t id, bool on) {
  if (QWidget* w = d.Item(id)) w->setEnabled(on);
}

// Called by DBREC_ForEach for each device, with the combo box in args[0]. The name is a fixed
// field of 32 bytes at offset 14. It returns null, so it never ends the walk itself.
ERRREC* AddDevice(DBREC* record, void* const* args) {
  static_cast<QComboBox*>(args[0])->addItem(
      QString::fromStdString(qv::record_text(record->current->data, 14, 32)));
  return nullptr;
}

}  // namespace

// Shared parts.

ZQResOptionsDialog::ZQResOptionsDialog(std::uint16_t templ, DATABASE* database, DBJOB** schedule,
                                       std::uint16_t prompt_id, std::uint16_t title_id,
                                       std::uint16_t schedule_label, std::int32_t service_type,
                                       QWidget* parent)
    : qv::gui::Dialog(templ, parent),
      database_(database),
      schedule_(schedule),
      promptId_(prompt_id),
      title_(title_id ? String(title_id) : std::string()),
      hasTitle_(title_id != 0),
      scheduleLabel_(schedule_label),
      serviceType_(service_type) {
  OnCommand(kSchedule, [this] { OnSchedule(); });
}

bool ZQResOptionsDialog::OnInitDialog() { return qv::gui::Dialog::OnInitDialog(); }

void ZQResOptionsDialog::DoDataExchange(qv::gui::DataExchange& dx) {
  dx.Check(promptId_, prompt);
  // A dialog made with title id 0, such as the maintenance one, keeps the title of its template.
  if (hasTitle_) dx.Text(kTitle, title_);
}

bool ZQResOptionsDialog::Checked(std::uint16_t id) const { return IsChecked(*this, id); }

void ZQResOptionsDialog::SetChecked(std::uint16_t id, bool on) { SetCheck(*this, id, on); }

void ZQResOptionsDialog::Enable(std::uint16_t id, bool on) { EnableItem(*this, id, on); }

// Gives the first checked id in the order listed, or 0 when none is checked.
int ZQResOptionsDialog::CheckedOf(std::initializer_list<std::uint16_t> ids) const {
  for (std::uint16_t id : ids)
    if (Checked(id)) return id;
  return 0;
}

// Creates the schedule record on first use and edits the same one on later clicks. The record
// lives in the caller's slot, so it outlasts this dialog and goes with the job when it is
// submitted.
void ZQResOptionsDialog::OnSchedule() {
  if (!schedule_) return;
  bool made = false;
  if (!*schedule_) {
    DBJOB* record = DBJOB_New(database_, 1);
    if (!record) return;
    // A record that cannot be prepared is freed before it reaches the slot, so the caller never
    // sees it.
    if (ERRREC* err = DBJOB_Prepare(record, String(scheduleLabel_).c_str(), serviceType_)) {
      DBREC_Free(record);
      Report(err);
      return;
    }
    *schedule_ = record;
    // Remembers that this click created the record; only then may a cancel throw it away.
    made = true;
  }
  ZQSchedulingOptionsDialog dialog(*schedule_, this);
  const int result = dialog.DoModal();
  // Cancelling the first time removes the schedule again. The slot must go back to null, or the
  // command that owns it would free the record a second time. A record accepted by an earlier
  // click stays in place.
  if (result != qv::gui::kIdOk && made) {
    DBREC_Free(*schedule_);
    *schedule_ = nullptr;
  }
  activateWindow();
}

// Backup Options.

ZQBackupOptionsDialog::ZQBackupOptionsDialog(JOBPARM_BACKUP* set, DATABASE* database, CL* media,
                                             DBJOB** schedule, QWidget* parent)
    : ZQResOptionsDialog(kBackupTemplate, database, schedule, kPrompt, kBackupTitle,
                         kScheduledBackup, 1, parent),
      set_(set),
      media_(media) {
  OnCommand(kMedia, [this] {
    // The type is read now because it decides the last argument: with Differential checked the
    // media dialog may not offer to clear the bits, with Full or Incremental it may.
    backupType = CheckedOf({kFull, kIncremental, kDifferential});
    RESMGR_RunMediaOptions(set_, media_, 1, backupType != kDifferential);
    activateWindow();
  });
  // The device dialog writes into the same set at its own OK, so its choice stays there even if
  // these options are cancelled later.
  OnCommand(kDevices, [this] {
    ZQDeviceOptionsDialog devices(this);
    devices.database = database_;
    devices.set = set_;
    devices.DoModal();
  });
  OnCommand(kDifferential, [] {});
}

// Full is preselected at each opening, and the defaults are put into the set before the operator
// can reach the media or device dialog.
bool ZQBackupOptionsDialog::OnInitDialog() {
  const bool focus = ZQResOptionsDialog::OnInitDialog();
  SetChecked(kFull, true);
  qv::resjob::backup_dialog_defaults(set_);
  return focus;
}

void ZQBackupOptionsDialog::OnOK() {
  // Read again, since the type may have changed after the media dialog was last opened.
  backupType = CheckedOf({kFull, kIncremental, kDifferential});
  qv::resjob::backup_dialog_ok(set_, backupType);
  ZQResOptionsDialog::OnOK();
}

// Archive Options.

ZQArchiveOptionsDialog::ZQArchiveOptionsDialog(JOBPARM_BACKUP* set, DATABASE* database, CL* media,
                                               DBJOB** schedule, QWidget* parent)
    : ZQResOptionsDialog(kArchiveTemplate, database, schedule, kPrompt, kArchiveTitle,
                         kScheduledArchive, 1, parent),
      set_(set),
      media_(media) {
  OnCommand(kMedia, [this] {
    // An archive passes 0 for backup, which keeps the media dialog on managed media, and always
    // allows the bits to be cleared.
    RESMGR_RunMediaOptions(set_, media_, 0, 1);
    activateWindow();
  });
  OnCommand(kDevices, [this] {
    ZQDeviceOptionsDialog devices(this);
    devices.database = database_;
    devices.set = set_;
    devices.DoModal();
  });
}

// Migrate Options.

ZQMigrateOptionsDialog::ZQMigrateOptionsDialog(DATABASE* database, DBJOB** schedule,
                                               QWidget* parent)
    : ZQResOptionsDialog(kMigrateTemplate, database, schedule, kPrompt, kMigrateTitle,
                         kScheduledMigrate, 5, parent) {}

// Reads taggedExist, which the caller sets between construction and DoModal.
bool ZQMigrateOptionsDialog::OnInitDialog() {
  const bool focus = ZQResOptionsDialog::OnInitDialog();
  if (taggedExist) {
    SetChecked(kOnlyTagged, true);
  } else {
    // With no tagged resource that has a target, All Active is the only choice left.
    SetChecked(kAllActive, true);
    Enable(kOnlyTagged, false);
  }
  SetChecked(kPrestageAndMigrate, true);
  return focus;
}

// The radios are read while the controls still exist; ProgramDialogs::Run takes the two members
// after the dialog has ended.
void ZQMigrateOptionsDialog::OnOK() {
  operation = CheckedOf({kPerformMigration, kBuildPrestage, kPrestageAndMigrate});
  resources = CheckedOf({kOnlyTagged, kAllActive});
  ZQResOptionsDialog::OnOK();
}

// Database Maintenance Options.

ZQMaintenanceOptionsDialog::ZQMaintenanceOptionsDialog(DATABASE* database, DBJOB** schedule,
                                                       QWidget* parent)
    : ZQResOptionsDialog(kMaintenanceTemplate, database, schedule, kPrompt, 0,
                         kScheduledMaintenance, 1, parent) {}

bool ZQMaintenanceOptionsDialog::OnInitDialog() {
  ZQResOptionsDialog::OnInitDialog();
  SetChecked(kVerify, true);
  return true;
}

// Keeps the chosen type in a member, since this dialog is given no parameter set to write into.
void ZQMaintenanceOptionsDialog::OnOK() {
  maintenanceType = CheckedOf({kVerify, kCheckDeleted});
  ZQResOptionsDialog::OnOK();
}

// Restore Options.

ZQRestoreOptionsDialog::ZQRestoreOptionsDialog(JOBPARM_RESTORE* set, DATABASE* database,
                                               DBJOB** schedule, ZQConnectionTable* connections,
                                               QWidget* parent)
    : ZQResOptionsDialog(kRestoreTemplate, database, schedule, kRestorePrompt, kRestoreTitle,
                         kScheduledRestore, 2, parent),
      set_(set),
      connections_(connections) {
  OnCommand(kRedirected, [this] { OnRedirected(); });
  // The prompt box is also an input here: changing it can alter which overwrite choices are open.
  OnCommand(kRestorePrompt, [this] { OnPromptChanged(); });
  OnCommand(kRestoreDevices, [this] {
    ZQDeviceOptionsDialog devices(this);
    devices.database = database_;
    devices.set = set_;
    devices.DoModal();
  });
}

void ZQRestoreOptionsDialog::DoDataExchange(qv::gui::DataExchange& dx) {
  ZQResOptionsDialog::DoDataExchange(dx);
  dx.Text(kRedirectText, redirectText_);
}

// Takes a snapshot of the four overwrite radios in the order of kOverwriteIds. A missing control
// counts as disabled, and checked keeps its default when no radio is on.
qv::resjob::RestoreRadios ZQRestoreOptionsDialog::Radios() const {
  qv::resjob::RestoreRadios r;
  for (int i = 0; i < 4; ++i) {
    QWidget* w = Item(qv::resjob::kOverwriteIds[i]);
    r.enabled[i] = w && w->isEnabled();
    if (Checked(qv::resjob::kOverwriteIds[i])) r.checked = i;
  }
  r.target_enabled = Item(kOriginal) && Item(kOriginal)->isEnabled();
  return r;
}

// The reverse of Radios: sets the enabled state of each radio and checks the one whose index is
// r.checked, clearing the others.
void ZQRestoreOptionsDialog::ShowRadios(const qv::resjob::RestoreRadios& r) {
  for (int i = 0; i < 4; ++i) {
    Enable(qv::resjob::kOverwriteIds[i], r.enabled[i]);
    SetChecked(qv::resjob::kOverwriteIds[i], r.checked == i);
  }
}

bool ZQRestoreOptionsDialog::OnInitDialog() {
  const bool focus = ZQResOptionsDialog::OnInitDialog();
  // restoreKind and targetAllowed decide the opening state, so both must be set before the dialog
  // runs.
  const qv::resjob::RestoreRadios r = qv::resjob::restore_initial(restoreKind, targetAllowed);
  SetChecked(kOriginal, true);
  SetChecked(kRedirected, false);
  // Both target radios follow one flag: when a redirect is not allowed, Original stays checked and
  // neither can be changed.
  Enable(kOriginal, r.target_enabled);
  Enable(kRedirected, r.target_enabled);
  ShowRadios(r);
  return focus;
}

// Lets the operator pick another target resource. The previous redirect is dropped whatever the
// outcome, so a cancelled or incomplete choice leaves no redirect at all.
void ZQRestoreOptionsDialog::OnRedirected() {
  ZQTargetResource target(connections_, database_);
  const int ok = RESMGR_RunTargetDialog(&target, 1);
  activateWindow();
  redirectText_.clear();
  redirect_.Clear();
  if (ok && target.IsComplete()) {
    target.BuildResourceName(&redirect_);
    // A complete choice can still be unusable as a redirect. It is then cleared and reported, and
    // the text stays empty, which OnOK takes as no redirect.
    if (qv::resjob::redirect_usable(&redirect_)) {
      char text[RESNAME_TEXT_SIZE];
      redirectText_ = RESNAME_GetDisplayText(&redirect_, text);
    } else {
      redirect_.Clear();
      qv::gui::MessageBox(this, String(kBadRedirect), "", 0x30);
    }
  }
  // Shows the new or emptied text. This writes the prompt box as well, which does no harm because
  // OnPromptChanged has already read the operator's last click into the member.
  UpdateData(false);
}

void ZQRestoreOptionsDialog::OnPromptChanged() {
  // Brings the new state of the prompt box into the member before the rules are applied to it.
  UpdateData(true);
  qv::resjob::RestoreRadios r = Radios();
  qv::resjob::restore_prompt_changed(restoreKind, prompt != 0, &r);
  // Only a data restore shows the result; for the other kinds the changed copy is dropped and the
  // controls stay as they are.
  if (restoreKind == kKindData) ShowRadios(r);
}

// Does the data exchange itself and ends the dialog directly, since the redirect text and the
// radios have to be read before the set is filled.
void ZQRestoreOptionsDialog::OnOK() {
  if (!UpdateData(true)) return;
  // Redirected counts only with a target behind it; when the text is empty, null is passed and the
  // restore is applied without a redirect.
  const bool redirected = Checked(kRedirected) && !redirectText_.empty();
  qv::resjob::apply_restore(set_, restoreKind, Radios(), redirected ? &redirect_ : nullptr);
  EndDialog(qv::gui::kIdOk);
}

// Media Options.

ZQMediaOptionsDialog::ZQMediaOptionsDialog(JOBPARM_BACKUP* set, CL* media, int is_backup,
                                           int clear_allowed, QWidget* parent)
    : qv::gui::Dialog(kMediaTemplate, parent),
      set_(set),
      media_(media),
      isBackup_(is_backup),
      clearAllowed_(clear_allowed) {
  // Managed is 100, with 103 for the current set and 104 for a chosen one from list 105.
  // Non-managed is 101, with 107 for a new label typed in 109 and 108 for an existing one from
  // list 110. The boxes 111, 112 and 113 are track, append and clear bits.
  OnCommand(100, [this] { OnManaged(); });
  OnCommand(103, [this] { OnCurrentSet(); });
  OnCommand(104, [this] { OnUserSelected(); });
  OnCommand(101, [this] { OnNonManaged(); });
  OnCommand(107, [this] { OnLabelNew(); });
  OnCommand(108, [this] { OnExisting(); });
}

bool ZQMediaOptionsDialog::Checked(std::uint16_t id) const { return IsChecked(*this, id); }

void ZQMediaOptionsDialog::SetChecked(std::uint16_t id, bool on) { SetCheck(*this, id, on); }

void ZQMediaOptionsDialog::Enable(std::uint16_t id, bool on) { EnableItem(*this, id, on); }

// Fills the lists, loads the saved members from the set and checks the radios, and only then lets
// the handler of the chosen branch arrange the controls. The handlers take their texts from the
// saved members, so these must be set first.
bool ZQMediaOptionsDialog::OnInitDialog() {
  qv::gui::Dialog::OnInitDialog();
  auto* user = ItemAs<QComboBox>(105);
  auto* existing = ItemAs<QComboBox>(110);
  // The blank entry comes first and this list is not sorted, so index 0 stays the blank one that
  // OnUserSelected falls back to.
  if (user) user->addItem(QString::fromStdString(String(kBlankEntry)));
  for (const qv::resjob::MediaEntry& e : qv::resjob::media_entries(media_)) {
    // The kinds are those of RESMGR_BuildMediaList: 0 goes to the managed list, 1 to the list of
    // existing media.
    if (e.kind == 0 && user) user->addItem(QString::fromStdString(e.name));
    if (e.kind == 1 && existing) existing->addItem(QString::fromStdString(e.name));
  }
  if (existing) existing->model()->sort(0);
  // Nothing may be selected yet: the save methods would take a selected entry for the operator's
  // choice and overwrite the saved text.
  if (user) user->setCurrentIndex(-1);
  if (existing) existing->setCurrentIndex(-1);
  const qv::resjob::MediaChoice c = qv::resjob::media_initial(set_, isBackup_, clearAllowed_);
  SetChecked(107, true);
  SetChecked(108, false);
  savedTrack_ = c.track;
  savedAppend_ = c.append;
  savedClear_ = c.clear_bits;
  SetChecked(111, savedTrack_);
  SetChecked(112, savedAppend_);
  SetChecked(113, savedClear_);
  // For an archive the set is changed as soon as the dialog opens, not at OK, and the non-managed
  // branch cannot be chosen.
  if (!isBackup_) {
    set_->options->bytes[BACKUP_OPT_MM_FORM] = 1;
    set_->mGiven = 1;
    Enable(101, false);
  }
  Enable(100, true);
  if (auto* edit = ItemAs<QLineEdit>(109)) {
    edit->setMaxLength(20);
    // textEdited fires for typing but not for setText, so the correction made in OnLabelEdited
    // does not call it again.
    QObject::connect(edit, &QLineEdit::textEdited, this, [this] { OnLabelEdited(); });
  }
  allowed_ = String(kAllowedLabelChars);
  // The handlers return at once until this is set. It has to come before the calls of OnManaged
  // and OnNonManaged below, or the controls would not be arranged.
  initialised_ = true;
  if (c.managed) {
    SetChecked(100, true);
    if (c.user_selected) {
      SetChecked(104, true);
      // Only remembered here; OnManaged below calls OnUserSelected, which looks the text up in the
      // list.
      savedUser_ = c.user_text;
      if (QWidget* w = Item(105)) w->setFocus();
    } else {
      SetChecked(103, true);
      if (QWidget* w = Item(103)) w->setFocus();
    }
    OnManaged();
  } else {
    SetChecked(101, true);
    // Prepares the other branch: if the operator switches to managed media, OnManaged finds the
    // current set checked.
    SetChecked(103, true);
    if (QWidget* w = Item(109)) w->setFocus();
    if (!c.label_new) {
      SetChecked(107, false);
      SetChecked(108, true);
      savedExisting_ = c.existing;
      if (QWidget* w = Item(110)) w->setFocus();
    } else if (!c.new_name.empty()) {
      savedNew_ = c.new_name;
    }
    OnNonManaged();
  }
  // False tells the framework that the focus has already been placed.
  return false;
}

// Remembers the chosen entry and clears the box. With nothing selected the saved text stays, so a
// second call does not lose it.
void ZQMediaOptionsDialog::SaveUserSelection() {
  if (auto* user = ItemAs<QComboBox>(105)) {
    if (user->currentIndex() >= 0) savedUser_ = user->currentText().toStdString();
    user->setCurrentIndex(-1);
  }
}

// Works like SaveUserSelection, for the list of existing media.
void ZQMediaOptionsDialog::SaveExisting() {
  if (auto* existing = ItemAs<QComboBox>(110)) {
    if (existing->currentIndex() >= 0) savedExisting_ = existing->currentText().toStdString();
    existing->setCurrentIndex(-1);
  }
}

void ZQMediaOptionsDialog::SaveNewLabel() {
  if (auto* edit = ItemAs<QLineEdit>(109)) {
    // A disabled field has already been saved and cleared; reading it again would replace the
    // saved label with empty text.
    if (edit->isEnabled()) savedNew_ = edit->text().toStdString();
    edit->clear();
  }
}

// Switches to the managed branch: first saves what the non-managed controls hold, then clears and
// disables them. The order matters, since the boxes are cleared after being read.
void ZQMediaOptionsDialog::OnManaged() {
  if (!initialised_) return;
  SaveExisting();
  SaveNewLabel();
  // Box 111 is enabled while the non-managed branch is active. On a second click on Managed it is
  // disabled, and the test keeps the saved states from being overwritten by the cleared boxes.
  if (Item(111)->isEnabled()) {
    savedTrack_ = Checked(111);
    savedAppend_ = Checked(112);
    savedClear_ = Checked(113);
  }
  for (std::uint16_t id : {111, 112, 113}) SetChecked(id, false);
  for (std::uint16_t id : {106, 107, 109, 108, 110, 111, 112, 113}) Enable(id, false);
  // List 105 is left out on purpose of both groups: the two handlers below decide about it.
  for (std::uint16_t id : {102, 103, 104}) Enable(id, true);
  if (Checked(104))
    OnUserSelected();
  else
    OnCurrentSet();
}

// Saves the chosen entry before the list is disabled, so that it comes back when the operator
// returns to the user-selected option.
void ZQMediaOptionsDialog::OnCurrentSet() {
  if (!initialised_) return;
  SaveUserSelection();
  Enable(105, false);
  if (QWidget* w = Item(103)) w->setFocus();
}

void ZQMediaOptionsDialog::OnUserSelected() {
  if (!initialised_) return;
  Enable(105, true);
  if (auto* user = ItemAs<QComboBox>(105)) {
    // The saved text is looked up afresh. If it is not in the list, the blank entry at index 0 is
    // taken; -1 remains only for an empty list.
    const int found = user->findText(QString::fromStdString(savedUser_), Qt::MatchExactly);
    user->setCurrentIndex(found >= 0 ? found : (user->count() ? 0 : -1));
    user->setFocus();
  }
}

// Switches to the non-managed branch and brings back what OnManaged saved.
void ZQMediaOptionsDialog::OnNonManaged() {
  if (!initialised_) return;
  SaveUserSelection();
  for (std::uint16_t id : {102, 103, 104, 105}) Enable(id, false);
  Enable(106, true);
  Enable(107, true);
  auto* existing = ItemAs<QComboBox>(110);
  // An existing medium can be chosen only if the list has at least one.
  Enable(108, existing && existing->count() > 0);
  // Has to run before the boxes are restored: OnLabelNew sets savedAppend_ to 1, and that value is
  // put into box 112 below.
  if (Checked(108))
    OnExisting();
  else
    OnLabelNew();
  Enable(111, true);
  Enable(112, Checked(108));
  // When clearing is not allowed the box is greyed but still shows its saved state.
  Enable(113, clearAllowed_ != 0);
  SetChecked(111, savedTrack_);
  SetChecked(112, savedAppend_);
  SetChecked(113, savedClear_);
}

// Swaps the existing list for the label field and puts the saved label back, selected so that
// typing replaces it.
void ZQMediaOptionsDialog::OnLabelNew() {
  if (!initialised_) return;
  SaveExisting();
  Enable(110, false);
  // A new label always appends.
  savedAppend_ = 1;
  // The box shows the forced choice and is greyed, so the operator cannot take it back while a new
  // label is in use.
  SetChecked(112, true);
  Enable(112, false);
  Enable(109, true);
  if (auto* edit = ItemAs<QLineEdit>(109)) {
    edit->setText(QString::fromStdString(savedNew_));
    edit->selectAll();
    edit->setFocus();
  }
}

// Swaps the label field for the existing list. An entry that is no longer found is replaced by the
// first in the list.
void ZQMediaOptionsDialog::OnExisting() {
  if (!initialised_) return;
  SaveNewLabel();
  Enable(109, false);
  Enable(110, true);
  if (auto* existing = ItemAs<QComboBox>(110)) {
    const int found = existing->findText(QString::fromStdString(savedExisting_), Qt::MatchExactly);
    existing->setCurrentIndex(found >= 0 ? found : (existing->count() ? 0 : -1));
    existing->setFocus();
  }
  // Append can be chosen again; after a switch from a new label the box is still checked as
  // OnLabelNew left it.
  Enable(112, true);
}

// Removes characters that are not in the allowed set as soon as they are typed or pasted.
void ZQMediaOptionsDialog::OnLabelEdited() {
  if (!initialised_) return;
  auto* edit = ItemAs<QLineEdit>(109);
  if (!edit) return;
  const std::string text = edit->text().toStdString();
  const std::string kept = qv::resjob::filter_label_text(text, allowed_);
  if (kept != text) {
    // setText moves the cursor to the end, so its place is taken first and set one lower for the
    // removed character. If * is not allowed, typing it in AB*C leaves the cursor at 3; the text
    // becomes ABC and the cursor goes to 2. The upper bound matters when a paste loses several
    // characters.
    const int cursor = edit->cursorPosition();
    edit->setText(QString::fromStdString(kept));
    edit->setCursorPosition(std::min<int>(cursor > 0 ? cursor - 1 : 0, edit->text().size()));
  }
}

// Reads the controls as they stand, for both branches whichever is active; a list with no
// selection gives an empty text. The saved members are not consulted.
qv::resjob::MediaChoice ZQMediaOptionsDialog::Choice() const {
  qv::resjob::MediaChoice c;
  c.managed = Checked(100);
  c.user_selected = Checked(104);
  if (auto* user = ItemAs<QComboBox>(105))
    c.user_text = user->currentIndex() >= 0 ? user->currentText().toStdString() : "";
  c.label_new = Checked(107);
  if (auto* edit = ItemAs<QLineEdit>(109)) c.new_name = edit->text().toStdString();
  if (auto* existing = ItemAs<QComboBox>(110))
    c.existing = existing->currentIndex() >= 0 ? existing->currentText().toStdString() : "";
  c.track = Checked(111);
  c.append = Checked(112);
  c.clear_bits = Checked(113);
  return c;
}

void ZQMediaOptionsDialog::OnOK() {
  // A result other than 0 is the string id of a message: the choice was refused and the dialog
  // stays open for a correction.
  if (const std::uint16_t message = qv::resjob::apply_media_choice(set_, Choice())) {
    qv::gui::MessageBox(this, String(message), "", 0);
    if (QWidget* w = Item(109)) w->setFocus();
    return;
  }
  EndDialog(qv::gui::kIdOk);
}

// Returns 1 only for OK. A null set or list gives 0 without showing a dialog.
int RESMGR_RunMediaOptions(JOBPARM_BACKUP* set, CL* media, int is_backup, int clear_allowed) {
  if (!set || !media) return 0;
  ZQMediaOptionsDialog dialog(set, media, is_backup, clear_allowed, DefaultParent());
  return dialog.DoModal() == qv::gui::kIdOk ? 1 : 0;
}

// Device Options.

ZQDeviceOptionsDialog::ZQDeviceOptionsDialog(QWidget* parent)
    : qv::gui::Dialog(kDeviceTemplate, parent) {
  // Choosing a device of one's own opens the list and selects its first entry if none is selected
  // yet, so that OK finds a device.
  OnCommand(20110, [this] {
    Item(20105)->setEnabled(true);
    if (auto* list = ItemAs<QComboBox>(20105))
      if (list->currentIndex() < 0 && list->count() > 0) list->setCurrentIndex(0);
  });
  // The other choice drops the selection before disabling the list, so OnOK reads an empty device
  // name.
  OnCommand(20196, [this] {
    if (auto* list = ItemAs<QComboBox>(20105)) list->setCurrentIndex(-1);
    Item(20105)->setEnabled(false);
  });
}

// Without a database the list just stays empty; the dialog can still be used with the default
// radio.
bool ZQDeviceOptionsDialog::OnInitDialog() {
  const bool focus = qv::gui::Dialog::OnInitDialog();
  auto* list = ItemAs<QComboBox>(20105);
  if (list && database) {
    qv::CdbRecordPtr device(DBDEVICE_New(database, 14));
    // A failure while reading ends the list.
    ERRREC* err =
        device ? DBREC_ForEach(device.get(), DBREC_FROM_FIRST, AddDevice, 1, list) : nullptr;
    EH_Delete(err);
    list->model()->sort(0);
    // Cleared after sorting, since adding the first entry to an empty box makes it the current
    // one. The list has no selection until radio 20110 is clicked.
    list->setCurrentIndex(-1);
  }
  if (auto* b = ItemAs<QAbstractButton>(20196)) b->setChecked(true);
  return focus;
}

void ZQDeviceOptionsDialog::OnOK() {
  auto* user = ItemAs<QAbstractButton>(20110);
  auto* list = ItemAs<QComboBox>(20105);
  auto* trace = ItemAs<QAbstractButton>(20111);
  const std::string device =
      list && list->currentIndex() >= 0 ? list->currentText().toStdString() : "";
  // With no set the dialog closes with OK and stores nothing.
  if (set) {
    // A refused choice shows the message whose id came back and keeps the dialog open, with the
    // focus on the list.
    if (const std::uint16_t message = qv::resjob::apply_device_choice(
            set, user && user->isChecked(), device, trace && trace->isChecked() ? 1 : 0)) {
      qv::gui::MessageBox(this, String(message), "", 0x30);
      if (list) list->setFocus();
      return;
    }
  }
  EndDialog(qv::gui::kIdOk);
}

// Target.

ZQTargetDialog::ZQTargetDialog(ZQTargetResource* target, int auto_drop_down, QWidget* parent)
    : qv::gui::Dialog(kTargetTemplate, parent), autoDropDown_(auto_drop_down), target_(target) {
  OnCommand(100, [this] { OnChooseManager(); });
}

namespace {

// Lists a level under the wait cursor.
ERRREC* ListLevel(ZQTargetResource* target, int level, std::vector<std::string>* names) {
  // Level 1 lists the agents, 2 the target services and any other number the resources. The names
  // are filled in on an error too, with whatever the listing had put into the collection.
  WaitCursor(true);
  ZQCollection list;
  ERRREC* err = level == 1   ? target->ListTsas(&list)
                : level == 2 ? target->ListTargetServices(&list)
                             : target->ListResources(&list);
  WaitCursor(false);
  *names = Names(list);
  return err;
}

void Fill(QComboBox* box, const std::vector<std::string>& names) {
  // Qt makes the first entry added to an empty box the current one. Unblocked, that would run the
  // selection handler in the middle of filling. Entries are appended, so the box has to be empty
  // beforehand.
  const QSignalBlocker block(box);
  for (const std::string& n : names) box->addItem(QString::fromStdString(n));
  box->setCurrentIndex(-1);
}

// Selects quietly and tells whether the name was found; without a match the box has no selection.
bool Select(QComboBox* box, const std::string& name) {
  const QSignalBlocker block(box);
  const int i =
      box->findText(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
  box->setCurrentIndex(i);
  return i >= 0;
}

// Offers a level: enabled and focused; dropped down with nothing selected,
// or its only entry selected.
void Offer(QComboBox* box, int auto_drop_down) {
  box->setEnabled(true);
  box->setFocus();
  if (box->count() == 0) return;
  if (auto_drop_down) {
    const QSignalBlocker block(box);
    box->setCurrentIndex(-1);
    box->showPopup();
  } else if (box->count() == 1) {
    // Signals are not blocked here: selecting the only entry runs the handler of this level, which
    // lists the next one. A machine with a single agent thus leads straight on to its target
    // services.
    box->setCurrentIndex(0);
  }
}

bool NoSelection(QComboBox* box) { return box->currentIndex() < 0; }

// Empties a level's list without its selection handler.
void Empty(QComboBox* box) {
  const QSignalBlocker block(box);
  box->clear();
}

// Lists a level into its box and offers it; the listing's error.
ERRREC* ListAndOffer(ZQTargetResource* target, QComboBox* box, int level, int auto_drop_down) {
  // The box is offered even after a failed listing, and the error is left to the caller to report.
  std::vector<std::string> names;
  ERRREC* err = ListLevel(target, level, &names);
  Fill(box, names);
  Offer(box, auto_drop_down);
  return err;
}

}  // namespace

// Restores the target as far as it is known. Starting from the machine, each level is listed and
// its stored name selected, until a name is missing or no longer valid.
bool ZQTargetDialog::OnInitDialog() {
  qv::gui::Dialog::OnInitDialog();
  auto* agents = ItemAs<QComboBox>(101);
  auto* targets = ItemAs<QComboBox>(102);
  auto* resources = ItemAs<QComboBox>(103);
  if (!target_ || !agents || !targets || !resources) return true;
  // Boxes start disabled and are opened level by level as their lists are filled. One handler
  // serves all three and tells them apart by their id.
  for (QComboBox* box : {agents, targets, resources}) {
    box->setEnabled(false);
    QObject::connect(box, &QComboBox::currentIndexChanged, this, [this, box] {
      if (box == Item(101)) OnAgentChanged();
      if (box == Item(102)) OnTargetChanged();
      if (box == Item(103)) OnResourceChanged();
    });
  }
  if (QWidget* w = Item(104)) w->setFocus();
  // Without a machine there is nothing to list, so it is asked for before the dialog appears.
  if (!target_->GetSmdrName()[0]) {
    char machine[ZQ_SERVER_NAME_SIZE] = {};
    if (WAPP_ChooseMachine(machine) != 1) {
      // Ending from within the initialisation: after the dialog has shown.
      QMetaObject::invokeMethod(
          this, [this] { EndDialog(qv::gui::kIdCancel); }, Qt::QueuedConnection);
      return false;
    }
    target_->SetSmdrName(machine);
    if (auto* edit = ItemAs<QLineEdit>(104)) edit->setText(machine);
    // A single space is a name that is not empty, yet matches no ordinary entry; the loop below
    // lists the level and then clears it.
    if (!target_->GetTsaName()[0])
      target_->SetTsaName(" ");
    else if (!target_->GetTargetServiceName()[0])
      target_->SetTargetServiceName(" ");
    else if (!target_->GetResourceName()[0])
      target_->SetResourceName(" ");
  } else if (auto* edit = ItemAs<QLineEdit>(104)) {
    edit->setText(target_->GetSmdrName());
  }
  ERRREC* err = nullptr;
  std::vector<std::string> names;
  // Gives the loop the box and the name accessors of a level, so that the three levels go through
  // the same steps.
  struct Level {
    int number;
    QComboBox* box;
    const char* (ZQTargetResource::*get)() const;
    void (ZQTargetResource::*set)(const char*);
    bool empty_list_clears;
  };
  const Level levels[] = {
      {1, agents, &ZQTargetResource::GetTsaName, &ZQTargetResource::SetTsaName, true},
      {2, targets, &ZQTargetResource::GetTargetServiceName, &ZQTargetResource::SetTargetServiceName,
       true},
      {3, resources, &ZQTargetResource::GetResourceName, &ZQTargetResource::SetResourceName, false},
  };
  const char* (ZQTargetResource::*above)() const = &ZQTargetResource::GetSmdrName;
  for (const Level& l : levels) {
    // Listing a level needs the name of the one above. With an agent stored but no target service,
    // agents and target services are listed and the resource box stays disabled.
    if (err || !(target_->*above)()[0]) break;
    err = ListLevel(target_, l.number, &names);
    if (err) break;
    Fill(l.box, names);
    bool matched = false;
    if ((target_->*l.get)()[0]) matched = Select(l.box, (target_->*l.get)());
    // A stored name that is not in the list is cleared, which also ends the walk before the next
    // level.
    if ((l.empty_list_clears && names.empty()) || !matched) (target_->*l.set)("");
    if (!names.empty()) {
      l.box->setEnabled(true);
      // The popup is queued because the dialog is not on the screen yet. It opens only where the
      // operator still has to choose.
      if (!(target_->*l.get)()[0] && autoDropDown_) {
        const QSignalBlocker block(l.box);
        l.box->setCurrentIndex(-1);
        QMetaObject::invokeMethod(
            l.box, [box = l.box] { box->showPopup(); }, Qt::QueuedConnection);
      }
      // Each listed level takes the focus from the one before, so it ends on the deepest box that
      // has entries.
      l.box->setFocus();
    }
    above = l.get;
  }
  Report(err);
  return false;
}

// Changes the machine, which makes the whole chain below it invalid. If no machine is chosen, the
// earlier one is dropped too.
void ZQTargetDialog::OnChooseManager() {
  auto* agents = ItemAs<QComboBox>(101);
  if (!agents || !target_) return;
  Empty(agents);
  char machine[ZQ_SERVER_NAME_SIZE] = {};
  ERRREC* err = nullptr;
  if (WAPP_ChooseMachine(machine) == 1) {
    target_->SetSmdrName(machine);
    if (auto* edit = ItemAs<QLineEdit>(104)) edit->setText(machine);
    // The old agent belongs to the previous machine and is cleared before the new agents are
    // listed.
    target_->SetTsaName("");
    err = ListAndOffer(target_, agents, 1, autoDropDown_);
  } else {
    target_->SetSmdrName("");
    agents->setEnabled(false);
    if (QWidget* w = Item(104)) w->setFocus();
  }
  Report(err);
  // Called directly because the box was emptied with its signals blocked; without it the lower
  // levels would keep the entries of the old machine.
  OnAgentChanged();
}

// Takes the agent from its box into the target and rebuilds the level below. With no agent
// selected it passes the empty state on down.
void ZQTargetDialog::OnAgentChanged() {
  auto* agents = ItemAs<QComboBox>(101);
  auto* targets = ItemAs<QComboBox>(102);
  if (!agents || !targets || !target_) return;
  Empty(targets);
  ERRREC* err = nullptr;
  if (NoSelection(agents)) {
    target_->SetTsaName("");
    targets->setEnabled(false);
  } else {
    target_->SetTsaName(agents->currentText().toStdString().c_str());
    err = ListAndOffer(target_, targets, 2, autoDropDown_);
    // Offering the list may have selected its only entry and stored that name already. Clearing it
    // loses nothing, since OnTargetChanged reads the box again.
    target_->SetTargetServiceName("");
  }
  Report(err);
  OnTargetChanged();
}

// Takes the target service into the target and lists its resources, asking for a login as often as
// the listing fails for want of one.
void ZQTargetDialog::OnTargetChanged() {
  auto* targets = ItemAs<QComboBox>(102);
  auto* resources = ItemAs<QComboBox>(103);
  if (!targets || !resources || !target_) return;
  Empty(resources);
  // With no target service the resource box is emptied and disabled, and OnResourceChanged clears
  // the stored resource name.
  if (NoSelection(targets)) {
    target_->SetTargetServiceName("");
    resources->setEnabled(false);
    OnResourceChanged();
    return;
  }
  target_->SetTargetServiceName(targets->currentText().toStdString().c_str());
  std::vector<std::string> names;
  ERRREC* err = ListLevel(target_, 3, &names);
  // A target service that wants a login of its own is given one here.
  while (err && EH_Contains(err, XJSM_ERR_LOGIN) && ZQMgrApp::Current()) {
    // The error is reported before the login is asked for, and err is set to null so that it is
    // not reported again below if the operator cancels.
    Report(err);
    err = nullptr;
    std::string agent = target_->GetTsaName();
    // Only the part from the first dot on is searched: A.NetWare is tested as .NetWare, so a
    // machine name in front of the dot does not count. A name without a dot is searched whole.
    const std::size_t dot = agent.find('.');
    if (dot != std::string::npos) agent = agent.substr(dot);
    const bool netware =
        agent.find("NetWare") != std::string::npos || agent.find("Netware") != std::string::npos;
    char user[WAPP_USER_SIZE] = {};
    char password[WAPP_PASSWORD_SIZE] = {};
    if (!WAPP_AskLogin(target_->GetTargetServiceName(), user, password, netware ? 1 : 0)) break;
    ZQResourceLogin login(ZQMgrApp::Current()->GetConnectionTable());
    login.SetCredentials(user, password);
    std::memset(password, 0, sizeof password);
    // The target has to hold the new login before the resources are listed again.
    target_->CopyFrom(login);
    err = ListLevel(target_, 3, &names);
  }
  if (!err) Fill(resources, names);
  Offer(resources, autoDropDown_);
  // As with the target service, a single entry may have been stored already; OnResourceChanged
  // takes it from the box once more.
  target_->SetResourceName("");
  Report(err);
  OnResourceChanged();
}

// The last level: it only copies the selection into the target, whose resource name is what OnOK
// tests.
void ZQTargetDialog::OnResourceChanged() {
  auto* resources = ItemAs<QComboBox>(103);
  if (!resources || !target_) return;
  if (NoSelection(resources))
    target_->SetResourceName("");
  else
    target_->SetResourceName(resources->currentText().toStdString().c_str());
}

void ZQTargetDialog::OnOK() {
  // OK without a resource ends as a cancel, so callers see success only for a target with a
  // resource name.
  EndDialog(target_ && target_->GetResourceName()[0] ? qv::gui::kIdOk : qv::gui::kIdCancel);
}

// Returns 1 only when a resource was chosen; a null target gives 0 and nothing is shown.
int RESMGR_RunTargetDialog(ZQTargetResource* target, int auto_drop_down) {
  ZQTargetDialog dialog(target, auto_drop_down, DefaultParent());
  if (!target) return 0;
  return dialog.DoModal() == qv::gui::kIdOk ? 1 : 0;
}

// The document's modal run and the program's dialogs.

int ZQResDoc::RunOptionsDialog(QDialog& dialog) {
  // Remembers just the menus that were enabled, so that those greyed for another reason stay grey
  // when the dialog ends.
  std::vector<QAction*> greyed;
  if (auto* app = qv::gui::Application::Current())
    if (auto* frame = dynamic_cast<QMainWindow*>(app->main_frame()))
      for (QAction* a : frame->menuBar()->actions())
        if (a->isEnabled()) {
          a->setEnabled(false);
          greyed.push_back(a);
        }
  int result = 0;
  // The project's own dialogs must go through DoModal; a plain QDialog is run with exec.
  if (auto* d = dynamic_cast<qv::gui::Dialog*>(&dialog))
    result = d->DoModal();
  else
    result = dialog.exec();
  for (QAction* a : greyed) a->setEnabled(true);
  return result;
}

namespace {

class ProgramDialogs : public ZQResJobDialogs {
 public:
  // The set in the request must be of the kind that goes with the command, since it is cast to
  // that type and a mismatch gives null. The choices are copied even after a cancel, so callers
  // have to look at ok first.
  ZQResJobDialogAnswer Run(const ZQResJobDialogRequest& r) override {
    ZQResJobDialogAnswer a;
    QWidget* parent = DefaultParent();
    // With a document the menu bar is greyed during the dialog; without one the dialog simply
    // runs.
    auto run = [&](qv::gui::Dialog& d) { return r.doc ? r.doc->RunOptionsDialog(d) : d.DoModal(); };
    switch (r.command) {
      case kBackup: {
        ZQBackupOptionsDialog d(dynamic_cast<JOBPARM_BACKUP*>(r.set), r.database, r.media,
                                r.schedule, parent);
        a.ok = run(d) == qv::gui::kIdOk;
        a.prompt = d.prompt;
        a.radio = d.backupType;
        break;
      }
      case kArchive: {
        ZQArchiveOptionsDialog d(dynamic_cast<JOBPARM_BACKUP*>(r.set), r.database, r.media,
                                 r.schedule, parent);
        a.ok = run(d) == qv::gui::kIdOk;
        // An archive has no type to choose, so radio keeps its default of 0.
        a.prompt = d.prompt;
        break;
      }
      case kMigrate: {
        // The migrate and maintenance dialogs do not get the set; their choices travel in the
        // answer and the command puts them in afterwards.
        ZQMigrateOptionsDialog d(r.database, r.schedule, parent);
        d.taggedExist = r.tagged_exist;
        a.ok = run(d) == qv::gui::kIdOk;
        a.prompt = d.prompt;
        a.radio = d.operation;
        a.resources_radio = d.resources;
        break;
      }
      case kMaintenance: {
        ZQMaintenanceOptionsDialog d(r.database, r.schedule, parent);
        a.ok = run(d) == qv::gui::kIdOk;
        a.prompt = d.prompt;
        a.radio = d.maintenanceType;
        break;
      }
      // Takes the restore commands; restore_kind, not the command, tells the dialog which of them
      // it is.
      default: {
        ZQConnectionTable* table = r.connections;
        // The connections of the request come first, then those of the running application; with
        // neither the dialog gets null.
        if (!table && ZQMgrApp::Current()) table = ZQMgrApp::Current()->GetConnectionTable();
        ZQRestoreOptionsDialog d(dynamic_cast<JOBPARM_RESTORE*>(r.set), r.database, r.schedule,
                                 table, parent);
        d.restoreKind = r.restore_kind;
        d.targetAllowed = r.target_allowed;
        a.ok = run(d) == qv::gui::kIdOk;
        a.prompt = d.prompt;
        break;
      }
    }
    return a;
  }
  // The button value is passed on unchanged: OnAutomatic tests it for 2 and 7 and takes anything
  // else as attended.
  int AskAttended() override {
    return qv::gui::MessageBox(DefaultParent(), String(kAskAttended), "", 3 | 0x20);
  }
  bool AskResubmit() override {
    // Only the button value 1 agrees; any other way of ending the box means no.
    return qv::gui::MessageBox(DefaultParent(), String(kAskResubmit), "", 1 | 0x20) == 1;
  }
};

}  // namespace

ZQResJobDialogs* ZQResProgramJobDialogs() {
  // Made at the first call and kept until the program ends, so the pointer that Current stores
  // stays valid and must not be deleted.
  static ProgramDialogs dialogs;
  return &dialogs;
}
