// Paths; see path.h.
#include "foundation/path.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/memory.h"
#include "foundation/resource_name.h"

namespace {

using std::string_view;
// Keeps a resource prefix and a path part in one character buffer, meeting at a fixed offset, so
// that setting one leaves the other in place. Incoming path text goes to the validator, if one is
// set, is brought into stored component order and is written by store_part or join. A cut puts a
// NUL into the buffer and moves current_end back, while full_end and saved remember what is
// hidden, so a restore can walk forward again. Writing new path text drops the open cuts, since it
// may overwrite the hidden bytes. An object needs PATH_Init before any other call and PATH_Destroy
// or PATH_Delete at the end.
constexpr std::uint16_t kStart = PATH_PART_START;

bool reversed(const PATH* path) { return (path->flags & PATH_REVERSED) != 0; }
bool case_sensitive(const PATH* path) { return (path->flags & PATH_CASE_SENSITIVE) != 0; }

// A view into the live buffer, without hidden components. It goes stale when the buffer or
// current_end changes, which is why PATH_Prepend copies it before rewriting the path.
string_view part(const PATH* path) {
  return string_view(path->buffer + kStart, path->current_end - kStart);
}

string_view prefix(const PATH* path) {
  return string_view(path->buffer + path->prefix_start, kStart - path->prefix_start);
}

bool is_empty(const PATH* path) { return path->current_end == kStart; }
bool is_root(const PATH* path) {
  return path->current_end == kStart + 1 && path->buffer[kStart] == path->separator;
}
// After a cut current_end lies below full_end, and the bytes between them are what can still be
// restored.
bool nothing_cut(const PATH* path) { return path->current_end == path->full_end; }

int compare(bool exact, string_view a, string_view b) { return qv::compare_name_text(exact, a, b); }

bool same_chars(bool exact, string_view a, string_view b) {
  return a.size() == b.size() && compare(exact, a, b) == 0;
}

// Splits at each separator, keeping empty pieces, and joins the pieces from last to first: "A.B.C"
// becomes "C.B.A". Empty text gives one empty piece and so an empty result.
std::string reverse_components(char sep, string_view text) {
  std::vector<string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  std::string out;
  out.reserve(text.size());
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it != parts.rbegin()) out.push_back(sep);
    out.append(*it);
  }
  // A leading separator of the input ends up last here and is dropped: ".B.A" gives "A.B". A lone
  // separator has size 1 and stays, which preserves the root. The result is never longer than the
  // input, and PATH_GetPathText sizes its cache by that.
  if (out.size() > 1 && out.back() == sep) out.pop_back();
  return out;
}

// The text as the path stores it: turned round in the reversed name space.
std::string stored_form(const PATH* path, const char* text) {
  return reversed(path) ? reverse_components(path->separator, text) : std::string(text);
}

std::string natural_form(const PATH* path) {
  return reversed(path) ? reverse_components(path->separator, part(path)) : std::string(part(path));
}

bool rejected(PATH* path, const char* text) {
  return path->validator && path->validator(path, text) != 0;
}

// The hidden bytes stay in the buffer but can no longer be reached. saved must go too, or a later
// restore would write a stale character.
void forget_cuts(PATH* path) {
  path->full_end = path->current_end;
  path->saved = 0;
}

// Replaces the path part by a text in stored order (no validator).
int store_part(PATH* path, string_view text) {
  // With capacity 1024 the right side is 1025, so 1023 characters pass and 1024 fail. The length
  // is measured before a trailing separator is dropped, and nothing has been written yet when this
  // fails.
  if (text.size() + 1 >= static_cast<std::size_t>(path->buffer_size - kStart)) return -1;
  if (text.size() > 1 && text.back() == path->separator) text.remove_suffix(1);
  std::memmove(path->buffer + kStart, text.data(), text.size());
  path->current_end = static_cast<std::uint16_t>(kStart + text.size());
  path->buffer[path->current_end] = '\0';
  forget_cuts(path);
  return 0;
}

