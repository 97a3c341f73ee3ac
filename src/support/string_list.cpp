/*
 * A line list with case-insensitive indexes for fast IndexOf and substring queries. Each line gets
 * an id through NewId. id_pos_ maps an id to the line's current position, or to kDead once the
 * line is removed, so edits only renumber positions and keep ids. Byte counts and 2- and 3-byte
 * gram counts answer short queries. Posting lists of 4-byte grams give candidate lines for longer
 * ones. Equality groups keyed by the folded hash serve IndexOf. Removal leaves dead ids in the
 * posting lists, so queries check each hit, and MaybeCompact rebuilds everything once dead ids
 * pile up. Queries are const and change no members.
 */
#include "support/string_list.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "support/text.h"

namespace quorvane {
namespace {

// Candidate lists walked together at most; more rarely shrink the candidates further.
constexpr std::size_t kMaxJoinedLists = 6;
// Tombstones tolerated before the index is rebuilt (besides outnumbering live lines).
constexpr std::size_t kMinDeadForRebuild = 1024;
// Bytes of folded text searched at once by the scan for queries with line breaks.
constexpr std::size_t kScanChunk = 4096;

// Packs four bytes in a fixed order, so the key does not depend on the host's byte order.
std::uint32_t Gram4(const char* p) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24);
}

// Key of a 2- or 3-byte gram, tagged with its length so both share one map.
std::uint32_t ShortKey(const char* p, std::size_t len) {
  // The length goes in the top byte, so "ab" gives 0x02006261 and never collides with a 3-byte
  // gram whose third byte is zero.
  std::uint32_t key = static_cast<std::uint32_t>(len) << 24;
  for (std::size_t i = 0; i < len; ++i) {
    key |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
  return key;
}

// Only used for lookups inside one process; the value may differ between builds or platforms.
std::uint64_t HashFolded(std::string_view folded) {
  return static_cast<std::uint64_t>(std::hash<std::string_view>{}(folded));
}

// Multiplies by a 64-bit constant, keeps the bits from bit 32 up, then masks. The mask needs a
// power-of-two table size, which Grow keeps by starting at 64 and doubling.
std::size_t SlotOf(std::uint32_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// Text() joins lines with CRLF, so a query holding CR or LF can only match across lines, which the
// per-line indexes cannot see.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// ---- postings -----------------------------------------------------------

void TStringList::Posting::Append(std::uint32_t id) {
  // Ids must arrive in ascending order, because gaps are unsigned. Every kBlockIds-th id starts a
  // block that stores the id itself and its offset into gaps; the others store the gap from the
  // previous id as a little-endian base-128 varint. For example, a gap of 300 is stored as the
  // bytes 0xAC, 0x02.
  if (count % kBlockIds == 0) {
    blocks.push_back(Block{id, static_cast<std::uint32_t>(gaps.size())});
  } else {
    for (std::uint32_t gap = id - last; ; gap >>= 7) {
      if (gap < 0x80) {
        gaps.push_back(static_cast<std::uint8_t>(gap));
        break;
      }
      gaps.push_back(static_cast<std::uint8_t>(0x80 | (gap & 0x7F)));
    }
  }
  last = id;
  ++count;
}

// Reads the ids of one posting in ascending order.
class TStringList::PostingCursor {
 public:
  // An empty posting starts out done, so id() is never read from it.
  explicit PostingCursor(const Posting& p) : p_(&p) {
    if (p.count == 0) {
      done_ = true;
    } else {
      EnterBlock(0);
    }
  }
  bool done() const { return done_; }
  std::uint32_t id() const { return id_; }

  // At a block boundary the id is taken from the block head, since no gap is stored for it.
  // Otherwise the varint at offset_ is decoded and added.
  void Next() {
    ++index_;
    if (index_ >= p_->count) {
      done_ = true;
    } else if (index_ % Posting::kBlockIds == 0) {
      EnterBlock(index_ / Posting::kBlockIds);
    } else {
      std::uint32_t gap = 0;
      for (int shift = 0;; shift += 7) {
        const std::uint8_t b = p_->gaps[offset_++];
        gap |= static_cast<std::uint32_t>(b & 0x7F) << shift;
        if (b < 0x80) break;
      }
      id_ += gap;
    }
  }

  // Moves to the first id >= target (or to the end).
  void SeekAtLeast(std::uint32_t target) {
    // Block heads let the cursor skip ahead without decoding. With heads 0, 500 and 900 and a
    // target of 700, upper_bound stops at 900, so block 1 is entered and decoding goes forward
    // from 500.
    if (done_ || id_ >= target) return;
    const auto& blocks = p_->blocks;
    const std::size_t b = index_ / Posting::kBlockIds;
    if (b + 1 < blocks.size() && blocks[b + 1].first_id <= target) {
      const auto it = std::upper_bound(blocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, blocks.end(), target,
                                       [](std::uint32_t t, const Posting::Block& bl) { return t < bl.first_id; });
      EnterBlock(static_cast<std::size_t>(it - blocks.begin()) - 1);
    }
    while (!done_ && id_ < target) Next();
  }

 private:
  // Resets the ordinal, the id and the byte offset together, so Next continues decoding from the
  // right place.
  void EnterBlock(std::size_t b) {
    index_ = static_cast<std::uint32_t>(b * Posting::kBlockIds);
    id_ = p_->blocks[b].first_id;
    offset_ = p_->blocks[b].offset;
  }

  // index_ is the ordinal within the posting, and offset_ is the byte position of the next varint
  // in gaps.
  const Posting* p_;
  std::uint32_t index_ = 0;
  std::uint32_t id_ = 0;
  std::size_t offset_ = 0;
  bool done_ = false;
};

// ---- KeyMap -------------------------------------------------------------

std::uint32_t TStringList::KeyMap::Find(std::uint32_t key) const {
  // Open addressing with linear probing. kNone marks an empty slot, so it can never be stored as a
  // value. An empty table answers kNone.
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = SlotOf(key, mask);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.value == kNone) return kNone;
    if (s.key == key) return s.value;
  }
}

