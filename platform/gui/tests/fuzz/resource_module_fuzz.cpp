// Fuzz target over the resource module reader: the input is a compiled
// resource blob as the module's data holds it. Its index is decoded, and
// every payload it names decoded as its kind. A damaged blob decodes to
// nothing, never to reads outside it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/gui/resource_blob.h"
#include "platform/testing/fuzz_seeds.h"

using namespace qv::gui;

// libFuzzer calls this once for each input. Decoded values are thrown away because a finding is a
// crash or a sanitizer report, not a wrong result; 0 is returned on every path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs above 1 MiB (1,048,576 bytes) are dropped before the copy, which bounds the time and
  // memory of one run.
  if (size > (1u << 20)) return 0;
  const std::vector<std::uint8_t> blob(data, data + size);
  std::string reason;
  auto index = DecodeBlobIndex(blob, &reason);
  // Most mutated bytes do not form a valid index. Without this branch they would never reach the
  // payload decoders.
  if (!index) {
    // Each decoder also meets the bytes as a payload of its own.
    DecodeString(blob);
    DecodeMenu(blob);
    DecodeAccelerators(blob);
    DecodeDialog(blob);
    DecodeDialogInit(blob);
    DecodePicture(blob);
    DecodeVersion(blob);
    return 0;
  }
  for (const auto& [key, payload] : *index) {
    // There is no default case, so a kind without a case here is passed over. A new kind needs a
    // case and an entry in the seeds.
    switch (key.kind) {
      case ResourceKind::String:
        DecodeString(payload);
        break;
      case ResourceKind::Menu:
        DecodeMenu(payload);
        break;
      case ResourceKind::Accelerators:
        DecodeAccelerators(payload);
        break;
      case ResourceKind::Dialog:
        DecodeDialog(payload);
        break;
      case ResourceKind::DialogInit:
        DecodeDialogInit(payload);
        break;
      // The three picture kinds share one payload format and so one decoder.
      case ResourceKind::Bitmap:
      case ResourceKind::Icon:
      case ResourceKind::Cursor:
        DecodePicture(payload);
        break;
      case ResourceKind::Version:
        DecodeVersion(payload);
        break;
    }
  }
  return 0;
}

// Supplies one well-formed blob that reaches every decoder called above, so mutation starts from
// input that already passes the index. Icons and cursors are left out because the bitmap entry
// takes the same path.
std::vector<std::vector<std::uint8_t>> qv_fuzz_seeds() {
  Menu menu;
  MenuItem file;
  file.text = "&File";
  file.flags = MenuItem::kPopup;
  MenuItem open;
  open.text = "&Open...";
  open.id = 100;
  file.items.push_back(open);
  file.items.push_back(MenuItem{"", 0, MenuItem::kSeparator, {}});
  menu.items.push_back(file);
  AcceleratorTable accelerators;
  accelerators.entries.push_back(Accelerator{1, 'O', 100});
  DialogTemplate dialog;
  dialog.cx = 200;
  dialog.cy = 100;
  dialog.caption = "Restore";
  dialog.font_face = "MS Sans Serif";
  dialog.font_size = 8;
  DialogControl ok;
  ok.cls = "BUTTON";
  ok.text = "OK";
  ok.id = 1;
  dialog.controls.push_back(ok);
  DialogInit init;
  init.items.push_back(DialogInitItem{1000, "first"});
  Picture picture;
  picture.width = picture.height = 1;
  // Four bytes are enough, as the picture payload carries the image bytes without the seed needing
  // a complete PNG.
  picture.png = {0x89, 'P', 'N', 'G'};
  VersionInfo version;
  version.file_version[0] = 4;
  version.strings.push_back({"ProductName", "Quorvandel"});
  std::map<ResourceKey, std::vector<std::uint8_t>> entries;
  entries[{ResourceKind::String, ResourceName(1)}] = EncodeString("a string");
  entries[{ResourceKind::Menu, ResourceName("MAINMENU")}] = EncodeMenu(menu);
  entries[{ResourceKind::Accelerators, ResourceName(2)}] = EncodeAccelerators(accelerators);
  entries[{ResourceKind::Dialog, ResourceName(3)}] = EncodeDialog(dialog);
  // The dialog and its init block may share the number 3 because their kinds differ.
  entries[{ResourceKind::DialogInit, ResourceName(3)}] = EncodeDialogInit(init);
  entries[{ResourceKind::Bitmap, ResourceName("LOGO")}] = EncodePicture(picture);
  entries[{ResourceKind::Version, ResourceName(1)}] = EncodeVersion(version);
  // A single seed holds all entries, so mutations can also damage how the index refers to several
  // payloads.
  return {EncodeBlob(entries)};
}