// Writes a relative text (stored order, no leading separator) behind the path
// part; open cuts are committed.
int join(PATH* path, string_view rest) {
  // Callers pass a non-empty rest and a non-empty path part: on an empty path the separator
  // written below would make a relative text absolute.
  if (rest.size() > 1 && rest.back() == path->separator) rest.remove_suffix(1);
  const bool root = is_root(path);
  const std::size_t need = rest.size() + (root ? 0 : 1);
  // Room for the closing NUL is kept by failing on equality. With buffer_size 1106 and current_end
  // 1081, 25 bytes are left, so up to 24 characters fit and the NUL lands at 1105, the last byte.
  if (need >= static_cast<std::size_t>(path->buffer_size - path->current_end)) return -1;
  forget_cuts(path);
  std::uint16_t at = path->current_end;
  // The root already ends in the separator, so a second one would create an empty component.
  if (!root) path->buffer[at++] = path->separator;
  std::memmove(path->buffer + at, rest.data(), rest.size());
  at = static_cast<std::uint16_t>(at + rest.size());
  path->buffer[at] = '\0';
  path->current_end = path->full_end = at;
  return 0;
}

// Cuts a long name to fit: "ABCDE" with size 4 gives "ABC" and the NUL. A null or zero-sized
// buffer is skipped, so callers that don't want the name can pass null.
void copy_name(string_view name, char* out, std::size_t size) {
  if (!out || size == 0) return;
  const std::size_t n = name.size() < size ? name.size() : size - 1;
  if (n) std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

// Everything a failed PATH_SetText must put back.
struct Snapshot {
  std::uint16_t prefix_start, current_end, full_end;
  char saved;
  std::vector<char> bytes;

  // Copies from the start of the prefix area up to the NUL at full_end, so components hidden by
  // open cuts come back as well.
  explicit Snapshot(const PATH* p)
      : prefix_start(p->prefix_start),
        current_end(p->current_end),
        full_end(p->full_end),
        saved(p->saved),
        bytes(p->buffer, p->buffer + p->full_end + 1) {}
  void restore(PATH* p) const {
    std::memcpy(p->buffer, bytes.data(), bytes.size());
    p->prefix_start = prefix_start;
    p->current_end = current_end;
    p->full_end = full_end;
    p->saved = saved;
  }
};

}  // namespace

PATH* PATH_New(std::uint16_t capacity) {
  PATH* path = new PATH;
  PATH_Init(path, capacity);
  return path;
}

void PATH_Init(PATH* path, std::uint16_t capacity) {
  // A capacity of 0 would leave no room for the root; one whose sum with 82
  // wraps the 16-bit size would give a buffer smaller than the prefix area.
  if (capacity < 1) capacity = 1;
  if (capacity > PATH_MAX_CAPACITY) capacity = PATH_MAX_CAPACITY;
  // The zeroed separator tells PATH_SetNameSpace below that there is no old text to convert, and
  // the null validator means no checks. Old pointers are overwritten without being freed, so a
  // path already in use must go through PATH_Destroy first.
  std::memset(path, 0, sizeof *path);
  path->buffer_size = static_cast<std::uint16_t>(capacity + 82);
  path->buffer = static_cast<char*>(MEM_Alloc(path->buffer_size));
  std::memset(path->buffer, 0, path->buffer_size);
  path->prefix_start = path->current_end = path->full_end = kStart;
  PATH_SetNameSpace(path, 0);
}

void PATH_InitDefault(PATH* path) { PATH_Init(path, PATH_DEFAULT_CAPACITY); }

// Frees only what the object owns, not the PATH itself, so it suits objects on the stack or inside
// a class. The pointers are cleared afterwards.
void PATH_Destroy(PATH* path) {
  if (!path) return;
  MEM_Free(path->buffer);
  MEM_Free(path->natural_text);
  path->buffer = nullptr;
  path->natural_text = nullptr;
  path->cache_size = 0;
}

void PATH_Delete(PATH* path) {
  if (!path) return;
  PATH_Destroy(path);
  delete path;
}

