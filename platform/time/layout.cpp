/*
 * Turns a time point into text by walking a layout from left to right: a recognised element is
 * replaced by its field and skipped, and other characters are copied one at a time. The calendar
 * fields are worked out once before the walk, in UTC or the process's local zone. The fraction of
 * a second is carried beside them in nanoseconds, because tm holds whole seconds only. Where one
 * element begins with another, the longer one has to be tried first.
 */
#include "platform/time/layout.hpp"

#include <ctime>

#include <fmt/format.h>

namespace platform::time {
namespace {

// Indexed by tm_mon, which counts from 0; the short names are cut from the first three letters.
constexpr std::string_view longMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
// Starts with Sunday because tm_wday counts from 0 there.
constexpr std::string_view longDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};

// False when p runs past the end of s, as the cut piece is then shorter. i may equal s.size() but
// not exceed it, or substr throws.
bool startsWith(std::string_view s, std::size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }
bool digitAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

void pad2(std::string& out, int v) { fmt::format_to(std::back_inserter(out), "{:02d}", v); }

// Writes the zone offset in seconds as sign, hours and, as asked, minutes
// and seconds, with or without colons; "Z" for zero when zulu.
void zoneOffset(std::string& out, long off, bool zulu, bool colons, bool minutes, bool seconds) {
  if (zulu && off == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(off < 0 ? '-' : '+');
  // The sign is already written, so the parts are taken from the magnitude: -19800 gives "-", 5
  // hours and 30 minutes, "-05:30" with colons.
  long a = off < 0 ? -off : off;
  pad2(out, static_cast<int>(a / 3600));
  if (minutes) {
    if (colons) out.push_back(':');
    pad2(out, static_cast<int>(a / 60 % 60));
  }
  if (seconds) {
    if (colons) out.push_back(':');
    pad2(out, static_cast<int>(a % 60));
  }
}

}  // namespace

platform::os::Time Now() {
  // The cast fixes the unit at nanoseconds, whatever tick the library's system clock uses.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string Format(platform::os::Time t, std::string_view layout, Zone zone) {
  using namespace std::chrono;
  // floor rounds towards the past, so nanos stays within 0 to 999999999 before 1970 too: -0.25s
  // splits into -1 second and 750000000ns.
  auto secs = floor<seconds>(t);
  long nanos = static_cast<long>((t - secs).count());
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  // The _r forms fill the local tm instead of a static buffer shared with other callers.
  if (zone == Zone::UTC) {
    gmtime_r(&tt, &tm);
  } else {
    localtime_r(&tt, &tm);
  }
  const long offset = zone == Zone::UTC ? 0 : tm.tm_gmtoff;
  const int year = tm.tm_year + 1900;
  // Hours 0 and 12 both read 12 on a twelve-hour clock; 14 reads 2.
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;

  std::string out;
  out.reserve(layout.size() + 16);
  auto put = [&](std::string_view s) { out.append(s); };
  std::size_t i = 0;
  while (i < layout.size()) {
    char c = layout[i];
    // A case that matches moves i past its element and continues the loop. One that breaks falls
    // to the bottom, where the single character is copied.
    switch (c) {
      case 'J':
        // Tried before "Jan", which would otherwise match and leave "uary" behind as plain text.
        if (startsWith(layout, i, "January")) {
          put(longMonths[tm.tm_mon]);
          i += 7;
          continue;
        }
        if (startsWith(layout, i, "Jan")) {
          put(longMonths[tm.tm_mon].substr(0, 3));
          i += 3;
          continue;
        }
        break;
      case 'M':
        if (startsWith(layout, i, "Monday")) {
          put(longDays[tm.tm_wday]);
          i += 6;
          continue;
        }
        if (startsWith(layout, i, "Mon")) {
          put(longDays[tm.tm_wday].substr(0, 3));
          i += 3;
          continue;
        }
        if (startsWith(layout, i, "MST")) {
          // UTC is spelled here because C libraries may call that zone "GMT" in tm_zone. A local
          // zone without an abbreviation falls back to its offset, such as "+0530".
          std::string_view abbr = zone == Zone::UTC ? "UTC" : (tm.tm_zone != nullptr ? tm.tm_zone : "");
          if (!abbr.empty()) {
            put(abbr);
          } else {
            zoneOffset(out, offset, false, false, true, false);
          }
          i += 3;
          continue;
        }
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          switch (layout[i + 1]) {
            case '1': pad2(out, tm.tm_mon + 1); break;
            case '2': pad2(out, tm.tm_mday); break;
            case '3': pad2(out, hour12); break;
            case '4': pad2(out, tm.tm_min); break;
            case '5': pad2(out, tm.tm_sec); break;
            // The remainder takes the sign of the year, so it is turned positive for years below
            // zero.
            case '6': pad2(out, year % 100 < 0 ? -(year % 100) : year % 100); break;
          }
          i += 2;
          continue;
        }
        break;
      case '1':
        // "15" is the hour; a 1 followed by anything else is the month, even inside ordinary text.
        if (startsWith(layout, i, "15")) {
          pad2(out, tm.tm_hour);
          i += 2;
          continue;
        }
        fmt::format_to(std::back_inserter(out), "{}", tm.tm_mon + 1);
        i += 1;
        continue;
      case '2':
        if (startsWith(layout, i, "2006")) {
          fmt::format_to(std::back_inserter(out), "{:04d}", year);
          i += 4;
          continue;
        }
        fmt::format_to(std::back_inserter(out), "{}", tm.tm_mday);
        i += 1;
        continue;
      case '_':
        // "_2006" is an underscore followed by the year, so here the underscore is copied and the
        // next pass reads "2006".
        if (startsWith(layout, i, "_2") && !startsWith(layout, i, "_2006")) {
          fmt::format_to(std::back_inserter(out), "{:2d}", tm.tm_mday);
          i += 2;
          continue;
        }
        break;
      case '3': fmt::format_to(std::back_inserter(out), "{}", hour12); i += 1; continue;
      case '4': fmt::format_to(std::back_inserter(out), "{}", tm.tm_min); i += 1; continue;
      case '5': fmt::format_to(std::back_inserter(out), "{}", tm.tm_sec); i += 1; continue;
      case 'P':
        if (startsWith(layout, i, "PM")) {
          put(tm.tm_hour >= 12 ? "PM" : "AM");
          i += 2;
          continue;
        }
        break;
      case 'p':
        if (startsWith(layout, i, "pm")) {
          put(tm.tm_hour >= 12 ? "pm" : "am");
          i += 2;
          continue;
        }
        break;
      case '-':
      case 'Z': {
        bool zulu = c == 'Z';
        struct Form {
          std::string_view text;
          bool colons, minutes, seconds;
        };
        // Order matters: "070000" comes before "0700" and "07:00:00" before "07:00", with "07"
        // last, or a shorter form would match and leave digits over.
        static constexpr Form forms[] = {
            {"070000", false, true, true}, {"07:00:00", true, true, true}, {"0700", false, true, false},
            {"07:00", true, true, false},  {"07", false, false, false},
        };
        bool done = false;
        for (const Form& f : forms) {
          if (startsWith(layout, i + 1, f.text)) {
            zoneOffset(out, offset, zulu, f.colons, f.minutes, f.seconds);
            i += 1 + f.text.size();
            done = true;
            break;
          }
        }
        if (done) continue;
        break;
      }
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char digit = layout[i + 1];
          std::size_t j = i + 1;
          while (j < layout.size() && layout[j] == digit) ++j;
          // A run followed by another digit is no fraction: in "02.01.2006" the dot before "01" is
          // copied and "01" stays the month.
          if (!digitAt(layout, j)) {
            std::size_t n = j - (i + 1);
            // Padded to nine digits so that cutting keeps the leading ones: 12300000 becomes
            // "012300000", and three places give "012", cut and not rounded.
            std::string frac = fmt::format("{:09d}", nanos);
            // Longer runs yield nine digits, though the whole run is skipped in the layout.
            if (n > 9) n = 9;
            frac.resize(n);
            if (digit == '9') {
              while (!frac.empty() && frac.back() == '0') frac.pop_back();
              // With nines the trailing zeros go, and on a whole second the separator goes as
              // well.
              if (!frac.empty()) {
                out.push_back(c);
                put(frac);
              }
            } else {
              out.push_back(c);
              put(frac);
            }
            i = j;
            continue;
          }
        }
        break;
      default:
        break;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace platform::time
