// Fuzz target over the resource-script reader and its checks: any input is
// either read or refused with a diagnostic that names the file and a line;
// nothing crashes, hangs or reads out of bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/resource-compiler/resource_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qv::rc::Script script;
  std::vector<qv::rc::Diagnostic> diags;
  // Includes and pictures resolve against a directory that holds nothing.
  bool ok = qv::rc::ReadScriptText("fuzz.rc", text, "/nonexistent", script, diags);
  if (ok) ok = qv::rc::CheckScript(script, nullptr, diags);
  if (!ok && diags.empty()) std::abort();  // a refusal always says why
  for (const qv::rc::Diagnostic& d : diags)
    if (d.where.file.empty() || d.where.line <= 0 || d.message.empty()) std::abort();
  if (ok) {
    std::map<qv::gui::ResourceKey, std::vector<std::uint8_t>> entries;
    if (qv::rc::BuildEntries(script, nullptr, entries, diags)) {
      std::vector<std::uint8_t> blob = qv::gui::EncodeBlob(entries);
      std::string why;
      if (!qv::gui::DecodeBlobIndex(blob, &why)) std::abort();  // what we write, we read
    }
  }
  return 0;
}
