/*
 * Paints list lines whose leading code characters choose the picture and, in the path list, the
 * indentation. Qt calls the OwnerDraw delegate, which passes painting and measuring to the box's
 * virtual DrawItem and MeasureItem; both kinds of box share Background, Ink and DrawText. In
 * ZQPathListBox, Fill stores the path and the sorted names, Refill builds the lines from them, and
 * OnSelect relies on that same row order to turn a row back into a path.
 */
#include "guifw/bitmap_list_box.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "guifw/line_facts.h"
#include "guifw/tabbed_static.h"
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/resource_module.h"

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The limit is the size of an entry, so a name that fills all 256 bytes without a terminator is
// not read past its end.
int CompareNames(const void* a, const void* b) {
  return std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b), ZQ_PATH_NAME_ENTRY);
}

// Draws every item through its list box's owner-draw operations.
class OwnerDraw : public QStyledItemDelegate {
 public:
  explicit OwnerDraw(ZQBitmapListBox* box) : QStyledItemDelegate(box), box_(box) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    box_->DrawItem(*p, option.rect, index.data().toString().toStdString(),
                   (option.state & QStyle::State_Selected) != 0,
                   (option.state & QStyle::State_HasFocus) != 0);
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {box_->viewport()->width(), box_->MeasureItem()};
  }

 private:
  ZQBitmapListBox* box_;
};

}  // namespace

ZQBitmapListBox::ZQBitmapListBox(std::uint16_t bitmap_id, int cell_height, int cell_width,
                                 int min_item_height, int image_column_width, QWidget* parent)
    : QListWidget(parent),
      bitmap_id_(bitmap_id),
      cell_height_(cell_height),
      cell_width_(cell_width),
      min_item_height_(min_item_height),
      image_column_width_(image_column_width) {
  if (strip_.Load(bitmap_id)) strip_.SetCellSize(cell_height, cell_width);
  setItemDelegate(new OwnerDraw(this));
  // Qt may then take one item's size for all, which holds because MeasureItem does not depend on
  // the text.
  setUniformItemSizes(true);
}

ZQBitmapListBox::~ZQBitmapListBox() = default;

void ZQBitmapListBox::SetTabStops(int count, const std::int16_t* values) {
  static constexpr std::int16_t kNone[ZQ_MAX_TAB_STOPS] = {};
  tabs_.Set(values ? count : 0, values ? values : kNone);
}

bool ZQBitmapListBox::LoadTabStops(std::uint16_t string_id) {
  const std::optional<std::string> text = qv::gui::LoadStringResource(string_id);
  if (!text) return false;
  tabs_.SetFromText(*text);
  return true;
}

void ZQBitmapListBox::AddString(const std::string& text) {
  auto* line = new QListWidgetItem(Q(text));
  // The minimum keeps substr from throwing when the text is shorter than its code characters.
  const std::size_t codes = std::min(CodeCharacters(), text.size());
  line->setData(Qt::AccessibleTextRole, Q(ZQ_SpokenText(std::string_view(text).substr(codes))));
  addItem(line);
}

std::string ZQBitmapListBox::GetString(int index) const {
  const QListWidgetItem* line = item(index);
  return line ? line->text().toStdString() : std::string();
}

int ZQBitmapListBox::MeasureItem() const {
  const QFontMetrics metrics(font());
  return std::max(metrics.height() + metrics.leading(), min_item_height_);
}

std::vector<int> ZQBitmapListBox::TabPixels(const QRect& rect, int origin) const {
  std::vector<int> stops = tabs_.Pixels(ZQ_DialogUnitsOf(this));
  // QRect::right() is the last pixel inside, hence the + 1. With a rect from 0, 200 wide, and an
  // origin of 24, the last stop is 176.
  stops.push_back(rect.right() + 1 - origin);
  return stops;
}
QColor ZQBitmapListBox::Background(bool selected) const {
  return palette().color(selected ? QPalette::Highlight : QPalette::Base);
}

QColor ZQBitmapListBox::Ink(bool selected) const {
  return palette().color(selected ? QPalette::HighlightedText : QPalette::Text);
}

