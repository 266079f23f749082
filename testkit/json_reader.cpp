// A strict recursive-descent JSON reader; depth is bounded so a hostile file cannot exhaust the stack.
#include "testkit/json_reader.h"

#include <cstdlib>
#include <cstring>

namespace testkit {

namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  bool Document(JsonValue* out) {
    Space();
    if (!Value(out, 0)) return false;
    Space();
    return at_ == s_.size() || Fail("text after the document");
  }
  std::string error() const { return error_ + " at byte " + std::to_string(at_); }

 private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void Space() {
    while (at_ < s_.size() && std::strchr(" \t\r\n", s_[at_]) != nullptr && s_[at_] != '\0') ++at_;
  }
  bool Literal(const char* word) {
    const size_t n = std::strlen(word);
    if (s_.compare(at_, n, word) != 0) return Fail("unknown word");
    at_ += n;
    return true;
  }
  bool Value(JsonValue* out, int depth) {
    if (depth > 256) return Fail("nested too deeply");
    if (at_ >= s_.size()) return Fail("unexpected end");
    const char ch = s_[at_];
    if (ch == '{') return Object(out, depth);
    if (ch == '[') return Array(out, depth);
    if (ch == '"') {
      out->type = JsonValue::Type::kString;
      return String(&out->text);
    }
    if (ch == 't' || ch == 'f') {
      out->type = JsonValue::Type::kBool;
      out->boolean = ch == 't';
      return Literal(ch == 't' ? "true" : "false");
    }
    if (ch == 'n') return Literal("null");
    return Number(out);
  }
  bool Number(JsonValue* out) {
    const size_t begin = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    if (at_ >= s_.size() || !Digit(s_[at_])) return Fail("bad value");
    if (s_[at_] == '0') {
      ++at_;
    } else {
      while (at_ < s_.size() && Digit(s_[at_])) ++at_;
    }
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (at_ >= s_.size() || !Digit(s_[at_])) return Fail("bad fraction");
      while (at_ < s_.size() && Digit(s_[at_])) ++at_;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (at_ >= s_.size() || !Digit(s_[at_])) return Fail("bad exponent");
      while (at_ < s_.size() && Digit(s_[at_])) ++at_;
    }
    out->type = JsonValue::Type::kNumber;
    out->number = std::strtod(s_.substr(begin, at_ - begin).c_str(), nullptr);
    return true;
  }
  static bool Digit(char ch) { return ch >= '0' && ch <= '9'; }
  bool Hex4(unsigned* out) {
    if (at_ + 4 > s_.size()) return Fail("short \\u escape");
    *out = 0;
    for (int k = 0; k < 4; ++k) {
      const char ch = s_[at_++];
      *out <<= 4;
      if (Digit(ch))
        *out |= static_cast<unsigned>(ch - '0');
      else if (ch >= 'a' && ch <= 'f')
        *out |= static_cast<unsigned>(ch - 'a' + 10);
      else if (ch >= 'A' && ch <= 'F')
        *out |= static_cast<unsigned>(ch - 'A' + 10);
      else
        return Fail("bad \\u escape");
    }
    return true;
  }
  static void Utf8(unsigned cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  // Checks that the raw bytes from begin form UTF-8, as the grammar asks of a document.
  bool ValidUtf8(size_t* i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
    const unsigned char ch = p[*i];
    const size_t len = ch >= 0xc2 && ch <= 0xdf   ? 2
                       : ch >= 0xe0 && ch <= 0xef ? 3
                       : ch >= 0xf0 && ch <= 0xf4 ? 4
                                                  : 0;
    if (len == 0 || *i + len > s_.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((p[*i + k] & 0xc0) != 0x80) return false;
    *i += len;
    return true;
  }
  bool String(std::string* out) {
    ++at_;  // the opening quote
    while (at_ < s_.size()) {
      const unsigned char ch = static_cast<unsigned char>(s_[at_]);
      if (ch == '"') {
        ++at_;
        return true;
      }
      if (ch < 0x20) return Fail("control character in a string");
      if (ch >= 0x80) {
        const size_t begin = at_;
        if (!ValidUtf8(&at_)) return Fail("bytes that are not UTF-8");
        out->append(s_, begin, at_ - begin);
        continue;
      }
      ++at_;
      if (ch != '\\') {
        out->push_back(static_cast<char>(ch));
        continue;
      }
      if (at_ >= s_.size()) return Fail("unexpected end");
      const char e = s_[at_++];
      switch (e) {
        case '"':
          out->push_back('"');
          break;
        case '\\':
          out->push_back('\\');
          break;
        case '/':
          out->push_back('/');
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xd800 && cp <= 0xdbff) {
            unsigned low = 0;
            if (s_.compare(at_, 2, "\\u") != 0) return Fail("lone surrogate");
            at_ += 2;
            if (!Hex4(&low) || low < 0xdc00 || low > 0xdfff) return Fail("lone surrogate");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          } else if (cp >= 0xdc00 && cp <= 0xdfff) {
            return Fail("lone surrogate");
          }
          Utf8(cp, out);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }
  bool Array(JsonValue* out, int depth) {
    out->type = JsonValue::Type::kArray;
    ++at_;
    Space();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      Space();
      out->items.emplace_back();
      if (!Value(&out->items.back(), depth + 1)) return false;
      Space();
      if (at_ >= s_.size()) return Fail("unexpected end");
      if (s_[at_] == ']') {
        ++at_;
        return true;
      }
      if (s_[at_++] != ',') return Fail("expected , or ]");
    }
  }
  bool Object(JsonValue* out, int depth) {
    out->type = JsonValue::Type::kObject;
    ++at_;
    Space();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      Space();
      if (at_ >= s_.size() || s_[at_] != '"') return Fail("expected a member name");
      std::string key;
      if (!String(&key)) return false;
      if (out->members.count(key) != 0) return Fail("member named twice");
      Space();
      if (at_ >= s_.size() || s_[at_++] != ':') return Fail("expected :");
      Space();
      if (!Value(&out->members[key], depth + 1)) return false;
      Space();
      if (at_ >= s_.size()) return Fail("unexpected end");
      if (s_[at_] == '}') {
        ++at_;
        return true;
      }
      if (s_[at_++] != ',') return Fail("expected , or }");
    }
  }

  const std::string& s_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
  static const JsonValue kNull;
  auto it = members.find(key);
  return it == members.end() ? kNull : it->second;
}

std::unique_ptr<JsonValue> ParseJson(const std::string& text, std::string* error) {
  auto value = std::make_unique<JsonValue>();
  Reader reader(text);
  if (!reader.Document(value.get())) {
    if (error != nullptr) *error = reader.error();
    return nullptr;
  }
  return value;
}

}  // namespace testkit
