// Owner-drawn list boxes whose lines begin with a picture of an image strip.
//
// ZQBitmapListBox: the first character of a line's text is '0' + the index
// of its picture, drawn centred in a column of fixed width before the text;
// the text's columns are separated by tab characters and placed at up to
// 16 tab stops in dialog units (of the dialog the box sits in; negative: the
// column ends at the stop). Lines are at least the minimum item height and
// as high as a line of the box's font. The focus frame is drawn with the
// hatch pattern of the resources.
//
// ZQPathListBox: a directory path as indented levels, followed by the
// sub-directories of its last level (sorted in byte order, at most 2048):
// a line's text is '0' + level, '0' + picture (1 an ancestor, 2 the current
// directory, 3 a sub-directory), then the name; level 0 shows the root
// text. Cell 0 of the strip is drawn once for every level of indentation.
// OnSelect turns the chosen line back into a path.
//
// Threads: the user-interface thread only.
#pragma once

#include <QListWidget>
#include <QStyledItemDelegate>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/collection.h"
#include "foundation/path_class.h"
#include "guifw/image_strip.h"
#include "guifw/tab_columns.h"

// The system's path list: bitmap 17105, cells 32 x 32, minimum height 16,
// image column 24, indent 8.
inline constexpr std::uint16_t ZQ_PATH_LIST_BITMAP = 17105;
inline constexpr std::uint32_t ZQ_PATH_LIST_MAX_NAMES = 2048;
inline constexpr std::size_t ZQ_PATH_NAME_ENTRY = 256;

class ZQBitmapListBox : public QListWidget {
 public:
  ZQBitmapListBox(std::uint16_t bitmap_id, int cell_height, int cell_width, int min_item_height,
                  int image_column_width, QWidget* parent = nullptr);
  ~ZQBitmapListBox() override;

  // A count above 15 is taken as 16; the stops after `count` are cleared.
  void SetTabStops(int count, const std::int16_t* values);
  // False when the string is not in the resources.
  bool LoadTabStops(std::uint16_t string_id);
  int GetTabStopCount() const { return tabs_.count; }
  const std::array<std::int16_t, ZQ_MAX_TAB_STOPS>& GetTabStops() const { return tabs_.values; }

  // Adds a line; assistive tools read it without its code characters, its
  // columns joined.
  void AddString(const std::string& text);
  // The line's text with its code characters.
  std::string GetString(int index) const;

  // The owner-draw operations.
  virtual void DrawItem(QPainter& p, const QRect& rect, const std::string& text, bool selected,
                        bool focus);
  virtual int MeasureItem() const;
  int CompareItem(int, int) const { return -1; }
  // How many code characters begin a line's text.
  virtual std::size_t CodeCharacters() const { return 1; }

  ZQImageStrip& Strip() { return strip_; }
  bool StripLoaded() const { return strip_.Loaded(); }

 protected:
  // The stops in pixels, with the right edge of `rect` (from `origin`) as
  // one more stop.
  std::vector<int> TabPixels(const QRect& rect, int origin) const;
  QColor Background(bool selected) const;
  QColor Ink(bool selected) const;
  // Writes the text part at `left`: with tab stops in columns, vertically
  // centred, else at the top; the part's bands are filled with `back`.
  void DrawText(QPainter& p, const QRect& rect, int left, std::string_view text, QColor back,
                QColor ink) const;

  ZQImageStrip strip_;
  std::uint16_t bitmap_id_;
  int cell_height_, cell_width_;
  int min_item_height_;
  int image_column_width_;
  ZQTabStops tabs_;
};

class ZQPathListBox : public ZQBitmapListBox {
 public:
  ZQPathListBox(std::uint16_t bitmap_id = ZQ_PATH_LIST_BITMAP, int cell_height = 32,
                int cell_width = 32, int min_item_height = 16, int image_column_width = 24,
                int indent = 8, QWidget* parent = nullptr);

  // Up to 256 characters; a null text is ignored.
  void SetRootText(const char* text);
  // The path and its sub-directories (a collection of 256-byte names).
  // Returns the first error of inserting a name (the names before it stay).
  [[nodiscard]] ERRREC* Fill(const ZQPathBase& path, ZQCollection& names);
  void Refill();
  // The path the selected line stands for.
  void OnSelect(ZQPath* out);

  const ZQPath& CurrentPath() const { return path_; }
  std::uint32_t NameCount() const { return names_.GetCount(); }

  void DrawItem(QPainter& p, const QRect& rect, const std::string& text, bool selected,
                bool focus) override;
  std::size_t CodeCharacters() const override { return 2; }

 private:
  ZQPath path_;
  ZQCollection names_;
  int indent_;
  std::string root_;
};