std::uint32_t& TStringList::KeyMap::Ref(std::uint32_t key, std::uint32_t init) {
  // Keeps the load below 70 percent; the first Ref on an empty map grows it to 64 slots. Keys are
  // never removed, so a count that falls to zero keeps its slot.
  if ((used_ + 1) * 10 > slots_.size() * 7) Grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = SlotOf(key, mask);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.value == kNone) {
      s.key = key;
      s.value = init;
      ++used_;
      return s.value;
    }
    if (s.key == key) return s.value;
  }
}

// Reinserts every used slot at its new home, because the mask changes with the size.
void TStringList::KeyMap::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.value == kNone) continue;
    std::size_t i = SlotOf(s.key, mask);
    while (slots_[i].value != kNone) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void TStringList::KeyMap::Clear() {
  // Swapping with a temporary frees the memory, which clear would keep.
  std::vector<Slot>().swap(slots_);
  used_ = 0;
}

// ---- construction and edits ---------------------------------------------

TStringList::TStringList(std::vector<std::string> lines) { Assign(std::move(lines)); }

TStringList::TStringList(std::initializer_list<std::string_view> lines) {
  std::vector<std::string> v;
  v.reserve(lines.size());
  for (auto l : lines) v.emplace_back(l);
  Assign(std::move(v));
}

// Insert passes size + 1 as the limit, so appending at the end is allowed.
void TStringList::CheckIndex(int index, std::size_t limit) const {
  if (index < 0 || static_cast<std::size_t>(index) >= limit) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
}

const std::string& TStringList::operator[](int index) const {
  CheckIndex(index, lines_.size());
  return lines_[static_cast<std::size_t>(index)];
}

// Ids only grow until Clear or Rebuild, and are never reused. id_pos_ and id_hash_ must be filled
// before EqInsert reads them. fold_buf_ is left holding the folded line, and EqInsert relies on
// that.
std::uint32_t TStringList::NewId(std::size_t pos, std::string_view line) {
  const auto id = static_cast<std::uint32_t>(id_pos_.size());
  id_pos_.push_back(static_cast<std::uint32_t>(pos));
  FoldCaseInto(line, fold_buf_);
  id_hash_.push_back(HashFolded(fold_buf_));
  IndexLine(id, fold_buf_);
  EqInsert(id);
  return id;
}

// NewId runs before the push, while the new position is not yet in lines_. EqInsert reads only the
// lines of older ids.
int TStringList::Add(std::string line) {
  const std::size_t pos = lines_.size();
  const std::uint32_t id = NewId(pos, line);
  lines_.push_back(std::move(line));
  ids_.push_back(id);
  return static_cast<int>(pos);
}

