/*
 * Builds the shared payloads behind a Value and reads them back for lookup, slicing, truth and
 * printing. The kind tag decides which member holds the data: scalars sit in the union, string
 * text in a view, and containers in a const box held through a type-erased shared pointer.
 * Factories set tag and box together, and the accessors test the tag before casting the pointer
 * back. Printing and truth go through those accessors, so they rest on the same pairing.
 */
#include "platform/template/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/template/format.hpp"

namespace platform::tmpl {

// The flag is set by the factory that builds the box, not worked out from the items, so an
// ordinary list of strings keeps it false.
struct Value::ListBox {
  List items;
  bool strings = false;
};
struct Value::MapBox {
  Map entries;
  bool strings = false;
};
struct Value::RecordBox {
  std::string typeName;
  Fields fields;
};

namespace {
// Accessors return references, so a value of another kind needs an empty container that outlives
// the call.
const List kEmptyList;
const Map kEmptyMap;
const Fields kEmptyFields;
}  // namespace

Value::Value(std::string s) : kind_(Kind::String) {
  auto p = std::make_shared<const std::string>(std::move(s));
  // The view must be taken from the shared string, not from the parameter, which dies on return.
  // Copies share that heap object, so their views stay valid.
  str_ = *p;
  owner_ = std::move(p);
}

Value Value::list(List items) {
  Value v;
  v.kind_ = Kind::List;
  v.owner_ = std::make_shared<const ListBox>(ListBox{std::move(items)});
  return v;
}

Value Value::map(Map entries) {
  Value v;
  v.kind_ = Kind::Map;
  v.owner_ = std::make_shared<const MapBox>(MapBox{std::move(entries)});
  return v;
}

Value Value::strings(std::vector<std::string> items) {
  List list;
  list.reserve(items.size());
  for (std::string& s : items) list.emplace_back(std::move(s));
  Value v;
  v.kind_ = Kind::List;
  v.owner_ = std::make_shared<const ListBox>(ListBox{std::move(list), true});
  return v;
}

// Entries are not checked here: the caller must pass string values only, since the type name and
// missing-key result rely on the flag.
Value Value::stringMap(Map entries) {
  Value v;
  v.kind_ = Kind::Map;
  v.owner_ = std::make_shared<const MapBox>(MapBox{std::move(entries), true});
  return v;
}

bool Value::holdsStrings() const {
  // The erased pointer carries no type, so casting it to the wrong box would be undefined
  // behaviour; the kind test must come first.
  if (kind_ == Kind::List) return static_cast<const ListBox*>(owner_.get())->strings;
  if (kind_ == Kind::Map) return static_cast<const MapBox*>(owner_.get())->strings;
  return false;
}

// An empty string prints as nothing, while the Null value prints "<nil>".
Value Value::missingEntry() const { return holdsStrings() ? Value::borrow({}) : Value(); }

Value Value::record(std::string typeName, Fields fields) {
  Value v;
  v.kind_ = Kind::Record;
  v.owner_ = std::make_shared<const RecordBox>(RecordBox{std::move(typeName), std::move(fields)});
  return v;
}

Value Value::borrow(std::string_view s) {
  Value v;
  v.kind_ = Kind::String;
  v.str_ = s;
  return v;
}

Value Value::noValue() {
  Value v;
  v.kind_ = Kind::NoValue;
  return v;
}

Value Value::slice(std::size_t from, std::size_t to) const {
  if (kind_ == Kind::List) {
    const List& l = items();
    // Clamping the end first, then the start against it, keeps the range ordered: on three items,
    // (2, 9) gives one item and (5, 9) gives none.
    to = std::min(to, l.size());
    from = std::min(from, to);
    Value v;
    v.kind_ = Kind::List;
    v.owner_ = std::make_shared<const ListBox>(
        ListBox{List(l.begin() + static_cast<std::ptrdiff_t>(from), l.begin() + static_cast<std::ptrdiff_t>(to)),
                holdsStrings()});
    return v;
  }
  // Copying first keeps the kind and the owner, so part of an HTML value is still HTML and its
  // text stays alive. Offsets count bytes.
  Value v = *this;
  to = std::min(to, str_.size());
  from = std::min(from, to);
  v.str_ = str_.substr(from, to - from);
  return v;
}

const List& Value::items() const {
  if (kind_ != Kind::List) return kEmptyList;
  return static_cast<const ListBox*>(owner_.get())->items;
}

const Map& Value::entries() const {
  if (kind_ != Kind::Map) return kEmptyMap;
  return static_cast<const MapBox*>(owner_.get())->entries;
}

const Fields& Value::fields() const {
  if (kind_ != Kind::Record) return kEmptyFields;
  return static_cast<const RecordBox*>(owner_.get())->fields;
}

std::string_view Value::typeName() const {
  if (kind_ != Kind::Record) return {};
  return static_cast<const RecordBox*>(owner_.get())->typeName;
}

// The pointer refers into the shared box and is valid only while some Value still holds that box.
// Records are searched in order, so the first of two equal names wins.
const Value* Value::get(std::string_view name) const {
  if (kind_ == Kind::Map) {
    const Map& m = entries();
    auto it = m.find(name);
    return it == m.end() ? nullptr : &it->second;
  }
  if (kind_ == Kind::Record) {
    for (const auto& [k, v] : fields())
      if (k == name) return &v;
  }
  return nullptr;
}

bool Value::truth() const {
  switch (kind_) {
    case Kind::Null:
    case Kind::NoValue:
      return false;
    case Kind::Bool:
      return u_.b;
    case Kind::Int:
      return u_.i != 0;
    case Kind::Float:
      // Negative zero is false, but NaN compares unequal to zero and is true.
      return u_.d != 0;
    case Kind::List:
      return !items().empty();
    case Kind::Map:
      return !entries().empty();
    case Kind::Record:
      return true;
    default:
      return !str_.empty();
  }
}

void Value::appendTo(std::string& out) const {
  switch (kind_) {
    case Kind::Null:
      out += "<nil>";
      return;
    case Kind::NoValue:
      out += "<no value>";
      return;
    case Kind::Bool:
      out += u_.b ? "true" : "false";
      return;
    case Kind::Int: {
      // The longest int64 text is 20 characters, sign included, so the conversion cannot run out
      // of room.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, u_.i);
      out.append(buf, r.ptr);
      return;
    }
    case Kind::Float:
      appendFloat(out, u_.d, 'g', -1);
      return;
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& v : items()) {
        if (!first) out += ' ';
        first = false;
        v.appendTo(out);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      out += "map[";
      bool first = true;
      for (const auto& [k, v] : entries()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        v.appendTo(out);
      }
      out += ']';
      return;
    }
    case Kind::Record: {
      out += '{';
      bool first = true;
      for (const auto& f : fields()) {
        if (!first) out += ' ';
        first = false;
        // Only the field's value is written; nested values append to the same buffer without
        // temporary strings.
        f.second.appendTo(out);
      }
      out += '}';
      return;
    }
    default:
      out += str_;
      return;
  }
}

std::string Value::toString() const {
  std::string s;
  appendTo(s);
  return s;
}

std::string Value::goType() const {
  switch (kind_) {
    case Kind::Null:
    case Kind::NoValue:
      return "<nil>";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Float:
      return "float64";
    case Kind::String:
      return "string";
    case Kind::List:
      return holdsStrings() ? "[]string" : "[]interface {}";
    case Kind::Map:
      return holdsStrings() ? "map[string]string" : "map[string]interface {}";
    case Kind::Record:
      return std::string(typeName());
    case Kind::HTML:
      return "template.HTML";
    case Kind::CSS:
      return "template.CSS";
    case Kind::JS:
      return "template.JS";
    case Kind::JSStr:
      return "template.JSStr";
    case Kind::URL:
      return "template.URL";
    case Kind::HTMLAttr:
      return "template.HTMLAttr";
    case Kind::Srcset:
      return "template.Srcset";
  }
  // Reached only if the kind is none of the enumerators, as the switch covers them all.
  return "?";
}

}  // namespace platform::tmpl
