#pragma once
// Strict reader of the rule list that the cloud API delivers.

#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

#include "src/json/json_record.hpp"
#include "src/model/db.hpp"

namespace velkor::cloud {

/// Reads one InterceptorRule from its JSON form:
///  - an object with the keys "id", "organization_id" (integers in the signed 32-bit range, no fraction
///    or exponent), "name", "pattern", "action" (strings), "enabled" (true or false), "created_at" (a
///    string holding an RFC 3339 date-time with its offset, see parse_rfc3339; held in UTC) and
///    "environment" (string), in any order; all required, none null; keys matched exactly after
///    unescaping; other keys skipped whatever their value; or
///  - an array of exactly those eight values in that order.
/// Strings are taken as they are (nothing trimmed or checked).
/// Errors (texts): "invalid type: ..., expected struct InterceptorRule" for any other value;
/// "invalid length <n>, expected struct InterceptorRule with 8 elements"; "missing field `<key>`";
/// "duplicate field `<key>`"; a field's type or range error.
[[nodiscard]] boost::system::result<model::InterceptorRule, std::string> read_rule(const json::RecordValue& value);

/// Reads a whole rule-list body: one JSON array (white space may surround it, nothing else may follow)
/// of rules as read_rule reads them, in the array's order; possibly empty. One unreadable rule makes
/// the whole list unreadable. Error: the parser's or the first failing rule's text.
/// Example: "[]" gives an empty list; "[[1,2,\"n\",\"p\",\"block\",true,\"2024-05-01T12:00:00Z\",\"prod\"]]"
/// gives one rule named "n".
[[nodiscard]] boost::system::result<std::vector<model::InterceptorRule>, std::string> read_rule_list(
    std::string_view body);

}  // namespace velkor::cloud
