// The recovery plans: which job lines RRA, RRD and RRF queue for a volume,
// in which order and with which overwrite letter; every line read back by
// the job-line parser the run uses; names that would smuggle options into a
// planned line are refused before anything is queued.
#include "restore/recovery_planner.h"

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/resource_name.h"
#include "jobnet/file_spec.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/testing/make_installation.h"
#include "jobproc/job_helpers.h"
#include "jobproc/parameter_helpers.h"
#include "platform/testing/scoped_home.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"
#include "restore/testing/protected_resource.h"
#include "restore/volume_recovery.h"

namespace {

// Turns recovery requests into queued job lines and parses each line back to see what a run would
// make of it. PlanFor parses the request with ParsedLine, builds the operation, replaces its
// volume and history probes, and then calls Prepare, Start, BeforeMediaPasses and Finish. The
// lines land in a queue the test owns, and a fresh ParsedLine reads each one. Parsing relies on a
// process-wide volume lookup that PlannerBase installs before a test and puts back after it. The
// last test uses the planner's own probes against an installation database.
ERRREC* known_volume(const RESNAME*, std::int32_t* name_space, int* found) {
  *name_space = 0;
  *found = 1;
  return nullptr;
}

// A set read from words exactly as the run reads a queued job line.
struct ParsedLine {
  // The text is copied into a writable buffer and ended with a NUL, because ARG_Split gets a plain
  // char pointer and no length.
  explicit ParsedLine(const std::string& text) : line(text.begin(), text.end()) {
    line.push_back('\0');
    words.assign(21, nullptr);
    int count = 0;
    ARG_Split(line.data(), words.data(), 20, &count);
    // Static, so that the pointer in words[0] stays valid after the constructor returns, and an
    // array, because a string literal cannot be stored as char*.
    static char program[] = "brastel";
    words[0] = program;
    set = CMD_NewRestoreParams(count, words.data());
    ERRREC* e = CMD_ParseOnce(set);
    // The errors taken here belong to this object. The pointer stays null after a good parse,
    // which is what the tests check first.
    if (e) errors = CMD_TakeErrors(set);
  }
  // The body runs before the members are destroyed, so the line buffer is still there while the
  // set is freed.
  ~ParsedLine() {
    EH_Delete(errors);
    CMD_FreeRestoreParams(set);
  }
  std::string Resource(std::uint32_t i = 0) const {
    RESNAME name{};
    if (!set->resources || i >= set->resources->count) return "<none>";
    EXPECT_EQ(CL_Get(set->resources, i, &name), nullptr);
    return name.text;
  }
  // The set hands out a name the caller must delete, so its text is copied before the delete.
  std::string Target() const {
    RESNAME* name = nullptr;
    if (!CMD_GetRestoreToResource(set, &name) || !name) return "<none>";
    std::string s = name->text;
    RESNAME_Delete(name);
    return s;
  }
  std::vector<char> line;
  std::vector<char*> words;
  JOBPARM_RESTORE* set = nullptr;
  ERRREC* errors = nullptr;
};

// One row of the table: a request, the answers its two probes give, and the exact queue expected.
// An empty list of lines means that nothing may be queued.
struct Plan {
  const char* name;
  const char* parameters;  // the request's words, blank-separated
  std::uint8_t volumeFlag;
  bool historyOpens;
  std::vector<std::string> lines;
};

const char* const S = "SRV/VOL:";

class PlannerBase : public ::testing::Test {
 protected:
  // The lookup is shared by the whole process, so the old one is kept and put back, or later tests
  // would run with this one.
  void SetUp() override { old_ = CMD_SetVolumeLookup(known_volume); }
  void TearDown() override { CMD_SetVolumeLookup(old_); }

