/*
 * Runs the life of an MDI program on Qt Widgets, from opening documents to routing commands and
 * doing idle work. A DocTemplate builds a document, then a view, then a child frame that owns the
 * document and joins the QMdiArea; activating that child swaps in its menu set. Menu items and
 * accelerators reach SendCommand by id, and the route is worked out anew from whichever child is
 * active at that moment. Menu states are refreshed before a menu opens and on the first idle pass
 * after input. Menu sets are built once per resource id and kept in the main frame, while the
 * current application is shared through a single global pointer.
 */
#include "platform/gui/frame_window.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include "platform/gui/device_context.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/resource_module.h"

namespace qv::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Plain pointer, not an owner: the constructor of Application sets it and the destructor puts the
// earlier one back.
Application* g_app = nullptr;

// The Qt key sequence of an accelerator; empty for keys Qt cannot name.
QKeySequence KeyOf(const Accelerator& a) {
  int key = 0;
  if (a.flags & Accelerator::kVirtKey) {
    // Qt's codes for A-Z and 0-9 equal their ASCII values, so these pass through unchanged: 'S'
    // with kControl ends as Qt::CTRL | Qt::Key_S.
    if ((a.key >= 'A' && a.key <= 'Z') || (a.key >= '0' && a.key <= '9'))
      key = a.key;
    else if (a.key >= vk::kF1 && a.key <= vk::kF24)
      key = Qt::Key_F1 + (a.key - vk::kF1);
    else {
      switch (a.key) {
        case vk::kBack:
          key = Qt::Key_Backspace;
          break;
        case vk::kTab:
          key = Qt::Key_Tab;
          break;
        case vk::kReturn:
          key = Qt::Key_Return;
          break;
        case vk::kEscape:
          key = Qt::Key_Escape;
          break;
        case vk::kSpace:
          key = Qt::Key_Space;
          break;
        case vk::kPrior:
          key = Qt::Key_PageUp;
          break;
        case vk::kNext:
          key = Qt::Key_PageDown;
          break;
        case vk::kEnd:
          key = Qt::Key_End;
          break;
        case vk::kHome:
          key = Qt::Key_Home;
          break;
        case vk::kLeft:
          key = Qt::Key_Left;
          break;
        case vk::kUp:
          key = Qt::Key_Up;
          break;
        case vk::kRight:
          key = Qt::Key_Right;
          break;
        case vk::kDown:
          key = Qt::Key_Down;
          break;
        case vk::kInsert:
          key = Qt::Key_Insert;
          break;
        case vk::kDelete:
          key = Qt::Key_Delete;
          break;
        case vk::kAdd:
          key = Qt::Key_Plus;
          break;
        case vk::kSubtract:
          key = Qt::Key_Minus;
          break;
        case vk::kMultiply:
          key = Qt::Key_Asterisk;
          break;
        case vk::kDivide:
          key = Qt::Key_Slash;
          break;
        default:
          // An empty sequence tells Build to create no shortcut for this entry.
          return {};
      }
    }
    if (a.flags & Accelerator::kControl) key |= Qt::CTRL;
    if (a.flags & Accelerator::kShift) key |= Qt::SHIFT;
    if (a.flags & Accelerator::kAlt) key |= Qt::ALT;
  } else if (a.key >= 1 && a.key <= 26) {
    // Control characters count from 1 for A, so 19 becomes Key_A + 18, which is Ctrl+S. The
    // modifier flags are read only for virtual keys.
    key = (Qt::Key_A + a.key - 1) | Qt::CTRL;  // "^A": a control character
  } else {
    key = a.key;
  }
  return QKeySequence(key);
}

}  // namespace

// ---- timers ----

void TimerHost::SetTimer(std::uint16_t id, int milliseconds) {
  // An unknown id gets an empty slot that is filled below. A known id keeps its QTimer and its
  // connection, so setting it again only restarts it with the new interval and OnTimer is not
  // called twice per tick.
  auto& t = timers_[id];
  if (!t) {
    t = std::make_unique<QTimer>();
    QObject::connect(t.get(), &QTimer::timeout, [this, id] { OnTimer(id); });
  }
  // The timer repeats until KillTimer. Negative intervals become 0, which in Qt fires on each turn
  // of the event loop once pending events are handled.
  t->start(std::max(0, milliseconds));
}

