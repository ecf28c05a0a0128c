import { describe, expect, it } from "vitest";
import { redirectFor } from "./routes";

describe("route redirects", () => {
  it.each([
    ["/", "/clients"],
    ["/providers", "/models"],
    ["/gateway", "/clients"],
    ["/unknown", "/dashboard"],
    ["/clients/extra", "/dashboard"],
    ["/Settings", "/dashboard"],
    ["/index.html", "/dashboard"],
    ["/dashboard", null],
    ["/clients", null],
    ["/models", null],
    ["/stats", null],
    ["/settings", null],
  ])("%s leads to %s", (path, target) => {
    expect(redirectFor(path)).toBe(target);
  });
});
