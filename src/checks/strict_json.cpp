/*
 * Reads one top-level JSON object by recursive descent over a byte string_view. top() keeps each
 * member together with the places its key and value start. Nested objects and arrays are turned
 * into plain Json values through value(), object() and array(), with depth bounded. Places are
 * turned into lines and columns only when asked for, by carrying on from the last counted offset.
 * Work tallies those counted characters and the key comparisons made while folding repeated nested
 * keys.
 */
#include "checks/strict_json.hpp"

#include "host/process.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unordered_map>

namespace rig::json {

namespace {

// The deepest nesting of objects and arrays allowed. It bounds the recursion through value(),
// object() and array().
constexpr int kMaxDepth = 128;

class Reader {
 public:
  Reader(std::string_view text, Work& work) : text_(text), work_(work) {}

  Result<Object> top() {
    // JSON text is UTF-8; a feed with other bytes is unreadable, not passed on.
    std::string valid = host::utf8_lossy(text_);
    // utf8_lossy changes only invalid bytes, so the first mismatch is the offset of the first bad
    // byte.
    if (valid != text_) {
      auto [a, b] = std::mismatch(text_.begin(), text_.end(), valid.begin(), valid.end());
      return fault_at("invalid UTF-8", static_cast<std::size_t>(a - text_.begin()));
    }
    skip_white();
    if (at_end()) return fault("EOF while parsing a value");
    if (peek() != '{') return fault("expected an object");
    ++pos_;
    Object object;
    skip_white();
    if (!at_end() && peek() == '}') {
      object.end_at = position(pos_);
      ++pos_;
    } else {
      while (true) {
        skip_white();
        if (at_end()) return fault("EOF while parsing an object");
        if (peek() != '"') return fault("expected a key in double quotes");
        Member member;
        member.key_at = position(pos_);
        auto key = string();
        if (!key) return fail(key.error());
        member.key = std::move(*key);
        if (auto s = colon(); !s) return fail(s.error());
        skip_white();
        member.value_at = position(pos_);
        // Top-level member values start at depth 1, so a value may open up to 127 further levels
        // before the nesting is refused.
        auto value = this->value(1);
        if (!value) return fail(value.error());
        member.value = std::move(*value);
        object.members.push_back(std::move(member));
        skip_white();
        if (at_end()) return fault("EOF while parsing an object");
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == '}') {
          object.end_at = position(pos_);
          ++pos_;
          break;
        }
        return fault("expected `,` or `}`");
      }
    }
    skip_white();
    // Only white space may follow the closing brace. For example, "{} x" fails at the "x".
    if (!at_end()) return fault("trailing characters");
    return object;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Callers must check at_end() first, because peek() does not guard the index.
  char peek() const { return text_[pos_]; }

  void skip_white() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // Line and column of a byte offset. Offsets are asked for in increasing order while
  // reading, so counting goes on from the last one asked for: the whole document is
  // counted once, not once per member.
  Position position(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    // A place earlier than the last one counted restarts the count from the start of the text.
    // This is correct but repeats work.
    if (offset < counted_to_) {
      counted_to_ = 0;
      counted_ = Position{};
    }
    Position& p = counted_;
    // Each byte walked is counted as one step of work.
    work_.steps += offset - counted_to_;
    for (std::size_t i = counted_to_; i < offset; ++i) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      if (c == '\n') {
        ++p.line;
        p.column = 1;
      } else if ((c & 0xC0) != 0x80) {  // count characters, not continuation bytes
        ++p.column;
      }
    }
    counted_to_ = offset;
    return p;
  }

  std::unexpected<std::string> fault(std::string_view what) const { return fault_at(what, pos_); }
  std::unexpected<std::string> fault_at(std::string_view what, std::size_t offset) const {
    return fail(describe(what, position(offset)));
  }

  Status colon() {
    skip_white();
    if (at_end()) return fault("EOF while parsing an object");
    if (peek() != ':') return fault("expected `:`");
    ++pos_;
    return {};
  }

  Result<Json> value(int depth) {
    if (at_end()) return fault("EOF while parsing a value");
    char c = peek();
    if (c == '{' || c == '[') {
      // The check comes before the recursive call, so an opening bracket at the limit is refused
      // without descending.
      if (depth >= kMaxDepth) return fault("nesting too deep");
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      auto s = string();
      if (!s) return fail(s.error());
      return Json(std::move(*s));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    // The literals are chosen by their first character. A mismatch is then reported at the first
    // byte that differs, so "trux" points at the "x" and "tr" at the end of the text.
    for (auto [word, literal] : {std::pair<std::string_view, Json>{"true", Json(true)},
                                 {"false", Json(false)},
                                 {"null", Json(nullptr)}}) {
      if (c != word.front()) continue;
      if (text_.substr(pos_, word.size()) != word) {
        // Point at the first character that differs.
        std::size_t i = 0;
        while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
        if (pos_ + i >= text_.size()) return fault_at("EOF while parsing a value", pos_ + i);
        return fault_at("expected value", pos_ + i);
      }
      pos_ += word.size();
      return literal;
    }
    return fault("expected value");
  }

  Result<Json> object(int depth) {
    ++pos_;  // '{'
    Json result = Json::object();
    // The object keeps its keys in document order and looks a key up by walking them, so a
    // repeated key (the later value wins, in the first one's place) is found through an index.
    auto& members = result.get_ref<Json::object_t&>();
    // The index maps each key to its slot in members. A repeat such as {"a":1,"a":2} therefore
    // keeps one member "a" with value 2, in the first one's position.
    std::unordered_map<std::string, std::size_t, std::hash<std::string>, CountingEqual> index(
        0, std::hash<std::string>(), CountingEqual{&work_});
    skip_white();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return result;
    }
    while (true) {
      skip_white();
      if (at_end()) return fault("EOF while parsing an object");
      if (peek() != '"') return fault("expected a key in double quotes");
      auto key = string();
      if (!key) return fail(key.error());
      if (auto s = colon(); !s) return fail(s.error());
      skip_white();
      auto item = value(depth);
      if (!item) return fail(item.error());
      // try_emplace stores the key only when it is new. For a repeated key, the stored slot is
      // overwritten in place.
      if (auto [at, added] = index.try_emplace(*key, members.size()); added) {
        members.emplace_back(std::move(*key), std::move(*item));
      } else {
        (members.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(*item);
      }
      skip_white();
      if (at_end()) return fault("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return result;
      }
      return fault("expected `,` or `}`");
    }
  }

  Result<Json> array(int depth) {
    ++pos_;  // '['
    Json result = Json::array();
    skip_white();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return result;
    }
    while (true) {
      skip_white();
      auto item = value(depth);
      if (!item) return fail(item.error());
      result.push_back(std::move(*item));
      skip_white();
      if (at_end()) return fault("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return result;
      }
      return fault("expected `,` or `]`");
    }
  }

