/*
 * Turns an index key expression, either FIELD or UPPER(FIELD), into a byte offset, width and
 * upper-case flag, checked against the table's fields. Evaluate then cuts that field's bytes out
 * of a record image, pads them with blanks and, for UPPER, maps each byte through the key table.
 * Parse must succeed before Evaluate is used, since Evaluate relies only on the three stored
 * values.
 */
#include "engine/keyexpr.h"

#include "util/casemap.h"
#include "util/str.h"

namespace tov::engine {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

unsigned char KeyUpper(unsigned char c) {
  // The key's UPPER also folds є ї ў, which the programs' own case mapping
  // leaves alone.
  return kIndexKeyUpper866[c];
}

Status KeyExpr::Parse(std::string_view text, const Table& table, KeyExpr* out) {
  std::string_view body = Trim(text);
  bool upper = false;
  // substr clamps to the body's length, so a body shorter than five bytes just gives a shorter
  // head that cannot match.
  const std::string head = Upper(body.substr(0, 5));
  if (head == "UPPER") {
    std::string_view rest = Trim(body.substr(5));
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') {
      return Status::NotSupported(table.path() + ": key expression \"" + std::string(text) +
                                  "\" is not understood");
    }
    // Drops the parentheses and the blanks inside them, e.g. "upper( name )" leaves rest "( name
    // )" and body "name".
    body = Trim(rest.substr(1, rest.size() - 2));
    upper = true;
  }
  const int index = table.FieldIndex(body);
  // FieldIndex compares without regard to case; an empty body, as in "UPPER()", is refused here
  // too.
  if (body.empty() || index < 0) {
    return Status::NotSupported(table.path() + ": key expression \"" + std::string(text) +
                                "\" names no field of the table");
  }
  const Field& f = table.fields()[static_cast<std::size_t>(index)];
  if (f.type != 'C') {
    return Status::NotSupported(table.path() + ": key expression \"" + std::string(text) +
                                "\" is over a field of type '" + std::string(1, f.type) +
                                "'; only character keys are supported");
  }
  out->offset_ = f.offset;
  out->len_ = f.len;
  out->upper_ = upper;
  return Status::OK();
}

std::string KeyExpr::Evaluate(std::string_view record) const {
  // A record that ends inside the field gives a shorter piece, which resize pads with blanks
  // (width 10 with 6 bytes left gives 6 bytes and 4 blanks); the record must still reach offset_.
  std::string key(record.substr(offset_, len_));
  key.resize(len_, ' ');
  if (upper_) {
    for (char& c : key) c = static_cast<char>(KeyUpper(static_cast<unsigned char>(c)));
  }
  return key;
}

}  // namespace tov::engine