  // Prepares, starts and plans the request; the queued lines.
  ERRREC* PlanFor(const std::string& parameters, std::uint8_t flag, bool history_opens,
                  std::deque<std::string>* queue) {
    // Declared before the operation and therefore destroyed after it, so the parsed set outlives
    // the operation built from it.
    ParsedLine request(parameters);
    EXPECT_EQ(request.errors, nullptr) << parameters;
    std::unique_ptr<RestoreOperation> op;
    if (ERRREC* e = RestoreOp_New(request.set, request.set->op->opCode, &op)) return e;
    // The operation is chosen by its code. The cast proves that RRA, RRD and RRF all arrive at the
    // planner.
    auto* planner = dynamic_cast<RecoveryPlanner*>(op.get());
    EXPECT_NE(planner, nullptr);
    if (!planner) return nullptr;
    EXPECT_EQ(planner->restorePath, nullptr) << "a plan writes no target itself";
    EXPECT_EQ(planner->NeedsMoreMedia(), 0);
    // Both probes are replaced before Prepare, so no step of the plan asks a real database.
    planner->readVolumeFlag = [flag](const RESNAME*, std::uint8_t* out) {
      *out = flag;
      // The cast makes the lambda return ERRREC* and not nullptr_t.
      return static_cast<ERRREC*>(nullptr);
    };
    planner->probeHistory = [history_opens](const RESNAME*) {
      // An error here stands for a history that does not open. The plan must not fail on it:
      // rrd_history_missing expects success with an RH line queued first.
      return history_opens ? nullptr : EH_New(DB_ERR_OPEN, nullptr, "%s%s", "KH", "none");
    };
    // The planner only borrows the queue, which the caller reads after the planner is gone.
    planner->jobLines = queue;
    ERRREC* e = planner->Prepare();
    if (!e) e = planner->Start();
    if (!e) e = planner->BeforeMediaPasses();
    // Finish runs even after a failed step, and its error is appended so that the earlier one is
    // not lost.
    EH_Append(&e, planner->Finish());
    return e;
  }

