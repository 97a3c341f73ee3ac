/*
 * Keeps the hosts found by a network enumeration in two forms and reads and writes both.
 * EnumerationTable is a flat row list with a root row, one row per group and one per computer; a
 * row's parent is the row whose computer name equals its location name. EnumerationTree holds the
 * same units as nodes: the root, then groups, then computers whose text packs name, address and
 * facts with '~'. Each form turns a selection into HostEntry items for the queue. Rows are saved
 * as comma-separated text with quoted values, and the tree as tab-indented lines; both go through
 * the project text encoding and are written atomically.
 */
#include "discovery/computer_lists.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "platform/platform.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::discovery {
namespace {

// Longer values read from a list file are cut to this many characters, not rejected.
constexpr size_t kMaxValueChars = 512;
// Tree text deeper than this is rejected on load, and leaves below it are not collected.
constexpr int kMaxTreeDepth = 64;  // a hostile tree file cannot nest without end

// Column order of the list file; it must match ComputerListFields one for one, since a Field value
// indexes that vector.
enum Field { kFComputerName, kFLocationName, kFIpAddress, kFSearchMethod, kFWindowsName, kFServicePack,
             kFWindowsBits, kFLoggedInUsers, kFImageIndex, kFId, kFLocationOu, kFieldCount };

// Gives nullptr for the two integer fields, so callers try IntField first.
std::string* TextField(ComputerRow& r, int f) {
  switch (f) {
    case kFComputerName: return &r.computer_name;
    case kFLocationName: return &r.location_name;
    case kFIpAddress: return &r.ip_address;
    case kFSearchMethod: return &r.search_method;
    case kFWindowsName: return &r.windows_name;
    case kFServicePack: return &r.service_pack;
    case kFWindowsBits: return &r.windows_bits;
    case kFLoggedInUsers: return &r.logged_in_users;
    case kFLocationOu: return &r.location_ou;
    default: return nullptr;
  }
}
std::optional<int>* IntField(ComputerRow& r, int f) {
  return f == kFImageIndex ? &r.image_index : f == kFId ? &r.id : nullptr;
}

// Doubles each double quote, so a"b becomes "a""b", which ParseRecords reads back as a"b.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Cuts UTF-8 text to `n` characters.
void CutChars(std::string* s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s->size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so the cut never splits a character.
    if ((static_cast<unsigned char>((*s)[i]) & 0xC0) == 0x80) continue;
    // The cut happens at the start of character n+1: with n = 2, "abc" becomes "ab"; text of n
    // characters or fewer is kept whole.
    if (chars++ == n) {
      s->resize(i);
      return;
    }
  }
}

bool ParseInt(std::string_view t, int* v) {
  t = TrimView(t);
  bool neg = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  // Ten digits is the most an int can need; longer text is refused before it could overflow the
  // long long.
  if (t.empty() || t.size() > 10) return false;
  long long x = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + (c - '0');
  }
  if (neg) x = -x;
  // Bounds are checked after the sign, so "-2147483648" is accepted while "2147483648" is not.
  if (x < INT32_MIN || x > INT32_MAX) return false;
  *v = static_cast<int>(x);
  return true;
}

