// Path and resource-name classes of the graphical programs: an abstract path
// with one virtual accessor to its PATH (ZQPathBase), a path of capacity 1024
// embedded in the object (ZQPath), a path of any capacity on the heap
// (ZQHeapPath), and a resource name that is itself a RESNAME record
// (ZQResourceName). All behaviour is that of PATH and RESNAME; the classes add
// ownership, copying and a few tests.
//
// Ownership: a ZQPath or ZQHeapPath owns its PATH from construction to
// destruction; assignment copies contents, never ownership. Assigning a path
// whose text does not fit the target leaves the target unchanged.
//
// Threads: as PATH and RESNAME, an object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/local_shares.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"

// Gives PATH and RESNAME a C++ face. A call on a path object goes through the virtual GetPath() to
// find the record and then hands that record to the PATH_ function that does the work, so the
// derived path classes differ mainly in where the record lives. ZQResourceName needs no such step:
// it derives from RESNAME, so its own address is the record that the RESNAME_ functions take. The
// two sides meet where a path's resource is set, read or compared by a ZQResourceName.
class ZQResourceName;

// Holds no data of its own. Its methods work only once a derived object exists, because GetPath()
// is pure virtual; a constructor or destructor of this class must not call them.
class ZQPathBase {
 public:
  // Virtual so that deleting a derived path through a ZQPathBase pointer also runs the destructor
  // that gives up its PATH.
  virtual ~ZQPathBase() = default;
  virtual PATH* GetPath() = 0;
  // Lets const methods share the one virtual accessor. The cast is harmless as long as an override
  // merely returns its pointer, as both below do; an override that changed the object would break
  // the const promise.
  const PATH* GetPath() const { return const_cast<ZQPathBase*>(this)->GetPath(); }

  int SetText(const char* text) { return PATH_SetText(GetPath(), text); }
  int SetPath(const char* text) { return PATH_SetPath(GetPath(), text); }
  void SetRoot() { PATH_SetRoot(GetPath()); }
  int Append(const char* text) { return PATH_Append(GetPath(), text); }
  int Prepend(const char* text) { return PATH_Prepend(GetPath(), text); }

  void SetNameSpace(std::int32_t name_space) { PATH_SetNameSpace(GetPath(), name_space); }
  std::int32_t GetNameSpace() const { return GetPath()->name_space; }
  char GetSeparator() const { return GetPath()->separator; }
  void SetMaxNameLength(std::uint8_t length) { PATH_SetMaxNameLength(GetPath(), length); }
  void SetRejectEmptyNames(int on) { PATH_SetRejectEmptyNames(GetPath(), on); }
  void SetValidator(PATH_VALIDATOR validator, void* data) {
    PATH_SetValidator(GetPath(), validator, data);
  }
  int SetAbsolute() { return PATH_SetAbsolute(GetPath()); }

  // The default size presumes a buffer of PATH_NAME_SIZE bytes. A caller with a smaller buffer
  // must pass its real size; the same holds for RemoveLast and ReplaceLast.
  const char* CutLast(char* name = nullptr, std::size_t name_size = PATH_NAME_SIZE) {
    return PATH_CutLast(GetPath(), name, name_size);
  }
  int CutN(int n) { return PATH_CutN(GetPath(), n); }
  int CutAll() { return PATH_CutAll(GetPath()); }
  const char* RestoreNext() { return PATH_RestoreNext(GetPath()); }
  int Restore(int n) { return PATH_Restore(GetPath(), n); }
  int RestoreAll() { return PATH_RestoreAll(GetPath()); }
  void Commit() { PATH_Commit(GetPath()); }
  const char* RemoveLast(char* name = nullptr, std::size_t name_size = PATH_NAME_SIZE) {
    return PATH_RemoveLast(GetPath(), name, name_size);
  }
  int RemoveN(int n) { return PATH_RemoveN(GetPath(), n); }
  int ReplaceLast(const char* new_name, char* old_name,
                  std::size_t old_name_size = PATH_NAME_SIZE) {
    return PATH_ReplaceLast(GetPath(), new_name, old_name, old_name_size);
  }

  void Clear();
  void ClearPath();
  void ClearResource();

  const char* GetText();
  // Not const, since it hands over the writable record; code that holds only a const path cannot
  // call it.
  const char* GetPathText() { return PATH_GetPathText(GetPath()); }
  const char* GetFileName() const { return PATH_FileName(GetPath()); }
  std::size_t GetTextLength() const;
  std::size_t GetPathLength() const;
  std::size_t GetResourceLength() const;
  std::uint16_t GetEndOffset() const { return GetPath()->current_end; }
  std::uint16_t GetBufferSize() const { return GetPath()->buffer_size; }
  std::size_t GetFreeSpace() const;

