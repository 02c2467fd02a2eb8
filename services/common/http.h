#pragma once

#include "common/api_error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

using nlohmann::json;

enum class Method { Get, Post, Put, Patch, Delete, Options, Head, Other };

Method parse_method(std::string_view name);
const char* method_name(Method method);

// Bodies up to this size are accepted unless a route asks for more.
inline constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;

// Bodies and frames nested deeper than this are refused.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The deepest nesting of objects and arrays in JSON text (strings skipped).
std::size_t json_depth(std::string_view text);
// Parses JSON no deeper than kMaxJsonDepth; nothing when malformed or too deep.
std::optional<json> parse_json_bounded(std::string_view text);

struct Request {
    Method method = Method::Get;
    std::string path;                  // as received, still percent-encoded
    std::vector<std::string> segments; // decoded path segments
    std::map<std::string, std::string> params;
    std::multimap<std::string, std::string> query;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string remote_address; // the client's IP address, for per-client limits

    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> query_value(const std::string& name) const;
    const std::string& param(const std::string& name) const;

    // The body as a JSON object; a missing or malformed body ends the request with 400.
    const json& json_body() const;
    // Like json_body, but an empty body counts as an empty object.
    const json& json_body_or_empty() const;

  private:
    mutable std::optional<json> m_json;
};

struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;

    // Set when the answer comes later (after work on another thread): the listener
    // holds the request open and calls `deferred` with the function that sends the
    // answer. That function is called once, on the listener's main context.
    using Deliver = std::function<void(const Response&)>;
    std::function<void(Deliver)> deferred;

    static Response json(int status, const nlohmann::json& value);
    static Response ok(const nlohmann::json& value) { return json(200, value); }
    static Response created(const nlohmann::json& value) { return json(201, value); }
    static Response no_content();
    static Response error(const ApiError& error);
    static Response later(std::function<void(Deliver)> start);
};

using Handler = std::function<Response(Request&)>;

// Takes a request body as it arrives, for a route whose bodies are too large to be
// held whole (uploads). The listener hands over the body's bytes in order, after
// chunked decoding, and then asks for the answer; a write that throws is answered 500
// and ends the connection.
class BodySink {
  public:
    virtual ~BodySink() = default;
    virtual void write(std::string_view bytes) = 0;
    // The whole body arrived: the answer, which may come later. May fail(...).
    virtual Response finish() = 0;
};

// What a streaming route makes of a request whose head arrived: a sink for its
// body, or the answer that refuses it (the body is then read away unseen and the
// refusal sent, so that the client reads it).
struct StreamStart {
    std::unique_ptr<BodySink> sink;
    Response refusal; // when there is no sink
};
// The request has its head, path parameters and no body yet. May fail(...) to refuse.
using StreamHandler = std::function<StreamStart(Request&)>;

// Query parameters: a whole number (nothing when absent, 400 when malformed);
// `limit` (else `fallback`, at most `max`).
std::optional<std::int64_t> query_number(const Request& req, const char* name);
int query_limit(const Request& req, int fallback, int max);

// Splits a raw path into percent-decoded segments; nothing when an escape is invalid.
std::optional<std::vector<std::string>> split_path(std::string_view raw_path);
std::multimap<std::string, std::string> parse_query(std::string_view raw_query);

// Maps a method and a path pattern ("/orgs/{orgId}/members") to a handler. When
// several patterns match, the one with a literal segment earliest wins.
class Router {
  public:
    void add(Method method, std::string_view pattern, Handler handler,
             std::size_t body_limit = kDefaultBodyLimit);
    // A route whose body goes to a sink as it arrives; a body over `body_limit` is
    // answered 413 with `too_large` as its text.
    void add_streaming(Method method, std::string_view pattern, StreamHandler handler, std::size_t body_limit,
                       std::string too_large);

    struct Match {
        const Handler* handler = nullptr;
        const StreamHandler* stream = nullptr;
        std::map<std::string, std::string> params;
        bool path_known = false; // some route has this path, perhaps with another method
        std::size_t body_limit = kDefaultBodyLimit;
        const std::string* too_large = nullptr;
    };
    Match match(Method method, const std::vector<std::string>& segments) const;
    std::size_t body_limit(Method method, const std::vector<std::string>& segments) const;
    // The 413 a body over the route's limit gets.
    ApiError too_large(Method method, const std::vector<std::string>& segments) const;
    bool streams(Method method, const std::vector<std::string>& segments) const;

    // Runs the matching handler and turns every failure into an error answer. A
    // streaming route gets the whole body at once.
    Response dispatch(Request& request) const;
    // The start of a streaming route's request (its head only), failures turned into
    // refusals; and its answer once the sink has the whole body.
    StreamStart open_stream(Request& request) const;
    Response finish_stream(Request& request, BodySink& sink) const;

    // Every route as its method and pattern, in the order added.
    std::vector<std::pair<Method, std::string>> routes() const;

  private:
    struct Segment {
        std::string text;
        bool is_param = false;
    };
    struct Route {
        Method method;
        std::vector<Segment> segments;
        Handler handler;
        std::size_t body_limit;
        StreamHandler stream = {};
        std::string too_large = {};
    };
    void add_route(Route route, std::string_view pattern);
    static Response guarded(const Request& request, const std::function<Response()>& run);
    std::vector<Route> m_routes;
};

} // namespace quorvel
