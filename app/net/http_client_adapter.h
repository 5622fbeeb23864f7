// The small HTTP client's adapter over the transfer queue, reached through plain functions so
// the request object needs nothing of libcurl. One adapter sends one request once; it tells
// its HttpClientRequest what happens, after libcurl has returned. Main thread only.
#pragma once

#include <string>

class HttpClientRequest;
struct HttpClientAdapter;

// A new adapter: method "GET", no fields, telling `request`.
HttpClientAdapter* http_client_adapter_create(HttpClientRequest* request);
void http_client_adapter_set_method(HttpClientAdapter* client, const std::string& method);
// A later value for the same key replaces the earlier one.
void http_client_adapter_add_form_field(HttpClientAdapter* client, const std::string& key,
                                        const std::string& value);
// "GET" and "DELETE" send no body; any other method posts the fields as form data, or an
// empty body when there are none. A second start does nothing.
void http_client_adapter_start(HttpClientAdapter* client, const std::string& url);
int http_client_adapter_status(const HttpClientAdapter* client);
// Exactly the reply bytes received so far; empty before any arrived.
std::string http_client_adapter_response_string(const HttpClientAdapter* client);
// Bytes received over the announced length; 0 when no length was announced.
double http_client_adapter_progress(const HttpClientAdapter* client);
// Stops the request; its request object hears nothing more.
void http_client_adapter_cancel(HttpClientAdapter* client);
// Frees the adapter (also from inside one of its own notifications).
void http_client_adapter_release(HttpClientAdapter* client);
