import { QuorvelApiError } from "@client/core/request";
import { deferred, fakeServices, json } from "@client/testing/fixtures";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  emailPreflight,
  emailProblem,
  emptySignupData,
  type NameCheckAnswer,
  nextStep,
  orgNameProblem,
  passwordStrength,
  previousStep,
  readyInvites,
  type SignupFlow,
  signUpBody,
  signUpFailure,
  signupFlow,
  stepProgress,
  stepsOf,
  UNKNOWN_DECISION,
  URL_CHECK_DELAY_MS,
  UrlChecker,
  workspaceSlug,
} from "./signup";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("flows and steps", () => {
  it.each<[boolean, string | undefined, SignupFlow, string[]]>([
    [false, undefined, "newWorkspace", ["email", "profile", "workspace", "survey", "invite"]],
    [false, "acceptInvite", "newWorkspace", ["email", "profile", "workspace", "survey", "invite"]],
    [true, undefined, "invitation", ["email", "profile", "survey", "invite"]],
    [true, "acceptInvite", "acceptInvite", ["email", "profile"]],
  ])("valid invitation %s, flow %s → %s", (valid, flowParam, flow, steps) => {
    expect(signupFlow(valid, flowParam)).toBe(flow);
    expect(stepsOf(flow)).toEqual(steps);
    // Next walks the steps in order and Back walks them back, skipping what the flow has not.
    const walked = [steps[0]];
    for (let step = nextStep(flow, steps[0] as never); step; step = nextStep(flow, step)) walked.push(step);
    expect(walked).toEqual(steps);
    expect(previousStep(flow, steps[0] as never)).toBeNull();
    expect(stepProgress(flow, steps[steps.length - 1] as never)).toBe(1);
  });

  it("skips the workspace step both ways in the invitation flow", () => {
    expect(nextStep("invitation", "profile")).toBe("survey");
    expect(previousStep("invitation", "survey")).toBe("profile");
    expect(previousStep("newWorkspace", "survey")).toBe("workspace");
    expect(stepProgress("newWorkspace", "workspace")).toBe(0.5);
  });

  it("sends the survey answers except on the accept-invite path", () => {
    const data = {
      ...emptySignupData(),
      email: " Ada@X.io ",
      password: "pw",
      firstName: " Ada ",
      lastName: "Lo",
    };
    const answered = { ...data, teamSize: "1-5" as const, primaryUseCase: "Product", orgName: " Acme " };
    expect(signUpBody(answered, "newWorkspace")).toMatchObject({
      email: "ada@x.io",
      firstName: "Ada",
      orgName: "Acme",
      teamSize: "1-5",
      primaryUseCase: "Product",
    });
    const invited = { ...answered, invitationToken: "inv", primaryUseCase: "Product" };
    const body = signUpBody(invited, "acceptInvite");
    expect(body.invitationToken).toBe("inv");
    expect(body).not.toHaveProperty("orgName");
    expect(body).not.toHaveProperty("primaryUseCase");
    expect(body).not.toHaveProperty("teamSize");
  });
});

describe("rules", () => {
  it.each([
    ["Acme, Inc.", "acme-inc"],
    ["  Rocket   Labs ", "rocket-labs"],
    ["--Über__Corp--", "ber-corp"],
    ["!!!", ""],
  ])("workspaceSlug(%j) is %j", (name, slug) => expect(workspaceSlug(name)).toBe(slug));

  it.each([
    ["", 0, "Very weak"],
    ["abc", 0, "Very weak"],
    ["abcdefgh", 1, "Weak"],
    ["abcdefG1", 3, "Good"],
    ["Abc1", 2, "Fair"],
    ["Abcdef1!", 4, "Strong"],
  ])("passwordStrength(%j) scores %i (%s)", (password, score, label) =>
    expect(passwordStrength(password)).toMatchObject({ score, label }),
  );

  it("checks names, emails and invite rows", () => {
    expect(orgNameProblem("a".repeat(50))).toBeNull();
    expect(orgNameProblem("a".repeat(51))).toBe("Organization name must be less than 50 characters");
    expect(orgNameProblem(" a ")).toBe("Organization name must be at least 2 characters");
    expect(emailProblem("", undefined)).toBe("Email is required");
    expect(emailProblem("a@b", undefined)).toBe("Please enter a valid email address");
    expect(emailProblem(" A@B.io ", "a@b.io")).toBeNull();
    expect(emailProblem("c@b.io", "a@b.io")).toBe(
      "This invitation is tied to a@b.io. Use that email to continue.",
    );
    expect(readyInvites([" Bo@X.io ", "nope", "", "cy@y.io"])).toEqual(["bo@x.io", "cy@y.io"]);
  });
});