// Copies text, open cuts, name space and checks, but the target keeps its own buffer and size.
// validator_data is copied as a pointer, so both paths then share what it points to.
int PATH_Copy(const PATH* source, PATH* target) {
  if (source == target) return 0;
  // The byte at full_end is copied too, so full_end must be a valid offset in the target. This
  // test comes before the first assignment, so a failed copy changes nothing.
  if (source->full_end >= target->buffer_size) return -1;
  target->separator = source->separator;
  target->saved = source->saved;
  target->prefix_start = source->prefix_start;
  target->current_end = source->current_end;
  target->full_end = source->full_end;
  target->name_space = source->name_space;
  target->flags = source->flags;
  target->validator_flags = source->validator_flags;
  target->max_name_length = source->max_name_length;
  target->validator = source->validator;
  target->validator_data = source->validator_data;
  std::memcpy(target->buffer, source->buffer, source->full_end + 1u);
  // The cached text belongs to the target's former content; PATH_GetPathText allocates a new one
  // when needed.
  MEM_Free(target->natural_text);
  target->natural_text = nullptr;
  target->cache_size = 0;
  return 0;
}

PATH* PATH_Clone(const PATH* path) {
  // Asks for one character more than the source has, unless PATH_Init limits it: buffer_size 1106
  // gives capacity 1025 and a buffer of 1107. The copy that follows therefore fits.
  PATH* copy = PATH_New(static_cast<std::uint16_t>(path->buffer_size - 82 + 1));
  PATH_Copy(path, copy);
  return copy;
}

void PATH_SetNameSpace(PATH* path, std::int32_t name_space) {
  char sep = '\\';
  std::uint32_t flags = 0;
  switch (name_space) {
    case 1:
      sep = ':';
      break;
    case 2:
    case 3:
      sep = '/';
      flags = PATH_CASE_SENSITIVE;
      break;
    case 5:
      flags = PATH_CASE_SENSITIVE;
      break;
    case -4:
      sep = '.';
      flags = PATH_REVERSED;
      break;
    default:
      break;
  }
  const char old = path->separator;
  path->name_space = name_space;
  path->flags = flags;
  path->separator = sep;
  // Only visible separators need converting. Those of hidden components are NULs and receive the
  // new separator when restored. The stored order of components is not changed.
  if (old != sep && old != '\0') {
    for (std::uint16_t i = kStart; i < path->current_end; ++i) {
      if (path->buffer[i] == old) path->buffer[i] = sep;
    }
  }
}

namespace {
// Switching a built-in check on or off replaces a validator set by PATH_SetValidator, which in
// turn clears these flags. So the built-in checks and a caller's own validator are never active
// together.
void update_name_checks(PATH* path) {
  path->validator = path->validator_flags ? PATH_CheckNames : nullptr;
}
}  // namespace

void PATH_SetRejectEmptyNames(PATH* path, int on) {
  if (on)
    path->validator_flags |= PATH_REJECT_EMPTY_NAMES;
  else
    path->validator_flags &= static_cast<std::uint8_t>(~PATH_REJECT_EMPTY_NAMES);
  update_name_checks(path);
}

// A length of 0 switches the limit off rather than forbidding all names.
void PATH_SetMaxNameLength(PATH* path, std::uint8_t length) {
  path->max_name_length = length;
  if (length)
    path->validator_flags |= PATH_LIMIT_NAME_LENGTH;
  else
    path->validator_flags &= static_cast<std::uint8_t>(~PATH_LIMIT_NAME_LENGTH);
  update_name_checks(path);
}

void PATH_SetValidator(PATH* path, PATH_VALIDATOR validator, void* data) {
  path->validator = validator;
  path->validator_data = data;
  path->validator_flags = 0;
}

// Counts characters between separators. Only two adjacent separators make an empty name, so "\A"
// and "A\" pass with the empty-name check on while "A\\B" fails.
int PATH_CheckNames(PATH* path, const char* text) {
  const bool reject_empty = path->validator_flags & PATH_REJECT_EMPTY_NAMES;
  const bool limit = path->validator_flags & PATH_LIMIT_NAME_LENGTH;
  std::size_t length = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == path->separator) {
      if (reject_empty && p[1] == path->separator) return -1;
      if (limit && length > path->max_name_length) return -1;
      length = 0;
    } else {
      ++length;
    }
  }
  // The last name has no separator behind it, so its length is tested here. With a limit of 8, a
  // single name of 9 characters is rejected.
  return limit && length > path->max_name_length ? -1 : 0;
}

