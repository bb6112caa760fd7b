// Where MDI child windows reopen: the registry binds a child-frame class to
// a placement key of the program's own profile section (app_profile.h), so a
// child window of that class reopens where the user left it.
//
// A class is named by an opaque identity (the widget layer passes the frame
// class's meta-object); Find matches it exactly, without derivation. At most
// 32 entries; a key keeps its first 39 characters.
//
// Placement of a new child frame (GetCreatePlacement), when its class is
// registered and no window of the class is open yet:
//   - "Save Child Frame" on: a stored placement gives the rectangle
//     (x = left, y = top, cx = right - left, cy = bottom - top; only when
//     bottom is not 0) and the maximized state; without one the default
//     placement stays;
//   - "Save Child Frame" off: with at most one open document the frame opens
//     maximized at the default size.
// Otherwise the default placement stays.
//
// Threads: the user interface thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "guifw/app_profile.h"

using ZQFrameClass = const void*;

inline constexpr int ZQFRAMES_OK = 0;
inline constexpr int ZQFRAMES_BAD_ARGUMENT = 1;  // no class or no key
inline constexpr int ZQFRAMES_FULL = 2;          // 32 entries already

struct ZQCreatePlacement {
  bool rect = false;  // x, y, cx, cy replace the default rectangle
  int x = 0, y = 0, cx = 0, cy = 0;
  bool maximized = false;
};

class ZQFrameRegistry {
 public:
  static constexpr std::size_t kMaxEntries = 32;
  static constexpr std::size_t kMaxKey = 39;

  struct Entry {
    ZQFrameClass frame_class = nullptr;
    std::string key;
  };

  explicit ZQFrameRegistry(ZQAppProfile* profile = nullptr) : profile_(profile) {}
  void SetProfile(ZQAppProfile* profile) { profile_ = profile; }

  // Appends an entry (a second one for the same class is allowed; Find
  // gives the first). A refused entry is not kept.
  int Add(ZQFrameClass frame_class, std::string_view key);
  const Entry* Find(ZQFrameClass frame_class) const;
  void Clear() { entries_.clear(); }
  std::size_t Count() const { return entries_.size(); }

  // open_already: a window of that class is open below the main frame;
  // open_documents: the application's open documents. The extras of a
  // stored placement are returned when asked for.
  ZQCreatePlacement GetCreatePlacement(ZQFrameClass frame_class, bool open_already,
                                       int open_documents, int* extra1 = nullptr,
                                       int* extra2 = nullptr) const;
  // 1 with the stored extras when the class is registered, "Save Child
  // Frame" is on and a placement is stored; else 0.
  int LoadPlacement(ZQFrameClass frame_class, int* extra1, int* extra2) const;
  // Stores a closing frame's placement under its class's key (whether "Save
  // Child Frame" is on or not). 1 when written; 0 for an unregistered class
  // or a failed write.
  int SavePlacement(ZQFrameClass frame_class, const ZQPlacement& placement, int extra1, int extra2);

 private:
  ZQAppProfile* profile_ = nullptr;
  std::vector<Entry> entries_;
};
