/*
 * Declares one registration function per feature, so the code that assembles the service needs
 * only a router and a context, not the handlers. The handlers registered by posts, session and
 * signup keep a reference to the context, which must therefore outlive the router.
 */
#pragma once

#include "common/context.h"
#include "common/http.h"

namespace quorvel {

// Each feature of the core service adds its own routes.
void add_session_routes(Router& router, ServiceContext& ctx);
void add_password_routes(Router& router, ServiceContext& ctx);
void add_org_routes(Router& router, ServiceContext& ctx);
void add_leave_routes(Router& router, ServiceContext& ctx);
void add_invitation_routes(Router& router, ServiceContext& ctx);
void add_user_routes(Router& router, ServiceContext& ctx);
void add_billing_routes(Router& router, ServiceContext& ctx);
void add_signup_routes(Router& router, ServiceContext& ctx);
void add_dev_routes(Router& router, ServiceContext& ctx);
void add_post_routes(Router& router, ServiceContext& ctx);
void add_desktop_update_routes(Router& router, ServiceContext& ctx);
void add_member_routes(Router& router, ServiceContext& ctx);

} // namespace quorvel