// Splits the whole text into records of values; quoted values may hold
// separators and line breaks.
Status ParseRecords(std::string_view text, std::vector<std::pair<int, std::vector<std::string>>>* out) {
  size_t i = 0;
  int line = 1;
  while (i < text.size()) {
    // Errors name the line where the record began, even when a quoted value runs over several
    // lines.
    const int record_line = line;
    std::vector<std::string> values;
    bool end_of_record = false;
    // A line break at the start of a record is a blank line and gives no record, not a record with
    // one empty value.
    if (text[i] == '\r' || text[i] == '\n') {  // an empty line
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
      ++line;
      continue;
    }
    while (!end_of_record) {
      std::string value;
      // Either a double or a single quote opens a quoted value; a doubled quote inside stands for
      // one quote.
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const char q = text[i++];
        for (;;) {
          if (i >= text.size()) {
            return Status::Error("line " + std::to_string(record_line) + ": a quote is left open");
          }
          if (text[i] == q) {
            if (i + 1 < text.size() && text[i + 1] == q) {
              value += q;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          value += text[i++];
        }
        // After a closing quote only a separator, a line break or the end of the text may follow.
        if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          return Status::Error("line " + std::to_string(line) + ": text after a closing quote");
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') value += text[i++];
      }
      CutChars(&value, kMaxValueChars);
      values.push_back(std::move(value));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '\r') ++i;
      if (i < text.size() && text[i] == '\n') ++i;
      ++line;
      end_of_record = true;
    }
    out->emplace_back(record_line, std::move(values));
  }
  return Status::Ok();
}

// Indices of the rows directly below row `index`.
bool IsComputerImage(const std::optional<int>& image) {
  // A row with no image, or any image other than group and root, counts as a computer.
  return !image || (*image != kImageGroup && *image != kImageRoot);
}

std::string QueueDomain(std::string_view location) {
  // Hosts with no location are queued under the domain "UNKNOWN".
  return location.empty() ? std::string("UNKNOWN") : platform::UpcaseName(location);
}

bool LessText(const TreeNode& a, const TreeNode& b) { return FoldCase(a.text) < FoldCase(b.text); }

void SortTree(std::vector<TreeNode>& nodes) {
  // Stable sort, so nodes whose text differs only in case keep their order.
  std::stable_sort(nodes.begin(), nodes.end(), LessText);
  for (TreeNode& n : nodes) SortTree(n.children);
}

// Takes the node with `id` out of the tree; true when found.
bool ExtractById(std::vector<TreeNode>& nodes, int id, TreeNode* out) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].id && *nodes[i].id == id) {
      *out = std::move(nodes[i]);
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
    if (ExtractById(nodes[i].children, id, out)) return true;
  }
  return false;
}

void CollectTreeLeaves(const TreeNode& node, const std::string& parent_text, std::vector<HostEntry>* out,
                       int depth) {
  if (depth > kMaxTreeDepth) return;
  if (node.children.empty()) {
    if (node.image_index != kImageComputer) return;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      size_t tilde = node.text.find('~', start);
      parts.push_back(Trim(std::string_view(node.text).substr(start, tilde == std::string::npos ? std::string::npos : tilde - start)));
      if (tilde == std::string::npos) break;
      start = tilde + 1;
    }
    std::string ip = parts.size() > 1 ? parts[1] : std::string();
    // The address is left out of ComputerNodeText when it is empty, so the second part may be the
    // search method; it is taken as an address only when it begins with a digit.
    if (ip.empty() || ip[0] < '0' || ip[0] > '9') ip.clear();
    out->push_back(MakeHost(parts[0], QueueDomain(parent_text), ip));
    return;
  }
  for (const TreeNode& c : node.children) CollectTreeLeaves(c, node.text, out, depth + 1);
}

void WriteTree(const std::vector<TreeNode>& nodes, int depth, std::string* out) {
  for (const TreeNode& n : nodes) {
    out->append(static_cast<size_t>(depth), '\t').append(n.text).append("\r\n");
    WriteTree(n.children, depth + 1, out);
  }
}

}  // namespace

// Header names of the list file, in Field order; reading matches them without regard to case.
const std::vector<std::string>& ComputerListFields() {
  static const std::vector<std::string> fields = {
      "ComputerName", "LocationName", "IPAddress", "SearchMethod", "WindowsName", "ServicePack",
      "WindowsBits",  "LoggedInUsers", "ImageIndex", "Id", "LocationOU"};
  return fields;
}

// --- Table ---------------------------------------------------------------------

