/*
 * Implements the shared helpers of the platform interface: cancellable waits on a CallContext,
 * UTF-8/UTF-16LE conversion, case-blind upper-casing, comparison and wildcard matching of names,
 * RegValue encoders with matching decoders, by-name lookups on WMI and directory rows, and a
 * chunked file read. Name equality, ordering and pattern matching all pass through DecodeUtf8 and
 * UpcaseCodePoint, so one upper-casing rule decides all three. The RegValue factories write the
 * byte layouts that the As* accessors read back. No state is kept between calls.
 */
#include "platform/platform.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstring>

namespace quorvane::platform {

// A stop request is tested first, so it wins over a deadline that has also passed.
Error CallContext::Check() const {
  if (stop.stop_requested()) return win::ERROR_CANCELLED;
  if (deadline && std::chrono::steady_clock::now() >= *deadline) return win::ERROR_TIMEOUT;
  return win::ERROR_SUCCESS;
}

// Checks first so that a zero-millisecond wait still reports cancellation or an expired deadline.
Error CallContext::Wait(uint32_t ms) const {
  Error e = Check();
  if (e != win::ERROR_SUCCESS || ms == 0) return e;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // deadline_first records that the deadline cut the sleep short; e.g. ms=500 with the deadline
  // 200 ms away sleeps 200 ms and then answers ERROR_TIMEOUT, not success.
  bool deadline_first = deadline && *deadline < until;
  if (deadline_first) until = *deadline;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(m);
  // Nothing notifies this local variable and the predicate is never true, so the wait ends only
  // when the stop token fires or `until` passes; spurious wakeups just wait again.
  cv.wait_until(lock, stop, until, [] { return false; });
  if (stop.stop_requested()) return win::ERROR_CANCELLED;
  if (deadline_first) return win::ERROR_TIMEOUT;
  return win::ERROR_SUCCESS;
}

namespace {

// Decodes one code point; advances `i`. Invalid bytes give U+FFFD.
uint32_t DecodeUtf8(std::string_view s, size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[*i]);
  if (c < 0x80) {
    ++*i;
    return c;
  }
  // The lead byte gives the sequence length; a stray continuation byte (0x80-0xBF) gives n=0 and
  // becomes U+FFFD.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || *i + n > s.size()) {
    ++*i;
    return 0xFFFD;
  }
  // 0x7F >> n keeps the lead's payload bits: n=2 keeps 5 bits, so "é" (C3 A9) gives 0x03, then
  // (0x03 << 6) | 0x29 = 0xE9.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[*i + k]);
    if ((cc & 0xC0) != 0x80) {
      // Only the lead byte is consumed on a bad continuation, so the following byte is decoded
      // afresh.
      ++*i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  *i += n;
  return cp;
}

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

uint32_t UpcaseCodePoint(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  if (cp < 0x80) return cp;
  // Latin-1 lower-case letters sit 32 above their capitals; 0xF7 (the division sign) has no case
  // and 0xFF maps outside the block, to 0x178.
  if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) return cp - 32;
  if (cp == 0xFF) return 0x178;
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 &&
      cp != 0x149 && cp != 0x17F) {
    // Latin Extended-A pairs: upper case even, lower case odd, except the
    // ranges 0x139-0x148 and 0x179-0x17E where it is the other way round.
    bool odd_upper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    // Example: 0x13A lies in an odd-upper range and is even, so it maps to 0x139; outside those
    // ranges 0x101 maps to 0x100.
    if (odd_upper) return (cp % 2 == 0) ? cp - 1 : cp;
    return (cp % 2 == 1) ? cp - 1 : cp;
  }
  // Greek alpha to omega, leaving out final sigma 0x3C2.
  if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2) return cp - 32;
  if (cp >= 0x430 && cp <= 0x44F) return cp - 32;
  // Cyrillic 0x450-0x45F upper-case to 0x400-0x40F, 80 below.
  if (cp >= 0x450 && cp <= 0x45F) return cp - 80;
  return cp;
}

}  // namespace

