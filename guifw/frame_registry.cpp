/*
 * Keeps class-to-key bindings in the order they were added and passes placement requests to the
 * profile under the bound key. Without a profile or a binding, the placement methods give a
 * default placement or 0.
 */
#include "guifw/frame_registry.h"

int ZQFrameRegistry::Add(ZQFrameClass frame_class, std::string_view key) {
  if (!frame_class || key.empty()) return ZQFRAMES_BAD_ARGUMENT;
  if (entries_.size() >= kMaxEntries) return ZQFRAMES_FULL;
  // Longer keys that agree in their first 39 characters share one stored placement.
  entries_.push_back({frame_class, std::string(key.substr(0, kMaxKey))});
  return ZQFRAMES_OK;
}

const ZQFrameRegistry::Entry* ZQFrameRegistry::Find(ZQFrameClass frame_class) const {
  for (const Entry& e : entries_)
    if (e.frame_class == frame_class) return &e;
  return nullptr;
}

ZQCreatePlacement ZQFrameRegistry::GetCreatePlacement(ZQFrameClass frame_class, bool open_already,
                                                      int open_documents, int* extra1,
                                                      int* extra2) const {
  ZQCreatePlacement out;
  const Entry* entry = Find(frame_class);
  if (!profile_ || !entry || open_already) return out;
  if (!profile_->GetSaveChildFrame()) {
    out.maximized = open_documents <= 1;
    return out;
  }
  ZQPlacement p;
  if (!profile_->LoadPlacement(entry->key, &p, extra1, extra2)) return out;
  // Left 10, top 20, right 650 and bottom 500 give a 640 by 480 frame at (10, 20). With bottom 0
  // the maximized state below is still taken.
  if (p.bottom != 0) {
    out.rect = true;
    out.x = p.left;
    out.y = p.top;
    out.cx = p.right - p.left;
    out.cy = p.bottom - p.top;
  }
  out.maximized = p.maximized;
  return out;
}

int ZQFrameRegistry::LoadPlacement(ZQFrameClass frame_class, int* extra1, int* extra2) const {
  const Entry* entry = Find(frame_class);
  if (!profile_ || !entry || !profile_->GetSaveChildFrame()) return 0;
  ZQPlacement p;
  // Only the extras and the result leave this method; the rectangle is dropped.
  return profile_->LoadPlacement(entry->key, &p, extra1, extra2);
}

int ZQFrameRegistry::SavePlacement(ZQFrameClass frame_class, const ZQPlacement& placement,
                                   int extra1, int extra2) {
  const Entry* entry = Find(frame_class);
  if (!profile_ || !entry) return 0;
  return profile_->SavePlacement(entry->key, placement, extra1, extra2);
}