void EnumerationTable::AddUnit(const EnumerationResult& unit) {
  // The root row and each group row are created the first time a unit needs them, so the table
  // shows a unit's group before the unit.
  const std::string group = UnitGroup(unit);
  if (rows_.empty()) {
    ComputerRow root;
    root.computer_name = std::string(kEntireNetwork);
    root.image_index = kImageRoot;
    root.id = 0;
    rows_.push_back(root);
  }
  // The group is matched by exact name, with no case folding.
  if (std::none_of(rows_.begin(), rows_.end(), [&](const ComputerRow& r) { return r.computer_name == group; })) {
    ComputerRow g;
    g.computer_name = group;
    g.location_name = std::string(kEntireNetwork);
    g.image_index = kImageGroup;
    g.id = 0;
    rows_.push_back(g);
  }
  ComputerRow* row = nullptr;
  // A final result replaces the computer row that carries the same id, so a unit reported earlier
  // is updated in place; other results always add a row.
  if (unit.final) {
    for (ComputerRow& r : rows_) {
      if (r.id && *r.id == unit.id && IsComputerImage(r.image_index)) {
        row = &r;
        break;
      }
    }
  }
  if (!row) row = &rows_.emplace_back();
  row->computer_name = unit.computer_name;
  row->location_name = group;
  row->ip_address = unit.ip_address;
  row->search_method = SearchMethodText(unit);
  row->windows_name = WindowsNameText(unit);
  row->service_pack = ServicePackText(unit);
  row->windows_bits = WindowsBitsText(unit);
  row->logged_in_users = LoggedInUsersText(unit);
  row->image_index = kImageComputer;
  row->id = unit.id;
  row->location_ou = unit.location_ou;
}