std::vector<uint8_t> Utf8ToUtf16Le(std::string_view utf8) {
  std::vector<uint8_t> out;
  // Each input byte yields at most two output bytes: a four-byte sequence becomes one four-byte
  // surrogate pair.
  out.reserve(utf8.size() * 2);
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = DecodeUtf8(utf8, &i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // Example: U+1F600 minus 0x10000 is 0xF600, giving high unit 0xD83D and low unit 0xDE00.
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::string Utf16LeToUtf8(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(size / 2);
  // An odd trailing byte is ignored.
  size_t n = size / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t lo = data[2 * i + 2] | (data[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high surrogate not followed by a low one, or a lone low surrogate, becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(&out, u);
  }
  return out;
}

std::string UpcaseName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool ascii = std::all_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Pure ASCII skips decoding; otherwise the decode, upcase and encode path may change the byte
  // length, as invalid bytes become the three-byte U+FFFD.
  if (ascii) {
    for (char c : name) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    return out;
  }
  for (size_t i = 0; i < name.size();) AppendUtf8(&out, UpcaseCodePoint(DecodeUtf8(name, &i)));
  return out;
}

int CompareNames(std::string_view a, std::string_view b) {
  // Windows orders by the upper-cased UTF-16 code units; comparing upper-cased
  // code points gives the same order outside the surrogate range.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t ca, cb;
    unsigned char ba = static_cast<unsigned char>(a[i]), bb = static_cast<unsigned char>(b[j]);
    // Two ASCII bytes compare directly; if either side is not ASCII both are decoded, which also
    // handles the ASCII one.
    if (ba < 0x80 && bb < 0x80) {
      ca = (ba >= 'a' && ba <= 'z') ? ba - 32u : ba;
      cb = (bb >= 'a' && bb <= 'z') ? bb - 32u : bb;
      ++i;
      ++j;
    } else {
      ca = UpcaseCodePoint(DecodeUtf8(a, &i));
      cb = UpcaseCodePoint(DecodeUtf8(b, &j));
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With an equal prefix the longer name sorts after the shorter.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool NamesEqual(std::string_view a, std::string_view b) { return CompareNames(a, b) == 0; }

bool MatchFilePattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  // Both sides are upper-cased once, so the byte comparison below ignores case.
  std::string p = UpcaseName(pattern), n = UpcaseName(name);
  // Iterative wildcard match with backtracking on the last star.
  size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string::npos) {
      // On a mismatch after a star, the star takes one more character and matching resumes after
      // it; e.g. "A*C" against "ABXC" retries from B, then X, until C lines up.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Stars left at the pattern's end match the empty remainder.
  return pi == p.size();
}

// --- RegValue ---------------------------------------------------------------

RegValue RegValue::String(std::string_view utf8, uint32_t type) {
  RegValue v;
  v.type = type;
  v.data = Utf8ToUtf16Le(utf8);
  // The two zero bytes are the UTF-16 terminator that the stored value includes.
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

RegValue RegValue::MultiString(const std::vector<std::string>& lines) {
  RegValue v;
  v.type = win::REG_MULTI_SZ;
  for (const auto& line : lines) {
    auto bytes = Utf8ToUtf16Le(line);
    v.data.insert(v.data.end(), bytes.begin(), bytes.end());
    v.data.push_back(0);
    v.data.push_back(0);
  }
  // The extra zero unit ends the list; {"a"} gives 61 00 00 00 00 00 and an empty list gives just
  // 00 00.
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

RegValue RegValue::Dword(uint32_t value) {
  RegValue v;
  v.type = win::REG_DWORD;
  // Little-endian: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return v;
}

RegValue RegValue::Qword(uint64_t value) {
  RegValue v;
  v.type = win::REG_QWORD;
  for (int i = 0; i < 8; ++i) v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return v;
}

RegValue RegValue::Binary(std::vector<uint8_t> bytes, uint32_t type) {
  RegValue v;
  v.type = type;
  v.data = std::move(bytes);
  return v;
}

std::optional<std::string> RegValue::AsString() const {
  if (type != win::REG_SZ && type != win::REG_EXPAND_SZ && type != win::REG_MULTI_SZ) {
    return std::nullopt;
  }
  size_t end = 0;
  while (end + 1 < data.size() && (data[end] != 0 || data[end + 1] != 0)) end += 2;
  return Utf16LeToUtf8(data.data(), end);
}

std::optional<std::vector<std::string>> RegValue::AsMultiString() const {
  if (type != win::REG_MULTI_SZ) return std::nullopt;
  std::vector<std::string> lines;
  size_t start = 0;
  // The length is rounded down to whole UTF-16 units.
  const size_t n = data.size() & ~size_t{1};
  for (size_t i = 0; i < n; i += 2) {
    if (data[i] != 0 || data[i + 1] != 0) continue;
    // An empty line ends the list even in the middle of the data, so later lines are not returned.
    if (i == start) return lines;  // the empty string that ends the list
    lines.push_back(Utf16LeToUtf8(data.data() + start, i - start));
    start = i + 2;
  }
  // Data without its terminator still yields its last line.
  if (start < n) lines.push_back(Utf16LeToUtf8(data.data() + start, n - start));
  return lines;
}

std::optional<uint32_t> RegValue::AsDword() const {
  if (type != win::REG_DWORD || data.size() < 4) return std::nullopt;
  // The top byte is widened before the 24-bit shift so that int promotion cannot reach the sign
  // bit; bytes past the fourth are ignored.
  return static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                               (static_cast<uint32_t>(data[3]) << 24));
}

std::optional<uint64_t> RegValue::AsQword() const {
  if (type != win::REG_QWORD || data.size() < 8) return std::nullopt;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
  return v;
}

// --- WMI and directory rows -------------------------------------------------

const WmiValue* WmiObject::Get(std::string_view name) const {
  for (const auto& p : properties) {
    // The first property with a matching name wins when names repeat.
    if (NamesEqual(p.first, name)) return &p.second;
  }
  return nullptr;
}

std::string WmiObject::GetString(std::string_view name) const {
  const WmiValue* v = Get(name);
  if (!v) return "";
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  if (const auto* i = std::get_if<int64_t>(v)) return std::to_string(*i);
  // A null value falls through to "".
  if (const auto* b = std::get_if<bool>(v)) return *b ? "True" : "False";
  return "";
}

int64_t WmiObject::GetInt(std::string_view name, int64_t fallback) const {
  const WmiValue* v = Get(name);
  if (!v) return fallback;
  if (const auto* i = std::get_if<int64_t>(v)) return *i;
  if (const auto* s = std::get_if<std::string>(v)) {
    try {
      // std::stoll accepts a leading number, so "12abc" gives 12; logic_error covers both
      // invalid_argument and out_of_range.
      return std::stoll(*s);
    } catch (const std::logic_error&) {  // not a number, or out of range
      return fallback;
    }
  }
  return fallback;
}

std::string DirectoryRow::Get(std::string_view name) const {
  for (const auto& a : attributes) {
    if (NamesEqual(a.first, name)) return a.second;
  }
  return "";
}

Error ReadWholeFile(IFileSystem& files, Ctx ctx, std::string_view path, uint64_t max_bytes,
                    std::string* out) {
  FileHandlePtr file;
  Error e = files.OpenFile(ctx, path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING,
                           &file);
  if (e != win::ERROR_SUCCESS) return e;
  uint64_t size = 0;
  if ((e = file->GetSize(ctx, &size)) != win::ERROR_SUCCESS) return e;
  // A file larger than max_bytes is cut off without an error.
  size = std::min(size, max_bytes);
  out->assign(size, '\0');
  uint64_t done = 0;
  while (done < size) {
    // Chunks of at most 1 MiB fit Read's 32-bit size.
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(size - done, 1u << 20));
    uint32_t got = 0;
    if ((e = file->Read(ctx, out->data() + done, chunk, &got)) != win::ERROR_SUCCESS) return e;
    // A zero-byte read means the file ended before its reported size; the buffer is trimmed to
    // what arrived.
    if (got == 0) break;
    done += got;
  }
  out->resize(done);
  return win::ERROR_SUCCESS;
}

}  // namespace quorvane::platform
