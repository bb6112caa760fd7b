// What assistive tools (screen readers and the like) are told about one
// line of the owner-drawn views, free of the widget toolkit: the item the
// line stands for, its text as it is read out, whether it is the current
// line and on the page, its tag mark, and in a tree whether it can be
// opened, is open, and how deep it lies.
//
// Lines are counted as the views count them: the shown lines in model
// order, 0 the first.
//
// Threads: as the models.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "guifw/tree_list_model.h"

struct ERRREC;

struct ZQLineFacts {
  std::int32_t index = -1;  // the item; -1: there is no such line
  std::string name;         // the text as it is read out
  bool current = false;
  bool onPage = false;
  int row = -1;  // on the page, from its top line (when onPage)
  bool taggable = false;
  bool tagged = false;
  bool partlyTagged = false;  // tree: not tagged itself, an item below it is
  bool expandable = false;    // tree: has children that can be shown
  bool expanded = false;
  int level = 0;  // tree: 1 for the root, 0 in a flat list
};

// A line's text as it is read out: its tab-separated columns joined by
// ", ", empty columns left out.
std::string ZQ_SpokenText(std::string_view text);

// The view's text of an item (its GetItemInfo); a failure leaves the name
// empty.
using ZQLineText = std::function<ERRREC*(std::int32_t index, std::string* text)>;

ZQLineFacts ZQ_ListLineFacts(ZQListModel& model, std::uint32_t line, const ZQLineText& text);
ZQLineFacts ZQ_TreeLineFacts(ZQTreeListModel& model, std::uint32_t line, const ZQLineText& text);