void EnumerationTable::RemoveUnit(const EnumerationResult& unit) {
  // Names are compared upper-cased, and only the first matching row is removed.
  const std::string name = platform::UpcaseName(unit.computer_name);
  const std::string group = UnitGroup(unit);
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (platform::UpcaseName(rows_[i].computer_name) == name &&
        platform::UpcaseName(rows_[i].location_name) == group) {
      rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// Each given row goes together with every row below it; indices past the end and repeats are
// ignored.
void EnumerationTable::DeleteRows(std::vector<size_t> indices) {
  const std::vector<std::ptrdiff_t> parent = ParentRows();
  std::vector<std::vector<size_t>> children(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (parent[i] >= 0) children[static_cast<size_t>(parent[i])].push_back(i);
  }
  std::vector<bool> doomed(rows_.size(), false);
  std::vector<size_t> todo(indices.begin(), indices.end());
  while (!todo.empty()) {
    const size_t i = todo.back();
    todo.pop_back();
    if (i >= rows_.size() || doomed[i]) continue;
    doomed[i] = true;
    todo.insert(todo.end(), children[i].begin(), children[i].end());
  }
  std::vector<ComputerRow> kept;
  kept.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Rows are moved into a new vector in order, so surviving rows keep their relative order but
    // their indices shift.
    if (!doomed[i]) kept.push_back(std::move(rows_[i]));
  }
  rows_ = std::move(kept);
}

void EnumerationTable::ClearIds() {
  for (ComputerRow& r : rows_) {
    // Root and group rows keep their id 0; only computer rows lose theirs.
    if (IsComputerImage(r.image_index)) r.id.reset();
  }
}

std::vector<std::ptrdiff_t> EnumerationTable::ParentRows() const {
  const size_t n = rows_.size();
  // Keys are views into rows_, so the table must not change while this map is in use.
  std::unordered_map<std::string_view, std::vector<size_t>> by_name;
  for (size_t i = 0; i < n; ++i) {
    auto& v = by_name[rows_[i].computer_name];
    if (v.size() < 2) v.push_back(i);  // the first two are enough to skip the row itself
  }
  std::vector<std::ptrdiff_t> parent(n, -1);
  for (size_t i = 0; i < n; ++i) {
    if (rows_[i].location_name.empty()) continue;
    auto it = by_name.find(rows_[i].location_name);
    if (it == by_name.end()) continue;
    // The parent is the first other row named like this row's location; a row naming itself gets
    // no parent.
    for (size_t j : it->second) {
      if (j != i) {
        parent[i] = static_cast<std::ptrdiff_t>(j);
        break;
      }
    }
  }
  // Cut loops: walk up from each row; meeting a row of the same walk again
  // is a loop, broken at the last row walked.
  std::vector<uint8_t> state(n, 0);  // 0 not seen, 1 on this walk, 2 done
  std::vector<size_t> walk;
  for (size_t i = 0; i < n; ++i) {
    walk.clear();
    size_t k = i;
    bool ended = false;
    while (state[k] == 0) {
      state[k] = 1;
      walk.push_back(k);
      if (parent[k] < 0) {
        ended = true;
        break;
      }
      k = static_cast<size_t>(parent[k]);
    }
    // Only a walk that returns to a row of its own path is a loop; meeting a row from an earlier
    // walk is not. With A under B and B under A, the walk from A visits A and B, comes back to A,
    // and B loses its parent.
    if (!ended && state[k] == 1 && !walk.empty()) parent[walk.back()] = -1;
    for (size_t w : walk) state[w] = 2;
  }
  return parent;
}

std::vector<HostEntry> EnumerationTable::QueueRowsFor(const std::vector<size_t>& indices) const {
  const std::vector<std::ptrdiff_t> parent = ParentRows();
  std::vector<std::vector<size_t>> children(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (parent[i] >= 0) children[static_cast<size_t>(parent[i])].push_back(i);
  }
  std::vector<HostEntry> out;
  std::vector<size_t> stack;
  for (size_t i : indices) {
    if (i >= rows_.size()) continue;
    // Depth first, children in table order.
    stack.assign(1, i);
    while (!stack.empty()) {
      const size_t at = stack.back();
      stack.pop_back();
      if (children[at].empty()) {
        const ComputerRow& r = rows_[at];
        // A leaf is queued only when it is a computer, so a group with no computers adds nothing.
        if (!IsComputerImage(r.image_index)) continue;  // an empty group is no computer
        const std::string location = parent[at] >= 0 ? rows_[static_cast<size_t>(parent[at])].computer_name : "";
        out.push_back(MakeHost(r.computer_name, QueueDomain(location), r.ip_address));
        continue;
      }
      // Children are pushed in reverse so that they are popped, and queued, in table order.
      stack.insert(stack.end(), children[at].rbegin(), children[at].rend());
    }
  }
  return out;
}

// --- Computer list files --------------------------------------------------------

Status EncodeComputerList(const std::vector<ComputerRow>& rows, std::string* bytes,
                          ProjectEncoding encoding) {
  // The file starts with a header line of all field names; records end in CRLF.
  std::string text;
  const auto& fields = ComputerListFields();
  for (size_t f = 0; f < fields.size(); ++f) text += (f ? "," : "") + fields[f];
  text += "\r\n";
  for (const ComputerRow& row : rows) {
    // Copied because the field accessors need a non-const row.
    ComputerRow r = row;
    for (int f = 0; f < kFieldCount; ++f) {
      if (f) text += ',';
      if (std::optional<int>* v = IntField(r, f)) {
        // An unset integer leaves its cell empty, and an empty text is written unquoted, so both
        // read back as unset or empty.
        if (*v) text += std::to_string(**v);
      } else if (const std::string* t = TextField(r, f); !t->empty()) {
        text += Quote(*t);
      }
    }
    text += "\r\n";
  }
  return EncodeProjectText(text, encoding, bytes);
}

Status DecodeComputerList(std::string_view bytes, std::vector<ComputerRow>* rows) {
  std::string text;
  if (Status s = DecodeProjectBytes(bytes, &text); !s) return s;
  std::vector<std::pair<int, std::vector<std::string>>> records;
  if (Status s = ParseRecords(text, &records); !s) return s;
  std::vector<ComputerRow> out;
  // An empty file gives an empty table; a file holding only the header does too.
  if (records.empty()) {
    rows->clear();
    return Status::Ok();
  }
  // Columns by the header's names; a name the table does not have is skipped.
  std::vector<int> column_field;
  for (const std::string& name : records[0].second) {
    int field = -1;
    for (int f = 0; f < kFieldCount; ++f) {
      // A header name matching no field maps to -1, and its column is dropped.
      if (EqualsNoCase(Trim(name), ComputerListFields()[static_cast<size_t>(f)])) field = f;
    }
    column_field.push_back(field);
  }
  for (size_t r = 1; r < records.size(); ++r) {
    const auto& [line, values] = records[r];
    // A record may have fewer values than the header, and its missing fields stay empty; more
    // values is an error.
    if (values.size() > column_field.size()) {
      return Status::Error("line " + std::to_string(line) + ": Invalid number of fields");
    }
    ComputerRow row;
    for (size_t c = 0; c < values.size(); ++c) {
      const int f = column_field[c];
      if (f < 0) continue;
      if (std::optional<int>* iv = IntField(row, f)) {
        // A blank number cell leaves the field unset instead of failing.
        if (TrimView(values[c]).empty()) continue;
        int v = 0;
        if (!ParseInt(values[c], &v)) {
          return Status::Error("line " + std::to_string(line) + ": '" + values[c] + "' is not a number for " +
                               ComputerListFields()[static_cast<size_t>(f)]);
        }
        *iv = v;
      } else {
        *TextField(row, f) = values[c];
      }
    }
    out.push_back(std::move(row));
  }
  *rows = std::move(out);
  return Status::Ok();
}

Status SaveComputerList(const std::filesystem::path& path, const std::vector<ComputerRow>& rows) {
  std::string bytes;
  if (Status s = EncodeComputerList(rows, &bytes); !s) return s;
  std::string error;
  // The folder is created first, then the file is replaced in one step.
  if (path.has_parent_path() && !EnsureDirectory(path.parent_path(), &error)) return Status::Error(error);
  return WriteFileAtomic(path, bytes);
}

Status LoadComputerList(const std::filesystem::path& path, std::uintmax_t max_bytes,
                        std::vector<ComputerRow>* rows) {
  std::string error;
  std::optional<std::string> bytes = ReadFileBytes(path, &error, max_bytes);
  // Errors are prefixed with the file name only, not the whole path.
  if (!bytes) return Status::Error(PathToUtf8(path.filename()) + ": " + error);
  Status s = DecodeComputerList(*bytes, rows);
  if (!s) return Status::Error(PathToUtf8(path.filename()) + ": " + s.message());
  return s;
}

// --- Tree ------------------------------------------------------------------------

std::string ComputerNodeText(const EnumerationResult& unit) {
  std::string text = unit.computer_name;
  // Produces "NAME ~ IP ~ method ~ OU [facts]", and the IP part is left out when there is none.
  if (!unit.ip_address.empty()) text += " ~ " + unit.ip_address;
  text += " ~ " + SearchMethodText(unit);
  text += " ~ " + unit.location_ou;
  // A fact shown as "-" counts as empty.
  auto shown = [](std::string t) { return t == "-" ? std::string() : t; };
  std::string facts = shown(WindowsNameText(unit));
  for (const std::string& next : {shown(ServicePackText(unit)), shown(WindowsBitsText(unit)),
                                  shown(LoggedInUsersText(unit))}) {
    // Facts are joined by two spaces and trimmed, so empty ones leave no gap; each double space
    // then becomes " / ". With facts W, empty, 64 and U this gives "W  64  U" and then "W / 64 /
    // U".
    facts = Trim(facts + "  " + next);
  }
  if (!facts.empty()) {
    std::string joined;
    for (size_t i = 0; i < facts.size(); ++i) {
      if (facts.compare(i, 2, "  ") == 0) {
        joined += " / ";
        ++i;
      } else {
        joined += facts[i];
      }
    }
    text += " [" + joined + "]";
  }
  return text;
}

void EnumerationTree::AddUnit(const EnumerationResult& unit, bool sort) {
  // The tree always has one root, and every group hangs from it.
  if (roots_.empty()) roots_.push_back({std::string(kEntireNetwork), kImageRoot, std::nullopt, {}});
  const std::string group = UnitGroup(unit);
  auto group_node = [&]() -> TreeNode& {
    auto& kids = roots_[0].children;
    for (TreeNode& g : kids) {
      if (g.text == group) return g;
    }
    return kids.emplace_back(TreeNode{group, kImageGroup, std::nullopt, {}});
  };
  TreeNode node;
  // A final result takes the node with its id out of wherever it was and rebuilds it under the
  // unit's group, keeping its children.
  if (unit.final && ExtractById(roots_, unit.id, &node)) {
    // Moved under its group; an "UNKNOWN" group left empty goes.
    std::erase_if(roots_[0].children,
                  [](const TreeNode& g) { return g.text == "UNKNOWN" && g.children.empty() && !g.id; });
  }
  node.text = ComputerNodeText(unit);
  node.image_index = kImageComputer;
  node.id = unit.id;
  // The group is looked up only after the removal above, so the reference it returns is not
  // invalidated.
  group_node().children.push_back(std::move(node));
  if (sort) SortTree(roots_);
}

void EnumerationTree::Sort() { SortTree(roots_); }

namespace {
void ClearNodeIds(std::vector<TreeNode>& nodes) {
  for (TreeNode& n : nodes) {
    n.id.reset();
    ClearNodeIds(n.children);
  }
}
}  // namespace

void EnumerationTree::ClearIds() { ClearNodeIds(roots_); }

void EnumerationTree::DeleteNodes(std::vector<std::vector<size_t>> paths) {
  // Sorting and removing repeats, then deleting in reverse order, erases later siblings and deeper
  // nodes first, so the indices of paths still to go stay valid. With {0} and {0,2}, the child is
  // removed before its parent.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (auto p = paths.rbegin(); p != paths.rend(); ++p) {
    if (p->empty()) continue;
    std::vector<TreeNode>* list = &roots_;
    bool found = true;
    // A path that leaves the tree is skipped rather than reported.
    for (size_t i = 0; i + 1 < p->size() && found; ++i) {
      if ((*p)[i] >= list->size()) found = false;
      else list = &(*list)[(*p)[i]].children;
    }
    if (found && p->back() < list->size()) list->erase(list->begin() + static_cast<std::ptrdiff_t>(p->back()));
  }
}

