// A strict JSON reader for tests that check files the programs write for other tools: RFC 8259
// grammar only (no trailing commas, no comments), so what it accepts the other tools accept too.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // kString, UTF-8
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool Has(const std::string& key) const { return type == Type::kObject && members.count(key) != 0; }
  // The member, or a null value when there is none.
  const JsonValue& operator[](const std::string& key) const;
};

// The document, or nullptr with the reason and the byte offset in *error.
std::unique_ptr<JsonValue> ParseJson(const std::string& text, std::string* error);

}  // namespace testkit