// Finds where the resource part ends, parses it, and sets prefix and path part separately. Without
// a resource part, the whole text becomes the path part and the prefix is removed.
int PATH_SetText(PATH* path, const char* text) {
  const string_view t(text);
  if (t.size() > PATH_MAX_TEXT) return -1;
  const char sep = path->separator;

  std::size_t end = string_view::npos;  // end of the resource part
  // In "\\SRV\SHARE\DIR" the server ends at 5 and the share at 11, leaving "\DIR" as the path.
  // With no separator behind the share, the whole text is the resource.
  if (t.starts_with("\\\\")) {
    const std::size_t server_end = t.find('\\', 2);
    const std::size_t share_end =
        server_end == string_view::npos ? string_view::npos : t.find('\\', server_end + 1);
    end = share_end == string_view::npos ? t.size() : share_end;
  } else if (const std::size_t colon = t.find(':'); colon != string_view::npos) {
    const char next = colon + 1 < t.size() ? t[colon + 1] : '\0';
    // Where ":" is also the separator, a single colon inside the text is an ordinary separator:
    // "A:B" is all path, while "A::B" has the resource "A:". Elsewhere the first colon ends the
    // resource.
    if (sep != ':' || next == ':' || next == '\0') end = colon + 1;
    if (next == ',') {
      const std::size_t at = t.find(sep, colon + 2);
      end = at == string_view::npos ? t.size() : at;
    }
  }

  if (end == string_view::npos) {
    // The prefix is dropped only after the path was accepted, so a rejected text leaves both as
    // they were.
    if (PATH_SetPath(path, text) != 0) return -1;
    path->prefix_start = kStart;
    return 0;
  }
  const std::string resource(t.substr(0, end));
  RESNAME name;
  RESNAME_Init(&name);
  if (RESNAME_Parse(&name, resource.c_str()) == 0) return -1;
  // From here on the prefix may already be replaced when the path text turns out to be invalid or
  // too long, so the old state is kept for restore.
  const Snapshot before(path);
  if (PATH_SetResource(path, &name) != 0) return -1;
  if (end == t.size()) {
    PATH_Truncate(path, kStart);
    return 0;
  }
  const std::string rest(t.substr(end));
  int result;
  // For kinds 1 and 2 the path is taken from the root: "VOL:DIR" stores "\DIR" when "\" is the
  // separator. Other kinds keep the text relative, so "C:DIR" stores "DIR".
  if ((name.kind == 1 || name.kind == 2) && rest[0] != sep) {
    PATH_SetRoot(path);
    result = PATH_Append(path, rest.c_str());
  } else {
    result = PATH_SetPath(path, rest.c_str());
  }
  if (result != 0) before.restore(path);
  return result;
}

int PATH_SetPath(PATH* path, const char* text) {
  if (rejected(path, text)) return -1;
  return store_part(path, stored_form(path, text));
}

// Needs no length check, because PATH_Init makes the buffer at least 83 bytes, enough for the
// separator and its NUL.
void PATH_SetRoot(PATH* path) {
  path->buffer[kStart] = path->separator;
  path->buffer[kStart + 1] = '\0';
  path->current_end = kStart + 1;
  forget_cuts(path);
}

// The offset counts from the start of the buffer, so 81 empties the path part. Offsets inside the
// prefix area or beyond the buffer are ignored.
void PATH_Truncate(PATH* path, std::uint16_t offset) {
  if (offset < kStart || offset >= path->buffer_size) return;
  const bool cut = !nothing_cut(path);
  path->buffer[offset] = '\0';
  path->full_end = offset;
  // With open cuts, an offset behind current_end shortens only the hidden tail. If "\A\B\C" is cut
  // twice, current_end is 83 and full_end 87; truncating at 85 leaves "\A" visible and only "B"
  // restorable.
  if (!cut || offset <= path->current_end) {
    path->current_end = offset;
    path->saved = 0;
  }
}

