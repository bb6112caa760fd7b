/*
 * Keeps a table of resource states and pushes them as messages to the conversations that
 * subscribed. States enter by SetResource, either called directly or from ReadFile, which OnStep
 * runs to pick up changes of the resource file. SetResource stores the state first and then sends
 * it to each subscriber, while a new subscriber is sent the whole table from OnMessage. The
 * subscriber set holds bare conversation pointers, so a pointer must leave it when its
 * conversation closes or a send to it fails.
 */
#include "emulators/migmonitor/migration_monitor.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qv::migmonitor {

// A failed send ends the subscription, so a caller must not be iterating over subscribers_ itself
// when it calls this.
void MigrationMonitor::SendState(NETPROV* conversation, const qv::jcm::ResourceState& state) {
  std::uint8_t m[JCM_RESOURCE_STATE_SIZE];
  qv::jcm::build_resource_state(m, state);
  if (!Send(conversation, m, sizeof m)) subscribers_.erase(conversation);
}

void MigrationMonitor::SetResource(const qv::jcm::ResourceState& state) {
  resources_[state.resource] = state;
  // Walks a copy of the set, because SendState may erase the conversation and would invalidate an
  // iterator into subscribers_.
  for (NETPROV* c : std::set<NETPROV*>(subscribers_)) SendState(c, state);
}

// Refuses the line by returning false. By then *s may already be reset or partly filled, so a
// caller must drop it, as ReadFile does.
bool MigrationMonitor::ParseLine(const std::string& line, qv::jcm::ResourceState* s) {
  std::istringstream in(line);
  unsigned long id = 0, qualifier = 0, actual = 0, prestaged = 0;
  std::string code;
  if (!(in >> id >> code >> qualifier >> actual >> prestaged)) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(code.c_str(), &end, 16);
  // The ranges are checked before the narrowing casts below: an id of 70000 would otherwise become
  // 4464. A code such as "ZZ" stops strtoul early and leaves *end on a letter.
  if (*end != '\0' || id > 0xFFFF || qualifier > 0xFF || actual > 100 || prestaged > 100 ||
      value > 0xFFFFFFFFul) {
    return false;
  }
  *s = {};
  s->resource = static_cast<std::uint16_t>(id);
  s->code = static_cast<std::uint32_t>(value);
  s->qualifier = static_cast<std::uint8_t>(qualifier);
  s->actual = static_cast<std::uint8_t>(actual);
  s->prestaged = static_cast<std::uint8_t>(prestaged);
  // The migration parameters, each as NAME=VALUE before the name.
  for (;;) {
    in >> std::ws;
    // The position is remembered because only reading the word shows whether it is a parameter or
    // already the start of the name.
    const std::streampos at = in.tellg();
    std::string word;
    if (!(in >> word)) break;
    const std::size_t eq = word.find('=');
    const std::string key = eq == std::string::npos ? "" : word.substr(0, eq);
    unsigned long* field = nullptr;
    unsigned long low = s->lowWater, high = s->highWater, amount = s->prestagedAmount,
                  total = s->prestagedTotal;
    if (key == "low") field = &low;
    if (key == "high") field = &high;
    if (key == "amount") field = &amount;
    if (key == "total") field = &total;
    // The first word without a known key starts the name, so "lowest=3 X" is wholly a name.
    // Reading the last word of a line sets the end-of-file state, which is cleared before going
    // back.
    if (!field) {
      in.clear();
      in.seekg(at);
      break;
    }
    char* stop = nullptr;
    const std::string number = word.substr(eq + 1);
    *field = std::strtoul(number.c_str(), &stop, 10);
    if (number.empty() || *stop != '\0' || low > 100 || high > 100 || amount > 0xFFFFFFFFul ||
        total > 0xFFFFFFFFul)
      return false;
    s->lowWater = static_cast<std::uint8_t>(low);
    s->highWater = static_cast<std::uint8_t>(high);
    s->prestagedAmount = static_cast<std::uint32_t>(amount);
    s->prestagedTotal = static_cast<std::uint32_t>(total);
  }
  // Takes the rest of the line, inner spaces included. With nothing left the read fails and the
  // name stays empty.
  std::getline(in, s->name);
  return true;
}

void MigrationMonitor::ReadFile(bool force) {
  if (file_.empty()) return;
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) return;
  // Time and size together decide whether the file changed; force skips this test. A code cleared
  // by a retry therefore stays cleared until the file changes.
  if (!force && st.st_mtime == fileTime_ && st.st_size == fileSize_) return;
  fileTime_ = st.st_mtime;
  fileSize_ = st.st_size;
  std::ifstream in(file_);
  std::string line;
  // Collected by id first, so of two lines for one resource the later wins and subscribers hear of
  // it once. A resource missing from the file keeps its old state.
  std::map<std::uint16_t, qv::jcm::ResourceState> read;
  while (std::getline(in, line)) {
    qv::jcm::ResourceState s;
    if (line.empty() || line[0] == '#' || !ParseLine(line, &s)) continue;
    read[s.resource] = s;
  }
  for (const auto& [id, s] : read) {
    auto it = resources_.find(id);
    const bool same = it != resources_.end() && it->second.code == s.code &&
                      it->second.qualifier == s.qualifier && it->second.actual == s.actual &&
                      it->second.prestaged == s.prestaged && it->second.name == s.name &&
                      it->second.lowWater == s.lowWater && it->second.highWater == s.highWater &&
                      it->second.prestagedAmount == s.prestagedAmount &&
                      it->second.prestagedTotal == s.prestagedTotal;
    if (!same) SetResource(s);
  }
}

void MigrationMonitor::OnStep() { ReadFile(false); }

// A closed conversation is no subscriber any more (its object is freed, and
// a later one may be given the same address).
void MigrationMonitor::OnClosed(NETPROV* conversation) { subscribers_.erase(conversation); }

bool MigrationMonitor::OnMessage(NETPROV* conversation, std::uint32_t type,
                                 const std::uint8_t* message, std::size_t length) {
  switch (type) {
    case JCM_MIGRATION_SUBSCRIBE:
      // Inserted before the states are sent, so that a failing send can take it out again.
      // Subscribing twice keeps one entry but sends all states again.
      subscribers_.insert(conversation);
      for (const auto& [id, s] : resources_) SendState(conversation, s);
      return true;
    case JCM_MIGRATION_RETRY: {
      std::uint16_t id = 0;
      if (!qv::jcm::read_migration_retry(message, length, &id)) return true;
      // The id is recorded even when no such resource is known; in that case no state is sent.
      retries_.push_back(id);
      auto it = resources_.find(id);
      if (it != resources_.end()) {
        // Works on a copy and hands it to SetResource, which both stores and announces it. Only
        // code and qualifier are cleared; amounts and name remain.
        qv::jcm::ResourceState s = it->second;
        s.code = 0;
        s.qualifier = 0;
        SetResource(s);
      }
      return true;
    }
    case JCM_MIGRATION_CHANGED:
      return OnListChanged(conversation, message, length);
    case JCM_FIND_MIGRATION_MONITOR: {
      std::uint8_t m[JCM_MONITOR_ADDRESS_MAX];
      const std::size_t n = qv::jcm::build_monitor_address(m, AddressText());
      return Send(conversation, m, n);
    }
    default:
      return true;
  }
}

}  // namespace qv::migmonitor