// Destroying the QTimer stops it and drops its connection; an id that is not set is ignored.
void TimerHost::KillTimer(std::uint16_t id) { timers_.erase(id); }

// ---- documents and views ----

void Document::SetTitle(std::string title) {
  title_ = std::move(title);
  // Only a view placed directly in a ChildFrame passes the title on; a view nested in another view
  // has a different parent. While OpenNew sets the first title there are no views yet, and the
  // ChildFrame constructor picks it up later.
  for (View* v : views_)
    if (auto* child = dynamic_cast<ChildFrame*>(v->parentWidget()))
      child->setWindowTitle(Q(title_));
}

void Document::UpdateAllViews(View* sender, long hint) {
  // With a null sender every view is updated. OnUpdate must not attach or detach views of this
  // document, since that would change the list being walked.
  for (View* v : views_)
    if (v != sender) v->OnUpdate(sender, hint);
}

View::View(QWidget* parent) : QWidget(parent) {}

// Leaves the document's list, so that UpdateAllViews does not reach a destroyed view.
View::~View() { AttachDocument(nullptr); }

void View::AttachDocument(Document* doc) {
  // Leaving the old list first keeps a view from being listed twice when it is attached to the
  // same document again; it then moves to the end. Null only detaches.
  if (document_) std::erase(document_->views_, this);
  document_ = doc;
  if (doc) doc->views_.push_back(this);
}

void View::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DeviceContext dc(painter);
  OnDraw(dc);
}

ChildFrame::ChildFrame(DocTemplate* tmpl, std::unique_ptr<Document> doc, View* view)
    : template_(tmpl), document_(std::move(doc)), view_(view) {
  // Closing the window deletes the frame, and the document it owns goes with it.
  setAttribute(Qt::WA_DeleteOnClose);
  // Makes the frame the view's parent, which is what Document::SetTitle looks for.
  setWidget(view);
  view->AttachDocument(document_.get());
  setWindowTitle(Q(document_->title()));
}

ChildFrame::~ChildFrame() {
  // Called while the views are still attached, so the document can still reach them here.
  if (document_) document_->OnCloseDocument();
  // The views go with the frame's widgets, after the document; none may
  // keep it (a view of views, such as a tab view's pages, has several).
  if (view_) view_->AttachDocument(nullptr);
  // Each detach removes the front entry from the list, so the loop ends when the list is empty.
  while (document_ && !document_->views().empty())
    document_->views().front()->AttachDocument(nullptr);
}

DocTemplate::DocTemplate(std::uint16_t resource_id, DocumentFactory document, ViewFactory view)
    : resource_id_(resource_id), make_document_(std::move(document)), make_view_(std::move(view)) {}

