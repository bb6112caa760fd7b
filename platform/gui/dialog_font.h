// The fonts of dialogs and their base units, and the pictures of the current
// resources as Qt images.
//
// Every dialog is drawn in one pinned font family, whatever face its
// template names, so that layouts and screenshots are the same on every
// machine: DejaVu Sans, at the template's point size taken at 96 pixels per
// inch. The base units of dialog units are measured in that font.
//
// Thread rules: the user-interface thread only.
#pragma once

#include <QFont>
#include <QImage>
#include <QPixmap>
#include <cstdint>
#include <optional>

#include "platform/gui/dialog_units.h"
#include "platform/gui/resource_types.h"

namespace qv::gui {

inline constexpr const char* kPinnedFontFamily = "DejaVu Sans";
inline constexpr int kDefaultDialogPoints = 8;

// Makes the pinned family known to Qt (once); false when its file is missing.
bool LoadPinnedFont();
QFont DialogFont(std::uint16_t points);
BaseUnits MeasureBaseUnits(const QFont& font);

// A picture of the current resources; null when missing or unreadable.
QImage LoadImageResource(ResourceKind kind, const ResourceName& name);
QPixmap LoadPixmapResource(ResourceKind kind, const ResourceName& name);

}  // namespace qv::gui
