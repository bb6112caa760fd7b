/*
 * Resolves a line number to an item index and asks the model about that item. The tree version
 * starts from the list version's facts and adds those that need parent and child links. A line
 * that cannot be resolved comes back with the defaults, index -1.
 */
#include "guifw/line_facts.h"

#include "foundation/error_record.h"

// The separator is added only once out holds text, so "a\t\tb" gives "a, b" and a leading tab adds
// nothing.
std::string ZQ_SpokenText(std::string_view text) {
  std::string out;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find('\t', begin);
    const std::string_view column =
        text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (!column.empty()) {
      if (!out.empty()) out += ", ";
      out += column;
    }
    if (end == std::string_view::npos) return out;
    begin = end + 1;
  }
}

ZQLineFacts ZQ_ListLineFacts(ZQListModel& model, std::uint32_t line, const ZQLineText& text) {
  ZQLineFacts facts;
  if (line >= model.GetLineCount()) return facts;
  const std::int32_t index = model.GetIndexAtPosition(line);
  ZQListItem* item = nullptr;
  if (index < 0 || qv::ErrPtr(model.GetItem(index, &item)) || !item) return facts;
  facts.index = index;
  facts.current = index == model.GetCurrentIndex();
  std::uint16_t row = 0;
  facts.onPage = model.GetRowOfIndex(index, &row);
  facts.row = facts.onPage ? row : -1;
  facts.taggable = item->IsTaggable();
  facts.tagged = item->IsTagged();
  std::string shown;
  if (text && !qv::ErrPtr(text(index, &shown))) facts.name = ZQ_SpokenText(shown);
  return facts;
}

ZQLineFacts ZQ_TreeLineFacts(ZQTreeListModel& model, std::uint32_t line, const ZQLineText& text) {
  ZQLineFacts facts = ZQ_ListLineFacts(model, line, text);
  if (facts.index < 0) return facts;
  ZQTreeListItem* item = nullptr;
  if (qv::ErrPtr(model.GetItemRaw(facts.index, &item)) || !item) return facts;
  facts.partlyTagged = !facts.tagged && model.IsAnyDescendantTagged(facts.index);
  facts.expandable = model.HasChildren(item);
  facts.expanded = facts.expandable && !item->IsCollapsed();
  // The depth, bounded by the model's size against damaged links.
  for (std::int32_t at = facts.index;
       at >= 0 && facts.level <= static_cast<int>(ZQ_LIST_MODEL_LIMIT); ++facts.level) {
    // Each item fetched on the way up adds one level, so a child of the root passes here twice and
    // gets level 2. A failed fetch ends the climb with the levels counted so far.
    ZQTreeListItem* step = nullptr;
    if (qv::ErrPtr(model.GetItemRaw(at, &step)) || !step) break;
    at = step->GetParent();
  }
  return facts;
}
