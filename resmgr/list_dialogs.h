// The dialogs of the protected-resource list, on their templates of the
// resource module:
//
//   - the choosers of Add Resource: an agent of a machine (20124), a target
//     of an agent (20125), the unprotected resources of a target (20126),
//     and a share of a machine (20128, for history database locations);
//   - the login of a target service (20129);
//   - a resource's attributes (20157) with the tracking name space (20168);
//   - where new history databases go (20133);
//   - a volume's migration parameters (20156);
//   - the order of the list for automatic operations (20167).
//
// The choosers fill their lists when they open and close as cancelled when
// there is nothing to choose (after saying why); a double-click is OK. The
// rules behind the dialogs are in resmgr/list_rules.h.
//
// Secrets: the login dialog's password edit is cleared when the dialog
// closes; its text is handed out once (TakePassword) and wiped by the
// taker; nothing here logs or shows it.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/collection.h"
#include "foundation/path_class.h"
#include "platform/gui/dialog.h"
#include "resmgr/list_rules.h"

struct DATABASE;
struct DBHSM;
struct DBVOLUME;
struct ERRREC;
struct SMSESSION;
class ZQConnectionTable;
class ZQResDoc;

// Template and control ids.
namespace zqres_list {
constexpr std::uint16_t kChooseAgent = 20124, kChooseTarget = 20125, kChooseResources = 20126,
                        kChooseVolume = 20128, kTargetLogin = 20129, kHistoryLocation = 20133,
                        kMigration = 20156, kAttributes = 20157, kSequence = 20167,
                        kNameSpace = 20168;
// Strings.
constexpr std::uint16_t kListBoxFailed = 20110, kAllProtected = 20133, kFullDirectory = 20116,
                        kInclude = 20560, kExclude = 20561;
}  // namespace zqres_list

// Ends a dialog as cancelled once it has shown (from its initialisation).
void RESMGR_CancelLater(qv::gui::Dialog* dialog);

class ZQChooseAgentDialog : public qv::gui::Dialog {
 public:
  explicit ZQChooseAgentDialog(QWidget* parent = nullptr);
  std::string chosen;
  std::string machine;
  SMSESSION* session = nullptr;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class ZQChooseTargetDialog : public qv::gui::Dialog {
 public:
  explicit ZQChooseTargetDialog(QWidget* parent = nullptr);
  std::string chosen;
  std::string agent;
  SMSESSION* session = nullptr;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class ZQTargetLoginDialog : public qv::gui::Dialog {
 public:
  explicit ZQTargetLoginDialog(QWidget* parent = nullptr);
  ~ZQTargetLoginDialog() override;
  std::string user;
  int useDefault = 0;
  // The password typed, handed out once: the dialog keeps no copy.
  std::string TakePassword();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qv::gui::DataExchange& dx) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void OnUseDefault();
  void ClearPasswordEdit();
  std::string password_;
};

class ZQChooseResourcesDialog : public qv::gui::Dialog {
 public:
  explicit ZQChooseResourcesDialog(QWidget* parent = nullptr);
  ~ZQChooseResourcesDialog() override;
  int listAll = 0;
  int multiSelect = 0;
  int useDefaultLogin = 1;
  DATABASE* database = nullptr;
  SMSESSION* session = nullptr;
  std::string agent, target, login;
  // The password of the login; wiped when the dialog goes.
  std::string password;
  // The chosen resources, from the last selected to the first (multi-select
  // mode); empty when none was selected.
  std::vector<std::string> TakeResources();
  std::size_t LongestName() const { return longest_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  std::vector<std::string> chosen_;
  std::size_t longest_ = 0;
};

class ZQChooseVolumeDialog : public qv::gui::Dialog {
 public:
  explicit ZQChooseVolumeDialog(QWidget* parent = nullptr);
  ~ZQChooseVolumeDialog() override;
  std::string chosen;
  std::string machine, login, password;
  ZQConnectionTable* connections = nullptr;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class ZQHistoryLocationDialog : public qv::gui::Dialog {
 public:
  explicit ZQHistoryLocationDialog(QWidget* parent = nullptr);
  ~ZQHistoryLocationDialog() override;
  int GetPlacement() const { return placement_; }
  void SetPlacement(int placement) { placement_ = placement; }
  void SetConnectionTable(ZQConnectionTable* table) { connections_ = table; }
  void SetLogin(const std::string& user, const std::string& password);
  std::string volumeText;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qv::gui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void OnConfigure();
  int placement_ = 1;
  ZQConnectionTable* connections_ = nullptr;
  std::string user_, password_;
};

class ZQEditMigrationParamsDialog : public qv::gui::Dialog {
 public:
  explicit ZQEditMigrationParamsDialog(QWidget* parent = nullptr);
  void SetResourceRecord(DBVOLUME* record) { volume_ = record; }
  void SetSystemRecord(DBHSM* record) { hsm_ = record; }
  void SetDatabase(DATABASE* database) { database_ = database; }
  // Who is told of the change after OK wrote it (the document's request
  // 400); its error is reported.
  void SetNotifier(std::function<ERRREC*()> notify) { notify_ = std::move(notify); }
  const qv::reslist::MigrationState& State() const { return state_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void Take();
  void Show();
  qv::reslist::MigrationState state_;
  DBVOLUME* volume_ = nullptr;
  DBHSM* hsm_ = nullptr;
  DATABASE* database_ = nullptr;
  std::function<ERRREC*()> notify_;
};

class ZQResNameSpaceDialog : public qv::gui::Dialog {
 public:
  explicit ZQResNameSpaceDialog(QWidget* parent = nullptr);
  struct Entry {
    std::string name;
    std::int32_t id = 0;
    bool caseSensitive = false;
  };
  void SetList(std::vector<Entry> entries) { entries_ = std::move(entries); }
  const Entry& GetChoice() const { return choice_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  std::vector<Entry> entries_;
  Entry choice_;
};

class ZQResAttributesDialog : public qv::gui::Dialog {
 public:
  ZQResAttributesDialog(DBVOLUME* record, ZQResDoc* doc, ZQConnectionTable* connections,
                        const std::string& user, const std::string& password,
                        QWidget* parent = nullptr);
  ~ZQResAttributesDialog() override;

 protected:
  bool OnInitDialog() override;

 private:
  void RefreshNames();
  void ShowNameSpace(std::int32_t id);
  void OnIncludedChanged();
  void OnConfigureName();
  void OnConfigureHistoryLocation();
  void OnConfigureNameSpace();
  void SetText(std::uint16_t id, const std::string& text);
  DBVOLUME* record_;
  ZQResDoc* doc_;
  ZQConnectionTable* connections_;
  std::string user_, password_;
};

class ZQResSequenceDialog : public qv::gui::Dialog {
 public:
  explicit ZQResSequenceDialog(QWidget* parent = nullptr);
  void SetItems(std::vector<qv::reslist::SequenceItem>* items) { items_ = items; }

 protected:
  bool OnInitDialog() override;

 private:
  void Fill(int selected);
  void Move(int (*move)(std::vector<qv::reslist::SequenceItem>*, int));
  void SetIncluded(bool included);
  int Selected() const;
  std::vector<qv::reslist::SequenceItem>* items_ = nullptr;
};