// NewId runs before the insert and the renumbering, so the line already at index still has its old
// id, position and text when EqInsert compares against it.
void TStringList::Insert(int index, std::string line) {
  CheckIndex(index, lines_.size() + 1);
  const auto pos = static_cast<std::size_t>(index);
  const std::uint32_t id = NewId(pos, line);
  lines_.insert(lines_.begin() + index, std::move(line));
  ids_.insert(ids_.begin() + index, id);
  RenumberFrom(pos + 1);
}

// The old id becomes a tombstone and the line gets a fresh id at the same position, so nothing
// needs renumbering.
void TStringList::Put(int index, std::string line) {
  CheckIndex(index, lines_.size());
  const auto pos = static_cast<std::size_t>(index);
  UnindexLine(ids_[pos], lines_[pos]);
  ids_[pos] = NewId(pos, line);
  lines_[pos] = std::move(line);
  MaybeCompact();
}

// Only the lines after the removed one change position.
void TStringList::Delete(int index) {
  CheckIndex(index, lines_.size());
  const auto pos = static_cast<std::size_t>(index);
  UnindexLine(ids_[pos], lines_[pos]);
  lines_.erase(lines_.begin() + index);
  ids_.erase(ids_.begin() + index);
  RenumberFrom(pos);
  MaybeCompact();
}

// Removes all marked lines in one pass by sliding survivors down, then renumbers once from the
// first removed position. A mark vector of the wrong size throws before anything changes.
int TStringList::DeleteMarked(const std::vector<bool>& doomed) {
  if (doomed.size() != lines_.size()) {
    throw std::out_of_range("TStringList::DeleteMarked: one mark per line expected");
  }
  std::size_t out = 0;
  std::size_t first = lines_.size();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (doomed[i]) {
      if (first == lines_.size()) first = i;
      UnindexLine(ids_[i], lines_[i]);
      continue;
    }
    if (out != i) {
      lines_[out] = std::move(lines_[i]);
      ids_[out] = ids_[i];
    }
    ++out;
  }
  const auto removed = static_cast<int>(lines_.size() - out);
  lines_.resize(out);
  ids_.resize(out);
  if (removed > 0) {
    RenumberFrom(first);
    MaybeCompact();
  }
  return removed;
}

// Releases all memory. fold_buf_ is scratch and is freed too.
void TStringList::Clear() {
  std::vector<std::string>().swap(lines_);
  std::vector<std::uint32_t>().swap(ids_);
  std::vector<std::uint32_t>().swap(id_pos_);
  std::vector<std::uint64_t>().swap(id_hash_);
  dead_ = 0;
  gram_slot_.Clear();
  std::vector<Posting>().swap(postings_);
  byte_count_.fill(0);
  short_count_.Clear();
  std::string().swap(fold_buf_);
  std::vector<std::uint32_t>().swap(eq_slots_);
  eq_used_ = 0;
  eq_live_groups_ = 0;
  std::vector<EqGroup>().swap(eq_groups_);
  std::vector<std::vector<std::uint32_t>>().swap(eq_lists_);
  std::vector<std::uint32_t>().swap(id_group_);
}

void TStringList::Assign(std::vector<std::string> lines) {
  Clear();
  lines_ = std::move(lines);
  Rebuild();
}

void TStringList::AddStrings(const std::vector<std::string>& lines) {
  for (const auto& l : lines) Add(l);
}

void TStringList::SetText(std::string_view text) { Assign(SplitLines(text)); }

// Keeps the first of each group of lines equal after FoldCase: in "Apple", "APPLE" the second is
// removed.
void TStringList::RemoveDuplicates() {
  std::vector<bool> doomed(lines_.size(), false);
  std::unordered_set<std::string> seen;
  seen.reserve(lines_.size());
  for (std::size_t i = 0; i < lines_.size(); ++i) doomed[i] = !seen.insert(FoldCase(lines_[i])).second;
  DeleteMarked(doomed);
}

// A line counts as blank when TrimView leaves nothing.
void TStringList::RemoveBlankLines() {
  std::vector<bool> doomed(lines_.size(), false);
  for (std::size_t i = 0; i < lines_.size(); ++i) doomed[i] = TrimView(lines_[i]).empty();
  DeleteMarked(doomed);
}

