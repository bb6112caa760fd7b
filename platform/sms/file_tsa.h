// The file-system target service agent: serves the storage-management
// interface (tsa.h) for directory trees of this machine, the resources of
// its settings (tsa_config.h). It runs in process (FileTsaProvider) and
// inside the agent daemon qv-tsa (tsa_daemon.h).
//
// Logins: a connection to the target service is accepted only for a
// configured user whose secret matches the stored hash; anything else is
// kTsaErrLoginFailed. Every other operation needs a login.
//
// Name space: one, type kFsNameSpace ("UNIX"), case-sensitive UTF-8, first
// separator ":" (after the resource name) and second separator "/". Names
// handed out are "RESOURCE:dir/dir/name", a directory with a trailing "/";
// the resource root is "RESOURCE:". A name read from a list or from a data
// set's header is resolved beneath its resource's root only
// (confined_path.h). A name whose resource part is not a resource of this
// agent (the source volume of a backup) is taken beneath the resource last
// named to the agent (resource information, name spaces or a scan).
//
// Scans: depth first, the start data set itself first, then the entries of
// each directory in byte order of their names. Symbolic links and special
// files are not data sets and are passed over. The scan information record
// (64 bytes, little-endian):
// | offset | size | field |
// |---|---|---|
// | 0 | 2 | record size, 64 |
// | 2 | 4 | attributes: 0x01 read-only (no write bit), 0x10 directory |
// | 6 | 8 | data size in bytes |
// | 14 | 4 | mode bits |
// | 18 | 4 | owner user id |
// | 22 | 4 | owner group id |
// | 26 | 1 | 1 for a parent (a directory), else 0 |
// | 27 | 1 | 0 |
// | 28 | 4 | access time, DOS date-time (local time) |
// | 32 | 4 | status-change time, DOS date-time |
// | 36 | 4 | 0 |
// | 40 | 4 | modification time, DOS date-time |
// | 44 | 8 | modification time, seconds since 1970 (signed) |
// | 52 | 4 | modification time, nanoseconds |
// | 56 | 8 | 0 |
//
// Restores: a data set opened for restore takes its name from the open's
// name list or, when none is given, from the name fields of the header that
// is written into it; with a parent handle only the name's last component
// counts and the item is made in the parent's directory. Open modes (low
// 7 bits; bit 0x80 is accepted and ignored): 1 replace, 2 create only (an
// existing file kTsaErrExists, an existing directory
// kTsaErrDirectoryPresent), 3 open or create (directories; a file as 1),
// 4 replace only when the existing item is older than the data set's time.
// A file's data goes to a new file in the target's directory that has no
// name yet (O_TMPFILE), or, where the file system or the process's rights
// do not allow that, a temporary name; at the close the times and the
// read-only attribute are applied and the file gets its name: a new name at
// once, over an existing item through a temporary name and a rename (mode 4
// decides only then, and discards the new file when the existing item is
// not older). A file is made with its final mode (0666 less the umask, less
// the write bits when read-only) when its attributes come before its data.
// The directory of the last item made stays open for the next one; before
// it is used again it must still be the same directory at the same name
// (else it is opened anew beneath the root). A directory's
// times are applied at its close, after its children. A failed write
// (disk full: kTsaErrWriteFailed) removes the temporary file and leaves the
// target as it was.
//
// The stream written (SIDF fields; platform/sidf): fields 0x0C, 0x0E,
// 0x81EFFC (header begins: directory, directory stamp, resource root),
// 0x50 or 0x81F0FD non-zero (a directory), 17/39/40/18 (a name: type,
// positions, separators, text), 0x62 and 0x81F2F7 (modification time, DOS
// date-time), 0x64 and 0x74 (modification time, ECMA-167 timestamp and 4
// zero bytes; taken before a DOS time), 41 (attributes: bit 0 read-only) and
// kFsDataField (file data, any number of fields, appended); other fields
// are passed over.
//
// A request that does not fit the state of its set is refused with the
// agent's own code: a child whose parent was closed (kTsaErrBadHandle), a
// child of a set made as a file (kTsaErrNotParent), a directory field for a
// set made as a file (kTsaErrBadStream). One agent holds at most 512 open
// data sets and 64 scans, and 4 MiB of incomplete fields across its sets
// (kTsaErrTooMany; the write that goes over fails its set).
//
// Closes answered later (CloseDataSetLater) may be done by the agent's own
// threads (set_workers; FileTsaProvider's agents have
// tsa_file_workers()): the bytes of a file of at most kHeldFileBytes wait
// with its set until its close, and the file is then made, written, given
// its times and its name on one of these threads while the caller goes on
// with its next data sets; a larger file (written as its bytes come) is
// finished there. Several files are made at once, and what a later call
// could see of them is done first:
// - any call other than an open, a write, a close answered later or taking
//   the answers waits for every file still being made (a create-only open
//   too: it looks at the target);
// - a directory's close waits for everything queued before it, so that
//   its times are set after its contents, and so does a file with the name
//   of one still being made or in a directory whose close is queued;
// - an item made on the caller's thread with such a name, or in such a
//   directory, waits for everything queued.
// The answers are given in the order of the closes. The directory a file is
// made in is found beneath the resource's root on the caller's thread, as
// for every other data set; a failure of a file's open or data comes back
// from its close. Memory a job holds is freed on the caller's thread.
//
// Directories are made on the caller's thread, when their header is
// written. (Made on the threads, with their answers later, a restore of
// many small directories was no faster: the threads became the bound;
// docs/restore.md says how it was built and measured.)
//
// Threads: one thread uses a FileTsa at a time; FileTsaProvider may be
// called from several.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sms/target_global.h"
#include "platform/sms/tsa.h"
#include "platform/sms/tsa_config.h"