// Resolves leading "." and ".." names by cutting, then joins the rest: "..\C" on "\A\B" gives
// "\A\C". Dot names further inside the text are stored as they stand.
int PATH_Append(PATH* path, const char* text) {
  const std::string whole = stored_form(path, text);
  const char sep = path->separator;
  string_view rest(whole);
  int cuts = 0;
  // Undoes just the cuts made by this call; those that were open before stay open.
  const auto fail = [&] {
    PATH_Restore(path, cuts);
    return -1;
  };
  while (!rest.empty() && rest[0] == '.') {
    const char next = rest.size() > 1 ? rest[1] : '\0';
    if (next == '.' && (rest.size() == 2 || rest[2] == sep)) {
      // There is nothing to cut on an empty path or at the root, so ".." fails there.
      if (!PATH_CutLast(path, nullptr, 0)) return fail();
      ++cuts;
      rest.remove_prefix(rest.size() == 2 ? 2 : 3);
    } else if (next == sep) {
      rest.remove_prefix(2);
    } else if (next == '\0') {
      rest.remove_prefix(1);
    } else {
      // A name that merely starts with a dot, such as ".X" or "...", is ordinary text.
      break;
    }
  }
  if (is_empty(path)) {
    // An empty path takes the rest as it is, including a leading separator, so it can become
    // absolute here. The validator gets the text turned back into natural order.
    const std::string natural = reversed(path) ? reverse_components(sep, rest) : std::string(rest);
    if (rejected(path, natural.c_str()) || store_part(path, rest) != 0) return fail();
    return 0;
  }
  // join adds its own separator, so appending "\C" to "\A" gives "\A\C" rather than an empty name
  // between them.
  if (!rest.empty() && rest[0] == sep) rest.remove_prefix(1);
  if (rest.empty()) {
    // Only the cuts of the ".." names make this a change; without them an
    // earlier caller's open cuts stay open.
    if (cuts > 0) PATH_Commit(path);
    return 0;
  }
  if (rejected(path, std::string(rest).c_str()) || join(path, rest) != 0) return fail();
  return 0;
}

// Puts the text on the root side of the stored path: "X" before "\A" gives "X\A". The old part is
// copied out, the front stored in its place and the old part joined behind it.
int PATH_Prepend(PATH* path, const char* text) {
  if (rejected(path, text)) return -1;
  if (is_empty(path) || is_root(path)) return store_part(path, stored_form(path, text));
  std::string front = stored_form(path, text);
  if (front.size() > 1 && front.back() == path->separator) front.pop_back();
  const bool relative = path->buffer[kStart] != path->separator;
  // An absolute path brings its own separator, while a relative one needs one more character.
  // Checking the total here, before anything is overwritten, keeps the later join from failing
  // halfway.
  const std::size_t need = front.size() + (relative ? 1 : 0);
  if (need == 0 || need >= static_cast<std::size_t>(path->buffer_size - path->current_end)) {
    return -1;
  }
  const std::string old(part(path));
  if (old.size() > 1023) return -1;
  string_view rest(old);
  if (rest[0] == path->separator) rest.remove_prefix(1);
  if (store_part(path, front) != 0) return -1;
  // An empty front before a relative path adds nothing; join would put a separator in front of it.
  if (is_empty(path)) return store_part(path, rest);
  return join(path, rest);
}

// Moves the part one byte up to make room: "A\B" with its end at 84 becomes "\A\B" with its end at
// 85. An empty path becomes the root. The move runs over hidden components, so open cuts are
// dropped.
int PATH_SetAbsolute(PATH* path) {
  if (!is_empty(path) && path->buffer[kStart] == path->separator) return 0;
  if (path->current_end + 1 >= path->buffer_size) return -1;
  std::memmove(path->buffer + kStart + 1, path->buffer + kStart, path->current_end - kStart);
  path->buffer[kStart] = path->separator;
  ++path->current_end;
  path->buffer[path->current_end] = '\0';
  forget_cuts(path);
  return 0;
}

