#include "cv/shell/bridge.hpp"

#include <cctype>
#include <memory>

#include "cv/files.hpp"
#include "cv/utf8.hpp"

namespace cv::shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Result<std::optional<std::string>, std::string> opt_string(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return err(std::string("invalid type for `") + key + "`, expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool, std::string> opt_bool(const json::Value& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return err(std::string("invalid type for `") + key + "`, expected a boolean");
  return it->get<bool>();
}

}  // namespace

std::string not_found(std::string_view name) { return "Command " + utf8::clipped(name) + " not found"; }

std::string canonical_path(std::string_view path) {
  // The file that a command reading or writing the path reads, makes or replaces, resolved as the
  // command is handed it.
  auto resolved = files::resolve_path(path);
  return resolved ? std::move(resolved->path) : std::string();
}

namespace {

Access joined(Access a, Access b) { return static_cast<Access>(static_cast<unsigned>(a) | static_cast<unsigned>(b)); }

void grant_canonical(ChosenPaths& chosen, const std::string& canonical, Access access) {
  if (canonical.empty() || access == Access::None) return;
  std::lock_guard hold(chosen.lock);
  Access& granted = chosen.canonical[canonical];
  granted = joined(granted, access);
}

bool canonical_allows(const ChosenPaths& chosen, const std::string& canonical, Access needed) {
  if (canonical.empty()) return false;
  std::lock_guard hold(chosen.lock);
  auto it = chosen.canonical.find(canonical);
  return it != chosen.canonical.end() && allows(it->second, needed);
}

}  // namespace

void choose_path(ChosenPaths& chosen, std::string_view path, Access access) {
  grant_canonical(chosen, canonical_path(path), access);
}

bool path_chosen(const ChosenPaths& chosen, std::string_view path, Access needed) {
  return canonical_allows(chosen, canonical_path(path), needed);
}

std::vector<PathUse> path_arguments(std::span<const PathRule> rules, std::string_view command,
                                    const json::Value& args) {
  for (const auto& row : rules) {
    if (row.command != command) continue;
    if (!args.is_object()) return {};
    auto it = args.find(std::string(row.key));
    if (it == args.end()) return {};
    const json::Value* path = nullptr;
    if (row.position < 0) {
      path = &*it;
    } else if (it->is_object()) {
      if (auto f = it->find("path"); f != it->end()) path = &*f;
    } else if (it->is_array() && it->size() > static_cast<std::size_t>(row.position)) {
      path = &(*it)[static_cast<std::size_t>(row.position)];
    }
    if (path == nullptr || !path->is_string()) return {};
    return {PathUse{path->get<std::string>(), row.needs, row.grants_on_success}};
  }
  return {};
}

namespace {

// Checks the call's paths against the user's choices; when they allow it, the file as it was
// checked (the command reads or writes that one and resolves nothing again; none for a call that
// names no file), and the reply channel that widens the choices once the command has succeeded
// (before the page hears of it, so that its next call finds the wider grant). The paths are
// granted in the canonical form they were checked in. A path that cannot be resolved (a link on
// it changed while it was followed) was not chosen.
bool admit_paths(const Bridge& bridge, std::string_view name, const json::Value& args, ReplyChannel& reply,
                 CheckedFile& checked) {
  ChosenPaths& chosen = *bridge.chosen;
  std::vector<std::pair<std::string, Access>> widen;
  for (const auto& use : path_arguments(bridge.path_rules, name, args)) {
    auto resolved = files::resolve_path(use.path);
    if (!resolved || !canonical_allows(chosen, resolved->path, use.needs)) return false;
    if (use.grants_on_success != Access::None) widen.emplace_back(resolved->path, use.grants_on_success);
    checked = std::make_shared<const files::ChosenFile>(std::move(*resolved));
  }
  if (!widen.empty()) {
    reply.resolve = [&chosen, widen = std::move(widen), resolve = std::move(reply.resolve)](std::string json) {
      for (const auto& [canonical, access] : widen) grant_canonical(chosen, canonical, access);
      resolve(std::move(json));
    };
  }
  return true;
}

}  // namespace