namespace qv::sms {

inline constexpr std::uint32_t kFsNameSpace = 2;
inline constexpr const char* kFsNameSpaceName = "UNIX";
inline constexpr std::uint32_t kResourceNameSpace = 0xFFFFFFFEu;  // -2: resource names
inline constexpr std::uint32_t kFsDataField = 0x81EFF0;
inline constexpr std::size_t kScanInfoSize = 64;

// Test seam: the write call under every file write of restores.
using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t count);
WriteFunction set_tsa_write_function(WriteFunction write);
// Test seam: false makes every new file under a temporary name, as where
// the file system or the process's rights allow no unnamed file. Returns the
// previous setting.
bool set_tsa_unnamed_files(bool allowed);

// The most bytes of a file that wait with its set for the close when the
// agent has threads of its own.
inline constexpr std::size_t kHeldFileBytes = 64 * 1024;
// The threads of the agents FileTsaProvider makes (set_workers); returns
// the previous number. 0: every call is done on the caller's thread.
unsigned set_tsa_file_workers(unsigned workers);
unsigned tsa_file_workers();

// True when the stream's field id with its value makes the data set it
// stands in a directory (a directory, stamp or resource-root header; a
// non-zero 0x50 or 0x81F0FD).
bool fs_field_marks_directory(std::uint32_t id, const std::uint8_t* value, std::uint64_t size);

// Builds a one-entry name list (malloc'ed) of the agent's name space for
// "resource:components" (trailing "/" when directory).
std::uint8_t* build_fs_name_list(const std::string& resource,
                                 const std::vector<std::string>& components, bool directory);

class FileTsa : public Tsa {
 public:
  explicit FileTsa(TsaConfig config);
  ~FileTsa() override;
  FileTsa(const FileTsa&) = delete;
  FileTsa& operator=(const FileTsa&) = delete;

  const std::string& name() const { return config_.tsa_name; }

  std::int32_t BuildResourceList() override;
  std::int32_t CloseDataSet(std::uint32_t* handle) override;
  std::int32_t ConnectToTargetService(const char* target_service, const char* user,
                                      const std::uint8_t* password) override;
  std::int32_t GetErrorText(std::int32_t code, char* buffer) override;
  std::int32_t DeleteDataSet(std::uint32_t sequence) override;
  std::int32_t ListTSResources(SMNAMENODE** out) override;
  std::int32_t ListTargetServices(const char* pattern, SMNAMENODE** out) override;
  std::int32_t GetNameSpaceTypeInfo(std::uint32_t name_space, std::uint16_t* reversed,
                                    SMSTRING** first_separator,
                                    SMSTRING** second_separator) override;
  std::int32_t OpenDataSetForRestore(std::uint32_t parent, const SMNAMELIST* names,
                                     std::uint32_t mode, std::uint32_t* handle) override;
  std::int32_t ReleaseTargetService() override;
  std::int32_t ReturnToParent(std::uint32_t* sequence) override;
  std::int32_t ScanDataSetBegin(const SMNAMELIST* start, const void* scan_control,
                                const void* selection, std::uint32_t* sequence,
                                std::uint8_t** scan_info, SMNAMELIST** names) override;
  std::int32_t ScanDataSetEnd(std::uint32_t* sequence, std::uint8_t** scan_info,
                              SMNAMELIST** names) override;
  std::int32_t ScanSupportedNameSpaces(std::uint32_t* sequence, const char* resource,
                                       std::uint32_t* name_space, char* name) override;
  std::int32_t ScanNextDataSet(std::uint32_t* sequence, std::uint8_t** scan_info,
                               SMNAMELIST** names) override;
  std::int32_t PrepareRestore(std::uint32_t a, std::uint32_t b, std::uint32_t c) override;
  std::int32_t GetTargetResourceInfo(const char* resource, std::uint16_t* block_size,
                                     std::uint32_t* total_blocks, std::uint32_t* free_blocks,
                                     std::uint32_t* fourth, std::uint32_t* reclaimable_blocks,
                                     std::uint32_t* sixth, std::uint32_t* seventh,
                                     std::uint32_t* eighth, std::uint32_t* ninth) override;
  std::int32_t GetTargetServiceType(const char* target_service, char* type, char* version) override;
  std::int32_t GetUnsupportedOptions(std::uint32_t* backup_options,
                                     std::uint32_t* restore_options) override;
  std::int32_t WriteDataSet(std::uint32_t handle, std::uint32_t count,
                            const std::uint8_t* data) override;
  void CloseDataSetLater(std::uint32_t* handle, std::uint64_t ticket) override;
  void TakeClosed(bool wait, std::vector<ClosedSet>* out) override;

