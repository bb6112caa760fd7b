// A resource module: a shared library whose only export is the data symbol
// `qv_resource_module` (with `qv_resource_module_size`), a blob in the layout
// of resource_blob.h. The graphical programs open their module by its full
// path in the program's own directory, never by a bare name, so that no
// library of the same name elsewhere on the search path is ever loaded in its
// place.
//
// The current resources: one module per process that every lookup by id of
// the layer and of the programs resolves in (set after the module is bound).
// While none is set, every lookup fails, as for a program file that holds no
// resources of its own.
//
// Thread rules: a module is read-only once open and may be read from any
// thread; the current-resources slot is set and read on the user-interface
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gui/resource_blob.h"
#include "platform/gui/resource_types.h"

namespace qv::gui {

// The file name of the graphical programs' resource module.
inline constexpr const char* kVenmarchFileName = "libvenmarch.so";

class ResourceModule {
 public:
  // Opens the library at `full_path` (which must be absolute) and reads its
  // index. On failure returns null and, when given, sets `error` to a text
  // that names the path and the reason.
  static std::unique_ptr<ResourceModule> Open(const std::string& full_path, std::string* error);
  // Opens `file_name` in the directory of the running program.
  static std::unique_ptr<ResourceModule> OpenBesideProgram(const std::string& file_name,
                                                           std::string* error);
  // A module over a blob held in memory (the compiler's own checks, tests).
  static std::unique_ptr<ResourceModule> FromBlob(std::vector<std::uint8_t> blob,
                                                  std::string* error);

  ~ResourceModule();
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  const std::string& path() const { return path_; }

  bool Has(ResourceKind kind, const ResourceName& name) const;
  std::optional<std::string> LoadString(std::uint16_t id) const;
  std::optional<Menu> LoadMenu(const ResourceName& name) const;
  std::optional<AcceleratorTable> LoadAccelerators(const ResourceName& name) const;
  std::optional<DialogTemplate> LoadDialog(const ResourceName& name) const;
  std::optional<DialogInit> LoadDialogInit(const ResourceName& name) const;
  std::optional<Picture> LoadPicture(ResourceKind kind, const ResourceName& name) const;
  std::optional<VersionInfo> LoadVersion() const;

  // Every resource of a kind, in index order.
  std::vector<ResourceName> Names(ResourceKind kind) const;

 private:
  ResourceModule() = default;
  bool ReadIndex(std::span<const std::uint8_t> blob, std::string* error);
  std::optional<std::span<const std::uint8_t>> Payload(ResourceKind kind,
                                                       const ResourceName& name) const;

  void* handle_ = nullptr;
  std::string path_;
  std::vector<std::uint8_t> owned_;
  std::map<ResourceKey, std::span<const std::uint8_t>> index_;
};

// The process's current resources (not owned); null until set.
ResourceModule* CurrentResources();
void SetCurrentResources(ResourceModule* module);

// Lookups in the current resources; nullopt when there are none or the
// resource is missing.
std::optional<std::string> LoadStringResource(std::uint16_t id);

// The status-bar prompt of a command: the text of its string up to the first
// newline (the rest is a tool tip).
std::optional<std::string> CommandPrompt(std::uint16_t id);

// The directory of the running program (no trailing slash).
std::string ProgramDirectory();

}  // namespace qv::gui