  Result<Json> number() {
    std::size_t start = pos_;
    bool integral = true;
    auto digits = [&] {
      std::size_t from = pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ - from;
    };
    // A leading zero may not be followed by more digits, so "01" is refused while "0", "0.5" and
    // "-0" are read.
    if (peek() == '-') ++pos_;
    if (at_end()) return fault("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return fault("invalid number");
    } else if (digits() == 0) {
      return fault("invalid number");
    }
    if (!at_end() && peek() == '.') {
      integral = false;
      ++pos_;
      // A "." or exponent needs at least one digit after it. For example, "1." ends as EOF when
      // the text ends there and as "invalid number" otherwise.
      if (digits() == 0) return at_end() ? fault("EOF while parsing a value") : fault("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (digits() == 0) return at_end() ? fault("EOF while parsing a value") : fault("invalid number");
    }
    std::string_view token = text_.substr(start, pos_ - start);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    // Plain integers are read as int64 or uint64. If from_chars overflows, as with
    // "18446744073709551616", the token is read as a double instead.
    if (integral) {
      if (token.front() == '-') {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) return Json(v);
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) return Json(v);
      }
    }
    double v = 0;
    // Only out-of-range errors are handled. The token was already checked against the JSON
    // grammar.
    if (std::from_chars(first, last, v).ec == std::errc::result_out_of_range) {
      // Too small reads as zero (a negative exponent); too large is refused.
      bool tiny = token.find("e-") != std::string_view::npos || token.find("E-") != std::string_view::npos;
      if (!tiny) return fault_at("number out of range", start);
      // For example, "1e-400" reads as 0.0 and "-1e-400" as -0.0, while "1e400" is refused.
      v = token.front() == '-' ? -0.0 : 0.0;
    }
    return Json(v);
  }

  Result<unsigned> hex4() {
    // With fewer than four characters left, pos_ moves to the end so the fault points at the end
    // of the text.
    if (text_.size() - pos_ < 4) {
      pos_ = text_.size();
      return fault("EOF while parsing a string");
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      char c = peek();
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return fault("invalid escape");
    }
    return value;
  }

  // cp is at most 0x10FFFF, the largest value a surrogate pair can give, and lone surrogates are
  // refused before this call. For example, 0xE9 becomes 0xC3 0xA9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  Result<std::string> string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return fault("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Raw bytes below 0x20 must be escaped inside JSON strings, so a literal tab or line feed is
      // a fault.
      if (static_cast<unsigned char>(c) < 0x20) return fault("control character in a string");
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fault("EOF while parsing a string");
      char e = peek();
      // escape_start is the backslash, so surrogate faults point at the start of the whole escape.
      std::size_t escape_start = pos_ - 1;
      ++pos_;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto high = hex4();
          if (!high) return fail(high.error());
          std::uint32_t cp = *high;
          // A low surrogate with no high surrogate before it is refused.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fault_at("lone surrogate in a \\u escape", escape_start);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fault_at("lone surrogate in a \\u escape", escape_start);
            pos_ += 2;
            auto low = hex4();
            if (!low) return fail(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fault_at("lone surrogate in a \\u escape", escape_start);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          // pos_ - 1 is the letter after the backslash, so "\x" is reported at the "x".
          return fault_at("invalid escape", pos_ - 1);
      }
    }
  }

  // Key equality that counts its comparisons as work.
  struct CountingEqual {
    // The counter is held by pointer so the hash map can copy the comparator.
    Work* work;
    bool operator()(const std::string& a, const std::string& b) const {
      ++work->steps;
      return a == b;
    }
  };

  std::string_view text_;
  Work& work_;
  std::size_t pos_ = 0;
  // These are mutable because position() is const and is also reached from the const fault
  // helpers.
  mutable std::size_t counted_to_ = 0;
  mutable Position counted_;
};

}  // namespace

std::string describe(std::string_view what, Position at) {
  return std::string(what) + " at line " + std::to_string(at.line) + ", column " + std::to_string(at.column);
}

Result<Object> read_object(std::string_view text, Work* work) {
  Work unused;
  // When no Work is given, the counts go to a local that is discarded.
  return Reader(text, work != nullptr ? *work : unused).top();
}

}  // namespace rig::json
