// The compiled module against the tables of its menus, accelerators and
// strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/dialog_units.h"
#include "platform/gui/resource_module.h"

namespace qv::gui {
namespace {

// The module under test is opened once for the whole suite and shared through one static pointer,
// so the tests do not load it again for themselves. The tests here look things up in it and keep
// no state between them; none relies on another having run before it.
class Venmarch : public ::testing::Test {
 protected:
  // GoogleTest calls it once, before the first test of the suite. release() takes the module out
  // of the owning pointer that Open returns, so from here on module_ owns it and TearDownTestSuite
  // has to delete it. If Open yields nothing, the failure message carries the reason that Open
  // wrote to why.
  static void SetUpTestSuite() {
    std::string why;
    module_ = ResourceModule::Open(QV_VENMARCH_PATH, &why).release();
    ASSERT_NE(module_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    // After a failed Open the pointer is null, and delete on null does nothing. Setting it back to
    // null keeps a repeated run of the suite in the same process from starting with a pointer to a
    // freed module.
    delete module_;
    module_ = nullptr;
  }
  static ResourceModule* module_;
};
// A static data member that is not inline needs one definition outside its class. It stays null
// until SetUpTestSuite has run.
ResourceModule* Venmarch::module_ = nullptr;

// A menu written as text: one line per item, "POPUP text" opens a popup,
// "END" closes it, "-" is a separator, "text|id" an item.
std::string Flatten(const std::vector<MenuItem>& items, int depth = 0) {
  std::string out;
  // Two blanks for each level: an item of a top popup has depth 1 and gets two, an item of a popup
  // inside that one has depth 2 and gets four. The cast needs a depth that is not negative; the
  // calls here start at 0 and only add 1.
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  for (const MenuItem& it : items) {
    if (it.separator()) {
      out += indent + "-\n";
    } else if (it.popup()) {
      // The popup's own items are written by a recursive call one level deeper, and END goes back
      // to the popup's own indent. A "&Help" popup with the single item "&Index" gives "POPUP
      // &Help\n  &Index|57666\nEND\n"; a popup without items gives POPUP directly followed by END.
      out += indent + "POPUP " + it.text + "\n" + Flatten(it.items, depth + 1) + indent + "END\n";
    } else {
      // The text goes out unchanged, with its ampersand, its tab before the key name and its
      // trailing blanks, so a difference in just one of these makes a comparison fail. Properties
      // other than text, id and nesting are not written and so not compared.
      out += indent + it.text + "|" + std::to_string(it.id) + "\n";
    }
  }
  return out;
}

// Gives a whole menu as one string, so that a test can compare it with a single EXPECT_EQ and a
// mismatch shows up as a line of text. A menu that is not in the module becomes "(missing)", which
// matches none of the expected texts.
std::string MenuText(ResourceModule* m, std::uint16_t id) {
  auto menu = m->LoadMenu(id);
  return menu ? Flatten(menu->items) : "(missing)";
}

// The Help popup of the resource manager's menus. It differs from kConsHelp in two places: a blank
// stands before the tab in "&Current \tF1", and the last item names the other program and has no
// dots. Both About items carry the same command, 37015. Like the other shared pieces it starts at
// depth 0 and ends with a line break, so pieces can simply be joined.
const char kToolHelp[] =
    "POPUP &Help\n  &Current \tF1|57669\n  &Index|57666\n  &Legend|37023\n  &Using Help|57667\n"
    "  -\n  Quorvandel &Support|37020\n  Quorvandel &Products|37021\n  -\n"
    "  &About Resource Manager|37015\nEND\n";
// The console's Help popup: no blank before the tab, and dots after the About item. Keep it apart
// from kToolHelp, since merging the two would lose differences that the menus really have.
const char kConsHelp[] =
    "POPUP &Help\n  &Current\tF1|57669\n  &Index|57666\n  &Legend|37023\n  &Using Help|57667\n"
    "  -\n  Quorvandel &Support|37020\n  Quorvandel &Products|37021\n  -\n"
    "  &About Control Console...|37015\nEND\n";
// The Managers popup of the resource manager, which offers the console (37202) but not itself. The
// blanks after "&File", "&Media" and "&Device" and the mnemonic in "Co&nfiguration" belong to the
// expected text; trimming them breaks the comparison.
const char kToolManagers[] =
    "POPUP &Managers\n  &Console|37202\n  &File |37201\n  &Media |37203\n  &Device |37204\n"
    "  Co&nfiguration|37205\nEND\n";
// The console's counterpart offers the resource manager (37200) in place of the console. The other
// four commands are the same as in kToolManagers, but here without trailing blanks and with the
// mnemonic on the C of Configuration.
const char kConsManagers[] =
    "POPUP &Managers\n  &Resource|37200\n  &File|37201\n  &Media|37203\n  &Device|37204\n"
    "  &Configuration|37205\nEND\n";
// Shared by the document menus of both programs: ToolDocument and ConsPanel both append it.
const char kWindow[] =
    "POPUP &Window\n  &Cascade|57650\n  &Tile|57651\n  &Arrange Icons|57649\nEND\n";

// Builds the text of the resource manager's document menu in its two editions, 20001 for true and
// 20002 for false. The common parts are written once and only the Operations popup branches, so a
// change to a common item is made in one place for both.
std::string ToolDocument(bool first_edition) {
  // Restore is a popup inside Operations, so its items are indented by four blanks and its END by
  // two, just as Flatten writes depth 2.
  std::string s =
      "POPUP &File\n  &Open Installation...|37018\n  &Close Installation|57602\n  -\n"
      "  &Preferences...|37019\n  -\n  E&xit|57665\nEND\n"
      "POPUP &Operations\n  &Automatic...|40012\n  -\n  POPUP &Restore\n"
      "    &Full Resource...|40027\n    -\n    &History Database...|40030\n"
      "    &Directory Structure...|40028\n    Da&ta...|40029\n  END\n  &Backup...|40014\n";
  // Besides their items the editions differ in their separators. The first runs Backup, Archive,
  // Migrate, separator, Maintenance, separator; the second puts a separator right after Backup and
  // follows Maintenance with Translate before the next one. Both branches end in a separator, so
  // the lines after them are common again.
  if (first_edition)
    s += "  Archi&ve...|40015\n  &Migrate...|40016\n  -\n  &History Database "
         "Maintenance...|40019\n  -\n";
  else
    s += "  -\n  &History Database Maintenance...|40019\n  &Translate History Database...|40093\n  "
         "-\n";
  s += "  A&dd Resource...|40010\n  Remove Re&source...|40011\n  &Edit Resource Info...|40031\n";
  // The item goes with Migrate, which also exists in the first edition only.
  if (first_edition) s += "  Edit Migration Parameters...|40094\n";
  s += "  Re&fresh the Tree|40090\n  &Change Sequence...|40089\n"
       "  History Database &Location...|40008\nEND\n"
       "POPUP &Select\n  &Current Item\tSpace|37105\n  &Subtree\t/|37106\n"
       "  &Next Tagged Item\tTab|37107\n  -\n  Clear &Tags|37108\nEND\n"
       "POPUP &View\n  &Sort by Target Service|40033\n  Sort by &Type|40037\n"
       "  Sort by &Location|40036\nEND\n"
       "POPUP &Tree\n  &Expand One Level\t+|37102\n  Expand &Subtree\t*|37103\n"
       "  Expand &All|37104\n  -\n  &Collapse One Level\t-|37100\n  C&ollapse All|37101\nEND\n";
  return s + kToolManagers + kWindow + kToolHelp;
}

// The main menus 23000 and 23002 differ only in the mnemonic of the Exit item, "E&xit" against
// "&Exit", so that text is the one parameter. It is passed without the command, which is added
// here.
std::string ConsMain(const char* exit_text) {
  // The first literal is wrapped in std::string because two character arrays cannot be joined with
  // +. From there on each + has a std::string on its left.
  return std::string(
             "POPUP &File\n  &Open Installation|37018\n  -\n  &Preferences|37019\n  -\n  ") +
         exit_text + "|57665\nEND\n" +
         "POPUP &Operations\n  &Automatic|23218\n  -\n  &Verify Installation "
         "Database|23234\nEND\n" +
         kConsManagers + kConsHelp;
}

// The console's document menu: 23810 for false, 23827 for true. The two differ by one item of the
// Status popup.
std::string ConsPanel(bool hsm) {
  std::string s =
      "POPUP &File\n  &Open Installation|37018\n  &Close Installation|57602\n  -\n"
      "  Print &Report|57607\n  Print Pre&view|57608\n  Print &Setup|57606\n  -\n"
      "  &Preferences|37019\n  -\n  E&xit|57665\nEND\n"
      "POPUP &Operations\n  &Automatic|23218\n  -\n  &Verify Installation Database|23234\nEND\n"
      "POPUP &Status\n  &Job Queue|23208\n  &Last Automatic|23211\n  &Next Required Media|23210\n"
      "  &Off-Site Media Advisor|23213\n  &System Messages|23209\n";
  // The extra item has to go in before the Status popup is closed, which is why the END of that
  // popup opens the next piece instead of ending the previous one.
  if (hsm) s += "  &Resource Monitor|23232\n";
  s += "END\nPOPUP &Reports\n  &Future Media Rotations|23212\n  &Resource Summary|23226\n"
       "  &Device Summary|23227\n  &Media Summary|23228\n  &Configuration Summary|23229\nEND\n";
  return s + kConsManagers + kWindow + kConsHelp;
}

// Compares each menu as a whole, so a missing, added, moved or renamed item, a changed command and
// a lost separator all fail here.
TEST_F(Venmarch, MenusOfBothProgramsItemByItem) {
  // The expected text is a std::string and not a pointer because several entries are put together
  // at run time by the functions above. The menus 25000, 27770 and 28770 have the same single
  // popup with nothing but Exit in it, yet each is listed, since each is a resource of its own.
  struct Case {
    std::uint16_t id;
    std::string want;
  } cases[] = {
      {20000, std::string("POPUP &File\n  &Open Installation\tCtrl-O|37018\n  -\n"
                          "  &Preferences...|37019\n  -\n  E&xit|57665\nEND\n") +
                  kToolManagers + kToolHelp},
      {20001, ToolDocument(true)},
      {20002, ToolDocument(false)},
      {23000, ConsMain("E&xit")},
      {23002, ConsMain("&Exit")},
      {23810, ConsPanel(false)},
      {23827, ConsPanel(true)},
      {17000,
       "POPUP File\n  Exit|37016\nEND\nPOPUP Options\n  ToolBar|37010\n  Font...|37017\nEND\n"
       "POPUP Help\n  Current|37011\n  Basics|37012\n  FKeys|37013\n  Index|37014\n"
       "  About|37015\nEND\n"},
      {25000, "POPUP File\n  E&xit|57665\nEND\n"},
      {27770, "POPUP File\n  E&xit|57665\nEND\n"},
      {28770, "POPUP File\n  E&xit|57665\nEND\n"},
  };
  // EXPECT rather than ASSERT: one wrong menu does not hide the result for those after it.
  for (const Case& c : cases) EXPECT_EQ(MenuText(module_, c.id), c.want) << "menu " << c.id;
}

// One expected accelerator. The modifiers must be spelled in the order KeyName writes them, Ctrl,
// Shift, Alt; an entry given as "Shift+Ctrl+A" could not match any table.
struct Key {
  const char* keys;  // "Ctrl+A", "Shift+F1", "Delete"
  std::uint16_t command;
};

// Turns an accelerator into the spelling used by Key. The modifiers come first and in a fixed
// order, whatever the order of the flag bits, so equal accelerators give equal text.
std::string KeyName(const Accelerator& a) {
  std::string s;
  if (a.flags & Accelerator::kControl) s += "Ctrl+";
  if (a.flags & Accelerator::kShift) s += "Shift+";
  if (a.flags & Accelerator::kAlt) s += "Alt+";
  // The Windows key codes of F1 to F24 follow one another without gaps, so the number is the
  // distance from F1 plus one: F6 lies 5 after F1 and gives "F6". The test has to come before the
  // switch, because these codes share their values with printable characters; F1 has the code of
  // 'p' and would come out as "p".
  if (a.key >= vk::kF1 && a.key <= vk::kF24) return s + "F" + std::to_string(a.key - vk::kF1 + 1);
  // Only the editing keys that the tables use are named here. For letters and digits the virtual
  // key code equals the ASCII code of the capital letter or digit, so the default case can print
  // it as it is. A table that gains another special key, such as Tab, needs a case of its own to
  // be readable.
  switch (a.key) {
    case vk::kBack:
      return s + "Backspace";
    case vk::kDelete:
      return s + "Delete";
    case vk::kInsert:
      return s + "Insert";
    default:
      return s + std::string(1, static_cast<char>(a.key));
  }
}

// Lists a table as "keys command" lines in the order of its entries, for example "Ctrl+A 40012".
// The name may be a number or a text, since a plain number converts to a ResourceName. A missing
// table yields the one line "(missing)", so the comparison fails with a clear text and no empty
// result is dereferenced.
std::vector<std::string> TableText(ResourceModule* m, const ResourceName& name) {
  std::vector<std::string> out;
  auto t = m->LoadAccelerators(name);
  if (!t) return {"(missing)"};
  for (const Accelerator& a : t->entries) {
    // KeyName reads the key as a virtual key code, which holds only for entries with this flag;
    // without it the key of an entry is a character code and the text made from it would mislead.
    // The check is not fatal, so the rest of the table is still listed.
    EXPECT_TRUE(a.flags & Accelerator::kVirtKey);
    out.push_back(KeyName(a) + " " + std::to_string(a.command));
  }
  return out;
}

// Writes the expected entries in the same format as TableText. The blank between keys and command
// occurs in both functions, so a change to one has to be made in the other.
std::vector<std::string> Want(std::initializer_list<Key> keys) {
  std::vector<std::string> out;
  for (const Key& k : keys) out.push_back(std::string(k.keys) + " " + std::to_string(k.command));
  return out;
}

// The lists are compared as vectors, so the order of the entries counts as well as their number
// and content.
TEST_F(Venmarch, AcceleratorTablesEntryByEntry) {
  // Several commands are bound twice, each binding an entry of its own: 57634 to Ctrl+C and
  // Ctrl+Insert, 57637 to Ctrl+V and Shift+Insert, 57635 to Ctrl+X and Shift+Delete, 57643 to
  // Ctrl+Z and Alt+Backspace. Ctrl+O sends 37018, the Open Installation command of the menus.
  EXPECT_EQ(TableText(module_, 20000),
            Want({{"Ctrl+A", 40012},   {"Ctrl+B", 40014},       {"Ctrl+C", 57634},
                  {"Ctrl+N", 57600},   {"Ctrl+O", 37018},       {"Ctrl+R", 40015},
                  {"Ctrl+S", 57603},   {"Ctrl+V", 57637},       {"Alt+Backspace", 57643},
                  {"Delete", 40011},   {"Shift+Delete", 57635}, {"F1", 57669},
                  {"Shift+F1", 57668}, {"F6", 57680},           {"Shift+F6", 57681},
                  {"Insert", 40010},   {"Ctrl+Insert", 57634},  {"Shift+Insert", 57637},
                  {"Ctrl+X", 57635},   {"Ctrl+Z", 57643}}));
  // The two main tables of the console hold the same two help keys, with Shift+F1 stored before
  // F1. Table 20000 has them the other way round, so the order cannot be copied from there.
  EXPECT_EQ(TableText(module_, 23000), Want({{"Shift+F1", 57668}, {"F1", 57669}}));
  EXPECT_EQ(TableText(module_, 23002), Want({{"Shift+F1", 57668}, {"F1", 57669}}));
  // Unlike table 20000, this one sends 57601 for Ctrl+O and has Ctrl+P for 57607, the print
  // command of the console's document menus.
  EXPECT_EQ(TableText(module_, 21000), Want({{"Ctrl+N", 57600},
                                             {"Ctrl+O", 57601},
                                             {"Ctrl+S", 57603},
                                             {"Ctrl+P", 57607},
                                             {"Ctrl+Z", 57643},
                                             {"Ctrl+X", 57635},
                                             {"Ctrl+C", 57634},
                                             {"Ctrl+V", 57637},
                                             {"Alt+Backspace", 57643},
                                             {"Shift+Delete", 57635},
                                             {"Ctrl+Insert", 57634},
                                             {"Shift+Insert", 57637},
                                             {"F6", 57680},
                                             {"Shift+F6", 57681},
                                             {"Shift+F1", 57668},
                                             {"F1", 57669}}));
  // The two help keys and the F6 pair, without any editing keys.
  EXPECT_EQ(TableText(module_, 22000),
            Want({{"Shift+F1", 57668}, {"F1", 57669}, {"F6", 57680}, {"Shift+F6", 57681}}));
  // Tables 24500 and 24501 agree in every entry but the first: Ctrl+O sends 37018 here and 57601
  // in the other.
  EXPECT_EQ(TableText(module_, 24500), Want({{"Ctrl+O", 37018},
                                             {"Delete", 44002},
                                             {"F1", 57669},
                                             {"Shift+F1", 57668},
                                             {"F6", 57680},
                                             {"Shift+F6", 57681},
                                             {"Insert", 44001}}));
  EXPECT_EQ(TableText(module_, 24501), Want({{"Ctrl+O", 57601},
                                             {"Delete", 44002},
                                             {"F1", 57669},
                                             {"Shift+F1", 57668},
                                             {"F6", 57680},
                                             {"Shift+F6", 57681},
                                             {"Insert", 44001}}));
  // A table found by text instead of by number. Its only key, Alt+H, sends 57669, the command that
  // F1 sends in the numbered tables.
  EXPECT_EQ(TableText(module_, ResourceName("IDR_ACCELERATOR1")), Want({{"Alt+H", 57669}}));
}

TEST_F(Venmarch, ArchiveStaysBoundInTheSecondEdition) {
  // Ctrl+R reaches Archive through table 20000 in both editions, although
  // the second edition's menu has no Archive item.
  EXPECT_EQ(MenuText(module_, 20002).find("|40015"), std::string::npos);
  auto t = module_->LoadAccelerators(20000);
  // Fatal, because the loop below dereferences the table.
  ASSERT_TRUE(t);
  // The flags are compared for equality and not masked, so Ctrl+Shift+R would not be taken for
  // Ctrl+R. If the table held Ctrl+R twice, the later entry would decide; with none, the test
  // fails.
  bool bound = false;
  for (const Accelerator& a : t->entries)
    if (a.key == 'R' && a.flags == (Accelerator::kVirtKey | Accelerator::kControl))
      bound = a.command == 40015;
  EXPECT_TRUE(bound);
}

// Appends the commands of a menu to out in menu order, going down into popups. A popup has no
// command of its own to report and a separator none at all, so only real items are added. What out
// already holds is kept, and repeated commands stay repeated.
void CollectCommands(const std::vector<MenuItem>& items, std::vector<std::uint16_t>& out) {
  for (const MenuItem& it : items) {
    if (it.popup())
      CollectCommands(it.items, out);
    else if (!it.separator())
      out.push_back(it.id);
  }
}

// Works in two directions. First each listed id must have exactly the given prompt or no string at
// all; then the menus themselves are walked to make sure that the list has left out none of their
// commands. A command added to one of those menus therefore fails here until its prompt, or the
// lack of one, is written down.
TEST_F(Venmarch, PromptsOfTheMenuCommands) {
  // An entry with nullptr is a statement and not a gap: the module must have no string of that id,
  // as for About (37015) or Edit Migration Parameters (40094). Ids that the two programs share
  // appear once.
  struct Case {
    std::uint16_t id;
    const char* prompt;  // null: no string of that id
  } cases[] = {
      {37015, nullptr},
      {37018, "Select a Quorvandel Installation"},
      {37019, "Set user preferences"},
      {37020, "Quorvandel Support"},
      {37021, "Quorvandel Products"},
      {37023, "Display a quick reference guide for on-screen graphics"},
      {37200, "Manage resources"},
      {37201, "Manage files"},
      {37202, "Monitor installation"},
      {37203, "Manage media"},
      {37204, "Manage devices"},
      {37205, "Edit configuration"},
      {57602, "Close the active window"},
      {57606, "Change the printer and printing options"},
      {57607, "Print the active installation"},
      {57608, "Display full pages"},
      {57649, "Arrange icons at the bottom of the window"},
      {57650, "Arrange windows so they overlap"},
      {57651, "Arrange windows as non-overlapping tiles"},
      {57665, "Quit the application; prompts to save documents"},
      {57666, "List Help topics"},
      {57667, "Display instructions about how to use help"},
      {57669, "Display help for current task or command"},
      {40012, "Perform an AUTOMATIC operation now."},
      {40027, "Complete resource restoration."},
      {40030, "Only the File History Database should be restored."},
      {40028, "Only the directory structure should be restored."},
      {40029, "Only file and directory information should be restored."},
      {40014, "Perform a Full, Incremental, or Differential Backup of Tagged Resources."},
      {40015, "Perform an Archive of the Tagged Resources"},
      {40016, "Perform Migration on the Tagged Resources."},
      {40019, "Perform Maintenance of History Databases"},
      {40093, "Translate older versions of History Databases."},
      {40010, "Add a resource to the protected resource list"},
      {40011, "Remove a resource from the protect resource list"},
      {40031, nullptr},
      {40094, nullptr},
      {40090, "Re-read the Protected Resource List to pick up current changes."},
      {40089, "Change the order in which Resources are accessed during Automatic operations."},
      {40008, "Configure the settings for new History Database Locations"},
      {37105, "Mark the current item"},
      {37106, "Mark the entire selected branch"},
      {37107, "Go to the next marked item"},
      {37108, "Clear all tagged items"},
      {40033, "View the tree with only Targets and Resources."},
      {40037, nullptr},
      {40036, "Group the tree by Connection Manager location."},
      {37102, "Expand the selected item one level"},
      {37103, "Expand the selected subtree completely"},
      {37104, "Expand the entire tree"},
      {37100, "Collapse the selected tree branch"},
      {37101, "Collapse the entire tree display"},
      {23218, "Execute automatic backup operation"},
      {23234, nullptr},
      {23208, nullptr},
      {23209, nullptr},
      {23210, nullptr},
      {23211, nullptr},
      {23213, nullptr},
      {23232, nullptr},
      {23212, nullptr},
      {23226, nullptr},
      {23227, nullptr},
      {23228, nullptr},
      {23229, nullptr},
      {37016, "Exit Media Manager"},
      {37010, "Toggle between primary and alternate toolbars"},
      {37017, "Set the display font"},
      {37011, nullptr},
      {37012, nullptr},
      {37013, nullptr},
      {37014, nullptr},
  };
  for (const Case& c : cases) {
    auto s = module_->LoadString(c.id);
    // An absent string equals no text, so the first comparison also fails when the string is
    // missing. In the other branch *s is read only while a failure message is being built, and
    // that happens only if there is a string; the message then shows which text turned up.
    if (c.prompt)
      EXPECT_EQ(s, c.prompt) << c.id;
    else
      EXPECT_FALSE(s) << c.id << " has " << *s;
  }
  // Every command of every menu is in the table above.
  for (std::uint16_t menu : {17000, 20000, 20001, 20002, 23000, 23002, 23810, 23827}) {
    // A fresh list for each menu, so that the message names the menu the command came from. Menus
    // 25000, 27770 and 28770 are not walked; their only command, 57665, is in the table through
    // the other menus.
    std::vector<std::uint16_t> ids;
    CollectCommands(module_->LoadMenu(menu)->items, ids);
    for (std::uint16_t id : ids) {
      bool listed = false;
      // The comparison is evaluated before |=, so listed becomes true at the first match and stays
      // true.
      for (const Case& c : cases) listed |= c.id == id;
      EXPECT_TRUE(listed) << "menu " << menu << " command " << id;
    }
  }
}

// Spells out the complete text of the strings in the fully known ranges.
// CountsOfTheFullyGivenRanges is its other half: here each listed string has to be there, and
// there nothing beyond the list may be.
TEST_F(Venmarch, StringsGivenInFull) {
  // The texts are compared character by character. Double blanks, a trailing blank as in
  // "Cindermoor 4.0 - ", tabs between column titles and percent sequences such as "%I:%M %p" are
  // plain content here; nothing is formatted.
  struct Case {
    std::uint16_t id;
    const char* text;
  } cases[] = {
      {104, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._$%@{}~!#0123456789"},
      {14002, "NM"},
      {14003, "Page"},
      {14004, "Yes"},
      {14005, "No"},
      {14006, "N/A"},
      {14007, "Cindermoor 4.0 - "},
      {14008, "Hollowmere 4.0 - "},
      {17130, "Normal Toolbar"},
      {17131, "Large Toolbar"},
      {17132, "Resources are getting low.  Please close some applications and try again."},
      {17133, "ZORWIN.HLP"},
      {17134, "ZOR.INI"},
      {17135, "ZOR.LOG"},
      {17136, "Edit value out of range. Value changed to : "},
      {17137, "Unable to start application, not enough resources are available."},
      {17138, "Unable to start application, application not found."},
      {17139, "Unable to start application."},
      {17150, "MS Sans Serif"},
      {17151, "Arial"},
      {17152, "Arial"},
      {17153, "MS Sans Serif"},
      {17201, "ZorFiler"},
      {17202, "tolvane"},
      {17203, "ZorMed"},
      {17204, "ZorDev"},
      {17205, "ZorCfg"},
      {17206, "quendar"},
      {17207, "ZorVantel"},
      {17401, "Minute(s)"},
      {17402, "Hour(s)"},
      {17403, "Day(s)"},
      {17404, "Week(s)"},
      {17405, "Month"},
      {17406, "Quarter"},
      {17407, "Year"},
      {17408, "At least one day must be usable."},
      {17409, "on Sundays"},
      {17410, "on Mondays"},
      {17411, "on Tuesdays"},
      {17412, "on Wednesdays"},
      {17413, "on Thursdays"},
      {17414, "on Fridays"},
      {17415, "on Saturdays"},
      {17416, "on day %d of each month"},
      {17417, "at %I:%M %p"},
      {17418, "on %B %d at %I:%M %p"},
      {17419, "on day %d of the month"},
      {17420, "The Scheduled Automatic job can not be configured to run only once."},
      {17421, "The Scheduled Automatic job must be configured to run at least once a week."},
      {17984, "A label is required for the media."},
      {17985, "[blank]"},
      {17986, "Please retype the passwords to match."},
      {17987, "SYS"},
      {17988, "ERROR"},
      {17989, "No data base was found at the specified location."},
      {17990, "Please select a resource or Cancel."},
      {17991, "The specified domain name is invalid."},
      {17992, "The specified user name is invalid."},
      {17993, "The specified user is not a member of the local Administrators group."},
      {17994, "The specified user is not a member of the Domain Admins group."},
      {17995, "The specified user is not an administrator."},
      {17996, "Select a user."},
      {19501, "Backup Job Status"},
      {19503, "Restore Job Status"},
      {19504, "Utility Job Status"},
      {19505, "Database Translation Job Status"},
      {19506, "Operation Completed"},
      {19507, "Job Servicing.  One Moment Please."},
      {19508, "Job Queued.  Waiting to Service."},
      {19509, "Job on Hold!"},
      {19510, "Job will be cancelled.  Are you sure?"},
      {19511, "Media\tStatus\tType\tLocation"},
      {19512, "Media\tFiles\tUnique\tType\tLocation"},
      {19513, "Backup Operation Status"},
      {19514, "Establishing Communications"},
      {19515, "Migrate Job Status"},
      {19516, "Active"},
      {23000, "Quorvandel Cindermoor"},
      {23002, "Quorvandel Hollowmere"},
      {23203, "Print reports"},
      {23216, "View jobs that are scheduled to run later"},
      {23217, "View the Control Panel"},
      {23218, "Execute automatic backup operation"},
      {23219, "Job Server is Inactive"},
      {23220, "Job(s) Require Attention"},
      {23221, "Job(s) are on Server Hold"},
      {23222, "Check the Last Automatic Operation"},
      {23223, "Media Needed for Next Automatic Operation is Not Available"},
      {23224, "Configured Device is Not Available"},
      {23225, "Automatic Operation has Been Disabled"},
      {23230, "Status Pane Info"},
      {23231, "Opening Attached Error File"},
      {23233, "Check Resource Monitor"},
      {57344, "Quorvandel"},
      {57345, "For Help, press F1"},
      {57346, "Select an object on which to get Help"},
      {57600, "Select an installation"},
      {57607, "Print the active installation"},
      {59136, "EXT"},
      {59137, "CAP"},
      {59138, "NUM"},
      {59139, "SCRL"},
      {59140, "OVR"},
      {59141, "REC"},
  };
  for (const Case& c : cases) EXPECT_EQ(module_->LoadString(c.id), c.text) << c.id;
  // 19502 lies inside the job status range but has no text.
  EXPECT_FALSE(module_->LoadString(19502));
}

// Counts the strings that exist in a range of ids, so that a string added to a range fails even
// though no text of it is known here. Adding one means extending both this test and the list of
// texts.
TEST_F(Venmarch, CountsOfTheFullyGivenRanges) {
  // Both ends belong to the range. Only ids that the module lists are counted, so a gap lowers the
  // result and is not an error in itself.
  auto count = [&](std::uint16_t lo, std::uint16_t hi) {
    int n = 0;
    for (const ResourceName& name : module_->Names(ResourceKind::String))
      if (name.number() >= lo && name.number() <= hi) ++n;
    return n;
  };
  EXPECT_EQ(count(14002, 14008), 7);
  // The ids 17130 to 17139 make ten and 17150 to 17153 make four; the ten ids between them must
  // have no string.
  EXPECT_EQ(count(17130, 17153), 14);
  EXPECT_EQ(count(17201, 17207), 7);
  EXPECT_EQ(count(17401, 17421), 21);
  EXPECT_EQ(count(17984, 17996), 13);
  // Sixteen ids less the one without text, 19502.
  EXPECT_EQ(count(19501, 19516), 15);
  // One for 23203, ten for 23216 to 23225, and three for 23230, 23231 and 23233. The neighbouring
  // menu commands, such as 23226 to 23229 and 23232, have no prompts and must not add to the
  // number.
  EXPECT_EQ(count(23203, 23233), 14);
  // The menu prompts in their three blocks: 8 + 9 + 6 = 23. In the first block 37011 to 37015 and
  // 37022 have no string, which leaves 8 of 14 ids.
  EXPECT_EQ(count(37010, 37023) + count(37100, 37108) + count(37200, 37205), 23);
}

// Checks the rule that the string id is 17200 plus the program id, which a lookup by program id
// depends on. The same texts occur in StringsGivenInFull, but there without the numbering as the
// point.
TEST_F(Venmarch, ProgramShortNamesByProgramId) {
  const char* names[] = {"ZorFiler", "tolvane", "ZorMed",   "ZorDev",
                         "ZorCfg",   "quendar", "ZorVantel"};
  // Program ids start at 1 and the array at 0, hence id - 1: program 3 reads string 17203 and
  // expects names[2], "ZorMed". The sum is an int and is cast back to the 16 bits of a string id.
  for (int id = 1; id <= 7; ++id)
    EXPECT_EQ(module_->LoadString(static_cast<std::uint16_t>(17200 + id)), names[id - 1]);
  EXPECT_FALSE(module_->LoadString(17200));  // program id 0: no prefix, no string
}

// Samples from ranges that are not listed in full, so a string missing from this table says
// nothing about the module.
TEST_F(Venmarch, StringsThatTheProgramsPartsQuote) {
  // Of the days and months only the ends are checked. Seven days from 14385 end at 14391 and
  // twelve months from 14392 end at 14403, so a name inserted or dropped in between would shift
  // the last one and fail.
  struct Case {
    std::uint16_t id;
    const char* text;
  } cases[] = {
      {20000, "Quorvandel Resource Manager"},
      {20001, "Cindermoor"},
      {20002, "Hollowmere"},
      {20043, "Backup Tagged Resources?"},
      {20148,
       "An Error occurred while adding a resource!\nDo you wish to continue to add the "
       "remaining protected resources?"},
      {20559, ">>> Default Login User <<<"},
      {14100, "Device Summary Report"},
      {14103,
       "Logical Name\tAdpt\tID\tLUN\tDevice Name\tArchive\tBackup\tRestore\tNearline\tLast "
       "Cleaned"},
      {14104, "4,c37,c43,c49,54,c94,c107,c120,c135,142"},
      {14385, "Sunday"},
      {14391, "Saturday"},
      {14392, "January"},
      {14403, "December"},
      {23300, "Quorvandel Cue Card"},
      {23415,
       "You can also make the job inactive on certain days (i.e. weekends) in the \"Do Not "
       "Run on These Days\" fields."},
      {23501, "Job Queue - "},
      {23524, "System Messages - "},
      {23587, "This operation requires the System Messages to be closed. Do you wish to continue?"},
  };
  for (const Case& c : cases) EXPECT_EQ(module_->LoadString(c.id), c.text) << c.id;
}

// Checks that pictures can be loaded and come out as PNG data of the right size. Their pixels are
// not compared.
TEST_F(Venmarch, PicturesHaveTheirSizes) {
  // A number is unique only within its kind: 17300 is a cursor here and a dialog elsewhere, and
  // 23827 is both an icon and a menu. Each entry therefore needs the kind as well as the name.
  struct Case {
    ResourceKind kind;
    ResourceName name;
    std::uint32_t w, h;
  } cases[] = {
      {ResourceKind::Bitmap, 14000, 786, 180},
      {ResourceKind::Bitmap, 17101, 110, 11},
      {ResourceKind::Bitmap, 17104, 150, 100},
      {ResourceKind::Bitmap, 20135, 440, 72},
      {ResourceKind::Bitmap, 23109, 224, 30},
      {ResourceKind::Bitmap, 23108, 279, 181},
      {ResourceKind::Bitmap, 23823, 500, 400},
      {ResourceKind::Bitmap, ResourceName("BITMAP_HATCH_PATTERN"), 8, 8},
      {ResourceKind::Bitmap, ResourceName("WHATLSTU"), 47, 47},
      {ResourceKind::Bitmap, ResourceName("ZORFILD"), 47, 48},
      {ResourceKind::Bitmap, ResourceName("JOBPHONEU"), 30, 25},
      {ResourceKind::Icon, 23827, 32, 32},
      {ResourceKind::Icon, 19003, 32, 32},
      {ResourceKind::Cursor, 17300, 32, 32},
  };
  for (const Case& c : cases) {
    auto p = module_->LoadPicture(c.kind, c.name);
    // Fatal, since the lines below dereference the picture.
    ASSERT_TRUE(p) << c.name.ToString();
    EXPECT_EQ(p->width, c.w) << c.name.ToString();
    EXPECT_EQ(p->height, c.h) << c.name.ToString();
    // A PNG stream begins with a signature of eight bytes, whose second to fourth bytes are the
    // letters PNG. The size has to be checked first and fatally, or reading byte 1 of shorter data
    // would run past its end.
    ASSERT_GE(p->png.size(), 8u);
    EXPECT_EQ(p->png[1], 'P');
  }
  // Only a cursor has a hot spot, the point of the picture that counts as the pointer's position,
  // so it is checked apart from the table of sizes.
  auto tag = module_->LoadPicture(ResourceKind::Cursor, 17300);
  EXPECT_EQ(tag->hot_x, 2);
  EXPECT_EQ(tag->hot_y, 2);
}

TEST_F(Venmarch, ButtonPairsAreFoundByTheCaptionsName) {
  // A button's caption NAME finds NAMEU and NAMED whatever their case.
  for (const char* caption : {"CONSQUE", "WHATLST", "NXTROTS", "tolvane", "ZORFIL", "TSKMIG"}) {
    std::string name = caption;
    EXPECT_TRUE(module_->Has(ResourceKind::Bitmap, ResourceName(name + "U"))) << caption;
    // The small "d" is deliberate. The picture is asked for as WHATLSTd here and as WHATLSTD in
    // EveryControlPanelButtonFindsItsPicturePair, and both must succeed, so the two tests together
    // hold the lookup to ignoring case.
    EXPECT_TRUE(module_->Has(ResourceKind::Bitmap, ResourceName(name + "d"))) << caption;
  }
  EXPECT_TRUE(module_->Has(ResourceKind::Bitmap, ResourceName("JOBSCHED")));
  // JOBPHONE has only the picture ending in U, whose size PicturesHaveTheirSizes checks. A caption
  // of that name would not find a pair.
  EXPECT_FALSE(module_->Has(ResourceKind::Bitmap, ResourceName("JOBPHONED")));
}

// A dialog init block holds texts for the list controls of the dialog with the same name, each
// item naming its control. Block 23818 belongs to the System Message Filters dialog, whose
// controls 23709, 23710 and 23711 it fills.
TEST_F(Venmarch, DialogInitBlocks) {
  auto filters = module_->LoadDialogInit(23818);
  ASSERT_TRUE(filters);
  // The block is one flat list for several controls. Splitting it by control keeps the order
  // within each, which is the order in which the texts would be added.
  std::vector<std::string> severity, modules;
  for (const DialogInitItem& it : filters->items) {
    if (it.control == 23709) severity.push_back(it.text);
    if (it.control == 23710) modules.push_back(it.text);
  }
  // The order matters most for this list: its combo box is not sorted, as
  // ConsoleDialogsWithTheirControls checks, so the entries appear as they are stored. The module
  // list is sorted by its control, so its order below is just that of the block.
  EXPECT_EQ(severity, (std::vector<std::string>{"ALL", "NOTE", "WARNING", "ERROR", "INTERNAL"}));
  EXPECT_EQ(modules, (std::vector<std::string>{"ALL", "ZORBACK.EXE", "ZORBOP.EXE", "ZORDBM.EXE",
                                               "ZORREST.EXE", "ZORUTIL.EXE", "ZOR.EXE",
                                               "ZORMEDIA.EXE", "ZORJSRVR.EXE"}));
  EXPECT_EQ(filters->items.back(), (DialogInitItem{23711, "ALL"}));
  EXPECT_EQ(module_->LoadDialogInit(23808)->items.size(), 2u);
  // EH_FILTER is carried, but no dialog of that name exists to apply it to.
  EXPECT_TRUE(module_->LoadDialogInit(ResourceName("EH_FILTER")));
  EXPECT_FALSE(module_->LoadDialog(ResourceName("EH_FILTER")));
}

TEST_F(Venmarch, VersionBlock) {
  auto v = module_->LoadVersion();
  ASSERT_TRUE(v);
  // The four numbers are copied into a vector because comparing the arrays themselves would
  // compare addresses. A vector also lets a failure print its elements.
  EXPECT_EQ(std::vector<std::uint16_t>(v->file_version, v->file_version + 4),
            (std::vector<std::uint16_t>{4, 0, 2, 0}));
  EXPECT_EQ(std::vector<std::uint16_t>(v->product_version, v->product_version + 4),
            (std::vector<std::uint16_t>{4, 0, 2, 0}));
  // 0x409 is the Windows language id of US English and 1252 the Windows code page for Western
  // European text.
  EXPECT_EQ(v->language, 0x409);
  EXPECT_EQ(v->code_page, 1252);
  // Stays empty if the block has no FileVersion entry, so a missing key fails at the comparison
  // below.
  std::string file_version;
  for (const auto& [k, val] : v->strings)
    if (k == "FileVersion") file_version = val;
  EXPECT_EQ(file_version, "Version 4.0b");
}

TEST_F(Venmarch, SharedDialogs) {
  // Asked for in small letters here and as PLEASE_WAIT in the inventory test; a name has to be
  // found either way.
  auto wait = module_->LoadDialog(ResourceName("please_wait"));
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->caption, "Please Wait");
  // Fatal, because the next line reads through the pointer that Find returns.
  ASSERT_NE(wait->Find(100), nullptr);
  EXPECT_EQ(wait->Find(100)->text, "Please wait. The system is busy.");
  auto loading = module_->LoadDialog(17998);
  ASSERT_TRUE(loading);
  EXPECT_EQ(loading->caption, "");
  // at() throws on an empty list of controls instead of reading past its end, and GoogleTest then
  // reports the exception as a failure of this test.
  EXPECT_EQ(loading->controls.at(0).text, "Application is loading.  Please wait...");
  auto prefs = module_->LoadDialog(17300);
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->caption, "Preferences");
  // 1 and 2 are the usual Windows ids of OK and Cancel, and 57669 is the help command that the
  // menus and F1 send too. Only the presence of the controls is checked, not their texts.
  for (std::uint16_t id : {101, 103, 104, 105, 106, 107, 1, 2, 57669})
    EXPECT_NE(prefs->Find(id), nullptr) << id;
}

// Checks captions and control ids of the dialogs that both programs can use. For dialogs whose
// control texts are known as well, see ExpectDialogsAsGiven.
TEST_F(Venmarch, FrameworkDialogsWithTheirControls) {
  // The ids are a set that has to be present. Their order is not compared, and a control that the
  // template has beyond them goes unnoticed.
  struct Case {
    ResourceName name;
    const char* caption;
    std::vector<std::uint16_t> controls;
  } cases[] = {
      {ResourceName("EHDIALOG"),
       "Application Exception",
       {100, 107, 101, 106, 108, 109, 110, 111, 1, 103, 104, 116, 57669}},
      {ResourceName("EHALERT"),
       "Application Exception (via Server)",
       {19122, 19129, 19123, 19128, 19130, 19131, 19132, 19133, 19134, 1, 2, 19125, 19126, 19180}},
      {17988, "Login Information", {100, 101, 102, 1, 2, 57669}},
      {17989, "Default Login", {200, 201, 202, 1, 2, 57669}},
      {17990, "Installation Configuration", {100, 101, 1, 102, 103, 57669}},
      {17991, "New Installation", {104, 100, 101, 103, 1, 2, 57669}},
      {17992, "Installation Delete", {101, 100, 102, 1, 2, 57669}},
      {17993, "Installation Delete", {101, 100, 1, 2, 57669}},
      {17995, "Data Base Location", {100, 101, 1, 2, 57669}},
      {17980, "Installation Selection", {100, 1, 2, 57669}},
      {17994, "Choose an AutoLogin User", {100, 101, 1, 2, 57669}},
      {17301, "Scheduling Options", {103, 115, 116, 119, 111, 112, 124, 125, 126,
                                     123, 102, 101, 117, 122, 105, 106, 107, 108,
                                     109, 110, 104, 121, 120, 1,   2,   118, 57669}},
  };
  for (const Case& c : cases) {
    auto d = module_->LoadDialog(c.name);
    ASSERT_TRUE(d) << c.name.ToString();
    EXPECT_EQ(d->caption, c.caption);
    for (std::uint16_t id : c.controls)
      EXPECT_NE(d->Find(id), nullptr) << c.name.ToString() << " " << id;
  }
  // 17993 is 17992 without the check box.
  EXPECT_EQ(module_->LoadDialog(17993)->Find(102), nullptr);
  // The password edits hide what is typed.
  for (std::uint16_t id : {201, 202})
    EXPECT_TRUE(module_->LoadDialog(17989)->Find(id)->style & style::kEsPassword);
  // Login Information has its password field at 102, the same id that is a check box in dialog
  // 17992. Control ids mean something only within their own dialog.
  EXPECT_TRUE(module_->LoadDialog(17988)->Find(102)->style & style::kEsPassword);
}

// A control as its dialog's description gives it: the id and, where the
// caption is given, the caption (nullptr: any text).
struct GivenControl {
  std::uint16_t id;
  // An empty string is a demand as well: the control must exist and have no text. Only nullptr
  // leaves the text open.
  const char* text;
};
// A dialog as it should be. The caption is compared in every case, so "" demands a dialog without
// one. An empty list of controls limits the check to the dialog's presence and caption, as for
// 20123.
struct GivenDialog {
  ResourceName name;
  const char* caption;
  std::vector<GivenControl> controls;
};

// Looks up each dialog and then each of its given controls by id. The check goes one way: a
// control that the template has but the description lacks is not reported. ASSERT leaves only this
// function, so the first missing dialog or control ends the walk over the list, while the calling
// test carries on with its next statement.
void ExpectDialogsAsGiven(ResourceModule* m, const std::vector<GivenDialog>& dialogs) {
  for (const GivenDialog& g : dialogs) {
    auto d = m->LoadDialog(g.name);
    ASSERT_TRUE(d) << g.name.ToString();
    EXPECT_EQ(d->caption, g.caption) << g.name.ToString();
    for (const GivenControl& c : g.controls) {
      const DialogControl* found = d->Find(c.id);
      // Fatal, since the text is read through the pointer. The message names both dialog and
      // control, because the same id occurs in many dialogs.
      ASSERT_NE(found, nullptr) << g.name.ToString() << " " << c.id;
      if (c.text) {
        EXPECT_EQ(found->text, c.text) << g.name.ToString() << " " << c.id;
      }
    }
  }
}

// True for a template made to be placed inside another window: the child style set, the popup
// style clear and no caption. A child template that does carry a caption is answered with false;
// ConsoleDialogsWithTheirControls tests the styles of two such dialogs by themselves.
bool IsChildForm(const DialogTemplate& d) {
  return (d.style & style::kWsChild) && !(d.style & style::kWsPopup) && d.caption.empty();
}

TEST_F(Venmarch, JobStatusFormsWithTheirControls) {
  // The Close button has an id of its own in each of the five forms (19174, 19175, 19169, 19178,
  // 19181), so a handler for one does not serve the others. Id 2, usually Cancel, is captioned
  // Abort where it is listed.
  ExpectDialogsAsGiven(module_,
                       {
                           {19000,
                            "",
                            {{19150, ""},
                             {19172, ""},
                             {19173, ""},
                             {19152, ""},
                             {19176, ""},
                             {19154, nullptr},
                             {19174, "&Close"},
                             {19153, "&View"},
                             {19155, "View &All"},
                             {2, "A&bort"},
                             {19157, "A&lert"},
                             {57669, "&Help"}}},
                           {19001,
                            "",
                            {{19101, ""},
                             {19103, ""},
                             {19107, ""},
                             {19116, ""},
                             {19108, ""},
                             {19109, ""},
                             {19110, ""},
                             {19111, ""},
                             {19106, ""},
                             {19119, ""},
                             {19105, ""},
                             {19112, ""},
                             {19113, ""},
                             {19114, ""},
                             {19115, ""},
                             {19175, "&Close"},
                             {2, "A&bort"},
                             {19156, "&Alert"},
                             {57669, "&Help"}}},
                           {19002, "", {{19147, ""}, {19166, ""}, {19148, ""}, {19169, "&Close"}}},
                           {19003,
                            "",
                            {{19162, ""},
                             {19161, ""},
                             {19160, ""},
                             {19159, ""},
                             {19158, ""},
                             {2, "A&bort"},
                             {19163, "&Alert"},
                             {19178, "&Close"}}},
                           {19004,
                            "Media Pick List",
                            {{19179, nullptr},
                             {19138, nullptr},
                             {1, "OK"},
                             {2, "A&bort"},
                             {19140, "Sca&n"},
                             {19142, "&Learn"},
                             {19145, "&Clear"},
                             {19144, "E&ject"},
                             {19143, "&Import"},
                             {19141, "&Export"},
                             {57669, "&Help"}}},
                           {19005,
                            "",
                            {{19183, ""},
                             {19184, ""},
                             {19186, ""},
                             {19185, ""},
                             {19187, ""},
                             {19189, ""},
                             {19190, ""},
                             {19191, ""},
                             {19192, ""},
                             {19193, ""},
                             {19194, ""},
                             {19181, "&Close"},
                             {2, "A&bort"},
                             {19182, "&Alert"},
                             {57669, "&Help"}}},
                       });
  // The windows' forms are children of their frames; the pick list is a
  // window of its own.
  for (std::uint16_t id : {19000, 19001, 19002, 19003, 19005})
    EXPECT_TRUE(IsChildForm(*module_->LoadDialog(id))) << id;
  EXPECT_FALSE(IsChildForm(*module_->LoadDialog(19004)));
  // The translation window has no Help button.
  EXPECT_EQ(module_->LoadDialog(19003)->Find(57669), nullptr);
  // Lists whose rows are laid out by tab stops.
  EXPECT_TRUE(module_->LoadDialog(19000)->Find(19154)->style & style::kLbsUseTabStops);
  EXPECT_TRUE(module_->LoadDialog(19004)->Find(19138)->style & style::kLbsUseTabStops);
}

// Dialogs of which only the caption is compared. That they exist is also part of the inventory
// test.
TEST_F(Venmarch, SharedDialogsOfTheInventoryCarryTheirCaptions) {
  struct Case {
    std::uint16_t id;
    const char* caption;
  } cases[] = {
      {17981, "Open Resource"},    {17982, "Device"},         {17986, "Target Path"},
      {17987, "Restore Options"},  {17996, "Filter Options"}, {17997, "Finder Options"},
      {17999, "Work In Progress"},
  };
  for (const Case& c : cases) {
    auto d = module_->LoadDialog(c.id);
    ASSERT_TRUE(d) << c.id;
    EXPECT_EQ(d->caption, c.caption);
  }
}

TEST_F(Venmarch, ResourceManagerDialogsWithTheirControls) {
  // The three buttons that many of these dialogs share. Dialogs with other captions on the same
  // ids, such as "&OK" and "&Cancel" in 17983, spell out their list in full and must not use this
  // one.
  const std::vector<GivenControl> ok_cancel_help = {{1, "OK"}, {2, "Cancel"}, {57669, "&Help"}};
  // Takes the dialog's own controls by value, so it can append the common ones to its copy and
  // hand that back. For 20168 one own control and the three buttons make four.
  auto with = [&](std::vector<GivenControl> own, const std::vector<GivenControl>& common) {
    own.insert(own.end(), common.begin(), common.end());
    return own;
  };
  // The numbers of dialogs and controls overlap without being related: 20156 is a dialog here and
  // also a check box within it, and 20092 is "&Configure..." in 20133 but a control of open text
  // in 20126. Read an id always together with its dialog.
  ExpectDialogsAsGiven(
      module_,
      {
          {20114, "About Resource Manager", {{1, "&Close"}}},
          {17983,
           "Media Options",
           {{100, "&Managed"},
            {102, "Specify Media:"},
            {103, "&Current Set"},
            {104, "&User Selected"},
            {105, nullptr},
            {101, "&Non-Managed"},
            {106, "Specify Media"},
            {107, "&Label New Media"},
            {109, nullptr},
            {108, "&Existing Media"},
            {110, nullptr},
            {111, "&Track in Database"},
            {112, "&Append to media"},
            {113, "Clear Archive &Bits After Backup"},
            {1, "&OK"},
            {2, "&Cancel"},
            {57669, "&Help"}}},
          {17985, "Target",
           with({{104, nullptr}, {100, "..."}, {101, nullptr}, {102, nullptr}, {103, nullptr}},
                ok_cancel_help)},
          {20124, "Choose an Agent", with({{20070, nullptr}, {20090, nullptr}}, ok_cancel_help)},
          {20125, "Choose a Target", with({{20068, nullptr}, {20091, nullptr}}, ok_cancel_help)},
          {20126, "Choose a Resource(s)",
           with({{20065, nullptr}, {20091, nullptr}, {20092, nullptr}, {20190, "Select &All"}},
                ok_cancel_help)},
          {20128, "Choose a VOLUME", with({{20043, nullptr}, {20095, nullptr}}, ok_cancel_help)},
          {20123, "Choose a Machine", {}},
          {20127, "Choose a Machine", {}},
          {20158, "Choose a Resource", {}},
          {20129, "Configure Login for Target Service",
           with({{20192, "Use &Default Configured Login."}, {20068, nullptr}, {20064, nullptr}},
                ok_cancel_help)},
          {20133, "History Database Location",
           with({{20088, "&Always on the Default Volume"},
                 {20094, "&On the Protected Resource When Possible"},
                 {20093, nullptr},
                 {20092, "&Configure..."}},
                ok_cancel_help)},
          {20134, "Please Wait", {}},
          {20140, "Backup Options",
           with({{20087, "&Full"},
                 {20088, "&Incremental"},
                 {20089, "&Differential"},
                 {20099, "Prompt With &Questions"},
                 {20003, "&Media..."},
                 {20004, "De&vices..."},
                 {20005, "&Schedule..."},
                 {20214, "Backup Tagged Resources?"}},
                ok_cancel_help)},
          {20143, "Archive Options",
           with({{20099, "Prompt With &Questions"},
                 {20003, "&Media..."},
                 {20004, "&Devices..."},
                 {20005, "&Schedule..."},
                 {20214, "Archive Tagged Resources?"}},
                ok_cancel_help)},
          {20144, "Migrate Options",
           with({{20220, "Build &Prestage List Only"},
                 {20219, "Perform &Migration Only"},
                 {20221, "&Build Prestage List and Migrate"},
                 {20223, "Only &Tagged Resources"},
                 {20224, "All &Active Resources"},
                 {20099, "Prompt With &Questions"},
                 {20005, "&Schedule..."},
                 {20214, "Migrate Tagged Resources?"}},
                ok_cancel_help)},
          {20145, "Database Maintenance Options",
           with({{20115, "&Verify"},
                 {20116, "&Check for Deleted Files"},
                 {20099, "Prompt With &Questions"},
                 {20005, "&Schedule..."}},
                ok_cancel_help)},
          {20147, "Restore Options",
           with({{20125, "&Original"},
                 {20126, "&Redirected To:"},
                 {20131, ""},
                 {20128, "&Always"},
                 {20129, "&Never"},
                 {20130, "O&lder"},
                 {20132, "&Promp&t"},
                 {20127, "Prompt With &Questions"},
                 {20133, "Devices..."},
                 {20005, "&Schedule..."},
                 {20214, "Restore Tagged Resources?"}},
                ok_cancel_help)},
          {20142, "Device Options",
           with({{20196, "&Default "},
                 {20110, "&User Selected"},
                 {20105, nullptr},
                 {20111, "Device &Trace"}},
                ok_cancel_help)},
          {20157,
           "Edit Protected Resource Attributes",
           {{20176, "[Agent.Name]"},
            {20173, "Target\\Resource:"},
            {20169, "Configure..."},
            {20174, "Machine\\Volume:path\\path"},
            {20170, "Configure..."},
            {20175, "FAT File Allocation Table"},
            {20171, "Configure..."},
            {20207, "&Included in Automatic Operations "},
            {1, "&Close"},
            {57669, "&Help"}}},
          {20168, "Choose a Tracking Name Space", with({{20215, nullptr}}, ok_cancel_help)},
          {20156, "Edit Migration Parameters",
           with({{20164, "&Use System Migration Parameters"},
                 {20155, "&Monitor Resource Capacity"},
                 {20156, "Enable &Automatic Migration"},
                 {20218, "Enable Automatic &Recall"},
                 {20184, nullptr},
                 {20186, "H"},
                 {20185, nullptr},
                 {20187, "L"}},
                ok_cancel_help)},
          {20167, "Resource Sequence for Automatic Operations.",
           with({{20202, nullptr},
                 {20802, "&Up"},
                 {20803, "&Down"},
                 {20800, "&Top"},
                 {20201, "&Bottom"},
                 {20204, "&Include"},
                 {20203, "&Exclude"}},
                ok_cancel_help)},
          {20169, "History Database Translation Options", {}},
          {20170, "Please Wait", {{20217, nullptr}}},
          {20154, "", {{20147, ""}, {20150, ""}, {20148, ""}, {20149, ""}}},
          {20159, "", {{20194, ""}}},
          {20148, "", {{20032, ""}}},
          {20149, "", {{20033, ""}, {20034, ""}, {20180, ""}, {20179, "&Edit Login User..."}}},
          {20150,
           "",
           {{20139, ""}, {20011, ""}, {20140, ""}, {20012, ""}, {20038, ""}, {20037, ""}}},
          {20155,
           "",
           {{20148, ""},
            {20152, ""},
            {20151, ""},
            {20150, ""},
            {20009, "Included for Automatic Operations"},
            {20149, "&Edit..."}}},
          {20153,
           "",
           {{20164, "Use System Migration Parameters"},
            {20155, "Monitor Resource Capacity"},
            {20156, "Enable Automatic Migration"},
            {20218, "Enable Automatic Recall"},
            {20220, ""},
            {20221, ""},
            {20160, "Edit..."}}},
      });

  // The pages of the document window are child forms.
  for (std::uint16_t id : {20148, 20149, 20150, 20153, 20154, 20155, 20159, 20160})
    EXPECT_TRUE(IsChildForm(*module_->LoadDialog(id))) << id;
  // Texts of their own that the templates carry.
  auto about = module_->LoadDialog(20114);
  // Collects the texts of all controls, so that the comparison covers their number and order too,
  // which ExpectDialogsAsGiven does not.
  std::vector<std::string> texts;
  for (const DialogControl& c : about->controls) texts.push_back(c.text);
  // The first text, "20000", belongs to the icon control; for a static control of the icon type
  // the text names the icon to show and is not displayed.
  EXPECT_EQ(texts, (std::vector<std::string>{"20000", "Quorvandel Resource Manager", "Version 4.0b",
                                             "&Close"}));
  // The type of a static control is a number held in the low bits of its style and not a single
  // flag, so it is masked out and compared. Testing it with & alone would also accept other types
  // that share a bit with it.
  EXPECT_EQ(about->controls.at(0).style & style::kSsTypeMask, style::kSsIcon);
  EXPECT_EQ(module_->LoadDialog(20134)->controls.at(0).text, "Attempting to Log In...");
  // The spin buttons' place holders are hidden and disabled.
  auto migration = module_->LoadDialog(20156);
  for (std::uint16_t id : {20186, 20187}) {
    // The controls do exist, as the list above has checked by their texts "H" and "L"; here only
    // their state matters.
    const DialogControl* h = migration->Find(id);
    EXPECT_FALSE(h->style & style::kWsVisible) << id;
    EXPECT_TRUE(h->style & style::kWsDisabled) << id;
  }
  EXPECT_TRUE(module_->LoadDialog(20142)->Find(20105)->style & style::kWsDisabled);
  EXPECT_TRUE(module_->LoadDialog(20129)->Find(20064)->style & style::kEsPassword);
  EXPECT_TRUE(module_->LoadDialog(20126)->Find(20065)->style & style::kLbsExtendedSel);
  EXPECT_TRUE(module_->LoadDialog(20167)->Find(20202)->style & style::kLbsUseTabStops);
  EXPECT_TRUE(module_->LoadDialog(17983)->Find(110)->style & style::kCbsSort);
  // The button bar's buttons are owner-drawn, named by their captions.
  std::vector<std::string> bar;
  // The template is kept in a variable because the loop refers to the controls inside it. Looping
  // over the result of the call directly would leave the list hanging after the temporary template
  // is gone.
  auto bar_template = module_->LoadDialog(20160);
  // Both the kind and the order are checked. The captions name pictures and are not read by the
  // user, so their spelling counts.
  for (const DialogControl& c : bar_template->controls) {
    EXPECT_EQ(KindOf(c), ControlKind::OwnerDrawButton) << c.text;
    bar.push_back(c.text);
  }
  EXPECT_EQ(bar, (std::vector<std::string>{"TOP", "BOTTOM", "UP", "DOWN", "TAG", "ACTIVE"}));
}

TEST_F(Venmarch, ConsoleDialogsWithTheirControls) {
  // Captions in capitals such as "CONSQUE" or "TSKBKP" are the base names of button pictures;
  // EveryControlPanelButtonFindsItsPicturePair follows them to the bitmaps. "tolvane" on page
  // 23816 plays the same part in small letters.
  ExpectDialogsAsGiven(
      module_, {
                   {23802,
                    "",
                    {{23978, nullptr},
                     {23964, nullptr},
                     {23967, "Halt &Queue"},
                     {23965, "&Close"},
                     {23735, "&View"},
                     {23733, "S&ubmit"},
                     {23732, "Ho&ld"},
                     {23731, "&Delete"},
                     {57669, "&Help"}}},
                   {23803,
                    "Error Browser",
                    {{23966, "Mor&e"},
                     {23716, "Display Most Recent First"},
                     {23977, nullptr},
                     {23705, nullptr},
                     {23739, nullptr},
                     {23740, nullptr},
                     {23745, "&Close"},
                     {23751, "&Details"},
                     {57669, "&Help"},
                     {23744, "Def&ine"},
                     {23713, "En&able"},
                     {23743, "Disa&ble"}}},
                   {23808,
                    "",
                    {{23902, nullptr},
                     {23900, ""},
                     {23960, ""},
                     {23981, nullptr},
                     {23901, nullptr},
                     {23755, "&Close"}}},
                   {23809,
                    "Last Backup Status",
                    {{23911, ""},
                     {23756, ""},
                     {23758, ""},
                     {23980, nullptr},
                     {23913, nullptr},
                     {23759, ""},
                     {23760, ""},
                     {23761, ""},
                     {23762, ""},
                     {23763, ""},
                     {23764, ""},
                     {23910, "Messa&ges"},
                     {23750, "&Close"},
                     {57669, "&Help"}}},
                   {23811,
                    "",
                    {{23979, nullptr},
                     {23922, nullptr},
                     {23752, "&Close"},
                     {23923, "Mor&e"},
                     {57607, "&Print"},
                     {57608, "Print Pre&view"}}},
                   {23813,
                    "",
                    {{23931, nullptr},
                     {23928, nullptr},
                     {23929, nullptr},
                     {23930, nullptr},
                     {23753, "&Close"}}},
                   {23814,
                    "",
                    {{23935, "CONSQUE"},
                     {23937, "WHATLST"},
                     {23936, "WHATNXT"},
                     {23939, "VAULTLS"},
                     {23941, "CONSERR"},
                     {23987, "CONSHSM"},
                     {23988, "Resource Monitor"},
                     {23989,
                      "View the current status on available disk space and configured migration "
                      "thresholds for protected resources."}}},
                   {23815,
                    "",
                    {{23940, "NXTROTS"},
                     {23943, "RESREP"},
                     {23942, "DEVREP"},
                     {23944, "MEDREP"},
                     {23945, "CFGREP"}}},
                   {23816,
                    "",
                    {{23946, "tolvane"},
                     {23950, "ZORFIL"},
                     {23948, "ZORMED"},
                     {23947, "ZORDEV"},
                     {23949, "ZORCFG"}}},
                   {23819,
                    "",
                    {{23968, "TSKBKP"},
                     {23969, "TSKRST"},
                     {23970, "TSKFMT"},
                     {23974, "TSKCFG"},
                     {23975, "TSKALT"},
                     {23997, "TSKMIG"},
                     {23998, "Migration"},
                     {23999, "Migrate files from a machine, Volume or Directories."}}},
                   {23818,
                    "System Message Filters",
                    {{23715, "Show Primary Messages Only"},
                     {23709, nullptr},
                     {23710, nullptr},
                     {23711, nullptr},
                     {23717, nullptr},
                     {1, "OK"},
                     {2, "Cancel"},
                     {57669, "&Help"}}},
                   {23820,
                    "Preferences",
                    {{104, "&Status Bar"},
                     {23973, "&Managers Palette"},
                     {23971, "Retain &Basics Tab as Default"},
                     {23972, "&Alert Palette"},
                     {23982, "&Opening Screen"},
                     {101, "&Retain Window Size and Position"},
                     {107, "&Use Horizontal Scroll Bars"},
                     {1, "OK"},
                     {2, "Cancel"},
                     {106, "Fo&nt >>"},
                     {57669, "&Help"},
                     {103, "Tool Bar"},
                     {105, "Tool Tips"}}},
                   {23821, "About Control Console", {{23983, "23000"}, {1, "Close"}}},
                   {23822, "", {{123, nullptr}}},
                   {23823, "", {{123, nullptr}}},
                   {23824,
                    "System Message",
                    {{1, "Close"},
                     {23737, "&Previous"},
                     {23736, "&Next"},
                     {23718, "&Attached"},
                     {23746, "P&rint"},
                     {57669, "&Help"},
                     {23741, nullptr},
                     {23742, nullptr},
                     {23739, nullptr},
                     {23740, nullptr}}},
                   {23826,
                    "",
                    {{23985, "&Close"},
                     {57669, "&Help"},
                     {23994, "Edit..."},
                     {23993, "Print..."},
                     {23992, "Retry"},
                     {23961, nullptr},
                     {23984, nullptr}}},
                   {23828,
                    "Verify Installation Database",
                    {{23995, nullptr}, {23996, nullptr}, {2, "Close"}}},
               });

  // The windows' forms and the Control Panel's pages are child forms, also
  // the two that carry a caption: a child form does not show its caption.
  for (std::uint16_t id : {23802, 23808, 23811, 23813, 23814, 23815, 23816, 23819, 23826})
    EXPECT_TRUE(IsChildForm(*module_->LoadDialog(id))) << id;
  // IsChildForm would say false for these two because of their captions, "Error Browser" and "Last
  // Backup Status". Masking both style bits and comparing with the child bit checks in one step
  // that child is set and popup is not.
  for (std::uint16_t id : {23803, 23809})
    EXPECT_EQ(module_->LoadDialog(id)->style & (style::kWsChild | style::kWsPopup), style::kWsChild)
        << id;
  // Sizes given in dialog units.
  struct Size {
    // Dialog units depend on the dialog's font: one is a quarter of the average character width
    // across and an eighth of the character height down. The sizes here are therefore no pixel
    // sizes.
    std::uint16_t id;
    int cx, cy;
  } sizes[] = {
      {23802, 360, 200}, {23803, 320, 200}, {23822, 276, 220}, {23823, 276, 170}, {23828, 209, 71}};
  for (const Size& z : sizes) {
    auto d = module_->LoadDialog(z.id);
    EXPECT_EQ(d->cx, z.cx) << z.id;
    EXPECT_EQ(d->cy, z.cy) << z.id;
  }
  // The opening screens: no caption, one picture control filling the box.
  for (std::uint16_t id : {23822, 23823}) {
    auto d = module_->LoadDialog(id);
    // Exactly one control is demanded, and fatally, because front() on an empty list is undefined.
    ASSERT_EQ(d->controls.size(), 1u) << id;
    const DialogControl& picture = d->controls.front();
    EXPECT_EQ(picture.id, 123);
    // Adding 0 makes each coordinate a plain int value, whatever narrower integer type the field
    // may have, so both sides are pairs of the same type and can be compared.
    EXPECT_EQ(std::make_pair(picture.x + 0, picture.y + 0), std::make_pair(0, 0)) << id;
    // The picture starts at the corner and is as large as the dialog, so it leaves no border.
    // Changing the size of one opening screen means changing its picture control too.
    EXPECT_EQ(std::make_pair(picture.cx + 0, picture.cy + 0), std::make_pair(d->cx + 0, d->cy + 0))
        << id;
  }
  // The Control Panel's buttons are owner-drawn; the System Message
  // Filters' module and code lists are sorted, the severity list is not.
  for (std::uint16_t page : {23814, 23815, 23816, 23819}) {
    auto d = module_->LoadDialog(page);
    // Pages also hold plain texts, for example "Resource Monitor" on 23814, so only owner-drawn
    // buttons are counted.
    int buttons = 0;
    for (const DialogControl& c : d->controls)
      if (KindOf(c) == ControlKind::OwnerDrawButton) ++buttons;
    // The || is evaluated before the ?:, so the two pages 23815 and 23816 expect 5 buttons and the
    // other two 6.
    EXPECT_EQ(buttons, page == 23815 || page == 23816 ? 5 : 6) << page;
  }
  auto filters = module_->LoadDialog(23818);
  // The severities keep the order in which the init block 23818 lists them, from ALL to INTERNAL.
  // Setting the sort style would put them in alphabetical order.
  EXPECT_FALSE(filters->Find(23709)->style & style::kCbsSort);
  EXPECT_TRUE(filters->Find(23710)->style & style::kCbsSort);
  EXPECT_TRUE(filters->Find(23711)->style & style::kCbsSort);
  // The framework's tool bar switches are kept, hidden, on the console's
  // Preferences.
  auto prefs = module_->LoadDialog(23820);
  // Hidden but present: ids 103 and 105 are also in the shared Preferences dialog 17300, so code
  // written for that one still finds them here.
  for (std::uint16_t id : {103, 105}) EXPECT_FALSE(prefs->Find(id)->style & style::kWsVisible);
  for (std::uint16_t id : {23973, 23971, 23972, 23982, 104, 101, 107})
    EXPECT_TRUE(prefs->Find(id)->style & style::kWsVisible) << id;
  auto about = module_->LoadDialog(23821);
  EXPECT_EQ(about->Find(23983)->style & style::kSsTypeMask, style::kSsIcon);
  // Only the controls without an id of their own are collected. The icon and the Close button have
  // ids and were checked above, so just the two lines of text remain.
  std::vector<std::string> texts;
  for (const DialogControl& c : about->controls)
    if (c.id == kNoControlId) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Quorvandel Control Console", "Version 4.0b"}));
}

// Asks for each dialog by number or name and gathers those that are absent, so that one run
// reports the complete list instead of stopping at the first.
TEST_F(Venmarch, EveryDialogOfTheInventoryIsInTheModule) {
  std::vector<ResourceName> missing;
  // Loads the dialog instead of only asking whether it is there, so a template that cannot be
  // loaded counts as missing too.
  auto want = [&](std::initializer_list<std::uint16_t> ids) {
    for (std::uint16_t id : ids)
      if (!module_->LoadDialog(id)) missing.push_back(ResourceName(id));
  };
  want({17300, 17301, 17980, 17981, 17982, 17983, 17985, 17986, 17987, 17988, 17989,
        17990, 17991, 17992, 17993, 17994, 17995, 17996, 17997, 17998, 17999});
  want({19000, 19001, 19002, 19003, 19004, 19005});
  want({20114, 20123, 20124, 20125, 20126, 20127, 20128, 20129, 20133, 20134, 20140,
        20141, 20142, 20143, 20144, 20145, 20147, 20148, 20149, 20150, 20153, 20154,
        20155, 20156, 20157, 20158, 20159, 20160, 20167, 20168, 20169, 20170});
  want({23802, 23803, 23808, 23809, 23811, 23813, 23814, 23815, 23816, 23818, 23819, 23820, 23821,
        23822, 23823, 23824, 23826, 23828});
  want({30721, 30722, 30723, 400});
  for (const char* name : {"EHDIALOG", "EHALERT", "PLEASE_WAIT", "INSTALL_DIALOG"})
    if (!module_->LoadDialog(ResourceName(name))) missing.push_back(ResourceName(name));
  std::string names;
  // Puts the missing names into one line for the message. It is empty, and not shown, when nothing
  // is missing.
  for (const ResourceName& n : missing) names += n.ToString() + " ";
  EXPECT_TRUE(missing.empty()) << names;
}

TEST_F(Venmarch, DialogsOfTheClassLibraryAndTheInstallerCarryTheirCaptions) {
  ExpectDialogsAsGiven(module_, {
                                    {30721, "New", {{100, nullptr}, {1, "OK"}, {2, "Cancel"}}},
                                    {30722, "Printing", {{2, "Cancel"}}},
                                    {30723, "", {{57607, "&Print..."}}},
                                    {400, "Copying Files", {{2, "Cancel"}}},
                                    {ResourceName("INSTALL_DIALOG"), "Installation Parameters", {}},
                                });
  // The one dialog of this group without a caption, and the one that is placed inside another
  // window.
  EXPECT_TRUE(IsChildForm(*module_->LoadDialog(30723)));
}

TEST_F(Venmarch, EveryControlPanelButtonFindsItsPicturePair) {
  // The pages' buttons are drawn from the pair named after their captions,
  // so a caption and its pictures must agree.
  struct Case {
    std::uint16_t page;
    // The number of owner-drawn buttons on the page. Without it the test would pass on a page
    // where no button was recognised, because the checks inside the loop would never run.
    std::size_t buttons;
  } pages[] = {{23814, 6}, {23815, 5}, {23816, 5}, {23819, 6}};
  for (const Case& p : pages) {
    auto d = module_->LoadDialog(p.page);
    std::size_t seen = 0;
    for (const DialogControl& c : d->controls) {
      // Texts beside the buttons have captions too, but no pictures belong to them.
      if (KindOf(c) != ControlKind::OwnerDrawButton) continue;
      ++seen;
      // The caption "CONSQUE" asks for the bitmaps CONSQUEU and CONSQUED. Renaming a button or a
      // picture alone breaks the pair.
      for (const char* state : {"U", "D"})
        EXPECT_TRUE(module_->Has(ResourceKind::Bitmap, ResourceName(c.text + state)))
            << p.page << " " << c.text << state;
    }
    EXPECT_EQ(seen, p.buttons) << p.page;
  }
}

// The radio buttons that share a group with the one of id `id` (itself
// included), in template order.
std::vector<std::uint16_t> RadioGroupOf(const DialogTemplate& d, std::uint16_t id) {
  // Stays empty if the dialog has no control of that id, which cannot equal an expected group and
  // so fails the test.
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < d.controls.size(); ++i) {
    if (d.controls[i].id != id) continue;
    // GroupOf works with positions in the template and not with ids, so the id is first turned
    // into its index i, and each index that comes back is turned into a control again.
    for (int j : GroupOf(d, static_cast<int>(i))) {
      const DialogControl& c = d.controls[static_cast<std::size_t>(j)];
      // A group runs over neighbouring controls of a template and may take in others, such as edit
      // fields or check boxes; these are not choices and are dropped.
      if (KindOf(c) == ControlKind::RadioButton) out.push_back(c.id);
    }
  }
  return out;
}

// Radio buttons of one group exclude one another, so a group split or joined by mistake would
// change which options can be chosen together. Dialog 17983 has three independent choices and
// therefore three entries.
TEST_F(Venmarch, RadioButtonsAreGroupedAsTheirChoices) {
  // The ids must be given in template order, which is not always numeric order: 20144 has 20220
  // before 20219.
  struct Case {
    ResourceName dialog;
    std::vector<std::uint16_t> group;
  } cases[] = {
      {17983, {100, 101}},
      {17983, {103, 104}},
      {17983, {107, 108}},
      {20133, {20088, 20094}},
      {20140, {20087, 20088, 20089}},
      {20144, {20220, 20219, 20221}},
      {20144, {20223, 20224}},
      {20145, {20115, 20116}},
      {20147, {20125, 20126}},
      {20147, {20128, 20129, 20130, 20132}},
      {20142, {20196, 20110}},
      {ResourceName("EHDIALOG"), {108, 109, 110, 111}},
      {ResourceName("EHALERT"), {19130, 19131, 19132, 19133, 19134}},
  };
  for (const Case& c : cases) {
    auto d = module_->LoadDialog(c.dialog);
    ASSERT_TRUE(d) << c.dialog.ToString();
    // Asks from each member and not just from the first. Every button of the group has to lead to
    // the same complete list, whichever one the search starts from.
    for (std::uint16_t member : c.group)
      EXPECT_EQ(RadioGroupOf(*d, member), c.group) << c.dialog.ToString() << " " << member;
  }
}

}  // namespace
}  // namespace qv::gui
