// The login dialog: what it shows, upper case, Cancel, the default parent,
// the password wiped after use, and a login typed into it checked by the
// agent of the machine through the connection table.
// The agent's headers come before Qt's, whose "emit" keyword they use as a
// name.
#include "jobnet/testing/alpha_agent.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/target_global.h"
// clang-format off
#include "guifw/login_dialog.h"
// clang-format on

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/error_record.h"
#include "jobnet/resource_login.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"

namespace {

namespace fs = std::filesystem;

// Types into the login dialog once it is up and presses OK (or Cancel).
void Answer(const char* user, const char* password, bool ok = true,
            std::function<void(ZQLoginDialog&)> look = nullptr) {
  // The timer fires only when an event loop runs, so Answer has to be called before the modal call
  // it serves; the zero delay means its first turn. The lambda copies the two pointers, not the
  // texts behind them, so these must live until the dialog has been answered.
  QTimer::singleShot(0, [=] {
    // With no modal widget, or one of another type, the cast gives null and the test is marked
    // failed instead of typing into a wrong window.
    auto* d = dynamic_cast<ZQLoginDialog*>(QApplication::activeModalWidget());
    if (!d) {
      ADD_FAILURE() << "no login dialog";
      return;
    }
    // Runs before anything is typed, so the callback still sees the starting values of the fields.
    if (look) look(*d);
    auto* name = d->ItemAs<QLineEdit>(ZQ_LOGIN_NAME);
    // keyClicks adds to what is in the field: without the clear, "backup" would be joined to the
    // offered "operator".
    name->clear();
    QTest::keyClicks(name, user);
    QTest::keyClicks(d->ItemAs<QLineEdit>(ZQ_LOGIN_PASSWORD), password);
    QTest::mouseClick(d->ItemAs<QAbstractButton>(ok ? qv::gui::kIdOk : qv::gui::kIdCancel),
                      Qt::LeftButton, {}, QPoint(4, 4));
  });
}

TEST(LoginDialog, ShowsTheMachineAndTheLoginOffered) {
  ZQLoginDialog d("ALPHA", "operator", 0);
  ASSERT_TRUE(d.Create());
  EXPECT_TRUE(d.Initialised());
  EXPECT_EQ(d.ItemAs<QLabel>(ZQ_LOGIN_MACHINE)->text(), "ALPHA");
  EXPECT_EQ(d.ItemAs<QLineEdit>(ZQ_LOGIN_NAME)->text(), "operator");
  EXPECT_EQ(d.ItemAs<QLineEdit>(ZQ_LOGIN_NAME)->maxLength(), 256);
  EXPECT_EQ(d.ItemAs<QLineEdit>(ZQ_LOGIN_PASSWORD)->maxLength(), 128);
  EXPECT_EQ(d.ItemAs<QLineEdit>(ZQ_LOGIN_PASSWORD)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "login_dialog"), "");
  d.done(0);
}

