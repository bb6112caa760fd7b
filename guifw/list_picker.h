// The list picker (template 17980 "Installation Selection"): one of a list of
// {value, text} entries, and the choice of the current installation.
//
// The picker lists the entries' texts (sorted by the list box) with their
// values as item data; the item with the value chosen before is selected
// again, else the first. OK, or a double click on an item, ends with the
// selected item's value; OK without a selection ends as Cancel.
//
// ZQChooseInstallation: the installations of the manager (those of state 3
// left out); none configured opens the Installation Configuration dialog
// and lists again; exactly one is made current without asking; otherwise
// (or when the listing failed, which is reported) the picker asks, over the
// default dialog parent. 1 when an installation was made current.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>

#include "foundation/collection.h"
#include "platform/gui/dialog.h"

class ZQInstallationManager;

inline constexpr std::uint16_t ZQ_LIST_PICKER_TEMPLATE = 17980;
inline constexpr std::uint16_t ZQ_LIST_PICKER_LIST = 100;

// An entry of the picker (132 bytes, as the installations list them).
struct ZQ_LIST_PICKER_ENTRY {
  std::uint32_t value;
  char text[128];
};

class ZQListPickerDialog : public qv::gui::Dialog {
 public:
  ZQListPickerDialog(std::uint16_t template_id, QWidget* parent, ZQCollection* entries);
  std::uint32_t GetSelection() const { return chosen_; }
  // Fills the list again from the entries.
  void Fill();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ZQCollection* entries_;
  std::uint32_t chosen_ = 0;
};

int ZQChooseInstallation(ZQInstallationManager* manager);