void EnumerationTree::RemoveUnit(const EnumerationResult& unit) {
  // A computer node matches when its upper-cased text begins with the name and " ~", so "PC1" does
  // not match "PC10 ~ ...".
  const std::string prefix = platform::UpcaseName(unit.computer_name) + " ~";
  const std::string group = UnitGroup(unit);
  for (TreeNode& root : roots_) {
    for (size_t g = 0; g < root.children.size(); ++g) {
      TreeNode& parent = root.children[g];
      if (platform::UpcaseName(parent.text) != group) continue;
      for (size_t c = 0; c < parent.children.size(); ++c) {
        if (!platform::UpcaseName(parent.children[c].text).starts_with(prefix)) continue;
        // Removing a group's last computer removes the group as well.
        if (parent.children.size() == 1) {
          root.children.erase(root.children.begin() + static_cast<std::ptrdiff_t>(g));
        } else {
          parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(c));
        }
        return;
      }
    }
  }
}

std::vector<HostEntry> EnumerationTree::QueueRowsFor(const std::vector<size_t>& path) const {
  std::vector<HostEntry> out;
  if (path.empty() || path[0] >= roots_.size()) return out;
  const TreeNode* node = &roots_[path[0]];
  std::string parent_text;
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] >= node->children.size()) return out;
    // Keeps the text of the node's parent, which CollectTreeLeaves uses as the domain when the
    // selected node is itself a computer.
    parent_text = node->text;
    node = &node->children[path[i]];
  }
  CollectTreeLeaves(*node, parent_text, &out, 0);
  return out;
}