// Every line, including the last, is followed by CRLF; an empty list gives an empty string.
std::string TStringList::Text() const {
  std::size_t total = 0;
  for (const auto& l : lines_) total += l.size() + 2;
  std::string out;
  out.reserve(total);
  for (const auto& l : lines_) {
    out.append(l);
    out.append("\r\n");
  }
  return out;
}

// ---- index maintenance --------------------------------------------------

void TStringList::IndexLine(std::uint32_t id, std::string_view folded) {
  // Counts are kept for bytes and for 2- and 3-byte grams, which only say whether a short query
  // occurs somewhere. For 4-byte grams the id itself is recorded. Because of the ids.last check a
  // line is listed once per gram: in "aaaaa", "aaaa" occurs twice but adds the id once.
  const std::size_t n = folded.size();
  const char* p = folded.data();
  for (std::size_t i = 0; i < n; ++i) {
    ++byte_count_[static_cast<unsigned char>(p[i])];
    if (i + 2 <= n) ++short_count_.Ref(ShortKey(p + i, 2), 0);
    if (i + 3 <= n) ++short_count_.Ref(ShortKey(p + i, 3), 0);
    if (i + 4 <= n) {
      const auto next = static_cast<std::uint32_t>(postings_.size());
      // A new gram is given the next posting index as its slot, and the matching posting is then
      // created.
      const std::uint32_t slot = gram_slot_.Ref(Gram4(p + i), next);
      if (slot == next) postings_.emplace_back();
      Posting& ids = postings_[slot];
      if (ids.count == 0 || ids.last != id) ids.Append(id);
    }
  }
}

// Only the counts are reduced. The posting lists keep the dead id, and ContainsByGrams filters it
// through id_pos_. id_pos_ is marked dead before EqErase, which expects that.
void TStringList::UnindexLine(std::uint32_t id, std::string_view line) {
  FoldCaseInto(line, fold_buf_);
  const std::size_t n = fold_buf_.size();
  const char* p = fold_buf_.data();
  for (std::size_t i = 0; i < n; ++i) {
    --byte_count_[static_cast<unsigned char>(p[i])];
    if (i + 2 <= n) --short_count_.Ref(ShortKey(p + i, 2), 0);
    if (i + 3 <= n) --short_count_.Ref(ShortKey(p + i, 3), 0);
  }
  id_pos_[id] = kDead;
  EqErase(id);
  ++dead_;
}

// Costs time in proportion to the lines after pos, so edits near the top of a long list are the
// costly ones.
void TStringList::RenumberFrom(std::size_t pos) {
  for (std::size_t j = pos; j < ids_.size(); ++j) id_pos_[ids_[j]] = static_cast<std::uint32_t>(j);
}

// A rebuild needs more than 1024 dead ids and more dead ids than live lines: a 500-line list
// rebuilds at the 1025th dead id.
void TStringList::MaybeCompact() {
  if (dead_ > kMinDeadForRebuild && dead_ > lines_.size()) Rebuild();
}

// Re-indexes lines_ from scratch with ids equal to positions.
void TStringList::Rebuild() {
  // Clears every index except fold_buf_, which NewId overwrites. Afterwards ids equal positions 0
  // to n-1.
  ids_.clear();
  id_pos_.clear();
  id_hash_.clear();
  dead_ = 0;
  gram_slot_.Clear();
  std::vector<Posting>().swap(postings_);
  byte_count_.fill(0);
  short_count_.Clear();
  std::vector<std::uint32_t>().swap(eq_slots_);
  eq_used_ = 0;
  eq_live_groups_ = 0;
  std::vector<EqGroup>().swap(eq_groups_);
  std::vector<std::vector<std::uint32_t>>().swap(eq_lists_);
  std::vector<std::uint32_t>().swap(id_group_);
  ids_.reserve(lines_.size());
  id_pos_.reserve(lines_.size());
  id_hash_.reserve(lines_.size());
  for (std::size_t pos = 0; pos < lines_.size(); ++pos) ids_.push_back(NewId(pos, lines_[pos]));
}

