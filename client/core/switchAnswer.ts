// The workspace switch's answer, checked. Its own module, loaded with the first switch, so the
// schema library stays out of the workspace screen's first download.
import { z } from "@client/core/schema";

export const switchAnswerSchema = z.object({ token: z.string().min(1), orgId: z.string().min(1) });
