/*
 * Loads a resource module from a shared library or from memory and answers lookups in it. Opening
 * finds the blob and has ReadIndex build a map from key to payload view; a Load call then finds
 * the view through Payload and decodes it afresh, so results are independent copies. The views
 * point into the mapped library or into owned_, so one of these must stay in place for the
 * module's whole life. The free functions at the end go through the process-wide g_current.
 */
#include "platform/gui/resource_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace qv::gui {

namespace {
// Destroying a module does not reset this pointer, so call SetCurrentResources with null or
// another module before the current one goes away.
ResourceModule* g_current = nullptr;
}

ResourceModule::~ResourceModule() {
  // The views may point into the library's data, which dlclose can unmap, so they go first. A
  // module made by FromBlob has no handle to close.
  index_.clear();
  if (handle_) dlclose(handle_);
}

std::unique_ptr<ResourceModule> ResourceModule::Open(const std::string& full_path,
                                                     std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<ResourceModule> {
    if (error) *error = "resource module " + full_path + ": " + why;
    return nullptr;
  };
  // A path without a slash would make the loader search the library path.
  if (full_path.empty() || full_path[0] != '/') return fail("not an absolute path");
  // Checked before dlopen so that a missing or unreadable file is reported with the system's own
  // error text.
  if (access(full_path.c_str(), R_OK) != 0) return fail(std::strerror(errno));
  void* handle = dlopen(full_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when called, so the result is kept rather than fetched twice.
    const char* why = dlerror();
    return fail(why ? why : "cannot be loaded");
  }
  std::unique_ptr<ResourceModule> m(new ResourceModule);
  // From here on the module owns the handle, so each failing return below also closes the library
  // through the destructor.
  m->handle_ = handle;
  m->path_ = full_path;
  const auto* data = static_cast<const std::uint8_t*>(dlsym(handle, "qv_resource_module"));
  const auto* size = static_cast<const std::uint32_t*>(dlsym(handle, "qv_resource_module_size"));
  if (!data || !size) return fail("holds no resources");
  std::string why;
  if (!m->ReadIndex(std::span<const std::uint8_t>(data, *size), &why)) return fail(why);
  return m;
}

std::unique_ptr<ResourceModule> ResourceModule::OpenBesideProgram(const std::string& file_name,
                                                                  std::string* error) {
  // A name such as "../x.so" would lead out of the program's directory once joined to it.
  if (file_name.find('/') != std::string::npos) {
    if (error) *error = "resource module " + file_name + ": not a file name";
    return nullptr;
  }
  std::string dir = ProgramDirectory();
  if (dir.empty()) {
    if (error) *error = "resource module " + file_name + ": the program's directory is unknown";
    return nullptr;
  }
  return Open(dir + "/" + file_name, error);
}

std::unique_ptr<ResourceModule> ResourceModule::FromBlob(std::vector<std::uint8_t> blob,
                                                         std::string* error) {
  std::unique_ptr<ResourceModule> m(new ResourceModule);
  // The blob must be moved in before ReadIndex, because the index keeps views into owned_.
  m->owned_ = std::move(blob);
  m->path_ = "(memory)";
  std::string why;
  if (!m->ReadIndex(m->owned_, &why)) {
    if (error) *error = "resource module: " + why;
    return nullptr;
  }
  return m;
}

bool ResourceModule::ReadIndex(std::span<const std::uint8_t> blob, std::string* error) {
  auto index = DecodeBlobIndex(blob, error);
  if (!index) return false;
  index_ = std::move(*index);
  return true;
}

std::optional<std::span<const std::uint8_t>> ResourceModule::Payload(
    ResourceKind kind, const ResourceName& name) const {
  auto it = index_.find(ResourceKey{kind, name});
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// Tells only that the key exists; the matching Load call can still return nullopt if the payload
// is damaged.
bool ResourceModule::Has(ResourceKind kind, const ResourceName& name) const {
  return index_.count(ResourceKey{kind, name}) != 0;
}

namespace {
// Takes its return type from the decoder, which must return an optional. A missing resource and a
// damaged one both come out as nullopt.
template <typename Decode>
auto DecodeIf(const std::optional<std::span<const std::uint8_t>>& payload, Decode decode)
    -> decltype(decode(*payload)) {
  if (!payload) return std::nullopt;
  return decode(*payload);
}
}  // namespace

std::optional<std::string> ResourceModule::LoadString(std::uint16_t id) const {
  return DecodeIf(Payload(ResourceKind::String, id), DecodeString);
}

std::optional<Menu> ResourceModule::LoadMenu(const ResourceName& name) const {
  return DecodeIf(Payload(ResourceKind::Menu, name), DecodeMenu);
}

std::optional<AcceleratorTable> ResourceModule::LoadAccelerators(const ResourceName& name) const {
  return DecodeIf(Payload(ResourceKind::Accelerators, name), DecodeAccelerators);
}

std::optional<DialogTemplate> ResourceModule::LoadDialog(const ResourceName& name) const {
  return DecodeIf(Payload(ResourceKind::Dialog, name), DecodeDialog);
}

std::optional<DialogInit> ResourceModule::LoadDialogInit(const ResourceName& name) const {
  return DecodeIf(Payload(ResourceKind::DialogInit, name), DecodeDialogInit);
}

// Bitmaps, icons and cursors share one payload format, so the caller's kind only selects the index
// entry.
std::optional<Picture> ResourceModule::LoadPicture(ResourceKind kind,
                                                   const ResourceName& name) const {
  return DecodeIf(Payload(kind, name), DecodePicture);
}

std::optional<VersionInfo> ResourceModule::LoadVersion() const {
  return DecodeIf(Payload(ResourceKind::Version, 1), DecodeVersion);
}

std::vector<ResourceName> ResourceModule::Names(ResourceKind kind) const {
  std::vector<ResourceName> names;
  for (const auto& [key, payload] : index_)
    if (key.kind == kind) names.push_back(key.name);
  return names;
}

ResourceModule* CurrentResources() { return g_current; }
void SetCurrentResources(ResourceModule* module) { g_current = module; }

std::optional<std::string> LoadStringResource(std::uint16_t id) {
  if (!g_current) return std::nullopt;
  return g_current->LoadString(id);
}

// "Open a file\nOpen" gives "Open a file"; a string that starts with a newline gives an empty
// prompt, not nullopt.
std::optional<std::string> CommandPrompt(std::uint16_t id) {
  auto s = LoadStringResource(id);
  if (!s) return std::nullopt;
  std::size_t nl = s->find('\n');
  if (nl != std::string::npos) s->resize(nl);
  return s;
}

std::string ProgramDirectory() {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the path is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "/opt/app/prog" gives "/opt/app"; a program directly under the root gives "/" rather than an
  // empty string, which callers take as failure.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace qv::gui