  int Depth() const { return PATH_Depth(GetPath()); }
  int IsAbsolute() const { return PATH_IsAbsolute(GetPath()); }
  int ToCountedForm(std::uint8_t* out, std::size_t out_size) const {
    return PATH_ToCountedForm(GetPath(), out, out_size);
  }
  bool HasPath() const { return GetPathLength() != 0; }
  bool HasResource() const { return GetResourceLength() != 0; }
  bool HasResourceAndPath() const { return HasResource() && HasPath(); }
  bool IsParentRelative() const;
  bool HasWildcards() const;

  // Only declared here, like the other methods that take a ZQResourceName: that class is still
  // incomplete at this point, so an inline body could not use it.
  int SetResource(const ZQResourceName& name);
  int SetResourceText(const char* text) { return PATH_SetResourceText(GetPath(), text); }
  int SetPrefixText(const char* text, std::size_t length) {
    return PATH_SetPrefixText(GetPath(), text, length);
  }
  std::uint32_t GetResource(ZQResourceName& name) const;
  int GetResourceText(char* buffer, std::size_t size) const {
    return PATH_GetResourceText(GetPath(), buffer, size);
  }
  void ToUncForm() { PATH_ToUncForm(GetPath()); }

  // Takes the other side by its base, so a ZQPath and a ZQHeapPath compare with each other. The ==
  // and != operators rest on this result, and two paths are equal exactly when PATH_Compare
  // returns 0.
  int Compare(const ZQPathBase& other) const { return PATH_Compare(GetPath(), other.GetPath()); }
  bool operator==(const ZQPathBase& other) const { return Compare(other) == 0; }
  bool operator!=(const ZQPathBase& other) const { return Compare(other) != 0; }
  int ComparePathText(const char* text) const { return PATH_ComparePathText(GetPath(), text); }
  int ComparePrefixText(const char* text) const { return PATH_ComparePrefixText(GetPath(), text); }
  int CompareResource(const ZQResourceName& name) const;
  int Contains(const ZQPathBase& other, int anywhere) const {
    return PATH_Contains(GetPath(), other.GetPath(), anywhere);
  }
  int ContainsText(const char* text, int anywhere) const {
    return PATH_ContainsText(GetPath(), text, anywhere);
  }

 protected:
  ZQPathBase() = default;
  // Copies no path contents, as the base has none. A derived class must copy its PATH itself, and
  // being protected keeps outside code from copying just the base part.
  ZQPathBase(const ZQPathBase&) = default;
  ZQPathBase& operator=(const ZQPathBase&) = default;
};

// A path of capacity 1024 inside the object.
class ZQPath : public ZQPathBase {
 public:
  ZQPath();
  // Needed beside the constructor from ZQPathBase: that one does not count as a copy constructor,
  // so without this the compiler would supply its own, copying path_ member by member. The same
  // goes for the two assignment operators.
  ZQPath(const ZQPath& other);
  ZQPath(const ZQPathBase& other);
  // Explicit, so a raw PATH pointer never turns into a temporary ZQPath unnoticed in a function
  // call.
  explicit ZQPath(const PATH* other);
  ~ZQPath() override;
  ZQPath& operator=(const ZQPath& other);
  ZQPath& operator=(const ZQPathBase& other);
  ZQPath& operator=(const PATH* other);

  // The pointer aims into this object and dies with it. The using line that follows is needed
  // because an override hides the const overload of the same name.
  PATH* GetPath() override { return &path_; }
  using ZQPathBase::GetPath;

 private:
  PATH path_;
};

// A path of any capacity, owned on the heap.
class ZQHeapPath : public ZQPathBase {
 public:
  // Explicit, so a plain number is not taken for a path where one is expected.
  explicit ZQHeapPath(std::uint16_t capacity = PATH_DEFAULT_CAPACITY);
  // Declaring the copy operations and the destructor also keeps the compiler from adding move
  // operations, so a temporary ZQHeapPath is copied as well.
  ZQHeapPath(const ZQHeapPath& other);
  ZQHeapPath(const ZQPathBase& other);
  ~ZQHeapPath() override;
  ZQHeapPath& operator=(const ZQHeapPath& other);
  ZQHeapPath& operator=(const ZQPathBase& other);

  // Lends the pointer only; path_ keeps ownership, so a caller must not free it.
  PATH* GetPath() override { return path_.get(); }
  using ZQPathBase::GetPath;

 private:
  qv::PathPtr path_;
};

