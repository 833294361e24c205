/*
 * Turns the helper's arguments into a ParsedCommandLine and writes the usage and help texts. The
 * OPTIONS table drives both, so a new option needs its row there and a case in the switch of
 * parse_helper_args. Parsing walks the arguments once, storing option values as it goes and
 * collecting the rest as positionals; the action is taken from those after the walk. The first
 * error ends parsing through refused.
 */
#include "q72_root_helper/cli/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "common/text_util.h"

namespace q72::root_helper {
namespace {

enum class Opt { Iface, Mtu, Enable, Disable, WgAction, Conf, SplitIps, Help };

struct OptDef {
  const char* name;
  Opt id;
  bool takes_value;
  const char* placeholder;  // the value as usage and help show it; none: its choices
};

// In the order usage and help list them.
constexpr OptDef OPTIONS[] = {
    {HELPER_OPT_IFACE, Opt::Iface, true, "IFACE"},
    {HELPER_OPT_MTU, Opt::Mtu, true, "MTU"},
    {HELPER_OPT_ENABLE, Opt::Enable, false, nullptr},
    {HELPER_OPT_DISABLE, Opt::Disable, false, nullptr},
    {HELPER_OPT_WG_ACTION, Opt::WgAction, true, nullptr},
    {HELPER_OPT_CONF, Opt::Conf, true, "CONF"},
    {HELPER_OPT_SPLIT_IPS, Opt::SplitIps, true, "SPLIT_IPS"},
    {"--help", Opt::Help, false, nullptr},
    {"-h", Opt::Help, false, nullptr},
};

// Matches whole names only, so an abbreviation is unknown. The pointer leads into the static table
// and stays valid.
const OptDef* find_option(std::string_view name) {
  for (const auto& o : OPTIONS)
    if (name == o.name) return &o;
  return nullptr;
}

// A negative number is a value, not an option ("--mtu -5").
bool looks_negative_number(std::string_view s) {
  if (s.size() < 2 || s[0] != '-') return false;
  bool dot = false;
  for (char c : s.substr(1)) {
    // One dot is allowed: "-1.5" is a number, while "-1.2.3" fails at its second dot and is
    // treated as an option.
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A lone "-" is an ordinary argument, but "--" counts as an option, so it reaches its own check in
// parse_helper_args and is not taken as the value of an option before it.
bool looks_like_option(std::string_view s) {
  return s.size() > 1 && s[0] == '-' && !looks_negative_number(s);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

enum class IntParse { Ok, NotInteger, OutOfRange };

// A decimal integer (optional sign, surrounding blanks allowed) that fits an int.
IntParse parse_int(std::string_view raw, int* out) {
  std::string_view s = trim_view(raw);
  // std::from_chars takes a minus but no plus, so "+1400" has to become "1400" first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Checked before converting, so that "99999999999x" is reported as not an integer; from_chars
  // alone would call it out of range.
  if (!all_digits(!s.empty() && s[0] == '-' ? s.substr(1) : s)) return IntParse::NotInteger;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  if (ec == std::errc::result_out_of_range) return IntParse::OutOfRange;
  if (ec != std::errc() || ptr != s.data() + s.size()) return IntParse::NotInteger;
  return IntParse::Ok;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

template <class Names>
std::string choices_text(const Names& choices) {
  std::string out;
  for (const char* c : choices) out += (out.empty() ? "" : ", ") + quoted(c);
  return out;
}

// "{a,b,c}", as a choice of values is written in the usage text.
template <class Names>
std::string choices_braced(const Names& choices) {
  std::string out;
  // The opening brace comes with the first name, so the list must not be empty.
  for (const char* c : choices) out += (out.empty() ? "{" : ",") + std::string(c);
  return out + "}";
}

constexpr std::array<const char*, 2> WG_ACTIONS = {WG_ACTION_UP, WG_ACTION_DOWN};

bool is_helper_action(std::string_view name) {
  return std::any_of(HELPER_ACTION_NAMES.begin(), HELPER_ACTION_NAMES.end(),
                     [name](const char* a) { return name == a; });
}

// The option as usage and help show it.
std::string option_with_value(const OptDef& o) {
  if (!o.takes_value) return o.name;
  // A value option without a placeholder is shown with the WG_ACTIONS choices; one with other
  // choices needs a placeholder or a change here.
  return std::string(o.name) + " " + (o.placeholder ? std::string(o.placeholder) : choices_braced(WG_ACTIONS));
}

// Starts from a fresh object, so the option values read before the error are dropped and args
// holds the defaults.
ParsedCommandLine refused(std::string why) {
  ParsedCommandLine p;
  p.kind = ParsedCommandLine::Kind::Refused;
  p.error = std::move(why);
  return p;
}

}  // namespace

// Because the action is checked after the loop, an option error is reported ahead of a missing or
// unknown action. Help returns as soon as it is met: "-h" needs no action and hides later
// mistakes, but an error before it still refuses.
ParsedCommandLine parse_helper_args(const std::vector<std::string>& args) {
  ParsedCommandLine p;
  HelperArgs& a = p.args;
  std::vector<std::string> positionals;
  bool only_positionals = false;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After "--" even "--mtu" is a positional. A negative number standing alone is one as well.
    if (only_positionals || !looks_like_option(arg)) {
      positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_positionals = true;
      continue;
    }
    // Only the first '=' separates, so "--conf=a=b" gives the value "a=b". Without one, eq is npos
    // and substr takes the whole argument as the name.
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptDef* def = find_option(name);
    if (!def) return refused("unrecognized arguments: " + arg);

    std::string value;
    if (def->takes_value) {
      if (eq != std::string::npos) {
        // May be empty: "--iface=" replaces the default with empty text, while an empty MTU or
        // WireGuard action is refused below.
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
        // Advances i so that the value is not read again as a positional. A value that looks like
        // an option, such as "-x", is accepted only in the "=" form.
        value = args[++i];
      } else {
        return refused(std::string("argument ") + def->name + ": expected one argument");
      }
    } else if (eq != std::string::npos) {
      return refused(std::string("argument ") + def->name + ": ignored explicit argument " +
                     quoted(arg.substr(eq + 1)));
    }

    switch (def->id) {
      case Opt::Help:
        p.kind = ParsedCommandLine::Kind::Help;
        return p;
      case Opt::Iface: a.iface = value; break;
      case Opt::Conf: a.conf = value; break;
      case Opt::SplitIps: a.split_ips = value; break;
      // The two flags are independent: giving both leaves both true.
      case Opt::Enable: a.enable = true; break;
      case Opt::Disable: a.disable = true; break;
      case Opt::WgAction:
        if (value != WG_ACTION_UP && value != WG_ACTION_DOWN)
          return refused(std::string("argument ") + def->name + ": invalid choice: " + quoted(value) +
                         " (choose from " + choices_text(WG_ACTIONS) + ")");
        a.wg_action = value;
        break;
      case Opt::Mtu:
        // Writes straight into a.mtu and checks only that the number fits an int, so "--mtu -5"
        // stores -5.
        switch (parse_int(value, &a.mtu)) {
          case IntParse::Ok: break;
          case IntParse::NotInteger:
            return refused(std::string("argument ") + def->name + ": invalid int value: " + quoted(value));
          case IntParse::OutOfRange:
            return refused(std::string("argument ") + def->name + ": value out of range: " + quoted(value));
        }
        // The break after IntParse::Ok left only the inner switch.
        break;
    }
  }

  if (positionals.empty()) return refused("the following arguments are required: action");
  const std::string& action = positionals[0];
  if (!is_helper_action(action))
    return refused("argument action: invalid choice: " + quoted(action) + " (choose from " +
                   choices_text(HELPER_ACTION_NAMES) + ")");
  // Reached only with a known action, so a wrong first word is reported before surplus ones.
  if (positionals.size() > 1) {
    const std::vector<std::string> extra(positionals.begin() + 1, positionals.end());
    return refused("unrecognized arguments: " + join(extra, " "));
  }
  a.action = action;
  p.kind = ParsedCommandLine::Kind::Run;
  return p;
}

std::string helper_usage(const std::string& prog) {
  std::string line = "usage: " + prog + " [-h]";
  // Both spellings of help share one id and are skipped, as "[-h]" is already written.
  for (const OptDef& o : OPTIONS)
    if (o.id != Opt::Help) line += " [" + option_with_value(o) + "]";
  return line + " " + choices_braced(HELPER_ACTION_NAMES) + "\n";
}

std::string helper_help(const std::string& prog) {
  std::string text = helper_usage(prog) +
                     "\n"
                     "Q72 Torvel Root Helper\n"
                     "\n"
                     "positional arguments:\n"
                     "  " + choices_braced(HELPER_ACTION_NAMES) + "\n"
                     "\n"
                     "options:\n"
                     "  -h, --help            show this help message and exit\n";
  for (const OptDef& o : OPTIONS)
    if (o.id != Opt::Help) text += "  " + option_with_value(o) + "\n";
  return text;
}

std::vector<std::string> split_ip_list(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // With "a, b" the first cut gives "a" and start 2; no further comma is found, so the second runs
  // to the end, gives " b" and sets start to 5, past the size of 4. When start equals the size,
  // after a trailing comma or for empty text, the piece is empty and dropped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = text.substr(start, comma - start);
    if (!trim_view(piece).empty()) out.push_back(std::move(piece));
    start = comma + 1;
  }
  return out;
}

}  // namespace q72::root_helper