describe("email preflight", () => {
  it.each([
    ["signup", 200, { next: "signup" }, { kind: "continue" }],
    [
      "account access",
      200,
      { next: "account_access", message: "m" },
      { kind: "notice", next: "account_access", message: "m" },
    ],
    [
      "invitation",
      200,
      { next: "workspace_invitation" },
      { kind: "notice", next: "workspace_invitation", message: "" },
    ],
    ["an unknown decision", 200, { next: "maybe" }, { kind: "error", message: UNKNOWN_DECISION }],
    ["a 500", 500, { error: "down" }, { kind: "continue" }],
    ["a 503", 503, {}, { kind: "continue" }],
    [
      "a 429 with its error",
      429,
      { error: "Too many checks" },
      { kind: "error", message: "Too many checks" },
    ],
    ["a 400 without one", 400, {}, { kind: "error", message: "We could not check this email right now" }],
  ])("%s", async (_name, status, body, decision) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const services = fakeServices({ "POST /auth/email-preflight": () => json(status, body) });
    expect(await emailPreflight(" Ada@Acme.IO ")).toEqual(decision);
    expect(services.requests[0].body).toEqual({ email: "ada@acme.io" });
  });

  it("continues when the service does not answer at all", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))),
    );
    expect(await emailPreflight("a@b.io")).toEqual({ kind: "continue" });
  });
});

describe("sign-up failures", () => {
  const refused = (body: Record<string, unknown>, status = 409) =>
    new QuorvelApiError(typeof body.error === "string" ? body.error : "Signup failed", status, body);

  it.each<[string, unknown, SignupFlow, ReturnType<typeof signUpFailure>]>([
    [
      "a taken name returns to the workspace step",
      refused({ code: "organization_name_taken" }),
      "newWorkspace",
      {
        kind: "nameTaken",
        recovery:
          "A workspace with this name already exists. Use the join flow below to recover an invite, request access, or sign in.",
        error: "A workspace with this name already exists.",
      },
    ],
    [
      "the name code outranks next login",
      refused({ code: "organization_name_taken", next: "login", error: "Taken" }),
      "newWorkspace",
      { kind: "nameTaken", recovery: "Taken", error: "Taken" },
    ],
    [
      "next login with an invitation",
      refused({ next: "login" }),
      "invitation",
      { kind: "login", message: "Sign in to continue joining this workspace." },
    ],
    [
      "next login without one is only a message",
      refused({ next: "login", error: "Exists" }),
      "newWorkspace",
      { kind: "message", message: "Exists" },
    ],
    [
      "an invitation reason text",
      refused({ error: "Invalid invitation token" }, 400),
      "acceptInvite",
      { kind: "invitationUnavailable", message: "Invalid invitation token" },
    ],
    ["a bare refusal", refused({}, 400), "newWorkspace", { kind: "message", message: "Signup failed" }],
    [
      "no message at all",
      new Error(""),
      "newWorkspace",
      { kind: "message", message: "Failed to create account" },
    ],
  ])("%s", (_name, error, flow, route) => expect(signUpFailure(error, flow)).toEqual(route));
});

describe("UrlChecker", () => {
  const answer = (slug: string, available = true): NameCheckAnswer => ({
    slug,
    valid: true,
    available,
    suggestions: available ? [] : [{ name: `${slug} HQ`, slug: `${slug}-hq` }],
  });

  it("sends one check 350 ms after the last change", async () => {
    vi.useFakeTimers();
    const check = vi.fn(async (name: string) => answer(workspaceSlug(name)));
    const checker = new UrlChecker(check);
    for (const name of ["Ac", "Acm", "Acme"]) {
      checker.changed(name);
      await vi.advanceTimersByTimeAsync(100);
    }
    checker.changed("A"); // fails the rule: nothing to check
    checker.changed("Acme");
    await vi.advanceTimersByTimeAsync(URL_CHECK_DELAY_MS - 1);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledExactlyOnceWith("Acme");
    expect(checker.getSnapshot()).toEqual({
      kind: "available",
      slug: "acme",
      message: "Workspace URL is available",
    });
  });

  it("drops an older answer that arrives after a newer one", async () => {
    const first = deferred<NameCheckAnswer>();
    const second = deferred<NameCheckAnswer>();
    const check = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const checker = new UrlChecker(check);
    const older = checker.now("Acme");
    const newer = checker.now("Acme Two");
    second.resolve(answer("acme-two", false));
    expect(await newer).toMatchObject({
      kind: "unavailable",
      message: "That workspace URL is not available.",
    });
    first.resolve(answer("acme"));
    expect(await older).toBeNull();
    expect(checker.getSnapshot()).toMatchObject({ kind: "unavailable", slug: "acme-two" });
  });

  it("reports a failed check as undetermined", async () => {
    const checker = new UrlChecker(async () => Promise.reject(new Error("down")));
    expect(await checker.now("Acme")).toEqual({
      kind: "undetermined",
      message: "We could not check workspace URL availability right now.",
    });
  });
});
