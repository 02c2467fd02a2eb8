/*
 * Turns raw request parts into decoded values and routes them to handlers. Paths are split into
 * decoded segments, which the router compares with its stored patterns; the best match supplies
 * the handler, path parameters and body limit. Handlers then read the request through accessors
 * that may throw, and `guarded` turns those exceptions into error answers. Streaming routes take
 * the same path, but their handler yields a sink that receives the body and later gives the
 * answer.
 */
#include "common/http.h"

#include "common/json_util.h"
#include "cpp/glib_ref.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <glib.h>

namespace quorvel {

Method parse_method(std::string_view name) {
    if (name == "GET")
        return Method::Get;
    if (name == "POST")
        return Method::Post;
    if (name == "PUT")
        return Method::Put;
    if (name == "PATCH")
        return Method::Patch;
    if (name == "DELETE")
        return Method::Delete;
    if (name == "OPTIONS")
        return Method::Options;
    if (name == "HEAD")
        return Method::Head;
    return Method::Other;
}

const char* method_name(Method method) {
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Post:
        return "POST";
    case Method::Put:
        return "PUT";
    case Method::Patch:
        return "PATCH";
    case Method::Delete:
        return "DELETE";
    case Method::Options:
        return "OPTIONS";
    case Method::Head:
        return "HEAD";
    case Method::Other:
        break;
    }
    return "OTHER";
}

std::optional<std::string> Request::header(std::string_view name) const {
    // The map's keys are in lower case, so the name is lowered too and the lookup ignores the
    // caller's casing.
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    auto it = headers.find(key);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> Request::query_value(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end())
        return std::nullopt;
    return it->second;
}

const std::string& Request::param(const std::string& name) const {
    // Static, so the returned reference stays valid when the parameter is missing. A caller sees a
    // missing parameter as an empty string.
    static const std::string empty;
    auto it = params.find(name);
    return it == params.end() ? empty : it->second;
}

