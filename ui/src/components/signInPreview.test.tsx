import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// A plain browser: no bridge.
vi.mock("../bridge/invoke", async (original) => ({
  ...(await original<typeof import("../bridge/invoke")>()),
  isDesktopShell: false,
}));

import { SignInForm } from "./AccountDialogs";

afterEach(cleanup);

describe("SignInForm in the browser preview", () => {
  it("shows the form with the submit, Google and send-code buttons disabled", () => {
    render(<SignInForm />);
    expect(screen.getByRole("button", { name: "Sign in" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Continue with Google" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "New to Quorix? Create an account" }));
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@example.com" } });
    expect(screen.getByRole("button", { name: "Send code" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Create a Quorix account" })).toHaveProperty("disabled", true);
    expect(screen.getByLabelText("Email")).toHaveProperty("disabled", false);
  });
});
