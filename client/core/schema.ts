// zod as the client uses it: every wire-shape check imports it from here. The page policy forbids
// eval, so zod is told so rather than finding out by trying; it is told where the schemas are
// made, so the library stays out of the entry script and arrives with the first screen that checks.
import { z } from "zod";

z.config({ jitless: true });

export { z };