// Erased slots count as used, so the table is rebuilt once used slots would pass half. The new
// size depends only on live groups: 5 live groups give bit_ceil(24), which is 32. Probing
// remembers the first erased slot but goes on to an empty one, because a matching group may lie
// beyond it.
void TStringList::EqInsert(std::uint32_t id) {
  if (id_group_.size() <= id) id_group_.resize(static_cast<std::size_t>(id) + 1, kDead);
  if ((eq_used_ + 1) * 2 > eq_slots_.size()) {
    EqRehash(std::max<std::size_t>(16, std::bit_ceil((eq_live_groups_ + 1) * 4)));
  }
  const std::uint64_t h = id_hash_[id];
  const std::size_t mask = eq_slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(h) & mask;
  std::size_t free_slot = eq_slots_.size();
  for (; eq_slots_[i] != kEqEmpty; i = (i + 1) & mask) {
    const std::uint32_t g = eq_slots_[i];
    if (g == kEqErased) {
      if (free_slot == eq_slots_.size()) free_slot = i;
      continue;
    }
    // fold_buf_ holds the new line folded (NewId).
    if (eq_groups_[g].hash != h || !EqSameText(g, fold_buf_)) continue;
    // A new line comes before an old one at its position (Insert moves the
    // old one down), and after every line above it.
    const std::uint32_t first = EqFirst(g);
    EqGroup& group = eq_groups_[g];
    if (group.list == kDead) {
      group.list = static_cast<std::uint32_t>(eq_lists_.size());
      eq_lists_.push_back({first});
    }
    eq_lists_[group.list].push_back(id);
    ++group.live;
    // The new line becomes the group's first when it sits at or above the current first.
    if (id_pos_[id] <= id_pos_[first]) group.first = id;
    id_group_[id] = g;
    return;
  }
  // No group matched: a new one reuses the first erased slot seen, and eq_used_ stays unchanged
  // since that slot was already counted.
  const auto g = static_cast<std::uint32_t>(eq_groups_.size());
  eq_groups_.push_back(EqGroup{h, id, 1, kDead});
  id_group_[id] = g;
  ++eq_live_groups_;
  if (free_slot != eq_slots_.size()) {
    eq_slots_[free_slot] = g;
  } else {
    eq_slots_[i] = g;
    ++eq_used_;
  }
}

// `id` is already marked dead in id_pos_.
void TStringList::EqErase(std::uint32_t id) {
  // Losing the first member only clears the cache, and EqFirst finds the new first later. Dead ids
  // are pruned from the member list once it holds more than twice the live count plus 8: with 3
  // live members, at 15 entries.
  const std::uint32_t g = id_group_[id];
  EqGroup& group = eq_groups_[g];
  if (group.first == id) group.first = kDead;
  if (--group.live > 0) {
    if (group.list != kDead) {
      std::vector<std::uint32_t>& members = eq_lists_[group.list];
      if (members.size() > 2 * static_cast<std::size_t>(group.live) + 8) {
        std::erase_if(members, [&](std::uint32_t m) { return id_pos_[m] == kDead; });
      }
    }
    return;
  }
  // The group's last line went. Its slot becomes erased rather than empty, so probe chains through
  // it stay intact. The eq_groups_ entry is not reused.
  if (group.list != kDead) std::vector<std::uint32_t>().swap(eq_lists_[group.list]);
  --eq_live_groups_;
  const std::size_t mask = eq_slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(group.hash) & mask;; i = (i + 1) & mask) {
    if (eq_slots_[i] == g) {
      eq_slots_[i] = kEqErased;
      return;
    }
    if (eq_slots_[i] == kEqEmpty) return;  // not reached: every live group is in the table
  }
}

// Drops dead members, then caches the live member with the lowest position.
std::uint32_t TStringList::EqFirst(std::uint32_t g) {
  EqGroup& group = eq_groups_[g];
  if (group.first != kDead) return group.first;
  // Only groups of several lines lose their first member and live on.
  std::vector<std::uint32_t>& members = eq_lists_[group.list];
  std::erase_if(members, [&](std::uint32_t m) { return id_pos_[m] == kDead; });
  std::uint32_t best = members.front();
  for (std::uint32_t m : members) {
    if (id_pos_[m] < id_pos_[best]) best = m;
  }
  group.first = best;
  return best;
}

// Folds into eq_buf_, because fold_buf_ still holds the line being inserted.
bool TStringList::EqSameText(std::uint32_t g, std::string_view folded) {
  const std::uint32_t first = EqFirst(g);
  FoldCaseInto(lines_[id_pos_[first]], eq_buf_);
  return eq_buf_ == folded;
}