void ZQBitmapListBox::DrawText(QPainter& p, const QRect& rect, int left, std::string_view text,
                               QColor back, QColor ink) const {
  const QFontMetrics metrics(font());
  const QRect part(QPoint(left, rect.top()), rect.bottomRight());
  p.fillRect(part, back);
  p.setPen(ink);
  p.setFont(font());
  const int line = metrics.height();
  // Centring needs tab stops and spare height: a 14-pixel line in a 20-pixel row starts 3 pixels
  // down.
  const int top = tabs_.count > 0 && rect.height() > line ? rect.top() + (rect.height() - line) / 2
                                                          : rect.top();
  const int baseline = top + metrics.ascent();
  // Without tab stops the text is drawn in one piece, tab characters included.
  const std::size_t first_tab = tabs_.count > 0 ? text.find('\t') : std::string_view::npos;
  p.drawText(left, baseline, Q(text.substr(0, first_tab)));
  if (first_tab == std::string_view::npos) return;
  const std::vector<int> starts = ZQ_TabColumnStarts(
      text, TabPixels(rect, left),
      [&metrics](std::string_view column) { return metrics.horizontalAdvance(Q(column)); });
  // `at` is the tab before the column being drawn. For "a\tb\tc" it is 1, then 3: the first round
  // draws 3 - 1 - 1 = 1 character, "b", the second the rest, "c". The loop needs no more starts
  // than tabs, since `at` is npos after the last column.
  std::size_t at = first_tab;
  for (int start : starts) {
    const std::size_t next = text.find('\t', at + 1);
    p.drawText(left + start, baseline,
               Q(text.substr(at + 1, next == std::string_view::npos ? next : next - at - 1)));
    at = next;
  }
}

void ZQBitmapListBox::DrawItem(QPainter& p, const QRect& rect, const std::string& text,
                               bool selected, bool focus) {
  const QColor back = Background(selected), ink = Ink(selected);
  // The picture column keeps the base colour even when selected, so the highlight covers only the
  // text.
  p.fillRect(QRect(rect.topLeft(), QSize(image_column_width_, rect.height())),
             palette().color(QPalette::Base));
  strip_.SetBackgroundColor(palette().color(QPalette::Base));
  if (!text.empty() && strip_.Begin(&p, ZQ_STRIP_COMPOSED)) {
    strip_.Draw(QRect(rect.topLeft(), QSize(image_column_width_, rect.height())), text[0] - '0', 0);
    strip_.End();
  }
  const int left = rect.left() + image_column_width_;
  DrawText(p, rect, left, text.empty() ? std::string_view() : std::string_view(text).substr(1),
           back, ink);
  if (focus) {
    const QRect part(QPoint(left, rect.top()), rect.bottomRight());
    const QPixmap hatch = qv::gui::LoadPixmapResource(
        qv::gui::ResourceKind::Bitmap, qv::gui::ResourceName("BITMAP_HATCH_PATTERN"));
    // If the hatch bitmap cannot be loaded, a dense pattern in the text colour draws the frame
    // instead.
    const QBrush brush = hatch.isNull() ? QBrush(ink, Qt::Dense4Pattern) : QBrush(hatch);
    p.fillRect(QRect(part.topLeft(), QSize(part.width(), 1)), brush);
    p.fillRect(QRect(part.bottomLeft(), QSize(part.width(), 1)), brush);
    p.fillRect(QRect(part.topLeft(), QSize(1, part.height())), brush);
    p.fillRect(QRect(part.topRight(), QSize(1, part.height())), brush);
  }
}

ZQPathListBox::ZQPathListBox(std::uint16_t bitmap_id, int cell_height, int cell_width,
                             int min_item_height, int image_column_width, int indent,
                             QWidget* parent)
    : ZQBitmapListBox(bitmap_id, cell_height, cell_width, min_item_height, image_column_width,
                      parent),
      names_(static_cast<int>(ZQ_PATH_LIST_MAX_NAMES), 32, static_cast<int>(ZQ_PATH_NAME_ENTRY)),
      indent_(indent) {
  // The order must be set before Fill makes its first InsertSorted call.
  names_.SetCompare(CompareNames);
}

void ZQPathListBox::SetRootText(const char* text) {
  if (!text) return;
  root_.assign(text, strnlen(text, 256));
}