void dispatch(const Bridge& bridge, std::string_view name, json::Value args, const config::CallOrigin& origin,
              ReplyChannel reply) {
  if (!config::is_service_key(name)) {
    CheckedFile checked;
    if (bridge.chosen != nullptr && !admit_paths(bridge, name, args, reply, checked)) {
      reply.reject(std::string(kPathNotChosen));
      return;
    }
    auto reject = reply.reject;
    if (!bridge.commands || !bridge.commands(name, std::move(args), std::move(reply), std::move(checked))) {
      reject(not_found(name));
    }
    return;
  }
  dispatch_service(bridge, name, args, origin, std::move(reply));
}

void dispatch_service(const Bridge& bridge, std::string_view name, const json::Value& args,
                      const config::CallOrigin& origin, ReplyChannel reply) {
  if (bridge.access == nullptr) {
    reply.reject(config::acl_refusal(name));
    return;
  }
  auto granted = config::check_call(*bridge.access, name, origin);
  if (!granted) {
    reply.reject(granted.error());
    return;
  }
  std::string_view rest = name.substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    reply.reject(not_found(name));
    return;
  }
  auto service = bridge.services.find(std::string(rest.substr(0, bar)));
  if (service == bridge.services.end() || !service->second) {
    reply.reject(not_found(name));
    return;
  }
  auto reject = reply.reject;
  if (!service->second(rest.substr(bar + 1), args, granted.value(), std::move(reply))) reject(not_found(name));
}

Result<Message, std::string> parse_message(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return err("malformed bridge message: " + v.error());
  if (!v->is_object()) return err(std::string("malformed bridge message: expected an object"));
  auto cmd = v->find("cmd");
  if (cmd == v->end() || !cmd->is_string()) return err(std::string("malformed bridge message: no command name"));
  Message m;
  m.cmd = cmd->get<std::string>();
  auto args = v->find("args");
  m.args = (args == v->end()) ? json::Value::object() : std::move(*args);
  for (auto [key, field] : {std::pair{"key", &m.key}, std::pair{"frame", &m.frame}}) {
    auto it = v->find(key);
    if (it != v->end() && it->is_string()) *field = it->get<std::string>();
  }
  return m;
}

std::string ok_envelope(std::string_view reply_json) {
  std::string s = "{\"ok\":";
  s += reply_json.empty() ? std::string_view("null") : reply_json;
  s += "}";
  return s;
}

std::string err_envelope(std::string_view message) { return "{\"err\":" + json::quote(message) + "}"; }

Result<FileDialogOptions, std::string> read_file_dialog_options(const json::Value& args) {
  FileDialogOptions o;
  if (!args.is_object()) return err(std::string("invalid dialog arguments: expected an object"));
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return o;
  const json::Value& opts = *it;
  if (!opts.is_object()) return err(std::string("invalid type for `options`, expected a map"));
  auto title = opt_string(opts, "title");
  if (!title) return err(title.error());
  o.title = *title;
  auto def = opt_string(opts, "defaultPath");
  if (!def) return err(def.error());
  o.default_path = *def;
  auto multiple = opt_bool(opts, "multiple", false);
  if (!multiple) return err(multiple.error());
  o.multiple = *multiple;
  auto directory = opt_bool(opts, "directory", false);
  if (!directory) return err(directory.error());
  o.directory = *directory;
  auto create = opt_bool(opts, "canCreateDirectories", true);
  if (!create) return err(create.error());
  o.can_create_directories = *create;
  if (auto f = opts.find("filters"); f != opts.end() && !f->is_null()) {
    if (!f->is_array()) return err(std::string("invalid type for `filters`, expected a sequence"));
    for (const auto& e : *f) {
      if (!e.is_object()) return err(std::string("invalid filter, expected a map"));
      FileFilter ff;
      auto n = e.find("name");
      if (n == e.end() || !n->is_string()) return err(std::string("missing field `name` in filter"));
      ff.name = n->get<std::string>();
      auto x = e.find("extensions");
      if (x == e.end() || !x->is_array()) return err(std::string("missing field `extensions` in filter"));
      for (const auto& ext : *x) {
        if (!ext.is_string()) return err(std::string("invalid type in `extensions`, expected a string"));
        ff.extensions.push_back(ext.get<std::string>());
      }
      o.filters.push_back(std::move(ff));
    }
  }
  return o;
}

