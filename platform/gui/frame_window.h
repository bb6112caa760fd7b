// The application object, documents, views, multi-document templates and
// the MDI main frame of the graphical programs, on Qt Widgets.
//
// - Application: the one application object; InitInstance and ExitInstance
//   around the event loop, idle processing (OnIdle is called with a count
//   that starts at 0 after every input or window event and rises while it
//   answers true), the document templates, message boxes and the wait cursor.
// - Document: data shown by views; a title, a modified flag, its views.
// - View: a widget that draws itself through a DeviceContext.
// - DocTemplate: resource id (menu, accelerators of its child frames), the
//   document string (newline-separated fields; field 1 the document name),
//   and the factories of its document and view. A document string with no
//   newline is the document name alone.
// - MainFrame: the MDI frame on QMdiArea with the menu, accelerators, title
//   and icon of its resource id; the active child's template menu replaces
//   it while a child is active. Commands go the route active view, its
//   document, the child frame, the main frame, the application; menus ask
//   the update handlers along the same route before they open.
// - Timers by id on any window (TimerHost).
//
// Thread rules: the user-interface thread only; create the QApplication
// before the Application.
#pragma once

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/command_target.h"
#include "platform/gui/resource_types.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QShortcut;

namespace qv::gui {

class DeviceContext;
class DocTemplate;
class MainFrame;
class View;

// Standard command ids the layer itself handles.
namespace cmd {
constexpr std::uint16_t kFileNew = 57600, kFileClose = 57602, kAppExit = 57665,
                        kWindowArrange = 57649, kWindowCascade = 57650, kWindowTile = 57651;
}

// Timers by id on one object; OnTimer runs on the user-interface thread.
class TimerHost {
 public:
  virtual ~TimerHost() = default;
  void SetTimer(std::uint16_t id, int milliseconds);
  void KillTimer(std::uint16_t id);
  bool HasTimer(std::uint16_t id) const { return timers_.count(id) != 0; }

 protected:
  virtual void OnTimer(std::uint16_t /*id*/) {}

 private:
  std::map<std::uint16_t, std::unique_ptr<QTimer>> timers_;
};

class Document : public CommandTarget {
 public:
  virtual ~Document() = default;
  const std::string& title() const { return title_; }
  void SetTitle(std::string title);
  bool modified() const { return modified_; }
  void SetModified(bool on = true) { modified_ = on; }
  DocTemplate* doc_template() const { return template_; }
  const std::vector<View*>& views() const { return views_; }
  void UpdateAllViews(View* sender, long hint = 0);
  virtual bool OnNewDocument() { return true; }
  // Reads the document from a file; false (no window is made) when it cannot.
  virtual bool OnOpenDocument(const std::string& /*path*/) { return false; }
  virtual void OnCloseDocument() {}

 private:
  friend class DocTemplate;
  friend class View;
  std::string title_;
  bool modified_ = false;
  DocTemplate* template_ = nullptr;
  std::vector<View*> views_;
};

class View : public QWidget, public CommandTarget, public TimerHost {
 public:
  explicit View(QWidget* parent = nullptr);
  ~View() override;
  Document* document() const { return document_; }
  void AttachDocument(Document* doc);
  virtual void OnInitialUpdate() { OnUpdate(nullptr, 0); }
  virtual void OnUpdate(View* /*sender*/, long /*hint*/) { update(); }
  virtual void OnDraw(DeviceContext& /*dc*/) {}

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  Document* document_ = nullptr;
};

// An MDI child: one view of one document.
class ChildFrame : public QMdiSubWindow, public CommandTarget {
 public:
  ChildFrame(DocTemplate* tmpl, std::unique_ptr<Document> doc, View* view);
  ~ChildFrame() override;
  View* view() const { return view_; }
  // The view commands go to first: the child's view unless a frame that
  // holds several views says otherwise.
  virtual View* ActiveView() const { return view_; }
  Document* document() const { return document_.get(); }
  DocTemplate* doc_template() const { return template_; }

 private:
  DocTemplate* template_;
  std::unique_ptr<Document> document_;
  View* view_;
};

class DocTemplate {
 public:
  using DocumentFactory = std::function<std::unique_ptr<Document>()>;
  using ViewFactory = std::function<View*()>;
  // Makes the child frame of a new document (a plain ChildFrame unless set).
  using FrameFactory = std::function<ChildFrame*(DocTemplate*, std::unique_ptr<Document>, View*)>;
  DocTemplate(std::uint16_t resource_id, DocumentFactory document, ViewFactory view);
  void SetFrameFactory(FrameFactory frame) { make_frame_ = std::move(frame); }
  std::uint16_t resource_id() const { return resource_id_; }
  // A field of the document string (0 window title, 1 document name, ...).
  std::string DocString(int field) const;
  // A new document in a new child frame of `frame`; null when the document
  // refuses to start (OnNewDocument false).
  ChildFrame* OpenNew(MainFrame& frame);
  // A new document read from `path` in a new child; null when the document
  // cannot read it.
  ChildFrame* OpenDocumentFile(MainFrame& frame, const std::string& path);

