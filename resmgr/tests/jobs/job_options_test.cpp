// The rules of the job commands and their option dialogs, without a
// screen: when each command is enabled, what each dialog's OK puts into the
// set, and what a dialog refuses (a missing label, a device name or a
// redirect target that a parameter file cannot hold).
#include "resmgr/job_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/path_class.h"
#include "foundation/resource_name.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"

namespace {

using namespace zqres_job;
using qv::resjob::EnableState;

// The set is created by CMD_NewBackupParams and goes back through CMD_FreeBackupParams, not
// through delete. Held in a unique_ptr with this deleter, it is also released when an ASSERT
// leaves a test early.
struct BackupDeleter {
  void operator()(JOBPARM_BACKUP* s) const { CMD_FreeBackupParams(s); }
};
// Restore sets need a deleter of their own, because each kind of set is released by the function
// that matches its constructor; passing one kind to the other's deleter does not compile.
struct RestoreDeleter {
  void operator()(JOBPARM_RESTORE* s) const { CMD_FreeRestoreParams(s); }
};
using BackupPtr = std::unique_ptr<JOBPARM_BACKUP, BackupDeleter>;
using RestorePtr = std::unique_ptr<JOBPARM_RESTORE, RestoreDeleter>;

// A Backup's set as its command makes it and Backup Options opens it.
BackupPtr OpenedBackup() {
  // The three calls must stay in this order: the set has to exist before the command fills it, and
  // the dialog's defaults go on top of what the command put in. Later tests rely on the result:
  // the media form byte reads 1 here, which is how a refused media choice can be recognised.
  BackupPtr set(CMD_NewBackupParams());
  qv::resjob::begin_backup(set.get());
  qv::resjob::backup_dialog_defaults(set.get());
  return set;
}

TEST(JobOptions, CommandsAreEnabledByTagsSequenceAndEdition) {
  // One row gives a state of the list and the nine answers expected for it. The position in
  // enabled ties an answer to its command, so the array and the commands table below must keep the
  // same order.
  struct Case {
    const char* what;
    EnableState s;
    // Automatic, Backup, Archive, Migrate, Maintenance, Full, Directory, Data, History.
    bool enabled[9];
  };
  // As the rows use them, the numbers of a state are the sequenced resources, the tagged ones, the
  // tagged ones with a target, the edition, and whether a volume is tagged. Automatic needs a
  // sequence and no tags. Directory needs exactly one tagged volume: with {3, 2, 2, 0, 1} it is
  // off although the last number is 1. Migrate depends on the sequence alone and stays on without
  // a target.
  const Case cases[] = {
      {"empty list", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"sequenced, nothing tagged", {3, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"one tagged volume", {3, 1, 1, 0, 1}, {0, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"one tagged, not a volume", {3, 1, 1, 0, 0}, {0, 1, 1, 1, 1, 1, 0, 1, 1}},
      {"two tagged volumes", {3, 2, 2, 0, 1}, {0, 1, 1, 1, 1, 1, 0, 1, 1}},
      {"tagged without a target", {3, 1, 0, 0, 1}, {0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"second edition: no Archive", {3, 1, 1, 1, 1}, {0, 1, 0, 1, 1, 1, 1, 1, 1}},
      {"no sequence: no Migrate, no Automatic", {0, 1, 1, 0, 1}, {0, 1, 1, 0, 1, 1, 1, 1, 1}},
  };
  // Entry i belongs to column i of enabled. Moving a command here without moving its column would
  // compare it with another command's answer.
  const std::uint16_t commands[9] = {kAutomatic,        kBackup,      kArchive,
                                     kMigrate,          kMaintenance, kRestoreFull,
                                     kRestoreDirectory, kRestoreData, kRestoreHistory};
  for (const Case& c : cases)
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(qv::resjob::command_enabled(commands[i], c.s), c.enabled[i])
          << c.what << ", command " << commands[i];
  // The state is that of the row "one tagged volume", where eight of the nine commands are
  // enabled, so the refusal comes from the command number and not from the state.
  EXPECT_FALSE(qv::resjob::command_enabled(40013, {3, 1, 1, 0, 1}));
}

TEST(JobOptions, BackupLettersByEditionAndTypeByRadio) {
  struct Case {
    int edition;
    bool managed;
    int radio;
    bool ok;
    std::uint16_t code;
    std::uint8_t mm_first, mm_second;
  };
  // The first letter needs edition 0 and the managed form, the second needs edition 0 alone: {0,
  // false} gives 0 and 1, {1, true} gives 0 and 0. Radio 0 and kVerify are no backup types, so
  // finish_backup returns false and the operation code reads 0, while the letters still read 1 and
  // 1.
  const Case cases[] = {
      {0, true, kFull, true, kOpFull, 1, 1},
      {0, true, kIncremental, true, kOpIncremental, 1, 1},
      {0, false, kDifferential, true, kOpDifferential, 0, 1},
      {1, true, kFull, true, kOpFull, 0, 0},
      {0, true, 0, false, 0, 1, 1},
      {0, true, kVerify, false, 0, 1, 1},
  };
  for (const Case& c : cases) {
    BackupPtr set = OpenedBackup();
    // The form is written straight into its option byte, without going through apply_media_choice,
    // because finish_backup takes it from the set and has no argument for it.
    set->options->bytes[BACKUP_OPT_MM_FORM] = c.managed ? 1 : 0;
    EXPECT_EQ(qv::resjob::finish_backup(set.get(), c.edition, c.radio), c.ok) << c.radio;
    EXPECT_EQ(set->op->opCode, c.code);
    EXPECT_EQ(set->options->bytes[BACKUP_OPT_MM_FIRST], c.mm_first);
    EXPECT_EQ(set->options->bytes[BACKUP_OPT_MM_SECOND], c.mm_second);
  }
}

TEST(JobOptions, BackupOptionsOkDecidesTheClearBitsOption) {
  // The given count and the value byte are separate results: given says whether the set carries
  // the option, value what the byte holds. Both are needed, since a managed Full ends with given 0
  // while its byte still holds 1.
  struct Case {
    bool managed;
    int radio;
    std::uint32_t given;
    std::uint8_t value;
  };
  // Differential always clears nothing; managed Full and Incremental give none.
  const Case cases[] = {{true, kFull, 0, 1},
                        {true, kIncremental, 0, 1},
                        {true, kDifferential, 1, 0},
                        {false, kFull, 1, 1},
                        {false, kDifferential, 1, 0}};
  for (const Case& c : cases) {
    BackupPtr set = OpenedBackup();
    set->options->bytes[BACKUP_OPT_MM_FORM] = c.managed ? 1 : 0;
    // The same radio can end differently depending on the form byte set just before: Full gives
    // the option with value 1 when not managed and leaves it out when managed. Differential gives
    // it with value 0 in both forms.
    qv::resjob::backup_dialog_ok(set.get(), c.radio);
    EXPECT_EQ(set->bGiven, c.given) << c.radio;
    EXPECT_EQ(set->options->bytes[BACKUP_OPT_B], c.value) << c.radio;
  }
}

TEST(JobOptions, MediaOptionsOk) {
  struct Case {
    const char* what;
    qv::resjob::MediaChoice choice;
    std::uint16_t message;
    std::uint8_t mm_form;
    std::uint32_t label_given;
    const char* tag;
    const char* name;
    std::uint32_t bits_given;
  };
  using C = qv::resjob::MediaChoice;
  // The tag follows from the form and the text. A managed choice of "[BLANK]" gives {SIDBL} with
  // an empty name, any other chosen medium gives {SIDNA} with its name. Not managed, a new medium
  // gives {SIDBL} with the typed name and an existing one gives {SIDXP}. A managed choice with
  // nothing chosen is no error: it acts like the current set and gives no label.
  const Case cases[] = {
      {"managed, current set", C{true, false, "", true, "", "", 0, 0, 0}, 0, 1, 0, "", "", 1},
      {"managed, [blank] chosen", C{true, true, "[BLANK]", true, "", "", 0, 0, 0}, 0, 1, 1,
       "{SIDBL}", "", 1},
      {"managed, a medium of the set", C{true, true, "WEEK-3", true, "", "", 0, 0, 0}, 0, 1, 1,
       "{SIDNA}", "WEEK-3", 1},
      {"managed, user selected but nothing chosen", C{true, true, "", true, "", "", 0, 0, 0}, 0, 1,
       0, "", "", 1},
      {"new medium MONDAY", C{false, false, "", true, "MONDAY", "", 1, 1, 0}, 0, 0, 1, "{SIDBL}",
       "MONDAY", 1},
      {"an existing medium", C{false, false, "", false, "", "EXPORT-9", 0, 0, 1}, 0, 0, 1,
       "{SIDXP}", "EXPORT-9", 1},
      {"new medium without a name", C{false, false, "", true, "", "", 1, 1, 1}, kLabelRequired, 1,
       0, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackupPtr set = OpenedBackup();
    // The return value is the number of the message to show, with 0 for an accepted choice. In the
    // refused row the choice asks for form 0, yet the byte still reads 1 and no label is given, so
    // the check for the name has to come before anything is stored.
    EXPECT_EQ(qv::resjob::apply_media_choice(set.get(), c.choice), c.message);
    EXPECT_EQ(set->options->bytes[BACKUP_OPT_MM_FORM], c.mm_form);
    EXPECT_EQ(set->lGiven, c.label_given);
    EXPECT_STREQ(set->op->label.tag, c.tag);
    EXPECT_STREQ(set->op->label.name, c.name);
    EXPECT_EQ(set->bGiven, c.bits_given);
    // These three bytes are compared just for accepted choices that are not managed. A managed
    // choice does not carry its numbers over: the reopening test applies 0, 0, 0 with a managed
    // medium and is shown 1, 1, 1.
    if (c.message == 0 && !c.choice.managed) {
      EXPECT_EQ(set->options->bytes[BACKUP_OPT_MN_FIRST], c.choice.append);
      EXPECT_EQ(set->options->bytes[BACKUP_OPT_MN_SECOND], c.choice.track);
      EXPECT_EQ(set->options->bytes[BACKUP_OPT_B], c.choice.clear_bits);
    }
  }
}

TEST(JobOptions, MediaOptionsReopensOnTheSetsChoice) {
  struct Case {
    const char* what;
    qv::resjob::MediaChoice applied;
    bool is_backup, clear_allowed;
    qv::resjob::MediaChoice shown;
  };
  using C = qv::resjob::MediaChoice;
  // What is shown differs from what was applied in three rows. The managed medium comes back with
  // all three boxes at 1, the existing medium loses its clear-bits 1 because clearing is not
  // allowed, and the archive row shows 1, 0, 1 because it is not a backup.
  const Case cases[] = {
      {"managed medium of the set", C{true, true, "WEEK-3", true, "", "", 0, 0, 0}, true, true,
       C{true, true, "WEEK-3", true, "", "", 1, 1, 1}},
      {"new medium", C{false, false, "", true, "MONDAY", "", 1, 1, 1}, true, true,
       C{false, false, "", true, "MONDAY", "", 1, 1, 1}},
      {"existing medium, clear bits not allowed",
       C{false, false, "", false, "", "EXPORT-9", 0, 0, 1}, true, false,
       C{false, false, "", false, "", "EXPORT-9", 0, 0, 0}},
      {"archive: always managed", C{true, false, "", true, "", "", 0, 0, 0}, false, true,
       C{true, false, "", true, "", "", 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackupPtr set = OpenedBackup();
    // An assertion is needed here: after a refused choice the set would not hold the row's values,
    // and the comparisons below would say nothing about reopening. It ends the whole test, so
    // later rows are not tried.
    ASSERT_EQ(qv::resjob::apply_media_choice(set.get(), c.applied), 0);
    const C s = qv::resjob::media_initial(set.get(), c.is_backup, c.clear_allowed);
    EXPECT_EQ(s.managed, c.shown.managed);
    EXPECT_EQ(s.user_selected, c.shown.user_selected);
    EXPECT_EQ(s.user_text, c.shown.user_text);
    EXPECT_EQ(s.label_new, c.shown.label_new);
    EXPECT_EQ(s.new_name, c.shown.new_name);
    EXPECT_EQ(s.existing, c.shown.existing);
    EXPECT_EQ(s.track, c.shown.track);
    EXPECT_EQ(s.append, c.shown.append);
    EXPECT_EQ(s.clear_bits, c.shown.clear_bits);
  }
}

TEST(JobOptions, TypingALabelKeepsOnlyTheAllowedCharacters) {
  const std::string allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._$%@{}~!#0123456789";
  // Characters outside the allowed list are dropped and the rest close up, so "a/b\c:d" with a
  // line feed becomes "abcd". The result is cut at 35 characters, as the forty letters show.
  const std::pair<std::string, std::string> cases[] = {
      {"MONDAY", "MONDAY"},
      {"MON DAY", "MONDAY"},
      {"TAPE*7", "TAPE7"},
      {"a/b\\c:d\n", "abcd"},
      {"{x}~!#$%@.-_", "{x}~!#$%@.-_"},
      {std::string(40, 'A'), std::string(35, 'A')},
  };
  for (const auto& [typed, kept] : cases)
    EXPECT_EQ(qv::resjob::filter_label_text(typed, allowed), kept) << typed;
}

TEST(JobOptions, DeviceOptionsOk) {
  struct Case {
    const char* what;
    bool user_selected;
    std::string device;
    int trace;
    std::uint16_t message;
    std::uint32_t given;
    const char* name;
  };
  // The length limit counts just for a device the user selected. Two characters are refused, 22
  // pass and 23 are refused. An empty text with user_selected set is taken as the default device,
  // not as a name that is too short, and "TAPE-1" with user_selected off is ignored.
  const Case cases[] = {
      {"default device", false, "", 0, 0, 0, ""},
      {"default with trace", false, "TAPE-1", 1, 0, 0, ""},
      {"user selected from an empty list", true, "", 0, 0, 0, ""},
      {"a chosen device", true, "TAPE-1", 0, 0, 1, "TAPE-1"},
      {"the longest a job takes", true, std::string(22, 'D'), 0, 0, 1, "DDDDDDDDDDDDDDDDDDDDDD"},
      {"too short for a job", true, "T1", 0, kBadDevice, 0, ""},
      {"too long for a job", true, std::string(23, 'D'), 0, kBadDevice, 0, ""},
      {"a line break", true, "TAPE\n/Q", 0, kBadDevice, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackupPtr set = OpenedBackup();
    EXPECT_EQ(qv::resjob::apply_device_choice(set.get(), c.user_selected, c.device, c.trace),
              c.message);
    EXPECT_EQ(set->uGiven, c.given);
    EXPECT_STREQ(set->op->user, c.name);
    if (c.message == 0) {
      // An accepted choice marks the trace option as given even when trace is 0, so the set states
      // "no trace" explicitly and does not leave it open.
      EXPECT_EQ(set->wGiven, 1u);
      EXPECT_EQ(set->op->wFlag, c.trace);
    } else {
      EXPECT_EQ(set->wGiven, 0u);  // a refused choice changes nothing
    }
  }
}

TEST(JobOptions, RestoreOverwriteRadiosByKindAndPrompt) {
  struct Case {
    const char* what;
    int kind;
    bool prompt_on;
    // Always, Never, Older, Prompt.
    bool enabled[4];
    int checked;
    std::uint32_t given;
    std::uint8_t policy;
  };
  // The radio's index is not the policy number: Prompt is index 3 and gives 2, Older is index 2
  // and gives 3, Always is index 0 and gives 1. With no radio checked (-1) the kind decides: a
  // full restore still gives policy 3, a history restore gives none.
  const Case cases[] = {
      {"full: Older whatever is shown", kKindFull, true, {0, 0, 0, 0}, -1, 1, 3},
      {"history database: no policy", kKindHistory, true, {0, 0, 0, 0}, -1, 0, 0},
      {"directory structure: Always", kKindDirectory, true, {1, 1, 0, 0}, 0, 1, 1},
      {"data, prompting: Prompt", kKindData, true, {1, 1, 1, 1}, 3, 1, 2},
      {"data, unattended: Older, Prompt greyed", kKindData, false, {1, 1, 1, 0}, 2, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv::resjob::RestoreRadios r = qv::resjob::restore_initial(c.kind, 1);
    // The prompt state is applied on top of the initial radios. For data with prompting off it
    // greys Prompt and leaves Older checked, so a run without a user never ends up with the asking
    // policy.
    qv::resjob::restore_prompt_changed(c.kind, c.prompt_on, &r);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.enabled[i], c.enabled[i]) << i;
    EXPECT_EQ(r.checked, c.checked);
    RestorePtr set(CMD_NewRestoreParams());
    // A null target means no redirection, and restoreResource must then stay null whatever the
    // kind.
    qv::resjob::apply_restore(set.get(), c.kind, r, nullptr);
    EXPECT_EQ(set->pGiven, c.given);
    EXPECT_EQ(set->switches->pMode, c.policy);
    EXPECT_EQ(set->restoreResource, nullptr);
  }
  // Kind and call are the same in both lines; the second argument alone decides whether a redirect
  // target can be chosen.
  EXPECT_TRUE(qv::resjob::restore_initial(kKindFull, 1).target_enabled);
  EXPECT_FALSE(qv::resjob::restore_initial(kKindFull, 0).target_enabled);
}

TEST(JobOptions, ARedirectTargetMustReadBackFromItsLine) {
  struct Case {
    const char* agent;
    const char* service;
    const char* resource;
    bool usable;
  };
  // Spaces in the agent name are fine, as "PC2.Windows NT File System" shows. A line break is
  // refused in the agent as well as in the resource, because all the parts are written into one
  // line of the parameter file and the rest would be read as another line.
  const Case cases[] = {
      {"HOST.QVTSA", "HOST", "NEWHOME", true},
      {"PC2.Windows NT File System", "PC2", "D", true},
      {"HOST.QVTSA", "HOST", "BAD\nNAME", false},
      {"HOST.QVTSA\n/Q", "HOST", "NEWHOME", false},
  };
  for (const Case& c : cases) {
    ZQResourceName name;
    name.Set(c.agent, c.service, c.resource, 6);
    EXPECT_EQ(qv::resjob::redirect_usable(&name), c.usable) << c.resource << " " << c.agent;
  }
  // Having no target at all is answered with false, so callers may pass a null pointer.
  EXPECT_FALSE(qv::resjob::redirect_usable(nullptr));
  // A usable target goes into the set as a copy.
  ZQResourceName name;
  name.Set("HOST.QVTSA", "HOST", "NEWHOME", 6);
  RestorePtr set(CMD_NewRestoreParams());
  qv::resjob::apply_restore(set.get(), kKindFull, qv::resjob::restore_initial(kKindFull, 1), &name);
  ASSERT_NE(set->restoreResource, nullptr);
  // The written form puts the agent in brackets, then the service, a slash and the resource. It is
  // read from the set's own object, not from the local name.
  EXPECT_EQ(qv::jobparm_resource_text(*set->restoreResource), "[HOST.QVTSA]HOST/NEWHOME");
}

}  // namespace