Result<MessageDialogOptions, std::string> read_message_dialog_options(const json::Value& args) {
  if (!args.is_object()) return err(std::string("invalid dialog arguments: expected an object"));
  MessageDialogOptions o;
  auto msg = args.find("message");
  if (msg == args.end() || !msg->is_string()) return err(std::string("missing field `message`"));
  o.message = msg->get<std::string>();
  auto title = opt_string(args, "title");
  if (!title) return err(title.error());
  o.title = *title;
  auto kind = opt_string(args, "kind");
  if (!kind) return err(kind.error());
  if (kind->has_value()) {
    std::string k = lower(**kind);
    if (k == "info") o.kind = MessageKind::Info;
    else if (k == "warning") o.kind = MessageKind::Warning;
    else if (k == "error") o.kind = MessageKind::Error;
    else return err("unknown variant `" + utf8::clipped(**kind) + "`, expected one of `info`, `warning`, `error`");
  }
  auto b = args.find("buttons");
  auto same = [](std::initializer_list<const char*> names) {
    std::vector<MessageButton> v;
    for (auto n : names) v.push_back({n, n});
    return v;
  };
  auto texts = [](const json::Value& v, std::size_t n, std::vector<std::string>& out) {
    if (n == 1 && v.is_string()) {
      out.push_back(v.get<std::string>());
      return true;
    }
    if (!v.is_array() || v.size() != n) return false;
    for (const auto& e : v) {
      if (!e.is_string()) return false;
      out.push_back(e.get<std::string>());
    }
    return true;
  };
  if (b == args.end() || b->is_null()) {
    o.buttons = same({"Ok"});
  } else if (b->is_string()) {
    std::string s = b->get<std::string>();
    if (s == "Ok") o.buttons = same({"Ok"});
    else if (s == "OkCancel") o.buttons = same({"Ok", "Cancel"});
    else if (s == "YesNo") o.buttons = same({"Yes", "No"});
    else if (s == "YesNoCancel") o.buttons = same({"Yes", "No", "Cancel"});
    else
      return err("unknown variant `" + utf8::clipped(s) +
                 "`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`");
  } else if (b->is_object() && b->size() == 1) {
    const std::string key = b->begin().key();
    const json::Value& val = b->begin().value();
    std::vector<std::string> t;
    if (key == "OkCustom" && texts(val, 1, t)) o.buttons = {{t[0], t[0]}};
    else if (key == "OkCancelCustom" && texts(val, 2, t)) o.buttons = {{t[0], t[0]}, {t[1], t[1]}};
    else if (key == "YesNoCancelCustom" && texts(val, 3, t)) o.buttons = {{t[0], t[0]}, {t[1], t[1]}, {t[2], t[2]}};
    else return err("invalid value for `buttons`: " + utf8::clipped(key));
  } else {
    return err(std::string("invalid type for `buttons`"));
  }
  // Closing the dialog counts as the last button (Cancel, No) or, with a single button, that one.
  o.dismissed_result = o.buttons.back().result;
  return o;
}

