// Go's fmt for template values: print, println and printf with the verbs
// %v %s %d %q %x %X %t %f %e %g %c %b %o %%, flags, widths and precisions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/template/value.hpp"

namespace platform::tmpl {

// Appends a float as Go's strconv formats it ('g', 'e' or 'f'); prec -1
// gives the shortest form that reads back to the same value.
void appendFloat(std::string& out, double d, char verb, int prec);

void goSprint(std::string& out, std::span<const Value> args);
void goSprintln(std::string& out, std::span<const Value> args);
void goSprintf(std::string& out, std::string_view format, std::span<const Value> args);

}  // namespace platform::tmpl
