/*
 * Lets the user pick a server from a list and returns its name without the leading backslashes.
 * WAPP_ChooseMachine calls either the installed replacement or ZQServerBrowseDialog through one
 * function type, and turns the numeric answer into its own result. The browse dialog collects the
 * names while it initialises and leaves any listing error in a member, which is reported only
 * after the dialog has closed.
 */
#include "guifw/machine_chooser.h"

#include <QListWidget>
#include <cstring>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "guifw/win_app.h"
#include "jobnet/resource_login.h"
#include "platform/gui/dialog.h"
#include "services/error_manager.h"

namespace {

constexpr std::uint16_t kServerList = 100;

ZQServerEnumDialog g_dialog = nullptr;

class ServerBrowse : public qv::gui::Dialog {
 public:
  explicit ServerBrowse(QWidget* owner)
      : qv::gui::Dialog(qv::gui::ResourceName("SERVERBROWSE"), owner) {}
  std::string chosen;
  // Set while the list is filled; the code that runs the dialog has to report and free it.
  ERRREC* error = nullptr;

 protected:
  bool OnInitDialog() override {
    const bool focus = qv::gui::Dialog::OnInitDialog();
    auto* list = ItemAs<QListWidget>(kServerList);
    if (!list) return focus;
    QObject::connect(list, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
    ZQConnectionTable table;
    ZQCollection names;
    error = table.ListServers(&names);
    // A failed listing skips the loop, and a failed Get ends it with the names read so far still
    // on offer.
    for (std::uint32_t i = 0; !error && i < names.GetCount(); ++i) {
      char name[ZQ_SERVER_NAME_SIZE] = {};
      if ((error = names.Get(i, name))) break;
      name[sizeof name - 1] = '\0';
      list->addItem(QString::fromLocal8Bit(name));
    }
    if (list->count() > 0) list->setCurrentRow(0);
    return focus;
  }
  void OnOK() override {
    auto* list = ItemAs<QListWidget>(kServerList);
    // Without a current item the dialog simply stays open.
    if (!list || !list->currentItem()) return;
    chosen = list->currentItem()->text().toStdString();
    EndDialog(qv::gui::kIdOk);
  }
};

}  // namespace

int ZQServerBrowseDialog(QWidget* owner, char* buffer, std::size_t size, int) {
  ServerBrowse dialog(owner);
  if (!dialog.valid()) return ENOENT;
  const int result = dialog.DoModal();
  if (dialog.error) {
    // The list could not be read whole: say why, offer what was found.
    EHMGR_ReportAndFree(EHMGR_Get(), dialog.error);
    dialog.error = nullptr;
  }
  if (result != qv::gui::kIdOk) return ZQ_SERVER_ENUM_CANCELLED;
  const std::string name = "\\\\" + dialog.chosen;
  if (!buffer || size == 0) return EINVAL;
  // Cuts a long name to fit: of 49 bytes, the two backslashes and the terminator leave 46 for the
  // name.
  std::snprintf(buffer, size, "%s", name.c_str());
  return 0;
}

ZQServerEnumDialog WAPP_SetServerEnumDialog(ZQServerEnumDialog dialog) {
  ZQServerEnumDialog previous = g_dialog;
  g_dialog = dialog;
  return previous;
}

int WAPP_ChooseMachine(char* machine) {
  char buffer[ZQ_SERVER_NAME_SIZE] = {};
  QWidget* owner = nullptr;
  if (ZQWinApp* app = ZQWinApp::Current()) owner = app->main_frame();
  const int answer = (g_dialog ? g_dialog : ZQServerBrowseDialog)(owner, buffer, sizeof buffer, 0);
  if (answer == ZQ_SERVER_ENUM_CANCELLED) return 2;
  if (answer != 0) {
    // The mask keeps the answer out of the upper bits: 5 gives 0x7C0005 and -1 gives 0x7CFFFF.
    EHMGR_ReportAndFree(
        EHMGR_Get(), EH_New(WAPP_ERR_NETWORK_STATUS | static_cast<std::uint32_t>(answer & 0xFFFF),
                            nullptr, nullptr));
    return 2;
  }
  // An installed replacement may fill the buffer to its last byte, so the end is forced before the
  // text is read.
  buffer[sizeof buffer - 1] = '\0';
  const char* name = buffer;
  // Only a full pair of backslashes is skipped; a name without it is copied as it stands.
  if (name[0] == '\\' && name[1] == '\\') name += 2;
  std::snprintf(machine, ZQ_SERVER_NAME_SIZE, "%s", name);
  return 1;
}