  // The threads that finish closes answered later (0: none, every call on
  // the caller's thread). Set before the first data set is opened.
  void set_workers(unsigned workers);
  // Test seam: the number the next handle is to have (numbering passes over
  // 0, the link's "last opened" handle and handles still in use).
  void set_next_handle(std::uint32_t next) { next_handle_ = next; }

  struct Resource;
  struct Scan;
  struct OpenSet;
  struct Dir;
  struct DirCache;
  struct Pool;

 private:
  std::int32_t need_login() const;
  // The handle of a new scan or data set.
  std::uint32_t new_handle();
  std::int32_t find_resource(std::string_view name, Resource** out);
  // leaf_only: only the last component is kept (all are checked).
  std::int32_t parse_name(const std::uint8_t* list, bool* any, Resource** res,
                          std::vector<std::string>* components, bool leaf_only = false);
  std::int32_t resolve_text(std::uint32_t type, std::string_view text, Resource** res,
                            std::vector<std::string>* components, bool leaf_only = false);
  std::int32_t emit(Scan& scan, std::uint8_t** scan_info, SMNAMELIST** names);
  std::int32_t advance(Scan& scan);
  std::int32_t consume(OpenSet& set, const std::uint8_t* data, std::size_t count);
  std::int32_t handle_field(OpenSet& set, std::uint32_t id, const std::uint8_t* value,
                            std::uint64_t size);
  // Makes the set's item (make: else only finds the directory it is to be
  // made in).
  std::int32_t materialize(OpenSet& set, bool as_directory, bool make = true);
  // Writes the bytes to the set's file; a failure discards it.
  std::int32_t write_all(OpenSet& set, const std::uint8_t* data, std::size_t count);
  // Waits for every file the threads still make; the answers of their
  // closes are kept in order.
  void settle();
  // Notes the directory's device and inode; false when they cannot be
  // had (errno).
  bool identify(Dir& dir);
  // Whether what the threads still do must be done before the item of
  // this name is made in dir: a file of the name, the directory's close.
  bool in_flight(Dir& dir, const std::string& leaf);
  // The work of a close answered later, on one of the threads.
  std::int32_t finish_later(OpenSet& set) noexcept;
  // A thread's loop.
  void work();
  // With the pool's lock: hands the answers of the oldest jobs done on.
  void answered();
  // With the pool's lock: waits until no more than undone jobs are left to
  // do, or the oldest is done.
  void wait_for_jobs(std::unique_lock<std::mutex>& lock, std::size_t undone);
  std::int32_t parent_dir(Resource* res, const std::vector<std::string>& path,
                          std::shared_ptr<Dir>* out, bool* cached);
  void remember_dir(Resource* res, const std::vector<std::string>& path, std::size_t count,
                    const std::shared_ptr<Dir>& dir);
  std::int32_t make_directory(OpenSet& set);
  std::int32_t make_file(OpenSet& set);
  std::int32_t link_temp(OpenSet& set, int fd);
  std::int32_t finish(OpenSet& set);
  void discard(OpenSet& set);

  TsaConfig config_;
  std::vector<std::unique_ptr<Resource>> resources_;
  Resource* current_ = nullptr;
  bool logged_in_ = false;
  std::uint32_t next_handle_ = 1;
  std::map<std::uint32_t, std::unique_ptr<Scan>> scans_;
  std::map<std::uint32_t, std::unique_ptr<OpenSet>> sets_;
  mode_t umask_ = 022;
  std::unique_ptr<DirCache> last_dir_;
  pid_t pid_ = 0;
  std::atomic<unsigned> named_files_left_{0};
  std::unique_ptr<Pool> pool_;
};

// Serves the agent of the settings file in process: connects it by its
// full name, lists it, and lists this machine as the one SMDR.
class FileTsaProvider : public TsaProvider {
 public:
  FileTsaProvider() = default;
  explicit FileTsaProvider(TsaConfig config) : config_(std::move(config)), fixed_(true) {}
  std::int32_t Connect(const char* tsa_name, Tsa** out) override;
  std::int32_t ListTsas(const char* pattern, SMNAMENODE** out) override;
  std::int32_t ListSmdrs(const char* pattern, SMNAMENODE** out) override;

 private:
  std::int32_t config(TsaConfig* out);
  std::mutex mutex_;
  TsaConfig config_;
  bool fixed_ = false;
};

}  // namespace qv::sms