// A resource name whose storage is exactly a RESNAME record.
class ZQResourceName : public RESNAME {
 public:
  ZQResourceName() { RESNAME_Init(this); }
  // Zeroes the record and then overwrites all of it, so the case flag is taken over along with
  // kind and text.
  ZQResourceName(const ZQResourceName& other) : RESNAME() {
    RESNAME_Init(this);
    RESNAME_Copy(&other, this);
  }
  ZQResourceName(const RESNAME& other) : RESNAME() {  // NOLINT: converts by design
    RESNAME_Init(this);
    RESNAME_Copy(&other, this);
  }
  ~ZQResourceName() = default;
  // Replaces the target's case flag too. Assigning a name to itself does nothing, because
  // RESNAME_Copy skips equal pointers.
  ZQResourceName& operator=(const ZQResourceName& other) {
    RESNAME_Copy(&other, this);
    return *this;
  }
  ZQResourceName& operator=(const RESNAME& other) {
    RESNAME_Copy(&other, this);
    return *this;
  }

  // Also resets the case flag to 0, so comparisons ignore case again until SetCaseFlag is called.
  void Clear() { RESNAME_Init(this); }
  std::uint32_t Parse(const char* text) { return RESNAME_Parse(this, text); }
  std::uint32_t ParseFromPath(const char* text) { return RESNAME_ParseFromPath(this, text); }
  // The meaning of the arguments depends on kind: server and volume for 1 and 4, volume in second
  // for 2, server, volume and name space for 3, tree, server and volume for 6. Kind 5 is refused;
  // SetDrive builds it.
  int Set(const char* first, const char* second, const char* third, std::uint32_t kind) {
    return RESNAME_Set(this, first, second, third, kind);
  }
  int SetDrive(char letter, const char* label) { return RESNAME_SetDrive(this, letter, label); }
  int SetServer(const char* server) { return RESNAME_SetServer(this, server); }
  int SetVolume(const char* volume) { return RESNAME_SetVolume(this, volume); }
  int SetTree(const char* tree) { return RESNAME_SetTree(this, tree); }
  int SetNameSpace(const char* name_space) { return RESNAME_SetNameSpace(this, name_space); }
  // Parsing and the setters leave this flag alone; Clear and assignment overwrite it.
  void SetCaseFlag(std::uint8_t flag) { case_flag = flag; }

  std::uint32_t GetKind() const { return kind; }
  bool IsSet() const { return kind != 0; }
  // Points into the record, so the text changes with the next change of the name. A kind 6 name
  // still shows its [TREE] part here, unlike in GetTextWithoutTree.
  const char* GetText() const { return text; }
  const char* Text() const { return text; }
  char* GetTextWithoutTree(char* out, std::size_t size = RESNAME_TEXT_SIZE) const {
    return RESNAME_GetText(this, out, size);
  }
  char* GetDisplayText(char* out, std::size_t size = RESNAME_TEXT_SIZE) const {
    return RESNAME_GetDisplayText(this, out, size);
  }
  std::size_t GetLength() const { return RESNAME_GetLength(this); }
  char* GetServer(char* out, std::size_t size = RESNAME_SERVER_SIZE) const {
    return RESNAME_GetServer(this, out, size);
  }
  char* GetVolume(char* out, std::size_t size = RESNAME_VOLUME_SIZE) const {
    return RESNAME_GetVolume(this, out, size);
  }
  char* GetTree(char* out, std::size_t size = RESNAME_TREE_SIZE) const {
    return RESNAME_GetTree(this, out, size);
  }
  // The result starts with the comma, such as ",1A", which is why the default size is 14: comma,
  // 12 characters and NUL. For other kinds out is not written, so it must hold something valid
  // beforehand.
  char* GetNameSpace(char* out, std::size_t size = RESNAME_NAMESPACE_SIZE) const {
    return RESNAME_GetNameSpace(this, out, size);
  }
  const char* GetVolumePosition() const { return RESNAME_GetVolumePosition(this); }

  // The case flag of this object decides, not that of other; with differing flags, a == b and b ==
  // a can disagree.
  int Compare(const RESNAME& other) const { return RESNAME_Compare(this, &other); }
  bool operator==(const RESNAME& other) const { return Compare(other) == 0; }
  bool operator!=(const RESNAME& other) const { return Compare(other) != 0; }
  int CompareText(const char* other) const { return RESNAME_CompareText(this, other); }
  int CompareServer(const char* server) const { return RESNAME_CompareServer(this, server); }
  int CompareVolume(const char* volume) const { return RESNAME_CompareVolume(this, volume); }
  int SameResource(const RESNAME& other) const { return RESNAME_SameResource(this, &other); }

  RESNAME* GetRecord() { return this; }
  const RESNAME* GetRecord() const { return this; }
};

// Guards the assumption that a ZQResourceName can be used wherever a RESNAME is expected, also in
// arrays. A new field or a virtual method would break it.
static_assert(sizeof(ZQResourceName) == sizeof(RESNAME));
