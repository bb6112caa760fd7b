// The installation dialogs: the list of installations the programs may open
// (Installation Configuration, 17990), adding one (New Installation, 17991,
// with Data Base Location, 17995, for a location typed by hand), removing
// one (Installation Delete, 17992 with and 17993 without deleting the
// physical queue), and the automatic login (Default Login, 17989).
//
// None of the dialogs owns the installation manager or the connection table
// it is given. Every error chain is reported through the error manager; the
// Installation Configuration and the description of New Installation stay
// open after one, New Installation's OK and Data Base Location close with
// Cancel.
//
// A location is added only once its job queue opens (a line a job server
// listed) or its System Control Database has a table file (a location typed
// in Data Base Location); a path without one asks Retry or Cancel.
//
// Default Login upper-cases user and passwords, accepts two passwords that
// differ only in case, stores them sealed (the installation manager's auto
// login) and makes them the connection table's default login; its password
// buffers are wiped when it ends.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/path_class.h"
#include "platform/gui/dialog.h"

class ZQConnectionTable;
class ZQInstallationManager;
class ZQResourceLogin;

inline constexpr std::uint16_t ZQ_INSTALLATION_CONFIG_TEMPLATE = 17990;
inline constexpr std::uint16_t ZQ_NEW_INSTALLATION_TEMPLATE = 17991;
inline constexpr std::uint16_t ZQ_INSTALLATION_DELETE_QUEUE_TEMPLATE = 17992;
inline constexpr std::uint16_t ZQ_INSTALLATION_DELETE_TEMPLATE = 17993;
inline constexpr std::uint16_t ZQ_DEFAULT_LOGIN_TEMPLATE = 17989;
inline constexpr std::uint16_t ZQ_DATABASE_LOCATION_TEMPLATE = 17995;

// Runs the Installation Configuration dialog over the main window when the
// application is a manager program with an installation manager and a
// connection table; `any` is not looked at.
void WAPP_OpenInstallationConfig(void* any);

class ZQInstallationConfigDialog : public qv::gui::Dialog {
 public:
  ZQInstallationConfigDialog(ZQInstallationManager* manager, ZQConnectionTable* table,
                             QWidget* parent = nullptr);
  void Refill();
  void OnSelChange();
  void OnInsert();
  void OnDelete();
  void OnDefaultLogin();

 protected:
  bool OnInitDialog() override;
  void OnOK() override { EndDialog(qv::gui::kIdOk); }

 private:
  ZQInstallationManager* manager_;
  ZQConnectionTable* table_;
};

class ZQNewInstallationDialog : public qv::gui::Dialog {
 public:
  ZQNewInstallationDialog(ZQInstallationManager* manager, ZQConnectionTable* table,
                          QWidget* parent = nullptr);
  void OnBrowse();
  void OnSelChange();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ZQInstallationManager* manager_;
  ZQConnectionTable* table_;
};

class ZQInstallationDeleteDialog : public qv::gui::Dialog {
 public:
  ZQInstallationDeleteDialog(std::uint16_t template_id, const std::string& name,
                             const std::string& location, QWidget* parent = nullptr);
  int GetDeletePhysicalQueue() const { return delete_queue_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  std::string name_;
  std::string location_;
  int delete_queue_ = 0;
};

class ZQDefaultLoginDialog : public qv::gui::Dialog {
 public:
  ZQDefaultLoginDialog(ZQInstallationManager* manager, ZQConnectionTable* table,
                       QWidget* parent = nullptr);
  ~ZQDefaultLoginDialog() override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ZQInstallationManager* manager_;
  ZQConnectionTable* table_;
};

class ZQDataBaseLocationDialog : public qv::gui::Dialog {
 public:
  ZQDataBaseLocationDialog(const std::string& machine, ZQConnectionTable* table,
                           QWidget* parent = nullptr);
  ~ZQDataBaseLocationDialog() override;
  void GetLocation(ZQPathBase& path) const;
  const std::string& PathText() const { return path_text_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  // Ends the dialog once its modal loop runs (initialisation cannot end it).
  void EndSoon(int code);
  void Disconnect();
  std::string machine_;
  std::string path_text_;
  ZQPath location_;
  ZQConnectionTable* table_;
  std::unique_ptr<ZQResourceLogin> login_;
  bool connected_ = false;
};

namespace qv {

// The machine of a location: the server of its resource, else this one.
std::string location_machine(const ZQPathBase& location);

}  // namespace qv
