// MDI child frames that reopen where the user left them.
//
// ZQPersMDIChildWnd takes its first placement from the frame registry of
// the application (frame_registry.h) when it is first shown: its class is
// its C++ type, matched exactly. With "Save Child Frame" on, a stored
// placement gives the rectangle and the maximized state; with it off, a
// child opens maximized while the application has at most one document
// open. A second window of a class already open keeps the default place.
//
// GetPlacementEx gives the normal rectangle and two extras: the client
// height (or width) of the first window of each pane class below the frame.
// ZQSaveChildPlacement writes them under the class's key; the programs call
// it when a child closes.
//
// Threads: the user-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <typeinfo>

#include "guifw/app_profile.h"
#include "guifw/frame_registry.h"
#include "guifw/view_frame.h"
#include "platform/gui/frame_window.h"

// A widget class: answers whether a widget is of that class or derived from
// it.
using ZQWidgetClass = bool (*)(const QWidget*);
template <class T>
bool ZQIsKindOf(const QWidget* w) {
  return dynamic_cast<const T*>(w) != nullptr;
}
// The registry's identity of a frame class.
template <class T>
ZQFrameClass ZQFrameClassOf() {
  return &typeid(T);
}

// The first window below start (children, their children, in order) of the
// class; 1 and *found set when there is one.
int FindOpenWindow(ZQWidgetClass cls, QWidget* start, QWidget** found);

// It is also the frame of the views its view holds (tab and multi views):
// the one they make active takes the commands first.
class ZQPersMDIChildWnd : public qv::gui::ChildFrame, public ZQViewFrame {
 public:
  ZQPersMDIChildWnd(qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc,
                    qv::gui::View* view, ZQWidgetClass first_pane = nullptr,
                    bool first_uses_height = false, ZQWidgetClass second_pane = nullptr,
                    bool second_uses_height = false);
  ZQFrameClass FrameClass() const { return &typeid(*this); }
  virtual void GetPlacementEx(ZQPlacement* placement, int* extra1, int* extra2);
  // ZQViewFrame.
  void SetActiveView(qv::gui::View* view, bool notify) override;
  qv::gui::View* GetActiveView() const override { return ActiveView(); }
  void RecalcLayout() override;
  qv::gui::View* ActiveView() const override;

  // The placement decided when first shown (for the curious and the tests).
  const ZQCreatePlacement& CreatePlacement() const { return create_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void PreCreateWindow();
  ZQWidgetClass first_pane_, second_pane_;
  bool first_uses_height_, second_uses_height_;
  bool placed_ = false;
  QPointer<qv::gui::View> active_;
  ZQCreatePlacement create_;
};

// Writes the child's placement under its class's key; 1 when written.
int ZQSaveChildPlacement(ZQFrameRegistry* registry, ZQPersMDIChildWnd* child);
