// The "Choose an AutoLogin User" dialog (17994) and the checks of accounts
// for automatic logins, over the accounts of the name service
// (platform/accounts).
//
// Sources ("List names from:"): this computer, unless it is a domain
// controller; with administrators only, the domain the machine belongs to
// (its Samba workgroup when it is a member or a controller); otherwise
// every domain: those the network browsing shows and those the name
// service's accounts belong to. The users of this computer are its normal
// accounts; its administrators are root and the members of the
// administrator groups (sudo, wheel, admin). The users of a domain are its
// accounts; its administrators the members of its "domain admins".
//
// OK (or a double click) with a user chosen ends with the account
// "SOURCE\user" and the machine that holds it.
//
// WAPP_CheckAutoLoginUser accepts an account only when it is an
// administrator: of this computer for a local account (checked against its
// groups), of the domain for a domain account (its "domain admins"), either
// on a domain controller; otherwise the message says why (strings
// 17991-17995).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/dialog.h"

inline constexpr std::uint16_t ZQ_AUTOLOGIN_TEMPLATE = 17994;
inline constexpr std::uint16_t ZQ_AUTOLOGIN_SOURCES = 100;
inline constexpr std::uint16_t ZQ_AUTOLOGIN_USERS = 101;

class ZQAutoLoginUserDialog : public qv::gui::Dialog {
 public:
  explicit ZQAutoLoginUserDialog(int administrators_only, QWidget* parent = nullptr);
  void FillSources();
  void OnSourceChange();
  void FillUsers();
  const std::string& Account() const { return account_; }
  const std::string& AccountMachine() const { return account_machine_; }
  const std::string& Source() const { return source_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  std::string source_;
  std::string account_;
  std::string account_machine_;
  int administrators_only_;
};

// 1 (OK) with the account and its machine copied out.
int WAPP_ChooseAutoLoginUser(int administrators_only, std::string* account,
                             std::string* account_machine);
// 1 when the account (completed with the user's domain when it has none)
// is an administrator; else 0 with the refusal in message.
int WAPP_CheckAutoLoginUser(std::string* account, std::string* message);
// 1 when the computer is this machine and this machine is a running domain
// controller.
int WAPP_IsDomainController(const std::string& computer);
