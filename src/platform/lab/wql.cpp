/*
 * Parses a small WQL subset, SELECT with properties or * FROM a class with an optional WHERE, and
 * applies it to WmiObject values. ParseWql runs Tokenize to get tokens ending in a kEnd sentinel,
 * then a recursive-descent Parser fills a WqlQuery and builds a WqlCondition tree with OR binding
 * loosest, then AND, then NOT. Matches walks that tree with Eval for one object, and Project trims
 * the object to the selected properties.
 */
#include "platform/lab/wql.h"

#include <cctype>
#include <cstdlib>

namespace quorvane::platform::lab {

// One node of the WHERE tree. kAnd and kOr use left and right, kNot uses only left, and the leaves
// use property with op and literal (kCompare), literal as the pattern (kLike), or negate_null
// (kIsNull).
struct WqlCondition {
  enum class Kind { kAnd, kOr, kNot, kCompare, kLike, kIsNull } kind = Kind::kCompare;
  std::shared_ptr<WqlCondition> left, right;
  std::string property;
  std::string op;
  WmiValue literal;
  bool negate_null = false;  // IS NOT NULL
};

namespace {

struct Token {
  enum class Type { kWord, kString, kNumber, kSymbol, kEnd } type = Type::kEnd;
  std::string text;
};

// Strings run to the next quote of the same kind, with no escapes. Numbers are digit runs with an
// optional leading minus, so 1.5 fails at the '.'. The two-character operators are <=, >=, != and
// <>, and a lone '!' is an error.
bool Tokenize(std::string_view s, std::vector<Token>* out, std::string* error) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '"' || c == '\'') {
      size_t end = s.find(c, i + 1);
      if (end == std::string_view::npos) {
        *error = "unterminated string";
        return false;
      }
      out->push_back({Token::Type::kString, std::string(s.substr(i + 1, end - i - 1))});
      i = end + 1;
    } else if ((c >= '0' && c <= '9') || (c == '-' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')) {
      size_t start = i++;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      out->push_back({Token::Type::kNumber, std::string(s.substr(start, i - start))});
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
      out->push_back({Token::Type::kWord, std::string(s.substr(start, i - start))});
    } else if (c == '<' || c == '>' || c == '!') {
      if (i + 1 < s.size() && (s[i + 1] == '=' || (c == '<' && s[i + 1] == '>'))) {
        out->push_back({Token::Type::kSymbol, std::string(s.substr(i, 2))});
        i += 2;
      } else if (c != '!') {
        out->push_back({Token::Type::kSymbol, std::string(1, c)});
        ++i;
      } else {
        *error = "unexpected '!'";
        return false;
      }
    } else if (c == '=' || c == '(' || c == ')' || c == ',' || c == '*') {
      out->push_back({Token::Type::kSymbol, std::string(1, c)});
      ++i;
    } else {
      *error = std::string("unexpected character '") + c + "'";
      return false;
    }
  }
  // The kEnd sentinel is appended on every success, so Peek and Next stop on it instead of running
  // off the vector.
  out->push_back({Token::Type::kEnd, ""});
  return true;
}

class Parser {
 public:
  // error must point at an empty string; Fail records only the first message, so an inner failure
  // is not overwritten as the recursion unwinds.
  Parser(std::vector<Token> tokens, std::string* error) : t_(std::move(tokens)), error_(error) {}

  // The whole input must be SELECT (* or name, name...) FROM class, optionally WHERE and a
  // condition, then nothing more. An empty property list stands for *.
  bool Query(WqlQuery* q) {
    if (!Keyword("SELECT")) return Fail("expected SELECT");
    if (Symbol("*")) {
      // every property
    } else {
      do {
        if (Peek().type != Token::Type::kWord) return Fail("expected a property name");
        q->properties.push_back(Next().text);
      } while (Symbol(","));
    }
    if (!Keyword("FROM")) return Fail("expected FROM");
    if (Peek().type != Token::Type::kWord) return Fail("expected a class name");
    q->class_name = Next().text;
    if (Keyword("WHERE")) {
      q->where = Or();
      // Or already stored its message through Fail, so nothing is added here.
      if (!q->where) return false;
    }
    if (Peek().type != Token::Type::kEnd) return Fail("unexpected text after the query");
    return true;
  }