TEST(LoginDialog, TheAnswersComeBackAsTypedOrInUpperCase) {
  struct Case {
    int upper;
    const char* offered;
    const char* user;
    const char* password;
    const char* want_user;
    const char* want_password;
    const char* shown;  // the starting value
  };
  // The user buffer goes both ways: it brings in the offered name and takes back the answer. In
  // the second case "operator" is already shown as "OPERATOR", and the typed "backup" returns as
  // "BACKUP". The third shows that an upper-case login keeps its backslash.
  const Case cases[] = {
      {0, "operator", "backup", "Se-cret", "backup", "Se-cret", "operator"},
      {1, "operator", "backup", "Se-cret", "BACKUP", "SE-CRET", "OPERATOR"},
      {1, "", "dom\\user", "x", "DOM\\USER", "X", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    char user[WAPP_USER_SIZE] = {};
    char password[WAPP_PASSWORD_SIZE] = {};
    std::snprintf(user, sizeof user, "%s", c.offered);
    std::string shown;
    // Capturing by reference works because the callback runs inside Ask below, while shown is
    // still alive.
    Answer(c.user, c.password, true, [&shown](ZQLoginDialog& d) {
      shown = d.ItemAs<QLineEdit>(ZQ_LOGIN_NAME)->text().toStdString();
    });
    EXPECT_EQ(ZQLoginDialog::Ask("ALPHA", user, password, c.upper), 1);
    EXPECT_EQ(shown, c.shown);
    EXPECT_STREQ(user, c.want_user);
    EXPECT_STREQ(password, c.want_password);
  }
}

// Upper case is asked for here too, so "operator" staying in small letters shows that a cancelled
// dialog does not even convert the offered name.
TEST(LoginDialog, CancelLeavesTheCallersBuffersAsTheyWere) {
  char user[WAPP_USER_SIZE] = "operator";
  char password[WAPP_PASSWORD_SIZE] = "unchanged";
  Answer("someone", "typed", false);
  EXPECT_EQ(ZQLoginDialog::Ask("ALPHA", user, password, 1), 0);
  EXPECT_STREQ(user, "operator");
  EXPECT_STREQ(password, "unchanged");
}

TEST(LoginDialog, ThePasswordIsWipedOnceTaken) {
  ZQLoginDialog d("ALPHA", "", 0);
  ASSERT_TRUE(d.Create());
  QTest::keyClicks(d.ItemAs<QLineEdit>(ZQ_LOGIN_PASSWORD), "secret");
  // The dialog is created but no modal loop runs, so the click handler has finished when this
  // returns and the edit can be read at once.
  QTest::mouseClick(d.ItemAs<QAbstractButton>(qv::gui::kIdOk), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_TRUE(d.ItemAs<QLineEdit>(ZQ_LOGIN_PASSWORD)->text().isEmpty()) << "the edit is cleared";
  char out[WAPP_PASSWORD_SIZE] = {};
  d.TakePassword(out, sizeof out);
  EXPECT_STREQ(out, "secret");
  // The same buffer is passed again: the second call has to overwrite "secret", not just leave the
  // buffer alone.
  d.TakePassword(out, sizeof out);
  EXPECT_STREQ(out, "") << "the dialog's copy is gone";
}

TEST(LoginDialog, TheDefaultParentOwnsTheDialogs) {
  {
    WAPP_SetDefaultParent(nullptr);
    ZQLoginDialog d("ALPHA", "", 0);
    EXPECT_EQ(d.parentWidget(), nullptr) << "before start-up: a top-level window";
  }
  auto frame = std::make_unique<QWidget>();
  WAPP_SetDefaultParent(frame.get());
  {
    // The block ends the dialog before the frame is reset. A QWidget deletes its children, which
    // must not happen to one that lives on the stack.
    ZQLoginDialog d("ALPHA", "", 0);
    EXPECT_EQ(d.parentWidget(), frame.get());
  }
  frame.reset();
  EXPECT_EQ(WAPP_GetDefaultParent(), nullptr) << "a closed frame is no parent";
}

// The home is declared before the agent because the agent's root directory lies in it: members are
// built in this order and destroyed in reverse.
class CheckedLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = std::make_unique<qv::testing::AlphaAgent>(home_.sub("tsa-root"));
    ASSERT_TRUE(agent_->ready());
    WAPP_InstallGuiDialogs();
  }
  void TearDown() override {
    // The installed dialogs are taken out again as well, so that they do not outlast the fixture.
    agent_.reset();
    WAPP_SetDialogs(nullptr);
  }
  qv::testing::ScopedHome home_;
  std::unique_ptr<qv::testing::AlphaAgent> agent_;
};

TEST_F(CheckedLogin, TheLoginTypedIsCheckedByTheMachinesAgent) {
  struct Case {
    const char* user;
    const char* password;
    std::uint32_t code;  // 0: connected
  };
  // A wrong password and an unknown user are expected to give the same code, so the answer does
  // not tell which of the two was wrong.
  const Case cases[] = {{"backup", "right-secret", 0},
                        {"backup", "wrong", NETWORK_ERR_LOGIN_REFUSED},
                        {"nobody", "right-secret", NETWORK_ERR_LOGIN_REFUSED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    // Each case has its own table, so a connection made by one case cannot serve the next. The
    // login keeps a pointer to the table and is declared after it, hence destroyed first.
    ZQConnectionTable table;
    ZQResourceLogin login(&table);
    login.SetMachineName("ALPHA");
    Answer(c.user, c.password);
    ASSERT_EQ(login.AskLogin(0), 1);
    EXPECT_STREQ(login.GetUserName(), c.user);
    ERRREC* err = login.Connect();
    EXPECT_EQ(err == nullptr, c.code == 0);
    if (c.code != 0) {
      EXPECT_TRUE(EH_Contains(err, c.code));
    }
    EH_Delete(err);
    EXPECT_EQ(login.IsConnected(), c.code == 0 ? 1 : 0);
    if (c.code == 0) {
      EXPECT_EQ(EH_Consume(login.Disconnect()), 0u);
    }
  }
}

}  // namespace
