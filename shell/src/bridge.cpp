#include "cv/shell/bridge.hpp"

#include <cctype>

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

std::string not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void dispatch(const Bridge& bridge, std::string_view name, json::Value args, const config::CallOrigin& origin,
              app::ReplyChannel reply) {
  if (!config::is_service_key(name)) {
    app::CallBody body;
    body.value = std::move(args);
    auto reject = reply.reject;
    if (!bridge.commands || !bridge.commands(name, std::move(body), std::move(reply))) reject(not_found(name));
    return;
  }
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
    else return err("unknown variant `" + **kind + "`, expected one of `info`, `warning`, `error`");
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
    else return err("unknown variant `" + s + "`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`");
  } else if (b->is_object() && b->size() == 1) {
    const std::string key = b->begin().key();
    const json::Value& val = b->begin().value();
    std::vector<std::string> t;
    if (key == "OkCustom" && texts(val, 1, t)) o.buttons = {{t[0], t[0]}};
    else if (key == "OkCancelCustom" && texts(val, 2, t)) o.buttons = {{t[0], t[0]}, {t[1], t[1]}};
    else if (key == "YesNoCancelCustom" && texts(val, 3, t)) o.buttons = {{t[0], t[0]}, {t[1], t[1]}, {t[2], t[2]}};
    else return err("invalid value for `buttons`: " + key);
  } else {
    return err(std::string("invalid type for `buttons`"));
  }
  // Closing the dialog counts as the last button (Cancel, No) or, with a single button, that one.
  o.dismissed_result = o.buttons.back().result;
  return o;
}

bool openable_address(std::string_view address) {
  auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme = lower(address.substr(0, colon));
  for (char c : scheme)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  for (char c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  std::string_view rest = address.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  return false;
}

Result<std::string, std::string> read_open_address(const json::Value& args) {
  if (!args.is_object()) return err(std::string("invalid arguments: expected an object"));
  auto p = args.find("path");
  if (p == args.end() || !p->is_string()) return err(std::string("missing field `path`"));
  std::string a = p->get<std::string>();
  if (!openable_address(a)) return err("refused to open " + a + ": only http, https, mailto and tel addresses are opened");
  return a;
}

}  // namespace cv::shell