// Scans once without parsing: `{"a":[1]}` gives 2, while `"[["` gives 0. Closing brackets without
// an opener are ignored, which keeps the unsigned depth from wrapping below zero.
std::size_t json_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so `\"` does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::optional<json> parse_json_bounded(std::string_view text) {
    // Deep values cost stack in every copy and comparison; refuse them before parsing.
    if (json_depth(text) > kMaxJsonDepth)
        return std::nullopt;
    json parsed = parse_json_text(text);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

// Parses on the first call and keeps the result, so later calls return the same object even if
// `body` has changed. The cache is filled only after every check has passed.
const json& Request::json_body() const {
    if (!m_json) {
        if (json_depth(body) > kMaxJsonDepth)
            fail(bad_request("JSON nested too deeply"));
        json parsed = parse_json_text(body);
        if (parsed.is_discarded())
            fail(bad_request("Malformed JSON body"));
        if (!parsed.is_object())
            fail(bad_request("The request body must be a JSON object"));
        m_json = std::move(parsed);
    }
    return *m_json;
}

const json& Request::json_body_or_empty() const {
    // A body of only whitespace counts as empty too. Filling the cache first makes `json_body`
    // return the empty object without parsing.
    if (!m_json && body.find_first_not_of(" \t\r\n") == std::string::npos)
        m_json = json::object();
    return json_body();
}

Response Response::json(int status, const nlohmann::json& value) {
    Response r;
    r.status = status;
    // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
    // default handler would make `dump` throw.
    r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

Response Response::no_content() {
    Response r;
    r.status = 204;
    // The default type is JSON, but a 204 has no body to describe.
    r.content_type.clear();
    return r;
}

Response Response::error(const ApiError& error) {
    // Extra fields are sent beside the message. `error` is set last, so it overrides an extra
    // field of the same name.
    nlohmann::json body = error.extra.is_object() ? error.extra : nlohmann::json::object();
    body["error"] = error.message;
    return json(error.status, body);
}

Response Response::later(std::function<void(Deliver)> start) {
    Response r;
    r.deferred = std::move(start);
    return r;
}

std::optional<std::int64_t> query_number(const Request& req, const char* name) {
    auto text = req.query_value(name);
    if (!text || text->empty())
        return std::nullopt;
    if (*text == "0")
        return 0;
    auto value = parse_positive_id(std::string_view(*text));
    if (!value)
        fail(bad_request(std::string(name) + " must be a whole number"));
    return value;
}

int query_limit(const Request& req, int fallback, int max) {
    auto limit = query_number(req, "limit");
    if (!limit || *limit == 0)
        return fallback;
    // The minimum is taken in 64 bits before narrowing, so a huge value is capped and not
    // truncated: 500 with a `max` of 100 gives 100.
    return static_cast<int>(std::min<std::int64_t>(*limit, max));
}

static std::optional<std::string> unescape(std::string_view text) {
    std::string copy(text);
    // GLib needs a terminated string, hence the copy, and returns null for an invalid escape.
    GUnique<char> decoded(g_uri_unescape_string(copy.c_str(), nullptr));
    if (!decoded)
        return std::nullopt;
    return std::string(decoded.get());
}

// Splitting comes before decoding, so an encoded slash stays inside its segment: `/a%2Fb//c/`
// gives `a/b` and `c`. Empty pieces are dropped, so doubled and trailing slashes make no
// difference.
std::optional<std::vector<std::string>> split_path(std::string_view raw_path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= raw_path.size()) {
        std::size_t end = raw_path.find('/', start);
        if (end == std::string_view::npos)
            end = raw_path.size();
        std::string_view piece = raw_path.substr(start, end - start);
        if (!piece.empty()) {
            auto decoded = unescape(piece);
            if (!decoded)
                return std::nullopt;
            segments.push_back(std::move(*decoded));
        }
        start = end + 1;
    }
    return segments;
}

std::multimap<std::string, std::string> parse_query(std::string_view raw_query) {
    std::multimap<std::string, std::string> result;
    std::size_t start = 0;
    while (start < raw_query.size()) {
        std::size_t end = raw_query.find('&', start);
        if (end == std::string_view::npos)
            end = raw_query.size();
        std::string pair(raw_query.substr(start, end - start));
        // Must precede decoding, or an encoded plus would become a space too: `a+b%2Bc` becomes `a
        // b+c`.
        std::replace(pair.begin(), pair.end(), '+', ' ');
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            auto key = unescape(pair.substr(0, eq));
            // A name without `=` gets an empty value. A pair with an invalid escape in either half
            // is dropped, and the others are kept.
            auto value =
                eq == std::string::npos ? std::optional<std::string>("") : unescape(pair.substr(eq + 1));
            if (key && value)
                result.emplace(std::move(*key), std::move(*value));
        }
        start = end + 1;
    }
    return result;
}

void Router::add(Method method, std::string_view pattern, Handler handler, std::size_t body_limit) {
    add_route(Route{method, {}, std::move(handler), body_limit}, pattern);
}

void Router::add_streaming(Method method, std::string_view pattern, StreamHandler handler,
                           std::size_t body_limit, std::string too_large) {
    // The plain handler stays empty. `match` still reports its address, so callers must check
    // `stream` before calling `handler`.
    add_route(Route{method, {}, {}, body_limit, std::move(handler), std::move(too_large)}, pattern);
}

void Router::add_route(Route route, std::string_view pattern) {
    auto pieces = split_path(pattern).value_or(std::vector<std::string>{});
    for (const auto& piece : pieces) {
        // The length check makes a bare `{}` a literal segment, since it names no parameter.
        bool is_param = piece.size() > 2 && piece.front() == '{' && piece.back() == '}';
        route.segments.push_back({is_param ? piece.substr(1, piece.size() - 2) : piece, is_param});
    }
    m_routes.push_back(std::move(route));
}

