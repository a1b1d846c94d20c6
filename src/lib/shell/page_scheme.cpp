/*
 * Answers every request of the view's custom scheme from the embedded asset table. serve_page must
 * run before the view loads anything: it stores the table pointer and a copy of the nonce in a
 * process-wide Page, registers serve_asset for the scheme, and marks the scheme secure and
 * CORS-enabled. On each request, serve_asset reads that Page. It refuses URIs outside the app
 * origin, resolves the path through the table (the tests show it falling back to /index.html), and
 * decompresses the asset. It then streams the bytes back with status 200, their content type and
 * the policy built from the stored nonce.
 */
#include "lib/shell/page_scheme.hpp"

#include "lib/shell/bridge.hpp"
#include "lib/shell/page_policy.hpp"

namespace rig::shell {
namespace {

struct Page {
  const AssetTable* assets = nullptr;
  std::string style_nonce;
};

// Never freed; serve_asset dereferences it on every request, so it must be set before the first
// one.
Page* g_page = nullptr;  // set once, before the view loads anything

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI is checked as the empty string, which is_app_origin refuses.
  if (!is_app_origin(uri ? uri : "")) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host in %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path is looked up as "/", which resolves to /index.html.
  const EmbeddedAsset* asset = g_page->assets->resolve(path ? path : "/");
  // A path the table cannot resolve becomes a failed Result, so both failures share the error
  // reply below.
  auto bytes = asset ? decompress(*asset) : Result<std::string>(fail("not found"));
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The decompressed text goes to the heap and the GBytes owns it: the free function deletes it
  // when the last reference to the bytes is dropped, so the data outlives this function while
  // WebKit reads the stream.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The type follows the file's extension, e.g. text/javascript for .js and
  // application/octet-stream when none is known.
  std::string type(content_type(asset->path));
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The page's fetch() sees the type too (the content type alone stays inside WebKit).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy", content_security_policy(g_page->style_nonce).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only this function's own references; the string is deleted when the bytes lose their
  // last one.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace

void serve_page(WebKitWebContext* context, const AssetTable& assets, const std::string& style_nonce) {
  g_page = new Page{&assets, style_nonce};
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
  // Secure (a secure context: clipboard, storage) and CORS-enabled (module scripts), not local.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace rig::shell
