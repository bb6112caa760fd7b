#include "platform/settings/path_resolver.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/settings/machine_settings.h"

namespace qv::settings {

namespace {

constexpr std::string_view kSharesKey = "System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Splits and normalises a relative path; false when ".." leaves the root.
bool components(std::string_view rest, std::vector<std::string>* out, int* err) {
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_sep(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) ++j;
    std::string_view c = rest.substr(i, j - i);
    i = j;
    if (c.empty() || c == ".") continue;
    if (c.find('\0') != std::string_view::npos) {
      *err = EINVAL;
      return false;
    }
    if (c == "..") {
      if (out->empty()) {
        *err = EACCES;
        return false;
      }
      out->pop_back();
      continue;
    }
    out->emplace_back(c);
  }
  return true;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals name without regard to case.
std::optional<std::string> find_ignoring_case(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
    if (!best || std::string(e->d_name) < *best) best = e->d_name;
  }
  ::closedir(d);
  return best;
}

// Splits a Linux path into its names, dropping empty ones and ".".
void push_names(std::string_view text, std::vector<std::string>* stack) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view n = text.substr(i, j - i);
    if (!n.empty() && n != ".") names.emplace_back(n);
    i = j + 1;
  }
  // The stack is worked from its back: the first name goes last.
  stack->insert(stack->end(), names.rbegin(), names.rend());
}

// The absolute form of path with every symbolic link in it followed, also a
// link whose target does not exist yet (opening the path with O_CREAT would
// create that target); what does not exist is taken as written. False after
// too many links (a loop) or when the working directory is unknown.
bool canonical(const std::string& path, std::string* out) {
  constexpr int kMaxLinks = 40;
  std::vector<std::string> stack;
  push_names(path, &stack);
  if (path.empty() || path.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return false;
    push_names(cwd, &stack);
  }
  std::string cur;  // "" stands for "/"; never ends in "/"
  int links = 0;
  bool missing = false;  // cur does not exist: nothing below it can
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (name == "..") {
      cur.resize(cur.rfind('/') == std::string::npos ? 0 : cur.rfind('/'));
      continue;
    }
    std::string next = cur + "/" + name;
    struct stat st;
    if (!missing && ::lstat(next.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinks) return false;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0) return false;
        target.resize(static_cast<std::size_t>(n));
        if (!target.empty() && target.front() == '/') cur.clear();
        push_names(target, &stack);
        continue;
      }
    } else {
      missing = true;
    }
    cur = std::move(next);
  }
  *out = cur.empty() ? "/" : cur;
  return true;
}

// True when path, with its symbolic links followed (dangling ones too),
// still lies inside root (so a link cannot lead a name out).
bool stays_inside(const std::string& root, const std::string& path) {
  std::string r, p;
  if (!canonical(root, &r) || !canonical(path, &p)) return false;
  if (r == "/") return true;
  return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

std::string strip_trailing_slash(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

int resolve_drive(std::string_view machine, char letter, std::string_view rest, std::string* out) {
  auto root = drive_root(machine, letter);
  if (!root) return ENOENT;
  return resolve_below(*root, rest, out);
}

// A share of a machine: an administrative share of a drive (X$, or X: after
// the local-share mapping) or a share defined in the machine's registry.
int resolve_share(std::string_view server, std::string_view share, std::string_view rest,
                  std::string* out) {
  if (share.size() == 2 && std::isalpha(static_cast<unsigned char>(share[0])) &&
      (share[1] == '$' || share[1] == ':'))
    return resolve_drive(server, share[0], rest, out);
  auto def = query_registry_value(server, "HKEY_LOCAL_MACHINE", kSharesKey, share);
  if (!def) return ENOENT;
  for (const std::string& item : def->items) {
    if (item.size() < 5 || ::strncasecmp(item.c_str(), "Path=", 5) != 0) continue;
    std::string_view dir = std::string_view(item).substr(5);
    if (dir.size() < 2 || dir[1] != ':' || !std::isalpha(static_cast<unsigned char>(dir[0])))
      return ENOENT;
    std::string share_root;
    if (int e = resolve_drive(server, dir[0], dir.substr(2), &share_root)) return e;
    return resolve_below(share_root, rest, out);
  }
  return ENOENT;
}

}  // namespace

int resolve_below(const std::string& root, std::string_view rest, std::string* out) {
  std::vector<std::string> parts;
  int err = 0;
  if (!components(rest, &parts, &err)) return err;
  std::string path = strip_trailing_slash(root);
  bool found = true;
  for (const std::string& c : parts) {
    std::string next = (path == "/" ? "" : path) + "/" + c;
    if (found && !exists(next)) {
      if (auto alt = find_ignoring_case(path, c)) {
        next = (path == "/" ? "" : path) + "/" + *alt;
      } else {
        found = false;  // later components cannot exist either
      }
    }
    path = std::move(next);
  }
  if (!stays_inside(root, path)) return EACCES;
  *out = std::move(path);
  return 0;
}

int resolve_path(std::string_view text, std::string* out) {
  if (text.find('\0') != std::string_view::npos) return EINVAL;
  if (!text.empty() && text.front() == '/') {
    std::string p(text);
    for (char& c : p)
      if (c == '\\') c = '/';
    *out = std::move(p);
    return 0;
  }
  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
    std::string_view r = text.substr(2);
    std::size_t a = r.find('\\');
    if (a == 0 || a == std::string_view::npos) return EINVAL;
    std::string_view server = r.substr(0, a);
    r = r.substr(a + 1);
    std::size_t b = r.find('\\');
    std::string_view share = r.substr(0, b);
    std::string_view rest = b == std::string_view::npos ? std::string_view{} : r.substr(b + 1);
    if (share.empty()) return EINVAL;
    return resolve_share(server, share, rest, out);
  }
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    std::string p(text);
    for (char& c : p)
      if (c == '\\') c = '/';
    *out = std::move(p);
    return 0;
  }
  std::string_view resource = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  if (resource.size() == 1 && std::isalpha(static_cast<unsigned char>(resource[0])))
    return resolve_drive(local_machine_name(), resource[0], rest, out);
  std::size_t slash = resource.find('/');
  std::string_view server =
      slash == std::string_view::npos ? std::string_view{} : resource.substr(0, slash);
  std::string_view volume = slash == std::string_view::npos ? resource : resource.substr(slash + 1);
  if (volume.empty() || (slash != std::string_view::npos && server.empty())) return EINVAL;
  std::string machine = server.empty() ? local_machine_name() : std::string(server);
  auto root = volume_root(machine, volume);
  if (!root) return ENOENT;
  return resolve_below(*root, rest, out);
}

}  // namespace qv::settings
