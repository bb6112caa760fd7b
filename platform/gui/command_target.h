// Numeric commands, their handlers and update handlers, and the route a
// command takes through the objects of a window, free of the widget toolkit.
//
// Every menu item, accelerator and toolbar button names a 16-bit command id.
// An object that takes commands is a CommandTarget with a map of handlers by
// id (or id range) and of update handlers, which say whether a command is
// enabled, checked or what its text is right now. A command is offered along
// a route, the active view first, then its document, its child frame, the
// main frame and the application; the first target that has a handler runs
// it. An update is offered along the same route: the first target with an
// update handler decides; without one, a command that some target handles is
// enabled and a command that none handles is shown disabled.
//
// Thread rules: the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::gui {

// The state of one command while its update handlers run.
class CommandState {
 public:
  explicit CommandState(std::uint16_t id) : id_(id) {}
  virtual ~CommandState() = default;

  std::uint16_t id() const { return id_; }
  void Enable(bool on = true) { enabled_ = on; }
  void SetCheck(int check = 1) { check_ = check; }  // 0 off, 1 on, 2 indeterminate
  void SetRadio(bool on = true) {
    check_ = on ? 1 : 0;
    radio_ = true;
  }
  void SetText(std::string text) { text_ = std::move(text); }

  bool enabled() const { return enabled_; }
  std::optional<int> check() const { return check_; }
  bool radio() const { return radio_; }
  const std::optional<std::string>& text() const { return text_; }

 private:
  std::uint16_t id_;
  bool enabled_ = false;
  std::optional<int> check_;
  bool radio_ = false;
  std::optional<std::string> text_;
};

class CommandTarget {
 public:
  using Handler = std::function<void()>;
  using RangeHandler = std::function<void(std::uint16_t)>;
  using UpdateHandler = std::function<void(CommandState&)>;

  virtual ~CommandTarget() = default;

  void OnCommand(std::uint16_t id, Handler handler);
  void OnCommandRange(std::uint16_t first, std::uint16_t last, RangeHandler handler);
  void OnUpdate(std::uint16_t id, UpdateHandler handler);
  void OnUpdateRange(std::uint16_t first, std::uint16_t last, UpdateHandler handler);

  // Runs this target's own handler for the command; false when it has none.
  // A derived target may override it to hand the command on first (a frame
  // to its active view).
  virtual bool Execute(std::uint16_t id);
  // Whether this target has a handler for the command.
  virtual bool Handles(std::uint16_t id) const;
  // Runs this target's update handler; false when it has none.
  virtual bool Update(CommandState& state);

 private:
  std::map<std::uint16_t, Handler> handlers_;
  std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, RangeHandler>> ranges_;
  std::map<std::uint16_t, UpdateHandler> updates_;
  std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, UpdateHandler>> update_ranges_;
};

// A route of targets, first to last; null entries are skipped.
using CommandRoute = std::vector<CommandTarget*>;

// Offers the command along the route; true when a target ran it.
bool RouteCommand(const CommandRoute& route, std::uint16_t id);
// Fills the state of the command from the route (see the header comment).
void RouteUpdate(const CommandRoute& route, CommandState& state);

}  // namespace qv::gui