// The result points into `m_routes`, so adding a route may leave its pointers dangling.
Router::Match Router::match(Method method, const std::vector<std::string>& segments) const {
    Match best;
    std::vector<bool> best_shape;
    for (const auto& route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        std::vector<bool> shape;
        std::map<std::string, std::string> params;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            const auto& seg = route.segments[i];
            if (seg.is_param)
                params[seg.text] = segments[i];
            else
                matches = seg.text == segments[i];
            shape.push_back(!seg.is_param);
        }
        if (!matches)
            continue;
        // Set before the method is compared, so `dispatch` can answer 405 for a known path and 404
        // for an unknown one.
        best.path_known = true;
        if (route.method != method)
            continue;
        // Shapes compare from the left, with literal above parameter: for `/users/me`, the pattern
        // `/users/me` (1,1) beats `/users/{id}` (1,0). On equal shapes the route added first
        // stays.
        if (!best.handler || shape > best_shape) {
            best.handler = &route.handler;
            best.stream = route.stream ? &route.stream : nullptr;
            best.params = std::move(params);
            best.body_limit = route.body_limit;
            best.too_large = route.too_large.empty() ? nullptr : &route.too_large;
            best_shape = std::move(shape);
        }
    }
    return best;
}

std::vector<std::pair<Method, std::string>> Router::routes() const {
    std::vector<std::pair<Method, std::string>> out;
    for (const auto& route : m_routes) {
        std::string pattern;
        for (const auto& seg : route.segments)
            pattern += seg.is_param ? "/{" + seg.text + "}" : "/" + seg.text;
        out.emplace_back(route.method, pattern.empty() ? "/" : pattern);
    }
    return out;
}

std::size_t Router::body_limit(Method method, const std::vector<std::string>& segments) const {
    return match(method, segments).body_limit;
}

ApiError Router::too_large(Method method, const std::vector<std::string>& segments) const {
    Match found = match(method, segments);
    return {413, found.too_large ? *found.too_large : "Request body too large"};
}

bool Router::streams(Method method, const std::vector<std::string>& segments) const {
    return match(method, segments).stream != nullptr;
}

Response Router::dispatch(Request& request) const {
    Match found = match(request.method, request.segments);
    if (!found.handler) {
        if (found.path_known)
            return Response::error({405, "Method not allowed"});
        return Response::error(not_found("Not found"));
    }
    request.params = std::move(found.params);
    if (found.stream) {
        StreamStart start = open_stream(request);
        if (!start.sink)
            return start.refusal;
        // Both calls share one guard, so a throw from either `write` or `finish` becomes an error
        // answer.
        return guarded(request, [&] {
            start.sink->write(request.body);
            return start.sink->finish();
        });
    }
    return guarded(request, [&] { return (*found.handler)(request); });
}

StreamStart Router::open_stream(Request& request) const {
    Match found = match(request.method, request.segments);
    if (!found.stream)
        return {nullptr, Response::error(not_found("Not found"))};
    request.params = std::move(found.params);
    StreamStart start;
    // `guarded` can only return a `Response`, so the handler's result leaves through `start`. The
    // flag tells a handler that returned, perhaps with its own refusal, from one that threw.
    bool opened = false;
    Response failure = guarded(request, [&] {
        start = (*found.stream)(request);
        opened = true;
        return Response();
    });
    if (!opened)
        return {nullptr, std::move(failure)};
    return start;
}

Response Router::finish_stream(Request& request, BodySink& sink) const {
    return guarded(request, [&] { return sink.finish(); });
}

// Covers only the call itself; work that a deferred response starts later runs outside this guard.
// An `HttpError` supplies its own answer, while other standard exceptions give a fixed 500 text
// and their message goes only to stderr.
Response Router::guarded(const Request& request, const std::function<Response()>& run) {
    try {
        return run();
    } catch (const HttpError& e) {
        return Response::error(e.error());
    } catch (const std::exception& e) {
        // Paths may carry secrets (invitation tokens), so only their first segment is logged.
        std::string area = request.segments.empty() ? "" : request.segments.front();
        std::fprintf(stderr, "quorvel-services: %s /%s/... failed: %s\n", method_name(request.method),
                     area.c_str(), e.what());
        return Response::error({500, "Internal server error"});
    }
}

} // namespace quorvel