// Capacity must be a power of two for the mask; EqInsert passes a bit_ceil result. Erased markers
// are dropped here.
void TStringList::EqRehash(std::size_t capacity) {
  std::vector<std::uint32_t> old = std::move(eq_slots_);
  eq_slots_.assign(capacity, kEqEmpty);
  eq_used_ = 0;
  const std::size_t mask = capacity - 1;
  for (std::uint32_t g : old) {
    if (g == kEqEmpty || g == kEqErased) continue;
    std::size_t i = static_cast<std::size_t>(eq_groups_[g].hash) & mask;
    while (eq_slots_[i] != kEqEmpty) i = (i + 1) & mask;
    eq_slots_[i] = g;
    ++eq_used_;
  }
}

// ---- queries ------------------------------------------------------------

int TStringList::IndexOf(std::string_view line) const {
  // Returns the lowest position whose line equals the query after folding, or -1. The scratch
  // buffer is local so concurrent readers share nothing.
  if (eq_slots_.empty()) return -1;
  const std::string folded = FoldCase(line);
  const std::uint64_t h = HashFolded(folded);
  const std::size_t mask = eq_slots_.size() - 1;
  std::string buf;
  for (std::size_t i = static_cast<std::size_t>(h) & mask; eq_slots_[i] != kEqEmpty; i = (i + 1) & mask) {
    const std::uint32_t g = eq_slots_[i];
    if (g == kEqErased || eq_groups_[g].hash != h) continue;
    // A query changes nothing (other threads may read at the same time), so
    // a first member that went is looked for without being cached.
    const EqGroup& group = eq_groups_[g];
    std::uint32_t first = group.first;
    if (first == kDead) {
      for (std::uint32_t m : eq_lists_[group.list]) {
        if (id_pos_[m] != kDead && (first == kDead || id_pos_[m] < id_pos_[first])) first = m;
      }
    }
    FoldCaseInto(lines_[id_pos_[first]], buf);
    if (buf == folded) return static_cast<int>(id_pos_[first]);
  }
  return -1;
}

// An empty part matches even an empty list. A part with a line break is scanned, one of fewer than
// 4 bytes is answered from the counts, and longer ones use the 4-gram lists. For example, "ab"
// goes to ContainsShort.
bool TStringList::TextContains(std::string_view part) const {
  if (part.empty()) return true;
  if (lines_.empty()) return false;
  const std::string folded = FoldCase(part);
  if (HasLineBreak(folded)) return ContainsByScan(folded);
  if (folded.size() < 4) return ContainsShort(folded);
  return ContainsByGrams(folded);
}

// A count can drop to zero after deletions while its key stays in the map, so zero means absent.
bool TStringList::ContainsShort(std::string_view folded) const {
  if (folded.size() == 1) return byte_count_[static_cast<unsigned char>(folded[0])] > 0;
  const std::uint32_t count = short_count_.Find(ShortKey(folded.data(), folded.size()));
  return count != KeyMap::kNone && count > 0;
}

