#pragma once
// Writers of retired client types: still dispatched, but no connection reaches them (connect and the
// integration store refuse these types). Both rewrite the one JSON file whole.
#include "writers/contract.hpp"

namespace quorix::writers {

// "cursor", "windsurf": the root member under the managed id.
Result<Texts> render_retired_entry(const WriterInput& in, const Model& model);

// "deepseek", "antigravity": the managed provider under `providers`, selected as `defaultProvider`.
Result<Texts> render_retired_default(const WriterInput& in, const Model& model);

} // namespace quorix::writers