std::string EnumerationTree::ToText() const {
  // The two header lines are the ones FromText skips.
  std::string out = "NETWORK ENUMERATION\r\n\r\n";
  WriteTree(roots_, 0, &out);
  return out;
}

Status EnumerationTree::FromText(std::string_view text) {
  std::vector<TreeNode> roots;
  std::vector<std::string> lines = SplitLines(text);
  // The newest node at each depth, as a path of child indices.
  std::vector<std::vector<size_t>> last_at_depth;
  // The first two lines are skipped as the header that ToText writes.
  for (size_t n = 2; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    size_t depth = 0;
    while (depth < line.size() && line[depth] == '\t') ++depth;
    std::string node_text = Trim(std::string_view(line).substr(depth));
    if (node_text.empty()) continue;
    // A node may be at most one level deeper than the line before it; a deeper one has no parent.
    if (depth > static_cast<size_t>(kMaxTreeDepth) || depth > last_at_depth.size()) {
      return Status::Error("line " + std::to_string(n + 1) + ": no parent for a node at depth " +
                           std::to_string(depth));
    }
    // The image comes from the depth alone, and ids are not restored.
    const int image = depth == 0 ? kImageRoot : depth == 1 ? kImageGroup : kImageComputer;
    std::vector<size_t> path;
    if (depth == 0) {
      roots.push_back({node_text, image, std::nullopt, {}});
      path = {roots.size() - 1};
    } else {
      path = last_at_depth[depth - 1];
      TreeNode* parent = &roots[path[0]];
      for (size_t i = 1; i < path.size(); ++i) parent = &parent->children[path[i]];
      parent->children.push_back({node_text, image, std::nullopt, {}});
      path.push_back(parent->children.size() - 1);
    }
    // Deeper entries are dropped, so a later node at a deeper level attaches below this one.
    last_at_depth.resize(depth);
    last_at_depth.push_back(path);
  }
  // The tree is replaced only when the whole text parses; on error it stays as it was.
  roots_ = std::move(roots);
  return Status::Ok();
}

