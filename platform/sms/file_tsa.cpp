#include "platform/sms/file_tsa.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>
#include <unordered_map>

#include "platform/byte_codec.h"
#include "platform/net/net_settings.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sms/confined_path.h"
#include "platform/sms/tsa_errors.h"
#include "platform/sms/tsa_wire.h"

namespace qv::sms {

struct FileTsa::Resource {
  std::string name;  // without a trailing ":"
  std::string root;
  int fd = -1;
  std::atomic<bool> no_unnamed{false};  // its file system makes no unnamed files
};

// An open directory, shared by the data sets made in it and the cache of
// the last directory used.
struct FileTsa::Dir {
  int fd = -1;
  bool owned = true;  // false: a resource's root descriptor
  // Its device and inode, once looked at (files still being made in it
  // are known by them).
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  Dir(int f, bool o) : fd(f), owned(o) {}
  ~Dir() {
    if (owned && fd >= 0) close(fd);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
};

// The directory of the last data set made, by its components beneath the
// resource's root and the inode it had when opened.
struct FileTsa::DirCache {
  Resource* res = nullptr;
  std::vector<std::string> path;
  std::shared_ptr<Dir> dir;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct FileTsa::Scan {
  struct Level {
    int fd = -1;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  Resource* res = nullptr;
  std::vector<Level> stack;
  std::vector<std::string> path;  // the current data set
  struct stat st {};
  bool skip_children = false;
  std::uint8_t* info = nullptr;
  std::uint8_t* names = nullptr;
  ~Scan() {
    for (Level& l : stack)
      if (l.fd >= 0) close(l.fd);
    std::free(info);
    std::free(names);
  }
};

struct FileTsa::OpenSet {
  std::uint32_t parent = 0;
  std::uint32_t mode = 1;
  bool named = false;  // the name came from the open
  Resource* res = nullptr;
  std::vector<std::string> path;
  bool directory = false;
  bool created = false;
  bool failed = false;
  std::shared_ptr<Dir> dir;   // the directory that holds the item
  int dir_fd = -1;            // dir's descriptor
  std::shared_ptr<Dir> self;  // a directory: the directory itself
  int item_fd = -1;           // the new file, or the directory itself (self)
  bool unnamed = false;       // the new file has no name yet (O_TMPFILE)
  bool made_read_only = false;
  std::string temp;  // name of the temporary file in dir_fd
  bool have_ecma = false, have_dos = false;
  struct timespec ecma_time {};
  std::uint32_t dos_time = 0;
  bool have_attr = false;
  std::uint8_t attributes = 0;
  // Header name being read (fields 17, 18).
  std::uint32_t name_type = 0;
  bool header_named = false;
  // Stream state.
  std::vector<std::uint8_t> pending;  // bytes of a field not yet complete
  // A file's bytes waiting for its close (held_file: a data field came).
  std::vector<std::uint8_t> held;
  bool held_file = false;
  std::uint64_t data_left = 0;  // value bytes of a data field still to come
  std::uint64_t skip_left = 0;  // value bytes of a passed-over field still to come
};

// The closes answered later that the agent's threads do, in the order of
// the closes.
struct FileTsa::Pool {
  struct Job {
    std::unique_ptr<OpenSet> set;  // null: answered when queued
    std::uint64_t ticket = 0;
    // Waits for every job before it: a directory's close, a file whose
    // name a file before it still makes.
    bool after_all = false;
    std::string name;       // a file's directory and name
    std::string closing;    // a directory's close: the directory
    std::string directory;  // a file's directory
    std::size_t bytes = 0;
    bool started = false, done = false;
    std::int32_t code = 0;
  };
  unsigned workers = 0;
  std::mutex mutex;
  std::condition_variable work, finished;
  std::deque<std::unique_ptr<Job>> jobs;            // not yet answered, oldest first
  std::unordered_map<std::string, unsigned> names;  // of the files not yet answered
  // Directories whose closes are not yet answered: what is made in them
  // waits for their closes.
  std::unordered_map<std::string, unsigned> closing;
  std::size_t bytes = 0;      // held by the jobs not yet done
  std::size_t undone = 0;     // not yet done
  std::size_t unstarted = 0;  // not yet taken by a thread
  std::size_t idle = 0;       // threads waiting for work
  std::size_t waiting = 0;    // the caller waits for jobs
  std::size_t wake_at = 0;    // ... until no more are undone
  // The jobs at the front that are taken, and that are done.
  std::size_t started = 0, finished_front = 0;
  std::atomic<std::size_t> answerable{0};  // finished_front, read without the lock
  bool wake_front = false;                 // ... or the oldest is done
  bool stop = false;
  std::vector<std::thread> threads;

  // Whether the caller waiting for jobs goes on: once the oldest is done
  // when too many answers wait behind it, else once few are undone.
  bool may_go_on() const { return wake_front ? jobs.front()->done : undone <= wake_at; }
};

namespace {

// Jobs and bytes of closes answered later that may wait for the agent's
// threads; more wait for the oldest to be done.
constexpr std::size_t kMaxJobs = 64;
constexpr std::size_t kMaxAnswers = 4 * kMaxJobs;  // jobs done or not, not yet answered
constexpr std::size_t kMaxJobBytes = 8 << 20;
// Sleeping threads are woken once these many jobs wait (or when none is
// busy).
constexpr std::size_t kWakeBatch = 16;
// Jobs a thread takes at once.
constexpr std::size_t kTakeBatch = 4;
constexpr unsigned kDefaultFileWorkers = 3;

std::atomic<unsigned> file_workers{kDefaultFileWorkers};

std::atomic<WriteFunction> write_function{&::write};
std::atomic<bool> unnamed_allowed{true};
// Whether an unnamed file can be given its name through its descriptor
// (linkat with AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH): 0 not known yet,
// 1 yes, -1 no.
std::atomic<int> link_by_descriptor{0};

// After a file that replaced an existing one, the next files are made under
// a temporary name at once (a restore over a tree replaces most of them).
constexpr unsigned kNamedAfterReplace = 16;

std::string joined(const std::vector<std::string>& path, std::size_t count) {
  std::string p;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) p += '/';
    p += path[i];
  }
  return p;
}

constexpr std::size_t kMaxHeldField = 1 << 20;
// Sets and scans one connection may hold open: a restore holds its
// directory stack and the file being written, a browser a few scans.
constexpr std::size_t kMaxOpenSets = 512;
constexpr std::size_t kMaxOpenScans = 64;
// Bytes of fields not yet complete that one connection's sets hold between
// writes: a restore holds at most the one field cut by a write's end.
constexpr std::size_t kMaxHeldTotal = 4 << 20;
// Bytes of a packed name list before its entries: buffer size, used size,
// count, key-information size.
constexpr std::size_t SMNAMELIST_HEADER = 6;

void put_text(char* dest, std::size_t size, const std::string& text) {
  std::snprintf(dest, size, "%s", text.c_str());
}

std::uint32_t dos_date_time(time_t t) {
  struct tm tm;
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) return 0;
  return (static_cast<std::uint32_t>(tm.tm_year - 80) << 25) |
         (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
         (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
         (static_cast<std::uint32_t>(tm.tm_min) << 5) | (static_cast<std::uint32_t>(tm.tm_sec) / 2);
}

time_t from_dos(std::uint32_t v) {
  struct tm tm {};
  tm.tm_year = static_cast<int>(v >> 25) + 80;
  tm.tm_mon = static_cast<int>((v >> 21) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>((v >> 16) & 0x1F);
  tm.tm_hour = static_cast<int>((v >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((v >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>(v & 0x1F) * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// ECMA-167 timestamp: zone in minutes east of UTC (bits 0-11, -2047 unknown).
bool from_ecma(const std::uint8_t* b, struct timespec* out) {
  std::uint16_t tz = qv::get_le16(b);
  int zone = tz & 0x0FFF;
  if (zone & 0x800) zone -= 0x1000;
  struct tm tm {};
  tm.tm_year = static_cast<std::int16_t>(qv::get_le16(b + 2)) - 1900;
  tm.tm_mon = b[4] - 1;
  tm.tm_mday = b[5];
  tm.tm_hour = b[6];
  tm.tm_min = b[7];
  tm.tm_sec = b[8];
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31) return false;
  time_t t;
  if (zone == -2047 || (tz >> 12) != 1) {
    tm.tm_isdst = -1;
    t = mktime(&tm);
  } else {
    t = timegm(&tm) - zone * 60;
  }
  out->tv_sec = t;
  out->tv_nsec = (b[9] * 10000L + b[10] * 100L + b[11]) * 1000L;
  return true;
}

SMNAMENODE* push(SMNAMENODE** chain, const std::string& name) {
  SMNAMENODE* n = new_name_node(name.c_str(), *chain);
  if (n) *chain = n;
  return n;
}

// Reads the entries of a packed name list: calls f(type, text) for each.
// The buffer size comes first and bounds every other read: a list whose
// block is shorter than its own header is refused before the header's other
// fields are looked at.
template <typename F>
std::int32_t walk_names(const std::uint8_t* list, F&& f) {
  std::size_t buffer = qv::get_le16(list);
  if (buffer < SMNAMELIST_HEADER) return kTsaErrBadName;
  std::size_t used = qv::get_le16(list + 2);
  std::size_t end = 2 + used;
  if (end > buffer) end = buffer;
  unsigned count = list[4];
  std::size_t pos = 6 + list[5];
  for (unsigned i = 0; i < count; ++i) {
    if (pos + 9 > end) return kTsaErrBadName;
    std::uint32_t type = qv::get_le32(list + pos);
    unsigned n = list[pos + 8];
    pos += 9 + 4 * static_cast<std::size_t>(n);
    if (pos + 2 > end) return kTsaErrBadName;
    std::size_t len = qv::get_le16(list + pos);
    pos += 2;
    if (pos + len + 1 > end) return kTsaErrBadName;
    if (f(type, std::string_view(reinterpret_cast<const char*>(list + pos), len))) return 0;
    pos += len + 1;
  }
  return 0;
}

std::string strip_colon(std::string name) {
  if (!name.empty() && name.back() == ':') name.pop_back();
  return name;
}

}  // namespace

WriteFunction set_tsa_write_function(WriteFunction w) {
  return write_function.exchange(w ? w : &::write);
}

bool set_tsa_unnamed_files(bool allowed) { return unnamed_allowed.exchange(allowed); }

unsigned set_tsa_file_workers(unsigned workers) { return file_workers.exchange(workers); }

unsigned tsa_file_workers() { return file_workers.load(); }

bool fs_field_marks_directory(std::uint32_t id, const std::uint8_t* value, std::uint64_t size) {
  switch (id) {
    case 0x0C:
    case 0x0E:
    case 0x81EFFC:
      return true;
    case 0x50:
    case 0x81F0FD:
      return size >= 1 && value[0] != 0;
    default:
      return false;
  }
}

std::uint8_t* build_fs_name_list(const std::string& resource,
                                 const std::vector<std::string>& components, bool directory) {
  std::string text = resource + ":";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) text += "/";
    text += components[i];
  }
  if (directory && !components.empty()) text += "/";
  // Positions as the packed-list builder gives them for separators ":" and
  // "/": component 0 is the resource, a directory's last separator is its
  // trailing "/".
  std::vector<std::uint16_t> names{0}, seps{static_cast<std::uint16_t>(resource.size())};
  std::size_t p = resource.size() + 1;
  while (p < text.size()) {
    names.push_back(static_cast<std::uint16_t>(p));
    std::size_t q = text.find('/', p);
    if (q == std::string::npos) {
      seps.push_back(0);
      break;
    }
    seps.push_back(static_cast<std::uint16_t>(q));
    p = q + 1;
  }
  std::size_t n = names.size();
  if (n > 255 || text.size() > 60000) return nullptr;
  std::size_t size = 6 + 9 + 4 * n + 2 + text.size() + 1;
  auto* list = static_cast<std::uint8_t*>(std::calloc(1, size));
  if (!list) return nullptr;
  qv::put_le16(list, static_cast<std::uint16_t>(size));
  qv::put_le16(list + 2, static_cast<std::uint16_t>(size - 2));
  list[4] = 1;
  std::uint8_t* e = list + 6;
  qv::put_le32(e, kFsNameSpace);
  e[8] = static_cast<std::uint8_t>(n);
  e += 9;
  for (std::uint16_t v : names) qv::put_le16(e, v), e += 2;
  for (std::uint16_t v : seps) qv::put_le16(e, v), e += 2;
  qv::put_le16(e, static_cast<std::uint16_t>(text.size()));
  std::memcpy(e + 2, text.data(), text.size());
  return list;
}

FileTsa::FileTsa(TsaConfig config)
    : config_(std::move(config)), last_dir_(std::make_unique<DirCache>()), pid_(getpid()) {
  mode_t m = umask(022);
  umask(m);
  umask_ = m;
  for (const TsaResource& r : config_.resources) {
    auto res = std::make_unique<Resource>();
    res->name = strip_colon(r.name);
    res->root = r.root;
    res->fd = open(r.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (res->fd >= 0) resources_.push_back(std::move(res));
  }
}

FileTsa::~FileTsa() {
  if (pool_) {
    settle();
    {
      std::lock_guard<std::mutex> lock(pool_->mutex);
      pool_->stop = true;
    }
    pool_->work.notify_all();
    for (std::thread& t : pool_->threads) t.join();
    pool_.reset();
  }
  for (auto& [h, set] : sets_) discard(*set);
  scans_.clear();
  *last_dir_ = DirCache{};
  for (auto& r : resources_) close(r->fd);
}

std::int32_t FileTsa::need_login() const { return logged_in_ ? 0 : kTsaErrNotLoggedIn; }

std::uint32_t FileTsa::new_handle() {
  // 0 names no set, and the link takes kLastOpenedHandle for the set its
  // last open made; once the numbers wrap, one still in use is passed over
  // (at most 576 are).
  for (;;) {
    const std::uint32_t h = next_handle_++;
    if (h != 0 && h != kLastOpenedHandle && !sets_.count(h) && !scans_.count(h)) return h;
  }
}

std::int32_t FileTsa::find_resource(std::string_view name, Resource** out) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  for (auto& r : resources_) {
    if (r->name.size() == name.size() &&
        strncasecmp(r->name.c_str(), name.data(), name.size()) == 0) {
      *out = r.get();
      return 0;
    }
  }
  return kTsaErrNoResource;
}

std::int32_t FileTsa::BuildResourceList() { return need_login(); }

std::int32_t FileTsa::ConnectToTargetService(const char* target_service, const char* user,
                                             const std::uint8_t* password) {
  if (!target_service || !user || !password) return kTsaErrBadArgument;
  if (logged_in_) return kTsaErrAlreadyLoggedIn;
  std::string ts = target_service;
  if (std::size_t paren = ts.find('('); paren != std::string::npos) {
    ts.erase(paren);
    while (!ts.empty() && ts.back() == ' ') ts.pop_back();
  }
  if (strcasecmp(ts.c_str(), config_.target_service.c_str()) != 0) return kTsaErrNoTargetService;
  std::uint16_t len = qv::get_le16(password);
  std::string_view secret(reinterpret_cast<const char*>(password + 2), len);
  if (secret.find('\0') != std::string_view::npos) return kTsaErrLoginFailed;
  for (const TsaUser& u : config_.users) {
    if (u.name == user && verify_secret(u.hash, secret)) {
      logged_in_ = true;
      return 0;
    }
  }
  return kTsaErrLoginFailed;
}

std::int32_t FileTsa::ReleaseTargetService() {
  if (!logged_in_) return kTsaErrNotLoggedIn;
  settle();
  for (auto& [h, set] : sets_) discard(*set);
  sets_.clear();
  scans_.clear();
  *last_dir_ = DirCache{};
  logged_in_ = false;
  current_ = nullptr;
  return 0;
}

std::int32_t FileTsa::GetErrorText(std::int32_t code, char* buffer) {
  if (!buffer) return kTsaErrBadArgument;
  put_text(buffer, 256, tsa_error_text(code));
  return 0;
}

std::int32_t FileTsa::ListTSResources(SMNAMENODE** out) {
  if (!out) return kTsaErrBadArgument;
  *out = nullptr;
  if (std::int32_t c = need_login()) return c;
  // Pushed in reverse so that the chain keeps the settings' order.
  for (auto it = resources_.rbegin(); it != resources_.rend(); ++it) {
    if (!push(out, (*it)->name)) return kTsaErrIo;
  }
  return 0;
}

std::int32_t FileTsa::ListTargetServices(const char* pattern, SMNAMENODE** out) {
  if (!out) return kTsaErrBadArgument;
  *out = nullptr;
  if (wildcard_match(pattern ? pattern : "*", config_.target_service) &&
      !push(out, config_.target_service))
    return kTsaErrIo;
  return 0;
}

std::int32_t FileTsa::GetNameSpaceTypeInfo(std::uint32_t name_space, std::uint16_t* reversed,
                                           SMSTRING** first, SMSTRING** second) {
  if (!reversed || !first || !second) return kTsaErrBadArgument;
  if (name_space != kFsNameSpace) return kTsaErrBadArgument;
  const auto make = [](const char* text) {
    // Capacity field n - 2 for a block made for n characters (n + 3 bytes).
    std::size_t n = 16;
    auto* b = static_cast<SMSTRING*>(std::calloc(1, n + 3));
    if (b) {
      qv::put_le16(b, static_cast<std::uint16_t>(n - 2));
      std::memcpy(b + 2, text, std::strlen(text));
    }
    return b;
  };
  *reversed = 0;
  *first = make(":");
  *second = make("/");
  if (!*first || !*second) {
    std::free(*first);
    std::free(*second);
    *first = *second = nullptr;
    return kTsaErrIo;
  }
  return 0;
}

std::int32_t FileTsa::ScanSupportedNameSpaces(std::uint32_t* sequence, const char* resource,
                                              std::uint32_t* name_space, char* name) {
  if (!sequence || !resource || !name_space || !name) return kTsaErrBadArgument;
  if (std::int32_t c = need_login()) return c;
  Resource* res = nullptr;
  if (std::int32_t c = find_resource(resource, &res)) return c;
  current_ = res;
  if (*sequence != 0) return kTsaErrNoMoreNameSpaces;
  *name_space = kFsNameSpace;
  put_text(name, 48, kFsNameSpaceName);
  *sequence = 1;
  return 0;
}

std::int32_t FileTsa::PrepareRestore(std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }

std::int32_t FileTsa::GetTargetResourceInfo(const char* resource, std::uint16_t* block_size,
                                            std::uint32_t* total, std::uint32_t* free_blocks,
                                            std::uint32_t* fourth, std::uint32_t* reclaimable,
                                            std::uint32_t* sixth, std::uint32_t* seventh,
                                            std::uint32_t* eighth, std::uint32_t* ninth) {
  settle();
  if (!resource || !block_size || !total || !free_blocks || !fourth || !reclaimable || !sixth ||
      !seventh || !eighth || !ninth)
    return kTsaErrBadArgument;
  if (std::int32_t c = need_login()) return c;
  Resource* res = nullptr;
  if (std::int32_t c = find_resource(resource, &res)) return c;
  current_ = res;
  struct statvfs sv;
  if (fstatvfs(res->fd, &sv) != 0) return code_for_errno(errno);
  std::uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  if (unit == 0) unit = 4096;
  std::uint64_t bytes_total = sv.f_blocks * unit, bytes_free = sv.f_bavail * unit;
  if (bytes_free > bytes_total) bytes_free = bytes_total;
  // The block size is 16 bits wide: a larger unit, or a count too large for
  // 32 bits, is expressed in a coarser block.
  std::uint64_t bs = unit > 32768 ? 32768 : unit;
  while (bytes_total / bs > 0xFFFFFFFFull && bs < 32768) bs *= 2;
  std::uint64_t t = std::min<std::uint64_t>(bytes_total / bs, 0xFFFFFFFFull);
  std::uint64_t f = std::min<std::uint64_t>(bytes_free / bs, t);
  *block_size = static_cast<std::uint16_t>(bs);
  *total = static_cast<std::uint32_t>(t);
  *free_blocks = static_cast<std::uint32_t>(f);
  *reclaimable = 0;
  *fourth = *sixth = *seventh = *eighth = *ninth = 0;
  return 0;
}

std::int32_t FileTsa::GetTargetServiceType(const char* target_service, char* type, char* version) {
  if (!target_service || !type || !version) return kTsaErrBadArgument;
  put_text(type, 64, "LINUX");
  put_text(version, 64, "1.0");
  return 0;
}

std::int32_t FileTsa::GetUnsupportedOptions(std::uint32_t* backup_options,
                                            std::uint32_t* restore_options) {
  if (!backup_options || !restore_options) return kTsaErrBadArgument;
  *backup_options = 0;
  *restore_options = 0;
  return 0;
}

// --- names ---------------------------------------------------------------

std::int32_t FileTsa::resolve_text(std::uint32_t type, std::string_view text, Resource** res,
                                   std::vector<std::string>* components, bool leaf_only) {
  components->clear();
  if (text.find('\0') != std::string_view::npos) return kTsaErrBadName;
  std::string_view path;
  std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    if (find_resource(text.substr(0, colon), res) != 0) {
      if (!current_) return kTsaErrNoResource;
      *res = current_;
    }
    path = text.substr(colon + 1);
  } else if (type == kResourceNameSpace) {
    if (std::int32_t c = find_resource(text, res)) return c;
  } else {
    if (!current_) return kTsaErrNoResource;
    *res = current_;
    path = text;
  }
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return 0;
  // Every component is checked, the count first; an item made in a parent
  // set's directory keeps only its last.
  if (1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) > kMaxComponents)
    return kTsaErrNameTooLong;
  for (std::size_t start = 0;;) {
    const std::size_t q = path.find('/', start);
    const std::string_view c = path.substr(start, q == std::string_view::npos ? q : q - start);
    if (std::int32_t r = check_component(c)) return r;
    if (!leaf_only || q == std::string_view::npos) components->emplace_back(c);
    if (q == std::string_view::npos) return 0;
    start = q + 1;
  }
}

std::int32_t FileTsa::parse_name(const std::uint8_t* list, bool* any, Resource** res,
                                 std::vector<std::string>* components, bool leaf_only) {
  *any = false;
  if (!list) return 0;
  if (qv::get_le16(list) < SMNAMELIST_HEADER) return kTsaErrBadName;
  if (list[4] == 0) return 0;
  std::uint32_t type = 0;
  std::string_view text;  // in the list
  bool found = false;
  std::int32_t c = walk_names(list, [&](std::uint32_t t, std::string_view s) {
    if (!found || t == kFsNameSpace) {
      type = t;
      text = s;
      found = true;
    }
    return t == kFsNameSpace;
  });
  if (c) return c;
  if (!found) return 0;
  *any = true;
  return resolve_text(type, text, res, components, leaf_only);
}

// --- scans ---------------------------------------------------------------

std::int32_t FileTsa::emit(Scan& scan, std::uint8_t** scan_info, SMNAMELIST** names) {
  std::free(scan.info);
  std::free(scan.names);
  scan.info = static_cast<std::uint8_t*>(std::calloc(1, kScanInfoSize));
  bool dir = S_ISDIR(scan.st.st_mode);
  scan.names = build_fs_name_list(scan.res->name, scan.path, dir);
  if (!scan.info || !scan.names) return kTsaErrNameTooLong;
  std::uint8_t* i = scan.info;
  qv::put_le16(i, kScanInfoSize);
  std::uint32_t attr = (dir ? 0x10 : 0) | ((scan.st.st_mode & 0222) ? 0 : 0x01);
  qv::put_le32(i + 2, attr);
  qv::put_le64(i + 6, dir ? 0 : static_cast<std::uint64_t>(scan.st.st_size));
  qv::put_le32(i + 14, scan.st.st_mode);
  qv::put_le32(i + 18, scan.st.st_uid);
  qv::put_le32(i + 22, scan.st.st_gid);
  i[26] = dir ? 1 : 0;
  qv::put_le32(i + 28, dos_date_time(scan.st.st_atim.tv_sec));
  qv::put_le32(i + 32, dos_date_time(scan.st.st_ctim.tv_sec));
  qv::put_le32(i + 40, dos_date_time(scan.st.st_mtim.tv_sec));
  qv::put_le64(i + 44, static_cast<std::uint64_t>(scan.st.st_mtim.tv_sec));
  qv::put_le32(i + 52, static_cast<std::uint32_t>(scan.st.st_mtim.tv_nsec));
  scan.skip_children = false;
  *scan_info = scan.info;
  *names = scan.names;
  return 0;
}

std::int32_t FileTsa::advance(Scan& scan) {
  if (S_ISDIR(scan.st.st_mode) && !scan.skip_children && scan.path.size() < kMaxComponents) {
    int fd = -1;
    std::int32_t c = open_beneath(scan.res->fd, scan.path, O_RDONLY | O_DIRECTORY, &fd);
    if (c == 0) {
      Scan::Level level;
      level.fd = fd;
      if (DIR* d = fdopendir(dup(fd))) {
        while (dirent* e = readdir(d)) {
          if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
          level.names.emplace_back(e->d_name);
        }
        closedir(d);
      }
      std::sort(level.names.begin(), level.names.end());
      scan.stack.push_back(std::move(level));
      scan.path.emplace_back();
    }
  }
  while (!scan.stack.empty()) {
    Scan::Level& top = scan.stack.back();
    if (top.next >= top.names.size()) {
      close(top.fd);
      scan.stack.pop_back();
      scan.path.pop_back();
      continue;
    }
    const std::string& n = top.names[top.next++];
    struct stat st;
    if (fstatat(top.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    scan.path.back() = n;
    scan.st = st;
    return 0;
  }
  return kTsaErrNoMoreDataSets;
}

std::int32_t FileTsa::ScanDataSetBegin(const SMNAMELIST* start, const void*, const void*,
                                       std::uint32_t* sequence, std::uint8_t** scan_info,
                                       SMNAMELIST** names) {
  if (!start || !sequence || !scan_info || !names) return kTsaErrBadArgument;
  settle();
  *sequence = 0;
  *scan_info = nullptr;
  *names = nullptr;
  if (std::int32_t c = need_login()) return c;
  if (scans_.size() >= kMaxOpenScans) return kTsaErrTooMany;
  auto scan = std::make_unique<Scan>();
  bool any = false;
  if (std::int32_t c = parse_name(start, &any, &scan->res, &scan->path)) return c;
  if (!any) return kTsaErrNoName;
  current_ = scan->res;
  if (scan->path.empty()) {
    if (fstat(scan->res->fd, &scan->st) != 0) return code_for_errno(errno);
  } else {
    int dir = -1;
    if (std::int32_t c = open_parent_beneath(scan->res->fd, scan->path, &dir)) return c;
    int r = fstatat(dir, scan->path.back().c_str(), &scan->st, AT_SYMLINK_NOFOLLOW);
    int err = errno;
    close(dir);
    if (r != 0) return code_for_errno(err);
    if (S_ISLNK(scan->st.st_mode)) return kTsaErrOutsideRoot;
    if (!S_ISDIR(scan->st.st_mode) && !S_ISREG(scan->st.st_mode)) return kTsaErrNoSuchDataSet;
  }
  if (std::int32_t c = emit(*scan, scan_info, names)) return c;
  const std::uint32_t h = new_handle();
  scans_[h] = std::move(scan);
  *sequence = h;
  return 0;
}

std::int32_t FileTsa::ScanNextDataSet(std::uint32_t* sequence, std::uint8_t** scan_info,
                                      SMNAMELIST** names) {
  if (!sequence || !scan_info || !names) return kTsaErrBadArgument;
  if (std::int32_t c = need_login()) return c;
  settle();
  auto it = scans_.find(*sequence);
  if (it == scans_.end()) return kTsaErrBadHandle;
  Scan& scan = *it->second;
  std::int32_t c = advance(scan);
  if (c == 0) c = emit(scan, scan_info, names);
  if (c != 0) {
    *scan_info = nullptr;
    *names = nullptr;
    std::free(scan.info);
    std::free(scan.names);
    scan.info = scan.names = nullptr;
  }
  return c;
}

std::int32_t FileTsa::ReturnToParent(std::uint32_t* sequence) {
  if (!sequence) return kTsaErrBadArgument;
  auto it = scans_.find(*sequence);
  if (it == scans_.end()) return kTsaErrBadHandle;
  Scan& scan = *it->second;
  if (S_ISDIR(scan.st.st_mode)) {
    scan.skip_children = true;
  } else if (!scan.stack.empty()) {
    scan.stack.back().next = scan.stack.back().names.size();
  }
  return 0;
}

std::int32_t FileTsa::ScanDataSetEnd(std::uint32_t* sequence, std::uint8_t** scan_info,
                                     SMNAMELIST** names) {
  if (!sequence) return kTsaErrBadArgument;
  auto it = scans_.find(*sequence);
  if (it == scans_.end()) return kTsaErrBadHandle;
  scans_.erase(it);
  *sequence = 0;
  if (scan_info) *scan_info = nullptr;
  if (names) *names = nullptr;
  return 0;
}

std::int32_t FileTsa::DeleteDataSet(std::uint32_t sequence) {
  if (std::int32_t c = need_login()) return c;
  settle();
  auto it = scans_.find(sequence);
  if (it == scans_.end()) return kTsaErrBadHandle;
  Scan& scan = *it->second;
  if (scan.path.empty()) return kTsaErrAccess;
  int dir = -1;
  if (std::int32_t c = open_parent_beneath(scan.res->fd, scan.path, &dir)) return c;
  // The cached directory may be the one removed or lie below it.
  *last_dir_ = DirCache{};
  int r = unlinkat(dir, scan.path.back().c_str(), S_ISDIR(scan.st.st_mode) ? AT_REMOVEDIR : 0);
  int err = errno;
  close(dir);
  if (r != 0) return code_for_errno(err);
  scan.skip_children = true;
  return 0;
}

// --- restores ------------------------------------------------------------

std::int32_t FileTsa::OpenDataSetForRestore(std::uint32_t parent, const SMNAMELIST* names,
                                            std::uint32_t mode, std::uint32_t* handle) {
  if (!handle) return kTsaErrBadArgument;
  *handle = 0;
  if (std::int32_t c = need_login()) return c;
  std::uint32_t m = mode & 0x7F;
  if (m < 1 || m > 4) return kTsaErrBadMode;
  if (sets_.size() >= kMaxOpenSets) return kTsaErrTooMany;
  auto set = std::make_unique<OpenSet>();
  set->mode = m;
  if (parent != 0) {
    auto p = sets_.find(parent);
    if (p == sets_.end()) return kTsaErrBadHandle;
    if ((p->second->created && !p->second->self) || p->second->held_file) return kTsaErrNotParent;
    set->parent = parent;
  }
  if (names) {
    bool any = false;
    // Made in the parent's directory, by the name's last component.
    if (std::int32_t c = parse_name(names, &any, &set->res, &set->path, parent != 0)) return c;
    set->named = any;
    if (any && m == 2) {
      // Create-only: an existing item is reported now, once what is still
      // being made is there.
      settle();
      struct stat st;
      int r = -1;
      if (set->path.empty() && !parent) {
        r = fstat(set->res->fd, &st);
      } else if (!set->path.empty()) {
        std::shared_ptr<Dir> dir;
        bool cached = false;
        if (parent) {
          dir = sets_.at(parent)->self;
        } else if (parent_dir(set->res, set->path, &dir, &cached) != 0) {
          dir.reset();
        }
        if (dir) r = fstatat(dir->fd, set->path.back().c_str(), &st, AT_SYMLINK_NOFOLLOW);
      }
      if (r == 0) return S_ISDIR(st.st_mode) ? kTsaErrDirectoryPresent : kTsaErrExists;
    }
  }
  const std::uint32_t h = new_handle();
  sets_[h] = std::move(set);
  *handle = h;
  return 0;
}

std::int32_t FileTsa::parent_dir(Resource* res, const std::vector<std::string>& path,
                                 std::shared_ptr<Dir>* out, bool* cached) {
  DirCache& c = *last_dir_;
  const std::size_t n = path.size() - 1;
  *cached = false;
  if (c.dir && c.res == res && c.path.size() == n &&
      std::equal(c.path.begin(), c.path.end(), path.begin())) {
    // Still the directory that was opened beneath the root: a directory
    // renamed, removed or replaced (by a symbolic link, say) since is opened
    // anew, and the walk beneath the root decides.
    struct stat st;
    if (n == 0 || (fstatat(res->fd, joined(path, n).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(st.st_mode) && st.st_dev == c.dev && st.st_ino == c.ino)) {
      *out = c.dir;
      *cached = true;
      return 0;
    }
  }
  c = DirCache{};
  if (n == 0) {
    *out = std::make_shared<Dir>(res->fd, false);
  } else {
    int fd = -1;
    if (std::int32_t code = open_parent_beneath(res->fd, path, &fd)) return code;
    *out = std::make_shared<Dir>(fd, true);
  }
  remember_dir(res, path, n, *out);
  return 0;
}

void FileTsa::remember_dir(Resource* res, const std::vector<std::string>& path, std::size_t count,
                           const std::shared_ptr<Dir>& dir) {
  DirCache& c = *last_dir_;
  c = DirCache{};
  struct stat st;
  if (count > 0 && fstat(dir->fd, &st) != 0) return;
  c.res = res;
  c.path.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(count));
  c.dir = dir;
  if (count > 0) {
    c.dev = st.st_dev;
    c.ino = st.st_ino;
  }
}

std::int32_t FileTsa::materialize(OpenSet& set, bool as_directory, bool make) {
  if (set.created) return 0;
  if (set.failed) return kTsaErrWriteFailed;
  // The parent may have been closed since the child was opened: its handle
  // is then unknown, and the child cannot be made in it.
  OpenSet* parent = nullptr;
  if (set.parent) {
    auto p = sets_.find(set.parent);
    if (p == sets_.end()) return kTsaErrBadHandle;
    parent = p->second.get();
  }
  if (!set.res) {
    if (parent) {
      set.res = parent->res;
    } else if (current_) {
      set.res = current_;
    } else {
      return kTsaErrNoName;
    }
  }
  set.directory = as_directory;
  if (parent) {
    if (std::int32_t c = materialize(*parent, true)) return c;
    if (!parent->directory || !parent->self) return kTsaErrNotParent;
    if (set.path.empty()) return kTsaErrNoName;
    set.path.erase(set.path.begin(), set.path.end() - 1);
  }
  if (set.path.empty()) {
    if (parent) return kTsaErrNoName;
    // The resource root itself.
    if (!as_directory) return kTsaErrNotParent;
    if (set.mode == 2) return kTsaErrDirectoryPresent;
    int fd = dup(set.res->fd);
    if (fd < 0) return code_for_errno(errno);
    set.self = std::make_shared<Dir>(fd, true);
    set.item_fd = fd;
    set.created = true;
    return 0;
  }
  // A directory taken from the cache that has gone since it was checked
  // (ENOENT) is opened once more through the walk beneath the root.
  for (int round = 0;; ++round) {
    bool cached = false;
    if (parent) {
      set.dir = parent->self;
    } else if (std::int32_t c = parent_dir(set.res, set.path, &set.dir, &cached)) {
      return c;
    }
    set.dir_fd = set.dir->fd;
    if (!make) return 0;
    if (in_flight(*set.dir, set.path.back())) settle();
    std::int32_t c = as_directory ? make_directory(set) : make_file(set);
    if (c == 0 && !as_directory && !set.held.empty()) {
      c = write_all(set, set.held.data(), set.held.size());
      std::vector<std::uint8_t>().swap(set.held);
    }
    if (c == kTsaErrNoSuchDataSet && cached && round == 0) {
      *last_dir_ = DirCache{};
      continue;
    }
    return c;
  }
}

std::int32_t FileTsa::make_directory(OpenSet& set) {
  const std::string& leaf = set.path.back();
  // Made first: only what already stands at the name is looked at.
  if (mkdirat(set.dir_fd, leaf.c_str(), 0777) != 0) {
    if (errno != EEXIST) return code_for_errno(errno);
    struct stat st;
    if (fstatat(set.dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return code_for_errno(errno);
    if (!S_ISDIR(st.st_mode)) return kTsaErrExists;
    if (set.mode == 2) return kTsaErrDirectoryPresent;
  }
  int fd = openat(set.dir_fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return code_for_errno(errno);
  set.self = std::make_shared<Dir>(fd, true);
  set.item_fd = fd;
  set.created = true;
  // Its files come next.
  if (!set.parent) remember_dir(set.res, set.path, set.path.size(), set.self);
  return 0;
}

std::int32_t FileTsa::make_file(OpenSet& set) {
  const std::string& leaf = set.path.back();
  if (set.mode == 2) {
    struct stat st;
    if (fstatat(set.dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return S_ISDIR(st.st_mode) ? kTsaErrDirectoryPresent : kTsaErrExists;
  }
  // A file that may replace the item needs no look now: the rename at the
  // close refuses a directory in its place. The file is made with its final
  // mode when its attributes came before its data.
  set.made_read_only = set.have_attr && (set.attributes & 0x01);
  const mode_t perm = set.made_read_only ? 0444 : 0666;
  // An unnamed file (named at the close) where the file system makes one;
  // a file that likely replaces another gets a temporary name at once.
  unsigned left = named_files_left_.load();
  while (left > 0 && !named_files_left_.compare_exchange_weak(left, left - 1)) {
  }
  bool unnamed = unnamed_allowed.load() && link_by_descriptor.load() >= 0 &&
                 !set.res->no_unnamed.load() && set.mode != 4 && left == 0;
  if (unnamed) {
    int fd = openat(set.dir_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, perm);
    if (fd < 0) {
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return code_for_errno(errno);
      set.res->no_unnamed = true;
    } else if (link_by_descriptor.load() == 0) {
      // The first one tells whether the name can be given through the
      // descriptor; this file keeps the temporary name it is given.
      std::int32_t c = link_temp(set, fd);
      if (c == 0) {
        link_by_descriptor.store(1);
        set.item_fd = fd;
        set.created = true;
        return 0;
      }
      if (errno == ENOENT || errno == EPERM) link_by_descriptor.store(-1);
      close(fd);
    } else {
      set.item_fd = fd;
      set.unnamed = true;
      set.created = true;
      return 0;
    }
  }
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16 && set.item_fd < 0; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".qvtsa-%ld-%u.tmp", static_cast<long>(pid_),
                  counter.fetch_add(1));
    set.item_fd =
        openat(set.dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
    if (set.item_fd >= 0)
      set.temp = name;
    else if (errno != EEXIST)
      return code_for_errno(errno);
  }
  if (set.item_fd < 0) return kTsaErrIo;
  set.created = true;
  return 0;
}

// Gives the unnamed file fd a temporary name beside the target; errno tells
// why not.
std::int32_t FileTsa::link_temp(OpenSet& set, int fd) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".qvtsa-%ld-l%u.tmp", static_cast<long>(pid_),
                  counter.fetch_add(1));
    if (linkat(fd, "", set.dir_fd, name, AT_EMPTY_PATH) == 0) {
      set.temp = name;
      set.unnamed = false;
      return 0;
    }
    if (errno != EEXIST) return code_for_errno(errno);
  }
  errno = EEXIST;
  return kTsaErrIo;
}

void FileTsa::discard(OpenSet& set) {
  if (!set.temp.empty() && set.dir_fd >= 0) unlinkat(set.dir_fd, set.temp.c_str(), 0);
  set.temp.clear();
  // An unnamed file goes with its descriptor.
  if (set.item_fd >= 0 && !set.self) close(set.item_fd);
  set.self.reset();
  set.dir.reset();
  set.item_fd = set.dir_fd = -1;
  set.unnamed = false;
}

std::int32_t FileTsa::handle_field(OpenSet& set, std::uint32_t id, const std::uint8_t* v,
                                   std::uint64_t size) {
  // What a set is stays what it was made as: a directory field for a set
  // already made as a file does not fit the stream.
  const auto mark_directory = [&set]() -> std::int32_t {
    if ((set.created && !set.self) || set.held_file) return kTsaErrBadStream;
    set.directory = true;
    return 0;
  };
  if (fs_field_marks_directory(id, v, size)) return mark_directory();
  switch (id) {
    case 17:
      if (size >= 4) set.name_type = qv::get_le32(v);
      break;
    case 18: {
      if (set.named || set.created) break;
      std::string_view text(reinterpret_cast<const char*>(v), static_cast<std::size_t>(size));
      if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
      if (set.header_named && set.name_type != kFsNameSpace) break;
      std::vector<std::string> comps;
      Resource* res = set.res;
      if (std::int32_t c = resolve_text(set.name_type, text, &res, &comps)) return c;
      if (!text.empty() && text.back() == '/')
        if (std::int32_t c = mark_directory()) return c;
      set.res = res;
      set.path = std::move(comps);
      set.header_named = true;
      break;
    }
    case 0x62:
    case 0x81F2F7:
      if (size >= 4 && qv::get_le32(v)) {
        set.dos_time = qv::get_le32(v);
        set.have_dos = true;
      }
      break;
    case 0x64:
    case 0x74:
      if (size >= 12 && from_ecma(v, &set.ecma_time)) set.have_ecma = true;
      break;
    case 41:
      if (size >= 1) {
        set.attributes = v[0] & 0x07;
        set.have_attr = true;
      }
      break;
    default:
      break;
  }
  return 0;
}

std::int32_t FileTsa::write_all(OpenSet& set, const std::uint8_t* p, std::size_t n) {
  const WriteFunction w = write_function.load();
  while (n > 0) {
    ssize_t r = w(set.item_fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      int err = r < 0 ? errno : ENOSPC;
      std::int32_t c = code_for_errno(err);
      if (err == EIO) c = kTsaErrWriteFailed;
      discard(set);
      set.failed = true;
      return c;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

std::int32_t FileTsa::consume(OpenSet& set, const std::uint8_t* data, std::size_t count) {
  // With threads of its own, a small file waits for its close.
  const bool hold = pool_ != nullptr;
  const auto write_data = [&](const std::uint8_t* p, std::size_t n) -> std::int32_t {
    if (hold && !set.created && !set.directory && set.held.size() + n <= kHeldFileBytes) {
      set.held_file = true;
      set.held.insert(set.held.end(), p, p + n);
      return 0;
    }
    if (std::int32_t c = materialize(set, false)) return c;
    if (set.directory) return kTsaErrBadStream;
    return write_all(set, p, n);
  };
  while (count > 0) {
    if (set.data_left > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(set.data_left, count));
      if (std::int32_t c = write_data(data, n)) return c;
      set.data_left -= n;
      data += n;
      count -= n;
      continue;
    }
    if (set.skip_left > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(set.skip_left, count));
      set.skip_left -= n;
      data += n;
      count -= n;
      continue;
    }
    // Fields are read where they stand in the caller's bytes; only a field
    // cut off at the end (with its start) is held until the rest is there.
    const bool held = !set.pending.empty();
    if (held) set.pending.insert(set.pending.end(), data, data + count);
    const std::uint8_t* buf = held ? set.pending.data() : data;
    const std::size_t len = held ? set.pending.size() : count;
    std::size_t pos = 0;
    while (pos < len && set.data_left == 0 && set.skip_left == 0) {
      SMDF_FIELD f;
      std::int32_t c = SMDF_ParseField(buf + pos, len - pos, &f);
      if (c == SMDF_ERR_INCOMPLETE) break;
      if (c != 0) return kTsaErrBadStream;
      if (f.id == kFsDataField) {
        std::size_t present = static_cast<std::size_t>(f.total - f.header);
        if (present)
          if (std::int32_t e = write_data(f.value, present)) return e;
        if (f.size == 0 && hold && !set.created && !set.directory)
          set.held_file = true;
        else if (f.size == 0)
          if (std::int32_t e = materialize(set, false)) return e;
        set.data_left = f.missing;
        pos += static_cast<std::size_t>(f.total);
        continue;
      }
      if (f.missing > 0) {
        if (f.size > kMaxHeldField) {
          set.skip_left = f.missing;
          pos += static_cast<std::size_t>(f.total);
          continue;
        }
        break;  // wait for the rest of this field
      }
      if (std::int32_t e = handle_field(set, f.id, f.value, f.size)) return e;
      pos += static_cast<std::size_t>(f.total);
    }
    // Trailing zero padding stays held; it is skipped with the next field.
    if (!held) {
      data += pos;
      count -= pos;
      if (set.data_left == 0 && set.skip_left == 0) {
        set.pending.assign(data, data + count);
        count = 0;
      }
      continue;
    }
    count = 0;
    set.pending.erase(set.pending.begin(), set.pending.begin() + static_cast<std::ptrdiff_t>(pos));
    if (set.data_left > 0 || set.skip_left > 0) {
      std::vector<std::uint8_t> rest;
      rest.swap(set.pending);
      if (!rest.empty()) return consume(set, rest.data(), rest.size());
    }
  }
  return 0;
}

std::int32_t FileTsa::WriteDataSet(std::uint32_t handle, std::uint32_t count,
                                   const std::uint8_t* data) {
  if (!data && count) return kTsaErrBadArgument;
  if (std::int32_t c = need_login()) return c;
  auto it = sets_.find(handle);
  if (it == sets_.end()) return kTsaErrBadHandle;
  OpenSet& set = *it->second;
  if (set.failed) return kTsaErrWriteFailed;
  std::int32_t c = consume(set, data, count);
  // A field held across a write may have grown the buffer: it goes back
  // once the field is complete.
  if (set.pending.empty() && set.pending.capacity() > (64u << 10))
    std::vector<std::uint8_t>().swap(set.pending);
  std::size_t held = 0;
  for (const auto& [h, s] : sets_) held += s->pending.capacity();
  if (held > kMaxHeldTotal) {
    std::vector<std::uint8_t>().swap(set.pending);
    discard(set);
    set.failed = true;
    return kTsaErrTooMany;
  }
  // A directory or root header that arrived whole is made at once, so that
  // an existing directory is reported to the writer of the header.
  if (c == 0 && set.directory && !set.created &&
      (set.named || set.header_named || set.path.empty()))
    if (set.named || set.header_named) c = materialize(set, true);
  return c;
}

std::int32_t FileTsa::finish(OpenSet& set) {
  if (set.failed) return 0;
  // A file whose data field was cut off (the end of a medium inside it)
  // never replaces what the target holds.
  if (!set.directory && set.data_left > 0) return kTsaErrBadStream;
  if (!set.created) {
    if (!set.named && !set.header_named && !set.parent && set.path.empty() && !set.directory)
      return kTsaErrNoName;
    if (std::int32_t c = materialize(set, set.directory)) return c;
  }
  struct timespec times[2];
  bool timed = set.have_ecma || set.have_dos;
  if (set.have_ecma) {
    times[1] = set.ecma_time;
  } else if (set.have_dos) {
    times[1].tv_sec = from_dos(set.dos_time);
    times[1].tv_nsec = 0;
  }
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  bool read_only = set.have_attr && (set.attributes & 0x01);
  if (set.directory) {
    if (timed && futimens(set.item_fd, times) != 0) return code_for_errno(errno);
    if (set.have_attr) {
      struct stat st;
      if (fstat(set.item_fd, &st) == 0) {
        mode_t m = st.st_mode & 07777;
        m = read_only ? (m & ~0222) : (m | 0200);
        if (fchmod(set.item_fd, m) != 0) return code_for_errno(errno);
      }
    }
    return 0;
  }
  const std::string& leaf = set.path.back();
  if (set.mode == 4) {
    // Replace only when older: decided now that the item's time is known.
    struct stat st;
    if (fstatat(set.dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      bool older =
          timed && (st.st_mtim.tv_sec < times[1].tv_sec || (st.st_mtim.tv_sec == times[1].tv_sec &&
                                                            st.st_mtim.tv_nsec < times[1].tv_nsec));
      if (!older) {
        discard(set);
        return kTsaErrExists;
      }
    }
  }
  if (read_only != set.made_read_only) {
    // The attributes came after the data: the file was made without them.
    mode_t m = 0666 & ~umask_;
    if (read_only) m &= ~0222;
    if (fchmod(set.item_fd, m) != 0) return code_for_errno(errno);
  }
  if (timed && futimens(set.item_fd, times) != 0) return code_for_errno(errno);
  if (config_.sync_files && fsync(set.item_fd) != 0) {
    int err = errno;
    discard(set);
    return err == EIO || err == ENOSPC || err == EDQUOT ? kTsaErrWriteFailed : code_for_errno(err);
  }
  if (set.unnamed) {
    // A new name is given at once; an existing item is replaced through a
    // temporary name and a rename.
    if (linkat(set.item_fd, "", set.dir_fd, leaf.c_str(), AT_EMPTY_PATH) == 0) {
      set.unnamed = false;
      return 0;
    }
    int err = errno;
    if (err != EEXIST) {
      discard(set);
      return code_for_errno(err);
    }
    if (set.mode == 2) {
      discard(set);
      return kTsaErrExists;
    }
    named_files_left_ = kNamedAfterReplace;
    if (std::int32_t c = link_temp(set, set.item_fd)) {
      discard(set);
      return c;
    }
  }
  int r;
  if (set.mode == 2) {
    r = renameat2(set.dir_fd, set.temp.c_str(), set.dir_fd, leaf.c_str(), RENAME_NOREPLACE);
  } else {
    r = renameat(set.dir_fd, set.temp.c_str(), set.dir_fd, leaf.c_str());
  }
  if (r != 0) {
    int err = errno;
    discard(set);
    return err == EISDIR ? kTsaErrExists : code_for_errno(err);
  }
  set.temp.clear();
  return 0;
}

std::int32_t FileTsa::CloseDataSet(std::uint32_t* handle) {
  if (!handle) return kTsaErrBadArgument;
  settle();
  auto it = sets_.find(*handle);
  if (it == sets_.end()) return kTsaErrBadHandle;
  std::int32_t c = finish(*it->second);
  discard(*it->second);
  sets_.erase(it);
  *handle = 0;
  return c;
}

// --- closes answered later, on the agent's threads -------------------------

void FileTsa::set_workers(unsigned workers) {
  if (pool_ || workers == 0) return;
  pool_ = std::make_unique<Pool>();
  pool_->workers = workers;
}

void FileTsa::answered() {
  // What a job allocated is freed by the thread that allocated it, this one.
  Pool& p = *pool_;
  for (; !p.jobs.empty() && p.jobs.front()->done; p.jobs.pop_front()) {
    --p.started;
    p.answerable.store(--p.finished_front, std::memory_order_relaxed);
    const Pool::Job& job = *p.jobs.front();
    closed_.push_back({job.ticket, job.code});
    for (auto [key, map] : {std::pair{&job.name, &p.names}, std::pair{&job.closing, &p.closing}}) {
      if (key->empty()) continue;
      auto n = map->find(*key);
      if (n != map->end() && --n->second == 0) map->erase(n);
    }
  }
}

void FileTsa::wait_for_jobs(std::unique_lock<std::mutex>& lock, std::size_t undone) {
  Pool& p = *pool_;
  for (;;) {
    answered();
    // Too many answers wait behind the oldest job: until it is done, however
    // few others are undone.
    const bool front = p.jobs.size() >= kMaxAnswers;
    if (!front && p.undone <= undone) return;
    // What is queued is started now, and the threads wake this one only once
    // it may go on.
    if (p.unstarted > 0 && p.idle > 0) p.work.notify_all();
    p.wake_at = undone;
    p.wake_front = front;
    ++p.waiting;
    p.finished.wait(lock, [&p] { return p.may_go_on(); });
    --p.waiting;
  }
}

void FileTsa::settle() {
  if (!pool_) return;
  std::unique_lock<std::mutex> lock(pool_->mutex);
  while (pool_->undone > 0) wait_for_jobs(lock, 0);
  answered();
}

namespace {

// A directory by its device and inode, and a file of it.
std::string dir_key(dev_t dev, ino_t ino) {
  return std::to_string(dev) + ":" + std::to_string(ino);
}
std::string file_key(dev_t dev, ino_t ino, const std::string& leaf) {
  return dir_key(dev, ino) + "/" + leaf;
}

}  // namespace

bool FileTsa::identify(Dir& dir) {
  // Only the caller's thread looks at a directory's identity.
  if (dir.known) return true;
  struct stat st;
  if (fstat(dir.fd, &st) != 0) return false;
  dir.dev = st.st_dev;
  dir.ino = st.st_ino;
  dir.known = true;
  return true;
}

bool FileTsa::in_flight(Dir& dir, const std::string& leaf) {
  if (!pool_) return false;
  {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    if (pool_->names.empty() && pool_->closing.empty()) return false;
  }
  if (!identify(dir)) return true;
  std::lock_guard<std::mutex> lock(pool_->mutex);
  return pool_->names.count(file_key(dir.dev, dir.ino, leaf)) > 0 ||
         pool_->closing.count(dir_key(dir.dev, dir.ino)) > 0;
}

std::int32_t FileTsa::finish_later(OpenSet& set) noexcept {
  std::int32_t c = 0;
  try {
    if (!set.created) {
      c = make_file(set);
      if (c == 0 && !set.held.empty()) c = write_all(set, set.held.data(), set.held.size());
    }
    if (c == 0 && !set.failed) c = finish(set);
  } catch (...) {
    // Out of memory on the way: the file is not made, and its close says so.
    c = kTsaErrIo;
  }
  discard(set);
  return c;
}

void FileTsa::work() {
  Pool& p = *pool_;
  std::vector<Pool::Job*> taken;
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    // The oldest jobs not yet taken that may start, a few at a time.
    taken.clear();
    for (std::size_t i = p.started; i < p.jobs.size() && taken.size() < kTakeBatch; ++i) {
      Pool::Job& j = *p.jobs[i];
      if (!j.started && (!j.after_all || p.finished_front >= i)) {
        j.started = true;
        taken.push_back(&j);
      }
    }
    if (taken.empty()) {
      if (p.stop) return;
      ++p.idle;
      p.work.wait(lock);
      --p.idle;
      continue;
    }
    p.unstarted -= taken.size();
    while (p.started < p.jobs.size() && p.jobs[p.started]->started) ++p.started;
    lock.unlock();
    for (Pool::Job* j : taken) j->code = finish_later(*j->set);
    lock.lock();
    for (Pool::Job* j : taken) {
      j->done = true;
      p.bytes -= j->bytes;
    }
    p.undone -= taken.size();
    while (p.finished_front < p.jobs.size() && p.jobs[p.finished_front]->done) ++p.finished_front;
    p.answerable.store(p.finished_front, std::memory_order_release);
    // This thread looks for the next jobs itself; the caller waits for few.
    if (p.waiting > 0 && p.may_go_on()) p.finished.notify_all();
  }
}

void FileTsa::CloseDataSetLater(std::uint32_t* handle, std::uint64_t ticket) {
  auto it = handle && pool_ ? sets_.find(*handle) : sets_.end();
  const auto now = [&] {
    settle();
    closed_.push_back({ticket, CloseDataSet(handle)});
  };
  if (it == sets_.end()) return now();
  OpenSet& set = *it->second;
  // The threads start with the first file whose bytes wait for its close:
  // until then (a restore of directories and large files only) everything
  // is done here, as a process of one thread does it cheapest.
  if (pool_->threads.empty() && (set.directory || set.created)) return now();
  auto job = std::make_unique<Pool::Job>();
  job->ticket = ticket;
  const bool named = set.named || set.header_named || set.parent || !set.path.empty();
  if (set.directory) {
    // Its times once its contents are there.
    if (!set.created || set.failed || !set.self || !identify(*set.self)) return now();
    job->after_all = true;
    job->closing = dir_key(set.self->dev, set.self->ino);
  } else if (set.failed || set.data_left > 0 || !named) {
    return now();
  } else {
    // The directory it is made in is found here, beneath the root.
    std::int32_t c = set.created ? 0 : materialize(set, false, false);
    if (c == 0 && !identify(*set.dir)) c = code_for_errno(errno);
    if (c != 0) {
      discard(set);
      job->started = job->done = true;
      job->code = c;
    } else {
      job->name = file_key(set.dir->dev, set.dir->ino, set.path.back());
      job->directory = dir_key(set.dir->dev, set.dir->ino);
      job->bytes = set.held.size();
    }
  }
  // The set leaves the open ones only once its job is queued: until then a
  // failure (out of memory) leaves it open, to be discarded with the rest.
  const auto take_set = [&](Pool::Job& j) {
    if (!j.done) j.set = std::move(it->second);
    sets_.erase(it);
    *handle = 0;
  };
  Pool& p = *pool_;
  std::unique_lock<std::mutex> lock(p.mutex);
  if (p.threads.empty()) {
    try {
      for (unsigned i = 0; i < p.workers; ++i) p.threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
    if (p.threads.empty()) {
      // No thread to do it: done here.
      lock.unlock();
      pool_.reset();
      closed_.reserve(closed_.size() + 1);
      take_set(*job);
      if (job->set) job->code = finish_later(*job->set);
      closed_.push_back({ticket, job->code});
      return;
    }
  }
  answered();
  // Not too many at once: once full, the caller goes on when half are done.
  if (p.undone >= kMaxJobs || p.jobs.size() >= kMaxAnswers ||
      (p.undone > 0 && p.bytes + job->bytes > kMaxJobBytes))
    wait_for_jobs(lock, kMaxJobs / 2);
  Pool::Job& queued = *job;
  if (!job->done) {
    // What may fail comes first; the counts change once nothing can.
    unsigned* name = nullptr;
    unsigned* closing = nullptr;
    try {
      if (!job->name.empty()) name = &p.names[job->name];
      if (!job->closing.empty()) closing = &p.closing[job->closing];
      p.jobs.push_back(std::move(job));
    } catch (...) {
      if (name && *name == 0) p.names.erase(queued.name);
      if (closing && *closing == 0) p.closing.erase(queued.closing);
      throw;
    }
    if (closing) ++*closing;
    if (name) {
      // After a file of its name still being made, or the close of its
      // directory (which sets the directory's times).
      if (*name > 0 || p.closing.count(queued.directory)) queued.after_all = true;
      ++*name;
    }
    p.bytes += queued.bytes;
    ++p.undone;
    ++p.unstarted;
  } else {
    p.jobs.push_back(std::move(job));
  }
  take_set(queued);
  while (p.started < p.jobs.size() && p.jobs[p.started]->started) ++p.started;
  while (p.finished_front < p.jobs.size() && p.jobs[p.finished_front]->done) ++p.finished_front;
  p.answerable.store(p.finished_front, std::memory_order_relaxed);
  // The threads are woken for a few jobs at a time, or at once when none is
  // busy: nothing else would wake them while the caller does other work.
  if (p.idle > 0 && p.unstarted > 0 && (p.unstarted >= kWakeBatch || p.idle == p.threads.size()))
    p.work.notify_one();
}

void FileTsa::TakeClosed(bool wait, std::vector<ClosedSet>* out) {
  if (pool_ && wait) {
    settle();
  } else if (pool_ && pool_->answerable.load(std::memory_order_acquire) > 0) {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    answered();
  }
  Tsa::TakeClosed(wait, out);
}

// --- provider ------------------------------------------------------------

std::int32_t FileTsaProvider::config(TsaConfig* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fixed_) {
    *out = config_;
    return 0;
  }
  return load_tsa_config(out);
}

std::int32_t FileTsaProvider::Connect(const char* tsa_name, Tsa** out) {
  if (!tsa_name || !out) return kTsaErrBadArgument;
  *out = nullptr;
  TsaConfig c;
  if (std::int32_t r = config(&c)) return r;
  if (strcasecmp(tsa_name, c.tsa_name.c_str()) != 0) return kTsaErrUnreachable;
  auto* tsa = new FileTsa(std::move(c));
  tsa->set_workers(tsa_file_workers());
  *out = tsa;
  return 0;
}

std::int32_t FileTsaProvider::ListTsas(const char* pattern, SMNAMENODE** out) {
  if (!out) return kTsaErrBadArgument;
  *out = nullptr;
  TsaConfig c;
  if (std::int32_t r = config(&c)) return r;
  if (tsa_pattern_match(pattern ? pattern : "*", c.tsa_name) && !push(out, c.tsa_name))
    return kTsaErrIo;
  return 0;
}

std::int32_t FileTsaProvider::ListSmdrs(const char* pattern, SMNAMENODE** out) {
  return list_local_smdr(pattern, out);
}

}  // namespace qv::sms
