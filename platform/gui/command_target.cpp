/*
 * Finds the handler for a command id within one target, then repeats the search along a route
 * until a target answers. An exact id is tried before the ranges. Commands and updates are kept in
 * separate tables, and RouteUpdate falls back on the command tables through Handles when no update
 * handler answers.
 */
#include "platform/gui/command_target.h"

namespace qv::gui {

void CommandTarget::OnCommand(std::uint16_t id, Handler handler) {
  handlers_[id] = std::move(handler);
}

// Both ends are included, and ranges are searched in the order added: after 10-20 and then 15-30,
// id 17 goes to the first.
void CommandTarget::OnCommandRange(std::uint16_t first, std::uint16_t last, RangeHandler handler) {
  ranges_.push_back({{first, last}, std::move(handler)});
}

void CommandTarget::OnUpdate(std::uint16_t id, UpdateHandler handler) {
  updates_[id] = std::move(handler);
}

void CommandTarget::OnUpdateRange(std::uint16_t first, std::uint16_t last, UpdateHandler handler) {
  update_ranges_.push_back({{first, last}, std::move(handler)});
}

bool CommandTarget::Execute(std::uint16_t id) {
  if (auto it = handlers_.find(id); it != handlers_.end()) {
    // The handler may replace itself (or close the window that owns this
    // target), so run a copy.
    Handler h = it->second;
    // Nothing of the target is touched after this call, as the handler may have destroyed it.
    h();
    return true;
  }
  for (const auto& [range, handler] : ranges_) {
    if (id >= range.first && id <= range.second) {
      RangeHandler h = handler;
      h(id);
      return true;
    }
  }
  return false;
}

// Looks at this target's own tables, so a derived class whose Execute hands commands on needs to
// override this too.
bool CommandTarget::Handles(std::uint16_t id) const {
  if (handlers_.count(id)) return true;
  for (const auto& [range, handler] : ranges_)
    if (id >= range.first && id <= range.second) return true;
  return false;
}

bool CommandTarget::Update(CommandState& state) {
  if (auto it = updates_.find(state.id()); it != updates_.end()) {
    // An update handler starts from "enabled": it only says what differs.
    state.Enable(true);
    it->second(state);
    return true;
  }
  for (const auto& [range, handler] : update_ranges_) {
    if (state.id() >= range.first && state.id() <= range.second) {
      state.Enable(true);
      handler(state);
      return true;
    }
  }
  return false;
}

bool RouteCommand(const CommandRoute& route, std::uint16_t id) {
  for (CommandTarget* t : route)
    if (t && t->Execute(id)) return true;
  return false;
}

void RouteUpdate(const CommandRoute& route, CommandState& state) {
  for (CommandTarget* t : route)
    if (t && t->Update(state)) return;
  bool handled = false;
  for (CommandTarget* t : route)
    if (t && t->Handles(state.id())) handled = true;
  state.Enable(handled);
}

}  // namespace qv::gui
