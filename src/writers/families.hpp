#pragma once
// One row per writer family: how it renders one model, how it turns a selection into files, how its
// connection is read back, and whether the dispatcher's protocol and key gates run first. The client table
// (config/client_types.hpp) names each type's family; the dispatcher, the inspection and connect look the
// row up instead of comparing type names.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/client_types.hpp"
#include "writers/contract.hpp"
#include "writers/inspect.hpp"

namespace quorix::writers {

struct FamilyRow {
    config::WriterFamily family;
    // Behind the dispatcher's protocol gate (the row's writer protocols: one, or all three) and key gate.
    bool gated = false;
    // One model into the file set.
    Result<Texts> (*render)(const WriterInput&, const Model&) = nullptr;
    // A selection the family checks as a whole itself, without the shared selection checks.
    Result<Texts> (*select_all)(const WriterInput&, std::span<const Model>) = nullptr;
    // A selection kept in the file: the file set with the unselected entries removed, on which each model is
    // then rendered in turn.
    Result<FileTexts> (*chain_start)(const WriterInput&, std::span<const Model>) = nullptr;
    // A selection finished from the first model's render alone.
    Result<Texts> (*finish)(const WriterInput&, Texts first_alone, std::span<const Model>) = nullptr;
    // None of the three: the first model's render is the selection's.
    // Whether a render refuses, and with which text, does not depend on the model once the model passes the
    // selection checks (the model id goes into the files only as an escaped string): the first model's
    // render then speaks for every other model's.
    bool model_blind = false;
    // A selection rendered with fewer renders than one check per model and the chain, where the writer can
    // show that every one of those would pass; none: it cannot, and the selection takes the long road.
    std::optional<Texts> (*select_proven)(const WriterInput&, std::span<const Model>) = nullptr;
    // The connection read back from the texts; the type is the one the writers know the client by.
    Result<DetectedConnection> (*inspect)(std::string_view type, std::span<const std::optional<std::string>>) =
        nullptr;
    // Inspection refuses a client whose version is not 2.x.
    bool opencode_version_gate = false;
    // Inspection reads only this file of the set (then as the family's first file).
    std::optional<config::FileRole> inspects_through;
    // The client types the family's writers and reader dispatch to by type; every row of the family must be
    // one of them. Empty: the family's functions read no type and take any row of the family.
    std::span<const std::string_view> clients;
};

// The row of a family; null for WriterFamily::None.
const FamilyRow* family_row(config::WriterFamily family);

} // namespace quorix::writers
