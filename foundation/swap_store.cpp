// VMEM: the swap store (see swap_store.h).
#include "foundation/swap_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/collection.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/semaphore.h"

namespace {

VMEM* g_store = nullptr;

ERRREC* vmem_error(std::uint32_t code) { return EH_New(code, nullptr, nullptr); }
// The text is an argument of a fixed format, so a percent sign in a path is not read as a
// conversion.
ERRREC* vmem_error(std::uint32_t code, const char* text) {
  return EH_New(code, nullptr, "%s", text);
}

// Holds the store's lock for a scope (waits without time limit).
class Locked {
 public:
  explicit Locked(VMEM* store) : store_(store) {
    if (ERRREC* e = SEMA_Wait(store_->lock, -1)) EH_Delete(e);
  }
  ~Locked() {
    if (ERRREC* e = SEMA_Release(store_->lock)) EH_Delete(e);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  VMEM* store_;
};

// The directory a new store starts with: $TMPDIR, else /tmp.
PATH* default_directory() {
  PATH* p = PATH_New(1024);
  PATH_SetNameSpace(p, 2);
  if (PATH_SetText(p, qv::temp_directory().c_str()) != 0) PATH_SetText(p, "/tmp");
  return p;
}

// Index of the entry with this handle, or count when none.
std::uint32_t find_entry(VMEM* store, std::uint16_t handle, VMEM_ENTRY* entry) {
  // The count doubles as the not-found result, so callers compare with it before they use the
  // entry, which the search overwrites as it goes. Handle 0 is refused because it would match a
  // freed entry.
  std::uint32_t n = store->entries->count;
  if (handle == 0) return n;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (ERRREC* e = CL_Get(store->entries, i, entry)) {
      EH_Delete(e);
      return n;
    }
    if (entry->handle == handle) return i;
  }
  return n;
}

// The next handle: the counter plus one, never 0, and once the counter has
// come round never a handle that still belongs to a live entry.
std::uint16_t next_handle(VMEM* store) {
  // From 65535 the cast gives 0, so the handle becomes 1 and wrapped is set; from then on each
  // candidate is looked up. The loop ends only because callers have a free table place, which
  // leaves at most 65534 live entries for 65535 possible handles.
  for (;;) {
    std::uint16_t h = static_cast<std::uint16_t>(store->handleCounter + 1);
    if (h == 0) {
      h = 1;
      store->wrapped = true;
    }
    store->handleCounter = h;
    VMEM_ENTRY e;
    if (!store->wrapped || find_entry(store, h, &e) == store->entries->count) return h;
  }
}

// Moves exactly n bytes between the file and memory; false on an error or
// an early end.
template <class Io, class Ptr>
bool transfer(Io io, int fd, Ptr p, std::size_t n) {
  // One call may move fewer bytes than asked: if 4 of 10 arrive, the next call asks for the other
  // 6. A signal's interruption is retried, and a result of 0 counts as failure, which also keeps
  // the loop from spinning.
  while (n > 0) {
    ssize_t done = io(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// The seek and the transfer share the descriptor's one file position, so the caller must hold the
// store's lock across both.
ERRREC* write_at(VMEM* store, std::uint32_t offset, const void* data, std::uint16_t length) {
  if (::lseek(store->fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return vmem_error(VMEM_ERR_SEEK, store->swapFilePath);
  ++store->writes;
  if (!transfer(::write, store->fd, static_cast<const std::uint8_t*>(data), length))
    return vmem_error(VMEM_ERR_WRITE, store->swapFilePath);
  return nullptr;
}

// Makes the swap file in the store's directory, keeping the descriptor that
// created it; the file is locked so that no other opener shares it.
ERRREC* open_swap_file(VMEM* store) {
  // The clone is what becomes the file's path, so the store's directory stays as it was.
  qv::PathPtr dir(PATH_Clone(store->directory.get()));
  int fd = -1;
  if (qv::create_temp_file(dir.get(), nullptr, &fd) != 0) {
    return vmem_error(VMEM_ERR_OPEN, qv::path_full_text(store->directory.get()));
  }
  std::string linux_path;
  bool ok = qv::path_to_linux(dir.get(), &linux_path) == 0 &&
            linux_path.size() < sizeof store->swapFilePath;
  // Start and length of 0 cover the whole file however far it grows. The lock belongs to the open
  // file description, so closing another descriptor of the same file does not drop it.
  struct flock lk = {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  if (ok && ::fcntl(fd, F_OFD_SETLK, &lk) != 0) ok = false;
  if (!ok) {
    // A path longer than the field holds is refused, and the file removed.
    if (!linux_path.empty()) ::unlink(linux_path.c_str());
    ::close(fd);
    return vmem_error(VMEM_ERR_OPEN, qv::path_full_text(dir.get()));
  }
  std::memcpy(store->swapFilePath, linux_path.c_str(), linux_path.size() + 1);
  store->fd = fd;
  store->open = 1;
  return nullptr;
}

void end_store() {
  VMEM* s = g_store;
  if (!s) return;
  g_store = nullptr;
  if (s->open) {
    ::close(s->fd);
    ::unlink(s->swapFilePath);
  }
  CL_Delete(s->entries);
  SEMA_Delete(s->lock);
  // The store was built by placement new in MEM_Alloc memory, so its destructor, which frees the
  // directory, is called by hand.
  s->~VMEM();
  MEM_Free(s);
}

}  // namespace

VMEM* VMEM_Acquire() {
  if (!g_store) {
    ERRREC* err = nullptr;
    SEMA* lock = SEMA_New(1, &err);
    if (err) {
      EH_Delete(err);
      SEMA_Delete(lock);
      return nullptr;
    }
    auto* s = new (MEM_Alloc(sizeof(VMEM))) VMEM();
    s->lock = lock;
    s->entries = CL_New(65535, 20, sizeof(VMEM_ENTRY));
    s->directory.reset(default_directory());
    g_store = s;
  }
  ++g_store->references;
  return g_store;
}

void VMEM_Release() {
  if (!g_store) return;
  if (--g_store->references <= 0) end_store();
}

void VMEM_Shutdown() { end_store(); }

void VMEM_SetDirectory(PATH* directory) {
  // The swap file never goes to the working or the root directory.
  if (g_store && !g_store->open && directory && qv::is_private_directory(directory)) {
    g_store->directory.reset(directory);
    return;
  }
  PATH_Delete(directory);
}

ERRREC* VMEM_Write(VMEM* store, const void* data, std::uint16_t length, std::uint16_t* handle) {
  Locked hold(store);
  VMEM_ENTRY entry;
  if (*handle != 0) {
    std::uint32_t i = find_entry(store, *handle, &entry);
    if (i == store->entries->count) return vmem_error(VMEM_ERR_BAD_HANDLE);
    // The reserved space sets the limit, not the present length: a blob written with 100 bytes may
    // shrink to 40 and grow back to 100, but 101 is refused.
    if (length > entry.capacity) return vmem_error(VMEM_ERR_TOO_LONG);
    if (ERRREC* e = write_at(store, entry.offset, data, length)) return e;
    entry.length = length;
    return CL_Replace(store->entries, i, &entry);
  }
  if (store->freedEntries > 0) {
    for (std::uint32_t i = 0; i < store->entries->count; ++i) {
      if (ERRREC* e = CL_Get(store->entries, i, &entry)) return e;
      // A reused entry keeps its full capacity: 100 bytes put into a 300-byte space leave room for
      // a later rewrite of up to 300.
      if (entry.handle != 0 || entry.capacity < length) continue;
      if (ERRREC* e = write_at(store, entry.offset, data, length)) return e;
      --store->freedEntries;
      entry.length = length;
      entry.handle = next_handle(store);
      *handle = entry.handle;
      return CL_Replace(store->entries, i, &entry);
    }
  }
  if (!store->open) {
    if (ERRREC* e = open_swap_file(store)) return e;
  }
  off_t end = ::lseek(store->fd, 0, SEEK_END);
  // Offsets are kept in 32 bits, so the blob must end by 4294967295: with 100 bytes, the last end
  // accepted is 4294967195.
  if (end < 0 || end > static_cast<off_t>(UINT32_MAX) - length)
    return vmem_error(VMEM_ERR_SEEK, store->swapFilePath);
  // Checked before next_handle, whose search would not end if all 65535 handles were live.
  if (store->entries->count >= store->entries->limit) return vmem_error(VMEM_ERR_TABLE_FULL);
  if (ERRREC* e = write_at(store, static_cast<std::uint32_t>(end), data, length)) return e;
  entry = VMEM_ENTRY{next_handle(store), length, length, static_cast<std::uint32_t>(end)};
  if (ERRREC* e = CL_Append(store->entries, &entry)) {
    EH_Delete(e);
    return vmem_error(VMEM_ERR_TABLE_FULL);
  }
  *handle = entry.handle;
  return nullptr;
}

ERRREC* VMEM_Read(VMEM* store, void* buffer, std::uint16_t bufferSize, std::uint16_t handle) {
  Locked hold(store);
  VMEM_ENTRY entry;
  if (find_entry(store, handle, &entry) == store->entries->count)
    return vmem_error(VMEM_ERR_BAD_HANDLE);
  if (entry.length > bufferSize) return vmem_error(VMEM_ERR_TOO_LONG);
  if (::lseek(store->fd, static_cast<off_t>(entry.offset), SEEK_SET) < 0)
    return vmem_error(VMEM_ERR_SEEK, store->swapFilePath);
  ++store->reads;
  if (!transfer(::read, store->fd, static_cast<std::uint8_t*>(buffer), entry.length))
    return vmem_error(VMEM_ERR_READ, store->swapFilePath);
  return nullptr;
}

ERRREC* VMEM_Free(VMEM* store, std::uint16_t* handle) {
  Locked hold(store);
  VMEM_ENTRY entry;
  std::uint32_t i = find_entry(store, *handle, &entry);
  if (i == store->entries->count) return vmem_error(VMEM_ERR_BAD_HANDLE);
  // Offset and capacity stay in the table for a later write, and the file does not shrink. The
  // caller's handle becomes 0, so writing with it again stores a new blob.
  entry.handle = 0;
  if (ERRREC* e = CL_Replace(store->entries, i, &entry)) return e;
  ++store->freedEntries;
  *handle = 0;
  return nullptr;
}