 private:
  const Token& Peek() const { return t_[pos_]; }
  // Advances except on the final kEnd token, which it keeps returning.
  const Token& Next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
  bool Keyword(const char* word) {
    if (Peek().type == Token::Type::kWord && NamesEqual(Peek().text, word)) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Symbol(const char* sym) {
    if (Peek().type == Token::Type::kSymbol && Peek().text == sym) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Fail(const char* message) {
    if (error_->empty()) *error_ = message;
    return false;
  }

  // Left-associative: a OR b OR c becomes (a OR b) OR c, and a null from any operand aborts the
  // whole expression.
  std::shared_ptr<WqlCondition> Or() {
    auto left = And();
    while (left && Keyword("OR")) {
      auto right = And();
      if (!right) return nullptr;
      auto node = std::make_shared<WqlCondition>();
      node->kind = WqlCondition::Kind::kOr;
      node->left = left;
      node->right = right;
      left = node;
    }
    return left;
  }

  // AND binds tighter than OR, so a=1 OR b=2 AND c=3 parses as a=1 OR (b=2 AND c=3).
  std::shared_ptr<WqlCondition> And() {
    auto left = Unary();
    while (left && Keyword("AND")) {
      auto right = Unary();
      if (!right) return nullptr;
      auto node = std::make_shared<WqlCondition>();
      node->kind = WqlCondition::Kind::kAnd;
      node->left = left;
      node->right = right;
      left = node;
    }
    return left;
  }

  // NOT applies only to the next unary term, so NOT a=1 AND b=2 negates just a=1, and parentheses
  // restart at Or. Otherwise a property must be followed by IS [NOT] NULL, by LIKE and a string,
  // or by a comparison and a literal.
  std::shared_ptr<WqlCondition> Unary() {
    if (Keyword("NOT")) {
      auto inner = Unary();
      if (!inner) return nullptr;
      auto node = std::make_shared<WqlCondition>();
      node->kind = WqlCondition::Kind::kNot;
      node->left = inner;
      return node;
    }
    if (Symbol("(")) {
      auto inner = Or();
      if (!inner) return nullptr;
      if (!Symbol(")")) {
        Fail("expected ')'");
        return nullptr;
      }
      return inner;
    }
    if (Peek().type != Token::Type::kWord) {
      Fail("expected a property name");
      return nullptr;
    }
    auto node = std::make_shared<WqlCondition>();
    node->property = Next().text;
    if (Keyword("IS")) {
      node->kind = WqlCondition::Kind::kIsNull;
      node->negate_null = Keyword("NOT");
      if (!Keyword("NULL")) {
        Fail("expected NULL");
        return nullptr;
      }
      return node;
    }
    if (Keyword("LIKE")) {
      node->kind = WqlCondition::Kind::kLike;
      if (Peek().type != Token::Type::kString) {
        Fail("LIKE needs a string");
        return nullptr;
      }
      node->literal = Next().text;
      return node;
    }
    if (Peek().type != Token::Type::kSymbol) {
      Fail("expected a comparison");
      return nullptr;
    }
    node->op = Next().text;
    if (node->op != "=" && node->op != "<>" && node->op != "!=" && node->op != "<" &&
        node->op != ">" && node->op != "<=" && node->op != ">=") {
      Fail("expected a comparison");
      return nullptr;
    }
    // Next may return the kEnd sentinel here, which falls through to "expected a value".
    const Token& lit = Next();
    if (lit.type == Token::Type::kString) {
      node->literal = lit.text;
    } else if (lit.type == Token::Type::kNumber) {
      // A number token holds only an optional minus and digits, so strtoll reads the whole token.
      node->literal = static_cast<int64_t>(std::strtoll(lit.text.c_str(), nullptr, 10));
    } else if (lit.type == Token::Type::kWord && (NamesEqual(lit.text, "TRUE") || NamesEqual(lit.text, "FALSE"))) {
      node->literal = NamesEqual(lit.text, "TRUE");
    } else if (lit.type == Token::Type::kWord && NamesEqual(lit.text, "NULL")) {
      // A NULL literal is stored as monostate, which Eval answers only for =, <> and !=.
      node->literal = std::monostate{};
    } else {
      Fail("expected a value");
      return nullptr;
    }
    return node;
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  std::string* error_;
};

// Integers pass as is and booleans become 1 or 0. Strings convert only when the whole string is a
// base-10 integer: "12" gives 12, while "12a" and "" fail.
bool AsNumber(const WmiValue& v, int64_t* out) {
  if (const auto* i = std::get_if<int64_t>(&v)) {
    *out = *i;
    return true;
  }
  if (const auto* b = std::get_if<bool>(&v)) {
    *out = *b ? 1 : 0;
    return true;
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (s->empty()) return false;
    char* end = nullptr;
    long long n = std::strtoll(s->c_str(), &end, 10);
    if (*end != '\0') return false;
    *out = n;
    return true;
  }
  return false;
}

// Gives the text form used by LIKE and by name comparison; any other alternative gives an empty
// string.
std::string AsText(const WmiValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "TRUE" : "FALSE";
  return "";
}

// Both sides pass through UpcaseName first. '_' matches one character and '%' any run, including
// none. On a mismatch, the most recent '%' absorbs one more character and matching resumes right
// after it, so A%C against ABBC lets the % take BB and succeeds. Trailing % signs match the empty
// end.
bool Like(std::string_view pattern, std::string_view text) {
  std::string p = UpcaseName(pattern), t = UpcaseName(text);
  size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '_' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '%') {
      star = pi++;
      mark = ti;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

bool Eval(const WqlCondition& c, const WmiObject& o) {
  switch (c.kind) {
    case WqlCondition::Kind::kAnd:
      return Eval(*c.left, o) && Eval(*c.right, o);
    case WqlCondition::Kind::kOr:
      return Eval(*c.left, o) || Eval(*c.right, o);
    case WqlCondition::Kind::kNot:
      return !Eval(*c.left, o);
    // A missing property counts as null, the same as a monostate value.
    case WqlCondition::Kind::kIsNull: {
      const WmiValue* v = o.Get(c.property);
      bool is_null = !v || std::holds_alternative<std::monostate>(*v);
      return c.negate_null ? !is_null : is_null;
    }
    case WqlCondition::Kind::kLike: {
      const WmiValue* v = o.Get(c.property);
      // LIKE never matches a null property.
      if (!v || std::holds_alternative<std::monostate>(*v)) return false;
      return Like(AsText(c.literal), AsText(*v));
    }
    case WqlCondition::Kind::kCompare: {
      const WmiValue* v = o.Get(c.property);
      const bool null_value = !v || std::holds_alternative<std::monostate>(*v);
      const bool null_literal = std::holds_alternative<std::monostate>(c.literal);
      // With a null on either side, only equality tests give an answer: = is true when both are
      // null, <> and != when exactly one is, and every ordering comparison is false.
      if (null_value || null_literal) {
        bool eq = null_value && null_literal;
        return c.op == "=" ? eq : (c.op == "<>" || c.op == "!=") ? !eq : false;
      }
      int cmp;
      int64_t a, b;
      // Numbers are compared when both sides convert and at least one is not a string. So the
      // string "10" against the number 9 compares as 10 > 9, while the strings "10" and "9" go to
      // CompareNames as text.
      if (AsNumber(*v, &a) && AsNumber(c.literal, &b) &&
          (!std::holds_alternative<std::string>(*v) || !std::holds_alternative<std::string>(c.literal))) {
        cmp = a < b ? -1 : a > b ? 1 : 0;
      } else {
        cmp = CompareNames(AsText(*v), AsText(c.literal));
      }
      if (c.op == "=") return cmp == 0;
      if (c.op == "<>" || c.op == "!=") return cmp != 0;
      if (c.op == "<") return cmp < 0;
      if (c.op == ">") return cmp > 0;
      if (c.op == "<=") return cmp <= 0;
      return cmp >= 0;
    }
  }
  return false;
}

}  // namespace

// A query without WHERE matches every object.
bool WqlQuery::Matches(const WmiObject& object) const { return !where || Eval(*where, object); }

WmiObject WqlQuery::Project(const WmiObject& object) const {
  // SELECT * returns the object as is. Otherwise the result lists the selected properties in query
  // order, with a default WmiValue for any the object lacks.
  if (properties.empty()) return object;
  WmiObject out;
  out.class_name = object.class_name;
  for (const auto& p : properties) {
    const WmiValue* v = object.Get(p);
    out.properties.emplace_back(p, v ? *v : WmiValue{});
  }
  return out;
}

// error is cleared first because Fail writes only into an empty string. *out is reset only after
// tokenizing succeeds, so a tokenizer error leaves it untouched.
bool ParseWql(std::string_view text, WqlQuery* out, std::string* error) {
  std::vector<Token> tokens;
  error->clear();
  if (!Tokenize(text, &tokens, error)) return false;
  *out = WqlQuery{};
  return Parser(std::move(tokens), error).Query(out);
}

}  // namespace quorvane::platform::lab
