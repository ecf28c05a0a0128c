/*
 * Builds the requests for the model catalogue, a usage page and the public catalogue, and turns
 * the first two replies into typed records that can be written back out as JSON. A fetch function
 * forms the path and hands its reader to request, which yields either a complete record or an
 * error text. The readers stop at the first bad member and never return a partly filled record.
 * models_reply_acceptable is a separate step: fetch_models does not run it, so its caller has to,
 * with the same version it sent.
 */
#include "service/catalog.hpp"

#include <algorithm>

#include "service/reply.hpp"
#include "service/request.hpp"

namespace quorix::service {

namespace {

// Carries an error from one Result type to another, for example from a failed text member to a
// function returning Result<DesktopModel>. It must be called only when r holds an error.
template <class T> std::unexpected<std::string> first_error(const Result<T>& r) {
    return std::unexpected(r.error());
}

// Members are checked one at a time, so a model with a bad id and a bad name reports the id.
// Members other than these three are ignored.
Result<DesktopModel> read_model(const nlohmann::json& value) {
    if (!value.is_object())
        return std::unexpected(std::string("a model is not an object"));
    auto id = reply::text(value, "id");
    if (!id)
        return first_error(id);
    auto name = reply::text(value, "name");
    if (!name)
        return first_error(name);
    auto protocols = reply::texts(value, "protocols");
    if (!protocols)
        return first_error(protocols);
    return DesktopModel{std::move(*id), std::move(*name), std::move(*protocols)};
}

Result<UsageItem> read_item(const nlohmann::json& value) {
    if (!value.is_object())
        return std::unexpected(std::string("a usage item is not an object"));
    UsageItem item;
    // All seven members are read before any is checked; the loop below then returns the first
    // error in this same order. If model and amountUsd both fail, the error of model is the one
    // returned.
    auto id = reply::text(value, "id");
    auto created = reply::i64(value, "createdAt");
    auto model = reply::text(value, "model");
    auto source = reply::text(value, "source");
    auto amount = reply::f64(value, "amountUsd");
    auto input = reply::u64(value, "inputTokens");
    auto output = reply::u64(value, "outputTokens");
    for (const std::string* error :
         {id ? nullptr : &id.error(), created ? nullptr : &created.error(), model ? nullptr : &model.error(),
          source ? nullptr : &source.error(), amount ? nullptr : &amount.error(), input ? nullptr : &input.error(),
          output ? nullptr : &output.error()})
        if (error)
            return std::unexpected(*error);
    // The dereferences rely on the loop above having returned for any member without a value.
    return UsageItem{std::move(*id), *created, std::move(*model), std::move(*source), *amount, *input, *output};
}

} // namespace

nlohmann::ordered_json DesktopModels::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // An empty list is still written as "models": [], while a list that was never given leaves the
    // member out, so a consumer can tell the two apart.
    if (models) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const DesktopModel& m : *models)
            list.push_back({{"id", m.id}, {"name", m.name}, {"protocols", m.protocols}});
        out["models"] = std::move(list);
    }
    if (version)
        out["version"] = *version;
    out["notModified"] = not_modified;
    return out;
}

nlohmann::ordered_json DesktopUsage::to_json() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const UsageItem& i : items)
        list.push_back({{"id", i.id},
                        {"createdAt", i.created_at},
                        {"model", i.model},
                        {"source", i.source},
                        {"amountUsd", i.amount_usd},
                        {"inputTokens", i.input_tokens},
                        {"outputTokens", i.output_tokens}});
    // ordered_json keeps insertion order, so the members come out as items, total, page, pageSize.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["items"] = std::move(list);
    out["total"] = total;
    out["page"] = page;
    out["pageSize"] = page_size;
    return out;
}