std::string DocTemplate::DocString(int field) const {
  auto s = LoadStringResource(resource_id_);
  if (!s) return {};
  // A text without fields is the document's name alone.
  if (s->find('\n') == std::string::npos) return field == 1 ? *s : std::string();
  // Skips one newline per field. For "Prog\nSheet\nX" and field 1, start becomes 5 and the next
  // newline is at 10, giving "Sheet". A field past the last one gives an empty string.
  std::size_t start = 0;
  for (int i = 0; i < field; ++i) {
    start = s->find('\n', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  // For the last field find returns npos; the length is then larger than what is left and substr
  // stops at the end of the text.
  return s->substr(start, s->find('\n', start) - start);
}

ChildFrame* DocTemplate::OpenNew(MainFrame& frame) {
  std::unique_ptr<Document> doc = make_document_();
  if (!doc) return nullptr;
  // Set before OnNewDocument, so the document can already ask for its template there.
  doc->template_ = this;
  std::string name = DocString(1);
  if (name.empty()) name = LoadStringResource(61443).value_or("Untitled");
  // The counter belongs to the template: "Sheet" gives Sheet1, then Sheet2. A number is used up
  // even when the document then refuses to start.
  doc->SetTitle(name + std::to_string(++untitled_));
  if (!doc->OnNewDocument()) return nullptr;
  return Frame(frame, std::move(doc));
}

ChildFrame* DocTemplate::OpenDocumentFile(MainFrame& frame, const std::string& path) {
  std::unique_ptr<Document> doc = make_document_();
  if (!doc) return nullptr;
  doc->template_ = this;
  // No title is given on this path, so the window shows whatever title OnOpenDocument has set. On
  // failure the document is destroyed before any view is made.
  if (!doc->OnOpenDocument(path)) return nullptr;
  return Frame(frame, std::move(doc));
}

ChildFrame* DocTemplate::Frame(MainFrame& frame, std::unique_ptr<Document> doc) {
  View* view = make_view_();
  ChildFrame* child = make_frame_ ? make_frame_(this, std::move(doc), view)
                                  : new ChildFrame(this, std::move(doc), view);
  QPixmap icon = LoadPixmapResource(ResourceKind::Icon, resource_id_);
  if (!icon.isNull()) child->setWindowIcon(QIcon(icon));
  // The area becomes the parent of the child and so owns it; the pointer returned to the caller is
  // only borrowed.
  frame.mdi()->addSubWindow(child);
  // The view is filled before it is shown, so its first painting already has the document's
  // contents.
  view->OnInitialUpdate();
  child->show();
  // Activation leads through subWindowActivated to ChildActivated, which brings up the template's
  // menu.
  frame.mdi()->setActiveSubWindow(child);
  return child;
}

// ---- the main frame ----

struct MainFrame::MenuSet {
  std::vector<QMenu*> popups;  // children of the frame, shown in its one menu bar
  // Created disabled; ShowMenuOf enables those of the set on display only.
  std::vector<QShortcut*> shortcuts;
  std::map<std::uint16_t, QAction*> actions;
};

MainFrame::MainFrame() : mdi_(new QMdiArea(this)), message_(new QLabel(this)) {
  setCentralWidget(mdi_);
  statusBar()->addWidget(message_, 1);
  // Inside the constructor this reaches MainFrame's own SetMessageText, even when a derived frame
  // overrides it.
  SetMessageText(LoadStringResource(57345).value_or(""));
  QObject::connect(mdi_, &QMdiArea::subWindowActivated, this,
                   [this](QMdiSubWindow* w) { ChildActivated(w); });
  OnCommand(cmd::kWindowCascade, [this] { mdi_->cascadeSubWindows(); });
  OnCommand(cmd::kWindowTile, [this] { mdi_->tileSubWindows(); });
  // Qt keeps minimised children lined up by itself; the command only has to
  // exist for its menu item.
  OnCommand(cmd::kWindowArrange, [] {});
  OnUpdate(cmd::kWindowArrange, [this](CommandState& s) { s.Enable(ActiveChild() != nullptr); });
  OnUpdate(cmd::kWindowCascade, [this](CommandState& s) { s.Enable(ActiveChild() != nullptr); });
  OnUpdate(cmd::kWindowTile, [this](CommandState& s) { s.Enable(ActiveChild() != nullptr); });
  OnCommand(cmd::kFileClose, [this] {
    if (ChildFrame* c = ActiveChild()) c->close();
  });
  OnUpdate(cmd::kFileClose, [this](CommandState& s) { s.Enable(ActiveChild() != nullptr); });
  OnCommand(cmd::kAppExit, [this] { close(); });
}

MainFrame::~MainFrame() {
  // Children (and their documents) go before the menus they use.
  mdi_->closeAllSubWindows();
}

MainFrame::MenuSet* MainFrame::Build(std::uint16_t id) {
  // Each id is built once and then reused. A missing menu is not remembered, so a later call looks
  // for it again.
  if (auto it = menus_.find(id); it != menus_.end()) return it->second.get();
  ResourceModule* m = CurrentResources();
  std::optional<Menu> menu = m ? m->LoadMenu(id) : std::nullopt;
  if (!menu) return nullptr;
  auto set = std::make_unique<MenuSet>();
  MenuSet* raw = set.get();
  // A std::function, because the lambda calls itself for submenus. It captures locals by reference
  // and is used only within this call.
  std::function<void(QMenu*, const std::vector<MenuItem>&)> fill =
      [&](QMenu* into, const std::vector<MenuItem>& items) {
        for (const MenuItem& it : items) {
          if (it.separator()) {
            into->addSeparator();
          } else if (it.popup()) {
            QMenu* sub = into->addMenu(Q(it.text));
            fill(sub, it.items);
          } else {
            QAction* a = into->addAction(Q(it.text));
            // Copied because the menu data is gone by the time the handlers run.
            std::uint16_t cid = it.id;
            a->setData(cid);
            QObject::connect(a, &QAction::triggered, this, [this, cid] { SendCommand(cid); });
            QObject::connect(a, &QAction::hovered, this,
                             [this, cid] { SetMessageText(CommandPrompt(cid).value_or("")); });
            // When an id occurs twice, emplace keeps the first action, and that is the one
            // ActionFor finds.
            raw->actions.emplace(cid, a);
          }
        }
        // Submenus are connected too, so each level refreshes the states as it opens.
        QObject::connect(into, &QMenu::aboutToShow, this, [this] { UpdateMenuStates(); });
        QObject::connect(into, &QMenu::aboutToHide, this,
                         [this] { SetMessageText(LoadStringResource(57345).value_or("")); });
      };
  for (const MenuItem& top : menu->items) {
    // Top-level entries that are not popups get no place in the menu bar.
    if (top.popup()) {
      auto* popup = new QMenu(Q(top.text), this);
      fill(popup, top.items);
      set->popups.push_back(popup);
    }
  }
  if (auto acc = m->LoadAccelerators(id)) {
    for (const Accelerator& a : acc->entries) {
      QKeySequence key = KeyOf(a);
      if (key.isEmpty()) continue;
      auto* s = new QShortcut(key, this);
      s->setContext(Qt::WindowShortcut);
      // Cached sets share one window, and Qt does not emit activated for a key that two enabled
      // shortcuts claim. Shortcuts therefore stay off until their set is shown.
      s->setEnabled(false);
      std::uint16_t cid = a.command;
      QObject::connect(s, &QShortcut::activated, this, [this, cid] {
        // An accelerator can fire without a menu having opened, so the update handlers are asked
        // now instead of relying on the state of the menu item.
        CommandState state(cid);
        RouteUpdate(Route(), state);
        if (state.enabled()) SendCommand(cid);
      });
      set->shortcuts.push_back(s);
    }
  }
  return menus_.emplace(id, std::move(set)).first->second.get();
}

void MainFrame::ShowMenuOf(std::uint16_t id) {
  if (id == current_menu_) return;
  // Built before anything is taken down, so a missing menu leaves the present one in place and
  // working.
  MenuSet* next = Build(id);
  if (!next) return;
  if (auto it = menus_.find(current_menu_); it != menus_.end())
    for (QShortcut* s : it->second->shortcuts) s->setEnabled(false);
  // Takes the popups off the bar without destroying them; they belong to the frame and can be
  // shown again later.
  menuBar()->clear();
  for (QMenu* popup : next->popups) menuBar()->addMenu(popup);
  for (QShortcut* s : next->shortcuts) s->setEnabled(true);
  current_menu_ = id;
}

bool MainFrame::LoadFrame(std::uint16_t id) {
  // Fails before any state changes, so the frame keeps its former menu, title and icon.
  if (!Build(id)) return false;
  frame_id_ = id;
  ShowMenuOf(id);
  if (auto title = LoadStringResource(id)) setWindowTitle(Q(*title));
  QPixmap icon = LoadPixmapResource(ResourceKind::Icon, id);
  if (!icon.isNull()) setWindowIcon(QIcon(icon));
  return true;
}

ChildFrame* MainFrame::ActiveChild() const {
  return dynamic_cast<ChildFrame*>(mdi_->activeSubWindow());
}

CommandRoute MainFrame::Route() const {
  // Holds plain pointers to the child and its document, so a route should be used at once and not
  // kept past the closing of that child.
  CommandRoute r;
  if (ChildFrame* c = ActiveChild()) {
    r.push_back(c->ActiveView());
    r.push_back(c->document());
    r.push_back(c);
  }
  r.push_back(const_cast<MainFrame*>(this));
  r.push_back(Application::Current());
  return r;
}

bool MainFrame::SendCommand(std::uint16_t id) { return RouteCommand(Route(), id); }

QAction* MainFrame::ActionFor(std::uint16_t id) const {
  auto it = menus_.find(current_menu_);
  if (it == menus_.end()) return nullptr;
  auto a = it->second->actions.find(id);
  return a == it->second->actions.end() ? nullptr : a->second;
}

void MainFrame::UpdateMenuStates() {
  auto it = menus_.find(current_menu_);
  if (it == menus_.end()) return;
  CommandRoute route = Route();
  for (auto& [id, action] : it->second->actions) {
    CommandState s(id);
    RouteUpdate(route, s);
    action->setEnabled(s.enabled());
    // An item is checkable only while a handler reports a check state; 0 shows it unchecked and
    // any other value checked.
    action->setCheckable(s.check().has_value());
    if (s.check()) action->setChecked(*s.check() != 0);
    if (s.text()) action->setText(Q(*s.text()));
  }
}

void MainFrame::SetMessageText(const std::string& text) { message_->setText(Q(text)); }

void MainFrame::ChildActivated(QMdiSubWindow* w) {
  auto* child = dynamic_cast<ChildFrame*>(w);
  std::uint16_t id = child && child->doc_template() ? child->doc_template()->resource_id() : 0;
  // A template without a menu of its own leaves the menu bar as it is.
  if (id && CurrentResources() && CurrentResources()->LoadMenu(id)) {
    ShowMenuOf(id);
    return;
  }
  // Past this point only the case of no active child remains, and only for a frame whose own menu
  // was loaded.
  if (child || !frame_id_) return;
  // No window active: the frame's own menu once no window is left open. A
  // window stays open while the frame is inactive, and the one under a
  // closing window is activated after it; both are seen once the events
  // now under way are done.
  QTimer::singleShot(0, this, [this] {
    if (mdi_->activeSubWindow()) return;
    for (QMdiSubWindow* s : mdi_->subWindowList())
      if (dynamic_cast<ChildFrame*>(s) && s->isVisible()) return;
    ShowMenuOf(frame_id_);
  });
}

// ---- the application ----

class Application::IdleFilter : public QObject {
 public:
  explicit IdleFilter(Application& app) : app_(app) {}
  // Installed on the application object, so events of its widgets pass here before delivery. They
  // are only observed and still reach their targets.
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::Show:
      case QEvent::Close:
      case QEvent::WindowActivate:
        // Idle processing starts again from 0 after the event.
        app_.idle_count_ = 0;
        if (!app_.idle_timer_.isActive()) app_.idle_timer_.start(0);
        break;
      default:
        break;
    }
    return QObject::eventFilter(o, e);
  }

 private:
  Application& app_;
};