char* PATH_ReverseComponents(const PATH* path, const char* text) {
  return qv::mem_strdup(reverse_components(path->separator, text).c_str());
}

// Hides the last component without touching full_end, so PATH_RestoreNext can bring it back.
// Returns the remaining text, possibly empty, and null only when there was nothing to cut. The
// name is copied before the NUL is written because p looks into the same buffer.
const char* PATH_CutLast(PATH* path, char* name, std::size_t name_size) {
  if (is_empty(path) || is_root(path)) {
    copy_name({}, name, name_size);
    return nullptr;
  }
  const string_view p = part(path);
  const std::size_t last = p.rfind(path->separator);
  if (last == string_view::npos) {
    copy_name(p, name, name_size);
    // No separator can be turned into a NUL here, so the first character gives way and is kept in
    // saved.
    path->saved = path->buffer[kStart];
    path->buffer[kStart] = '\0';
    path->current_end = kStart;
  } else if (last == 0) {
    copy_name(p.substr(1), name, name_size);
    // The separator must stay as the root, so again the component's first character is saved. From
    // "\A\B" the first cut puts a NUL at 83; the second saves "A" and puts one at 82.
    path->saved = path->buffer[kStart + 1];
    path->buffer[kStart + 1] = '\0';
    path->current_end = kStart + 1;
  } else {
    copy_name(p.substr(last + 1), name, name_size);
    path->buffer[kStart + last] = '\0';
    path->current_end = static_cast<std::uint16_t>(kStart + last);
  }
  return PATH_GetPathText(path);
}

// The commit also makes cuts final that were open before this call, even when nothing was left to
// cut.
const char* PATH_RemoveLast(PATH* path, char* name, std::size_t name_size) {
  const char* result = PATH_CutLast(path, name, name_size);
  PATH_Commit(path);
  return result;
}

int PATH_CutN(PATH* path, int n) {
  // A non-zero saved means the path is already cut down to the root or to nothing.
  if (n == 0 || is_empty(path) || path->saved) return 0;
  int cuts = 0;
  while (cuts < n && PATH_CutLast(path, nullptr, 0)) ++cuts;
  return cuts;
}

int PATH_CutAll(PATH* path) {
  if (is_root(path) || path->saved) return 0;
  int cuts = 0;
  while (PATH_CutLast(path, nullptr, 0)) ++cuts;
  return cuts;
}

int PATH_RemoveN(PATH* path, int n) {
  int steps = 0;
  while (steps < n && !is_empty(path)) {
    (void)PATH_CutLast(path, nullptr, 0);
    ++steps;
  }
  PATH_Commit(path);
  return steps;
}

int PATH_ReplaceLast(PATH* path, const char* new_name, char* old_name, std::size_t old_name_size) {
  const bool was_empty = is_empty(path);
  const bool cut = PATH_CutLast(path, old_name, old_name_size) != nullptr;
  const int result = PATH_Append(path, new_name);
  // PATH_Append has undone its own cuts by now, so the next component to restore is the one cut
  // above.
  if (result != 0 && !was_empty && cut) PATH_RestoreNext(path);
  return result;
}

// Reverses one cut and returns the component. After both cuts of "\A\B", the first call puts "A"
// back from saved and stops at the NUL at 83; the second turns that NUL into a separator and ends
// at 85.
const char* PATH_RestoreNext(PATH* path) {
  if (nothing_cut(path)) return nullptr;
  std::uint16_t at = path->current_end;
  if (path->saved) {
    path->buffer[at] = path->saved;
    path->saved = 0;
  } else {
    path->buffer[at++] = path->separator;
  }
  const char* component = path->buffer + at;
  std::uint16_t end = at;
  while (end < path->full_end && path->buffer[end] != '\0') ++end;
  path->current_end = end;
  return component;
}

int PATH_Restore(PATH* path, int n) {
  int restored = 0;
  while (restored < n && PATH_RestoreNext(path)) ++restored;
  return restored;
}