namespace {

// The text with every %XX sequence turned into its byte.
std::string percent_decoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Each form the receiving program may see: the text as given and decoded once, twice, … until a
// round changes nothing (a mail program may decode as often as it likes; each round that changes
// the text shortens it, so this ends).
std::vector<std::string> decoded_forms(std::string_view s) {
  std::vector<std::string> forms{std::string(s)};
  for (;;) {
    std::string next = percent_decoded(forms.back());
    if (next == forms.back()) break;
    forms.push_back(std::move(next));
  }
  return forms;
}

// Whether the UTF-8 text holds a character that reorders what is shown around it (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), with which an address can look like
// another one.
bool has_bidi_control(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xD8 && b1 == 0x9C) return true;
    if (i + 2 >= s.size()) continue;
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b0 == 0xE2 && b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return true;
    if (b0 == 0xE2 && b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return true;
  }
  return false;
}

// The characters of a text one by one: a well-formed UTF-8 sequence as its scalar value, any other
// byte as itself (as a reader of Latin-1 takes it).
template <class F>
bool any_character(std::string_view s, F test) {
  while (!s.empty()) {
    const utf8::Step step = utf8::next(s);
    const char32_t c = step.valid ? step.value : static_cast<unsigned char>(s[0]);
    if (test(c)) return true;
    s.remove_prefix(step.valid ? step.length : 1);
  }
  return false;
}

// Whether the text holds a control character (U+0000 to U+001F, U+007F to U+009F): in a mail
// address a line break, raw or encoded, starts a header field of its own.
bool has_control(std::string_view s) {
  return any_character(s, [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); });
}

// Unicode's white space, which a mail program may skip before a field's name.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The field name with the white space and "+" (a space in a query) before it left off.
std::string_view without_leading_space(std::string_view name) {
  while (!name.empty()) {
    const utf8::Step step = utf8::next(name);
    if (step.valid && (step.value == '+' || is_white_space(step.value))) name.remove_prefix(step.length);
    else break;
  }
  return name;
}

// Whether a mail address asks the mail program to attach files ("attach=", "attachment=", …
// among its header fields): some programs attach the local file it names. Every decoded form is
// split into its fields, also where decoding made the separators.
bool names_attachment(std::string_view mail) {
  for (const std::string& form : decoded_forms(mail)) {
    const auto q = form.find('?');
    if (q == std::string::npos) continue;
    std::string_view fields = std::string_view(form).substr(q + 1);
    while (true) {
      const auto end = fields.find_first_of("?&;");
      const std::string_view field = fields.substr(0, end);
      const std::string name = lower(without_leading_space(field.substr(0, field.find('='))));
      if (name.starts_with("attach")) return true;
      if (end == std::string_view::npos) break;
      fields.remove_prefix(end + 1);
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> open_refusal(std::string_view address) {
  const std::string kinds = "only http, https, mailto and tel addresses are opened";
  auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return kinds;
  std::string scheme = lower(address.substr(0, colon));
  for (char c : scheme)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return kinds;
  for (char c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return kinds;
  std::string_view rest = address.substr(colon + 1);
  bool known = false;
  if (scheme == "http" || scheme == "https") known = rest.starts_with("//") && rest.size() > 2;
  if (scheme == "mailto" || scheme == "tel") known = !rest.empty();
  if (!known) return kinds;
  const auto forms = decoded_forms(address);
  for (const auto& form : forms) {
    if (has_bidi_control(form)) return std::string("the address holds bidirectional control characters");
  }
  if (scheme == "mailto") {
    for (const auto& form : forms)
      if (has_control(form)) return kinds;
  }
  if (scheme == "mailto" && names_attachment(rest)) return std::string("a mail address may not name files to attach");
  return std::nullopt;
}

bool openable_address(std::string_view address) { return !open_refusal(address); }

Result<std::string, std::string> read_open_address(const json::Value& args) {
  if (!args.is_object()) return err(std::string("invalid arguments: expected an object"));
  auto p = args.find("path");
  if (p == args.end() || !p->is_string()) return err(std::string("missing field `path`"));
  std::string a = p->get<std::string>();
  if (auto why = open_refusal(a)) return err("refused to open " + utf8::clipped(a) + ": " + *why);
  return a;
}

}  // namespace cv::shell
