// The text file viewer: a read-only document/view pair for the attachment
// files of system messages, registered by the console under template 23825.
//
// The document reads the file as display lines (viewer_lines.h) when it is
// opened and keeps them; the view draws the lines in view in one font, with
// its own vertical (by line) and horizontal (by pixel) scrolling. A file the
// viewer refuses (not a regular file, or over its size limit) is said so in
// a message box; one that is missing or cannot be read opens no window.
// Print (57607) prints the file through the text file printout.
//
// Thread rules: the user-interface thread only.
#pragma once

#include <QFont>
#include <memory>
#include <string>
#include <vector>

#include "console/text_file_report.h"
#include "console/viewer_lines.h"
#include "platform/gui/frame_window.h"

class QScrollBar;

inline constexpr std::uint16_t kViewerTemplate = 23825;
inline constexpr std::uint16_t kCmdViewerFont = 37017;
inline constexpr std::uint16_t kCmdFilePrint = 57607;

class ZQViewerDoc : public qv::gui::Document {
 public:
  bool OnOpenDocument(const std::string& path) override;
  void DeleteContents() { lines_.clear(); }
  const std::string& path() const { return path_; }
  int GetLineCount() const { return static_cast<int>(lines_.size()); }
  // False when there is no such line.
  bool GetLine(int index, std::string* text) const;

 private:
  std::string path_;
  std::vector<std::string> lines_;
};

class ZQViewerView : public qv::gui::View {
 public:
  explicit ZQViewerView(QWidget* parent = nullptr);
  void OnInitialUpdate() override;
  void OnDraw(qv::gui::DeviceContext& dc) override;
  void SetFont(const QFont& font);
  // Prints the file through the text file printout (the print dialog first).
  void Print();

  const qv::console::ViewerScroll& scroll() const { return scroll_; }
  // The bars' and keys' requests (also what the bars call).
  void Vertical(qv::console::ScrollRequest request, int thumb = 0);
  void Horizontal(qv::console::ScrollRequest request, int thumb = 0);

 protected:
  void keyPressEvent(class QKeyEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;

 private:
  ZQViewerDoc* doc() const;
  void PlaceBars();
  void ChooseFont();
  QFont font_;
  int line_height_ = 16;
  qv::console::ViewerScroll scroll_;
  QScrollBar* vbar_;
  QScrollBar* hbar_;
  bool syncing_ = false;
  std::unique_ptr<ZQTextFileReport> report_;
};

namespace qv::console {

// The viewer's template (23825), for the console's application to add.
std::unique_ptr<gui::DocTemplate> MakeViewerTemplate();

// Opens `path` in a new viewer child of `frame` through `tmpl`; null when
// the file is missing or unreadable (no message) or refused (with one).
gui::ChildFrame* OpenTextViewer(gui::MainFrame& frame, gui::DocTemplate& tmpl,
                                const std::string& path);

}  // namespace qv::console
