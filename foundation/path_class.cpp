// Path and resource-name classes; see path_class.h.
#include "foundation/path_class.h"

#include <cstring>

// Wraps the PATH functions in classes: the base methods work on whatever record GetPath() hands
// them, while the derived classes decide where that record lives. ZQPath holds it as a member with
// the default capacity, and ZQHeapPath holds one made by PATH_New. Copies and assignments all end
// in PATH_Copy, which keeps the target's buffer size.
void ZQPathBase::Clear() {
  ClearResource();
  ClearPath();
}

void ZQPathBase::ClearPath() { PATH_Truncate(GetPath(), PATH_PART_START); }

// Moving the start offset is enough, since the prefix is whatever lies between it and the path
// part.
void ZQPathBase::ClearResource() { GetPath()->prefix_start = PATH_PART_START; }

// In the reversed name space only the path part is returned, leaf first. Otherwise prefix and path
// part are read as one string straight from the buffer.
const char* ZQPathBase::GetText() {
  PATH* path = GetPath();
  if (path->flags & PATH_REVERSED) return PATH_GetPathText(path);
  return path->buffer + path->prefix_start;
}

std::size_t ZQPathBase::GetTextLength() const {
  return static_cast<std::size_t>(GetPath()->current_end - GetPath()->prefix_start);
}

std::size_t ZQPathBase::GetPathLength() const {
  return static_cast<std::size_t>(GetPath()->current_end - PATH_PART_START);
}

std::size_t ZQPathBase::GetResourceLength() const {
  return static_cast<std::size_t>(PATH_PART_START - GetPath()->prefix_start);
}

// Includes the byte for the closing NUL: an empty default path gives 1025, of which 1024 can hold
// characters.
std::size_t ZQPathBase::GetFreeSpace() const {
  return static_cast<std::size_t>(GetPath()->buffer_size - GetPath()->current_end);
}

bool ZQPathBase::IsParentRelative() const {
  const char* part = GetPath()->buffer + PATH_PART_START;
  return part[0] == '.' && part[1] == '.';
}

bool ZQPathBase::HasWildcards() const { return std::strpbrk(GetFileName(), "*?") != nullptr; }

int ZQPathBase::SetResource(const ZQResourceName& name) {
  return PATH_SetResource(GetPath(), name.GetRecord());
}

std::uint32_t ZQPathBase::GetResource(ZQResourceName& name) const {
  return PATH_GetResource(GetPath(), name.GetRecord());
}

int ZQPathBase::CompareResource(const ZQResourceName& name) const {
  return PATH_CompareResource(GetPath(), name.GetRecord());
}

ZQPath::ZQPath() { PATH_Init(&path_, PATH_DEFAULT_CAPACITY); }

// Without this constructor the language would supply one that copies the pointers, and both
// objects would free the same buffer.
ZQPath::ZQPath(const ZQPath& other) : ZQPath(static_cast<const ZQPathBase&>(other)) {}

ZQPath::ZQPath(const ZQPathBase& other) : ZQPathBase() {
  // The record needs its own buffer before PATH_Copy can fill it. A source that doesn't fit leaves
  // the new path empty.
  PATH_Init(&path_, PATH_DEFAULT_CAPACITY);
  (void)PATH_Copy(other.GetPath(), &path_);
}

ZQPath::ZQPath(const PATH* other) : ZQPathBase() {
  PATH_Init(&path_, PATH_DEFAULT_CAPACITY);
  (void)PATH_Copy(other, &path_);
}

ZQPath::~ZQPath() { PATH_Destroy(&path_); }

ZQPath& ZQPath::operator=(const ZQPath& other) {
  return *this = static_cast<const ZQPathBase&>(other);
}

ZQPath& ZQPath::operator=(const ZQPathBase& other) { return *this = other.GetPath(); }

ZQPath& ZQPath::operator=(const PATH* other) {
  if (other != &path_) (void)PATH_Copy(other, &path_);
  return *this;
}

ZQHeapPath::ZQHeapPath(std::uint16_t capacity) : path_(PATH_New(capacity)) {}

ZQHeapPath::ZQHeapPath(const ZQHeapPath& other)
    : ZQHeapPath(static_cast<const ZQPathBase&>(other)) {}

// The other object's buffer size serves as the capacity, and PATH_Init adds its 82 bytes on top,
// up to its limit.
ZQHeapPath::ZQHeapPath(const ZQPathBase& other)
    : ZQPathBase(), path_(PATH_New(other.GetBufferSize())) {
  (void)PATH_Copy(other.GetPath(), path_.get());
}

ZQHeapPath::~ZQHeapPath() = default;

ZQHeapPath& ZQHeapPath::operator=(const ZQHeapPath& other) {
  return *this = static_cast<const ZQPathBase&>(other);
}

ZQHeapPath& ZQHeapPath::operator=(const ZQPathBase& other) {
  if (other.GetPath() != path_.get()) (void)PATH_Copy(other.GetPath(), path_.get());
  return *this;
}
