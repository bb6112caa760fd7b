/*
 * Shows value and text pairs in a modal dialog and makes the picked installation the manager's
 * current one. ZQChooseInstallation collects the entries, settles the case of a single one itself,
 * and otherwise lends the collection to the dialog. OnInitDialog fills the list, OnOK stores the
 * current item's value, and the caller reads it back once DoModal has returned kIdOk.
 */
#include "guifw/list_picker.h"

#include <QListWidget>

#include "foundation/error_record.h"
#include "guifw/installation_dialogs.h"
#include "guifw/login_dialog.h"
#include "jobnet/installation_manager.h"
#include "services/error_manager.h"

// The collection is borrowed, not copied, so it must outlive the dialog.
ZQListPickerDialog::ZQListPickerDialog(std::uint16_t template_id, QWidget* parent,
                                       ZQCollection* entries)
    : qv::gui::Dialog(template_id, parent), entries_(entries) {}

bool ZQListPickerDialog::OnInitDialog() {
  const bool focus = qv::gui::Dialog::OnInitDialog();
  if (auto* list = ItemAs<QListWidget>(ZQ_LIST_PICKER_LIST)) {
    QObject::connect(list, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
  }
  Fill();
  return focus;
}

void ZQListPickerDialog::Fill() {
  auto* list = ItemAs<QListWidget>(ZQ_LIST_PICKER_LIST);
  if (!list) return;
  // Tells a remembered value of 0 from no selection at all; chosen_ has no such flag, so 0 there
  // means nothing was chosen.
  bool had = false;
  std::uint32_t selected = 0;
  if (QListWidgetItem* item = list->currentItem(); item && item->isSelected()) {
    had = true;
    selected = item->data(Qt::UserRole).toUInt();
  } else if (chosen_ != 0) {
    had = true;
    selected = chosen_;
  }
  // clear() deletes the items, so the selection has to be read before it.
  list->clear();
  for (std::uint32_t i = 0; entries_ && i < entries_->GetCount(); ++i) {
    ZQ_LIST_PICKER_ENTRY entry{};
    if (ERRREC* err = entries_->Get(i, &entry)) {
      EH_Delete(err);
      break;
    }
    entry.text[sizeof entry.text - 1] = '\0';
    auto* item = new QListWidgetItem(QString::fromLocal8Bit(entry.text));
    item->setData(Qt::UserRole, entry.value);
    list->addItem(item);
  }
  // Matches by value, since rows may have moved: with 7 remembered and rows 3, 7, 9, row 1 is
  // selected. The first of duplicate values wins.
  for (int row = 0; had && row < list->count(); ++row) {
    if (list->item(row)->data(Qt::UserRole).toUInt() == selected) {
      list->setCurrentRow(row);
      break;
    }
  }
  if (!list->currentItem() && list->count() > 0) list->setCurrentRow(0);
}

void ZQListPickerDialog::OnOK() {
  auto* list = ItemAs<QListWidget>(ZQ_LIST_PICKER_LIST);
  QListWidgetItem* item = list ? list->currentItem() : nullptr;
  if (!item) {
    EndDialog(qv::gui::kIdCancel);
    return;
  }
  chosen_ = item->data(Qt::UserRole).toUInt();
  EndDialog(qv::gui::kIdOk);
}

int ZQChooseInstallation(ZQInstallationManager* manager) {
  if (!manager) return 0;
  ZQCollection entries;
  ERRREC* err = manager->ListInstallations(&entries, 1);
  if (!err && entries.GetCount() == 0) {
    WAPP_OpenInstallationConfig(nullptr);
    err = manager->ListInstallations(&entries, 1);
  }
  if (err) EHMGR_ReportAndFree(EHMGR_Get(), err);
  // err serves only as a flag here, its record being freed already. A list that is still empty
  // also goes to the picker, where OK ends as Cancel and the result is 0.
  if (err || entries.GetCount() != 1) {
    ZQListPickerDialog picker(ZQ_LIST_PICKER_TEMPLATE, WAPP_GetDefaultParent(), &entries);
    if (picker.DoModal() != qv::gui::kIdOk) return 0;
    manager->SetCurrentInstallation(static_cast<int>(picker.GetSelection()));
    return 1;
  }
  ZQ_LIST_PICKER_ENTRY only{};
  if (ERRREC* get = entries.Get(0, &only)) {
    EHMGR_ReportAndFree(EHMGR_Get(), get);
    return 0;
  }
  manager->SetCurrentInstallation(static_cast<int>(only.value));
  return 1;
}