  CMD_VOLUME_LOOKUP old_ = nullptr;
};

class Planner : public PlannerBase, public ::testing::WithParamInterface<Plan> {};

// The whole queue is compared first, so order, count and spelling all matter. Each line is then
// parsed to show that it is readable and names a single resource.
TEST_P(Planner, QueuesItsLinesInOrder) {
  const Plan& plan = GetParam();
  std::deque<std::string> queue;
  ASSERT_EQ(PlanFor(plan.parameters, plan.volumeFlag, plan.historyOpens, &queue), nullptr);
  EXPECT_EQ(std::vector<std::string>(queue.begin(), queue.end()), plan.lines);
  for (const std::string& line : queue) {
    ParsedLine parsed(line);
    EXPECT_EQ(parsed.errors, nullptr) << line;
    // Only a redirected RO line names the target as its resource. A line such as /OP=RQ /PO
    // "SRV/VOL:" /RR"DST/VOL:" also holds "DST/ but starts with another code, so SRV/VOL: is
    // expected there.
    EXPECT_EQ(
        parsed.Resource(),
        line.find("\"DST/") != std::string::npos && line.rfind("/OP=RO", 0) == 0 ? "DST/VOL:" : S)
        << line;
    EXPECT_EQ(parsed.set->resources->count, 1u) << line;
  }
}

// These strings are built at start-up in the order they are written, so RH is ready when RH_R is
// made from it and both are ready for the table below.
const std::string RH = std::string("/OP=RH \"") + S + "\"";
const std::string RH_R = RH + " /RR\"DST/VOL:\"";

// For RRA, volume flag 1 gives the four lines RH, RD, RQ and RO, while flag 0 leaves RH and one RO
// with /PA. RRD writes /PN where the history is missing, even when /PO was asked for, and queues
// nothing for flag 0. A redirected RRD or RRF queues no RH line even with the history missing, and
// the redirected RRF uses the code RR. RRF with /PO and flag 0 falls back to /PA.
INSTANTIATE_TEST_SUITE_P(
    Plans, Planner,
    ::testing::Values(
        Plan{"rra_volume",
             "/OP=RRA SRV/VOL:",
             1,
             true,
             {RH, "/OP=RD \"SRV/VOL:\" /PA", "/OP=RQ /PO \"SRV/VOL:\" /fw+\"*\"",
              "/OP=RO /PO \"SRV/VOL:\" /fw+\"*\""}},
        Plan{"rra_not_volume",
             "/OP=RRA SRV/VOL:",
             0,
             true,
             {RH, "/OP=RO /PA \"SRV/VOL:\" /fw+\"*\""}},
        Plan{"rra_redirected",
             "/OP=RRA SRV/VOL: /RRDST/VOL:",
             1,
             true,
             {RH_R, "/OP=RD \"SRV/VOL:\" /PA /RR\"DST/VOL:\"",
              "/OP=RQ /PO \"SRV/VOL:\" /RR\"DST/VOL:\" /fw+\"*\"",
              "/OP=RO /PO \"DST/VOL:\" /fw+\"*\""}},
        Plan{"rrd_flag_0_history_opens", "/OP=RRD SRV/VOL:", 0, true, {}},
        Plan{"rrd_history_missing",
             "/OP=RRD /PO SRV/VOL:",
             1,
             false,
             {RH, "/OP=RD \"SRV/VOL:\" /PN"}},
        Plan{"rrd_always", "/OP=RRD /PA SRV/VOL:", 1, true, {"/OP=RD \"SRV/VOL:\" /PA"}},
        Plan{"rrd_redirected_no_history_line",
             "/OP=RRD SRV/VOL: /RRDST/VOL:",
             1,
             false,
             {"/OP=RD \"SRV/VOL:\" /PN /RR\"DST/VOL:\""}},
        Plan{"rrf_po_flag_0_writes_pa",
             "/OP=RRF /PO SRV/VOL:",
             0,
             true,
             {"/OP=RO /PA \"SRV/VOL:\" /fw+\"*\""}},
        Plan{"rrf_po_volume",
             "/OP=RRF /PO SRV/VOL:",
             1,
             false,
             {RH, "/OP=RO /PO \"SRV/VOL:\" /fw+\"*\""}},
        Plan{"rrf_pp_volume",
             "/OP=RRF /PP SRV/VOL:",
             1,
             true,
             {"/OP=RO /PP \"SRV/VOL:\" /fw+\"*\""}},
        Plan{"rrf_redirected",
             "/OP=RRF /PN SRV/VOL: /RRDST/VOL:",
             1,
             false,
             {"/OP=RR /PN \"SRV/VOL:\" /RR\"DST/VOL:\" /fw+\"*\""}}),
    [](const ::testing::TestParamInfo<Plan>& info) { return std::string(info.param.name); });

TEST_F(PlannerBase, EachLineReadsBackToTheRestoreItPlans) {
  std::deque<std::string> queue;
  ASSERT_EQ(PlanFor("/OP=RRA SRV/VOL: /RRDST/VOL:", 1, true, &queue), nullptr);
  ASSERT_EQ(queue.size(), 4u);
  const std::uint16_t codes[] = {RESTORE_OP_RH, RESTORE_OP_RD, RESTORE_OP_RQ, RESTORE_OP_RO};
  const char* targets[] = {"DST/VOL:", "DST/VOL:", "DST/VOL:", "<none>"};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    ParsedLine parsed(queue[i]);
    ASSERT_EQ(parsed.errors, nullptr) << queue[i];
    EXPECT_EQ(parsed.set->op->opCode, codes[i]) << queue[i];
    EXPECT_EQ(parsed.Target(), targets[i]) << queue[i];
  }
  // In the RO line, /fw+"*" must come back as a single include whose path has lost its quotes, and
  // /PO as the mode that overwrites older files.
  ParsedLine files(queue[3]);
  ASSERT_NE(files.set->includes, nullptr);
  ASSERT_EQ(files.set->includes->count, 1u);
  JOBPARM_FILESPEC spec{};
  ASSERT_EQ(CL_Get(files.set->includes, 0, &spec), nullptr);
  EXPECT_STREQ(spec.path, "*");
  EXPECT_EQ(files.set->switches->pMode, RESTORE_OVERWRITE_OLDER);
}

