// The option texts of job parameter sets and the sets they parse to,
// every refusal among them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/collection.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "jobnet/file_spec.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/tests/job_parm_support.h"

namespace {

using qv::testing::codes;
using Codes = std::vector<std::uint32_t>;

// Selects how make() builds the set of a row. The same letter can mean different things by kind:
// /D takes a description in a restore set and is a bare switch in a backup set.
enum class Kind { kRoot, kBase, kRestore, kBackup, kMigration };

// One row of the table: the options go in order into a fresh set, then the error codes of the set
// are compared with errors. A null check means that the result and the codes are all the row looks
// at.
struct Case {
  const char* title;
  Kind kind;
  std::vector<std::string> options;
  Codes errors;  // empty: every option accepted; a catalog error (module NT) stands for its
                 // whole chain
  std::function<void(JOBPARM*)> check;
};

// Builds an empty set, with no command line words to parse. The caller owns it through a JOBPARM
// pointer, whatever its real type.
std::unique_ptr<JOBPARM> make(Kind kind) {
  switch (kind) {
    case Kind::kRoot: {
      auto set = std::make_unique<JOBPARM>();
      CMD_InitParams(set.get(), 0, nullptr);
      return set;
    }
    case Kind::kBase: {
      auto set = std::make_unique<JOBPARM_BASE>();
      CMD_InitBaseParams(set.get(), 0, nullptr);
      return set;
    }
    case Kind::kRestore:
      return std::unique_ptr<JOBPARM>(CMD_NewRestoreParams());
    case Kind::kBackup:
      return std::unique_ptr<JOBPARM>(CMD_NewBackupParams());
    case Kind::kMigration:
      return std::unique_ptr<JOBPARM>(CMD_NewMigrationParams());
  }
  // The cases above cover each Kind; this gives the function a value for anything else.
  return nullptr;
}

// These casts are not checked at run time, so the accessor must suit the Kind of the row: R for
// restore, B and opt for backup. Base also serves restore, backup and migration sets, but not a
// root set.
JOBPARM_RESTORE* R(JOBPARM* s) { return static_cast<JOBPARM_RESTORE*>(s); }
JOBPARM_BACKUP* B(JOBPARM* s) { return static_cast<JOBPARM_BACKUP*>(s); }
JOBPARM_BASE* Base(JOBPARM* s) { return static_cast<JOBPARM_BASE*>(s); }
std::uint8_t opt(JOBPARM* s, std::size_t offset) { return B(s)->options->bytes[offset]; }

// Reads the first error of the chain without testing for null, so it belongs only in rows that
// expect an error and whose first argument is a text.
const char* first_arg(JOBPARM* s) { return s->error->packedArgs[0].s; }

// The fixture supplies the catalog_ and add_text used below. The tests need it even where they
// name neither, since option codes and name spaces are looked up outside the set.
class JobParmOptions : public qv::testing::JobParmFixture {};

// Built at the first call and then shared, so rows must not depend on one another. Some expected
// values are cut: /#P300 gives 44, because only the low 8 bits are kept and 300 - 256 = 44.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Root options.
      {"op by letter code",
       Kind::kRoot,
       {"/op=rra"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(s->op->opCode, 0x1209); }},
      {"whole code compared", Kind::kRoot, {"/OP=RRAX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"op without code", Kind::kRoot, {"/OP="}, {CMD_ERR_SYNTAX}, nullptr},
      {"op without =", Kind::kRoot, {"/OPRRA"}, {CMD_ERR_SYNTAX}, nullptr},
      {"op twice", Kind::kRoot, {"/OP=CC", "/OP=CC"}, {CMD_ERR_TWICE}, nullptr},
      {"codes the writer makes",
       Kind::kRoot,
       {"/OP=RN"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(s->op->opCode, 0x1203); }},
      {"MD", Kind::kRoot, {"/OP=MD"}, {}, [](JOBPARM* s) { EXPECT_EQ(s->op->opCode, 0x1305); }},
      {"ME", Kind::kRoot, {"/OP=ME"}, {}, [](JOBPARM* s) { EXPECT_EQ(s->op->opCode, 0x1306); }},
      {"H is not HM",
       Kind::kRoot,
       {"/OP=H"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(s->op->opCode, 0xFFFF); }},
      {"hex form of a code without letters",
       Kind::kRoot,
       {"/OP=0x110B"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(s->op->opCode, 0x110B); }},
      {"hex form of an old code",
       Kind::kRoot,
       {"/OP=0x0037"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(s->op->opCode, 55); }},
      {"quiet",
       Kind::kRoot,
       {"/q"},
       {},
       [](JOBPARM* s) {
         // The value goes to the op record, while the set keeps a separate mark that the option
         // was given. Repeats are refused by the mark, not by the value.
         EXPECT_EQ(s->op->quiet, 1);
         EXPECT_EQ(s->quietGiven, 1u);
       }},
      {"quiet with more",
       Kind::kRoot,
       {"/Qx"},
       {CMD_ERR_SYNTAX},
       [](JOBPARM* s) {
         // A refused /Qx still counts as given but leaves the value alone. The next row relies on
         // this.
         EXPECT_EQ(s->quietGiven, 1u);
         EXPECT_EQ(s->op->quiet, 0);
       }},
      {"quiet after a bad quiet",
       Kind::kBase,
       {"/Qx"},
       {CMD_ERR_SYNTAX},
       [](JOBPARM* s) {
         // The first error is taken out so that the chain read below holds just the second one.
         // CMD_TakeErrors hands the chain over, and the caller has to delete it. The /Q that
         // follows is well formed and fails only because /Qx has already set the mark.
         ERRREC* e = CMD_TakeErrors(s);
         EH_Delete(e);
         EXPECT_EQ(s->ParseArgument("/Q"), 0);
         EXPECT_EQ(codes(s->error), Codes{CMD_ERR_TWICE});
       }},
      {"ts repeats",
       Kind::kRoot,
       {"/ts", "/TS"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(s->op->tsFlag, 1); }},
      {"ts exact", Kind::kRoot, {"/TSX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"hash flags",
       Kind::kRoot,
       {"/#d", "/#J", "/#w", "/#n"},
       {},
       [](JOBPARM* s) {
         // Three of these flags lie in the set itself, but /#n goes to the op record. The letters
         // are taken in either case.
         EXPECT_EQ(s->dFlag, 1u);
         EXPECT_EQ(s->jFlag, 1u);
         EXPECT_EQ(s->wFlag, 1u);
         EXPECT_EQ(s->op->nFlag, 1);
       }},
      {"hash flag with more", Kind::kRoot, {"/#DX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"hash alone", Kind::kRoot, {"/#"}, {CMD_ERR_SYNTAX}, nullptr},
      {"hash other", Kind::kRoot, {"/#X"}, {CMD_ERR_SYNTAX}, nullptr},
      {"priority", Kind::kRoot, {"/#P-5"}, {}, [](JOBPARM* s) { EXPECT_EQ(s->op->priority, -5); }},
      {"priority low 8 bits",
       Kind::kRoot,
       {"/#P300"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(s->op->priority, 44); }},
      {"priority not a number",
       Kind::kRoot,
       {"/#Pabc"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(s->op->priority, 0); }},
      {"priority of a long number",
       Kind::kRoot,
       {"/#P99999999999999999999999"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(s->op->priority, -1); }},
      {"priority without value", Kind::kRoot, {"/#P"}, {CMD_ERR_SYNTAX}, nullptr},
      {"sc and so",
       Kind::kRoot,
       {"/#sc", "/#SO"},
       {},
       [](JOBPARM* s) {
         // These two work the other way round from the flags above: giving the option leaves the
         // field at 0, not 1.
         EXPECT_EQ(s->scOn, 0u);
         EXPECT_EQ(s->soOn, 0u);
       }},
      {"#S alone", Kind::kRoot, {"/#S"}, {CMD_ERR_SYNTAX}, nullptr},
      {"#SX", Kind::kRoot, {"/#SX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"#SCX", Kind::kRoot, {"/#SCX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"slash alone", Kind::kRoot, {"/"}, {CMD_ERR_SYNTAX}, nullptr},
      {"unknown letter",
       Kind::kRoot,
       {"/Z"},
       {CMD_ERR_SYNTAX},
       [](JOBPARM* s) { EXPECT_STREQ(first_arg(s), "/Z"); }},
      {"root takes no lines",
       Kind::kRoot,
       {},
       {},
       [](JOBPARM* s) {
         // The row has no options, so the table loop sees a success first and the refusal comes
         // from this call. /Q is a good argument for a root set, yet the same text is refused as a
         // line.
         EXPECT_EQ(s->ParseLine("/Q"), 0);
         EXPECT_EQ(codes(s->error), Codes{CMD_ERR_SYNTAX});
       }},
      {"root takes no resources", Kind::kRoot, {"SRV/VOL:"}, {CMD_ERR_SYNTAX}, nullptr},
      // Base options.
      {"base slash alone", Kind::kBase, {"/"}, {CMD_ERR_SYNTAX}, nullptr},
      {"base unknown letter goes to the root", Kind::kBase, {"/Z"}, {CMD_ERR_SYNTAX}, nullptr},
      {"user",
       Kind::kBase,
       {"/UOperator"},
       {},
       [](JOBPARM* s) {
         // The text keeps its case, unlike option letters and codes.
         EXPECT_STREQ(s->op->user, "Operator");
         EXPECT_EQ(Base(s)->uGiven, 1u);
       }},
      {"user too short", Kind::kBase, {"/UAB"}, {CMD_ERR_USER}, nullptr},
      {"user too long",
       Kind::kBase,
       {"/U" + std::string(23, 'u')},
       {CMD_ERR_USER},
       [](JOBPARM* s) { EXPECT_EQ(s->op->user[0], 0); }},
      {"user empty", Kind::kBase, {"/U"}, {CMD_ERR_NO_VALUE}, nullptr},
      {"user twice",
       Kind::kBase,
       {
           "/UAB",
       },
       {CMD_ERR_USER},
       [](JOBPARM* s) {
         // /UAB was refused for its length but marked the option as given, so the longer name is
         // reported as a repeat and its length never shows in the result.
         EH_Delete(CMD_TakeErrors(s));
         EXPECT_EQ(s->ParseArgument("/UABC"), 0);
         EXPECT_EQ(codes(s->error), Codes{CMD_ERR_TWICE});
       }},
      {"trace",
       Kind::kBase,
       {"/w"},
       {},
       [](JOBPARM* s) {
         // This is the wFlag of the op record. The one that /#w sets is a different field, in the
         // set itself.
         EXPECT_EQ(s->op->wFlag, 1);
         EXPECT_EQ(Base(s)->wGiven, 1u);
       }},
      {"trace with more", Kind::kBase, {"/WX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"trace twice", Kind::kBase, {"/W", "/W"}, {CMD_ERR_TWICE}, nullptr},
      {"label display text",
       Kind::kBase,
       {"/L{Blank}Weekly-1"},
       {},
       [](JOBPARM* s) {
         // The type may be typed as its display text, in any of the cases shown here, but it is
         // stored as the upper-case tag.
         EXPECT_STREQ(s->op->label.tag, "{BLANK}");
         EXPECT_STREQ(s->op->label.name, "Weekly-1");  // the name keeps its case
       }},
      {"label typed in upper case",
       Kind::kBase,
       {"/L{BLANK}W"},
       {},
       [](JOBPARM* s) { EXPECT_STREQ(s->op->label.tag, "{BLANK}"); }},
      {"label in tag form",
       Kind::kBase,
       {"/L{CLEAN}C1"},
       {},
       [](JOBPARM* s) {
         // The tag itself is accepted as well as a display text, and the braces stay part of what
         // is stored.
         EXPECT_STREQ(s->op->label.tag, "{CLEAN}");
         EXPECT_STREQ(s->op->label.name, "C1");
       }},
      {"label plain name",
       Kind::kBase,
       {"/Lmonday"},
       {},
       [](JOBPARM* s) {
         // A name without braces gets this tag by default, so an accepted label has a type even
         // when none was typed.
         EXPECT_STREQ(s->op->label.tag, "{SIDNA}");
         EXPECT_STREQ(s->op->label.name, "monday");
       }},
      {"label of no type",
       Kind::kBase,
       {"/L{Cleaning}C1"},
       {CMD_ERR_BAD_LABEL},
       [](JOBPARM* s) {
         // The refused label counts as given, but its tag stays empty, so a reader can tell that
         // no label was stored.
         EXPECT_EQ(Base(s)->lGiven, 1u);
         EXPECT_EQ(s->op->label.tag[0], 0);
       }},
      {"label empty", Kind::kBase, {"/L"}, {CMD_ERR_NO_VALUE}, nullptr},
      {"label twice", Kind::kBase, {"/LA", "/LB"}, {CMD_ERR_TWICE}, nullptr},
      {"name space by abbreviation",
       Kind::kBase,
       {"/SNos"},
       {},
       [](JOBPARM* s) {
         // The known mark is needed beside the id because 0 is a real id: /SNDOS gives 0 in the
         // volume lookup test below.
         EXPECT_EQ(Base(s)->nameSpaceId, 4);
         EXPECT_EQ(Base(s)->nameSpaceKnown, 1u);
       }},
      {"name space unknown",
       Kind::kBase,
       {"/SNXYZ"},
       {0x7C0002, CMD_ERR_NAME_SPACE},
       [](JOBPARM* s) { EXPECT_EQ(Base(s)->snGiven, 1u); }},
      {"name space letter", Kind::kBase, {"/SX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"name space twice", Kind::kBase, {"/SNDOS", "/SNNFS"}, {CMD_ERR_TWICE}, nullptr},
      {"name space after specs",
       Kind::kBase,
       {"/SNDOS"},
       {},
       [](JOBPARM* s) {
         // Clearing the mark lets the second /SN get past the check for repeats and reach the one
         // under test. Without this line the error would be CMD_ERR_TWICE. The file spec is
         // accepted because /SNDOS has already settled the name space, and from then on the name
         // space may not change.
         Base(s)->snGiven = 0;
         EXPECT_EQ(s->ParseArgument("/F+\\DATA"), 1);
         EXPECT_EQ(s->ParseArgument("/SNNFS"), 0);
         EXPECT_EQ(codes(s->error), Codes{CMD_ERR_SN_AFTER_SPECS});
       }},
      {"spec before the name space", Kind::kBase, {"/F+\\DATA"}, {CMD_ERR_NO_NAME_SPACE}, nullptr},
      {"resources",
       Kind::kBase,
       {"SRV/VOL:", "SRV/VOL:"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(Base(s)->resources->count, 1u); }},
      {"a second resource",
       Kind::kRestore,
       {"SRV/VOL:", "SRV/SYS:"},
       {CMD_ERR_SECOND_RESOURCE},
       nullptr},
      {"bad resource", Kind::kBase, {"not a resource"}, {CMD_ERR_BAD_RESOURCE}, nullptr},
      {"resource with a name-space suffix",
       Kind::kBase,
       {"SRV/VOL:,NFS"},
       {CMD_ERR_BAD_RESOURCE},
       nullptr},
      // Restore options.
      {"description in quotes",
       Kind::kRestore,
       {"/D\"Year end\""},
       {},
       [](JOBPARM* s) { EXPECT_STREQ(R(s)->description, "Year end"); }},
      {"description too short once unquoted",
       Kind::kRestore,
       {"/D\"AB\""},
       {CMD_ERR_DESCRIPTION},
       nullptr},
      {"description too long",
       Kind::kRestore,
       {"/D" + std::string(45, 'd')},
       {CMD_ERR_DESCRIPTION},
       nullptr},
      {"description empty", Kind::kRestore, {"/D"}, {CMD_ERR_NO_VALUE}, nullptr},
      {"description twice", Kind::kRestore, {"/DABC", "/DDEF"}, {CMD_ERR_TWICE}, nullptr},
      {"incremental",
       Kind::kRestore,
       {"/i"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(R(s)->iSetting, 0u); }},
      {"incremental with more", Kind::kRestore, {"/IX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"policies",
       Kind::kRestore,
       {"/po"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(R(s)->switches->pMode, 3); }},
      {"policy letter",
       Kind::kRestore,
       {"/px", "/PA"},
       {CMD_ERR_SYNTAX},
       [](JOBPARM* s) {
         // The chain held one error although /PA followed /px in the options. Once it is taken
         // out, /PA fails as a repeat: the refused /px has used up the option for all its letters.
         EH_Delete(CMD_TakeErrors(s));
         EXPECT_EQ(s->ParseArgument("/PA"), 0);
         EXPECT_EQ(codes(s->error), Codes{CMD_ERR_TWICE});
       }},
      {"policy longer", Kind::kRestore, {"/PAX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"verify",
       Kind::kRestore,
       {"/VN"},
       {},
       [](JOBPARM* s) {
         // /VN stores 0, so vGiven is what shows that the zero was asked for.
         EXPECT_EQ(R(s)->switches->vSetting, 0);
         EXPECT_EQ(R(s)->vGiven, 1u);
       }},
      {"verify other", Kind::kRestore, {"/VX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"verify twice", Kind::kRestore, {"/V", "/V"}, {CMD_ERR_TWICE}, nullptr},
      {"redirection",
       Kind::kRestore,
       {"/RNnfs", "/RP/export/home", "/RRSRV/VOL:"},
       {},
       [](JOBPARM* s) {
         // The order of the options matters here: /RN has to come before /RP, as the next row
         // shows. The restore path is read in this name space and not in the one /SN sets.
         EXPECT_EQ(R(s)->rnNameSpaceId, 2);
         EXPECT_STREQ(PATH_GetPathText(R(s)->restorePath), "/export/home");
         // The caller supplies the buffer for the text, and it must hold RESNAME_TEXT_SIZE
         // characters.
         char text[RESNAME_TEXT_SIZE];
         EXPECT_STREQ(RESNAME_GetText(R(s)->restoreResource, text), "SRV/VOL:");
       }},
      {"restore path before its name space",
       Kind::kRestore,
       {"/RP\\X"},
       {CMD_ERR_RP_BEFORE_RN},
       nullptr},
      {"restore path twice",
       Kind::kRestore,
       {"/RNDOS", "/RP\\X", "/RP\\Y"},
       {CMD_ERR_TWICE},
       [](JOBPARM* s) { EXPECT_STREQ(first_arg(s), "/RP"); }},
      {"restore path rejected",
       Kind::kRestore,
       {"/RNDOS", "/RP\\" + std::string(256, 'n')},
       {CMD_ERR_BAD_RESTORE_PATH},
       [](JOBPARM* s) { EXPECT_NE(s->error->debugFile, nullptr); }},
      {"restore resource bad", Kind::kRestore, {"/RRnot one"}, {CMD_ERR_BAD_RESOURCE}, nullptr},
      {"restore name space unknown",
       Kind::kRestore,
       {"/RNXYZ"},
       {0x7C0002, CMD_ERR_NAME_SPACE},
       nullptr},
      {"R letter", Kind::kRestore, {"/RX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"no R for RO", Kind::kRestore, {"/OP=RO", "/RRSRV/VOL:"}, {CMD_ERR_SYNTAX}, nullptr},
      {"R before RO stands",
       Kind::kRestore,
       {"/RRSRV/VOL:", "/OP=RO"},
       {},
       [](JOBPARM* s) { EXPECT_NE(R(s)->restoreResource, nullptr); }},
      {"names file empty value", Kind::kRestore, {"/!"}, {CMD_ERR_NO_VALUE}, nullptr},
      // Backup options.
      {"bits", Kind::kBackup, {"/b=y"}, {}, [](JOBPARM* s) { EXPECT_EQ(opt(s, BACKUP_OPT_B), 1); }},
      {"bits twice", Kind::kBackup, {"/B=Y", "/B=Y"}, {CMD_ERR_BACKUP_TWICE}, nullptr},
      {"bits other", Kind::kBackup, {"/B=X"}, {CMD_ERR_SYNTAX}, nullptr},
      {"switches",
       Kind::kBackup,
       {"/D", "/E", "/K", "/R"},
       {},
       [](JOBPARM* s) {
         // Each switch has its own byte in the option block, so one of them cannot disturb
         // another.
         EXPECT_EQ(opt(s, BACKUP_OPT_D), 1);
         EXPECT_EQ(opt(s, BACKUP_OPT_E), 1);
         EXPECT_EQ(opt(s, BACKUP_OPT_K), 1);
         EXPECT_EQ(opt(s, BACKUP_OPT_R), 1);
       }},
      {"switch with more",
       Kind::kBackup,
       {"/EX"},
       {CMD_ERR_SYNTAX},
       [](JOBPARM* s) { EXPECT_EQ(B(s)->eGiven, 1); }},
      {"switch twice after a refusal",
       Kind::kBackup,
       {"/EX"},
       {CMD_ERR_SYNTAX},
       [](JOBPARM* s) {
         // The refused /EX has set eGiven, so a correct /E comes too late. These switches report
         // CMD_ERR_BACKUP_TWICE, whereas a repeated /PDU or /V in the same set reports
         // CMD_ERR_TWICE.
         EH_Delete(CMD_TakeErrors(s));
         EXPECT_EQ(s->ParseArgument("/E"), 0);
         EXPECT_EQ(codes(s->error), Codes{CMD_ERR_BACKUP_TWICE});
       }},
      {"media pair",
       Kind::kBackup,
       {"/OP=BF", "/mm=yn"},
       {},
       [](JOBPARM* s) {
         // Each letter of the pair sets its own byte: y gives 1 and n gives 0. The form byte tells
         // /MM from /MN. The operation code has to be given first, since the pair is judged
         // against it; after /OP=DV the same pair is refused.
         EXPECT_EQ(opt(s, BACKUP_OPT_MM_FIRST), 1);
         EXPECT_EQ(opt(s, BACKUP_OPT_MM_SECOND), 0);
         EXPECT_EQ(opt(s, BACKUP_OPT_MM_FORM), 1);
       }},
      {"media MN pair",
       Kind::kBackup,
       {"/OP=0x0004", "/MN=ET"},
       {},
       [](JOBPARM* s) {
         // E gives 0 in the first place and T gives 1 in the second, and the form byte is 0 for
         // this spelling. Both spellings count as one option: /MN after /MM is a repeat.
         EXPECT_EQ(opt(s, BACKUP_OPT_MN_FIRST), 0);
         EXPECT_EQ(opt(s, BACKUP_OPT_MN_SECOND), 1);
         EXPECT_EQ(opt(s, BACKUP_OPT_MM_FORM), 0);
       }},
      {"media pair for another code",
       Kind::kBackup,
       {"/OP=DV", "/MM=YN"},
       {CMD_ERR_SYNTAX},
       nullptr},
      {"media pair other", Kind::kBackup, {"/OP=BF", "/MM=YX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"media pair twice",
       Kind::kBackup,
       {"/OP=BF", "/MM=YY", "/MN=AT"},
       {CMD_ERR_BACKUP_TWICE},
       nullptr},
      {"pdu", Kind::kBackup, {"/pdu=off"}, {}, [](JOBPARM* s) { EXPECT_EQ(B(s)->pduGiven, 1); }},
      {"pdu other", Kind::kBackup, {"/PDU=ON"}, {CMD_ERR_SYNTAX}, nullptr},
      {"pdu twice", Kind::kBackup, {"/PDU=OFF", "/PDU=OFF"}, {CMD_ERR_TWICE}, nullptr},
      {"verify forms",
       Kind::kBackup,
       {"/VC"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(opt(s, BACKUP_OPT_V), 2); }},
      {"verify twice", Kind::kBackup, {"/V", "/VN"}, {CMD_ERR_TWICE}, nullptr},
      {"verify other", Kind::kBackup, {"/VX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"backup label",
       Kind::kBackup,
       {"/LTAPE"},
       {},
       [](JOBPARM* s) { EXPECT_STREQ(s->op->label.name, "TAPE"); }},
      {"several resources",
       Kind::kBackup,
       {"SRV/VOL:", "SRV/SYS:"},
       {},
       [](JOBPARM* s) { EXPECT_EQ(Base(s)->resources->count, 2u); }},
      // Migration options.
      {"migration refuses user", Kind::kMigration, {"/UOperator"}, {CMD_ERR_SYNTAX}, nullptr},
      {"migration refuses specs", Kind::kMigration, {"/F+\\X"}, {CMD_ERR_SYNTAX}, nullptr},
      {"migration refuses label", Kind::kMigration, {"/LX"}, {CMD_ERR_SYNTAX}, nullptr},
      {"migration refuses name space", Kind::kMigration, {"/SNDOS"}, {CMD_ERR_SYNTAX}, nullptr},
      {"migration refuses trace", Kind::kMigration, {"/W"}, {CMD_ERR_SYNTAX}, nullptr},
      {"migration takes root options and resources",
       Kind::kMigration,
       {"/OP=HM", "/Q", "/#P3", "SRV/VOL:"},
       {},
       [](JOBPARM* s) {
         // A migration set refuses the base options of the rows above but still keeps its
         // resources in the JOBPARM_BASE part, which is why the Base cast holds here.
         EXPECT_EQ(s->op->opCode, 0x1601);
         EXPECT_EQ(s->op->quiet, 1);
         EXPECT_EQ(Base(s)->resources->count, 1u);
       }},
  };
  return table;
}

// Runs each row on a set of its own, so marks and errors of one row cannot reach the next. The
// result, the codes and the row's own check are all tested even when one of them fails.
TEST_F(JobParmOptions, TableOfOptionTexts) {
  for (const Case& c : cases()) {
    // Adds the title of the row to each failure below, which would otherwise point only at this
    // loop.
    SCOPED_TRACE(c.title);
    std::unique_ptr<JOBPARM> set = make(c.kind);
    const int result = qv::testing::parse_all(set.get(), c.options);
    // parse_all gives 1 when the whole list was accepted and 0 once an option was refused.
    EXPECT_EQ(result, c.errors.empty() ? 1 : 0);
    Codes got = codes(set->error);
    // An unknown name space leaves the catalog's own errors in the chain, and how many there are
    // is not what the row tests. Only the first and the last are kept: four codes a, b, c, d
    // become a, d. A chain of two has nothing between to erase.
    if (!c.errors.empty() && c.errors.front() == 0x7C0002 && got.size() > 2)
      got.erase(got.begin() + 1, got.end() - 1);
    EXPECT_EQ(got, c.errors);
    // Runs last, after the codes were copied into got, because a check may take the errors out of
    // the set and parse more options.
    if (c.check) c.check(set.get());
  }
}

TEST_F(JobParmOptions, ACatalogWithoutTheNameRefusesBackupCodes) {
  std::unique_ptr<JOBPARM> set = make(Kind::kRoot);
  // Shows first that a root set accepts an operation code while the fixture's catalog is current.
  EXPECT_EQ(set->ParseArgument("/OP=RRA"), 1);
  // The current catalog belongs to no set, so the change reaches the set made next, which is why a
  // second set is used.
  RSC_SetCurrent(nullptr);
  std::unique_ptr<JOBPARM> other = make(Kind::kRoot);
  EXPECT_EQ(other->ParseArgument("/OP=BF"), 0);
  EXPECT_EQ(codes(other->error), Codes{CMD_ERR_SYNTAX});
  // A refused code leaves the operation code of the new set at 0.
  EXPECT_EQ(other->op->opCode, 0);
  // Puts the fixture's catalog back, since the setting outlives the sets of this test.
  RSC_SetCurrent(catalog_);
}

TEST_F(JobParmOptions, TheVolumeLookupGivesTheFirstResourceItsNameSpace) {
  // The lookup is shared and not tied to one set: it serves both sets below until the next
  // CMD_SetVolumeLookup replaces it. It answers through found and id, and the returned pointer is
  // for errors alone.
  CMD_SetVolumeLookup([](const RESNAME* name, std::int32_t* id, int* found) -> ERRREC* {
    char text[RESNAME_TEXT_SIZE];
    *found = std::strcmp(RESNAME_GetText(name, text), "SRV/VOL:") == 0;
    *id = 2;
    // Null means that the lookup itself worked, even when the volume was not found.
    return nullptr;
  });
  std::unique_ptr<JOBPARM> set = make(Kind::kRestore);
  // No /SN is given, so the file spec can be accepted only because the resource before it brought
  // a name space. In the other order it would come too early, as the table row for a spec before
  // the name space shows.
  EXPECT_EQ(qv::testing::parse_all(set.get(), {"SRV/VOL:", "/FS+N/export/a"}), 1);
  EXPECT_EQ(Base(set.get())->nameSpaceId, 2);
  JOBPARM_FILESPEC spec;
  // Stops the test on an error, since spec would not be filled for the next line.
  ASSERT_EQ(EH_Consume(CL_Get(Base(set.get())->includes, 0, &spec)), 0u);
  EXPECT_STREQ(spec.path, "/export/a");
  // A name space given by /SN stands.
  std::unique_ptr<JOBPARM> named = make(Kind::kRestore);
  // The lookup offers 2 for this volume, but the set keeps the 0 of /SNDOS.
  EXPECT_EQ(qv::testing::parse_all(named.get(), {"/SNDOS", "SRV/VOL:"}), 1);
  EXPECT_EQ(Base(named.get())->nameSpaceId, 0);
  // An error of the lookup is the resource line's.
  CMD_SetVolumeLookup([](const RESNAME*, std::int32_t*, int*) -> ERRREC* {
    // The error object passes to the caller and turns up in the set's chain under its own code,
    // not as CMD_ERR_BAD_RESOURCE.
    return EH_New(0x80018, nullptr, "%s%s", "System Control Database", "X");
  });
  std::unique_ptr<JOBPARM> failing = make(Kind::kRestore);
  EXPECT_EQ(failing->ParseArgument("SRV/VOL:"), 0);
  EXPECT_EQ(codes(failing->error), Codes{0x80018});
}

TEST_F(JobParmOptions, CommandLineWordsAreParsedOnce) {
  // Arrays and not literals, because argv takes pointers to writable characters. The first word is
  // the program name and is not parsed as an option.
  char prog[] = "brastel", a[] = "/OP=RRA", b[] = "/Q", c[] = "/Q";
  char* argv[] = {prog, a, b, c};
  JOBPARM_RESTORE* set = CMD_NewRestoreParams(4, argv);
  EXPECT_EQ(CMD_IsValid(set), 0);
  EXPECT_EQ(codes(set->error), Codes{CMD_ERR_TWICE});
  EXPECT_EQ(set->parsed, 1u);
  // Empties the chain, so the second CMD_IsValid cannot take its answer from the errors still in
  // the set. The test owns what it took and deletes it.
  ERRREC* errors = CMD_TakeErrors(set);
  EXPECT_EQ(codes(errors), Codes{CMD_ERR_TWICE});
  EH_Delete(errors);
  EXPECT_EQ(CMD_IsValid(set), 0);  // the first result stands
  // Options before the refused one keep their effect: /OP=RRA was stored although the set as a
  // whole is not valid.
  EXPECT_EQ(set->op->opCode, 0x1209);
  CMD_FreeRestoreParams(set);
}

TEST_F(JobParmOptions, ServiceTypesAndCatalogNumbers) {
  JOBPARM_RESTORE* r = CMD_NewRestoreParams();
  JOBPARM_BACKUP* b = CMD_NewBackupParams();
  JOBPARM_MIGRATION* m = CMD_NewMigrationParams();
  EXPECT_EQ(CMD_GetServiceType(r), 2u);
  EXPECT_EQ(CMD_GetServiceType(b), 1u);
  EXPECT_EQ(CMD_GetServiceType(m), 5u);
  // The same object changes its service type with kindId alone, so the type follows this field and
  // not the class of the set.
  r->kindId = CMD_KIND_UTILITY;
  EXPECT_EQ(CMD_GetServiceType(r), 3u);
  r->kindId = CMD_KIND_TRANSLATION;
  EXPECT_EQ(CMD_GetServiceType(r), 4u);
  CMD_FreeRestoreParams(r);
  CMD_FreeBackupParams(b);
  CMD_FreeMigrationParams(m);
  // The catalog holds numbers as text, and the sign has to survive the conversion to 16 bits. The
  // neighbouring number 0x1D0015 gets no text here and must end in an error.
  add_text(1, 0x1D0014, "-12");
  std::int16_t n = 0;
  EXPECT_EQ(EH_Consume(CMD_GetCatalogNumber(0x1D0014, &n)), 0u);
  EXPECT_EQ(n, -12);
  EXPECT_NE(EH_Consume(CMD_GetCatalogNumber(0x1D0015, &n)), 0u);
}

TEST_F(JobParmOptions, ResourcesAndPathsFromValues) {
  JOBPARM_BACKUP* b = CMD_NewBackupParams();
  RESNAME* first = nullptr;
  // With no resources the call gives 0 and leaves the pointer null, so there is nothing to delete.
  EXPECT_EQ(JOBPARM_TakeFirstResource(b, &first), 0);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(qv::testing::parse_all(b, {"SRV/VOL:", "SRV/SYS:"}), 1);
  // Of two resources the one given first is returned. The caller deletes it, separately from the
  // set.
  ASSERT_EQ(JOBPARM_TakeFirstResource(b, &first), 1);
  char text[RESNAME_TEXT_SIZE];
  EXPECT_STREQ(RESNAME_GetText(first, text), "SRV/VOL:");
  RESNAME_Delete(first);
  CMD_FreeBackupParams(b);
  // The name-space suffix is refused here just as it is among the options, but the failure shows
  // only as a null pointer.
  EXPECT_EQ(CMD_NewParamResource("SRV/VOL:,NFS"), nullptr);
  // Unescaped, the text is \A\\B, with two separators in a row.
  PATH* p = CMD_NewParamPath("\\A\\\\B");
  EXPECT_EQ(p, nullptr);  // an empty component
  PATH_Delete(p);
  RESNAME* name = nullptr;
  PATH* path = nullptr;
  // The cut falls after the colon, which stays with the resource, and the path starts at its
  // backslash. Success is 0 here, whereas ParseArgument gives 1. Both results belong to the
  // caller.
  EXPECT_EQ(CMD_SplitResourcePath("SRV/VOL:\\DIR\\F", &name, &path), 0);
  ASSERT_NE(name, nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(RESNAME_GetText(name, text), "SRV/VOL:");
  EXPECT_STREQ(PATH_GetPathText(path), "\\DIR\\F");
  RESNAME_Delete(name);
  PATH_Delete(path);
}

}  // namespace
