// resource-compiler: checks resource scripts and writes the resource module's
// data.
//
//   resource-compiler [--pictures TABLE] [--source OUT.cpp] [--blob OUT]
//                     [--depfile OUT.d] SCRIPT
//
// Errors go to standard error as "file:line: error: message"; the exit
// status is 0 when the script is sound and everything asked for was written,
// 1 for a faulty script, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "tools/resource-compiler/resource_script.h"

namespace {

int Usage() {
  std::cerr << "usage: resource-compiler [--pictures TABLE] [--source OUT.cpp] [--blob OUT] "
               "[--depfile OUT.d] SCRIPT\n";
  return 2;
}

// Writes to a temporary name beside the target and then renames it, so a failed write leaves an
// earlier output as it was.
bool WriteFile(const std::string& path, const void* data, std::size_t size) {
  std::string tmp = path + ".tmp";
  {
    // The inner block destroys the stream, which flushes and closes the file before the rename.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pictures_path, source_path, blob_path, depfile_path, script_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it; it fails when the option
    // comes last. The value is not inspected, so "--source --blob" names a file "--blob".
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--pictures") {
      if (!value(pictures_path)) return Usage();
    } else if (a == "--source") {
      if (!value(source_path)) return Usage();
    } else if (a == "--blob") {
      if (!value(blob_path)) return Usage();
    } else if (a == "--depfile") {
      if (!value(depfile_path)) return Usage();
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else if (script_path.empty()) {
      script_path = a;
    } else {
      return Usage();
    }
  }
  if (script_path.empty()) return Usage();

  std::vector<qv::rc::Diagnostic> diags;
  qv::rc::Script script;
  std::vector<qv::rc::PictureSpec> specs;
  bool ok = qv::rc::ReadScriptFile(script_path, script, diags);
  // The table is read even when the script has errors, because the call stands left of the &&; one
  // run then reports the mistakes of both.
  if (!pictures_path.empty()) ok = qv::rc::ReadPictureTable(pictures_path, specs, diags) && ok;
  // A null table tells CheckScript to skip the comparison with listed sizes.
  const std::vector<qv::rc::PictureSpec>* table = pictures_path.empty() ? nullptr : &specs;
  if (ok) ok = qv::rc::CheckScript(script, table, diags);
  std::map<qv::gui::ResourceKey, std::vector<std::uint8_t>> entries;
  if (ok) ok = qv::rc::BuildEntries(script, table, entries, diags);
  // Printed before the result is tested, so the diagnostics appear however far the stages got. A
  // faulty script returns before any output is written.
  for (const qv::rc::Diagnostic& d : diags) std::cerr << d.ToString() << "\n";
  if (!ok) return 1;

  std::vector<std::uint8_t> blob = qv::gui::EncodeBlob(entries);
  if (!blob_path.empty() && !WriteFile(blob_path, blob.data(), blob.size())) {
    std::cerr << blob_path << ": error: cannot write\n";
    return 1;
  }
  if (!source_path.empty()) {
    std::string src = qv::rc::ModuleSource(blob, script_path);
    if (!WriteFile(source_path, src.data(), src.size())) {
      std::cerr << source_path << ": error: cannot write\n";
      return 1;
    }
  }
  // Comes last, so a failed blob or source leaves no new dependency file behind.
  if (!depfile_path.empty()) {
    // The rule has a single target: the source file if one was asked for, otherwise the blob. With
    // OUT.cpp and a.rc it reads "OUT.cpp:" followed by a.rc on a continued line.
    std::string target = !source_path.empty() ? source_path : blob_path;
    std::string dep = target + ":";
    for (const std::string& f : script.files) dep += " \\\n  " + f;
    for (const auto& [key, p] : script.pictures) dep += " \\\n  " + p.file;
    if (!pictures_path.empty()) dep += " \\\n  " + pictures_path;
    dep += "\n";
    if (!WriteFile(depfile_path, dep.data(), dep.size())) {
      std::cerr << depfile_path << ": error: cannot write\n";
      return 1;
    }
  }
  return 0;
}