// Turns the remaining NULs up to full_end into separators in one pass. The saved character goes
// back first and is stepped over, as it replaces a NUL that was no separator.
int PATH_RestoreAll(PATH* path) {
  if (nothing_cut(path)) return 0;
  std::uint16_t at = path->current_end;
  if (path->saved) {
    path->buffer[at++] = path->saved;
    path->saved = 0;
  }
  for (; at < path->full_end; ++at) {
    if (path->buffer[at] == '\0') path->buffer[at] = path->separator;
  }
  path->current_end = path->full_end;
  return 1;
}

void PATH_Commit(PATH* path) { forget_cuts(path); }

// Outside the reversed name space this points into the buffer itself. In the reversed one it
// points to a cache that is rewritten by each call and may move when it has to grow.
const char* PATH_GetPathText(PATH* path) {
  if (!reversed(path)) return path->buffer + kStart;
  // The length of the path part plus one for the NUL: current_end 84 means 3 characters and 4
  // bytes.
  const std::size_t need = path->current_end - 80u;
  if (!path->natural_text || path->cache_size < need) {
    MEM_Free(path->natural_text);
    path->natural_text = static_cast<char*>(MEM_Alloc(need));
    path->cache_size = static_cast<std::uint16_t>(need);
  }
  const std::string natural = natural_form(path);
  std::memcpy(path->natural_text, natural.c_str(), natural.size() + 1);
  return path->natural_text;
}

// Searches backwards in stored order, so it finds the leaf in the reversed name space as well. The
// root and an empty path give an empty string.
const char* PATH_FileName(const PATH* path) {
  for (std::uint16_t i = path->current_end; i > kStart; --i) {
    if (path->buffer[i - 1] == path->separator) return path->buffer + i;
  }
  return path->buffer + kStart;
}

int PATH_IsAbsolute(const PATH* path) {
  return !is_empty(path) && path->buffer[kStart] == path->separator;
}

int PATH_IsRoot(const PATH* path) { return is_root(path) ? 1 : 0; }

// An absolute path has one separator per component and a relative one has one fewer, hence the
// added 1: "\A\B" and "A\B" both give 2.
int PATH_Depth(const PATH* path) {
  if (is_empty(path) || is_root(path)) return 0;
  int depth = 0;
  for (char c : part(path)) depth += c == path->separator;
  return depth + (path->buffer[kStart] != path->separator ? 1 : 0);
}

// Writes a length byte, then the names with 0 in place of each separator: "\A\BC" becomes 4, 'A',
// 0, 'B', 'C'. There is no closing NUL. The root, an empty path and parts above 255 characters
// fail with a length byte of 0.
int PATH_ToCountedForm(const PATH* path, std::uint8_t* out, std::size_t out_size) {
  if (out_size == 0) return -1;
  string_view p = part(path);
  if (!p.empty() && p[0] == path->separator) p.remove_prefix(1);
  if (p.empty() || p.size() >= out_size || p.size() > 255) {
    out[0] = 0;
    return -1;
  }
  out[0] = static_cast<std::uint8_t>(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    out[i + 1] = p[i] == path->separator ? 0 : static_cast<std::uint8_t>(p[i]);
  }
  return 0;
}

int PATH_SetResource(PATH* path, const RESNAME* name) {
  if (name->kind != 1 && name->kind != 2 && name->kind != 4 && name->kind != 5) return -1;
  // The search for the NUL stops at the array's size, so a text that fills the array is not read
  // past its end.
  const std::size_t length = strnlen(name->text, sizeof name->text);
  return PATH_SetPrefixText(path, name->text, length);
}

int PATH_SetResourceText(PATH* path, const char* text) {
  RESNAME name;
  RESNAME_Init(&name);
  if (RESNAME_Parse(&name, text) == 0) return -1;
  return PATH_SetResource(path, &name);
}

// Places the text so that it ends right before the path part; a length of 2 starts at 79. It has
// no NUL of its own, and a length of 0 removes the prefix.
int PATH_SetPrefixText(PATH* path, const char* text, std::size_t length) {
  if (length > PATH_PREFIX_AREA) return -1;
  const std::size_t start = kStart - length;
  std::memmove(path->buffer + start, text, length);
  path->prefix_start = static_cast<std::uint16_t>(start);
  return 0;
}