Status SaveTreeFile(const std::filesystem::path& path, const EnumerationTree& tree) {
  std::string bytes;
  // The tree is always written in the platform's project encoding.
  if (Status s = EncodeProjectText(tree.ToText(), PlatformProjectEncoding(), &bytes); !s) return s;
  std::string error;
  if (path.has_parent_path() && !EnsureDirectory(path.parent_path(), &error)) return Status::Error(error);
  return WriteFileAtomic(path, bytes);
}

Status LoadTreeFile(const std::filesystem::path& path, std::uintmax_t max_bytes, EnumerationTree* tree) {
  std::string error;
  std::optional<std::string> bytes = ReadFileBytes(path, &error, max_bytes);
  if (!bytes) return Status::Error(PathToUtf8(path.filename()) + ": " + error);
  std::string text;
  Status s = DecodeProjectBytes(*bytes, &text);
  if (s) s = tree->FromText(text);
  if (!s) return Status::Error(PathToUtf8(path.filename()) + ": " + s.message());
  return s;
}

std::filesystem::path EnumerationTableFilePath(const ProgramFolders& folders) {
  // The table and the tree files sit side by side in the saved-files folder and differ only in
  // extension.
  return folders.SavedFilesDir() / "NetworkEnumeration.dat";
}
std::filesystem::path EnumerationTreeFilePath(const ProgramFolders& folders) {
  return folders.SavedFilesDir() / "NetworkEnumeration.enr";
}

}  // namespace quorvane::discovery