// Uppercase A to F is refused, so a version has one spelling and can be compared byte by byte.
// Such a text also needs no escaping in a query string.
bool valid_catalog_version(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The version is read here only as text; its format and its fit with notModified are judged later
// by models_reply_acceptable.
Result<DesktopModels> read_models(std::string_view text) {
    auto object = reply::object(text);
    if (!object)
        return first_error(object);
    DesktopModels out;
    // A missing or null models leaves out.models empty, which is the shape of a "not modified"
    // reply. An empty array is different: it gives a present list with no entries.
    if (const auto models = object->find("models"); models != object->end() && !models->is_null()) {
        if (!models->is_array())
            return std::unexpected(std::string("models is not an array"));
        std::vector<DesktopModel> list;
        list.reserve(models->size());
        // One bad entry fails the whole reply, so a shortened catalogue is never passed on as
        // complete.
        for (const nlohmann::json& value : *models) {
            auto model = read_model(value);
            if (!model)
                return first_error(model);
            list.push_back(std::move(*model));
        }
        out.models = std::move(list);
    }
    auto version = reply::optional_text(*object, "version");
    if (!version)
        return first_error(version);
    out.version = std::move(*version);
    // Absent reads as false; null is a wrong type.
    if (const auto flag = object->find("notModified"); flag != object->end()) {
        if (!flag->is_boolean())
            return std::unexpected(std::string("notModified is not a boolean"));
        out.not_modified = flag->get<bool>();
    }
    return out;
}

Result<DesktopUsage> read_usage(std::string_view text) {
    auto object = reply::object(text);
    if (!object)
        return first_error(object);
    // Read in place: a usage page can be large.
    const auto items = object->find("items");
    // Unlike models in read_models, items is required, and null is refused as well. The iterator
    // points into object, which must stay alive and unchanged until the loop ends.
    if (items == object->end() || !items->is_array())
        return std::unexpected(std::string("items is missing or not an array"));
    DesktopUsage out;
    out.items.reserve(items->size());
    for (const nlohmann::json& value : *items) {
        auto item = read_item(value);
        if (!item)
            return first_error(item);
        out.items.push_back(std::move(*item));
    }
    auto total = reply::u64(*object, "total");
    if (!total)
        return first_error(total);
    auto page = reply::u32(*object, "page");
    if (!page)
        return first_error(page);
    auto page_size = reply::u32(*object, "pageSize");
    if (!page_size)
        return first_error(page_size);
    // These numbers are what the reply states, not what fetch_usage asked for.
    out.total = *total;
    out.page = *page;
    out.page_size = *page_size;
    return out;
}

// Two shapes pass: a list that is not marked as unmodified, with no version or a well-formed one,
// or no list, marked as unmodified and repeating the version that was sent. An unmodified reply to
// a request without a version fails, since the caller named no copy it could refer to.
bool models_reply_acceptable(const DesktopModels& reply, const std::optional<std::string>& sent_version) {
    if (reply.models)
        return !reply.not_modified && (!reply.version || valid_catalog_version(*reply.version));
    return reply.not_modified && sent_version && reply.version && *reply.version == *sent_version;
}

Result<DesktopModels> fetch_models(const utils::Url& site, const std::string& token,
                                   const std::optional<std::string>& version) {
    std::string path(MODELS_PATH);
    // The version is appended without escaping, which holds only for text that passes
    // valid_catalog_version.
    if (version)
        path += "?version=" + *version;
    return request(site, Method::Get, path, token, std::nullopt, read_models);
}

Result<DesktopUsage> fetch_usage(const utils::Url& site, const std::string& token, std::uint32_t page,
                                 std::uint32_t page_size) {
    // Page 2 with 50 entries gives "/api/desktop/usage?page=2&pageSize=50". Decimal digits need no
    // escaping.
    const std::string path =
        std::string(USAGE_PATH) + "?page=" + std::to_string(page) + "&pageSize=" + std::to_string(page_size);
    return request(site, Method::Get, path, token, std::nullopt, read_usage);
}

// No reader is involved, so the members of the returned value are unchecked and the caller must
// test them before use.
Result<nlohmann::json> fetch_public_catalog(const utils::Url& site) {
    return request_json(site, Method::Get, PUBLIC_CATALOG_PATH, std::nullopt, std::nullopt);
}

} // namespace quorix::service
