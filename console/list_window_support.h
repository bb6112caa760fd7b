// What the console's windows on jobs and messages share: a form's Close
// button and its buttons for the program (Help), the frame fitted to the
// form, the window title of an installation, errors reported through the
// program, the operator's message boxes, the first control of a form and
// the selected line of a list view.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QListView;
class QWidget;
class ZQTabbedStatic;
class ZQInstallationDocument;
struct ERRREC;

namespace qv::gui {
class FormView;
}

namespace qv::console {

std::string LoadText(std::uint16_t id);
// Close (the id) closes the frame of the view's document once the click is
// over; the buttons the view does not handle go to the main window.
void RouteFormButtons(qv::gui::FormView* view, std::uint16_t close_id);
// The frame keeps the size that fits its form.
void FitFrameToForm(qv::gui::FormView* view);
// "<title string><installation's name>" on the document and its frame.
void SetInstallationTitle(ZQInstallationDocument* document, std::uint16_t title_id,
                          std::uint16_t installation);
// A tabbed heading in the place of the form's control, with its stops and
// the text of a string.
ZQTabbedStatic* MakeHeading(qv::gui::FormView* view, std::uint16_t control, int indent,
                            const std::vector<int>& stops, std::uint16_t text_id);
// Through the program's error manager (freed without one).
void ReportError(ERRREC* chain);
// The current line, -1 without one.
int SelectedLine(const QListView* list);
// A message box of the program (its text, its flags); the button's id. The
// keyboard's focus goes back where it was once the box has gone.
int AskOperator(const std::string& text, unsigned flags);
// A warning for the operator in a message box of the program, and in the
// trace log as "message: <text>".
void TellOperator(const std::string& text);
// The first control of a form that the keyboard's Tab reaches (enabled,
// shown, taking the focus by Tab), in the order of the focus chain; null
// when there is none.
QWidget* FirstControl(QWidget* form);
// An open window brought to the top with the keyboard's focus in it (the
// buttons' keys of a child window work only while the focus is inside).
void BringForward(ZQInstallationDocument* document);

}  // namespace qv::console