// Resource names that hold blanks stay one word; names that would end the
// quoted word or start an option are refused and nothing is queued.
struct Crafted {
  // The name becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* source;
  const char* target;  // null: not redirected
  bool refused;
};

class CraftedNames : public PlannerBase, public ::testing::WithParamInterface<Crafted> {};

// The planner is filled by hand and not through PlanFor, so the crafted name reaches it without
// first being split as a request line. RRA with flag 1 gives the longest plan, and each of its
// four lines carries at least one quoted name.
TEST_P(CraftedNames, NeverAddOptionsToAPlannedRestore) {
  const Crafted& c = GetParam();
  RESNAME source{};
  RESNAME_Init(&source);
  // The name must be acceptable to the resource parser, which shows that a later refusal comes
  // from the planner.
  ASSERT_NE(RESNAME_Parse(&source, c.source), 0u) << c.source;
  RecoveryPlanner planner;
  planner.operationCode = RESTORE_OP_RRA;
  planner.sourceResource = RESNAME_Clone(&source);
  if (c.target) {
    RESNAME target{};
    RESNAME_Init(&target);
    ASSERT_NE(RESNAME_Parse(&target, c.target), 0u) << c.target;
    // The planner gets a copy of its own, since the local name ends with this block. The
    // redirected flag has to be set along with it.
    planner.restoreResource = RESNAME_Clone(&target);
    planner.redirected = 1;
  }
  planner.readVolumeFlag = [](const RESNAME*, std::uint8_t* out) {
    *out = 1;
    return static_cast<ERRREC*>(nullptr);
  };
  std::deque<std::string> queue;
  planner.jobLines = &queue;
  // Any of the three steps may refuse the name; the test asks only for the code and an empty
  // queue.
  ERRREC* e = planner.Prepare();
  if (!e) e = planner.Start();
  if (!e) e = planner.BeforeMediaPasses();
  if (c.refused) {
    ASSERT_NE(e, nullptr) << (queue.empty() ? std::string() : queue.front());
    EXPECT_EQ(e->code, VQRS_ERR_UNSAFE_PLAN_NAME);
    EH_Delete(e);
    // A refusal must leave no line behind, because a partly queued plan would still run some of
    // its restores.
    EXPECT_TRUE(queue.empty());
    return;
  }
  ASSERT_EQ(e, nullptr);
  ASSERT_EQ(queue.size(), 4u);
  const std::string source_text = source.text;
  for (const std::string& line : queue) {
    ParsedLine parsed(line);
    ASSERT_EQ(parsed.errors, nullptr) << line;
    EXPECT_EQ(parsed.set->resources->count, 1u) << line;
    // In "[A /C B]SRV/MY VOL" the /C is part of the name. If the blanks split the word, it would
    // count here as an option that was given.
    EXPECT_EQ(parsed.set->cGiven, 0u) << line;
    CL* names = nullptr;
    // A list of names may come back, but it must be empty. The caller owns it and deletes it
    // below.
    EXPECT_FALSE(CMD_TakeRestoreNames(parsed.set, &names) && names && names->count) << line;
    CL_Delete(names);
    // Checked only without a redirection, because a redirected RO line has the target as its
    // resource.
    if (!c.target) {
      EXPECT_EQ(parsed.Resource(), source_text) << line;
      EXPECT_EQ(parsed.Target(), "<none>") << line;
    }
  }
}