ERRREC* ZQPathListBox::Fill(const ZQPathBase& path, ZQCollection& names) {
  path_ = path;
  names_.RemoveAll();
  ERRREC* failure = nullptr;
  char entry[ZQ_PATH_NAME_ENTRY];
  for (std::uint32_t i = 0; i < names.GetCount(); ++i) {
    if ((failure = names.Get(i, entry)) != nullptr) break;
    if ((failure = names_.InsertSorted(entry)) != nullptr) break;
  }
  // Runs after a failure too, so the list shows the new path with the names inserted before the
  // error.
  Refill();
  return failure;
}

void ZQPathListBox::Refill() {
  clear();
  path_.Commit();
  // The path is taken apart here and handed back level by level. If CutAll returns 2, the lines
  // begin "01" for the root, "11" for the ancestor, "22" for the current directory and "33" for
  // each sub-directory. Level 10 becomes ':', which DrawItem turns back by subtracting '0'.
  const int levels = path_.CutAll() + 1;
  for (int level = 0; level < levels; ++level) {
    const char* name = level == 0 ? root_.c_str() : path_.RestoreNext();
    std::string line;
    line += static_cast<char>('0' + level);
    line += level == levels - 1 ? '2' : '1';
    line += name ? name : "";
    AddString(line);
  }
  setCurrentRow(levels - 1);
  char entry[ZQ_PATH_NAME_ENTRY];
  for (std::uint32_t i = 0; i < names_.GetCount(); ++i) {
    if (ERRREC* err = names_.Get(i, entry)) {
      EH_Delete(err);
      break;
    }
    // A name may fill the whole entry, and appending it needs a terminator.
    entry[ZQ_PATH_NAME_ENTRY - 1] = '\0';
    std::string line;
    line += static_cast<char>('0' + levels);
    line += '3';
    line += entry;
    AddString(line);
  }
  // path_ must be whole again on leaving, since OnSelect copies it and reads its depth.
  path_.RestoreAll();
}

void ZQPathListBox::OnSelect(ZQPath* out) {
  if (!out) return;
  *out = path_;
  const int i = currentRow();
  if (i < 0) return;
  // Rows 0 to depth are the path's levels and the rows after them follow names_. With a depth of
  // 2, row 4 is name 1, row 2 cuts nothing and row 0 cuts both levels. With no current row, or a
  // failed lookup, the caller keeps the current path.
  const int depth = path_.Depth();
  if (i > depth) {
    char entry[ZQ_PATH_NAME_ENTRY];
    if (ERRREC* err = names_.Get(static_cast<std::uint32_t>(i - depth - 1), entry)) {
      EH_Delete(err);
      return;
    }
    entry[ZQ_PATH_NAME_ENTRY - 1] = '\0';
    out->Append(entry);
    return;
  }
  out->CutN(depth - i);
  out->Commit();
}

void ZQPathListBox::DrawItem(QPainter& p, const QRect& rect, const std::string& text, bool selected,
                             bool focus) {
  const QColor back = Background(selected), ink = Ink(selected);
  const int level = text.size() > 0 ? text[0] - '0' : 0;
  const int picture = text.size() > 1 ? text[1] - '0' : 0;
  // With an indent of 8 and an image column of 24, a line of level 2 starts its text 40 pixels in.
  const int left = rect.left() + indent_ * level + image_column_width_;
  p.fillRect(QRect(rect.topLeft(), QPoint(left - 1, rect.bottom())),
             palette().color(QPalette::Base));
  strip_.SetBackgroundColor(palette().color(QPalette::Base));
  if (strip_.Begin(&p, ZQ_STRIP_COMPOSED)) {
    // x moves one indent per level, so after the loop it stands where the line's own picture goes.
    int x = rect.left();
    for (int k = 0; k < level; ++k, x += indent_)
      strip_.Draw(QRect(x, rect.top(), indent_, rect.height()), 0, 0);
    strip_.Draw(QRect(x, rect.top(), image_column_width_, rect.height()), picture, 0);
    strip_.End();
  }
  DrawText(p, rect, left, text.size() > 2 ? std::string_view(text).substr(2) : std::string_view(),
           back, ink);
  if (focus) {
    p.setPen(QPen(ink, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it is shrunk
    // by one to stay within the item.
    p.drawRect(QRect(QPoint(left, rect.top()), rect.bottomRight()).adjusted(0, 0, -1, -1));
  }
}
