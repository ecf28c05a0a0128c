// Screen tests render large tables in jsdom; on a busy machine (or a two-core CI runner) one render can
// take seconds, so waiting for the page is bounded by the test's own limit rather than one second.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 15000 });