// Blanks are accepted, even around text that looks like an option. A double quote is refused in
// the source and in the target, and so is a name that starts with the option character.
INSTANTIATE_TEST_SUITE_P(
    Names, CraftedNames,
    ::testing::Values(Crafted{"blanks", "[A /C B]SRV/MY VOL", nullptr, false},
                      Crafted{"blank_target", "SRV/VOL:", "[D /RR X /! Y]DST/VOL", false},
                      Crafted{"quote_in_source", "[A\" /C \"B]SRV/VOL", nullptr, true},
                      Crafted{"quote_in_target", "SRV/VOL:", "[D\" /! \"X]DST/VOL", true},
                      Crafted{"option_character_first", "/C", nullptr, true}),
    [](const ::testing::TestParamInfo<Crafted>& info) { return std::string(info.param.name); });

// A slash inside a name is fine, as in SRV/VOL:, but not at its start. Blanks pass, while tabs,
// newlines and double quotes are refused. A name that passes comes back unchanged between two
// double quotes.
TEST(PlanQuote, RefusesWhatWouldLeaveTheQuotedWord) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"SRV/VOL:", true}, {"A B:", true},  {"A\"B", false},
               {"/RR", false},     {"A\tB", false}, {"A\nB", false}};
  for (const Case& c : cases) {
    std::string quoted;
    ERRREC* e = RestorePlan_Quote(c.name, &quoted);
    EXPECT_EQ(e == nullptr, c.ok) << c.name;
    if (!e) {
      EXPECT_EQ(quoted, std::string("\"") + c.name + "\"");
    }
    EH_Delete(e);
  }
}

// The volume flag and the history probe of the installation itself.
TEST(PlannerInstallation, ReadsTheVolumeRecordAndProbesTheHistoryWithoutCreatingIt) {
  // The installation is made under a temporary home that lasts as long as the test.
  qv::testing::ScopedHome home;
  const std::string installation = home.sub("inst");
  ASSERT_EQ(qv::testing::make_installation(installation, false), 0u);
  ASSERT_EQ(qv::restore_testing::add_protected_resource(installation, "TSA", "TS", "VOL", "u", "p"),
            0u);
  PATH* path = qv::testing::dir_path(installation);
  CDB* db = CDB_New(path, "4.0a", -1, ".KVB");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->Verify(), nullptr);
  ASSERT_EQ(db->OpenTables(), nullptr);
  CDB* old = CDB_GetCurrent();
  // RestoreOp_ReadVolume is given no database, so the opened one has to be made current before the
  // first call.
  CDB_SetCurrent(db);

  RESNAME name{};
  RESNAME_Init(&name);
  ASSERT_NE(RESNAME_Parse(&name, "[TSA]TS/VOL"), 0u);
  std::uint8_t record[dbvolume::kSize] = {};
  ASSERT_EQ(RestoreOp_ReadVolume(&name, record), nullptr);
  EXPECT_EQ(record[dbvolume::kIsVolume], 1);

  // No probe is replaced here, so the planner reads the flag from the volume record and tries the
  // history itself.
  RecoveryPlanner planner;
  planner.operationCode = RESTORE_OP_RRD;
  planner.sourceResource = RESNAME_Clone(&name);
  planner.controlDirectory = installation;
  std::deque<std::string> queue;
  planner.jobLines = &queue;
  ASSERT_EQ(planner.Prepare(), nullptr);
  ASSERT_EQ(planner.Start(), nullptr);
  EXPECT_EQ(planner.historyMissing, 1) << "the record names no history that opens";
  ASSERT_EQ(planner.BeforeMediaPasses(), nullptr);
  // The same two-line plan as in the row rrd_history_missing, now reached from stored data.
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].rfind("/OP=RH ", 0), 0u);

  // A resource that was not added gives an error of its own and not an empty record.
  RESNAME other{};
  RESNAME_Init(&other);
  ASSERT_NE(RESNAME_Parse(&other, "[TSA]TS/NONE"), 0u);
  ERRREC* e = RestoreOp_ReadVolume(&other, record);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, HDBLIST_ERR_NO_VOLUME);
  EH_Delete(e);

  // The old database becomes current again before this one is closed and freed, so the global
  // pointer is not left on freed memory.
  CDB_SetCurrent(old);
  EH_Delete(db->Close());
  DB_Free(db);
}

}  // namespace
