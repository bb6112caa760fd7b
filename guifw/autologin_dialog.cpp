/*
 * Lets the user pick an account for automatic login, and checks whether an account is an
 * administrator. OnInitDialog connects the controls and calls FillSources, which selects the
 * source matching the user's domain; OnSourceChange keeps it in source_ and FillUsers lists its
 * accounts. OnOK joins source_ with the current row, and WAPP_ChooseAutoLoginUser copies the
 * result out before the dialog is destroyed. WAPP_CheckAutoLoginUser needs no dialog: it sorts the
 * account into one of three kinds and queries the name service accordingly.
 */
#include "guifw/autologin_dialog.h"

#include <QComboBox>
#include <QListWidget>
#include <algorithm>
#include <cctype>
#include <set>

#include "foundation/error_record.h"
#include "jobnet/net_browse.h"
#include "jobnet/resource_login.h"
#include "platform/accounts/accounts.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"
#include "platform/settings/machine_settings.h"
#include "services/error_manager.h"

namespace {

constexpr std::uint32_t kSelectUser = 17996;
constexpr std::uint32_t kBadDomain = 17991, kBadUser = 17992, kNotLocalAdmin = 17993,
                        kNotDomainAdmin = 17994, kNotAdmin = 17995;
// Names are cut as the system's ANSI forms are.
constexpr std::size_t kComputerMax = 48, kUserMax = 20;

std::string String(std::uint32_t id) {
  return qv::gui::LoadStringResource(static_cast<std::uint16_t>(id)).value_or("");
}

std::string Upper(std::string s) {
  // The cast to unsigned char is required: toupper is undefined for a negative char, which a byte
  // above 127 can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string UserDomain() {
  char domain[200] = {};
  if (ERRREC* err = NETWORK_GetUserDomain(domain, sizeof domain)) {
    EHMGR_ReportAndFree(EHMGR_Get(), err);
    return {};
  }
  return domain;
}

// The entries of a container of the network (null: the whole network).
std::vector<NETRESOURCE_ENTRY> Entries(const NETRESOURCE_ENTRY* container) {
  std::vector<NETRESOURCE_ENTRY> out;
  ZQNetProvider* provider = NETBROWSE_GetProvider();
  std::unique_ptr<ZQNetEnumeration> e;
  if (!provider || provider->Open(container, &e) != 0 || !e) return out;
  std::vector<NETRESOURCE_ENTRY> batch;
  // The cap ends an enumeration that keeps returning entries. An error or an empty batch ends it
  // earlier, and what was read so far is kept.
  for (int rounds = 0; rounds < 1000; ++rounds) {
    batch.clear();
    if (e->Read(&batch, NETBROWSE_BUFFER_SIZE) != 0 || batch.empty()) break;
    out.insert(out.end(), batch.begin(), batch.end());
  }
  return out;
}

// The domains of the networks the network browsing shows.
std::set<std::string> NetworkDomains() {
  std::set<std::string> out;
  // Two levels are searched: the top entries and the direct children of network containers.
  // Upper-casing lets the set merge spellings that differ only in case.
  for (const NETRESOURCE_ENTRY& top : Entries(nullptr)) {
    if (top.displayType == RESOURCEDISPLAYTYPE_DOMAIN) out.insert(Upper(top.remoteName));
    if (top.displayType != RESOURCEDISPLAYTYPE_NETWORK || !(top.usage & RESOURCEUSAGE_CONTAINER))
      continue;
    for (const NETRESOURCE_ENTRY& e : Entries(&top))
      if (e.displayType == RESOURCEDISPLAYTYPE_DOMAIN) out.insert(Upper(e.remoteName));
  }
  return out;
}

// The domain this machine belongs to ("" for none).
std::string MachineDomain() {
  const qv::accounts::ServerRole role = qv::accounts::read_server_role();
  return role.role == qv::accounts::Role::kStandalone ? std::string() : role.workgroup;
}

// The name service's spelling of a user of a domain: as it lists it.
std::string DomainAccountName(qv::accounts::NameService& ns, const std::string& domain,
                              const std::string& user) {
  // Domains compare without regard to case, users exactly. WAPP_CheckAutoLoginUser passes its
  // domain in upper case, so this finds the listed spelling again; with no match the joined name
  // is returned and the caller's user_exists decides.
  for (const qv::accounts::Account& a : ns.Users())
    if (Upper(qv::accounts::account_domain(a.name)) == Upper(domain) &&
        qv::accounts::account_user(a.name) == user)
      return a.name;
  return domain + "\\" + user;
}

}  // namespace

