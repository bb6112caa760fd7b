// kestrin: the scratch memory and scratch pads (contract in scratch_memory.h).
#include "scsi/scratch_memory.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/byte_codec.h"
#include "platform/os/shared_memory.h"

namespace {

// Serialises the attach and detach inside this process and guards g_tried. Exclusion between
// processes comes from the area's own lock, which can only be taken once the attach has succeeded.
std::mutex g_attach;
// Set before the attach is tried, so a failed attach is not repeated on each call. SMEM_Detach
// clears it.
bool g_tried = false;

qv::os::SharedMemory& area() {
  static qv::os::SharedMemory memory;  // detached when the process ends
  return memory;
}

std::uint8_t* base() {
  std::lock_guard<std::mutex> guard(g_attach);
  qv::os::SharedMemory& memory = area();
  if (!memory.attached() && !g_tried) {
    g_tried = true;
    bool created = false;
    std::string error;
    // Only the process whose attach made the area formats it. Formatting an area that already
    // existed would wipe the pads of the other processes.
    if (memory.attach(SMEM_NAME, SMEM_SIZE, &created, &error) && created) {
      memory.lock();
      SMEM_Format();
      memory.unlock();
    }
  }
  return memory.data();
}

// The offset of block inside the area, or -1 when it is not a header that
// lies wholly inside it with a sound length.
std::int64_t sound_offset(const std::uint8_t* block) {
  const std::uint8_t* b = area().data();
  if (!b || !block || block < b) return -1;
  const std::int64_t at = block - b;
  // The header must fit before its length field may be read. The sums are 64-bit, so a damaged
  // length near the 32-bit limit cannot wrap past the second check.
  if (at + SMEM_HEADER > SMEM_SIZE) return -1;
  const std::int32_t length = SMEM_BlockLength(block);
  if (length < 0 || at + SMEM_HEADER + length > SMEM_SIZE) return -1;
  return at;
}

// Holds the area's lock for one scope. base() runs first because there is no lock to take before
// the attach. If it fails, neither lock nor unlock is called and ok() is false.
class Locked {
 public:
  Locked() : ok_(base() != nullptr) {
    if (ok_) area().lock();
  }
  ~Locked() {
    if (ok_) area().unlock();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace

std::uint32_t SMEM_Size() { return SMEM_SIZE; }

std::uint8_t* SMEM_Base() { return base(); }
// Attaches first: the lock of an area not yet attached would be the
// attach's own.
void SMEM_Lock() {
  if (base()) area().lock();
}
void SMEM_Unlock() {
  if (area().attached()) area().unlock();
}

void SMEM_Detach() {
  std::lock_guard<std::mutex> guard(g_attach);
  area().detach();
  // Lets the next base() try again, even after an attach that failed.
  g_tried = false;
}

std::int16_t SMEM_BlockKey(const std::uint8_t* block) {
  return static_cast<std::int16_t>(qv::get_le16(block));
}

std::int32_t SMEM_BlockLength(const std::uint8_t* block) {
  return static_cast<std::int32_t>(qv::get_le32(block + 4));
}

void SMEM_Format() {
  // Uses area() rather than SMEM_Base(): base() calls this while holding g_attach, which is not
  // recursive, so going through it would deadlock.
  std::uint8_t* b = area().data();
  if (!b) return;
  qv::put_le16(b, static_cast<std::uint16_t>(SMEM_FREE_KEY));
  qv::put_le16(b + 2, 0);
  // One free block covers the whole area: 17521 - 8 = 17513 data bytes.
  qv::put_le32(b + 4, SMEM_SIZE - SMEM_HEADER);
}

std::uint8_t* SMEM_NextBlock(std::uint8_t* block) {
  const std::int64_t at = sound_offset(block);
  if (at < 0) return nullptr;
  const std::int64_t next = at + SMEM_HEADER + SMEM_BlockLength(block);
  if (next + SMEM_HEADER > SMEM_SIZE) return nullptr;
  return area().data() + next;
}

// The wanted key is compared before the free key, so a search for SMEM_FREE_KEY finds the free
// block. Any other search ends there with null, since nothing follows it.
std::uint8_t* SMEM_FindBlock(std::int16_t key) {
  std::uint8_t* block = area().data();
  while (block && sound_offset(block) >= 0) {
    const std::int16_t k = SMEM_BlockKey(block);
    if (k == key) return block;
    if (k == SMEM_FREE_KEY) return nullptr;
    block = SMEM_NextBlock(block);
  }
  return nullptr;
}

// The caller passes the free block and has checked that it holds length bytes. A remainder becomes
// the new free block only if it can hold a header and one data byte. With 100 bytes free, a claim
// of 91 leaves a free block of 1 byte. A claim of 92 would leave just 8, so the pad keeps all 100
// and the chain has no free block any more.
void SMEM_Claim(std::uint8_t* block, std::int32_t length, std::int16_t key) {
  const std::int32_t free_length = SMEM_BlockLength(block);
  qv::put_le16(block, static_cast<std::uint16_t>(key));
  if (static_cast<std::int64_t>(free_length) - length >=
      static_cast<std::int64_t>(SMEM_HEADER) + 1) {
    qv::put_le32(block + 4, static_cast<std::uint32_t>(length));
    std::uint8_t* rest = block + SMEM_HEADER + length;
    qv::put_le16(rest, static_cast<std::uint16_t>(SMEM_FREE_KEY));
    qv::put_le16(rest + 2, 0);
    qv::put_le32(rest + 4, static_cast<std::uint32_t>(free_length - length - SMEM_HEADER));
  }
}

// Adapter 1, target 3, LUN 2 gives 256 + 24 + 2 = 282. A device without an adapter counts as
// adapter 0. The sum is cut to 16 bits, so adapter 255, target 31, LUN 7 gives 65535, which is -1,
// the free key; add_pad and find_pad refuse it.
std::int16_t SDEV_ScratchPadKey(const SDEV* device) {
  const int adapter = device->adapter ? device->adapter->number : 0;
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(adapter * 256 + device->target * 8 + device->lun));
}

namespace {

// Both under the area's lock.
void* add_pad(std::int16_t key, std::int32_t length) {
  // A pad with the free block's key would break the chain.
  if (length < 0 || key == SMEM_FREE_KEY) return nullptr;
  std::uint8_t* block = SMEM_FindBlock(SMEM_FREE_KEY);
  if (!block || SMEM_BlockLength(block) < length) return nullptr;
  SMEM_Claim(block, length, key);
  std::uint8_t* data = block + SMEM_HEADER;
  // Clears the block's real length, which can exceed the request by up to 8 bytes when SMEM_Claim
  // did not split it.
  std::memset(data, 0, static_cast<std::size_t>(SMEM_BlockLength(block)));
  return data;
}

void* find_pad(std::int16_t key, std::int32_t* length) {
  if (key == SMEM_FREE_KEY) return nullptr;
  std::uint8_t* block = SMEM_FindBlock(key);
  if (!block) return nullptr;
  *length = SMEM_BlockLength(block);
  return block + SMEM_HEADER;
}

}  // namespace

void* SDEV_AddScratchPad(SDEV* device, std::int32_t length) {
  Locked locked;
  return locked.ok() ? add_pad(SDEV_ScratchPadKey(device), length) : nullptr;
}

void* SDEV_ScratchPad(SDEV* device, std::int32_t* length) {
  Locked locked;
  return locked.ok() ? find_pad(SDEV_ScratchPadKey(device), length) : nullptr;
}

// One lookup and addition under one lock: two processes making the pad of
// one device at once end with one pad.
void* SDEV_MakeScratchPad(SDEV* device, std::int32_t length) {
  Locked locked;
  if (!locked.ok()) return nullptr;
  const std::int16_t key = SDEV_ScratchPadKey(device);
  std::int32_t existing = 0;
  // The unlocked helpers are used because SDEV_ScratchPad and SDEV_AddScratchPad would each take
  // the area's lock again.
  if (void* pad = find_pad(key, &existing)) return pad;
  return add_pad(key, length);
}

void SDEV_DeleteScratchPad(SDEV*, void*) {}
