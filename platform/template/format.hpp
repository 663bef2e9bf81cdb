// Go's fmt for template values: print, println and printf with every verb
// of Go's fmt that applies to them (%v %+v %#v %T %t %d %b %o %O %x %X %c
// %q %U %e %E %f %F %g %G %s %%), flags, widths, precisions, "*" and
// explicit argument indexes, and Go's error forms (%!d(string=x), MISSING,
// EXTRA, BADINDEX, BADWIDTH, BADPREC, NOVERB).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/template/value.hpp"

namespace platform::tmpl {

// Appends a float as Go's strconv formats it ('e', 'E', 'f', 'g', 'G', 'x',
// 'X' or 'b'); prec -1 gives the shortest form that reads back to the same
// value.
void appendFloat(std::string& out, double d, char verb, int prec);

void goSprint(std::string& out, std::span<const Value> args);
void goSprintln(std::string& out, std::span<const Value> args);
void goSprintf(std::string& out, std::string_view format, std::span<const Value> args);

}  // namespace platform::tmpl