Application::Application() : before_(g_app), filter_(std::make_unique<IdleFilter>(*this)) {
  g_app = this;
  // One look and one font on every machine, so that layouts and pictures of
  // windows are the same everywhere.
  QApplication::setStyle(QStringLiteral("Fusion"));
  LoadPinnedFont();
  QApplication::setFont(DialogFont(kDefaultDialogPoints));
  // Each pass needs a new start, so idle work stops as soon as OnIdle answers false.
  idle_timer_.setSingleShot(true);
  QObject::connect(&idle_timer_, &QTimer::timeout, [this] { IdleStep(); });
  qApp->installEventFilter(filter_.get());
  idle_timer_.start(0);
  OnCommand(cmd::kFileNew, [this] {
    if (main_frame_ && !templates_.empty()) templates_.front()->OpenNew(*main_frame_);
  });
}

Application::~Application() {
  // The filter refers to this object's timer and count, so it must be out of the event path before
  // they are destroyed.
  qApp->removeEventFilter(filter_.get());
  if (g_app == this) g_app = before_;
}

Application* Application::Current() { return g_app; }

void Application::RequestIdle() {
  if (!idle_timer_.isActive()) idle_timer_.start(0);
}

void Application::IdleStep() {
  // The count rises even when OnIdle answers false. If pass 0 ended the work, RequestIdle leads to
  // OnIdle(1), which does not refresh the menus, whereas KickIdle leads to OnIdle(0).
  if (OnIdle(idle_count_++)) idle_timer_.start(0);
}

