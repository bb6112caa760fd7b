/*
 * Fills in what the framework asks of an application. The two bar methods hand back tables that
 * live as long as the program, the template joins a bare document to a view that draws its title,
 * and the constructor sets the inherited fields that say what to start. Messages then arrive in
 * OnAppMessage and are printed, with a flush after each so that a reader on a pipe gets the line
 * while the program still runs.
 */
#include "guifw/testapp/test_frame.h"

#include <cstdio>

#include "foundation/error_record.h"
#include "platform/gui/device_context.h"

namespace qv::testapp {

void Frame::GetToolBarInfo(int, TOOLBARINFO* info) {
  info->count = static_cast<std::uint16_t>(std::size(kButtons));
  info->ids = kButtons;
  info->bitmap = 20000;
  info->image_width = 32;
  info->image_height = 30;
  info->height = 44;
}

void Frame::GetStatusBarInfo(STATUSBARINFO* info) {
  info->count = static_cast<std::uint16_t>(std::size(kPanes));
  info->ids = kPanes;
}

namespace {

class Document : public qv::gui::Document {};

class View : public qv::gui::View {
 public:
  void OnDraw(qv::gui::DeviceContext& dc) override {
    if (document()) dc.TextOut(8, 8, document()->title());
  }
};

}  // namespace

std::unique_ptr<qv::gui::DocTemplate> MakeChildTemplate() {
  auto t = std::make_unique<qv::gui::DocTemplate>(
      0, [] { return std::make_unique<Document>(); }, [] { return new View(); });
  // Child frames have to be of class Child, because that is the class main registers under
  // kChildKey.
  t->SetFrameFactory([](qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc,
                        qv::gui::View* view) { return new Child(tmpl, std::move(doc), view); });
  return t;
}

App::App(std::uint16_t program, const std::string& program_dir, bool splash) {
  program_id_ = program;
  if (!splash) splash_id_ = 0;
  program_directory_override_ = program_dir;
  main_frame_class_ = [] { return new Frame(); };
}

int App::OnAppMessage(const ZQAppMessage& message) {
  if (message.GetCode() == APPMSG_OPEN_INSTALLATION) {
    // A record returned here belongs to this method, which prints its code and then deletes it.
    // This message does not reach the base class.
    if (ERRREC* err = OpenInstallationFromMessage(message)) {
      std::printf("installation refused %06X\n", static_cast<unsigned>(err->code));
      EH_Delete(err);
    }
    std::fflush(stdout);
    return 1;
  }
  int handled = ZQMgrApp::OnAppMessage(message);
  std::printf("message %u from %u\n", message.GetCode(), message.GetSender());
  std::fflush(stdout);
  return handled;
}

void App::OpenCurrentInstallation() {
  std::printf("installation opened\n");
  std::fflush(stdout);
}

}  // namespace qv::testapp