 private:
  std::uint16_t resource_id_;
  DocumentFactory make_document_;
  ChildFrame* Frame(MainFrame& frame, std::unique_ptr<Document> doc);
  ViewFactory make_view_;
  FrameFactory make_frame_;
  int untitled_ = 0;
};

class MainFrame : public QMainWindow, public CommandTarget, public TimerHost {
 public:
  MainFrame();
  ~MainFrame() override;

  // Takes the menu, accelerator table, title string and icon of `id`; false
  // when the resources hold no menu of that id.
  bool LoadFrame(std::uint16_t id);
  QMdiArea* mdi() const { return mdi_; }
  ChildFrame* ActiveChild() const;
  CommandRoute Route() const;
  // Offers a command along the route (menus, accelerators and buttons use it).
  bool SendCommand(std::uint16_t id);
  // Asks the route's update handlers about every item of the current menus.
  void UpdateMenuStates();
  QAction* ActionFor(std::uint16_t id) const;
  QLabel* message_pane() const { return message_; }
  virtual void SetMessageText(const std::string& text);
  // The menu shown now: the active child's template menu or the frame's own.
  std::uint16_t current_menu() const { return current_menu_; }

 protected:
  void ShowMenuOf(std::uint16_t id);

 private:
  struct MenuSet;
  MenuSet* Build(std::uint16_t id);
  void ChildActivated(QMdiSubWindow* child);
  std::uint16_t frame_id_ = 0;
  std::uint16_t current_menu_ = 0;
  QMdiArea* mdi_;
  QLabel* message_;
  std::map<std::uint16_t, std::unique_ptr<MenuSet>> menus_;
};

class Application : public CommandTarget {
 public:
  // The newest application object is the current one; when it goes, the
  // one that was current before it is current again.
  Application();
  virtual ~Application();
  static Application* Current();

  virtual bool InitInstance() { return true; }
  virtual int ExitInstance() { return 0; }
  // One idle pass; answers whether it wants another.
  virtual bool OnIdle(long count);
  // InitInstance, the event loop, ExitInstance.
  int Run();

  void AddDocTemplate(std::unique_ptr<DocTemplate> t);
  const std::vector<std::unique_ptr<DocTemplate>>& doc_templates() const { return templates_; }
  MainFrame* main_frame() const { return main_frame_; }
  void SetMainFrame(MainFrame* frame) { main_frame_ = frame; }

  // Runs pending events and idle passes until none is left.
  void PumpMessages();
  // Starts idle processing again after an event the idle filter does not
  // watch (a timer of the program's that must be followed by idle passes).
  void KickIdle();
  // Asks for one more idle pass as soon as the event loop is free, without
  // starting the count again (a socket the idle processing reads has data).
  void RequestIdle();
  long idle_count() const { return idle_count_; }

  // The wait cursor, counted: the cursor is the wait cursor while the count
  // is above zero.
  void BeginWaitCursor();
  void EndWaitCursor();
  int wait_cursor_count() const { return wait_count_; }

 private:
  class IdleFilter;
  void IdleStep();
  std::vector<std::unique_ptr<DocTemplate>> templates_;
  MainFrame* main_frame_ = nullptr;
  Application* before_ = nullptr;  // the current application before this one
  std::unique_ptr<IdleFilter> filter_;
  QTimer idle_timer_;
  long idle_count_ = 0;
  int wait_count_ = 0;
};

// Message boxes: the buttons and icon of `flags` (the classic numbers: 0 OK,
// 1 OK/Cancel, 3 Yes/No/Cancel, 4 Yes/No; 0x10 stop, 0x20 question,
// 0x30 exclamation, 0x40 information; 5 Retry/Cancel); returns the id of
// the button chosen (1 OK, 2 Cancel, 4 Retry, 6 Yes, 7 No). The caption defaults to string 57344.
int MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
               unsigned flags);
// Tests answer message boxes without showing them.
void SetMessageBoxResponder(std::function<int(const std::string& text, unsigned flags)> responder);

// A cursor of the current resources, with its hot spot; the arrow when
// missing.
class QCursor LoadCursorResource(const ResourceName& name, bool* found = nullptr);

}  // namespace qv::gui