void Application::KickIdle() {
  idle_count_ = 0;
  if (!idle_timer_.isActive()) idle_timer_.start(0);
}

bool Application::OnIdle(long count) {
  // Refreshing only at count 0 does this work once per burst of input. An override that does not
  // call this version loses the refresh.
  if (count == 0 && main_frame_) main_frame_->UpdateMenuStates();
  return false;
}

int Application::Run() {
  // ExitInstance runs even when InitInstance fails, and its result is the exit code; the value of
  // exec is dropped.
  if (!InitInstance()) return ExitInstance();
  QApplication::exec();
  return ExitInstance();
}

void Application::AddDocTemplate(std::unique_ptr<DocTemplate> t) {
  templates_.push_back(std::move(t));
}

void Application::PumpMessages() {
  // The limit of 1000 rounds ends the call even if OnIdle keeps answering true. Otherwise it stops
  // once no idle pass is waiting.
  for (int i = 0; i < 1000; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!idle_timer_.isActive()) break;
  }
}

void Application::BeginWaitCursor() {
  // Qt stacks override cursors, so only the outermost Begin sets one and only its matching End
  // removes it.
  if (wait_count_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void Application::EndWaitCursor() {
  // An End without a Begin is ignored, which keeps the count from going below zero.
  if (wait_count_ == 0) return;
  if (--wait_count_ == 0) QApplication::restoreOverrideCursor();
}

// ---- message boxes and cursors ----

namespace {
std::function<int(const std::string&, unsigned)>& Responder() {
  static std::function<int(const std::string&, unsigned)> r;
  return r;
}
}  // namespace

void SetMessageBoxResponder(std::function<int(const std::string&, unsigned)> responder) {
  // An empty function brings the real boxes back.
  Responder() = std::move(responder);
}

int MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
               unsigned flags) {
  if (Responder()) return Responder()(text, flags);
  QMessageBox box(parent);
  box.setText(Q(text));
  box.setWindowTitle(Q(caption.empty() ? LoadStringResource(57344).value_or("") : caption));
  // The second hex digit selects the icon and the lowest one the buttons: 0x23 gives a question
  // icon with Yes, No and Cancel.
  switch (flags & 0xF0) {
    case 0x10:
      box.setIcon(QMessageBox::Critical);
      break;
    case 0x20:
      box.setIcon(QMessageBox::Question);
      break;
    case 0x30:
      box.setIcon(QMessageBox::Warning);
      break;
    case 0x40:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  struct Choice {
    QMessageBox::StandardButton button;
    int id;
  };
  std::vector<Choice> choices;
  switch (flags & 0xF) {
    case 1:
      choices = {{QMessageBox::Ok, 1}, {QMessageBox::Cancel, 2}};
      break;
    case 3:
      choices = {{QMessageBox::Yes, 6}, {QMessageBox::No, 7}, {QMessageBox::Cancel, 2}};
      break;
    case 4:
      choices = {{QMessageBox::Yes, 6}, {QMessageBox::No, 7}};
      break;
    case 5:
      choices = {{QMessageBox::Retry, 4}, {QMessageBox::Cancel, 2}};
      break;
    default:
      choices = {{QMessageBox::Ok, 1}};
      break;
  }
  QMessageBox::StandardButtons buttons;
  for (const Choice& c : choices) buttons |= c.button;
  box.setStandardButtons(buttons);
  // Blocks in an event loop of its own, so timers and idle passes go on while the box is open.
  int answer = box.exec();
  for (const Choice& c : choices)
    if (answer == c.button) return c.id;
  // A result that matches none of the offered buttons counts as Cancel, even in a box without that
  // button.
  return 2;
}

QCursor LoadCursorResource(const ResourceName& name, bool* found) {
  ResourceModule* m = CurrentResources();
  std::optional<Picture> p = m ? m->LoadPicture(ResourceKind::Cursor, name) : std::nullopt;
  QImage image;
  if (p) image.loadFromData(p->png.data(), static_cast<int>(p->png.size()), "PNG");
  // False both when the cursor is missing and when its data cannot be decoded as PNG; the caller
  // gets the arrow in either case.
  if (found) *found = !image.isNull();
  if (image.isNull()) return QCursor(Qt::ArrowCursor);
  return QCursor(QPixmap::fromImage(image), p->hot_x, p->hot_y);
}

}  // namespace qv::gui
