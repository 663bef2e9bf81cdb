// Data handed to templates: an immutable, cheaply copied value. Strings,
// lists, maps and records share their payload between copies, so passing a
// page model around (or executing with it many times) never copies a body.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::tmpl {

enum class Kind : std::uint8_t {
  Null,     // nil: prints "<nil>", false
  NoValue,  // a missing map key or field of nil: prints "<no value>", false
  Bool,
  Int,
  Float,
  String,
  List,
  Map,     // keys are strings, iterated in ascending byte order
  Record,  // named fields in declaration order
  // Trusted strings: inserted unescaped where their kind fits the context.
  HTML,
  CSS,
  JS,
  JSStr,
  URL,
  HTMLAttr,
  Srcset,
};

// A trusted string of one kind. It either owns its text (shared, never
// copied again) or borrows it from the caller, who keeps it alive for as
// long as any value made from it is used.
template <Kind K>
struct Trusted {
  std::shared_ptr<const std::string> owner;
  std::string_view text;

  Trusted() = default;
  Trusted(std::string s) : owner(std::make_shared<const std::string>(std::move(s))), text(*owner) {}
  Trusted(const char* s) : Trusted(std::string(s)) {}
  Trusted(std::shared_ptr<const std::string> s) : owner(std::move(s)), text(owner ? std::string_view(*owner) : std::string_view()) {}
  static Trusted borrow(std::string_view v) {
    Trusted t;
    t.text = v;
    return t;
  }
};

using HTML = Trusted<Kind::HTML>;          // a safe HTML fragment
using CSS = Trusted<Kind::CSS>;            // a stylesheet, rule or declaration list
using JS = Trusted<Kind::JS>;              // a JavaScript expression or statements
using JSStr = Trusted<Kind::JSStr>;        // characters of a JS string literal body
using URL = Trusted<Kind::URL>;            // a URL with a safe scheme
using HTMLAttr = Trusted<Kind::HTMLAttr>;  // an attribute name=value pair
using Srcset = Trusted<Kind::Srcset>;      // a srcset attribute value

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;
using Fields = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  Value() = default;  // Null
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool) { u_.b = b; }
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I i) : kind_(Kind::Int) {
    u_.i = static_cast<std::int64_t>(i);
  }
  Value(double d) : kind_(Kind::Float) { u_.d = d; }
  Value(std::string s);
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  template <Kind K>
  Value(Trusted<K> t) : kind_(K), str_(t.text), owner_(std::move(t.owner)) {}

  static Value list(List items);
  static Value map(Map entries);
  // A list or map whose every element is a string, as Go's []string and
  // map[string]string: its type says so (%T, %#v), and a missing key of
  // the map indexes to "" (the zero string) instead of nil.
  static Value strings(std::vector<std::string> items);
  static Value stringMap(Map entries);
  // A record: `typeName` is shown in error messages ("velmo.fileHTML").
  static Value record(std::string typeName, Fields fields);
  // A plain string borrowed from the caller, who keeps it alive.
  static Value borrow(std::string_view s);
  static Value noValue();

  Kind kind() const { return kind_; }
  bool isNil() const { return kind_ == Kind::Null || kind_ == Kind::NoValue; }
  // String or any trusted string kind.
  bool isStringLike() const { return kind_ == Kind::String || kind_ >= Kind::HTML; }

  bool asBool() const { return u_.b; }
  std::int64_t asInt() const { return u_.i; }
  double asFloat() const { return u_.d; }
  // The text of a string-like value (empty otherwise).
  std::string_view str() const { return str_; }
  // The items of a list (empty otherwise).
  const List& items() const;
  // The entries of a map (empty otherwise).
  const Map& entries() const;
  // Whether a list or map holds strings only (made by strings/stringMap).
  bool holdsStrings() const;
  // What indexing a map with a missing key yields: Go's zero value of its
  // element type.
  Value missingEntry() const;
  // The fields of a record (empty otherwise) and its type name.
  const Fields& fields() const;
  std::string_view typeName() const;

  // A part of a string-like value (sharing its text) or of a list.
  Value slice(std::size_t from, std::size_t to) const;

  // Map entry or record field by name; nullptr when absent.
  const Value* get(std::string_view name) const;

  // Go's truth: false, 0, nil, empty string, list or map are false.
  bool truth() const;

  // The value as Go's fmt prints it with %v: "[a b]", "map[k:v]", "{a b}".
  std::string toString() const;
  void appendTo(std::string& out) const;

  // The Go type name used in messages: string, int, float64, bool,
  // []interface {}, map[string]interface {}, []string, map[string]string,
  // template.HTML, the record's name.
  std::string goType() const;

 private:
  struct ListBox;
  struct MapBox;
  struct RecordBox;

  Kind kind_ = Kind::Null;
  union {
    bool b;
    std::int64_t i;
    double d;
  } u_{};
  std::string_view str_;
  std::shared_ptr<const void> owner_;
};

}  // namespace platform::tmpl