bool TStringList::ContainsByGrams(std::string_view folded) const {
  // Every gram of the query must be indexed. The candidates are the lines in
  // all of the rarest lists, taken from parts of the query that do not
  // overlap: neighbouring grams mostly occur together and filter little.
  struct Gram {
    // at is the gram's byte offset in the query; the overlap test below uses it.
    const Posting* posting;
    std::size_t at;
  };
  std::vector<Gram> grams;
  grams.reserve(folded.size() - 3);
  for (std::size_t i = 0; i + 4 <= folded.size(); ++i) {
    const std::uint32_t slot = gram_slot_.Find(Gram4(folded.data() + i));
    // A gram no line ever held rules out a match without looking at any line. Presence alone
    // proves nothing, because lists keep dead ids.
    if (slot == KeyMap::kNone) return false;
    grams.push_back(Gram{&postings_[slot], i});
  }
  // Rarest lists come first. Ties go by query offset, so the choice is deterministic.
  std::sort(grams.begin(), grams.end(), [](const Gram& a, const Gram& b) {
    return a.posting->count != b.posting->count ? a.posting->count < b.posting->count : a.at < b.at;
  });
  std::vector<Gram> chosen;
  // For the query "abcdefgh", after choosing the gram at 0, those at 1 to 3 share bytes with it
  // and are skipped, while the one at 4 can be taken.
  for (const Gram& g : grams) {
    const bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&](const Gram& c) {
      return c.posting == g.posting || (g.at < c.at + 4 && c.at < g.at + 4);
    });
    if (overlaps) continue;
    chosen.push_back(g);
    if (chosen.size() == kMaxJoinedLists) break;
  }
  // A short query has few such parts; overlapping grams still filter some.
  for (const Gram& g : grams) {
    if (chosen.size() == kMaxJoinedLists) break;
    const bool taken = std::any_of(chosen.begin(), chosen.end(), [&](const Gram& c) { return c.posting == g.posting; });
    if (!taken) chosen.push_back(g);
  }

  std::string buf;
  // The gram lists only show that a line has every gram somewhere, in any order. Each candidate is
  // therefore checked: dead ids and lines shorter than the query are rejected before the fold and
  // search.
  const std::boyer_moore_horspool_searcher searcher(folded.begin(), folded.end());
  auto verify = [&](std::uint32_t id) {
    const std::uint32_t pos = id_pos_[id];
    if (pos == kDead) return false;
    const std::string& line = lines_[pos];
    if (line.size() < folded.size()) return false;
    FoldCaseInto(line, buf);
    return std::search(buf.begin(), buf.end(), searcher) != buf.end();
  };

  // Walk the intersection of the lists, driven by the rarest one.
  std::vector<PostingCursor> cursors;
  cursors.reserve(chosen.size());
  for (const Gram& g : chosen) cursors.emplace_back(*g.posting);
  // chosen[0] always has the fewest ids, because the first gram taken never overlaps anything.
  PostingCursor& first = cursors[0];
  while (!first.done()) {
    const std::uint32_t id = first.id();
    std::uint32_t ahead = id;
    for (std::size_t j = 1; j < cursors.size(); ++j) {
      cursors[j].SeekAtLeast(id);
      // Once any list runs out, no id at or above the current one is in all of the lists.
      if (cursors[j].done()) return false;
      if (cursors[j].id() != id) {
        ahead = cursors[j].id();
        break;
      }
    }
    // Leapfrog: the rarest cursor jumps to the id another list is at, skipping every id that list
    // lacks.
    if (ahead != id) {
      first.SeekAtLeast(ahead);
      continue;
    }
    if (verify(id)) return true;
    first.Next();
  }
  return false;
}

// Builds the same CRLF-joined folded text as Text(), with each line ending in CRLF. A search runs
// only once the window holds at least a chunk plus the query.
bool TStringList::ContainsByScan(std::string_view folded) const {
  // Folded text in chunks; the tail of each chunk is kept so a match across
  // the chunk boundary is still seen.
  std::string window;
  std::string buf;
  window.reserve(kScanChunk + folded.size() + 256);
  for (const auto& line : lines_) {
    FoldCaseInto(line, buf);
    window.append(buf);
    window.append("\r\n");
    if (window.size() >= kScanChunk + folded.size()) {
      if (window.find(folded) != std::string::npos) return true;
      // Keeping the last query-size-minus-one bytes lets a match that straddles the chunk boundary
      // still be found: a 5-byte query keeps 4 bytes.
      window.erase(0, window.size() - (folded.size() - 1));
    }
  }
  return window.find(folded) != std::string::npos;
}

// An estimate of heap use. A string's buffer is counted only when its capacity is over 15, on the
// assumption that shorter strings are stored inline.
std::size_t TStringList::MemoryBytes() const {
  std::size_t bytes = sizeof(*this);
  bytes += lines_.capacity() * sizeof(std::string);
  for (const auto& l : lines_) {
    if (l.capacity() > 15) bytes += l.capacity() + 1;
  }
  bytes += ids_.capacity() * sizeof(std::uint32_t);
  bytes += id_pos_.capacity() * sizeof(std::uint32_t);
  bytes += id_hash_.capacity() * sizeof(std::uint64_t);
  bytes += gram_slot_.MemoryBytes();
  bytes += postings_.capacity() * sizeof(Posting);
  for (const auto& p : postings_) bytes += p.blocks.capacity() * sizeof(Posting::Block) + p.gaps.capacity();
  bytes += short_count_.MemoryBytes();
  bytes += fold_buf_.capacity();
  bytes += eq_slots_.capacity() * sizeof(std::uint32_t);
  bytes += eq_groups_.capacity() * sizeof(EqGroup) + id_group_.capacity() * sizeof(std::uint32_t);
  bytes += eq_lists_.capacity() * sizeof(std::vector<std::uint32_t>);
  for (const auto& l : eq_lists_) bytes += l.capacity() * sizeof(std::uint32_t);
  return bytes;
}

}  // namespace quorvane