int PATH_ExchangePrefixText(PATH* path, const char* text, std::size_t length, char* old_text,
                            std::size_t* old_length) {
  if (length > PATH_PREFIX_AREA) return -1;
  const std::string old(prefix(path));
  // Both texts are copied before old_text is written, so the caller may use one buffer for the new
  // and the old prefix.
  const std::string replacement(text, length);
  std::memcpy(old_text, old.data(), old.size());
  *old_length = old.size();
  return PATH_SetPrefixText(path, replacement.data(), replacement.size());
}

std::uint32_t PATH_GetResource(const PATH* path, RESNAME* name) {
  name->case_flag = case_sensitive(path) ? 1 : 0;
  if (path->prefix_start == kStart) return 0;
  return RESNAME_Parse(name, std::string(prefix(path)).c_str());
}

int PATH_GetResourceText(const PATH* path, char* buffer, std::size_t size) {
  const string_view p = prefix(path);
  if (p.size() >= size) return -1;
  std::memcpy(buffer, p.data(), p.size());
  buffer[p.size()] = '\0';
  return 0;
}

// The text is brought into stored order first, so in the reversed name space callers pass it leaf
// first.
int PATH_ComparePathText(const PATH* path, const char* text) {
  return compare(case_sensitive(path), part(path), stored_form(path, text));
}

int PATH_ComparePrefixText(const PATH* path, const char* text) {
  return compare(case_sensitive(path), prefix(path), text);
}

int PATH_CompareResource(const PATH* path, const RESNAME* name) {
  return PATH_ComparePrefixText(path, name->text);
}

// Path a decides on case and component order. Prefixes are compared only when the path parts are
// equal.
int PATH_Compare(const PATH* a, const PATH* b) {
  if (const int r = PATH_ComparePathText(a, natural_form(b).c_str())) return r;
  return PATH_ComparePrefixText(a, std::string(prefix(b)).c_str());
}

// Looks for b's components in a, at the start or, with anywhere set, at any component. Prefixes
// are ignored, and differing separators mean no match.
int PATH_Contains(const PATH* a, const PATH* b, int anywhere) {
  const char sep = a->separator;
  const string_view pa = part(a);
  const string_view pb = part(b);
  if (sep != b->separator || pb.size() > pa.size()) return 0;
  if (is_root(b) && PATH_IsAbsolute(a)) return 1;
  const bool exact = case_sensitive(a);
  const auto matches_at = [&](std::size_t at) {
    if (at + pb.size() > pa.size()) return false;
    if (!same_chars(exact, pa.substr(at, pb.size()), pb)) return false;
    // A match must end at a component boundary, so "\A" is found in "\A\B" but not in "\AB".
    return at + pb.size() == pa.size() || pa[at + pb.size()] == sep;
  };
  if (!anywhere) return matches_at(0) ? 1 : 0;
  const bool b_absolute = !pb.empty() && pb[0] == sep;
  for (std::size_t i = pa.size(); i-- > 0;) {
    // An absolute b starts with the separator itself, a relative one right behind it. Searching
    // "\A\B\C" for "B\C" fails at 5 and succeeds at 3.
    if (pa[i] == sep && matches_at(b_absolute ? i : i + 1)) return 1;
  }
  // A relative a has no separator before its first component, so the loop can't try that position.
  if (!pa.empty() && pa[0] != sep && matches_at(0)) return 1;
  return 0;
}

// Builds a temporary path in a's name space, so the text gets the same component order and
// trimming as a stored path. A text of 1024 or more characters doesn't fit and counts as not
// contained.
int PATH_ContainsText(const PATH* a, const char* text, int anywhere) {
  PATH other;
  PATH_Init(&other, PATH_DEFAULT_CAPACITY);
  PATH_SetNameSpace(&other, a->name_space);
  const int result = PATH_SetPath(&other, text) == 0 ? PATH_Contains(a, &other, anywhere) : 0;
  PATH_Destroy(&other);
  return result;
}
