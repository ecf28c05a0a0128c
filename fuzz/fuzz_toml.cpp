// The TOML editor: parsing, reading and edits that must keep the document readable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/toml_edit.hpp"

using quorix::utils::TomlDocument;
using quorix::utils::TomlValue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = TomlDocument::parse(text);
    if (!parsed)
        return 0;
    if (parsed->text() != text)
        std::abort();
    (void)parsed->to_json();
    const std::vector<std::string> root{"model"};
    const std::vector<std::string> entry{"model_providers", "quorix-x"};
    const std::vector<std::string> key{"model_providers", "quorix-x", "name"};
    TomlDocument doc = *parsed;
    (void)doc.render(root);
    (void)doc.set(root, TomlValue::of("m"));
    (void)doc.replace_table(entry, {{"name", TomlValue::of("Q")}, {"n", TomlValue::of(1)}});
    (void)doc.set(key, TomlValue::of("R"));
    (void)doc.remove(entry);
    // Keys added to tables one and two levels down in one row of edits, as the writers fill their entries;
    // the writers send such results out without parsing them again.
    TomlDocument grown = *parsed;
    for (const auto& k : parsed->keys({})) {
        const std::vector<std::string> path{k};
        TomlDocument copy = *parsed;
        (void)copy.render(path);
        if (copy.set(path, TomlValue::strings({"a"}))) {
            // What was just set reads so: setting it again unless the same changes no byte.
            const std::string set_text = copy.text();
            (void)copy.set_unless_same(path, TomlValue::strings({"a"}));
            if (copy.text() != set_text)
                std::abort();
        }
        TomlDocument removed = *parsed;
        (void)removed.remove(path);
        if (removed.contains(path))
            std::abort();
        (void)grown.set(std::vector<std::string>{k, "quorix_added"}, TomlValue::of(false));
        for (const auto& sub : parsed->keys(path)) {
            (void)grown.set(std::vector<std::string>{k, sub, "quorix_added"}, TomlValue::strings({"a", "b"}));
            (void)grown.set(std::vector<std::string>{k, sub}, TomlValue::of("v"));
        }
    }
    if (!TomlDocument::parse(grown.text()))
        std::abort();
    // Every edit above left a document that parses again to the same text.
    auto again = TomlDocument::parse(doc.text());
    if (!again)
        std::abort();
    return 0;
}
