// Development only (with --seed demo): the mail the services would have sent.
#include "common/json_util.h"
#include "core/routes.h"

namespace quorvel {

void add_dev_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Get, "/dev/outbox", [&ctx](Request& req) {
        auto to = req.query_value("to");
        if (to)
            *to = trim(*to);
        return Response::ok({{"messages", ctx.outbox.list(to, 100)}});
    });
}

} // namespace quorvel
