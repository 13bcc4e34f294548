// The embedded interface files on the scheme cv://localhost/, answered from memory.

#include <string>
#include <vector>

#include "application.hpp"

namespace cv::shell::detail {

// Answers requests on the program's own scheme from the assets held in memory. serve_request cuts
// the origin off the address, asks config::serve for the path and hands WebKit either a 200
// response with the asset's bytes or a 404 with the error text. own_address decides which
// addresses count as the program's. register_scheme installs serve_request with the Application as
// its data.
bool own_address(std::string_view uri) {
  std::string prefix = std::string(kOrigin) + "/";
  return uri.starts_with(prefix) || uri == kOrigin;
}

namespace {

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path;
  // A null address, or one outside the origin, is never looked up: it goes to the 404 branch with
  // the address in the message.
  bool ours = uri != nullptr && own_address(uri);
  if (ours) {
    std::string_view rest(uri);
    rest.remove_prefix(kOrigin.size());
    // What follows the origin is the path; the bare origin becomes "/", so it is served like the
    // origin with a trailing slash.
    path = config::request_path_of(rest.empty() ? std::string_view("/") : rest);
  }
  Result<config::ServedAsset, std::string> served =
      ours ? config::serve(app->context.assets, path)
           : Result<config::ServedAsset, std::string>(err(std::string("asset not found: ") + (uri ? uri : "")));
  Bytes body;
  int status;
  if (served) {
    // The asset's vector moves to the heap and the GBytes deletes it when released, so the body
    // points at that storage.
    auto* bytes = new std::vector<unsigned char>(std::move(served->bytes));
    body.reset(g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, bytes));
    status = 200;
  } else {
    const std::string& msg = served.error();
    body.reset(g_bytes_new(msg.data(), msg.size()));
    status = 404;
  }
  std::string content_type = served ? served->content_type : std::string("text/plain; charset=utf-8");
  const Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  const Object<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // Only a found asset that carries a policy sends this header; a 404 never does.
  if (served && !served->content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// Registered secure and CORS-enabled, so that module scripts, workers and WebAssembly load.
void register_scheme(Application* app) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(app->web_context, scheme.c_str(), serve_request, app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace cv::shell::detail