ZQAutoLoginUserDialog::ZQAutoLoginUserDialog(int administrators_only, QWidget* parent)
    : qv::gui::Dialog(ZQ_AUTOLOGIN_TEMPLATE, parent), administrators_only_(administrators_only) {}

bool ZQAutoLoginUserDialog::OnInitDialog() {
  const bool focus = qv::gui::Dialog::OnInitDialog();
  if (!administrators_only_) setWindowTitle(QString::fromStdString(String(kSelectUser)));
  if (auto* sources = ItemAs<QComboBox>(ZQ_AUTOLOGIN_SOURCES))
    QObject::connect(sources, &QComboBox::currentIndexChanged, this, [this] { OnSourceChange(); });
  if (auto* users = ItemAs<QListWidget>(ZQ_AUTOLOGIN_USERS))
    QObject::connect(users, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
  FillSources();
  return focus;
}

void ZQAutoLoginUserDialog::FillSources() {
  auto* sources = ItemAs<QComboBox>(ZQ_AUTOLOGIN_SOURCES);
  if (!sources) return;
  // Adding to an empty combo box makes the first item current and would signal a change, listing
  // users of a source not yet chosen. The block lasts to the end of the method, so the selection
  // below calls OnSourceChange itself.
  const QSignalBlocker block(sources);
  sources->clear();
  const std::string computer = qv::settings::local_machine_name();
  if (!WAPP_IsDomainController(computer)) sources->addItem(QString::fromStdString(computer));
  std::set<std::string> domains;
  if (administrators_only_) {
    if (std::string d = MachineDomain(); !d.empty()) domains.insert(d);
  } else {
    for (const std::string& d : NetworkDomains()) domains.insert(d);
    for (const std::string& d : qv::accounts::domains(qv::accounts::name_service()))
      domains.insert(d);
    if (std::string d = MachineDomain(); !d.empty()) domains.insert(d);
  }
  // FillUsers takes a source named like this computer for the local machine, so a domain spelled
  // the same is left out.
  domains.erase(computer);
  for (const std::string& d : domains) sources->addItem(QString::fromStdString(d));
  const QString mine = QString::fromStdString(UserDomain());
  for (int i = 0; i < sources->count(); ++i) {
    // A prefix is enough, whatever its case: the domain SALES selects the first item beginning
    // with "sales". An empty domain matches the first item.
    if (sources->itemText(i).startsWith(mine, Qt::CaseInsensitive)) {
      sources->setCurrentIndex(i);
      OnSourceChange();
      break;
    }
  }
}

void ZQAutoLoginUserDialog::OnSourceChange() {
  auto* sources = ItemAs<QComboBox>(ZQ_AUTOLOGIN_SOURCES);
  if (!sources || sources->currentIndex() < 0) return;
  const std::string selected = sources->currentText().toStdString();
  // Choosing the same source again keeps the list and its current row. source_ must be set before
  // FillUsers, which reads it.
  if (selected == source_) return;
  source_ = selected;
  if (auto* app = qv::gui::Application::Current()) app->BeginWaitCursor();
  FillUsers();
  if (auto* app = qv::gui::Application::Current()) app->EndWaitCursor();
}

void ZQAutoLoginUserDialog::FillUsers() {
  auto* list = ItemAs<QListWidget>(ZQ_AUTOLOGIN_USERS);
  if (!list) return;
  list->clear();
  const std::string computer = Upper(qv::settings::local_machine_name());
  const bool local = Upper(source_) == computer;
  const std::string domain = local ? std::string() : source_;
  qv::accounts::NameService& ns = qv::accounts::name_service();
  const std::vector<std::string> names = administrators_only_
                                             ? qv::accounts::administrators(ns, domain)
                                             : qv::accounts::users(ns, domain);
  account_machine_ = local ? computer : source_;
  if (account_machine_.size() > kComputerMax) account_machine_.resize(kComputerMax);
  for (std::string name : names) {
    // The cut name is what OnOK later puts in the account: a name of 25 bytes keeps its first 20.
    if (name.size() > kUserMax) name.resize(kUserMax);
    list->addItem(QString::fromStdString(name));
  }
  if (list->count() > 0) list->setCurrentRow(0);
}

void ZQAutoLoginUserDialog::OnOK() {
  auto* list = ItemAs<QListWidget>(ZQ_AUTOLOGIN_USERS);
  if (!list || !list->currentItem()) return;
  account_ = source_ + "\\" + list->currentItem()->text().toStdString();
  EndDialog(qv::gui::kIdOk);
}

int WAPP_ChooseAutoLoginUser(int administrators_only, std::string* account,
                             std::string* account_machine) {
  ZQAutoLoginUserDialog dialog(administrators_only, nullptr);
  const int result = dialog.DoModal();
  if (result == qv::gui::kIdOk) {
    if (account) *account = dialog.Account();
    if (account_machine) *account_machine = dialog.AccountMachine();
  }
  return result;
}

int WAPP_IsDomainController(const std::string& computer) {
  return qv::accounts::is_domain_controller(computer) ? 1 : 0;
}

int WAPP_CheckAutoLoginUser(std::string* account, std::string* message) {
  message->clear();
  if (account->find('\\') == std::string::npos) {
    const std::string domain = UserDomain();
    // The caller's account is rewritten here and stays so even if it is refused below. An empty
    // domain or BUILTIN leaves the name bare.
    if (!domain.empty() && Upper(domain) != "BUILTIN") *account = domain + "\\" + *account;
  }
  const std::string computer = Upper(qv::settings::local_machine_name());
  enum class Kind { kController, kLocal, kDomain } kind;
  const std::size_t slash = account->find('\\');
  const std::string d =
      slash == std::string::npos ? std::string() : Upper(account->substr(0, slash));
  const std::string user = slash == std::string::npos ? *account : account->substr(slash + 1);
  // The controller test comes first, so there any domain part passes this step. Elsewhere, on PC1
  // in the domain SALES, pc1\ann and a bare ann are local, sales\ann is a domain account, and
  // other\ann is refused.
  if (WAPP_IsDomainController(computer)) {
    kind = Kind::kController;
  } else if (slash == std::string::npos || d == computer) {
    kind = Kind::kLocal;
  } else if (!MachineDomain().empty() && d == Upper(MachineDomain())) {
    kind = Kind::kDomain;
  } else {
    *message = String(kBadDomain);
    return 0;
  }
  qv::accounts::NameService& ns = qv::accounts::name_service();
  bool admin = false;
  // Local accounts, and those on a controller, are looked up by user name alone; an unknown user
  // is refused even if a domain was given.
  if (kind != Kind::kDomain) {
    if (!qv::accounts::user_exists(ns, user)) {
      *message = String(kBadUser);
      return 0;
    }
    admin = qv::accounts::is_local_administrator(ns, user);
  }
  // On a controller this is a second chance for an account that failed the local test but names a
  // domain. For a domain account it is the only test.
  if (!admin && kind != Kind::kLocal && !d.empty()) {
    const std::string name = DomainAccountName(ns, d, user);
    if (!qv::accounts::user_exists(ns, name)) {
      *message = String(kBadUser);
      return 0;
    }
    admin = qv::accounts::is_domain_administrator(ns, name);
  }
  if (!admin) {
    *message = String(kind == Kind::kController ? kNotAdmin
                      : kind == Kind::kLocal    ? kNotLocalAdmin
                                                : kNotDomainAdmin);
    return 0;
  }
  return 1;
}
